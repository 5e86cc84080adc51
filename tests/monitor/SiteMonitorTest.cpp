// The mailbox check, the sign-in with its session release and the timer tick, each driven
// against a scripted Marvex server on a real socket, with recording fakes for the window.

#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "monitor/SiteMonitor.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"
#include "tools/testca/TestCa.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace marvex;
using marvex::test::FakeWindow;
using marvex::test::httpAnswer;
using marvex::test::ScriptedServer;

namespace {

using Events = FakeWindow::Events;

// These two header values are part of the byte-for-byte comparisons below, so a change to what the
// client sends has to be repeated here.
const std::string kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";
const std::string kHtml = "Content-Type: text/html; charset=utf-8";
const std::string kLoginPath = "/marvex/CoreHost/Auth/Login?handler=SignIn";
const std::string kReleasePath = "/marvex/CoreHost/Auth/Terminate";
const std::string kMailPath = "/marvex/Main.aspx";

// The content type goes in front of the caller's headers. It names UTF-8, which the Cyrillic
// markers in these pages need in order to be decoded as they are written here. The vector is taken
// by value, so the insertion does not touch the caller's list.
std::string page(const std::string &body, std::vector<std::string> headers = {})
{
    headers.insert(headers.begin(), kHtml);
    return httpAnswer("HTTP/1.1 200 OK", headers, body);
}

// A page with all the markers the cut looks for, in their order. Only the first count varies; the
// fixed 12 belongs to the link behind the end marker and must not show up in a result. An empty
// argument gives an empty count element, which is reported as "нет писем".
std::string mailPage(const std::string &count)
{
    return page("<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые</a> "
                "<a href=\"#\" class=\"muted\">"
                + count
                + "</a></li><li><a href=\"#\">Не "
                  "рассмотрено</a> <a href=\"#\" class=\"muted\">12</a></li></ul></body></html>");
}

// Has none of the mailbox markers, so a mailbox check cannot parse it. As the answer to a sign-in,
// the same page with its sign-in form is taken as a wrong login or password.
const std::string kUnparsedPage = "<html><body><form action=\"Login?handler=SignIn\">"
                                  "</form></body></html>";
// The text "Login?error=Operation" is what tells a busy session. It is matched with its case: a
// sign-in row below uses a lower-case spelling and counts as a successful sign-in.
const std::string kBusyPage = "<html><a href=\"/marvex/CoreHost/Auth/Login?error=Operation\">"
                              "Сессия занята</a></html>";
// The order matters: the token is searched only behind the user id. In both fields the value does
// not follow directly on the field name, so the cut has to look for the value attribute.
const std::string kReleaseForm =
    "<form method=\"post\"><input type=\"hidden\" name=\"UserId\" value=\"1234\" />"
    "<input name=\"__RequestVerificationToken\" type=\"hidden\" value=\"CfDJ8tok-en_9\" />"
    "</form>";

// An HTTP error answer, which the monitor treats as no connection to the site, as it does a
// refused connection.
std::string serverError() { return httpAnswer("HTTP/1.1 500 Internal Server Error", {}, ""); }

// The complete GET the client is expected to send, with the headers in their exact order.
// Content-Type stands there although a GET has no body. An empty cookie argument leaves the whole
// Cookie line out, and the last line break closes the head.
std::string getHead(const std::string &path, const std::string &host, const std::string &cookie)
{
    return "GET " + path
           + " HTTP/1.1\r\nConnection: keep-alive\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nHost: "
           + host
           + "\r\n"
             "Accept: "
           + kAccept + "\r\nUser-Agent: " + kUserAgent + "\r\n"
           + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// A POST goes out as HTTP/1.0, unlike the GET above, and has its Content-Length between
// Content-Type and Host. The length is counted in bytes of the encoded body.
std::string postBytes(const std::string &path, const std::string &host, const std::string &cookie,
                      const std::string &body)
{
    return "POST " + path
           + " HTTP/1.0\r\nConnection: keep-alive\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\nHost: " + host + "\r\nAccept: " + kAccept
           + "\r\nUser-Agent: " + kUserAgent + "\r\n"
           + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n" + body;
}

std::uint16_t closedPort()
{
    // The server picks a port and gives it up on return, so a connection made to that port right
    // afterwards is refused.
    ScriptedServer bound;
    return bound.port();  // closed again when bound goes
}

// Joins a real HttpSession with a scripted server on a socket. One FakeWindow stands in for all
// six ports of the monitor, so log, hint, icon and Telegram events land in a single list and their
// order can be compared. The tests set and read the state directly, and the monitor works on that
// same object.
class SiteMonitorTest : public testing::Test {
protected:
    SiteMonitorTest()
    {
        // The "@" and the blank make the form encoding visible: the sign-in body carries them as
        // "p%40ss+w".
        window.passwordText = QStringLiteral("p@ss w");
        useHost(server.hostPort());
    }

    // Builds a new monitor on the same state, session and window, so whatever a test has set up
    // there stays valid. An empty host stands for a site that has not been configured.
    void useHost(const QString &host)
    {
        monitor = std::make_unique<SiteMonitor>(
            state, http, formFields, host,
            SiteMonitorPorts{window, window, window, window, window, window});
    }

    std::string host() const { return server.hostPort().toStdString(); }
    std::vector<std::string> requestLines() const
    {
        // Only the first lines, in the order of arrival, for tests that care which requests were
        // made and not about their headers.
        std::vector<std::string> lines;
        for (const auto &request : server.requests()) {
            lines.push_back(request.requestLine());
        }
        return lines;
    }
    std::string logLine(const std::string &text) const { return "log: " + text; }

    ScriptedServer server;
    // Short limits in place of the defaults, so that an exchange which hangs ends within seconds.
    HttpSession http{HttpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)}};
    MonitorState state;
    QStringList formFields;
    FakeWindow window;
    // Declared last and so destroyed first, before the session, state and window that it was built
    // on.
    std::unique_ptr<SiteMonitor> monitor;
};

// ---- mailbox check -------------------------------------------------------------------------

struct MailRow {
    const char *name;
    int loggedIn, failCount, lastMailCount;  // before
    std::string answer;
    int loggedInAfter, failCountAfter, lastMailCountAfter;
    // The whole list in its order. An empty list asserts that nothing was logged, shown or sent.
    Events events;
    // True in the rows whose page could be parsed. Such a check sets the timer to the check
    // period; a failed fetch or an unparsed page leaves the timer alone.
    bool intervalReloaded;
};

// GoogleTest finds this overload by the argument's type and uses it in its messages; without it a
// failing row would be printed as raw bytes.
void PrintTo(const MailRow &row, std::ostream *os) { *os << row.name; }

class MailboxOutcome : public SiteMonitorTest, public testing::WithParamInterface<MailRow> {};

