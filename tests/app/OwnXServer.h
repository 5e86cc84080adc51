#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class QWidget;

namespace marvex::test {

// ":N" of the Xvfb that runOnOwnXServer started, empty without one; then the reason.
extern QString g_display;
extern QString g_noDisplayReason;

// A test program's main on an X server of its own (offscreen when Xvfb cannot start): the
// program's application class, the tests run, the server ended.
int runOnOwnXServer(int argc, char **argv);

// A tool's standard output, empty when it did not end within ten seconds.
QString run(const QString &program, const QStringList &arguments);

// A window manager running on the test's display for one test.
class WindowManager {
public:
    explicit WindowManager(const QString &name);
    ~WindowManager();
    static bool managing();
    bool waitUntilManaging();
    // A manager that has started takes a window of the test's own (openbox, just started, now
    // and then leaves a map request unanswered).
    static bool takesWindows();

private:
    QProcess process_;
};

// The window's first frame is due. (QTest::qWaitForWindowExposed missed the expose under
// openbox, where the same wait with events handled in between saw it.)
bool exposed(const QWidget &window);

}  // namespace marvex::test
