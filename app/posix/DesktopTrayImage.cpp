#include "app/DesktopTrayImage.h"

namespace marvex {

QIcon desktopTrayImage(const QIcon &drawn) { return drawn; }

}  // namespace marvex
