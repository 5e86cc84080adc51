// A new count on the desktop through a real notification server, dunst, on a private session bus
// of its own (tests/app/private-session-bus.conf: nothing on it is started on demand), with an
// X server for dunst and the program, the panel's tray of one kind (--tray=xembed, the default,
// or --tray=sni) and a stand-in browser that records what it was asked to open. What goes over
// the bus is read by dbus-monitor; the user's choices are made through dunstctl, as dunst's own
// keys and menu make them.
#include "FormFixture.h"

#include "app/DesktopNotifier.h"
#include "app/EnvelopeImages.h"
#include "app/MarvexApplication.h"
#include "platform/LeakCheckAtMainEnd.h"
#include "tests/app/PrivateDisplay.h"
#include "tests/tools/SimProcess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

namespace marvex::test {
namespace {

using namespace std::chrono_literals;

// Set up in main, before the application connects to the display.
struct Desktop {
    bool statusNotifier = false;
    std::unique_ptr<SimProcess> display, tray;
    QProcess monitor, server;
    QTemporaryDir dir;
    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};
Desktop *desktop = nullptr;

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList opened() { return fileText(desktop->file("opened")).split(u'\n', Qt::SkipEmptyParts); }

// The Notify calls dbus-monitor has printed so far, each with its white space made single
// blanks: `string "default"`, `dict entry( string "urgency" variant byte 1 )` ...
// dbus-monitor writes a call as large as one with an image in several pieces: a call counts once
// its last argument, the timeout after the hints, has been written out with its line's end.
QStringList notifyCalls()
{
    static const QRegularExpression whole(QStringLiteral("\\]\\s+int32 -?\\d+\\n\\s*$"));
    QStringList calls;
    const QStringList blocks =
        fileText(desktop->file("bus.log")).split(QStringLiteral("\nmethod call "));
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // The split took the line end of each block that another one follows.
        const QString block = i + 1 < blocks.size() ? blocks[i] + u'\n' : blocks[i];
        if (block.contains(QStringLiteral("member=Notify")) && whole.match(block).hasMatch()) {
            calls << block.simplified();
        }
    }
    return calls;
}

bool serverOnBus()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

// dunstctl, whose commands go over the same bus; true when it ran and succeeded.
bool dunstctl(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("dunstctl"), arguments) == 0;
}

// Waits until dunst shows a notification, which its commands act on: before that they succeed
// doing nothing.
bool dunstShowsOne()
{
    return FormTest::waitFor(
        [] {
            QProcess ctl;
            ctl.start(QStringLiteral("dunstctl"),
                      {QStringLiteral("count"), QStringLiteral("displayed")});
            return ctl.waitForFinished(5000) && ctl.readAllStandardOutput().trimmed().toInt() > 0;
        },
        FormTest::kPatienceMs);
}

QWidget *visibleBalloon()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QBalloonTip") {
            return w;
        }
    }
    return nullptr;
}

class DesktopNotifierTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        QFile::remove(desktop->file("opened"));
        if (desktop->server.state() == QProcess::NotRunning) {
            desktop->server.start(QStringLiteral("dunst"),
                                  {QStringLiteral("-config"), desktop->file("dunstrc")});
        }
        ASSERT_TRUE(waitFor(serverOnBus, kPatienceMs)) << "dunst did not come up";
        sim_ = std::make_unique<SimProcess>(
            QStringLiteral(MARVEX_SIM_PATH),
            QStringList{QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password"),
                        QStringLiteral("p"), QStringLiteral("--count"), QStringLiteral("0")});
        adminPort_ = sim_->portOfLine("admin ");
        ASSERT_NE(adminPort_, 0);
        callsBefore_ = static_cast<int>(notifyCalls().size());
    }
    void TearDown() override
    {
        dunstctl({QStringLiteral("close-all")});
        if (QWidget *balloon = visibleBalloon()) {
            balloon->hide();
        }
    }

    TForm1 &start()
    {
        QFile conf(dir.filePath(QStringLiteral("marvex-monitor.conf")));
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("SiteHost=127.0.0.1:%1\n").arg(sim_->port()).toUtf8());
        conf.close();
        TForm1 &f = makeForm();
        f.show();
        EXPECT_TRUE(waitForFirstFrame());
        f.timeBox1->setChecked(false);
        f.loginEdit3->setText(QStringLiteral("u"));
        f.passEdit2->setText(QStringLiteral("p"));
        EXPECT_TRUE(waitFor([&] { return f.TrayIcon1->isSystemTrayAvailable(); }, kPatienceMs));
        return f;
    }

    // The mailbox shows count new items from now on; then a tick reads it.
    void tickWithCount(TForm1 &f, int count)
    {
        QTcpSocket admin;
        admin.connectToHost(QStringLiteral("127.0.0.1"), adminPort_);
        ASSERT_TRUE(admin.waitForConnected(5000));
        admin.write(QStringLiteral("GET /admin/set?count=%1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
                        .arg(count)
                        .toLatin1());
        QByteArray reply;
        while (admin.waitForReadyRead(5000)) {
            reply += admin.readAll();
        }
        ASSERT_TRUE(reply.endsWith("ok\n")) << reply.toStdString();
        f.Timer1Timer();
    }

    // The Notify calls of this test, waited for until there are n.
    QStringList waitForCalls(int n)
    {
        QStringList calls;
        waitFor(
            [&] {
                calls = notifyCalls().mid(callsBefore_);
                return calls.size() >= n;
            },
            kPatienceMs);
        return calls;
    }

    QString mailbox() const
    {
        return QStringLiteral("http://127.0.0.1:%1/marvex/Main.aspx").arg(sim_->port());
    }

    std::unique_ptr<SimProcess> sim_;
    quint16 adminPort_ = 0;
    int callsBefore_ = 0;
};

