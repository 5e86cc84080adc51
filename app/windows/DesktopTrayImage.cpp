#include "app/DesktopTrayImage.h"

#include <QPixmap>

#include <windows.h>

namespace marvex {

QIcon desktopTrayImage(const QIcon &drawn)
{
    const QSize side(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
    if (side.isEmpty()) {
        return drawn;
    }
    // One pixmap of that size: asked for more, an icon of pixmaps gives the largest it has.
    QIcon icon;
    icon.addPixmap(drawn.pixmap(side, 1.0));
    return icon;
}

}  // namespace marvex
