#include "OwnXServer.h"

#include "app/MarvexApplication.h"

#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace marvex::test {

QString g_display;
QString g_noDisplayReason;

namespace {

// Its number comes back on a pipe (-displayfd).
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
    const pid_t pid = ::fork();
    if (pid == 0) {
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
    ::testing::InitGoogleTest(&argc, argv);
    const pid_t xvfb = startXvfb();
    if (g_display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", g_display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        MarvexApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
    }
    return result;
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
    process_.start(name, {});
}

WindowManager::~WindowManager()
{
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
    }
    process_.waitForFinished(2000);
    // The next one must not find this one's check window still there.
    for (int i = 0; i < 100 && managing(); ++i) {
        QTest::qWait(20);
    }
}

bool WindowManager::managing()
{
    const QString root = run(QStringLiteral("xprop"),
                             {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    return root.contains(QStringLiteral("window id #"));
}

bool WindowManager::waitUntilManaging()
{
    for (int i = 0; i < 500; ++i) {
        if (managing()) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

}  // namespace marvex::test
