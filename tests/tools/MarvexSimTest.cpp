/*
 * Runs the simulator as a child process and checks, over plain HTTP, its sign-in, mailbox page,
 * release of a busy session, admin changes and failure modes. A fixture test calls start first,
 * because that launches the process and fills in the ports the request helpers use; TearDown then
 * demands a clean exit. Cookies are not kept between requests: a test cuts the pair out of one
 * reply and hands it to the next call. The simulator's printed lines are checked with takeLine,
 * which moves forward only, so those checks must follow the order of the requests.
 */
#include "tests/tools/SimProcess.h"
#include "tests/tools/WebClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace marvex::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr char kLogin[] = "/marvex/CoreHost/Auth/Login?handler=SignIn";
constexpr char kMain[] = "/marvex/Main.aspx";
constexpr char kTerminate[] = "/marvex/CoreHost/Auth/Terminate";
// "пароль 1+2" as the monitor's form encoding writes it.
constexpr char kPassword[] = "пароль 1+2";
// The blank is written as '+' and the real plus as %2B; the case "plus is not a blank" below
// depends on that difference.
constexpr char kPasswordForm[] = "%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C+1%2B2";

std::string loginForm(const std::string &user, const std::string &encodedPassword)
{
    return "UserName=" + user + "&Password=" + encodedPassword + "&ReturnUrl=&ErrorMessage=";
}

// The value of the first value="..." after the first occurrence of name, as the monitor reads it.
std::string fieldValue(const std::string &page, const std::string &name, std::size_t from = 0)
{
    const auto at = page.find(name, from);
    if (at == std::string::npos) {
        return {};
    }
    const auto open = page.find("value=\"", at);
    if (open == std::string::npos) {
        return {};
    }
    // The 7 is the length of value=", so for value="4321" the cut starts at the 4 and is 4
    // characters long. Without a closing quote the length becomes huge and substr stops at the end
    // of the page.
    return page.substr(open + 7, page.find('"', open + 7) - open - 7);
}

// The count text of the mailbox page, cut as the monitor cuts it; "<missing>" without the markers.
std::string countText(const std::string &page)
{
    const auto heading = page.find("Документы на исполнении</h1>");
    if (heading == std::string::npos) {
        return "<missing>";
    }
    // Both links are searched from the heading on, so the same words earlier in the page cannot
    // match.
    const auto unreviewed = page.find("Не рассмотрено</a>", heading);
    const auto fresh = page.find("Новые</a>", heading);
    const auto element = page.find("class=\"muted\">", fresh);
    // The count must lie between the two links. An element found after "Не рассмотрено" belongs to
    // a later entry, and taking it would report the wrong number.
    if (fresh == std::string::npos || element == std::string::npos
        || unreviewed == std::string::npos || element > unreviewed) {
        return "<missing>";
    }
    const auto begin = page.find('>', element) + 1;
    const auto end = page.find("</a>", begin);
    // This also covers a missing closing tag, since npos is greater than any position. An empty
    // count stays distinct from a broken page: the first gives "", the second "<missing>".
    if (end > unreviewed) {
        return "<missing>";
    }
    return page.substr(begin, end - begin);
}

// Owns one simulator per test, so state set through the admin port never leaks from one test into
// another.
class MarvexSimTest : public ::testing::Test {
protected:
    // Takes the options a test adds and appends the fixed account to them. The list is a copy, so
    // the caller's own is left as it was.
    void start(QStringList args = {})
    {
        args << QStringLiteral("--user") << QStringLiteral("user1") << QStringLiteral("--password")
             << QString::fromUtf8(kPassword) << QStringLiteral("--user-id")
             << QStringLiteral("4321");
        sim_ = std::make_unique<SimProcess>(QStringLiteral(MARVEX_SIM_PATH), args);
        // The process has already read its "listening" line when the constructor returns; the
        // admin line is taken next, before a test can skip past it while looking for something
        // else.
        port_ = sim_->port();
        adminPort_ = sim_->portOfLine("admin ");
    }

    void TearDown() override
    {
        // The pointer is still null when start was not reached or the launch threw, and there is
        // then nothing to stop.
        if (sim_) {
            EXPECT_EQ(sim_->stop(), 0);
            // This must follow stop, which has by then collected the rest of the output, so the
            // line is found without a real wait.
            EXPECT_FALSE(sim_->takeLine("stopped", std::chrono::seconds(1)).empty());
        }
    }

