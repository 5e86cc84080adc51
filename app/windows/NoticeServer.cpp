#include "app/NoticeServer.h"

namespace marvex {

// The shell's balloon shows the text as it is.
void whenNoticeMarkupKnown(QObject *, std::function<void(bool)> then) { then(false); }

bool trayTalksToNotificationServer() { return false; }

bool trayToolTipTakesMarkup() { return false; }

bool trayMessageTimedByProgram() { return false; }

}  // namespace marvex
