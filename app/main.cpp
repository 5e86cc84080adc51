#include "app/MarvexApplication.h"
#include "app/TForm1.h"

#include <clocale>

int main(int argc, char *argv[])
{
    // The log's time format and the settings file's code page follow the user's locale.
    std::setlocale(LC_ALL, "");
    marvex::MarvexApplication app(argc, argv);
    // The window may be hidden behind the tray icon while a message box closes.
    app.setQuitOnLastWindowClosed(false);
    marvex::TForm1 Form1;
    QObject::connect(&Form1, &marvex::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    Form1.show();
    return app.exec();
}
