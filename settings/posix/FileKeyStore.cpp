#include "settings/posix/FileKeyStore.h"

#include "core/Error.h"
#include "http/TlsBackend.h"
#include "platform/File.h"
#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

constexpr int kKeySize = 32;

}  // namespace

FileKeyStore::FileKeyStore(QString path) : path_(std::move(path)) {}

QString FileKeyStore::defaultPath(const QProcessEnvironment &env)
{
    return xdgBaseFolder(env, QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"))
           + QStringLiteral("/marvex-monitor/options.key");
}

KeyLookup FileKeyStore::findOrCreate()
{
    KeyLookup existing = find();
    if (existing.outcome != KeyLookup::Outcome::Absent) {
        return existing;
    }
    return createKey();
}

// The key file is a settings file like the others: a FIFO, another user's key or one that others
// may write is refused, and a key is a line of base64, never more than a few bytes.
KeyLookup FileKeyStore::find()
{
    constexpr qint64 kMaxKeyFileSize = 1024;
    QByteArray text;
    try {
        SettingsFileReader file(path_, kMaxKeyFileSize);
        if (file.missing()) {
            return KeyLookup::absent();
        }
        if (!file.readable()) {
            return KeyLookup::noService(file.refusal());
        }
        text = file.readAll();
    } catch (const Error &e) {
        return KeyLookup::noService(e.message());
    }
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeySize) {
        return KeyLookup::noService(QStringLiteral("файл ключа %1 повреждён").arg(path_));
    }
    return KeyLookup::found(decoded.decoded);
}

// Written under a temporary name and linked into place: the key file appears complete or not at
// all, and link() fails rather than replacing a key another instance has just made.
KeyLookup FileKeyStore::createKey()
{
    const auto fail = [this](int err) {
        return KeyLookup::noService(
            QStringLiteral("не удалось создать файл ключа %1: %2").arg(path_, systemReason(err)));
    };
    const QString dir = QFileInfo(path_).absolutePath();
    const QByteArray dirName = QFile::encodeName(dir);
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(dirName.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return fail(errno);
    }

    QByteArray key(kKeySize, Qt::Uninitialized);
    try {
        if (!tlsBackend().randomBytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize)) {
            return fail(EIO);
        }
    } catch (const Error &e) {
        return KeyLookup::noService(
            QStringLiteral("не удалось создать файл ключа %1: %2").arg(path_, e.message()));
    }
    const QByteArray target = QFile::encodeName(path_);
    QByteArray temp;
    if (const int err = writeOwnerOnlyTemp(target, key.toBase64() + '\n', temp)) {
        return fail(err);
    }
    const bool linked = ::link(temp.constData(), target.constData()) == 0;
    const int linkErr = errno;
    ::unlink(temp.constData());
    if (!linked && linkErr == EEXIST) {
        return find();
    }
    if (!linked) {
        return fail(linkErr);
    }
    return KeyLookup::found(key);
}

}  // namespace marvex
