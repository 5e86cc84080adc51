// The built program as a user's desktop session starts it: twice (the second start must hand over
// to the first and end, so that only one instance signs in and sends), and before the panel with
// the notification area is there.
#include "tests/app/ProgramCopyTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace marvex::test;
using namespace std::chrono_literals;

namespace {

class DesktopSessionTest : public ProgramCopyTest {
protected:
    // A start that runs on: its log (standard error) is read as lines.
    std::unique_ptr<SimProcess> startFirst(const QProcessEnvironment &env) const
    {
        ProcessSetup setup;
        setup.environment = env;
        setup.readStandardError = true;
        setup.announcesPort = false;
        return std::make_unique<SimProcess>(program(), QStringList{}, setup);
    }
    std::unique_ptr<SimProcess> startFirst() const { return startFirst(environment()); }

    // A start that should end by itself; its exit code, or -1 when it did not end in time.
    int startSecond(QByteArray &output, qint64 &elapsedMs) const
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        second.start(program(), {});
        const bool ended = second.waitForFinished(15000);
        elapsedMs = clock.elapsed();
        output = second.readAll();
        if (!ended || second.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return second.exitCode();
    }
};

TEST_F(DesktopSessionTest, SecondStartHandsOverToTheFirstAndEnds)
{
    auto first = startFirst();
    ASSERT_FALSE(sim_->takeLine(kStartMessage, 60s).empty());
    ASSERT_FALSE(first->takeLine("Время мониторинга сайта", 10s).empty());

    QByteArray output;
    qint64 elapsedMs = 0;
    EXPECT_EQ(startSecond(output, elapsedMs), 0);
    RecordProperty("second_start_ms", static_cast<int>(elapsedMs));
    // It ended before its window: no start-up log, no sign-in, no start message.
    EXPECT_FALSE(output.contains("Время мониторинга сайта")) << output.toStdString();
    EXPECT_TRUE(sim_->takeLine("message ", 2s).empty()) << "only one start message";
    EXPECT_EQ(settingsBytes(), kProgramOptions);

    EXPECT_EQ(askToShow(), "shown\n");
    EXPECT_TRUE(first->running());
}

TEST_F(DesktopSessionTest, SecondStartSendsTheShowRequest)
{
    // The test stands in for the running instance.
    QLocalServer running;
    ASSERT_TRUE(running.listen(socketPath())) << running.errorString().toStdString();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(program(), {});
    ASSERT_TRUE(running.waitForNewConnection(15000));
    QLocalSocket *request = running.nextPendingConnection();
    while (!request->canReadLine() && request->waitForReadyRead(5000)) {
    }
    EXPECT_EQ(request->readLine(), "show\n");
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(sim_->takeLine("message ", 1s).empty());
}

TEST_F(DesktopSessionTest, SocketLeftByAKilledInstanceDoesNotStopTheNextStart)
{
    auto killed = startFirst();
    ASSERT_FALSE(sim_->takeLine(kStartMessage, 60s).empty());
    killed.reset();  // SIGKILL: nothing cleans up
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    auto next = startFirst();
    EXPECT_FALSE(sim_->takeLine(kStartMessage, 60s).empty()) << "the next start ran";
    EXPECT_EQ(askToShow(), "shown\n");
}

// At login the program may come up before the panel. Its icon must reach the panel once that
// appears, and again when the panel is re-created.
TEST_F(DesktopSessionTest, IconIsDockedWhenTheNotificationAreaAppearsLater)
{
    ProcessSetup quiet;
    quiet.announcesPort = false;
    SimProcess display(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")},
                       quiet);
    const std::string number = display.takeLine("", 20s);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromStdString(number));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    auto monitor = startFirst(env);
    ASSERT_FALSE(monitor->takeLine("Время мониторинга сайта", 30s).empty());
    ProcessSetup panelSetup = quiet;
    panelSetup.environment = env;
    auto panel =
        std::make_unique<SimProcess>(QStringLiteral(FAKE_TRAY_PATH), QStringList{}, panelSetup);
    EXPECT_FALSE(panel->takeLine("dock ", 20s).empty()) << "the icon did not ask to be docked";

    panel.reset();  // the panel crashes; the desktop starts a new one
    panel = std::make_unique<SimProcess>(QStringLiteral(FAKE_TRAY_PATH), QStringList{}, panelSetup);
    EXPECT_FALSE(panel->takeLine("dock ", 20s).empty()) << "not docked in the new panel";
    EXPECT_TRUE(monitor->running());
}

}  // namespace
