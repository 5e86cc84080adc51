#include "http/SuffixList.h"

#include "core/posix/SharedLibrary.h"

#include <QString>
#include <QtGlobal>

#include <libpsl.h>

namespace marvex {

namespace {

constexpr const char *kLibrary = "libpsl.so.5";

// libpsl and what it brings (libidn2, libunistring) are loaded at the first cookie that needs
// the list, on the network thread, not at start: the program's first frame needs none of them.
struct Libpsl {
    decltype(&::psl_latest) latest = nullptr;
    decltype(&::psl_is_public_suffix) isPublicSuffix = nullptr;
    decltype(&::psl_registrable_domain) registrableDomain = nullptr;
    const psl_ctx_t *list = nullptr;  // kept for the run, as the library is

    static const Libpsl &get()
    {
        static const Libpsl lib = load();
        return lib;
    }

private:
    static Libpsl load()
    {
        Libpsl lib;
        SharedLibrary library(kLibrary);
        if (!library.isOpen()) {
            qWarning("Public suffix list unavailable, library %s not loaded: %s", kLibrary,
                     library.error().constData());
            return lib;
        }
        library.bind(lib.latest, "psl_latest");
        library.bind(lib.isPublicSuffix, "psl_is_public_suffix");
        library.bind(lib.registrableDomain, "psl_registrable_domain");
        if (const char *missing = library.firstMissing()) {
            qWarning("Public suffix list unavailable: %s has no %s", kLibrary, missing);
            return lib;
        }
        lib.list = lib.latest(nullptr);
        if (!lib.list) {
            qWarning("Public suffix list unavailable: libpsl found no list");
        }
        return lib;
    }
};

}  // namespace

std::optional<bool> SuffixList::isPublicSuffix(const QByteArray &domain)
{
    const Libpsl &lib = Libpsl::get();
    if (!lib.list) {
        return std::nullopt;
    }
    return lib.isPublicSuffix(lib.list, domain.constData()) != 0;
}

std::optional<QByteArray> SuffixList::registrableDomain(const QByteArray &domain)
{
    const Libpsl &lib = Libpsl::get();
    if (!lib.list) {
        return std::nullopt;
    }
    const char *site = lib.registrableDomain(lib.list, domain.constData());
    return site ? QByteArray(site) : QByteArray();
}

}  // namespace marvex