uint replacesId(const QString &call)
{
    static const QRegularExpression id(
        QStringLiteral("member=Notify string \"[^\"]*\" uint32 (\\d+)"));
    const QRegularExpressionMatch m = id.match(call);
    return m.hasMatch() ? m.captured(1).toUInt() : ~0u;
}

// The whole road of new mail, on either tray: the notification names the program and its desktop
// entry, carries its image (this copy is not installed), says new mail at the normal urgency,
// offers the default action and the button, and choosing it opens the mailbox once.
TEST_F(DesktopNotifierTest, RisenCountIsNotifiedAndItsDefaultActionOpensTheMailbox)
{
    TForm1 &f = start();
    tickWithCount(f, 3);
    ASSERT_EQ(notifier.sent.value(1), QStringLiteral("новых писем: 3"));
    const QStringList calls = waitForCalls(1);
    ASSERT_EQ(calls.size(), 1) << fileText(desktop->file("bus.log")).toStdString();
    const QString &call = calls[0];
    EXPECT_EQ(replacesId(call), 0u) << call.left(400).toStdString();
    for (const QString &part : {
             QStringLiteral("string \"Мониторинг почты Marvex\" string \"новых писем: 3 Нажмите, "
                            "чтобы открыть почту.\""),
             QStringLiteral("array [ string \"default\" string \"Открыть почту\" string "
                            "\"open-mailbox\" string \"Открыть почту\" ]"),
             QStringLiteral("dict entry( string \"desktop-entry\" variant string "
                            "\"marvex-monitor\" )"),
             QStringLiteral("dict entry( string \"urgency\" variant byte 1 )"),
             QStringLiteral("dict entry( string \"category\" variant string \"email.arrived\" )"),
             // 64 x 64 RGBA rows with alpha, 8 bits a sample.
             QStringLiteral("dict entry( string \"image-data\" variant struct { int32 64 int32 64 "
                            "int32 256 boolean true int32 8 int32 4 array of bytes ["),
         }) {
        EXPECT_TRUE(call.contains(part))
            << part.toStdString() << "\nin " << call.left(2000).toStdString();
    }
    EXPECT_TRUE(call.endsWith(QStringLiteral("int32 15000"))) << call.right(200).toStdString();

    // dunst's "do action" on the newest notification.
    ASSERT_TRUE(dunstShowsOne());
    ASSERT_TRUE(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
    ASSERT_TRUE(waitFor([] { return !opened().isEmpty(); }, kPatienceMs));
    // Opened once: the menu's item opens it after whatever the action started.
    f.MailboxN8->trigger();
    ASSERT_TRUE(waitFor([] { return opened().size() >= 2; }, kPatienceMs));
    EXPECT_EQ(opened(), QStringList({mailbox(), mailbox()}));
}

// A count that rises again replaces the notification on the screen instead of stacking a
// second one, and the button, chosen in dunst's menu of actions (a stand-in for dmenu picks it),
// opens the mailbox too.
TEST_F(DesktopNotifierTest, NextCountReplacesTheNotificationAndItsButtonOpensTheMailbox)
{
    TForm1 &f = start();
    tickWithCount(f, 2);
    ASSERT_EQ(waitForCalls(1).size(), 1);
    tickWithCount(f, 6);
    const QStringList calls = waitForCalls(2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[1].contains(QStringLiteral("новых писем: 6")));
    EXPECT_NE(replacesId(calls[1]), 0u) << calls[1].left(400).toStdString();
    EXPECT_NE(replacesId(calls[1]), ~0u);

    ASSERT_TRUE(dunstShowsOne());
    ASSERT_TRUE(dunstctl({QStringLiteral("context")}));
    ASSERT_TRUE(waitFor([] { return !opened().isEmpty(); }, kPatienceMs))
        << fileText(desktop->file("menu")).toStdString();
    EXPECT_EQ(opened(), QStringList{mailbox()});

    // What was on the screen goes to dunst's history when closed: a replaced notification never
    // does, one stacked under the new one would.
    ASSERT_TRUE(dunstctl({QStringLiteral("close-all")}));
    QString history;
    ASSERT_TRUE(waitFor(
        [&] {
            QProcess ctl;
            ctl.start(QStringLiteral("dunstctl"), {QStringLiteral("history")});
            ctl.waitForFinished(5000);
            history = QString::fromUtf8(ctl.readAllStandardOutput());
            return history.contains(QStringLiteral("новых писем: 6"));
        },
        kPatienceMs))
        << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("новых писем: 2"))) << history.toStdString();
}