TEST_P(MailboxOutcome, FollowsOutcomeTable)
{
    const MailRow &row = GetParam();
    // The fourth value is the check period, 1200000 ms or 20 minutes, which comes back in
    // intervalSets when the interval is reloaded.
    state = {row.loggedIn, row.failCount, row.lastMailCount, 1200000, {}};
    server.enqueue(row.answer);

    monitor->CheckMailClick();

    // Exactly one request: the mailbox check on its own does not sign in, even when the page
    // cannot be parsed. Signing in again is left to the timer tick.
    EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /marvex/Main.aspx HTTP/1.1"});
    EXPECT_EQ(state.LoggedIn, row.loggedInAfter);
    EXPECT_EQ(state.FailCount, row.failCountAfter);
    EXPECT_EQ(state.LastMailCount, row.lastMailCountAfter);
    EXPECT_EQ(window.events, row.events);
    EXPECT_EQ(window.intervalSets, row.intervalReloaded ? std::vector<int>{1200000} : std::vector<int>{});
}

const char kNoLink[] = "Нет связи с сайтом.";

// The warning goes to Telegram at the step from one failure to two, and not before or after; the
// counter then stops at 5. The recovery message needs at least two failures beforehand, so the row
// that starts with one sends only its count. A failed fetch keeps LoggedIn, while an unparsed page
// clears it and leaves the failure counter as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, MailboxOutcome,
    testing::Values(MailRow{"FirstFailureOnlyLogged",
                            1,
                            0,
                            4,
                            serverError(),
                            1,
                            1,
                            4,
                            {"log: Нет связи с сайтом."},
                            false},
                    MailRow{"SecondFailureWarns",
                            1,
                            1,
                            4,
                            serverError(),
                            1,
                            2,
                            4,
                            {std::string("telegram: ") + kNoLink, std::string("log: ") + kNoLink},
                            false},
                    MailRow{"FailuresStopAtFive",
                            1,
                            5,
                            4,
                            serverError(),
                            1,
                            5,
                            4,
                            {"log: Нет связи с сайтом."},
                            false},
                    MailRow{"UnparsedPageSilent", 1, 3, 4, page(kUnparsedPage), 0, 3, 4, {}, false},
                    MailRow{"NoMailAfterOutage",
                            0,
                            3,
                            4,
                            mailPage(""),
                            1,
                            0,
                            0,
                            {"telegram: Связь с сайтом восстановлена.", "hint: нет писем",
                             "icon: 0", "log: нет писем"},
                            true},
                    MailRow{"NewCountNotified",
                            1,
                            1,
                            0,
                            mailPage("3"),
                            1,
                            0,
                            3,
                            {"telegram: новых писем: 3", "log: новых писем: 3",
                             "hint: новых писем: 3", "icon: 1"},
                            true},
                    MailRow{"SameCountQuiet", 1, 0, 3, mailPage("3"), 1, 0, 3, {}, true},
                    MailRow{"LowerCountNotified",
                            1,
                            0,
                            5,
                            mailPage("3"),
                            1,
                            0,
                            3,
                            {"telegram: новых писем: 3", "log: новых писем: 3",
                             "hint: новых писем: 3", "icon: 1"},
                            true},
                    MailRow{"ZeroCountQuiet", 1, 0, 5, mailPage("0"), 1, 0, 0, {}, true},
                    MailRow{"NegativeCountQuiet", 1, 0, 5, mailPage("-3"), 1, 0, -3, {}, true},
                    // The texts carry the count as the page gave it, not its value.
                    MailRow{"CountTextAsGiven",
                            1,
                            0,
                            0,
                            mailPage(" 5 шт"),
                            1,
                            0,
                            5,
                            {"telegram: новых писем:  5 шт", "log: новых писем:  5 шт",
                             "hint: новых писем:  5 шт", "icon: 1"},
                            true},
                    MailRow{"UnclosedCountIsParsedZero",
                            1,
                            2,
                            5,
                            page("<h1>Документы на исполнении</h1><a>Новые</a><a class=\"muted\">7 "
                                 "<a>Не рассмотрено</a>"),
                            1,
                            0,
                            0,
                            {"telegram: Связь с сайтом восстановлена."},
                            true}),
    [](const testing::TestParamInfo<MailRow> &info) { return std::string(info.param.name); });

TEST_F(SiteMonitorTest, RefusedConnectionCountsAsFailure)
{
    // Here no HTTP answer arrives at all, yet the outcome must be that of a server error: with one
    // failure before it, this is the second and sends the warning.
    useHost(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    state.LoggedIn = 1;
    state.FailCount = 1;
    monitor->CheckMailClick();
    EXPECT_EQ(state.FailCount, 2);
    EXPECT_EQ(state.LoggedIn, 1);
    EXPECT_EQ(window.events,
              (Events{std::string("telegram: ") + kNoLink, std::string("log: ") + kNoLink}));
}

TEST_F(SiteMonitorTest, ThreeFailuresThenParsedPageWarnOnceAndRecover)
{
    // Starts with no failures. The first is only logged, the second warns, the third is only
    // logged again, and the parsed page sends the recovery message and sets the counter to 0.
    state.LoggedIn = 1;
    for (int i = 0; i < 3; ++i) {
        server.enqueue(serverError());
    }
    server.enqueue(mailPage(""));
    for (int i = 0; i < 4; ++i) {
        monitor->CheckMailClick();
    }
    EXPECT_EQ(window.events, (Events{"log: Нет связи с сайтом.", "telegram: Нет связи с сайтом.",
                                       "log: Нет связи с сайтом.", "log: Нет связи с сайтом.",
                                       "telegram: Связь с сайтом восстановлена.", "hint: нет писем",
                                       "icon: 0", "log: нет писем"}));
    EXPECT_EQ(state.FailCount, 0);
}

TEST_F(SiteMonitorTest, OneFailureThenParsedPageSendsNothing)
{
    state.LoggedIn = 1;
    // The same count as on the page that follows, so no mail notice mixes with what is tested
    // here: one failure is too few for a warning, and its end is therefore not announced either.
    state.LastMailCount = 2;
    server.enqueue(serverError());
    server.enqueue(mailPage("2"));
    monitor->CheckMailClick();
    EXPECT_EQ(state.FailCount, 1);
    monitor->CheckMailClick();
    EXPECT_EQ(state.FailCount, 0);
    EXPECT_EQ(window.events, (Events{"log: Нет связи с сайтом."}));
}

TEST_F(SiteMonitorTest, CountReturningAfterNoMailIsNotifiedAgain)
{
    // The page without mail sets the remembered count to 0, so the second 5 differs from it and is
    // announced. Had the old 5 been kept, the mail that came back would pass unnoticed.
    server.enqueue(mailPage("5"));
    server.enqueue(mailPage(""));
    server.enqueue(mailPage("5"));
    for (int i = 0; i < 3; ++i) {
        monitor->CheckMailClick();
    }
    EXPECT_EQ(window.events, (Events{"telegram: новых писем: 5", "log: новых писем: 5",
                                       "hint: новых писем: 5", "icon: 1", "hint: нет писем",
                                       "icon: 0", "log: нет писем", "telegram: новых писем: 5",
                                       "log: новых писем: 5", "hint: новых писем: 5", "icon: 1"}));
}

// ---- sign-in -------------------------------------------------------------------------------

struct SignInRow {
    const char *name;
    std::vector<std::string> answers;  // login answer(s), then what the mailbox check gets
    int failCountBefore;
    Events events;  // "%host%" stands for the site's host and port
    int failCountAfter;
    // Counts what the server received, so followed redirects and the mailbox check after the
    // sign-in are included.
    std::size_t requests;
};

void PrintTo(const SignInRow &row, std::ostream *os) { *os << row.name; }

class SignInOutcome : public SiteMonitorTest, public testing::WithParamInterface<SignInRow> {};

// The table is built before the fixture has started its server, so the port is not known there and
// a marker holds its place. Only the first marker in a text is replaced; no expected line has more
// than one.
std::string withHost(std::string text, const std::string &host)
{
    const std::string marker = "%host%";
    if (const auto at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), host);
    }
    return text;
}

