// The built program asked to put or remove its own start-at-login entry, as an installer asks
// it: no display, no window, nothing said when it works, a reason and a failing code when not.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class AutostartSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        for (const char *name : {"app", "home", "config", "runtime"}) {
            ASSERT_TRUE(QDir().mkpath(in(QString::fromLatin1(name))));
        }
        ASSERT_TRUE(QFile::setPermissions(in(QStringLiteral("runtime")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MARVEX_MONITOR_PATH), program()));
    }
    void TearDown() override
    {
        if (running_.state() != QProcess::NotRunning) {
            running_.kill();
            running_.waitForFinished(5000);
        }
    }

    QString in(const QString &name) const { return root_.filePath(name); }
    QString program() const { return in(QStringLiteral("app/marvex-monitor")); }
    QString entry() const { return in(QStringLiteral("config/autostart/marvex-monitor.desktop")); }

    // No display at all: a program that opened a window would fail to start here.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "DBUS_SESSION_BUS_ADDRESS", "MARVEX_ALLOW_DEBUGGING"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("HOME"), in(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), in(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), in(QStringLiteral("runtime")));
        return env;
    }

    Outcome run(const QString &argument, const QProcessEnvironment &env) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program(), {argument});
        Outcome r;
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    Outcome run(const QString &argument) const { return run(argument, environment()); }

    QTemporaryDir root_;
    QProcess running_;
};

// With the program already running, as when the user reinstalls over it: the switch neither
// defers to that instance nor disturbs it.
TEST_F(AutostartSwitchTest, PutsAndRemovesTheEntryBesideARunningInstance)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    running_.setProcessEnvironment(env);
    running_.setStandardOutputFile(QProcess::nullDevice());
    running_.setStandardErrorFile(QProcess::nullDevice());
    running_.start(program(), {});
    ASSERT_TRUE(running_.waitForStarted(10000));
    const QString socket = in(QStringLiteral("runtime/marvex-monitor.socket"));
    for (int i = 0; i < 300 && !QFileInfo::exists(socket); ++i) {
        QThread::msleep(100);
    }
    ASSERT_TRUE(QFileInfo::exists(socket)) << "the running instance never claimed its place";

    const Outcome on = run(QStringLiteral("--autostart=on"));
    EXPECT_EQ(on.exitCode, 0) << on.err.toStdString();
    EXPECT_EQ(on.out, QByteArray());
    EXPECT_EQ(on.err, QByteArray());
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_NE(file.readAll().indexOf("Exec=\"" + QFile::encodeName(program()) + "\"\n"), -1);

    const Outcome off = run(QStringLiteral("--autostart=off"));
    EXPECT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(off.err, QByteArray());
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_EQ(run(QStringLiteral("--autostart=off")).exitCode, 0) << "removing what is gone";

    EXPECT_EQ(running_.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(in(QStringLiteral("app/options.ini"))));
}

TEST_F(AutostartSwitchTest, AFailureOrAnUnknownValueGivesTheReasonAndANonzeroCode)
{
    // The autostart folder cannot be made: the config folder is a file.
    QProcessEnvironment env = environment();
    const QString blocker = in(QStringLiteral("home/file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), blocker);
    const Outcome failed = run(QStringLiteral("--autostart=on"), env);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(QString::fromUtf8(failed.err).indexOf(QStringLiteral("Не удалось создать папку")), -1)
        << failed.err.toStdString();

    const Outcome unknown = run(QStringLiteral("--autostart=yes"));
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.indexOf("--autostart"), -1) << unknown.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(entry()));
}

}  // namespace
