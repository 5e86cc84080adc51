#include "http/TlsBackend.h"

#include "core/RequestGate.h"
#include "core/posix/SharedLibrary.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <climits>
#include <unistd.h>

namespace marvex {

namespace {

using Entry = const TlsBackend *(*)(const std::atomic<bool> *);

// The module where the package installs it (MARVEX_TLS_MODULE_FROM_BIN, relative to the
// program's folder), else, in a build with its tests (whose programs run from anywhere in the
// build folder, or copied out of it), the one the build made (MARVEX_TLS_MODULE_BUILT).
QList<QByteArray> candidates()
{
    QList<QByteArray> paths;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        QByteArray folder(self, length);
        folder.truncate(folder.lastIndexOf('/') + 1);
        paths << folder + MARVEX_TLS_MODULE_FROM_BIN;
    }
    if (const QByteArray built(MARVEX_TLS_MODULE_BUILT); !built.isEmpty()) {
        paths << built;
    }
    return paths;
}

struct Loaded {
    const TlsBackend *backend = nullptr;
    QString missing;  // why there is none

    static const Loaded &get()
    {
        static const Loaded loaded = load();
        return loaded;
    }

private:
    static Loaded load()
    {
        Loaded result;
        QStringList reasons;
        for (const QByteArray &path : candidates()) {
            // A missing file is named by the loader's own reason.
            SharedLibrary library(path.constData());
            if (!library.isOpen()) {
                reasons << QString::fromLocal8Bit(library.error());
                continue;
            }
            Entry entry = nullptr;
            library.bind(entry, "marvex_tls_backend");
            if (!entry) {
                reasons << QString::fromLocal8Bit(path) + QStringLiteral(": no marvex_tls_backend");
                continue;
            }
            result.backend = entry(&abortFlag());  // the module stays loaded for the run
            return result;
        }
        result.missing = reasons.join(QStringLiteral("; "));
        qWarning("TLS backend not loaded: %s", qUtf8Printable(result.missing));
        return result;
    }
};

}  // namespace

const TlsBackend &tlsBackend()
{
    const Loaded &loaded = Loaded::get();
    if (!loaded.backend) {
        throw TransportError(QStringLiteral("Could not load SSL library."), TransportCause::Other,
                             loaded.missing);
    }
    return *loaded.backend;
}

}  // namespace marvex
