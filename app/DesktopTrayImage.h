#pragma once

#include <QIcon>

namespace marvex {

// The image as the notification area is handed it. Where the desktop asks the icon for its own
// size (X11 panels, StatusNotifier hosts), that is the drawn icon itself. Qt's Windows tray asks
// for the system's small-icon size, which is already in the screen's pixels, times the screen's
// scale once more, and the shell shrinks what it gets: at 125 % and 150 % a blurred image. There
// the icon is handed drawn at the system's size exactly.
QIcon desktopTrayImage(const QIcon &drawn);

}  // namespace marvex
