// "Проверить сейчас" and the save of the connection dialog: one check at once, against a real
// local site, at any hour, held behind a request under way, with the timed ticks left on their
// schedule.
#include "FormFixture.h"

#include "app/ConnectionSettingsDialog.h"
#include "tests/support/ScriptedServer.h"
#include "tests/tools/SimProcess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace marvex::test {
namespace {

using namespace std::chrono_literals;

const QString kOnRequest = QStringLiteral("Проверка по запросу пользователя");
const QString kOnRequestOutside =
    QStringLiteral("Проверка по запросу пользователя, вне времени мониторинга (с 8.00 до 18.00)");

// Read on the network thread; set only between checks.
class FixedClock : public Clock {
public:
    QTime currentTime() const override { return time; }
    QTime time{21, 0};
};

class CheckNowTest : public FormTest {
protected:
    // Signed in as the site expects; the first timed tick an hour away, so that only the test's
    // own calls tick.
    TForm1 &shownForm(const QString &siteHost = QString())
    {
        TForm1Options o = options();
        o.clock = &clock;
        o.firstTick = 1h;
        if (!siteHost.isEmpty()) {
            o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), siteHost);
        }
        form = std::make_unique<TForm1>(o);
        TForm1 &f = *form;
        f.show();
        EXPECT_TRUE(waitForFirstFrame());
        f.loginEdit3->setText(QStringLiteral("user1"));
        f.passEdit2->setText(QStringLiteral("secret"));
        return f;
    }
    static std::unique_ptr<SimProcess> site()
    {
        return std::make_unique<SimProcess>(
            QStringLiteral(MARVEX_SIM_PATH),
            QStringList{QStringLiteral("--user"), QStringLiteral("user1"),
                        QStringLiteral("--password"), QStringLiteral("secret"),
                        QStringLiteral("--count"), QStringLiteral("3")});
    }

    FixedClock clock;
};

// Outside working hours with the control on: the user's check signs in and reads the count at
// once, while the timer runs on untouched and the timed ticks still keep the hours.
TEST_F(CheckNowTest, ChecksAtOnceOutsideWorkingHoursAndLeavesTheSchedule)
{
    auto sim = site();
    TForm1 &f = shownForm(QStringLiteral("127.0.0.1:%1").arg(sim->port()));
    f.logBox2->setChecked(true);
    ASSERT_TRUE(f.timeBox1->isChecked());
    ASSERT_TRUE(f.Timer1.isActive());
    const int intervalBefore = f.Timer1.interval();  // what is left of the hour at first frame
    const int remainingBefore = f.Timer1.remainingTime();

    f.CheckNowN10->trigger();  // as chosen in the tray menu

    EXPECT_FALSE(sim->takeLine("request POST /marvex/CoreHost/Auth/Login").empty());
    EXPECT_FALSE(sim->takeLine("request GET /marvex/Main.aspx").empty());
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
    EXPECT_EQ(notifier.sent.last(), QStringLiteral("новых писем: 3"));
    EXPECT_EQ(countLog(kOnRequestOutside), 1);
    EXPECT_EQ(logTexts().last(), QStringLiteral("Проверка завершена: новых писем: 3"));
    EXPECT_EQ(f.monitorState().LoggedIn, 1);
    EXPECT_TRUE(f.Timer1.isActive());
    EXPECT_EQ(f.Timer1.interval(), intervalBefore) << "not restarted with the check period";
    EXPECT_LE(f.Timer1.remainingTime(), remainingBefore);
    for (const QString &text : logTexts()) {
        EXPECT_FALSE(text.startsWith(QStringLiteral("след проверка через "))) << text.toStdString();
    }

    // The timed ticks: still quiet out of hours; in hours, the session the check signed in.
    f.Timer1Timer();
    EXPECT_EQ(countLog(QStringLiteral("откл. т.к. время <8 or >17 часов")), 1);
    clock.time = QTime(10, 0);
    f.Timer1Timer();
    EXPECT_FALSE(sim->takeLine("request GET /marvex/Main.aspx").empty());
    EXPECT_EQ(countLog(QStringLiteral("след проверка через 20 мин")), 1);
    EXPECT_EQ(f.Timer1.interval(), 1200000);
    EXPECT_EQ(countLog(QStringLiteral("успешная авторизация")), 1) << "no second sign-in";
}

