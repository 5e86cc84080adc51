#pragma once

#include <QIcon>
#include <QString>

namespace marvex {

// What the badge of the new-items image says: the count, or "99+" above 99.
QString countBadgeText(int count);

// The sizes a notification area asks for, from the 16 px of a plain panel to a large one.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48};

// The new-items image with the count drawn on it at each of those sizes, in the manner of
// unread-mail counters: a red badge with white figures in its lower right corner.
QIcon countIcon(const QIcon &newItems, int count);

// The image for monitoring that does not work: the no-mail envelope, faded, with a red
// exclamation mark over it.
QIcon problemIcon(const QIcon &noMail);

}  // namespace marvex
