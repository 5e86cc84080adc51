#include "app/AutostartEntry.h"
#include "app/ErrorReport.h"
#include "app/LocalTimeText.h"
#include "app/MarvexApplication.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "monitor/HttpSession.h"
#include "tests/support/ScriptedServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <windows.h>

namespace marvex {
namespace {

using test::HttpAnswer;
using test::Reply;
using test::ScriptedServer;

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(SingleInstance, ALaterStartEndsAndTheFirstIsAskedToShowItsWindow)
{
    SingleInstance first;
    ASSERT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
    ASSERT_EQ(first.claim(), SingleInstance::Start::First);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    {
        SingleInstance second;
        EXPECT_EQ(second.claim(), SingleInstance::Start::AlreadyRunning);
    }
    EXPECT_TRUE(waitFor([&] { return shown.count() == 1; }));
    QString problem;
    EXPECT_TRUE(SingleInstance::ObjectName(problem).startsWith(
        QLatin1String("Local\\marvex-monitor-S-1-")));
}

TEST(SingleInstance, TheObjectGoesWithItsOwner)
{
    {
        SingleInstance first;
        ASSERT_EQ(first.claim(), SingleInstance::Start::First);
    }
    SingleInstance next;
    EXPECT_EQ(next.claim(), SingleInstance::Start::First);
}

TEST(LocalTimeText, TheRegionalFormatOfTheLocalTime)
{
    const std::time_t when = 1700000000 + 3 * 60 + 7;  // some local hour, minute 16, second 27
    const QDateTime local = QDateTime::fromSecsSinceEpoch(when).toLocalTime();
    const QString text = LocalTimeText(when);
    EXPECT_NE(text.indexOf(local.toString(QStringLiteral("mm:ss"))), -1) << text.toStdString();
    const QString hour12 =
        QString::number(local.time().hour() % 12 == 0 ? 12 : local.time().hour() % 12);
    const QString hour24 = QString::number(local.time().hour());
    EXPECT_TRUE(text.contains(hour24) || text.contains(hour12)) << text.toStdString();
    EXPECT_NE(LocalTimeText(when + 3600), text);
    EXPECT_FALSE(text.contains(QLatin1Char('%')));
}

// The box is the system's own; a timer of the program must go on ticking behind it. Here the
// ticks find the box, check its text and press its button.
TEST(ErrorReport, TheSystemBoxShowsTheTextAndTimersTickBehindIt)
{
    struct Seen {
        QString title, text;
        int ticks = 0;
    } seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&seen] {
        ++seen.ticks;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM param) -> BOOL {
                wchar_t className[32] = {};
                ::GetClassNameW(hwnd, className, 32);
                if (std::wstring(className) != L"#32770")
                    return TRUE;
                auto *s = reinterpret_cast<Seen *>(param);
                wchar_t buffer[512] = {};
                ::GetWindowTextW(hwnd, buffer, 512);
                s->title = QString::fromWCharArray(buffer);
                ::EnumChildWindows(
                    hwnd,
                    [](HWND child, LPARAM p) -> BOOL {
                        wchar_t text[512] = {};
                        ::GetWindowTextW(child, text, 512);
                        const QString t = QString::fromWCharArray(text);
                        if (t.contains(QStringLiteral("сломалось")))
                            reinterpret_cast<Seen *>(p)->text = t;
                        return TRUE;
                    },
                    param);
                if (s->ticks >= 3)
                    ::PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&seen));
    });
    timer.start(100);
    ReportError(QStringLiteral("Всё сломалось"));
    timer.stop();
    EXPECT_GE(seen.ticks, 3);
    EXPECT_EQ(seen.text, QStringLiteral("Всё сломалось."));
    EXPECT_FALSE(seen.title.isEmpty());
}

