#include "settings/SettingsFolder.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

// Only the user may change what is in it: a folder that another account may write (or owns)
// could get a marvex-monitor.conf naming that account's server, and the password would go there.
bool ownedAndWritable(const QString &dir)
{
    const QByteArray name = QFile::encodeName(dir);
    struct stat st {};
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && !othersMayWrite(st) && ::access(name.constData(), W_OK | X_OK) == 0;
}

}  // namespace

// The access test alone would not do: for root every folder is writable, /usr/bin included.
bool programFolderHoldsSettings(const QString &dir)
{
    return !isInstalledLayout(dir) && ownedAndWritable(dir);
}

void prepareSettingsFolder(const QString &folder)
{
    const QString dir = QDir::cleanPath(folder);
    if (QFileInfo(dir).isDir()) {
        return;
    }
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(QFile::encodeName(dir).constData(), S_IRWXU) == 0 || errno == EEXIST) {
        return;
    }
    const QString reason = systemReason(errno);
    throw Error(QStringLiteral("Не удалось создать папку %1: %2").arg(dir, reason));
}

}  // namespace marvex
