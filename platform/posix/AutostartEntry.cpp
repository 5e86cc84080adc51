#include "platform/AutostartEntry.h"

#include "core/Error.h"
#include "core/ProgramTitle.h"
#include "core/TextOps.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace marvex {

namespace {

// The Desktop Entry standard's rules for one argument of Exec: in double quotes, with '"',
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

// A desktop entry is read line by line: a line break in a path would end its line there and
// give the rest of the folder's name as lines of the entry, a second Exec among them.
void refuseLineBreak(const QString &path, const QString &what)
{
    if (path.contains(u'\n') || path.contains(u'\r')) {
        throw Error(QStringLiteral("Запуск при входе в систему не включён: в пути к %1 %2 "
                                   "есть перевод строки, а файл запуска его не допускает. "
                                   "Переместите программу в папку без перевода строки в имени.")
                        .arg(what, shownServerText(path)));
    }
}

// The folders of the PATH a desktop session starts with, whatever a shell profile adds.
const char *const kStandardPath[] = {"/usr/local/bin", "/usr/bin", "/bin"};
// Where an icon theme finds an icon by its name for every user.
const char *const kStandardData[] = {"/usr/local/share", "/usr/share"};
constexpr char kIconName[] = "marvex-monitor";

QString execProgram(const QFileInfo &program)
{
    const QString canonical = program.canonicalFilePath();
    for (const char *folder : kStandardPath) {
        const QFileInfo found(QString::fromLatin1(folder) + QStringLiteral("/marvex-monitor"));
        if (found.isFile() && found.isExecutable()) {
            // The first one on the PATH is the one a bare name starts.
            if (!canonical.isEmpty() && found.canonicalFilePath() == canonical) {
                return QStringLiteral("marvex-monitor");
            }
            break;
        }
    }
    const QString path = program.absoluteFilePath();
    refuseLineBreak(path, QStringLiteral("программе"));
    return execArgument(path);
}

// An icon path is a string value: its backslashes are doubled.
QString iconValue(const QString &path)
{
    refuseLineBreak(path, QStringLiteral("значку"));
    return QString(path).replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

QString entryIcon(const QFileInfo &program, const QProcessEnvironment &env)
{
    const QString installed = installedIcon(program.absoluteFilePath());
    if (installed == QLatin1String(kIconName)) {
        return installed;
    }
    if (!installed.isEmpty()) {
        return iconValue(installed);
    }
    // The program's own image, which it carries: the window's icon.
    QFile image(QStringLiteral(":/images/window-64.png"));
    if (!image.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Запуск при входе в систему не включён: нет значка программы "
                                   "(%1).")
                        .arg(image.errorString()));
    }
    const QString folder =
        xdgBaseFolder(env, QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"))
        + QStringLiteral("/marvex-monitor");
    const QString path = folder + QStringLiteral("/marvex-monitor.png");
    refuseLineBreak(path, QStringLiteral("значку"));
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Не удалось создать папку %1").arg(folder));
    }
    replaceFileAtomically(path, image.readAll());
    return iconValue(path);
}

QByteArray entryBytes(const QString &programPath, const QProcessEnvironment &env)
{
    const QFileInfo program(programPath);
    const QString exec = execProgram(program);
    return QString(QStringLiteral("[Desktop Entry]\nType=Application\nName=") + kProgramTitle
                   + QStringLiteral("\nComment=Сообщает о новых документах в Marvex\nExec=%1 %2\n"
                                    "Icon=%3\nTerminal=false\n"))
        .arg(exec, QLatin1String(kStartInTraySwitch), entryIcon(program, env))
        .toUtf8();
}

}  // namespace

QString installedIcon(const QString &programPath)
{
    const QFileInfo program(programPath);
    const QDir share(program.dir().filePath(QStringLiteral("../share")));
    const QFileInfo installed(
        share.filePath(QStringLiteral("icons/hicolor/64x64/apps/marvex-monitor.png")));
    if (!isInstalledLayout(program.absolutePath()) || !installed.isFile()) {
        return {};
    }
    for (const char *data : kStandardData) {
        if (QFileInfo(QString::fromLatin1(data)).canonicalFilePath()
            == QFileInfo(share.absolutePath()).canonicalFilePath()) {
            return QLatin1String(kIconName);
        }
    }
    return installed.canonicalFilePath();
}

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
    replaceFileAtomically(path, entryBytes(programPath, env));
}

}  // namespace marvex