// The user's Run value names the program quoted, so a folder with blanks still starts; turning
// it off twice is no error. Whatever was there before the test is put back.
TEST(Autostart, TheRunValueOfTheUserNamesTheProgramQuoted)
{
    const bool before = AutostartEnabled();
    const QString program = QStringLiteral("C:/Program Files/marvex monitor/marvex-monitor.exe");
    SetAutostart(true, program);
    EXPECT_TRUE(AutostartEnabled());
    wchar_t value[512] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             L"marvex-monitor", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromWCharArray(value),
              QStringLiteral("\"C:\\Program Files\\marvex monitor\\marvex-monitor.exe\""));
    EXPECT_TRUE(AutostartEntryPath().startsWith(QLatin1String("HKEY_CURRENT_USER\\Software")));
    SetAutostart(false, program);
    EXPECT_FALSE(AutostartEnabled());
    EXPECT_NO_THROW(SetAutostart(false, program));
    if (before)
        SetAutostart(true, QCoreApplication::applicationFilePath());
}

// As Windows does at a log-off: every top-level window of the program is asked, then told.
void endSession(BOOL ending)
{
    struct Step {
        UINT message;
        WPARAM wParam;
    };
    for (const Step step : {Step{WM_QUERYENDSESSION, 0}, Step{WM_ENDSESSION, WPARAM(ending)}}) {
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM p) -> BOOL {
                const auto *s = reinterpret_cast<const Step *>(p);
                ::SendMessageW(hwnd, s->message, s->wParam, ENDSESSION_LOGOFF);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&step));
    }
}

TEST(TerminationSignals, TheSessionEndAsksForTheCloseWhileTheMessageIsHandled)
{
    TerminationSignals termination;
    int requests = 0;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, [&] { ++requests; });
    QWidget window;  // shown, then hidden behind the tray icon, as after a sign-in
    window.show();
    window.hide();
    endSession(FALSE);  // called off
    EXPECT_EQ(requests, 0);
    endSession(TRUE);
    EXPECT_EQ(requests, 1);  // before SendMessage returned, not on some later event
    endSession(TRUE);
    EXPECT_EQ(requests, 1);
}

// Windows asks the top-level windows of every thread of the program, this one's among them.
// Called from another thread while this one is held up in a request, it asks the other threads'
// windows only: a message sent to this thread's would wait for the request to end.
void endSessionOutside(DWORD busyThread, BOOL ending)
{
    struct Walk {
        DWORD busy;
        UINT message;
        WPARAM wParam;
    };
    for (const UINT message : {UINT(WM_QUERYENDSESSION), UINT(WM_ENDSESSION)}) {
        Walk walk{busyThread, message, message == WM_ENDSESSION ? WPARAM(ending) : 0};
        ::EnumWindows(
            [](HWND hwnd, LPARAM p) -> BOOL {
                const auto *w = reinterpret_cast<const Walk *>(p);
                DWORD process = 0;
                const DWORD thread = ::GetWindowThreadProcessId(hwnd, &process);
                if (process == ::GetCurrentProcessId() && thread != w->busy)
                    ::SendMessageW(hwnd, w->message, w->wParam, ENDSESSION_LOGOFF);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&walk));
    }
}

TEST(TerminationSignals, TheSessionEndMakesARequestInProgressGiveWay)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    site.enqueue(HttpAnswer("200 OK", {}, "after"));
    const QString url = QStringLiteral("http://") + site.hostPort() + QStringLiteral("/");
    HttpSession http;
    const DWORD gui = ::GetCurrentThreadId();
    {
        TerminationSignals termination;
        endSessionOutside(gui, FALSE);  // asked, then called off: requests still run
        std::thread session([&site, gui] {
            while (site.requests().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            endSessionOutside(gui, TRUE);
        });
        // The client's own limits (half a minute for a read) are far from what ends it here.
        try {
            http.Get(url);
            ADD_FAILURE() << "the request that never ends returned";
        } catch (const TransportError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Request aborted: the program is ending"));
        }
        session.join();
        EXPECT_THROW(http.Get(url), TransportError);  // and so does every later one
        EXPECT_EQ(site.requests().size(), 1u);
    }
    EXPECT_EQ(http.Get(url), QStringLiteral("after"));  // until the object is gone
}

}  // namespace
}  // namespace marvex

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    marvex::MarvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