    WebReply post(const std::string &target, const std::string &body,
                  const std::string &cookie = {})
    {
        // Posts go out as HTTP/1.0 and the gets below as HTTP/1.1; the request lines expected from
        // the simulator show the version.
        return fetch(port_, {"POST", target, body, cookie, 10});
    }
    WebReply get(const std::string &target, const std::string &cookie = {}, std::uint16_t port = 0)
    {
        // Port 0 stands for the site port, because a default argument cannot name the member
        // port_.
        return fetch(port ? port : port_, {"GET", target, {}, cookie, 11});
    }
    void admin(const std::string &query)
    {
        // A failed assertion here leaves only this helper, not the test that called it, so the
        // test goes on with the state unchanged.
        const auto reply = get("/admin/set?" + query, {}, adminPort_);
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_EQ(reply.body, "ok\n");
    }
    // A good sign-in; returns the session cookie pair.
    std::string signIn()
    {
        const auto reply = post(kLogin, loginForm("user1", kPasswordForm));
        EXPECT_EQ(reply.status, 302);
        EXPECT_EQ(reply.setCookies.size(), 1u);
        // The checks above do not stop the test, so an answer without cookies must not be indexed;
        // the empty string then makes later requests run without a session.
        return reply.setCookies.empty() ? std::string() : cookiePair(reply.setCookies[0]);
    }

    std::unique_ptr<SimProcess> sim_;
    std::uint16_t port_ = 0;
    std::uint16_t adminPort_ = 0;
};

// Credentials are judged before the busy mark: a wrong password gets the login form even while the
// account is busy, and only the right one learns that it is busy.
TEST_F(MarvexSimTest, SignInAnswersByCredentialsAndBusyMark)
{
    // In the "plus is not a blank" case the body carries 1+2, which form decoding turns into "1
    // 2", so it differs from the password "1+2" and is refused.
    struct Case {
        const char *name;
        bool busy;
        std::string user;
        std::string password;
        const char *marker;  // the page holds it; the other marker it must not hold
        const char *absent;
    } cases[] = {
        {"wrong password", false, "user1", "%D0%BF", "Login?handler=SignIn",
         "Login?error=Operation"},
        {"wrong login", false, "user2", kPasswordForm, "Login?handler=SignIn",
         "Login?error=Operation"},
        {"empty login and password", false, "", "", "Login?handler=SignIn",
         "Login?error=Operation"},
        {"plus is not a blank", false, "user1", "%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C+1+2",
         "Login?handler=SignIn", "Login?error=Operation"},
        {"busy", true, "user1", kPasswordForm, "Login?error=Operation", "Login?handler=SignIn"},
        {"busy but wrong password", true, "user1", "x", "Login?handler=SignIn",
         "Login?error=Operation"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One simulator serves all the cases and keeps its state, so the mark is set for each
        // case, also when it is to be off.
        admin(c.busy ? "busy=1" : "busy=0");
        const auto reply = post(kLogin, loginForm(c.user, c.password));
        EXPECT_EQ(reply.status, 200);
        EXPECT_THAT(reply.body, HasSubstr(c.marker));
        EXPECT_THAT(reply.body, Not(HasSubstr(c.absent)));
        EXPECT_THAT(reply.body, Not(HasSubstr("Документы на исполнении</h1>")));
        // A refused sign-in may still set a cookie, as the busy one does, but it must not be the
        // session cookie.
        for (const auto &cookie : reply.setCookies) {
            EXPECT_THAT(cookie, Not(HasSubstr(".AspNetCore.Cookies=")));
        }
    }
}

TEST_F(MarvexSimTest, GoodSignInSetsSessionCookieAndRedirectsToTheMailbox)
{
    start({QStringLiteral("--count"), QStringLiteral("3")});
    const auto reply = post(kLogin, loginForm("user1", kPasswordForm));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.location, kMain);
    EXPECT_EQ(reply.version, 10u);
    EXPECT_EQ(reply.connection, "keep-alive");
    ASSERT_EQ(reply.setCookies.size(), 1u);
    EXPECT_THAT(reply.setCookies[0], HasSubstr("; path=/marvex"));
    EXPECT_THAT(reply.setCookies[0], HasSubstr("; httponly"));
    // The line ends right after "cookies=" because this request carried none. The later one lists
    // the cookie by name, without its value.
    EXPECT_THAT(sim_->takeLine("request POST " + std::string(kLogin)),
                ::testing::EndsWith(" HTTP/1.0 302 cookies="));

    // The monitor re-posts the login form to the redirect's target: that page must classify as a
    // successful sign-in and parse as the mailbox.
    const auto session = cookiePair(reply.setCookies[0]);
    // The mailbox has to answer a POST like a GET here, ignoring the login fields and going by the
    // session cookie alone.
    const auto page = post(kMain, loginForm("user1", kPasswordForm), session);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, Not(HasSubstr("Login?handler=SignIn")));
    EXPECT_THAT(page.body, Not(HasSubstr("Login?error=Operation")));
    EXPECT_EQ(countText(page.body), "3");
    EXPECT_THAT(sim_->takeLine("request POST /marvex/Main.aspx"),
                ::testing::EndsWith(" HTTP/1.0 200 cookies=.AspNetCore.Cookies"));
}

