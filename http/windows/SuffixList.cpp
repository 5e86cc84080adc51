#include "http/SuffixList.h"

#include <QtGlobal>

#include <libpsl.h>

namespace marvex {

namespace {

// Linked in with the rest of the static program: there is no library to load later.
const psl_ctx_t *list()
{
    static const psl_ctx_t *const loaded = [] {
        const psl_ctx_t *found = psl_latest(nullptr);
        if (!found) {
            qWarning("Public suffix list unavailable: libpsl found no list");
        }
        return found;
    }();
    return loaded;
}

}  // namespace

std::optional<bool> SuffixList::isPublicSuffix(const QByteArray &domain)
{
    if (!list()) {
        return std::nullopt;
    }
    return psl_is_public_suffix(list(), domain.constData()) != 0;
}

std::optional<QByteArray> SuffixList::registrableDomain(const QByteArray &domain)
{
    if (!list()) {
        return std::nullopt;
    }
    const char *site = psl_registrable_domain(list(), domain.constData());
    return site ? QByteArray(site) : QByteArray();
}

}  // namespace marvex
