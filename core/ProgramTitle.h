#pragma once

#include <QString>

namespace marvex {

// The program's name as its user sees it: the window's title, the desktop notice's title, the
// About box and the autostart entry.
inline const QString kProgramTitle = QStringLiteral("Мониторинг почты Marvex");

}  // namespace marvex