TEST_F(MarvexSimTest, MailboxPageDeclaresUtf8AndCarriesTheCountInMarkerOrder)
{
    start();
    const auto session = signIn();
    // A count of zero is shown as no text at all, not as "0"; other counts appear as plain digits.
    // The session outlives the admin changes, so one sign-in serves all three rounds.
    for (const auto &[count, text] : {std::pair{"0", ""}, {"7", "7"}, {"12345", "12345"}}) {
        SCOPED_TRACE(count);
        admin(std::string("count=") + count);
        const auto page = get(kMain, session);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_THAT(page.body, HasSubstr("<meta charset=\"utf-8\">"));
        EXPECT_EQ(countText(page.body), text);
        const auto head = page.body.find("<head>");
        const auto heading = page.body.find("<h1>Документы на исполнении</h1>");
        const auto footer = page.body.find("<footer");
        EXPECT_LT(head, heading);
        EXPECT_LT(heading, footer);
        // A missing footer would pass the comparison above, as npos is greater than any position,
        // so it needs its own check.
        EXPECT_NE(footer, std::string::npos);
        // The text is a C string, so a terminator in first place means it is empty.
        if (*text == '\0') {
            EXPECT_THAT(page.body, HasSubstr("class=\"muted\"></a>"));
        }
    }
}

TEST_F(MarvexSimTest, MailboxWithoutValidSessionRedirectsToLogin)
{
    start();
    // No cookie, a session cookie with an unknown value and an unrelated cookie must all end the
    // same way: the value counts, not just the name.
    for (const std::string cookie : {"", ".AspNetCore.Cookies=forged", "other=1"}) {
        SCOPED_TRACE(cookie);
        const auto reply = get(kMain, cookie);
        EXPECT_EQ(reply.status, 302);
        EXPECT_EQ(reply.location, "/marvex/CoreHost/Auth/Login");
    }
    const auto login = get("/marvex/CoreHost/Auth/Login");
    EXPECT_EQ(login.status, 200);
    EXPECT_THAT(login.body, HasSubstr("action=\"Login?handler=SignIn\""));
}