// Asked for while a tick's request is under way, the check is not offered and, called anyway
// (the dialog's save), waits: it runs once, after the request, never beside it.
TEST_F(CheckNowTest, HeldWhileARequestIsInFlight)
{
    ScriptedServer server;
    Reply slowLogin{httpAnswer("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                               "<html>Главная</html>")};
    slowLogin.delay = 500ms;
    server.enqueue(slowLogin);
    const std::string mailbox =
        httpAnswer("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                   "<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые</a> "
                   "<a href=\"#\" class=\"muted\">3</a></li><li><a href=\"#\">Не рассмотрено</a> "
                   "<a href=\"#\" class=\"muted\">12</a></li></ul></body></html>");
    server.enqueue(mailbox);
    server.enqueue(mailbox);
    clock.time = QTime(10, 0);
    TForm1 &f = shownForm(server.hostPort());

    bool underWay = false;
    bool offered = true;
    QTimer::singleShot(0, &f, [&] {
        underWay = f.requestUnderWay();
        offered = f.CheckNowN10->isEnabled();
        f.CheckNowN10->trigger();
        f.checkNowN10Click();
        f.checkNowN10Click();
    });
    f.Timer1Timer();
    EXPECT_TRUE(underWay);
    EXPECT_FALSE(offered);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(countLog(kOnRequest), 0) << "not during the tick's request";

    ASSERT_TRUE(waitFor([&] { return countLog(kOnRequest) > 0 && !f.requestUnderWay(); },
                        kPatienceMs));
    EXPECT_EQ(countLog(kOnRequest), 1);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests().back().requestLine(), "GET /marvex/Main.aspx HTTP/1.1");
    EXPECT_TRUE(f.CheckNowN10->isEnabled());
}

// A save in the connection dialog checks the new server at once, at any hour; a cancel does not.
TEST_F(CheckNowTest, SaveInTheDialogRunsOneCheck)
{
    auto sim = site();
    TForm1 &f = shownForm();
    const auto answerDialog = [&f](const QString &host, bool save) {
        QTimer::singleShot(0, &f, [host, save] {
            auto *d = qobject_cast<ConnectionSettingsDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->siteHostEdit->setText(host);
            if (save) {
                d->saveButton->click();
            } else {
                d->reject();
            }
        });
        f.ConnectionN6->trigger();
    };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(sim->port());
    const int intervalBefore = f.Timer1.interval();

    answerDialog(host, false);
    EXPECT_EQ(countLog(kOnRequestOutside), 0);
    EXPECT_EQ(f.session().connection().SiteHost, QString());

    answerDialog(host, true);
    EXPECT_EQ(countLog(kOnRequestOutside), 1);
    EXPECT_FALSE(sim->takeLine("request POST /marvex/CoreHost/Auth/Login").empty());
    EXPECT_FALSE(sim->takeLine("request GET /marvex/Main.aspx").empty());
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
    EXPECT_EQ(f.Timer1.interval(), intervalBefore);
}

TEST_F(CheckNowTest, WithoutServerSaysWhatIsMissing)
{
    TForm1 &f = shownForm();
    f.CheckNowN10->trigger();
    EXPECT_EQ(countLog(QStringLiteral("Проверка по запросу пользователя не выполнена: не задан "
                                      "сервер Marvex (меню «Параметры», пункт «Подключение...»).")),
              1);
    EXPECT_EQ(f.trayHint(), QStringLiteral("Мониторинг не работает: не задан сервер Marvex "
                                           "(меню «Параметры», пункт «Подключение...»)"));
}

}  // namespace
}  // namespace marvex::test