// A count that falls (mail read elsewhere) changes the tooltip and goes to Telegram, as any new
// count does, but puts nothing on the desktop; the next rise does again.
TEST_F(DesktopNotifierTest, FallingCountSendsNoNotification)
{
    TForm1 &f = start();
    tickWithCount(f, 5);
    ASSERT_EQ(waitForCalls(1).size(), 1);
    tickWithCount(f, 2);
    EXPECT_EQ(f.TrayIcon1->toolTip(), QStringLiteral("новых писем: 2"));
    EXPECT_EQ(notifier.sent.value(2), QStringLiteral("новых писем: 2"));
    tickWithCount(f, 4);
    // The bus keeps the order of the calls: one for the fall would be before this one.
    const QStringList calls = waitForCalls(2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].contains(QStringLiteral("новых писем: 5")));
    EXPECT_TRUE(calls[1].contains(QStringLiteral("новых писем: 4")));
}

// The server reads the body as markup (dunst is set to full markup, as desktops ship it): what
// a server's page gave goes in with its tags escaped, so none of them is rendered.
TEST_F(DesktopNotifierTest, BodyGoesEscapedToAServerThatReadsMarkup)
{
    QSystemTrayIcon tray;
    tray.setIcon(newItemsIcon());
    tray.show();
    DesktopNotifier notifier(tray);
    const QString text = QStringLiteral(
        "новых писем: 5 <b>bold</b> <span size=40000 foreground=red>ПАРОЛЬ ИСТЁК</span> <a "
        "href=\"http://planted.example/\">link</a> & <img src=\"/dev/zero\">");
    notifier.notify(QStringLiteral("Мониторинг почты Marvex"), text);
    const QStringList calls = waitForCalls(1);
    ASSERT_EQ(calls.size(), 1);
    const QString escaped =
        text.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    EXPECT_TRUE(calls[0].contains(QStringLiteral("string \"") + escaped + u'"'))
        << calls[0].left(600).toStdString();
    EXPECT_FALSE(calls[0].contains(QStringLiteral("<b>bold")));
}

// With no notification server on the bus the news goes to the tray: on an embedding panel Qt's
// balloon shows it and a click on it opens the mailbox; a StatusNotifier panel hands it to a
// server, so nothing shows (the log and Telegram have it). Once a server is there again it takes
// the next count, and its action opens the mailbox once, though the tray has shown a message of
// its own meanwhile, whose click also opens it.
TEST_F(DesktopNotifierTest, WithoutAServerTheTrayTellsAndAServerBackTakesOver)
{
    desktop->server.terminate();
    ASSERT_TRUE(desktop->server.waitForFinished(kPatienceMs));
    ASSERT_TRUE(waitFor([] { return !serverOnBus(); }, kPatienceMs));
    TForm1 &f = start();
    tickWithCount(f, 3);
    if (!desktop->statusNotifier) {
        ASSERT_TRUE(waitFor([] { return visibleBalloon() != nullptr; }, kPatienceMs));
        QTest::mouseClick(visibleBalloon(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([] { return !opened().isEmpty(); }, kPatienceMs));
        EXPECT_EQ(opened(), QStringList{mailbox()});
        QFile::remove(desktop->file("opened"));
    } else {
        // Qt's own call for the message, which no server takes.
        ASSERT_TRUE(waitFor(
            [] {
                const QStringList calls = notifyCalls();
                return !calls.isEmpty() && calls.last().contains(QStringLiteral("новых писем: 3"));
            },
            kPatienceMs));
    }

    desktop->server.start(QStringLiteral("dunst"),
                          {QStringLiteral("-config"), desktop->file("dunstrc")});
    ASSERT_TRUE(waitFor(serverOnBus, kPatienceMs));
    tickWithCount(f, 5);
    ASSERT_TRUE(waitFor(
        [] {
            const QStringList calls = notifyCalls();
            return !calls.isEmpty() && calls.last().contains(QStringLiteral("новых писем: 5"));
        },
        kPatienceMs));
    ASSERT_TRUE(dunstShowsOne());
    ASSERT_TRUE(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
    ASSERT_TRUE(waitFor([] { return !opened().isEmpty(); }, kPatienceMs)) << [] {
        std::string calls;
        for (const QString &call : notifyCalls()) {
            calls += call.left(300).toStdString() + "\n";
        }
        return calls;
    }();
    f.MailboxN8->trigger();
    ASSERT_TRUE(waitFor([] { return opened().size() >= 2; }, kPatienceMs));
    EXPECT_EQ(opened(), QStringList({mailbox(), mailbox()}));
}

}  // namespace
}  // namespace marvex::test

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return !executable
           || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