// Walks through the whole exchange: a busy sign-in, the terminate form, three refused releases,
// one that succeeds, and the session it opens. The order matters, since the refused posts must
// come while the session is still busy.
TEST_F(MarvexSimTest, ReleaseOfBusySessionFollowsTheTerminateExchange)
{
    start({QStringLiteral("--busy"), QStringLiteral("--count"), QStringLiteral("2")});
    const auto busy = post(kLogin, loginForm("user1", kPasswordForm));
    ASSERT_THAT(busy.body, HasSubstr("Login?error=Operation"));
    ASSERT_EQ(busy.setCookies.size(), 1u);
    const auto pending = cookiePair(busy.setCookies[0]);
    EXPECT_EQ(get(kMain, pending).status, 302) << "a busy sign-in is not a session";

    const auto form = get(kTerminate, pending);
    ASSERT_EQ(form.status, 200);
    ASSERT_EQ(form.setCookies.size(), 1u);
    const auto antiforgery = cookiePair(form.setCookies[0]);
    // The position is kept so that the token is searched for after the user id; a form with the
    // two fields swapped would fail.
    const auto userIdAt = form.body.find("<input type=\"hidden\" name=\"UserId\" value=\"4321\">");
    ASSERT_NE(userIdAt, std::string::npos);
    EXPECT_EQ(fieldValue(form.body, "UserId"), "4321");
    const auto token = fieldValue(form.body, "__RequestVerificationToken", userIdAt);
    ASSERT_FALSE(token.empty());
    EXPECT_THAT(form.body,
                HasSubstr("<input name=\"__RequestVerificationToken\" type=\"hidden\" value=\""
                          + token + "\">"));

    const std::string body = "UserId=4321&ReturnUrl=%2Fmarvex%2FMain.aspx";
    // The token read from the form goes back as a cookie beside the antiforgery one, and not in
    // the body.
    const auto withToken = "__RequestVerificationToken=" + token + "; " + antiforgery;
    // Each of the three posts breaks one thing only: the token's value, then the user id, then the
    // token's presence.
    EXPECT_EQ(post(kTerminate, body, "__RequestVerificationToken=wrong; " + antiforgery).status,
              400);
    EXPECT_EQ(post(kTerminate, "UserId=1&ReturnUrl=%2Fmarvex%2FMain.aspx", withToken).status, 400);
    EXPECT_EQ(post(kTerminate, body, antiforgery).status, 400);
    EXPECT_THAT(post(kLogin, loginForm("user1", kPasswordForm)).body,
                HasSubstr("Login?error=Operation"))
        << "failed releases leave the session busy";

    // This form is fetched without any cookie, yet its token works together with the antiforgery
    // cookie handed out with the first form.
    const auto token2 = fieldValue(get(kTerminate).body, "__RequestVerificationToken");
    const auto release =
        post(kTerminate, body, "__RequestVerificationToken=" + token2 + "; " + antiforgery);
    EXPECT_EQ(release.status, 302);
    EXPECT_EQ(release.location, kMain);
    // The cookie names are printed in the order in which the request carried them. The lines of
    // the refused releases are passed over on the way to this one.
    EXPECT_FALSE(sim_->takeLine("request POST /marvex/CoreHost/Auth/Terminate HTTP/1.0 302 "
                                "cookies=__RequestVerificationToken,.AspNetCore.Antiforgery.Marvex")
                     .empty());
    ASSERT_EQ(release.setCookies.size(), 1u);
    const auto session = cookiePair(release.setCookies[0]);
    // The new session works with the antiforgery cookie beside it and, on the next line, alone.
    EXPECT_EQ(countText(post(kMain, body, session + "; " + antiforgery).body), "2");
    EXPECT_EQ(countText(get(kMain, session).body), "2");

    EXPECT_EQ(post(kTerminate, body, "__RequestVerificationToken=" + token2).status, 400)
        << "a token serves one release";
    EXPECT_EQ(post(kLogin, loginForm("user1", kPasswordForm)).status, 302) << "no longer busy";
}

