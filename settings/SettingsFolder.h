#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace marvex {

// The folder of options.ini and marvex-monitor.conf, for reading and writing alike: beside the
// program, the portable layout of a folder the user unpacked, unless the program is installed
// (its folder is bin/ with share/applications/marvex-monitor.desktop beside it, as the package
// and cmake --install lay it out; on Windows, a folder in Program Files) or its folder is not the
// user's alone (another account owns it or may write it, the user's private group aside) or cannot
// be written; then userConfigFolder(). With a trailing "/".
QString settingsFolder(const QString &programDir,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// $XDG_CONFIG_HOME/marvex-monitor/ ($HOME/.config when the variable is unset or relative).
QString userConfigFolder(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Makes a missing settings folder, owner-only (its parents as the system makes them), before a
// save. Throws marvex::Error naming the folder and the system's reason.
void prepareSettingsFolder(const QString &folder);

// The program's own folder may hold the settings: the platform's rule for who can change it.
bool programFolderHoldsSettings(const QString &dir);

}  // namespace marvex
