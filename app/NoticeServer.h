#pragma once

namespace marvex {

// Whether the tray icon's tooltip is read as markup: Qt shows it as a tool tip of its own, which
// guesses rich text, or hands it to a StatusNotifier host, which may read markup. The Windows
// shell shows it as plain text.
bool trayToolTipTakesMarkup();

}  // namespace marvex
