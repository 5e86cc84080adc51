#include "settings/PosixFile.h"
#include "settings/SettingsFolder.h"

namespace marvex {

QString FolderInPlaceOfFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это папка, а не файл.").arg(path);
}

QString SpecialFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это не обычный файл (канал, сокет или "
                          "устройство).")
        .arg(path);
}

QByteArray SettingsFileReader::readAll()
{
    QByteArray all;
    for (;;) {
        const QByteArray chunk = read(65536);
        if (chunk.isEmpty())
            return all;
        all += chunk;
    }
}

QString SettingsFolder(const QString &programDir, const QProcessEnvironment &env)
{
    if (!ProgramFolderHoldsSettings(programDir))
        return UserConfigFolder(env);
    return programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
}

QString UserConfigFolder(const QProcessEnvironment &env)
{
    return XdgBaseFolder(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
           + QStringLiteral("/marvex-monitor/");
}

}  // namespace marvex
