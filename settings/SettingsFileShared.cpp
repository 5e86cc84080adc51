/*
 * Holds the messages for a settings path that is a folder or a special file, the loop that reads a
 * settings file whole, and the choice between the program's folder and the user's.
 */
#include "settings/PosixFile.h"
#include "settings/SettingsFolder.h"

namespace marvex {

QString folderInPlaceOfFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это папка, а не файл.").arg(path);
}

QString specialFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это не обычный файл (канал, сокет или "
                          "устройство).")
        .arg(path);
}

QByteArray SettingsFileReader::readAll()
{
    QByteArray all;
    for (;;) {
        // An empty chunk ends the loop, so an empty file gives an empty array.
        const QByteArray chunk = read(65536);
        if (chunk.isEmpty()) {
            return all;
        }
        all += chunk;
    }
}

QString settingsFolder(const QString &programDir, const QProcessEnvironment &env)
{
    if (!programFolderHoldsSettings(programDir)) {
        return userConfigFolder(env);
    }
    // Callers append file names directly, so "/opt/marvex" becomes "/opt/marvex/" and a slash
    // already there is not doubled.
    return programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
}

QString userConfigFolder(const QProcessEnvironment &env)
{
    return xdgBaseFolder(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
           + QStringLiteral("/marvex-monitor/");
}

}  // namespace marvex
