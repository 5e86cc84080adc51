#include "FormFixture.h"

#include "tests/support/ScriptedServer.h"

#include <QApplication>
#include <QFile>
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

// A tick that falls due while a long request runs comes once, after it; meanwhile no handler
// of the window starts (the save due stays unwritten), and the log has each tick's lines whole,
// in the order of the ticks.
TEST_F(SessionFormTest, TickFallingDueDuringALongRequestRunsOnceAfterIt)
{
    ScriptedServer site;
    Reply slow;
    slow.bytes =
        httpAnswer("HTTP/1.1 200 OK", {kHtml}, "<html><body>Добро пожаловать</body></html>");
    slow.held = true;  // until the tick and the save have fallen due, however loaded the machine
    site.enqueue(slow);
    site.enqueue(httpAnswer("HTTP/1.1 200 OK", {kHtml}, "<html><body>Новые 0</body></html>"));
    form = std::make_unique<CountingForm>(siteOptions(site));
    auto &f = static_cast<CountingForm &>(*form);
    checkAtAnyHour(f, 600000);
    // Once the request is under way: the next tick and a save fall due.
    QTimer starter;
    starter.setInterval(5);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        if (!site.requests().empty() && f.requestUnderWay()) {
            starter.stop();
            f.Timer1.start(1);
            f.saveTimer2.start(1);
        }
    });
    starter.start();

    int timeoutsDuring = 0, ticksDuring = 0;
    bool savedDuring = false, saveDueDuring = false;
    // Then the period is back to its ten minutes, so that the tick fell due once, and the
    // request ends.
    const auto releaseOnceBothFellDue = [&] {
        if (timeoutsDuring > 0 && saveDueDuring) {
            f.Timer1.start(600000);
            site.release();
        }
    };
    QObject::connect(&f.Timer1, &QTimer::timeout, [&] {
        if (f.requestUnderWay()) {
            ++timeoutsDuring;
            ticksDuring = f.ticks;
            savedDuring = savedDuring || QFile::exists(optionsPath());
            releaseOnceBothFellDue();
        }
    });
    QObject::connect(&f.saveTimer2, &QTimer::timeout, [&] {
        if (f.requestUnderWay()) {
            saveDueDuring = true;
            // The window's own handler came first: a save it did not hold has written by now.
            savedDuring = savedDuring || QFile::exists(optionsPath());
            releaseOnceBothFellDue();
        }
    });
    f.Timer1Timer();  // the first tick, its sign-in slow
    EXPECT_GT(timeoutsDuring, 0) << "no tick fell due during the request";
    EXPECT_EQ(ticksDuring, 1) << "a tick started during the request";
    EXPECT_FALSE(savedDuring) << "the save ran during the request";
    ASSERT_TRUE(waitFor([&] { return f.ticks == 2 && QFile::exists(optionsPath()); }, kPatienceMs));
    QTest::qWait(100);
    EXPECT_EQ(f.ticks, 2) << "the held tick came more than once";

    const QString at = QStringLiteral("соединение с сайтом http://") + site.hostPort()
                       + QStringLiteral("/marvex ...");
    // The first tick's page does not parse; the held tick signs in again, and the server, with
    // no answer left, closes; the held save comes after the held tick, in the order both fell due.
    const QStringList texts = logTexts();
    EXPECT_EQ(texts, (QStringList{at, QStringLiteral("сайт доступен"),
                                  QStringLiteral("успешная авторизация"),
                                  QStringLiteral("error: Connection closed by the server"),
                                  QStringLiteral("нет связи с сайтом ") + site.hostPort(),
                                  QStringLiteral("настройки сохранены в ") + optionsPath()}))
        << texts.join(QLatin1Char('\n')).toStdString();
}

// The site takes the sign-in and never answers. While the tick waits for it, the window is
// asked to go; the request ends at its time limit, the tick returns and the window is
// destroyed with the connection still open: the teardown follows the members' order alone.
// The window's thread goes on with its events while the request hangs: the close that comes
// meanwhile makes the request give way at once, and the window is then destroyed cleanly.
// (It cannot be destroyed from inside its own request's wait, whose frames are its own.)
TEST_F(SessionFormTest, WindowClosedWhileATicksRequestHangsEndsCleanly)
{
    ScriptedServer site;
    Reply hang;
    hang.hang = true;
    site.enqueue(hang);
    TForm1Options o = siteOptions(site);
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
            qApp, [this] { form->close(); }, Qt::QueuedConnection);
    });
    form->Timer1.start(0);
    const bool ended = waitFor(
        [this] { return !form->requestUnderWay() && !form->Timer1.isActive() && form->isHidden(); },
        kPatienceMs);
    asker.join();
    ASSERT_TRUE(ended);
    form.reset();
    EXPECT_TRUE(askedDuringRequest);
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.connectionCount(), 1);
}

}  // namespace
}  // namespace marvex::test
