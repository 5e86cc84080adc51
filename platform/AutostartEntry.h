#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace marvex {

// The desktop's autostart entry of the program: $XDG_CONFIG_HOME/autostart/marvex-monitor.desktop
// (~/.config when the variable is unset).
QString
autostartEntryPath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
bool autostartEnabled(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The argument the entry starts the program with: a start at login goes to the tray.
inline constexpr char kStartInTraySwitch[] = "--tray";

// Puts the entry in place, or removes it. The entry starts this very program with
// kStartInTraySwitch: by its name when the standard PATH finds it, else by its full path (a
// session's PATH need not hold ~/.local/bin). Its icon is the installed icon's name where a
// desktop finds it by name, else a full path: the installed icon's, or, for a copy that is not
// installed, the program's own image written to $XDG_DATA_HOME/marvex-monitor (Linux).
// Throws marvex::Error naming the file and the system's reason.
void setAutostart(bool on, const QString &programPath,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The program's icon as a desktop finds it for an installed copy (Linux): the icon's name where
// the icon lies in a standard icon folder, the installed image's full path where the copy is
// installed elsewhere, and an empty text for a copy that is not installed.
QString installedIcon(const QString &programPath);

}  // namespace marvex
