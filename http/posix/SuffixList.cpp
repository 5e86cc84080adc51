#include "http/SuffixList.h"

#include <QString>
#include <QtGlobal>

#include <dlfcn.h>
#include <libpsl.h>
#include <type_traits>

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
        void *handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qWarning("Public suffix list unavailable, library %s not loaded: %s", kLibrary,
                     ::dlerror());
            return lib;
        }
        bool complete = true;
        const auto bind = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            if (!function && complete) {
                complete = false;
                qWarning("Public suffix list unavailable: %s has no %s", kLibrary, name);
            }
        };
        bind(lib.latest, "psl_latest");
        bind(lib.isPublicSuffix, "psl_is_public_suffix");
        bind(lib.registrableDomain, "psl_registrable_domain");
        if (complete) {
            lib.list = lib.latest(nullptr);
            if (!lib.list) {
                qWarning("Public suffix list unavailable: libpsl found no list");
            }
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
