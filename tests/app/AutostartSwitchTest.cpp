// The built program asked to put or remove its own start-at-login entry, as an installer asks
// it: no display, no window, nothing said when it works, a reason and a failing code when not.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The exit code stays -1 and both outputs stay empty when the program could not be started,
// crashed or ran out of time, so no such run can pass for a clean exit of 0.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Gives each test a temporary tree of its own with a copy of the built program in it, and an
// environment that points the home, config and runtime folders into that tree, so the entry of the
// user running the tests is not touched.
class AutostartSwitchTest : public ::testing::Test {
protected:
    // A failed assertion here ends the test before its body runs, so the bodies can count on the
    // four folders and the copied program.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        for (const char *name : {"app", "home", "config", "runtime"}) {
            ASSERT_TRUE(QDir().mkpath(in(QString::fromLatin1(name))));
        }
        // The XDG rules want the runtime folder open to its owner alone, and mkpath leaves the
        // mode to the umask.
        ASSERT_TRUE(QFile::setPermissions(in(QStringLiteral("runtime")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MARVEX_MONITOR_PATH), program()));
    }
    // Also reached when an assertion leaves the test body early, so a started instance does not
    // outlive its test.
    void TearDown() override
    {
        if (running_.state() != QProcess::NotRunning) {
            running_.kill();
            running_.waitForFinished(5000);
        }
    }

    QString in(const QString &name) const { return root_.filePath(name); }
    QString program() const { return in(QStringLiteral("app/marvex-monitor")); }
    // Follows from XDG_CONFIG_HOME as environment() sets it; the two have to change together.
    QString entry() const { return in(QStringLiteral("config/autostart/marvex-monitor.desktop")); }

    // No display at all: a program that opened a window would fail to start here.
    QProcessEnvironment environment() const
    {
        // Starts from the real environment so that PATH and library settings stay, then takes out
        // what could lead the program to the tester's display or session bus.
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
        // False covers a program that never started as well as one still going after 30 seconds.
        // The exit code means something only after a normal exit, hence the second test.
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

    // Declared before the process, so it is destroyed after it: the folder goes once nothing
    // started from it is held any more.
    QTemporaryDir root_;
    QProcess running_;
};

// With the program already running, as when the user reinstalls over it: the switch neither
// defers to that instance nor disturbs it.
TEST_F(AutostartSwitchTest, PutsAndRemovesTheEntryBesideARunningInstance)
{
    QProcessEnvironment env = environment();
    // Only the long-running instance gets a platform that needs no display. The switch runs below
    // use a fresh environment() without it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    running_.setProcessEnvironment(env);
    // Nothing reads this instance's output while the test sleeps, and a full pipe would block it.
    running_.setStandardOutputFile(QProcess::nullDevice());
    running_.setStandardErrorFile(QProcess::nullDevice());
    running_.start(program(), {});
    ASSERT_TRUE(running_.waitForStarted(10000));
    const QString socket = in(QStringLiteral("runtime/marvex-monitor.socket"));
    // Up to 300 waits of 100 ms, 30 seconds in all; the socket file is the sign that the instance
    // is up.
    for (int i = 0; i < 300 && !QFileInfo::exists(socket); ++i) {
        QThread::msleep(100);
    }
    // Without a running instance the rest would pass without testing what it is for.
    ASSERT_TRUE(QFileInfo::exists(socket)) << "the running instance never claimed its place";

    const Outcome on = run(QStringLiteral("--autostart=on"));
    EXPECT_EQ(on.exitCode, 0) << on.err.toStdString();
    EXPECT_EQ(on.out, QByteArray());
    EXPECT_EQ(on.err, QByteArray());
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text runs to the line break, so an extra argument after --tray would fail the test too.
    EXPECT_NE(file.readAll().indexOf("Exec=\"" + QFile::encodeName(program()) + "\" --tray\n"),
              -1);

    const Outcome off = run(QStringLiteral("--autostart=off"));
    EXPECT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(off.err, QByteArray());
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_EQ(run(QStringLiteral("--autostart=off")).exitCode, 0) << "removing what is gone";

    EXPECT_EQ(running_.state(), QProcess::Running);
    // Neither the switch nor the instance started without arguments may leave a settings file
    // beside the program.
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
    // Looks in the ordinary config folder, which only the second run was given; the first had the
    // blocking file in its place.
    EXPECT_FALSE(QFileInfo::exists(entry()));
}