int main(int argc, char **argv)
{
    const marvex::LeakCheckAtMainEnd leakCheck;
    using namespace marvex::test;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (as CTest does to find them) starts no desktop.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run under dbus-run-session\n");
        return 1;
    }
    Desktop d;
    desktop = &d;
    for (int i = 1; i < argc; ++i) {
        d.statusNotifier = d.statusNotifier || std::strcmp(argv[i], "--tray=sni") == 0;
    }
    ProcessSetup quiet;
    quiet.announcesPort = false;
    d.display = startPrivateDisplay(quiet);
    if (!d.display) {
        return 1;
    }
    ProcessSetup onDisplay = quiet;
    onDisplay.environment = QProcessEnvironment::systemEnvironment();
    if (d.statusNotifier) {
        d.tray = std::make_unique<SimProcess>(QStringLiteral(FAKE_SNI_WATCHER_PATH), QStringList{},
                                              onDisplay);
        if (d.tray->takeLine("ready", std::chrono::seconds(10)).empty()) {
            std::fprintf(stderr, "no StatusNotifier watcher\n");
            return 1;
        }
    } else {
        d.tray = std::make_unique<SimProcess>(
            QStringLiteral(FAKE_TRAY_PATH),
            QStringList{QStringLiteral("--embed"), QStringLiteral("22")}, onDisplay);
        if (d.tray->takeLine("manager ", std::chrono::seconds(10)).empty()) {
            std::fprintf(stderr, "the panel did not start\n");
            return 1;
        }
    }

    // dbus-monitor's first line is the bus's greeting to it: from then on it sees the calls.
    d.monitor.setStandardOutputFile(d.file("bus.log"));
    d.monitor.start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--session"),
                     QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',"
                                    "member='Notify'")});
    {
        QDeadlineTimer deadline(20000);
        while (!fileText(d.file("bus.log")).contains(u'\n')) {
            if (deadline.hasExpired() || d.monitor.state() == QProcess::NotRunning) {
                std::fprintf(stderr, "dbus-monitor did not start\n");
                return 1;
            }
            d.monitor.waitForReadyRead(20);
        }
    }

    // dunst's menu of actions goes through dmenu: the stand-in records the menu and picks the
    // program's button ("#caption (summary) [id,key]" lines).
    const bool written =
        writeFile(d.file("dmenu"),
                  "#!/bin/sh\ntee '" + QFile::encodeName(d.file("menu"))
                      + "' | grep -F ',open-mailbox]' | head -n 1\n",
                  true)
        && writeFile(d.file("dunstrc"), "[global]\n    markup = full\n    dmenu = "
                                            + QFile::encodeName(d.file("dmenu")) + "\n")
        // The user's browser as the desktop finds it: xdg-open first on the path, and BROWSER.
        && writeFile(d.file("xdg-open"),
                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(d.file("opened"))
                         + "'\n",
                     true);
    if (!written) {
        std::fprintf(stderr, "the stand-ins could not be written\n");
        return 1;
    }
    qputenv("PATH", QFile::encodeName(d.dir.path()) + ':' + qgetenv("PATH"));
    qputenv("BROWSER", QFile::encodeName(d.file("xdg-open")));
    d.server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    d.server.setStandardOutputFile(QProcess::nullDevice());

    int result = 1;
    {
        marvex::MarvexApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    for (QProcess *p : {&d.server, &d.monitor}) {
        p->terminate();
        p->waitForFinished(5000);
    }
    d.tray.reset();
    d.display.reset();
    return result;
}
