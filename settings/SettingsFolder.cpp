#include "settings/SettingsFolder.h"

#include "monitor/Error.h"
#include "settings/PosixFile.h"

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

bool isInstalledLayout(const QString &programDir)
{
    const QDir bin(programDir);
    return bin.dirName() == QStringLiteral("bin")
           && QFileInfo(
                  bin.filePath(QStringLiteral("../share/applications/marvex-monitor.desktop")))
                  .isFile();
}

// The access test alone would not do: for root every folder is writable, /usr/bin included.
bool programFolderHoldsSettings(const QString &dir)
{
    return !isInstalledLayout(dir) && ownedAndWritable(dir);
}

QString xdgBaseFolder(const QProcessEnvironment &env, const QString &variable,
                      const QString &homeFallback)
{
    const QString base = env.value(variable);
    if (!base.isEmpty() && !QDir::isRelativePath(base)) {
        return base;
    }
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty()) {
        home = QDir::homePath();
    }
    return home + QLatin1Char('/') + homeFallback;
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