// One press of the connect button covers the sign-in and the mailbox check that may follow. The
// answers are queued beforehand in the order in which the requests take them.
TEST_P(SignInOutcome, FollowsOutcomeTable)
{
    const SignInRow &row = GetParam();
    state.FailCount = row.failCountBefore;
    for (const auto &answer : row.answers) {
        server.enqueue(answer);
    }

    monitor->Connect1Click();

    Events expected;
    for (const auto &event : row.events) {
        expected.push_back(withHost(event, host()));
    }
    EXPECT_EQ(window.events, expected);
    EXPECT_EQ(state.FailCount, row.failCountAfter);
    EXPECT_EQ(server.requests().size(), row.requests);
    EXPECT_EQ(server.requests().front().requestLine(),
              "POST /marvex/CoreHost/Auth/Login?handler=SignIn HTTP/1.0");
}

// Logged only once the site has answered: the rows with a server error and the test with a refused
// connection do not have this line.
const char kConnected[] = "log: соединение с сайтом http://%host%/marvex ...";
const char kReachable[] = "log: сайт доступен";

// As many answers as the session requests before it gives up. The last 302 is then handed back as
// an ordinary code, which the monitor logs as a failed authorisation and not as a lost connection.
std::vector<std::string> fifteenRedirects()
{
    return std::vector<std::string>(
        15, httpAnswer("HTTP/1.1 302 Found", {"Location: /marvex/CoreHost/Auth/Login"}, ""));
}

// Only a failed request raises the failure counter; an answer with an unexpected code, such as 201
// or 302, leaves it alone and ends the sign-in without a mailbox check. A wrong password still
// leads to that check, hence two requests, and the page it gets cannot be parsed, so the counter
// stays at 3.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignInOutcome,
    testing::Values(SignInRow{"ServerError",
                              {serverError()},
                              0,
                              {"log: error: HTTP/1.1 500 Internal Server Error",
                               "log: нет связи с сайтом %host%"},
                              1,
                              1},
                    SignInRow{"ServerErrorSecondInRowWarns",
                              {serverError()},
                              1,
                              {"log: error: HTTP/1.1 500 Internal Server Error",
                               "log: нет связи с сайтом %host%", "telegram: Нет связи с сайтом."},
                              2,
                              1},
                    SignInRow{"Created",
                              {httpAnswer("HTTP/1.1 201 Created", {}, "made")},
                              1,
                              {kConnected, "log: ошибка авторизации. Код: 201"},
                              1,
                              1},
                    SignInRow{"FifteenRedirects",
                              fifteenRedirects(),
                              0,
                              {kConnected, "log: ошибка авторизации. Код: 302"},
                              0,
                              15},
                    SignInRow{"Success",
                              {page("<html>Главная</html>"), mailPage("")},
                              0,
                              {kConnected, kReachable, "log: успешная авторизация",
                               "hint: нет писем", "icon: 0", "log: нет писем"},
                              0,
                              2},
                    SignInRow{"WrongPasswordStillChecksMail",
                              {page(kUnparsedPage), page(kUnparsedPage)},
                              3,
                              {kConnected, kReachable, "log: не верный логин пароль"},
                              3,
                              2},
                    SignInRow{"MarkerInOtherCaseIsNoMatch",
                              {page("<a href=\"login?error=operation\">x</a>"), mailPage("")},
                              0,
                              {kConnected, kReachable, "log: успешная авторизация",
                               "hint: нет писем", "icon: 0", "log: нет писем"},
                              0,
                              2}),
    [](const testing::TestParamInfo<SignInRow> &info) { return std::string(info.param.name); });

TEST_F(SiteMonitorTest, LoginPostsExactlyTheFourFieldsAsTyped)
{
    // Left over from an earlier form. Neither field may show up in the bodies below, so the
    // sign-in has to clear the list before it fills it.
    formFields << QStringLiteral("UserId=1") << QStringLiteral("Stale=1");
    window.loginText = QStringLiteral(" Иван ");
    window.passwordText = QStringLiteral("a&b=c");
    server.enqueue(page("<html></html>"));
    server.enqueue(mailPage("0"));
    monitor->Connect1Click();
    // The second round shows that empty fields are still sent, as "UserName=" and "Password=", and
    // that nothing of the first round is carried over.
    window.loginText.clear();
    window.passwordText.clear();
    server.enqueue(page("<html></html>"));
    server.enqueue(mailPage("0"));
    monitor->Connect1Click();

    const auto requests = server.requests();
    // Each press makes two requests, the sign-in and the mailbox check, so the sign-in bodies are
    // those at 0 and 2.
    ASSERT_EQ(requests.size(), 4u);
    // The blanks around the name are kept and sent as "+", and the "&" and "=" in the password are
    // encoded so that they do not split the form. Cyrillic letters go out as their UTF-8 bytes.
    EXPECT_EQ(requests[0].body(),
              "UserName=+%D0%98%D0%B2%D0%B0%D0%BD+&Password=a%26b%3Dc&ReturnUrl=&ErrorMessage=");
    EXPECT_EQ(requests[2].body(), "UserName=&Password=&ReturnUrl=&ErrorMessage=");
}

TEST_F(SiteMonitorTest, RefusedLoginLogsErrorAndCounts)
{
    const QString deadHost = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    useHost(deadHost);
    // Six attempts, one more than the counter goes up to, so the limit of 5 is reached and then
    // held.
    for (int i = 0; i < 6; ++i) {
        monitor->Connect1Click();
    }
    EXPECT_EQ(state.FailCount, 5);
    const Events events = window.take();
    ASSERT_GE(events.size(), 2u);
    // rfind with position 0 tests for a prefix. The words behind it depend on the system's error,
    // so the next line asks only that there are some.
    EXPECT_EQ(events[0].rfind("log: error: ", 0), 0u) << events[0];
    EXPECT_GT(events[0].size(), std::string("log: error: ").size());
    EXPECT_EQ(events[1], "log: нет связи с сайтом " + deadHost.toStdString());
    EXPECT_EQ(std::count(events.begin(), events.end(), "telegram: Нет связи с сайтом."), 1);
    // Each attempt logs two lines, the error and the lost connection. The first attempt fills
    // places 0 and 1, the second 2 and 3, and its warning follows at 4.
    EXPECT_EQ(events[4], "telegram: Нет связи с сайтом.");  // at the second failure
    // The line about connecting would be wrong here, as no answer came from the site.
    for (const auto &event : events) {
        EXPECT_EQ(event.find("соединение"), std::string::npos) << event;
    }
}

// ---- session release -----------------------------------------------------------------------

