#include "FormFixture.h"

#include "tests/support/ScriptedServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

namespace marvex::test {
namespace {

const std::string kHtml = "Content-Type: text/html; charset=utf-8";
const std::string kBusyPage = "<html><a href=\"/marvex/CoreHost/Auth/Login?error=Operation\">"
                              "Сессия занята</a></html>";

class SessionFormTest : public FormTest {
protected:
    // A window whose monitor talks to the site and may check at any hour.
    TForm1Options siteOptions(const ScriptedServer &site)
    {
        TForm1Options result = options();
        result.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
        return result;
    }
    static void checkAtAnyHour(TForm1 &f, int periodMs)
    {
        f.timeBox1->setChecked(false);
        f.session().state().CheckPeriodMs = periodMs;
    }
};

// A window that counts its monitoring ticks.
class CountingForm : public TForm1 {
public:
    using TForm1::TForm1;
    void Timer1Timer() override
    {
        ++ticks;
        TForm1::Timer1Timer();
    }
    int ticks = 0;
};

// The release of a busy session fails with an error status. Its error leaves the tick through
// Timer1's handler, whose edge catches it: every other receiver of the same timeout still runs,
// the box shows the status line, and the next tick comes.
TEST_F(SessionFormTest, ReleaseErrorOfATickIsCaughtAtTheHandlerEdgeAndTheNextTickRuns)
{
    ScriptedServer site;
    site.enqueue(httpAnswer("HTTP/1.1 200 OK", {kHtml}, kBusyPage));
    site.enqueue(httpAnswer("HTTP/1.1 500 Internal Server Error", {kHtml}, "down"));
    CountingForm f(siteOptions(site));
    checkAtAnyHour(f, 100);
    int timeoutsSeen = 0;  // by a receiver connected after the window's own handler
    QObject::connect(&f.Timer1, &QTimer::timeout, [&] { ++timeoutsSeen; });
    f.Timer1.start(10);

    QString shown;
    int ticksAtBox = 0, timeoutsAtBox = 0;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !shown.isEmpty()) {
            return;
        }
        shown = box->text();
        ticksAtBox = f.ticks;
        timeoutsAtBox = timeoutsSeen;
        box->close();
    });
    closer.start();
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }, kPatienceMs));
    EXPECT_EQ(shown, QStringLiteral("HTTP/1.1 500 Internal Server Error."));
    EXPECT_EQ(timeoutsAtBox, ticksAtBox) << "the failing tick cut its timeout's emission short";
    ASSERT_GE(site.requests().size(), 2u);
    EXPECT_EQ(site.requests()[1].requestLine().rfind("GET /marvex/CoreHost/Auth/Terminate ", 0),
              0u);
    // The next tick signs in again (the server has no answer left and closes).
    ASSERT_TRUE(waitFor([&] { return site.requests().size() >= 3; }, kPatienceMs));
    EXPECT_EQ(site.requests()[2].requestLine().rfind(
                  "POST /marvex/CoreHost/Auth/Login?handler=SignIn ", 0),
              0u);
    EXPECT_GT(f.ticks, ticksAtBox);
}

// The site takes the sign-in and never answers. While the tick waits for it, the window is
// asked to go; the request ends at its time limit, the tick returns and the window is
// destroyed with the connection still open: the teardown follows the members' order alone.
TEST_F(SessionFormTest, WindowDestroyedWhileATicksRequestHangsEndsCleanly)
{
    ScriptedServer site;
    Reply hang;
    hang.hang = true;
    site.enqueue(hang);
    TForm1Options o = siteOptions(site);
    o.httpLimits.io = std::chrono::milliseconds(400);
    form = std::make_unique<TForm1>(std::move(o));
    checkAtAnyHour(*form, 600000);

    std::atomic<bool> askedDuringRequest = false;
    std::thread asker([&] {
        QElapsedTimer clock;
        clock.start();
        while (site.requests().empty() && clock.elapsed() < kPatienceMs) {
            QThread::msleep(5);
        }
        askedDuringRequest = !site.requests().empty();
        QMetaObject::invokeMethod(
            qApp, [this] { form.reset(); }, Qt::QueuedConnection);
    });
    form->Timer1.start(0);
    const bool gone = waitFor([this] { return !form; }, kPatienceMs);
    asker.join();
    ASSERT_TRUE(gone);
    EXPECT_TRUE(askedDuringRequest);
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.connectionCount(), 1);
}

}  // namespace
}  // namespace marvex::test
