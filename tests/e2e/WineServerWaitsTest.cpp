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
    // The shortest of the probe's waits, in real microseconds, is at least atLeast and less
    // than below.
    long long atLeast;
    long long below;
};

class WineServerWaits : public ::testing::TestWithParam<WaitCase> {};

// The probe under the run's clock (twenty times the real pace, as the Wine runs go), with the
// module ahead of libfaketime or without it. Returns the probe's output, or what went wrong.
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
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        return QStringLiteral("(not finished in a minute)");
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        return QStringLiteral("(exit %1) ").arg(probe.exitCode())
               + QString::fromLocal8Bit(probe.readAllStandardError());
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
    EXPECT_LT(shortest, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineServerWaits,
    ::testing::Values(
        // What the module mends: libfaketime alone makes the server's 16 ms no wait at all.
        // (Also the proof that the probe runs on the fast clock, which the rows below need.)
        WaitCase{"FastClockAloneSpins", false, 16, 0, 16000},
        // The server's own longest wait is waited in full, on the real clock.
        WaitCase{"ItsLongestWaitIsRealTime", true, 16, 16000, 1000000},
        // A longer timeout (a timer minutes ahead on the fast clock) is cut to it, so the
        // server reads its clock again in time. The bound is loose (the shortest of five waits
        // under a second) for a loaded machine; a cut much longer than 16 ms would show.
        WaitCase{"ALongerWaitIsCutToIt", true, 600000, 16000, 1000000},
        // An endless wait, for when nothing is due, too.
        WaitCase{"AnEndlessWaitIsCutToIt", true, -1, 16000, 1000000}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
