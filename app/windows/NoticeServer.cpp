/*
 * Tells callers that markup in a tray tool tip is not interpreted.
 */
#include "app/NoticeServer.h"

namespace marvex {

bool trayToolTipTakesMarkup() { return false; }

}  // namespace marvex
