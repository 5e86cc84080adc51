// Writes the program's icon at the sizes that are installed and packed into the Windows .ico,
// from the very drawing the window and the tray use: resources/draw-images.sh runs it.
#include "app/EnvelopeImages.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path = folder.filePath(QStringLiteral("window-%1.png").arg(size));
        const QImage image = marvex::drawTrayImage(marvex::TrayImage::NewItems, size)
                                 .convertToFormat(QImage::Format_ARGB32);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
