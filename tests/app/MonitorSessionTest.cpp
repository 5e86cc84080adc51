#include "FormFixture.h"

#include "app/MonitorSession.h"
#include "settings/OptionsFile.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TrustedCa.h"
#include "tools/testca/TestCa.h"

#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

namespace marvex::test {
namespace {

const std::string kHtml = "Content-Type: text/html; charset=utf-8";

std::string page(const std::string &body) { return httpAnswer("HTTP/1.1 200 OK", {kHtml}, body); }

// The mailbox page with no new documents.
const std::string kEmptyMailbox =
    "<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые</a> <a href=\"#\" "
    "class=\"muted\">0</a></li><li><a href=\"#\">Не рассмотрено</a> <a href=\"#\" "
    "class=\"muted\">12</a></li></ul></body></html>";

// The ports a window would give, as plain values; each records the thread it was called on.
class SessionWindow : public FakeWindow {
public:
    void Log(const QString &text) override
    {
        FakeWindow::Log(text);
        threads << QThread::currentThread();
    }
    void countChanged(const CountChange &change) override
    {
        FakeWindow::countChanged(change);
        threads << QThread::currentThread();
    }

    WindowPorts ports() { return {*this, *this}; }

    QList<QThread *> threads;
};

class MonitorSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<MonitorSession> makeSession(const QString &siteHost = {})
    {
        QProcessEnvironment env;
        if (!siteHost.isEmpty()) {
            env.insert(QStringLiteral("MARVEX_SITE_HOST"), siteHost);
        }
        return makeSession(env, &notifier);
    }
    // givenNotifier null: the session's own Telegram notifier.
    std::unique_ptr<MonitorSession> makeSession(const QProcessEnvironment &env,
                                                Notifier *givenNotifier)
    {
        auto session = std::make_unique<MonitorSession>(
            SessionOptions{dir.path() + QLatin1Char('/'), env, givenNotifier, &keys, {}},
            window.ports(), timer1);
        session->settings() = {QStringLiteral("42"), QStringLiteral("user"),
                               QStringLiteral("пароль"), false, false};
        return session;
    }

    QTemporaryDir dir;
    SessionWindow window;
    RecordingNotifier notifier;
    MemoryKeyStore keys;
    QTimer timer1;
};

// A save and the next run's load, through a real file: line 3 is stored protected and comes
// back as typed; no widget is involved.
TEST_F(MonitorSessionTest, SavedOptionsLoadBackInTheNextSession)
{
    makeSession()->saveoptions(
        {QStringLiteral("42"), QStringLiteral("user"), QStringLiteral("пароль"), 3});
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    EXPECT_EQ(window.lines, QStringList{QStringLiteral("настройки сохранены в ") + path});
    const QStringList stored = readOptionsLines(path);
    ASSERT_EQ(stored.size(), 4);
    EXPECT_TRUE(PasswordProtector::isProtected(stored[2])) << stored[2].toStdString();

    const LoadedOptions loaded = makeSession()->loadoptions();
    EXPECT_EQ(loaded.values.lineCount, 4);
    EXPECT_EQ(loaded.values.chatId, QStringLiteral("42"));
    EXPECT_EQ(loaded.values.login, QStringLiteral("user"));
    EXPECT_EQ(loaded.password, QStringLiteral("пароль"));
    EXPECT_EQ(loaded.values.periodIndex, 3);
}

TEST_F(MonitorSessionTest, NoSettingsFileLoadsNothing)
{
    const LoadedOptions loaded = makeSession()->loadoptions();
    EXPECT_EQ(loaded.values.lineCount, 0);
    EXPECT_FALSE(loaded.password.has_value());
}

// One tick against a real server: sign-in, the mailbox page, the count acted on, the timer set
// to the period; the session's own clock and timer adapter are the ones in use.
TEST_F(MonitorSessionTest, OneTickSignsInAndActsOnTheCount)
{
    ScriptedServer site;
    site.enqueue(page("<html><body>Добро пожаловать</body></html>"));
    site.enqueue(page("<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые"
                      "</a> <a href=\"#\" class=\"muted\">3</a></li><li><a href=\"#\">Не "
                      "рассмотрено</a> <a href=\"#\" class=\"muted\">12</a></li></ul></body>"
                      "</html>"));
    const auto session = makeSession(site.hostPort());
    session->state().CheckPeriodMs = 1200000;
    session->Timer1Timer();

    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].requestLine().rfind("POST /marvex/CoreHost/Auth/Login?handler=SignIn ", 0), 0u);
    EXPECT_EQ(requests[1].requestLine().rfind("GET /marvex/Main.aspx ", 0), 0u);
    EXPECT_EQ(session->state().FormFields.value(0), QStringLiteral("UserName=user"));
    EXPECT_EQ(session->state().LoggedIn, 1);
    EXPECT_EQ(session->state().LastMailCount, 3);
    EXPECT_EQ(notifier.sent, QStringList{QStringLiteral("новых писем: 3")});
    ASSERT_EQ(window.counts.size(), 1u);
    EXPECT_EQ(window.counts[0].previous, 0);
    EXPECT_EQ(window.counts[0].count, 3);
    EXPECT_EQ(window.counts[0].text, QStringLiteral("новых писем: 3"));
    EXPECT_TRUE(timer1.isActive());
    EXPECT_EQ(timer1.interval(), 1200000);
    // The requests ran on the network thread; what they told arrived on this one.
    EXPECT_FALSE(window.threads.isEmpty());
    EXPECT_EQ(window.threads.count(QThread::currentThread()), window.threads.size());
}

