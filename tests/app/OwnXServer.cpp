#include "OwnXServer.h"

#include "app/MarvexApplication.h"
#include "platform/LeakCheckAtMainEnd.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marvex::test {

QString g_display;
QString g_noDisplayReason;

namespace {

// Waits for what must happen: only a failing test reaches the limit, whatever the machine's load.
constexpr int kPatienceMs = 30000;

bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(kPatienceMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// A child that the kernel ends when the test process ends, however it ends: a failed check
// that aborts, a crash, or CTest's kill at its time limit.
void endWithTheTest(pid_t test)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) {  // gone before the line above
        ::_exit(0);
    }
}

// Ends the X server at every return from main; the kernel ends it on any other way out.
class XvfbGuard {
public:
    explicit XvfbGuard(pid_t pid) : pid_(pid) {}
    ~XvfbGuard()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XvfbGuard(const XvfbGuard &) = delete;
    XvfbGuard &operator=(const XvfbGuard &) = delete;

private:
    pid_t pid_;
};

// Its number comes back on a pipe (-displayfd); it ends with the test process.
pid_t startXvfb()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        g_noDisplayReason = QStringLiteral("Xvfb is not installed");
        return -1;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        endWithTheTest(test);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char number[16] = {};
    ssize_t got = 0;
    while (got < 15) {
        const ssize_t n = ::read(fds[0], number + got, 1);
        if (n <= 0 || number[got] == '\n') {
            break;
        }
        got += n;
    }
    ::close(fds[0]);
    if (got == 0) {
        g_noDisplayReason = QStringLiteral("Xvfb gave no display");
        return pid;
    }
    g_display = QStringLiteral(":") + QString::fromLatin1(number, static_cast<int>(got));
    return pid;
}

}  // namespace

int runOnOwnXServer(int argc, char **argv)
{
    const LeakCheckAtMainEnd leakCheck;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (as CTest does to find them) needs no display.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const XvfbGuard xvfb(startXvfb());
    if (g_display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", g_display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    MarvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

WindowManager::WindowManager(const QString &name)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const pid_t test = ::getpid();
    process_.setChildProcessModifier([test] { endWithTheTest(test); });
    process_.start(name, {});
}

WindowManager::~WindowManager()
{
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The next one must not find this one's check window still there.
    waitUntil([] { return !managing(); });
}

// A manager's check window is named on the root and names itself. The root's property outlives
// a manager that has ended; its check window does not.
bool WindowManager::managing()
{
    static const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
    const QString property = QStringLiteral("_NET_SUPPORTING_WM_CHECK");
    const auto onRoot = id.match(run(QStringLiteral("xprop"), {QStringLiteral("-root"), property}));
    if (!onRoot.hasMatch()) {
        return false;
    }
    const auto onCheck = id.match(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), onRoot.captured(1), property}));
    return onCheck.hasMatch() && onCheck.captured(1) == onRoot.captured(1);
}

bool WindowManager::waitUntilManaging()
{
    waitUntil([this] { return process_.state() == QProcess::NotRunning || managing(); });
    return process_.state() != QProcess::NotRunning && managing();
}

// About one start in forty on a loaded machine the window stays unmapped, without WM_STATE,
// while openbox runs on. A probe is shown, again while it is not managed, until the manager has
// taken one: the window under test then meets a manager that has started.
bool WindowManager::takesWindows()
{
    QWidget probe;
    probe.setGeometry(0, 0, 40, 30);
    const auto managed = [&probe] {
        return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(probe.winId()),
                                             QStringLiteral("WM_STATE")})
            .contains(QStringLiteral("Normal"));
    };
    for (int attempt = 0; attempt < 6; ++attempt) {
        probe.show();
        QDeadlineTimer deadline(kPatienceMs / 6);
        while (!deadline.hasExpired()) {
            if (managed()) {
                return true;
            }
            QTest::qWait(20);
        }
        probe.hide();
    }
    return false;
}

bool exposed(const QWidget &window)
{
    return waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

}  // namespace marvex::test