// The busy-session exchange as the Marvex server sees it, byte for byte.
TEST_F(SiteMonitorTest, BusySessionExchangeOnTheWire)
{
    // Adds the line "разблокировать сессию" to the log; the ReleasePage rows run without it and do
    // not have that line.
    window.verbose = true;
    // The answers in the order they are used: the sign-in, the release page, the release POST, the
    // page its redirect leads to, and the mailbox check.
    server.enqueue(page(kBusyPage, {"Set-Cookie: S=s-value; path=/"}));
    server.enqueue(page(kReleaseForm, {"Set-Cookie: A=a-value; path=/"}));
    server.enqueue(httpAnswer("HTTP/1.1 302 Found", {"Location: /marvex/Main.aspx"}, ""));
    server.enqueue(page("<html>released</html>"));
    server.enqueue(mailPage("3"));

    monitor->Connect1Click();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::string loginBody = "UserName=user1&Password=p%40ss+w&ReturnUrl=&ErrorMessage=";
    // The user id cut from the release page, and a fixed return address in percent encoding.
    const std::string releaseBody = "UserId=1234&ReturnUrl=%2Fmarvex%2FMain.aspx";
    // Cookie S has taken the token's name and value and kept its place in front of A, which the
    // release page set.
    const std::string releaseCookies = "__RequestVerificationToken=CfDJ8tok-en_9; A=a-value";
    EXPECT_EQ(requests[0].raw, postBytes(kLoginPath, host(), "", loginBody));
    EXPECT_EQ(requests[1].raw, getHead(kReleasePath, host(), "S=s-value"));
    EXPECT_EQ(requests[2].raw, postBytes(kReleasePath, host(), releaseCookies, releaseBody));
    // The redirect after the release POST is followed by another POST with the same body, not by a
    // GET, and the renamed cookie goes along with it.
    EXPECT_EQ(requests[3].raw, postBytes(kMailPath, host(), releaseCookies, releaseBody));
    EXPECT_EQ(requests[4].raw, getHead(kMailPath, host(), releaseCookies));
    // The release POST must open a connection of its own instead of using the one that fetched the
    // release page.
    EXPECT_NE(requests[2].connection, requests[1].connection);

    EXPECT_EQ(window.events,
              (Events{withHost(kConnected, host()), kReachable, "log: сессия занята",
                      "log: разблокировать сессию", "telegram: новых писем: 3",
                      "log: новых писем: 3", "hint: новых писем: 3", "icon: 1"}));
    EXPECT_EQ(state.LoggedIn, 1);
    EXPECT_EQ(state.FailCount, 0);
    // Renamed in place: still the oldest cookie of the store.
    EXPECT_EQ(http.cookies().all().at(0).name, "__RequestVerificationToken");
    // Two cookies and not three: the token replaced S instead of being added beside it.
    EXPECT_EQ(http.cookies().all().size(), 2u);
}

// One release page and what the monitor makes of it. Rows with an empty releaseBody describe a
// release that stops before its POST; the others give the id and the token that must be sent.
struct ReleaseRow {
    const char *name;
    std::string releasePage;
    Events tail;              // what is logged after "сессия занята"
    std::string releaseBody;  // empty: no release POST
    std::string token;
    std::string leftInPage;  // PageText when the release stops early
};

void PrintTo(const ReleaseRow &row, std::ostream *os) { *os << row.name; }

class ReleasePage : public SiteMonitorTest, public testing::WithParamInterface<ReleaseRow> {};

TEST_P(ReleasePage, CutsUserIdAndToken)
{
    const ReleaseRow &row = GetParam();
    // All four answers are queued for every row. A release that stops early takes only the first
    // two.
    server.enqueue(page(kBusyPage, {"Set-Cookie: S=s-value; path=/"}));
    server.enqueue(page(row.releasePage));
    server.enqueue(page("<html>released</html>"));
    server.enqueue(mailPage(""));

    monitor->Connect1Click();

    const Events &events = window.events;
    // Guards the iterator arithmetic below. The first three events are the connecting line, the
    // reachable line and the busy line, which are the same in each row.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Events(events.begin() + 3, events.end()), row.tail);
    const auto requests = server.requests();
    // When the id or the token is missing, there is no POST, the cookie keeps its name, the user
    // stays signed out, and the page text stays at the point the cut had reached.
    if (row.releaseBody.empty()) {
        EXPECT_EQ(requests.size(), 2u);
        EXPECT_EQ(http.cookies().all().at(0).name, "S");
        EXPECT_EQ(state.PageText.toStdString(), row.leftInPage);
        EXPECT_EQ(state.LoggedIn, 0);
        return;
    }
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].body(), row.releaseBody);
    // The line break on both sides fixes the whole Cookie line, so a token that is longer, shorter
    // or followed by a second cookie does not match.
    EXPECT_NE(
        requests[2].head().find("\r\nCookie: __RequestVerificationToken=" + row.token + "\r\n"),
        std::string::npos)
        << requests[2].head();
}

// In the second row the token stands before the id. Finding the id cuts the page up to its value,
// so what is left begins with 1234 and the token can no longer be found. A token without its
// closing quote is read as empty and the release still goes on. In the row without value markers
// the first six characters of the token's field name, "__Requ", are skipped, which leaves
// "estVerificationToken".
INSTANTIATE_TEST_SUITE_P(
    Pages, ReleasePage,
    testing::Values(ReleaseRow{"NoUserId",
                               "<form><input name=\"User\" value=\"1\"></form>",
                               {"log: not found UserId"},
                               "",
                               "",
                               "<form><input name=\"User\" value=\"1\"></form>"},
                    ReleaseRow{"TokenOnlyBeforeUserId",
                               "<input name=\"__RequestVerificationToken\" value=\"t1\">"
                               "<input name=\"UserId\" value=\"1234\">",
                               {"log: not found RequestVerificationToken"},
                               "",
                               "",
                               "1234\">"},
                    // Without a value marker the id is read from the seventh character after
                    // "UserId" on, and the token from the seventh character of its field name on.
                    ReleaseRow{
                        "NoValueMarker",
                        "<input name=\"UserId\" /><input name=\"__RequestVerificationToken\" />",
                        {"hint: нет писем", "icon: 0", "log: нет писем"},
                        "UserId=&ReturnUrl=%2Fmarvex%2FMain.aspx",
                        "estVerificationToken",
                        ""},
                    ReleaseRow{"UnclosedToken",
                               "<input name=\"UserId\" value=\"77\">"
                               "<input name=\"__RequestVerificationToken\" value=\"abc",
                               {"hint: нет писем", "icon: 0", "log: нет писем"},
                               "UserId=77&ReturnUrl=%2Fmarvex%2FMain.aspx",
                               "",
                               ""}),
    [](const testing::TestParamInfo<ReleaseRow> &info) { return std::string(info.param.name); });

// The token comes from the page and would go into a Cookie header: one with a control character,
// ";" or a blank ends the release with our own line, no release POST and no cookie changed, and
// nothing of it reaches a later request.
class UnsafeToken : public SiteMonitorTest, public testing::WithParamInterface<const char *> {};

