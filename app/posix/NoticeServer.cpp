#include "app/NoticeServer.h"

namespace marvex {

bool trayToolTipTakesMarkup() { return true; }

}  // namespace marvex