// Runs a tool to its end; its exit code and output, or -1 when it did not end in time.
std::pair<int, QByteArray> tool(const QString &name, const QStringList &arguments,
                                const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(name, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, p.readAll()};
    }
    return {p.exitCode(), p.readAll()};
}

// A missing or unreadable file gives the same empty result as an empty one, so callers can poll a
// file that does not exist yet.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry a login starts, for a copy at home that is not installed and for one installed
// under a prefix of its own (as `make install` into ~/.local puts it): with a PATH that lacks the
// program's folder, GLib's launcher starts the program by the entry, behind its tray icon; the
// icon named is a file that is there.
class AutostartLaunchTest : public AutostartSwitchTest,
                            public ::testing::WithParamInterface<bool> {
protected:
    // The launched program goes first, then the X server it draws on, and the base class last. All
    // of it happens while the temporary tree still exists, which the path comparison needs.
    void TearDown() override
    {
        // gio's child is nobody's child here: found by the file it runs.
        const QString target = QFileInfo(launched_).canonicalFilePath();
        QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        // canonicalFilePath() is empty for a path that does not resolve, and that is also what an
        // unreadable exe link gives. Without the test for an empty target, a run that failed
        // before copying the program would match such processes and kill them.
        while (!target.isEmpty() && procs.hasNext()) {
            const QString dir = procs.next();
            if (QFileInfo(dir + QStringLiteral("/exe")).canonicalFilePath() == target) {
                ::kill(procs.fileName().toInt(), SIGKILL);
            }
        }
        if (display_.state() != QProcess::NotRunning) {
            display_.kill();
            display_.waitForFinished(5000);
        }
        AutostartSwitchTest::TearDown();
    }

    // Empty until the test body picks the copy to start; TearDown() finds the process by it.
    QString launched_;
    QProcess display_;
};

