// The desktop notification of a new count on a real X display with a panel that embeds the icon
// and no notification server: the tray's balloon is shown, a click on it reaches the user's
// browser (a stand-in that records its argument), and the setting turns it off.
#include "FormFixture.h"

#include "app/MarvexApplication.h"
#include "platform/LeakCheckAtMainEnd.h"
#include "tests/app/PrivateDisplay.h"
#include "tests/tools/SimProcess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace marvex::test {
namespace {

using namespace std::chrono_literals;

// Set up in main, before the application connects to the display.
struct Desktop {
    std::unique_ptr<SimProcess> display, panel;
    QTemporaryDir bin;
    QString record() const { return bin.filePath(QStringLiteral("opened")); }
};
Desktop *desktop = nullptr;

QString opened()
{
    QFile file(desktop->record());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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

// A click through the X server at the middle of the widget, as the user's mouse gives it.
bool clickOnScreen(QWidget *widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()),
                              QString::number(at.y()), QStringLiteral("click"),
                              QStringLiteral("1")})
           == 0;
}

class DesktopNoticeTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        QFile::remove(desktop->record());
        sim_ = std::make_unique<SimProcess>(
            QStringLiteral(MARVEX_SIM_PATH),
            QStringList{QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password"),
                        QStringLiteral("p"), QStringLiteral("--count"), QStringLiteral("3")});
    }
    void TearDown() override
    {
        if (QWidget *balloon = visibleBalloon()) {
            balloon->hide();
        }
    }
    TForm1 &start(const QByteArray &moreConf = {})
    {
        QFile conf(dir.filePath(QStringLiteral("marvex-monitor.conf")));
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("SiteHost=127.0.0.1:%1\n").arg(sim_->port()).toUtf8() + moreConf);
        conf.close();
        TForm1 &f = makeForm();
        f.show();
        EXPECT_TRUE(waitForFirstFrame());
        f.timeBox1->setChecked(false);
        f.loginEdit3->setText(QStringLiteral("u"));
        f.passEdit2->setText(QStringLiteral("p"));
        return f;
    }
    QString mailbox() const
    {
        return QStringLiteral("http://127.0.0.1:%1/marvex/Main.aspx\n").arg(sim_->port());
    }

    std::unique_ptr<SimProcess> sim_;
};

TEST_F(DesktopNoticeTest, NewCountIsShownAndAClickOpensTheMailbox)
{
    TForm1 &f = start();
    ASSERT_TRUE(waitFor([&] { return f.TrayIcon1->isSystemTrayAvailable(); }, kPatienceMs));
    f.Timer1Timer();
    ASSERT_EQ(notifier.sent.value(1), QStringLiteral("новых писем: 3"));
    ASSERT_TRUE(waitFor([] { return visibleBalloon() != nullptr; }, kPatienceMs)) << "no message shown";
    QWidget *balloon = visibleBalloon();
    ASSERT_TRUE(waitFor([&] { return balloon->windowHandle() && balloon->windowHandle()->isExposed(); },
                        kPatienceMs))
        << "the message is not on the screen";
    ASSERT_TRUE(clickOnScreen(balloon));
    EXPECT_TRUE(waitFor([&] { return !opened().isEmpty(); }, kPatienceMs));
    EXPECT_EQ(opened(), mailbox());

    // The tray menu's item goes to the same page.
    QFile::remove(desktop->record());
    f.MailboxN8->trigger();
    EXPECT_TRUE(waitFor([&] { return !opened().isEmpty(); }, kPatienceMs));
    EXPECT_EQ(opened(), mailbox());
}

TEST_F(DesktopNoticeTest, SettingTurnsTheNotificationOffButNotTheTelegramMessage)
{
    TForm1 &f = start("DesktopNotifications=0\n");
    ASSERT_TRUE(waitFor([&] { return f.TrayIcon1->isSystemTrayAvailable(); }, kPatienceMs));
    f.Timer1Timer();
    EXPECT_EQ(notifier.sent.value(1), QStringLiteral("новых писем: 3"));
    EXPECT_FALSE(waitFor([] { return visibleBalloon() != nullptr; }, 1500));
}

}  // namespace
}  // namespace marvex::test

int main(int argc, char **argv)
{
    const marvex::LeakCheckAtMainEnd leakCheck;
    using namespace marvex::test;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (as CTest does to find them) starts no desktop.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    Desktop d;
    desktop = &d;
    ProcessSetup quiet;
    quiet.announcesPort = false;
    d.display = startPrivateDisplay(quiet);
    if (!d.display) {
        return 1;
    }
    // Without a session bus Qt takes the X11 notification area, which the panel below provides,
    // and there is no notification server: the balloon shows the news. A bus that cannot be
    // reached, not none at all, which libdbus would start on its own (with whatever server it
    // can start on demand).
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(d.bin.filePath(QStringLiteral("no-bus"))));
    ProcessSetup onDisplay = quiet;
    onDisplay.environment = QProcessEnvironment::systemEnvironment();
    d.panel = std::make_unique<SimProcess>(
        QStringLiteral(FAKE_TRAY_PATH),
        QStringList{QStringLiteral("--embed"), QStringLiteral("22")}, onDisplay);
    if (d.panel->takeLine("manager ", std::chrono::seconds(10)).empty()) {
        std::fprintf(stderr, "the panel did not start\n");
        return 1;
    }
    // The user's browser as the desktop finds it: xdg-open first on the path, and BROWSER.
    const QString opener = d.bin.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(d.record()) + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(d.bin.path()) + ':' + qgetenv("PATH"));
    qputenv("BROWSER", QFile::encodeName(opener));

    marvex::MarvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int result = RUN_ALL_TESTS();
    d.panel.reset();
    d.display.reset();
    return result;
}
