// The built program against both simulators, watched from outside as its user would: the
// Telegram messages that arrive, the requests the site sees, the program's log, options.ini.
#include "tests/e2e/MonitorRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

using namespace marvex::test;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr char kLoginPost[] = "POST /marvex/CoreHost/Auth/Login?handler=SignIn ";
constexpr char kMailboxGet[] = "GET /marvex/Main.aspx HTTP/1.1 200";
constexpr char kStarted[] = "Приложение запущено";
constexpr char kSiteLost[] = "Нет связи с сайтом.";
constexpr char kSiteBack[] = "Связь с сайтом восстановлена.";

// Chat id, login, password (plain text, as an older file holds it), period "10", verbose logging.
QStringList defaultOptions()
{
    return {QString::fromLatin1(MonitorRun::kChatId), QStringLiteral("demo"),
            QStringLiteral("demo"), QStringLiteral("0"), QStringLiteral("1")};
}

std::size_t countOf(const std::vector<std::string> &lines, const std::string &text)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::size_t countStarting(const std::vector<std::string> &lines, const std::string &prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

class EndToEnd : public ::testing::Test {
protected:
    void start(const QStringList &siteArguments, const QStringList &options = defaultOptions(),
               const QString &fakeStart = QStringLiteral("2026-12-21 09:00:00"))
    {
        run_ = std::make_unique<MonitorRun>(RunSetup{siteArguments, options, fakeStart});
        ASSERT_FALSE(run_->awaitMessage(kStarted).empty()) << "no start-up message";
    }

    // Every run ends with the program alive and silent about memory faults, ending cleanly (and
    // leak-free) on SIGTERM, and with options.ini as it was written: nothing was edited, so
    // nothing may have been saved over it.
    void TearDown() override
    {
        if (!run_) {
            return;
        }
        if (!ended_) {
            EXPECT_THAT(run_->programFaults(), IsEmpty());
            EXPECT_EQ(run_->endProgram(), 0) << "SIGTERM must close the window the ordinary way";
            EXPECT_THAT(run_->sanitizerReports(), IsEmpty());
            EXPECT_EQ(run_->optionsFileNow(), run_->optionsFileWritten());
        }
        // What the program (or the stand-in that runs it) said tells where a failed run stopped;
        // MARVEX_E2E_SHOW_OUTPUT shows it for every run, with the times of its steps.
        if (HasFailure() || qEnvironmentVariableIsSet("MARVEX_E2E_SHOW_OUTPUT")) {
            for (const std::string &line : run_->programOutput()) {
                std::cout << "program: " << line << '\n';
            }
        }
    }

    std::unique_ptr<MonitorRun> run_;
    bool ended_ = false;  // the test ended the program and checked the end itself
};

TEST_F(EndToEnd, SignsInThenNotifiesEachChangeOfTheCountOnce)
{
    start({QStringLiteral("--count"), QStringLiteral("3")});
    ASSERT_FALSE(run_->awaitMessage("новых писем: 3").empty());
    ASSERT_TRUE(run_->awaitTickEnd());
    EXPECT_THAT(run_->siteRequests(),
                ElementsAre(StartsWith(std::string(kLoginPost) + "HTTP/1.0 302"),
                            StartsWith("POST /marvex/Main.aspx HTTP/1.0 200"),
                            StartsWith(kMailboxGet)));

    for (const char *count : {"5", "5", "2"}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(run_->admin(std::string("count=") + count));
        ASSERT_TRUE(run_->awaitTickEnd());
    }
    ASSERT_FALSE(run_->awaitMessage("новых писем: 2").empty());
    EXPECT_THAT(run_->messages(),
                ElementsAre(kStarted, "новых писем: 3", "новых писем: 5", "новых писем: 2"));
    const auto log = run_->logTexts();
    EXPECT_EQ(countOf(log, "новых писем: 5"), 1u);
    EXPECT_EQ(countOf(log, "успешная авторизация"), 1u);
    // The session carries over: one sign-in, then one page fetch per tick.
    const auto requests = run_->siteRequests();
    EXPECT_EQ(countStarting(requests, kLoginPost), 1u);
    EXPECT_EQ(countStarting(requests, kMailboxGet), 4u);
    EXPECT_EQ(requests.size(), 6u) << ::testing::PrintToString(requests);
}

TEST_F(EndToEnd, ReleasesABusySessionAndGoesOnToTheCount)
{
    start({QStringLiteral("--busy"), QStringLiteral("--count"), QStringLiteral("3")});
    ASSERT_FALSE(run_->awaitMessage("новых писем: 3").empty());
    ASSERT_TRUE(run_->awaitTickEnd());
    const auto requests = run_->siteRequests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_THAT(requests[0], StartsWith(std::string(kLoginPost) + "HTTP/1.0 200"));
    EXPECT_THAT(requests[1], StartsWith("GET /marvex/CoreHost/Auth/Terminate HTTP/1.1 200"));
    EXPECT_THAT(requests[2], AllOf(StartsWith("POST /marvex/CoreHost/Auth/Terminate HTTP/1.0 302"),
                                   HasSubstr("__RequestVerificationToken")));
    EXPECT_THAT(requests.back(), StartsWith(kMailboxGet));
    const auto log = run_->logTexts();
    EXPECT_THAT(log, Contains("сессия занята"));
    EXPECT_THAT(log, Contains("разблокировать сессию"));
    EXPECT_THAT(run_->messages(), ElementsAre(kStarted, "новых писем: 3"));
}

TEST_F(EndToEnd, WrongPasswordSendsNoCountAndSignsInAgainAtTheNextTick)
{
    start({QStringLiteral("--password"), QStringLiteral("other"), QStringLiteral("--count"),
           QStringLiteral("3")});
    ASSERT_TRUE(run_->awaitTickEnd());
    ASSERT_TRUE(run_->awaitTickEnd());
    const auto log = run_->logTexts();
    EXPECT_EQ(countOf(log, "не верный логин пароль"), 2u);
    EXPECT_THAT(log, Not(Contains(kSiteLost)));
    const auto requests = run_->siteRequests();
    EXPECT_EQ(countStarting(requests, std::string(kLoginPost) + "HTTP/1.0 200"), 2u);
    EXPECT_EQ(countStarting(requests, kMailboxGet), 0u);
    EXPECT_THAT(run_->messages(), ElementsAre(kStarted));
}

// The site fails two checks in a row, in each of the ways it can go down, then comes back.
class SiteDown : public EndToEnd, public ::testing::WithParamInterface<const char *> {};

TEST_P(SiteDown, WarnsOnceAtTheSecondFailedCheckAndAgainWhenBack)
{
    start({QStringLiteral("--count"), QStringLiteral("3")});
    ASSERT_FALSE(run_->awaitMessage("новых писем: 3").empty());
    ASSERT_TRUE(run_->awaitTickEnd());
    ASSERT_TRUE(run_->admin(std::string("mode=") + GetParam()));

    ASSERT_TRUE(run_->awaitTickEnd());
    EXPECT_THAT(run_->logTexts(), Not(Contains(std::string("Telegram: ") + kSiteLost)))
        << "one failure alone says nothing";
    ASSERT_TRUE(run_->awaitTickEnd());
    ASSERT_FALSE(run_->awaitMessage(kSiteLost).empty());
    ASSERT_TRUE(run_->admin("mode=up"));
    ASSERT_FALSE(run_->awaitMessage(kSiteBack).empty());
    ASSERT_TRUE(run_->awaitTickEnd());

    // The count did not change over the outage, so it is not announced again.
    EXPECT_THAT(run_->messages(), ElementsAre(kStarted, "новых писем: 3", kSiteLost, kSiteBack));
    const auto log = run_->logTexts();
    EXPECT_EQ(countOf(log, kSiteLost), 2u);
    // A failed fetch keeps the session: no sign-in after the outage.
    const auto requests = run_->siteRequests();
    EXPECT_EQ(countStarting(requests, kLoginPost), 1u);
    EXPECT_THAT(requests.back(), StartsWith(kMailboxGet));
}

INSTANTIATE_TEST_SUITE_P(Modes, SiteDown, ::testing::Values("500", "refuse", "hang"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(EndToEnd, TicksOutsideWorkingHoursMakeNoRequest)
{
    start({QStringLiteral("--count"), QStringLiteral("3")}, defaultOptions(),
          QStringLiteral("2026-12-21 19:00:00"));
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_FALSE(run_->awaitLog("откл. т.к. время <8 or >17 часов").empty()) << "tick " << tick;
    }
    EXPECT_THAT(run_->siteRequests(), IsEmpty());
    EXPECT_THAT(run_->messages(), ElementsAre(kStarted));
}

TEST_F(EndToEnd, WorkingHoursControlSwitchedOffChecksAtNight)
{
    QStringList options = defaultOptions();
    options << QStringLiteral("0");
    start({QStringLiteral("--count"), QStringLiteral("3")}, options,
          QStringLiteral("2026-12-21 19:00:00"));
    ASSERT_FALSE(run_->awaitMessage("новых писем: 3").empty());
    ASSERT_TRUE(run_->awaitTickEnd());
    EXPECT_THAT(run_->logTexts(), Not(Contains("откл. т.к. время <8 or >17 часов")));
}

// The desktop session ends while the program waits on a site that never answers, with its own
// limits (half a minute for each read at the real pace) far away: the request gives way at once
// and the program ends the ordinary way, well before any limit would have ended the request.
TEST_F(EndToEnd, TerminationDuringARequestThatNeverEndsEndsTheProgram)
{
    RunSetup setup{{QStringLiteral("--mode"), QStringLiteral("hang")}, defaultOptions()};
    setup.speed = 1;
    run_ = std::make_unique<MonitorRun>(setup);
    // At the real pace a whole period would be a failing run's ten-minute wait; the start-up
    // message and the first tick come within seconds.
    ASSERT_FALSE(run_->awaitMessage(kStarted, std::chrono::seconds(60)).empty())
        << "no start-up message";
    ASSERT_FALSE(run_->awaitSiteRequest(std::string(kLoginPost) + "HTTP/1.0 hang",
                                        std::chrono::seconds(60))
                     .empty());
    // Within the 30 s a read may wait at the real pace: the request gave way, no limit ended it.
    EXPECT_EQ(run_->endProgram(std::chrono::seconds(25)), 0)
        << "the program did not end before its read limit";
    EXPECT_THAT(run_->logTexts(), Contains("error: Request aborted: the program is ending"));
    EXPECT_THAT(run_->sanitizerReports(), IsEmpty());
    EXPECT_EQ(run_->optionsFileNow(), run_->optionsFileWritten());
    ended_ = true;
}

}  // namespace
