#include "platform/AutostartEntry.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace marvex {

namespace {

QByteArray entryBytes(const QString &programPath)
{
    const QFileInfo program(programPath);
    QFile installed(
        program.dir().filePath(QStringLiteral("../share/applications/marvex-monitor.desktop")));
    if (isInstalledLayout(program.absolutePath()) && installed.open(QIODevice::ReadOnly)) {
        return installed.readAll();
    }
    // Quoted as the desktop entry format asks, so that a folder with blanks still starts.
    QString exec = program.absoluteFilePath();
    exec.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Мониторинг почты Marvex\n"
                          "Comment=Сообщает о новых документах в Marvex\nExec=\"%1\"\n"
                          "Icon=marvex-monitor\nTerminal=false\n")
        .arg(exec)
        .toUtf8();
}

}  // namespace

QString autostartEntryPath(const QProcessEnvironment &env)
{
    return xdgBaseFolder(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
           + QStringLiteral("/autostart/marvex-monitor.desktop");
}

bool autostartEnabled(const QProcessEnvironment &env)
{
    return QFileInfo::exists(autostartEntryPath(env));
}

void setAutostart(bool on, const QString &programPath, const QProcessEnvironment &env)
{
    const QString path = autostartEntryPath(env);
    if (!on) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            throw Error(
                QStringLiteral("Не удалось удалить файл %1: %2").arg(path, systemReason(errno)));
        }
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Не удалось создать папку %1").arg(folder));
    }
    replaceFileAtomically(path, entryBytes(programPath));
}

}  // namespace marvex