TEST_F(MarvexSimTest, AdminChangesWhatTheSiteShows)
{
    start();
    auto session = signIn();
    admin("count=5");
    EXPECT_EQ(countText(get(kMain, session).body), "5");
    EXPECT_FALSE(sim_->takeLine("state count=5 busy=0 mode=up user=user1 userid=4321").empty());

    // A negative count, an unknown mode and an unknown name are each refused, and the state read
    // afterwards shows that nothing changed.
    EXPECT_EQ(get("/admin/set?count=-1", {}, adminPort_).status, 400);
    EXPECT_EQ(get("/admin/set?mode=sideways", {}, adminPort_).status, 400);
    EXPECT_EQ(get("/admin/set?colour=red", {}, adminPort_).status, 400);
    EXPECT_EQ(get("/admin/state", {}, adminPort_).body,
              "state count=5 busy=0 mode=up user=user1 userid=4321\n");

    admin("busy=1");
    EXPECT_EQ(get(kMain, session).status, 302) << "a session taken elsewhere ends ours";
    EXPECT_THAT(post(kLogin, loginForm("user1", kPasswordForm)).body,
                HasSubstr("Login?error=Operation"));

    // The browser form: a POST that redirects back to the page, and the page shows the state.
    const auto posted = fetch(
        adminPort_,
        {"POST", "/admin", "count=9&busy=0&busy=1&mode=up&user=u%20b&password=p&userid=77", {}, 11});
    EXPECT_EQ(posted.status, 303);
    EXPECT_EQ(posted.location, "/admin");
    // Of the repeated field the last value counts: busy=0 followed by busy=1 leaves 1. The name
    // u%20b arrives as "u b". The state is read through the site port, which answers admin
    // requests too.
    EXPECT_EQ(get("/admin/state", {}, port_).body,
              "state count=9 busy=1 mode=up user=u b userid=77\n");
    const auto page = get("/admin", {}, adminPort_);
    EXPECT_THAT(page.body, HasSubstr("<form method=\"post\" action=\"/admin\">"));
    EXPECT_THAT(page.body, HasSubstr("name=\"count\" type=\"number\" min=\"0\" value=\"9\""));
    EXPECT_THAT(page.body, HasSubstr("value=\"1\" checked>"));

    // A form may name only some of the fields. The new account holds from the next sign-in on,
    // here with the password "pw".
    fetch(adminPort_, {"POST", "/admin", "busy=0&user=user1&password=pw", {}, 11});
    EXPECT_EQ(post(kLogin, loginForm("user1", "pw")).status, 302);
    EXPECT_EQ(get("/admin/nothing", {}, adminPort_).status, 404);
    EXPECT_EQ(get(kMain, {}, adminPort_).status, 404) << "the admin port serves no site";
}

// Takes one simulator through answering 500, hanging, refusing and working again. The steps build
// on each other, since each mode stays until the next admin call.
TEST_F(MarvexSimTest, SiteGoesDownAndComesBackOnTheSamePort)
{
    start({QStringLiteral("--mode"), QStringLiteral("500")});
    EXPECT_EQ(post(kLogin, loginForm("user1", kPasswordForm)).status, 500);
    EXPECT_EQ(get(kMain).status, 500);
    EXPECT_EQ(get("/admin/state").status, 200) << "admin stays up on the site port";

    admin("mode=hang");
    EXPECT_TRUE(staysSilent(port_, kMain, std::chrono::milliseconds(700)));
    EXPECT_FALSE(sim_->takeLine("request GET /marvex/Main.aspx HTTP/1.1 hang").empty());
    EXPECT_EQ(get("/admin/state").status, 200) << "a hanging request blocks nobody";

    WebConnection kept(port_);  // as the monitor keeps its connection between GETs
    // An answer on this connection proves that the simulator has accepted it before the site port
    // closes; otherwise the later check could meet a connection still waiting in the queue.
    EXPECT_EQ(kept.exchange({"GET", "/admin/state", {}, {}, 11}).status, 200);
    // The helper talks to the admin port, which stays open, so the site can be brought back
    // although its own port refuses connections.
    admin("mode=refuse");
    EXPECT_TRUE(refused(port_));
    EXPECT_FALSE(sim_->takeLine("site closed 127.0.0.1:" + std::to_string(port_)).empty());
    EXPECT_THROW(kept.exchange({"GET", kMain, {}, {}, 11}), std::exception)
        << "no answer on an open connection";
    // The printed line ends in "closed" where an answered request has its status, which shows that
    // the request was read before the connection was dropped.
    EXPECT_FALSE(sim_->takeLine("request GET /marvex/Main.aspx HTTP/1.1 closed").empty());

    admin("mode=up");
    EXPECT_FALSE(sim_->takeLine("site open 127.0.0.1:" + std::to_string(port_)).empty());
    // The sign-in is new, and the count was never set in this test, so it is zero and shown as
    // empty text.
    EXPECT_EQ(countText(get(kMain, signIn()).body), "");
}

// Uses the process directly, without the fixture, because a rejected option ends the program
// before it announces a port. The cases are an unknown mode, a count and a user id that are not
// numbers, a port above 65535 and an argument that is no option.
TEST(MarvexSimOptions, RejectsBadValues)
{
    for (const char *bad :
         {"--mode=sideways", "--count=x", "--port=70000", "--user-id=a1", "stray"}) {
        SCOPED_TRACE(bad);
        QProcess process;
        process.start(QStringLiteral(MARVEX_SIM_PATH), {QString::fromUtf8(bad)});
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_THAT(process.readAllStandardError().toStdString(), HasSubstr("usage:"));
    }
}

}  // namespace
