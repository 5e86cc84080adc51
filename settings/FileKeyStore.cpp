/*
 * Keeps a random key as base64 text in one file, reading it when it exists and making it on
 * request. key() tries readKey() first and falls through to createKey() only when the file is
 * missing. failure_ tells the two empty answers apart: it stays empty when there is simply no key
 * yet and holds a log text when something went wrong.
 */
#include "settings/FileKeyStore.h"

#include "settings/PosixFile.h"
#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

constexpr int kKeySize = 32;

}  // namespace

FileKeyStore::FileKeyStore(QString path) : path_(std::move(path)) {}

QString FileKeyStore::DefaultPath(const QProcessEnvironment &env)
{
    return XdgBaseFolder(env, QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"))
            + QStringLiteral("/marvex-monitor/options.key");
}

std::optional<QByteArray> FileKeyStore::key(bool create)
{
    failure_.clear();
    if (std::optional<QByteArray> existing = readKey())
        return existing;
    // A file that exists but cannot be read or decoded is never replaced by a new key, which could
    // not open what the old one protected.
    if (!create || !failure_.isEmpty())
        return std::nullopt;
    return createKey();
}

std::optional<QByteArray> FileKeyStore::readKey()
{
    QFile file(path_);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        failure_ = QStringLiteral("не удалось прочитать файл ключа %1: %2")
                           .arg(path_, file.errorString());
        return std::nullopt;
    }
    // The line break that createKey() appends has to be trimmed, because strict decoding rejects
    // it.
    auto decoded = QByteArray::fromBase64Encoding(file.readAll().trimmed(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeySize) {
        failure_ = QStringLiteral("файл ключа %1 повреждён").arg(path_);
        return std::nullopt;
    }
    return decoded.decoded;
}

// Written under a temporary name and linked into place: the key file appears complete or not at
// all, and link() fails rather than replacing a key another instance has just made.
std::optional<QByteArray> FileKeyStore::createKey()
{
    const auto fail = [this](int err) {
        failure_ = QStringLiteral("не удалось создать файл ключа %1: %2")
                           .arg(path_, SystemReason(err));
        return std::nullopt;
    };
    const QString dir = QFileInfo(path_).absolutePath();
    const QByteArray dirName = QFile::encodeName(dir);
    // Only the parents are made here, with default permissions; the key's own folder comes from
    // mkdir() so that it starts with mode 0700.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(dirName.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return fail(errno);

    QByteArray key(kKeySize, Qt::Uninitialized);
    // RAND_bytes reports through its return value and not errno, so EIO stands in as the reason.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        return fail(EIO);
    const QByteArray target = QFile::encodeName(path_);
    QByteArray temp;
    if (const int err = WriteOwnerOnlyTemp(target, key.toBase64() + '\n', temp))
        return fail(err);
    const bool linked = ::link(temp.constData(), target.constData()) == 0;
    // Saved at once, because unlink() may overwrite errno.
    const int linkErr = errno;
    ::unlink(temp.constData());
    // Another instance linked its key first, so this one is dropped and the stored one is used.
    if (!linked && linkErr == EEXIST)
        return readKey();
    if (!linked)
        return fail(linkErr);
    return key;
}

}  // namespace marvex
