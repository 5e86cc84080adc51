// A tray message reaching a real notification server (dunst, which announces "body-markup") on
// a private session bus, through Qt's StatusNotifier tray icon: the body of the Notify call that
// goes over the bus holds the text escaped, so no tag, link or picture of it is rendered. Run
// under dbus-run-session with an X server of its own, which dunst needs.
#include "app/NoticeServer.h"
#include "app/ShownText.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

bool nameOnBus(const QString &name)
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(name).value();
}

struct Desktop {
    QProcess display, watcher, server, monitor;
    QTemporaryDir dir;
    QString monitorLog() const { return dir.filePath(u"bus.log"_s); }
};
Desktop *desktop = nullptr;

QString busLog()
{
    QFile file(desktop->monitorLog());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(NotificationServer, DunstTakesMarkupAndTheTrayMessageBodyGoesEscaped)
{
    QDBusInterface server(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
                          u"org.freedesktop.Notifications"_s);
    const QDBusReply<QStringList> caps = server.call(u"GetCapabilities"_s);
    ASSERT_TRUE(caps.isValid()) << caps.error().message().toStdString();
    ASSERT_TRUE(caps.value().contains(u"body-markup"_s)) << caps.value().join(u' ').toStdString();

    QSystemTrayIcon tray;
    ASSERT_TRUE(marvex::trayTalksToNotificationServer());
    tray.setIcon(QIcon(u":/images/window-64.png"_s));
    tray.show();
    const QString text = u"новых писем: 5 <b>bold</b> <span size=40000 foreground=red>ПАРОЛЬ "
                         "ИСТЁК</span> <a href=\"http://planted.example/\">link</a> & <img "
                         "src=\"/dev/zero\">"_s;
    marvex::showTrayMessage(&tray, u"Мониторинг почты Marvex"_s, text, 15000);
    const QString escaped = text.toHtmlEscaped().replace(u"&quot;"_s, u"\""_s);
    ASSERT_TRUE(waitFor([&] { return busLog().contains(u"member=Notify"_s); }, 10000))
        << busLog().toStdString();
    // dbus-monitor prints each string argument in double quotes, as it is.
    ASSERT_TRUE(waitFor([&] { return busLog().contains(u"string \""_s + escaped + u'"'); }, 5000))
        << busLog().toStdString();
    EXPECT_FALSE(busLog().contains(u"<b>bold"_s));
    EXPECT_FALSE(busLog().contains(u"<a href"_s));
}

// Without markup on the other side the body stays as it is; with it, only what markup reads.
TEST(NotificationServer, BodyIsEscapedOnlyForAServerThatReadsMarkup)
{
    const QString text = u"a < b & c > d \"e\" 'f' Ж"_s;
    EXPECT_EQ(marvex::noticeBody(text, false), text);
    EXPECT_EQ(marvex::noticeBody(text, true), u"a &lt; b &amp; c &gt; d \"e\" 'f' Ж"_s);
}

// A balloon timed by the program's clock stays up its real time whatever pace libfaketime sets
// (the demo's --fast is "+0 x60"); a FAKETIME value without a usable rate leaves the time as it
// is.
TEST(NotificationServer, BalloonTimeFollowsTheClocksPace)
{
    const struct {
        const char *fakeTime;
        int clockMs;
    } cases[] = {
        {"", 15000},
        {"+0 x60", 900000},
        {"@2026-12-21 09:00:00 x60", 900000},
        {"x2.5", 37500},
        {"+0 x0.5", 7500},
        {"+0", 15000},
        {"+0 x", 15000},
        {"+0 x0", 15000},
        {"+0 x-3", 15000},
        {"+0 xnan", 15000},
        {"+0 x1e300", std::numeric_limits<int>::max()},
        {"+0 x1e-9", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(marvex::clockMsFor(15000, QByteArray(c.fakeTime)), c.clockMs) << c.fakeTime;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run under dbus-run-session\n");
        return 1;
    }
    Desktop d;
    desktop = &d;
    d.display.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s,
                                u"-nolisten"_s, u"tcp"_s});
    if (!d.display.waitForReadyRead(20000)) {
        std::fprintf(stderr, "Xvfb gave no display\n");
        return 1;
    }
    const QByteArray number = d.display.readLine().trimmed();
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");

    d.watcher.start(QStringLiteral(FAKE_SNI_WATCHER_PATH), {});
    if (!d.watcher.waitForReadyRead(10000)) {
        std::fprintf(stderr, "no StatusNotifier watcher\n");
        return 1;
    }
    d.monitor.setStandardOutputFile(d.monitorLog());
    d.monitor.start(
        u"dbus-monitor"_s,
        {u"--session"_s, u"interface='org.freedesktop.Notifications',member='Notify'"_s});
    d.server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    d.server.setStandardOutputFile(QProcess::nullDevice());
    // Markup as dunst's own configuration sets it, and as desktops ship it.
    const QString config = d.dir.filePath(u"dunstrc"_s);
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("[global]\n    markup = full\n");
    }
    d.server.start(u"dunst"_s, {u"-config"_s, config});

    int result = 1;
    {
        QApplication app(argc, argv);
        if (!waitFor([] { return nameOnBus(u"org.freedesktop.Notifications"_s); }, 10000)) {
            std::fprintf(stderr, "dunst did not come up\n");
        } else {
            QTest::qWait(300);  // dbus-monitor has its match in place
            result = RUN_ALL_TESTS();
        }
    }
    for (QProcess *p : {&d.server, &d.monitor, &d.watcher, &d.display}) {
        p->terminate();
        p->waitForFinished(5000);
    }
    return result;
}