// Runs the release up to the token check and then makes a mailbox check, so that the cookie store
// is tested both directly and by what it sends next.
TEST_P(UnsafeToken, EndsTheReleaseAndNeverReachesTheWire)
{
    const std::string token = GetParam();
    server.enqueue(page(kBusyPage, {"Set-Cookie: S=s-value; path=/"}));
    server.enqueue(page("<input name=\"UserId\" value=\"1234\">"
                        "<input name=\"__RequestVerificationToken\" value=\""
                        + token + "\">"));
    // Not taken during the sign-in, which ends after two requests; it waits for the mailbox check
    // at the end.
    server.enqueue(mailPage("2"));

    monitor->Connect1Click();
    EXPECT_EQ(window.take(),
              (Events{withHost(kConnected, host()), kReachable, "log: сессия занята",
                      "log: RequestVerificationToken содержит недопустимые символы: сессия не "
                      "разблокирована"}));
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"POST " + kLoginPath + " HTTP/1.0",
                                                        "GET " + kReleasePath + " HTTP/1.1"}));
    EXPECT_EQ(http.cookies().all().at(0).name, "S");
    EXPECT_EQ(http.cookies().all().at(0).value, "s-value");
    // The busy page counts as no sign-in, and the release that was broken off does not change
    // that.
    EXPECT_EQ(state.LoggedIn, 0);

    monitor->CheckMailClick();
    // The whole request is compared, so neither the token's name nor any piece of its text can be
    // in it; the cookie goes out with the name and value the server gave it.
    EXPECT_EQ(server.requests().back().raw, getHead(kMailPath, host(), "S=s-value"));
}

// The last value is the UTF-8 form of U+0085, a control character outside ASCII, so a test of the
// ASCII range alone would let it through. A ";" separates cookies in a Cookie header and would
// turn one value into two.
INSTANTIATE_TEST_SUITE_P(Tokens, UnsafeToken,
                         testing::Values("CfDJ8\r\nX-Injected: yes", "CfDJ8\nX-Injected: yes",
                                         "CfDJ8\rX", "CfDJ8\tx", "CfDJ8\x7f", "CfDJ8; A=forged",
                                         "CfDJ8 A", "\xC2\x85tok"));

// A token outside ASCII but free of controls goes out by the request lines' rule, as "?".
TEST_F(SiteMonitorTest, NonAsciiTokenGoesOutAsQuestionMarks)
{
    server.enqueue(page(kBusyPage, {"Set-Cookie: S=s-value; path=/"}));
    // The token is "t" and two Cyrillic letters of two bytes each. The page is decoded first, so
    // there is one "?" for each letter and not for each byte.
    server.enqueue(page("<input name=\"UserId\" value=\"1\">"
                        "<input name=\"__RequestVerificationToken\" value=\"t\xD0\xBE\xD0\xBA\">"));
    server.enqueue(page("released"));
    server.enqueue(mailPage(""));
    monitor->Connect1Click();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].head().find("\r\nCookie: __RequestVerificationToken=t??\r\n"),
              std::string::npos)
        << requests[2].head();
}

// Errors of the release steps are not caught: they end the tick and reach the error report.
struct ReleaseErrorRow {
    const char *name;
    std::vector<std::string> answers;
    // How far the release got before the error: two requests when the release page fails, three
    // when the POST does.
    std::size_t requests;
};

void PrintTo(const ReleaseErrorRow &row, std::ostream *os) { *os << row.name; }

class ReleaseError : public SiteMonitorTest, public testing::WithParamInterface<ReleaseErrorRow> {};

