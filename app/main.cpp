#include "app/AutostartSwitch.h"
#include "app/FirstFrame.h"
#include "app/MarvexApplication.h"
#include "app/QuitSwitch.h"
#include "platform/LeakCheckAtMainEnd.h"
#include "platform/ProcessProtection.h"
#include "platform/SingleInstance.h"
#include "platform/StandardErrorMirror.h"
#include "app/TForm1.h"
#include "platform/TerminationSignals.h"

#include <clocale>

namespace {

// On every way out of main: the last lines reach a reader that is merely slow; one that has
// stopped reading costs the end half a second at most.
struct LastLinesWritten {
    ~LastLinesWritten()
    {
        marvex::StandardErrorMirror::instance().flush(std::chrono::milliseconds(500));
    }
};

}  // namespace

int main(int argc, char *argv[])
{
    const marvex::LeakCheckAtMainEnd leakCheck;
    const LastLinesWritten lastLines;
    // The log's time format and the settings file's code page follow the user's locale.
    std::setlocale(LC_ALL, "");
    // Before anything reads a secret into memory.
    const QString protectionProblem = marvex::protectProcessMemory();
    marvex::ignoreBrokenPipes();
    marvex::StandardErrorMirror::mirrorQtMessages();
    // An installer's request, answered before any window, settings or instance claim.
    if (const auto exitCode = marvex::runAutostartSwitch(argc, argv)) {
        return *exitCode;
    }
    if (const auto exitCode = marvex::runQuitSwitch(argc, argv)) {
        return *exitCode;
    }
    const bool startInTray = marvex::takeTraySwitch(argc, argv);
    marvex::MarvexApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    app.setDesktopFileName(QStringLiteral("marvex-monitor"));
    // Before the window exists: a second start must not read the settings nor sign in.
    marvex::SingleInstance instance;
    if (instance.claim() == marvex::SingleInstance::Start::AlreadyRunning) {
        return 0;
    }
    // The window may be hidden behind the tray icon while a message box closes.
    app.setQuitOnLastWindowClosed(false);
    // The first frame reads images, the program's and the style's own, all PNG, which Qt reads
    // itself; but its image reader first offers every file to each image format plugin it can
    // find, loading them all (GIF, ICO, JPEG, ...). Until that frame is out the plugin folders
    // are off the library path; the plugins already loaded (the platform's) stay.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({QCoreApplication::applicationDirPath()});
    marvex::TForm1 Form1;
    QObject::connect(&Form1, &marvex::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &marvex::SingleInstance::showRequested, &Form1,
                     &marvex::TForm1::showN1Click);
    QObject::connect(&instance, &marvex::SingleInstance::quitRequested, &Form1,
                     &marvex::TForm1::closeN3Click);
    marvex::TerminationSignals termination;
    QObject::connect(&termination, &marvex::TerminationSignals::terminationRequested, &Form1,
                     &marvex::TForm1::closeN3Click);
    if (startInTray) {
        Form1.startInTray();
    } else {
        Form1.show();
    }
    // Asked once the window is shown: asked before, it finds the window hidden and gives the
    // paths back at once, before the frame.
    marvex::afterFirstFrame(Form1,
                            [libraryPaths] { QCoreApplication::setLibraryPaths(libraryPaths); });
    if (!protectionProblem.isEmpty()) {
        Form1.Log(protectionProblem);
    }
    if (!instance.problem().isEmpty()) {
        Form1.Log(instance.problem());
    }
    return app.exec();
}