TEST_P(AutostartLaunchTest, EntryStartsTheProgramInTheTrayWithoutItsFolderOnThePath)
{
    const bool installed = GetParam();
    const QString prefix = in(QStringLiteral("prefix"));
    // For the copy that is not installed, the test does not create this file: it has to come from
    // the --autostart=on run below.
    QString icon = in(QStringLiteral("data/marvex-monitor/marvex-monitor.png"));
    launched_ = program();
    if (installed) {
        // The installed case lays out the program, its desktop file and its icon under one prefix,
        // and both the Exec and the Icon line are then expected to point there.
        launched_ = prefix + QStringLiteral("/bin/marvex-monitor");
        icon = prefix + QStringLiteral("/share/icons/hicolor/64x64/apps/marvex-monitor.png");
        for (const QString &folder : {QStringLiteral("/bin"), QStringLiteral("/share/applications"),
                                      QStringLiteral("/share/icons/hicolor/64x64/apps")}) {
            ASSERT_TRUE(QDir().mkpath(prefix + folder));
        }
        ASSERT_TRUE(QFile::copy(program(), launched_));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MARVEX_SOURCE_DIR "/resources/marvex-monitor.desktop"),
                                prefix + QStringLiteral("/share/applications/marvex-monitor.desktop")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MARVEX_SOURCE_DIR "/resources/images/window-64.png"),
                                icon));
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), in(QStringLiteral("data")));
    // Holds neither app nor prefix/bin, so a bare program name in Exec would not be found.
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // run() is no use here, as it starts the copy in app, while the installed case needs the one
    // under the prefix.
    QProcess setup;
    setup.setProcessEnvironment(env);
    setup.start(launched_, {QStringLiteral("--autostart=on")});
    ASSERT_TRUE(setup.waitForFinished(30000));
    ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();

    const QByteArray bytes = fileBytes(entry());
    // The leading line break ties the match to the start of a line, so a TryExec key cannot
    // satisfy it.
    EXPECT_NE(bytes.indexOf("\nExec=\"" + QFile::encodeName(launched_) + "\" --tray\n"), -1)
        << bytes.toStdString();
    EXPECT_NE(bytes.indexOf("\nIcon=" + QFile::encodeName(icon) + "\n"), -1)
        << bytes.toStdString();
    EXPECT_TRUE(fileBytes(icon).startsWith("\x89PNG")) << "no image at " << icon.toStdString();
    const auto validated = tool(QStringLiteral("desktop-file-validate"), {entry()}, env);
    EXPECT_EQ(validated.first, 0) << validated.second.toStdString();

    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output once it is ready, so tests running side by side do not collide.
    display_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(display_.waitForStarted(10000));
    // Ends with a whole line, or when 20 seconds bring nothing or the server exits; the number is
    // then empty and the assertion below stops the test. A line "99" becomes DISPLAY ":99".
    while (!display_.canReadLine() && display_.waitForReadyRead(20000)) {
    }
    const QString number = QString::fromLatin1(display_.readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    // The program's standard error is gio's, which is this file.
    const QString log = in(QStringLiteral("program.log"));
    QProcess gio;
    gio.setProcessEnvironment(env);
    gio.setStandardOutputFile(log);
    // Append keeps this second opening of the log from truncating it. A file, unlike a pipe to
    // this test, also goes on taking the program's output after gio has ended.
    gio.setStandardErrorFile(log, QIODevice::Append);
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry()});
    ASSERT_TRUE(gio.waitForFinished(30000));
    EXPECT_EQ(gio.exitCode(), 0) << fileBytes(log).toStdString();
    // gio's exit code tells only about the launch, so the program's own output shows that it came
    // up. The wait is at most 600 times 100 ms, one minute.
    for (int i = 0; i < 600 && !fileBytes(log).contains("Время мониторинга сайта"); ++i) {
        QThread::msleep(100);
    }
    ASSERT_TRUE(fileBytes(log).contains("Время мониторинга сайта"))
        << "the program did not start: " << fileBytes(log).toStdString();

    const QStringList visibleWindow = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral("Marvex")};
    const auto hidden = tool(QStringLiteral("xdotool"), visibleWindow, env);
    // xdotool search ends with 1 when nothing matches, while tool() gives -1 when xdotool did not
    // run, so exactly 1 is expected. The check counts only because the log has already shown the
    // program running.
    EXPECT_EQ(hidden.first, 1) << "a window is shown: " << hidden.second.toStdString();

    // "Показать" from a second start: the same search finds the window then.
    QLocalSocket socket;
    socket.connectToServer(in(QStringLiteral("runtime/marvex-monitor.socket")));
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    socket.write("show\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    EXPECT_EQ(socket.readLine(), "shown\n");
    // mid(1) drops the first "search", giving search --sync --onlyvisible --name Marvex. With
    // --sync xdotool waits for a match, as the window may appear a little after the reply; tool()
    // ends that wait after 30 seconds.
    const auto shown = tool(QStringLiteral("xdotool"),
                            QStringList{QStringLiteral("search"), QStringLiteral("--sync")}
                                + visibleWindow.mid(1),
                            env);
    EXPECT_EQ(shown.first, 0) << shown.second.toStdString();
}

// The names replace the indexes 0 and 1 in the test's name, so a failure tells which copy it
// concerns.
INSTANTIATE_TEST_SUITE_P(Copies, AutostartLaunchTest, ::testing::Values(false, true),
                         [](const auto &info) {
                             return info.param ? std::string("Installed")
                                               : std::string("NotInstalled");
                         });

}  // namespace