TEST_P(ReleaseError, PropagatesOutOfTheTick)
{
    // With verbose logging a finished tick ends by naming the next check, so the absence of that
    // line below shows that the error ended the tick.
    window.verbose = true;
    for (const auto &answer : GetParam().answers) {
        server.enqueue(answer);
    }
    // Starts at 1 so that a counted failure would show as 2. Errors of the release do not go into
    // the counter, unlike those of the sign-in request.
    state.FailCount = 1;

    // Called through the timer tick and not the sign-in alone, so the error has to pass through
    // both.
    EXPECT_THROW(monitor->Timer1Timer(), Error);

    EXPECT_EQ(server.requests().size(), GetParam().requests);
    EXPECT_EQ(state.FailCount, 1);
    EXPECT_EQ(state.LoggedIn, 0);
    for (const auto &event : window.events) {
        EXPECT_EQ(event.find("след проверка"), std::string::npos) << event;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReleaseError,
    testing::Values(ReleaseErrorRow{"ReleasePageError",
                                    {page(kBusyPage, {"Set-Cookie: S=1; path=/"}), serverError()},
                                    2},
                    ReleaseErrorRow{"ReleasePostError",
                                    {page(kBusyPage, {"Set-Cookie: S=1; path=/"}),
                                     page(kReleaseForm), serverError()},
                                    3}),
    [](const testing::TestParamInfo<ReleaseErrorRow> &info) {
        return std::string(info.param.name);
    });

TEST_F(SiteMonitorTest, EmptyStoreAtRenameRaisesIndexError)
{
    window.verbose = true;
    // The answer sets no cookie, so the store is empty when the release wants to rename one. That
    // raises the error after the log line about unlocking and before the POST, hence two requests.
    server.enqueue(page(kBusyPage));
    server.enqueue(page(kReleaseForm));
    EXPECT_THROW(monitor->Timer1Timer(), IndexError);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(window.events.back(), "log: разблокировать сессию");
}

// The token goes only into a cookie of the Marvex server, never into another site's cookie.
TEST_F(SiteMonitorTest, ReleaseRenamesOnlyTheSiteCookie)
{
    ScriptedServer other;
    // This cookie is stored first and so stands at place 0. A rename that simply took the oldest
    // cookie of the store would hit it.
    other.enqueue(page("ok", {"Set-Cookie: T=telegram; path=/"}));
    const QString otherUrl = QStringLiteral("http://localhost:%1/").arg(other.port());
    http.Get(otherUrl);

    server.enqueue(page(kBusyPage, {"Set-Cookie: S=s-value; path=/"}));
    server.enqueue(page(kReleaseForm));
    server.enqueue(page("released"));
    server.enqueue(mailPage(""));
    monitor->Connect1Click();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // One cookie only: that of the site, renamed. T belongs to the other host and must not go
    // along.
    EXPECT_NE(requests[2].head().find("\r\nCookie: __RequestVerificationToken=CfDJ8tok-en_9\r\n"),
              std::string::npos)
        << requests[2].head();
    EXPECT_EQ(http.cookies().all().at(0).name, "T");
    EXPECT_EQ(http.cookies().all().at(0).value, "telegram");
}

TEST_F(SiteMonitorTest, ReleaseWithOnlyAnotherSitesCookieRaisesIndexError)
{
    ScriptedServer other;
    // The store is not empty this time, but it holds nothing for the Marvex host, and that must
    // end in the same error as an empty store.
    other.enqueue(page("ok", {"Set-Cookie: T=telegram; path=/"}));
    http.Get(QStringLiteral("http://localhost:%1/").arg(other.port()));

    server.enqueue(page(kBusyPage));
    server.enqueue(page(kReleaseForm));
    EXPECT_THROW(monitor->Connect1Click(), IndexError);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(http.cookies().all().at(0).name, "T");
}

// ---- text from the server -------------------------------------------------------------------

// Whatever a server puts into a count or a status line reaches the log, the tray, Telegram and
// the error report cut to a few dozen characters, with no control character that could start a
// line of its own; the count's value is still read from the whole text.
struct ServerTextRow {
    // The row's name also becomes the name of the test, and GoogleTest accepts only letters,
    // digits and underscores there.
    const char *name;
    int loggedIn;
    std::vector<std::string> answers;
    Events events;  // "<host>" stands for the site's host and port
    int lastMailCount;
    std::string thrown;  // the message of the error that ends the tick; empty when none
};

void PrintTo(const ServerTextRow &row, std::ostream *os) { *os << row.name; }

class ServerText : public SiteMonitorTest, public testing::WithParamInterface<ServerTextRow> {};

// Runs a whole timer tick, so that both ways out are covered: the lines the window recorded and
// the message of an error that leaves the tick.
TEST_P(ServerText, IsCutAndForgesNoLine)
{
    const ServerTextRow &row = GetParam();
    state.LoggedIn = row.loggedIn;
    for (const auto &answer : row.answers) {
        server.enqueue(answer);
    }

    std::string thrown;
    // An error is expected in one row only. Keeping its message in a string that starts empty lets
    // a single comparison cover both cases.
    try {
        monitor->Timer1Timer();
    } catch (const Error &e) {
        thrown = e.message().toStdString();
    }

    Events expected = row.events;
    for (auto &event : expected) {
        if (const auto at = event.find("<host>"); at != std::string::npos) {
            // 6 is the length of the placeholder, which appears at most once in a line.
            event.replace(at, 6, host());
        }
    }
    EXPECT_EQ(window.events, expected);
    EXPECT_EQ(state.LastMailCount, row.lastMailCount);
    EXPECT_EQ(thrown, row.thrown);
}

const std::string kEllipsis = "\u2026";

// Takes the complete status line, so a row can choose the reason phrase freely.
std::string statusLine(const std::string &line)
{
    return httpAnswer(line, {kHtml}, "<html></html>");
}

// The limit is 80 characters and an ellipsis: the count keeps its "1" and 79 letters, while
// "HTTP/1.1 500 " takes 13 characters and leaves room for 67. Each control or line-separating
// character turns into one blank, so a CR and LF pair leaves two. The remembered count is still 1
// or 3, the number at the start of the text.
INSTANTIATE_TEST_SUITE_P(
    Rows, ServerText,
    testing::Values(
        ServerTextRow{"HugeCount",
                      1,
                      {mailPage("1" + std::string(20 << 20, 'Z'))},
                      {"telegram: новых писем: 1" + std::string(79, 'Z') + kEllipsis,
                       "log: новых писем: 1" + std::string(79, 'Z') + kEllipsis,
                       "hint: новых писем: 1" + std::string(79, 'Z') + kEllipsis, "icon: 1"},
                      1,
                      ""},
        ServerTextRow{"CountWithLineBreaks",
                      1,
                      {mailPage("3\r\n12:00:00 Связь с сайтом восстановлена.\n12:00:01 x\u2029y"
                                "\u2028z\t\x1b[2J")},
                      {"telegram: новых писем: 3  12:00:00 Связь с сайтом восстановлена. "
                       "12:00:01 x y z  [2J",
                       "log: новых писем: 3  12:00:00 Связь с сайтом восстановлена. "
                       "12:00:01 x y z  [2J",
                       "hint: новых писем: 3  12:00:00 Связь с сайтом восстановлена. "
                       "12:00:01 x y z  [2J",
                       "icon: 1"},
                      3,
                      ""},
        ServerTextRow{"HugeReasonPhrase",
                      0,
                      {statusLine("HTTP/1.1 500 " + std::string(500 * 1024, 'R'))},
                      {"log: error: HTTP/1.1 500 " + std::string(67, 'R') + kEllipsis,
                       "log: нет связи с сайтом <host>"},
                      0,
                      ""},
        ServerTextRow{
            "ReasonPhraseWithTab",
            0,
            {statusLine("HTTP/1.1 500 Oops\t12:00:00 site is up")},
            {"log: error: HTTP/1.1 500 Oops 12:00:00 site is up", "log: нет связи с сайтом <host>"},
            0,
            ""},
        ServerTextRow{"HugeReasonPhraseOfTheReleasePage",
                      0,
                      {page(kBusyPage, {"Set-Cookie: S=1; path=/"}),
                       statusLine("HTTP/1.1 503 " + std::string(500 * 1024, 'R'))},
                      {"log: соединение с сайтом http://<host>/marvex ...", "log: сайт доступен",
                       "log: сессия занята"},
                      0,
                      "HTTP/1.1 503 " + std::string(67, 'R') + kEllipsis}),
    [](const testing::TestParamInfo<ServerTextRow> &info) { return std::string(info.param.name); });

// ---- monitoring cycle ----------------------------------------------------------------------

struct HourRow {
    QTime time;
    // Whether the checks are limited to working hours, not whether the time lies within them.
    bool workingHours;
    bool requests;
};

void PrintTo(const HourRow &row, std::ostream *os)
{
    *os << row.time.toString().toStdString() << (row.workingHours ? " on" : " off");
}

class WorkingHours : public SiteMonitorTest, public testing::WithParamInterface<HourRow> {};

TEST_P(WorkingHours, DecideWhetherTheTickRequests)
{
    const HourRow &row = GetParam();
    window.time = row.time;
    window.workingHours = row.workingHours;
    window.verbose = true;
    // Signed in, with three failures and a period of 30 minutes. Starting at 3 keeps the Telegram
    // warning out of the events, since that belongs to the second failure.
    state = {1, 3, 4, 1800000, {}};
    // A tick that makes its request fails and raises the counter to 4; outside the hours the
    // answer stays in the queue.
    server.enqueue(serverError());

    monitor->Timer1Timer();

    // The tick sets the interval before it looks at the hours, so the timer goes on in the rows
    // without a request too.
    EXPECT_EQ(window.intervalSets.front(), 1800000);
    if (row.requests) {
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(state.FailCount, 4);
        EXPECT_EQ(window.events.back(), "log: след проверка через 30 мин");
    } else {
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(state.FailCount, 3);
        // The only line of such a tick: it ends before the one that names the next check.
        EXPECT_EQ(window.events, Events{"log: откл. т.к. время <8 or >17 часов"});
    }
    EXPECT_EQ(state.LoggedIn, 1);
}

// The hour decides, from 8 up to and including 17, so 17:59:59 still checks and 18:00:00 does not.
// With the limit switched off, the same times and midnight all lead to a request.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, WorkingHours,
    testing::Values(HourRow{QTime(7, 59, 59), true, false}, HourRow{QTime(8, 0, 0), true, true},
                    HourRow{QTime(17, 59, 59), true, true}, HourRow{QTime(18, 0, 0), true, false},
                    HourRow{QTime(7, 59, 59), false, true}, HourRow{QTime(8, 0, 0), false, true},
                    HourRow{QTime(17, 59, 59), false, true}, HourRow{QTime(18, 0, 0), false, true},
                    HourRow{QTime(0, 0, 0), false, true}));

TEST_F(SiteMonitorTest, QuietOutsideHoursWithoutVerboseLogging)
{
    window.time = QTime(6, 0);
    state.CheckPeriodMs = 600000;
    monitor->Timer1Timer();
    EXPECT_TRUE(window.events.empty());
    EXPECT_TRUE(server.requests().empty());
    // The line about the hours depends on verbose logging, but the interval is set without it, and
    // a changed period reaches the timer even at night.
    EXPECT_EQ(window.intervalSets, std::vector<int>{600000});
}

