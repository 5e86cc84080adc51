/*
 * Chooses the settings folder: the program's own when programFolderHoldsSettings() allows it, else
 * the user's. Both results end in "/", so "/opt/marvex" is returned as "/opt/marvex/".
 */
#include "settings/SettingsFolder.h"

#include "platform/File.h"

namespace marvex {

QString settingsFolder(const QString &programDir, const QProcessEnvironment &env)
{
    if (!programFolderHoldsSettings(programDir)) {
        return userConfigFolder(env);
    }
    return programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
}

QString userConfigFolder(const QProcessEnvironment &env)
{
    return xdgBaseFolder(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
           + QStringLiteral("/marvex-monitor/");
}

}  // namespace marvex
