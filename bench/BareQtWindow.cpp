// The least a Qt 6 desktop program with a window and a tray icon can do: the yardstick that the
// start of marvex-monitor is measured against (first frame, resident memory, idle CPU).

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1108, 700);
    QPixmap image(16, 16);
    image.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(image)};
    tray.show();
    window.show();
    return app.exec();
}