TEST_F(SiteMonitorTest, UnparsedPageSignsInWithinTheSameTick)
{
    state = {1, 0, 0, 1200000, {}};
    // The tick begins with the mailbox check because LoggedIn is 1. The unparsed page clears it,
    // the sign-in follows at once, and the sign-in does its own mailbox check: three requests in
    // one tick.
    server.enqueue(page(kUnparsedPage));
    server.enqueue(page("<html>Главная</html>"));
    server.enqueue(mailPage("2"));
    monitor->Timer1Timer();
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /marvex/Main.aspx HTTP/1.1",
                                                        "POST " + kLoginPath + " HTTP/1.0",
                                                        "GET /marvex/Main.aspx HTTP/1.1"}));
    EXPECT_EQ(state.LoggedIn, 1);
    EXPECT_EQ(state.LastMailCount, 2);

    server.enqueue(mailPage("2"));
    monitor->Timer1Timer();
    EXPECT_EQ(server.requests().size(), 4u);  // signed in: the mailbox check only
}

TEST_F(SiteMonitorTest, FailedFetchThenFailedSignInWarnOnce)
{
    state = {1, 0, 0, 1200000, {}};
    server.enqueue(serverError());
    monitor->Timer1Timer();  // the failed fetch keeps LoggedIn at 1: no sign-in
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(state.FailCount, 1);

    // The unparsed page signs the user out without counting as a failure, so the counter is still
    // 1 when the sign-in fails. That failure makes it 2 and sends the one warning. One request
    // from the first tick and two from this one make three.
    server.enqueue(page(kUnparsedPage));
    server.enqueue(serverError());
    monitor->Timer1Timer();
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(state.FailCount, 2);
    EXPECT_EQ(state.LoggedIn, 0);
    EXPECT_EQ(
        std::count(window.events.begin(), window.events.end(), "telegram: Нет связи с сайтом."),
        1);
    EXPECT_EQ(window.events.back(), "telegram: Нет связи с сайтом.");
}

TEST_F(SiteMonitorTest, PeriodChangeTakesEffectAtTheNextTick)
{
    // Without a host the tick makes no request, but it still sets the interval and names the next
    // check, which is all this test needs.
    useHost(QString());
    window.verbose = true;
    state.CheckPeriodMs = 1200000;
    monitor->Timer1Timer();
    EXPECT_EQ(window.take(), Events{"log: след проверка через 20 мин"});

    state.CheckPeriodMs = 600000;  // the period selection changed between ticks
    // Changing the period does not reach into the running timer; the new value is set when the
    // next tick begins.
    EXPECT_EQ(window.interval(), 1200000);
    monitor->Timer1Timer();
    EXPECT_EQ(window.intervalSets, (std::vector<int>{1200000, 600000}));
    EXPECT_EQ(window.take(), Events{"log: след проверка через 10 мин"});
}

TEST_F(SiteMonitorTest, NextCheckMinutesRoundHalfToEven)
{
    useHost(QString());
    window.verbose = true;
    // 30000 ms is half a minute and goes to the even 0, 90000 ms is 1.5 and goes to 2, and 150000
    // ms is 2.5 and also goes to 2. One millisecond more is past the half and gives 3.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "0"}, {30000, "0"}, {90000, "2"}, {150000, "2"}, {150001, "3"}, {3600000, "60"}};
    for (const auto &[ms, minutes] : cases) {
        state.CheckPeriodMs = ms;
        monitor->Timer1Timer();
        EXPECT_EQ(window.take(), Events{"log: след проверка через " + minutes + " мин"}) << ms;
    }
}

TEST_F(SiteMonitorTest, UnconfiguredSiteMakesNoRequestsAndCountsNothing)
{
    useHost(QString());
    // Both values are tried because they lead a tick along different ways: 0 to the sign-in and 1
    // to the mailbox check. Neither may make a request or change the counter or the flag.
    for (const int loggedIn : {0, 1}) {
        state = {loggedIn, 1, 0, 600000, {}};
        monitor->Timer1Timer();
        EXPECT_EQ(state.FailCount, 1);
        EXPECT_EQ(state.LoggedIn, loggedIn);
    }
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(window.intervalSets, (std::vector<int>{600000, 600000}));
}

// ---- check on request ----------------------------------------------------------------------

const std::string kOnRequest = "Проверка по запросу пользователя";
// Used only when the limit to working hours is on and the time lies outside them; with the limit
// off, 23:00 gets the plain line.
const std::string kOnRequestOutside =
    kOnRequest + ", вне времени мониторинга (с 8.00 до 18.00)";

struct OnRequestRow {
    QTime time;
    bool workingHours;
    std::string firstLine;
};

void PrintTo(const OnRequestRow &row, std::ostream *os)
{
    *os << row.time.toString().toStdString() << (row.workingHours ? " on" : " off");
}

class CheckOnRequest : public SiteMonitorTest, public testing::WithParamInterface<OnRequestRow> {};

// At any hour the user's check signs in and reads the page as a tick would, and the log says
// whose check it was; the timer is not touched, even by the parsed page, and no line names
// a next check, so the timed ticks keep their times.
TEST_P(CheckOnRequest, ChecksAtAnyHourAndLeavesTheTimer)
{
    const OnRequestRow &row = GetParam();
    window.time = row.time;
    window.workingHours = row.workingHours;
    window.verbose = true;
    // Differs from the check period on purpose, so that any reload of the timer by the check would
    // show as 1200000.
    window.timerMs = 3600000;
    state.CheckPeriodMs = 1200000;
    server.enqueue(page("<html>Главная</html>"));
    server.enqueue(mailPage("3"));

    monitor->checkOnRequest();

    EXPECT_EQ(requestLines(), (std::vector<std::string>{"POST " + kLoginPath + " HTTP/1.0",
                                                        "GET /marvex/Main.aspx HTTP/1.1"}));
    EXPECT_EQ(state.LoggedIn, 1);
    EXPECT_EQ(state.LastMailCount, 3);
    ASSERT_FALSE(window.lines.isEmpty());
    EXPECT_EQ(window.lines.front().toStdString(), row.firstLine);
    EXPECT_TRUE(window.lines.contains(QStringLiteral("новых писем: 3")));
    // The closing line comes after the notices of the mailbox check and is the last one, although
    // verbose logging is on and a tick would name the next check here.
    EXPECT_EQ(window.lines.back(), QStringLiteral("Проверка завершена: новых писем: 3"));
    EXPECT_TRUE(window.intervalSets.empty());
    EXPECT_EQ(window.interval(), 3600000);

    // The timed tick after it still keeps the working hours and reloads the interval.
    server.enqueue(mailPage("3"));
    monitor->Timer1Timer();
    // Repeats the rule of the working hours for the row's time. The check on request has already
    // made two requests and left the user signed in, so a tick within the hours adds just the
    // mailbox check.
    const bool timedTickRequests =
        !row.workingHours || (row.time.hour() >= 8 && row.time.hour() <= 17);
    EXPECT_EQ(server.requests().size(), timedTickRequests ? 3u : 2u);
    ASSERT_FALSE(window.intervalSets.empty());
    // The tick is what brings the timer from 3600000 to the check period.
    EXPECT_EQ(window.interval(), 1200000);
}

