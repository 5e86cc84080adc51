// The Wine server's waits under the fast clock of a run (WineServerWaits.cpp): the probe stands
// in for the server, waiting on an empty epoll set as the server's loop does between requests.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace {

struct WaitCase {
    const char *name;
    bool withShim;
    int timeoutMs;
    // The shortest of the probe's waits, in real microseconds, is at least atLeast and, when
    // below is not 0, less than below.
    long long atLeast;
    long long below;
};

class WineServerWaits : public ::testing::TestWithParam<WaitCase> {};

// The probe under the run's clock (twenty times the real pace, as the Wine runs go), with the
// module ahead of libfaketime or without it. Returns the probe's output, empty if it failed.
QString Probe(bool withShim, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QStringLiteral("FAKETIME"))) {
            environment.remove(name);
        }
    }
    const QString faketime = QStringLiteral(MARVEX_FAKETIME_LIB);
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       withShim ? QStringLiteral(MARVEX_WINE_SERVER_WAITS) + u' ' + faketime
                                : faketime);
    environment.insert(QStringLiteral("FAKETIME"), QStringLiteral("+0 x20"));
    // The preloaded libraries come ahead of the sanitizer runtime in the library list.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":verify_asan_link_order=0"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(MARVEX_EPOLL_PROBE),
                {QString::number(timeoutMs), QStringLiteral("5")});
    // Five waits, each of 16 real ms at most when the module holds: a minute means it did not.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        probe.kill();
        return {};
    }
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
}

TEST_P(WineServerWaits, WaitRealTimeForAtMostTheServersLongestWait)
{
    const WaitCase &c = GetParam();
    const QString output = Probe(c.withShim, c.timeoutMs);
    bool number = false;
    const long long shortest = output.toLongLong(&number);
    ASSERT_TRUE(number) << "the probe printed \"" << output.toStdString() << '"';
    EXPECT_GE(shortest, c.atLeast);
    if (c.below != 0) {
        EXPECT_LT(shortest, c.below);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineServerWaits,
    ::testing::Values(
        // What the module mends: libfaketime alone makes the server's 16 ms no wait at all.
        WaitCase{"FastClockAloneSpins", false, 16, 0, 1000},
        // The server's own longest wait is waited in full, on the real clock.
        WaitCase{"ItsLongestWaitIsRealTime", true, 16, 16000, 0},
        // A longer timeout (a timer minutes ahead on the fast clock) is cut to it, so the
        // server reads its clock again in time; the probe would otherwise wait ten minutes
        // five times.
        WaitCase{"ALongerWaitIsCutToIt", true, 600000, 16000, 0},
        // An endless wait, for when nothing is due, too.
        WaitCase{"AnEndlessWaitIsCutToIt", true, -1, 16000, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
