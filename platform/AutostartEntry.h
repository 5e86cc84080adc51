#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace marvex {

// The desktop's autostart entry of the program: $XDG_CONFIG_HOME/autostart/marvex-monitor.desktop
// (~/.config when the variable is unset).
QString
autostartEntryPath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
bool autostartEnabled(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Puts the entry in place, or removes it. The entry is the installed menu entry when there is
// one beside the program, else a menu entry that starts this very program by its full path.
// Throws marvex::Error naming the file and the system's reason.
void setAutostart(bool on, const QString &programPath,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

}  // namespace marvex