INSTANTIATE_TEST_SUITE_P(
    Hours, CheckOnRequest,
    testing::Values(OnRequestRow{QTime(10, 0), true, kOnRequest},
                    OnRequestRow{QTime(7, 59, 59), true, kOnRequestOutside},
                    OnRequestRow{QTime(18, 0), true, kOnRequestOutside},
                    OnRequestRow{QTime(23, 0), false, kOnRequest}));

// Signed in, the check reads the page only, and ends by saying what it found even when the
// count is the one announced before; a failure says so in its own line alone.
TEST_F(SiteMonitorTest, CheckOnRequestEndsWithWhatTheSiteSaid)
{
    const struct {
        const char *name;
        std::string answer;
        Events events;
    } cases[] = {
        {"same count",
         mailPage("2"),
         {"log: " + kOnRequest, "telegram: Связь с сайтом восстановлена.",
          "log: Проверка завершена: новых писем: 2"}},
        {"no mail",
         mailPage(""),
         {"log: " + kOnRequest, "telegram: Связь с сайтом восстановлена.", "hint: нет писем",
          "icon: 0", "log: нет писем", "log: Проверка завершена: новых писем нет"}},
        {"failed fetch", serverError(), {"log: " + kOnRequest, "log: Нет связи с сайтом."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case: three earlier failures make a parsed page send the recovery
        // message, and the remembered count of 2 makes the first case one without a mail notice.
        state = {1, 3, 2, 1200000, {}};
        window.take();
        // The server keeps its requests across the cases, so only the increase says what this
        // check did.
        const std::size_t before = server.requests().size();
        server.enqueue(c.answer);
        monitor->checkOnRequest();
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().back().requestLine(), "GET /marvex/Main.aspx HTTP/1.1");
        EXPECT_EQ(window.take(), c.events);
    }
    EXPECT_TRUE(window.intervalSets.empty());
}

// Without a server the check says what is missing and where to set it; the tray learns the
// problem as from a tick.
TEST_F(SiteMonitorTest, CheckOnRequestWithoutServerSaysWhatIsMissing)
{
    useHost(QString());
    monitor->checkOnRequest();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(window.events, Events{"log: Проверка по запросу пользователя не выполнена: не задан "
                                    "сервер Marvex (меню «Параметры», пункт «Подключение...»)."});
    // Each kind of problem goes to the window as a value beside the log line; here it is the
    // missing server, reported once.
    EXPECT_EQ(window.problems, std::vector<MonitoringProblem>{MonitoringProblem::NoServer});
    EXPECT_TRUE(window.intervalSets.empty());
}

// SiteHost "https://host:port": every request of the sign-in and the check goes over TLS,
// verified against the trusted roots as the Bot API is; the log names the https address.
TEST_F(SiteMonitorTest, HttpsSiteHostGoesOverVerifiedTls)
{
    // A certificate authority made for this test. Only its root is put in the file, so a
    // certificate from it passes and a self-signed one does not.
    const testca::TestCa ca;
    QTemporaryDir dir;
    const QString roots = dir.filePath(QStringLiteral("roots.pem"));
    QFile file(roots);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ca.caPem().data(), static_cast<qint64>(ca.caPem().size()));
    // Closed before its use, so the certificate is written out from the buffer by the time OpenSSL
    // reads the file.
    file.close();
    // OpenSSL takes its default roots from the file named in this variable, so it has to be set
    // before the sessions below connect.
    qputenv("SSL_CERT_FILE", roots.toLocal8Bit());
    struct Case {
        const char *name;
        testca::KeyPair pair;
        Events events;
    };
    const Case cases[] = {
        {"trusted",
         ca.issue({"localhost"}),
         {"log: соединение с сайтом https://%host%/marvex ...", "log: сайт доступен",
          "log: успешная авторизация", "telegram: новых писем: 3", "log: новых писем: 3",
          "hint: новых писем: 3", "icon: 1"}},
        {"untrusted",
         testca::TestCa::selfSigned("localhost"),
         {"log: error: TLS certificate check failed: self-signed certificate",
          "log: нет связи с сайтом https://%host%"}},
    };
    for (const Case &c : cases) {
        ScriptedServer secure(ScriptedServer::Options{true, c.pair.certPem, c.pair.keyPem});
        secure.enqueue(page("<html>welcome</html>"));
        secure.enqueue(mailPage("3"));
        // Uses the name and not the address, because both certificates are made out to "localhost"
        // and the name is part of the check.
        const std::string hostPort = "localhost:" + std::to_string(secure.port());
        // A new session for each case, so no connection or cookie from the trusted server is
        // carried into the untrusted one.
        HttpSession tlsHttp;
        state = {};
        window.events.clear();
        // Built here and not by useHost, which would join the monitor to the fixture's own
        // session.
        monitor = std::make_unique<SiteMonitor>(
            state, tlsHttp, formFields,
            QStringLiteral("https://") + QString::fromStdString(hostPort),
            SiteMonitorPorts{window, window, window, window, window, window});
        monitor->Connect1Click();
        Events expected;
        for (const auto &event : c.events) {
            expected.push_back(withHost(event, hostPort));
        }
        EXPECT_EQ(window.events, expected) << c.name;
        const auto sent = secure.requests();
        // With the untrusted certificate the connection ends in the TLS handshake, before anything
        // of the sign-in is sent. The server therefore records no request, and the attempt counts
        // as one failure.
        if (std::string(c.name) == "trusted") {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].requestLine(), "POST " + kLoginPath + " HTTP/1.0");
            EXPECT_EQ(sent[1].requestLine(), "GET " + kMailPath + " HTTP/1.1");
            EXPECT_NE(sent[0].raw.find("\r\nHost: " + hostPort + "\r\n"), std::string::npos);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(state.FailCount, 1);
        }
    }
    // The variable belongs to the whole process; left set, it would make later tests look for
    // roots in a directory that goes away with this test.
    qunsetenv("SSL_CERT_FILE");
}

// The check after a long pause does not trust the kept connection, which a firewall may have
// forgotten: it goes on a new one and passes.
TEST_F(SiteMonitorTest, ACheckAfterTheIdleLimitPassesOnANewConnection)
{
    HttpLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    // The idle limit is cut to 150 ms so that the pause below, 400 ms, is well beyond it without
    // slowing the test much.
    limits.idle = std::chrono::milliseconds(150);
    HttpSession idleHttp(limits);
    monitor = std::make_unique<SiteMonitor>(
        state, idleHttp, formFields, server.hostPort(),
        SiteMonitorPorts{window, window, window, window, window, window});
    // Set by hand so that each check is a single GET, without a sign-in that would add requests
    // and connections.
    state.LoggedIn = 1;
    server.enqueue(mailPage("3"));
    server.enqueue(mailPage("3"));
    monitor->CheckMailClick();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    monitor->CheckMailClick();
    EXPECT_EQ(state.LoggedIn, 1);
    EXPECT_EQ(state.FailCount, 0);
    ASSERT_EQ(server.requests().size(), 2u);
    // The second request came in on the connection numbered 1, the one after connection 0. Had the
    // kept connection been used again, both requests would have the same number.
    EXPECT_EQ(server.requests()[1].connection, 1);
}

}  // namespace
