#include "app/LibraryProvisioning.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace marvex {

namespace {

const QString kFailed = QStringLiteral("ошибка dll файлов");

bool readResource(const QString &resourcePath, QByteArray &bytes)
{
    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = resource.readAll();
    return resource.error() == QFileDevice::NoError;
}

// A file left partly written stays as it is; only its failure is reported.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        return false;
    }
    return file.flush();
}

}  // namespace

QList<EmbeddedLibrary> embeddedLibraries()
{
    // TLS is OpenSSL 3, from the system on Linux and linked into the executable on Windows.
    // No library files are written beside the program, where anyone who can write to its folder
    // could replace them and have them loaded by the search order.
    return {};
}

void ExtractLibrary(const QString &appDir, const EmbeddedLibrary &lib, LogSink &log)
{
    QByteArray bytes;
    if (!readResource(lib.resourcePath, bytes)
        || !writeFile(appDir + lib.name + QStringLiteral(".dll"), bytes)) {
        log.Log(kFailed);
    }
}

void provideLibraries(const QString &appDir, const QList<EmbeddedLibrary> &libs, LogSink &log)
{
    for (const EmbeddedLibrary &lib : libs) {
        // A folder of that name does not count as present; writing over it then fails.
        if (QFileInfo(appDir + lib.name + QStringLiteral(".dll")).isFile()) {
            continue;
        }
        ExtractLibrary(appDir, lib, log);
    }
}

}  // namespace marvex