// A check's connection would be of no use to the next, minutes later, past the idle limit: it
// ends with the check, and with it what it holds (the socket, the TLS context), instead of
// lying idle until then. A message's connection to the bot ends the same way.
TEST_F(MonitorSessionTest, NoConnectionOutlivesTheTickOrTheMessageThatOpenedIt)
{
    const testca::TestCa ca;
    const test::TrustedCa trusted(ca);
    const testca::KeyPair pair = ca.issue({"localhost"});
    ScriptedServer bot(ScriptedServer::Options{true, pair.certPem, pair.keyPem});
    const std::string sent = httpAnswer("HTTP/1.1 200 OK", {"Content-Type: application/json"},
                                        R"({"ok":true,"result":{}})");
    bot.enqueue(sent);
    bot.enqueue(sent);
    ScriptedServer site;
    site.enqueue(page("<html><body>Добро пожаловать</body></html>"));
    // An unchanged count of 0 sends nothing: the second tick follows the first on the site.
    site.enqueue(page(kEmptyMailbox));
    site.enqueue(page(kEmptyMailbox));

    QProcessEnvironment env;
    env.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
    env.insert(QStringLiteral("MARVEX_TELEGRAM_API_HOST"),
               QStringLiteral("localhost:%1").arg(bot.port()));
    env.insert(QStringLiteral("MARVEX_TELEGRAM_BOT_TOKEN"), QStringLiteral("123:abc"));
    const auto session = makeSession(env, nullptr);
    session->state().CheckPeriodMs = 1200000;
    session->Timer1Timer();
    session->Timer1Timer();
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 3u) << window.lines.join(u'\n').toStdString();
    EXPECT_EQ(requests[2].requestLine().rfind("GET /marvex/Main.aspx ", 0), 0u);
    EXPECT_NE(requests[2].connection, requests[1].connection) << "the tick's connection stayed";

    session->SendTelegram(QStringLiteral("Приложение запущено"));
    session->SendTelegram(QStringLiteral("Связь с сайтом восстановлена."));
    const auto messages = bot.requests();
    ASSERT_EQ(messages.size(), 2u) << window.lines.join(u'\n').toStdString();
    EXPECT_NE(messages[1].connection, messages[0].connection) << "the message's connection stayed";
}

// marvex-monitor.conf changed during the run: the reload gives the next tick the new server and
// notice setting, while the monitoring state stays that of the run.
TEST_F(MonitorSessionTest, ReloadedConnectionSettingsReachTheNextTickAndKeepTheState)
{
    ScriptedServer site;
    site.enqueue(page("<html><body>Добро пожаловать</body></html>"));
    site.enqueue(page("<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые"
                      "</a> <a href=\"#\" class=\"muted\">2</a></li><li><a href=\"#\">Не "
                      "рассмотрено</a> <a href=\"#\" class=\"muted\">12</a></li></ul></body>"
                      "</html>"));
    const auto session = makeSession();
    session->state().CheckPeriodMs = 1800000;
    session->Timer1Timer();
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(window.problems, std::vector{MonitoringProblem::NoServer}) << "no server set yet";

    QFile conf(dir.filePath(QStringLiteral("marvex-monitor.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("SiteHost=" + site.hostPort().toUtf8() + "\nDesktopNotifications=0\n");
    conf.close();
    session->reloadConnectionSettings();
    EXPECT_EQ(session->connection().SiteHost, site.hostPort());

    session->Timer1Timer();
    EXPECT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(session->state().LastMailCount, 2);
    EXPECT_EQ(timer1.interval(), 1800000) << "the period set before the reload";
    EXPECT_EQ(notifier.sent, QStringList{QStringLiteral("новых писем: 2")});
    EXPECT_FALSE(session->connection().desktopNotifications) << "off in the new file";
    EXPECT_EQ(window.problems.back(), MonitoringProblem::None);
}

}  // namespace
}  // namespace marvex::test
