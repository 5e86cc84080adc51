// window-size-probe: makes the main window as the program does, on whatever screen the platform
// gives it, and prints what a test of its size needs, in the window's own pixels:
// "<scale> <work area> <window size> <smallest size> <client area>", sizes as WIDTHxHEIGHT; the
// client area is the part between the menu bar and the window's bottom edge, once shown.
#include "FormFixture.h"

#include "app/MarvexApplication.h"
#include "platform/LeakCheckAtMainEnd.h"

#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    const marvex::LeakCheckAtMainEnd leakCheck;
    marvex::MarvexApplication app(argc, argv);
    QTemporaryDir dir;
    marvex::test::RecordingNotifier notifier;
    marvex::test::MemoryKeyStore keys;
    marvex::TForm1Options options;
    options.appDir = dir.path();
    options.environment = QProcessEnvironment();
    options.notifier = &notifier;
    options.keyStore = &keys;
    options.trayAvailable = [] { return true; };
    marvex::TForm1 form(options);
    auto text = [](QSize size) {
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString();
    };
    const QSize size = form.size();
    form.show();
    const QSize client(form.centralWidget()->width(),
                       form.centralWidget()->height() + form.statusBar()->height());
    std::printf("%.2f %s %s %s %s\n", form.devicePixelRatio(),
                text(form.screen()->availableGeometry().size()).c_str(), text(size).c_str(),
                text(form.minimumSizeHint()).c_str(), text(client).c_str());
    return 0;
}
