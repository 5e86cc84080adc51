// The least a Qt 6 desktop program with a window and a tray icon can do: the yardstick that the
// start of marvex-monitor is measured against (first frame, resident memory, idle CPU).
// Built a second time with BARE_WITH_TEXT: the same window with one line of text in it, a
// reference row that tells what drawing any text costs (the font stack's start).

#include <QApplication>
#include <QIcon>
#ifdef BARE_WITH_TEXT
#include <QLabel>
#endif
#include <QMainWindow>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1108, 700);
#ifdef BARE_WITH_TEXT
    window.setCentralWidget(new QLabel(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00")));
#endif
    QPixmap image(16, 16);
    image.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(image)};
    tray.show();
    window.show();
    return app.exec();
}
