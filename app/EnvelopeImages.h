#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace marvex {

// The program's images: a closed envelope for no new items, an open one with a letter standing
// out of it for new items (also the program's own icon), the open one with the count on a badge,
// and the closed one greyed with a red mark while monitoring does not work. Each is drawn at the
// pixel size asked for, never scaled from another size, so that the edges stay sharp and all of
// them have the same outer size at each size.
enum class TrayImage { NoMail, NewItems, Count, Problem };

// The sizes a notification area asks for, from the 16 px of a plain panel to a large one, and
// the desktop scales they are asked for at.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};
inline constexpr qreal kDesktopScales[] = {1.0, 1.25, 1.5, 2.0};

// What the badge of the new-items image says: the count, or "99+" above 99.
QString countBadgeText(int count);

// One image, pixels x pixels; count is read for TrayImage::Count only.
QImage drawTrayImage(TrayImage kind, int pixels, int count = 0);

// Icons that draw their image at whatever size and device-pixel ratio they are asked for.
QIcon noMailIcon();
QIcon newItemsIcon();
QIcon countIcon(int count);
QIcon problemIcon();
QIcon windowIcon();

}  // namespace marvex
