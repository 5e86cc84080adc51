#include "platform/AutostartEntry.h"

#include "core/Error.h"
#include "core/TextOps.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace marvex {

namespace {

// The Desktop Entry specification's rules for one argument of Exec: in double quotes, with '"',
// '`', '$' and the backslash escaped by a backslash; the key's value is a string, whose own rule
// doubles every backslash once more; '%' starts a field code unless doubled.
QString execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted += u'"';
    return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("%"), QStringLiteral("%%"));
}

QByteArray entryBytes(const QString &programPath)
{
    const QFileInfo program(programPath);
    QFile installed(
        program.dir().filePath(QStringLiteral("../share/applications/marvex-monitor.desktop")));
    if (isInstalledLayout(program.absolutePath()) && installed.open(QIODevice::ReadOnly)) {
        return installed.readAll();
    }
    const QString path = program.absoluteFilePath();
    // A desktop entry is read line by line: a line break in the path would end Exec there and
    // give the rest of the folder's name as lines of the entry, a second Exec among them.
    if (path.contains(u'\n') || path.contains(u'\r')) {
        throw Error(QStringLiteral("Запуск при входе в систему не включён: в пути к программе %1 "
                                   "есть перевод строки, а строка Exec файла запуска его не "
                                   "допускает. Переместите программу в папку без перевода "
                                   "строки в имени.")
                        .arg(shownServerText(path)));
    }
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Мониторинг почты Marvex\n"
                          "Comment=Сообщает о новых документах в Marvex\nExec=%1\n"
                          "Icon=marvex-monitor\nTerminal=false\n")
        .arg(execArgument(path))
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
