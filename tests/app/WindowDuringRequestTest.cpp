// The window under openbox on an X server of its own while the site takes a request and never
// answers: a window mapped over it and taken away leaves it painted as before, it moves, its
// input waits under the wait cursor, and each way out (the close button, "Завершить" in the
// tray menu, SIGTERM) ends the request at once and writes the pending save.
#include "FormFixture.h"
#include "OwnXServer.h"
#include "XcbAtom.h"

#include "platform/TerminationSignals.h"
#include "settings/OptionsFile.h"
#include "tests/support/ScriptedServer.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace marvex::test {
namespace {

using Clock = std::chrono::steady_clock;

// A command's standard output, run from the driving thread (no Qt there).
std::string capture(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// What the X server shows in the window's area: raw pixels, so equal images give equal bytes.
std::string grab(unsigned long window)
{
    return capture("import -window " + std::to_string(window) + " rgb:- 2>/dev/null");
}

struct Position {
    int x = -1, y = -1;
    bool operator==(const Position &) const = default;
};

Position positionOf(unsigned long window)
{
    const std::string text = capture("xdotool getwindowgeometry " + std::to_string(window));
    Position p;
    std::sscanf(text.c_str() + std::min(text.find("Position: "), text.size()), "Position: %d,%d",
                &p.x, &p.y);
    return p;
}

// Until done() or a patience only a failing test reaches; true when done() came true.
template <class Done>
bool poll(Done done)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether the window manager's close request for the window (WM_DELETE_WINDOW) reached Qt's
// handling of X events. On a machine whose two cores are busy it now and then never does while
// the window's thread waits in a nested loop (Qt 6.4 on Xvfb): a client message of any other
// kind sent to the window the same way arrives, and this one does not, nor does a second one,
// whether the manager sends it or a client sends it straight to the window. The program cannot
// act on a close it is never told of.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    explicit CloseRequestWatch(unsigned long window) : window_(static_cast<xcb_window_t>(window))
    {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *c = x11 ? x11->connection() : nullptr;
        if (c) {
            protocols_ = internAtom(c, "WM_PROTOCOLS");
            deleteWindow_ = internAtom(c, "WM_DELETE_WINDOW");
        }
        qApp->installNativeEventFilter(this);
    }
    ~CloseRequestWatch() override { qApp->removeNativeEventFilter(this); }
    CloseRequestWatch(const CloseRequestWatch &) = delete;
    CloseRequestWatch &operator=(const CloseRequestWatch &) = delete;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *m = reinterpret_cast<const xcb_client_message_event_t *>(event);
            seen_ = seen_
                    || (m->window == window_ && m->format == 32 && m->type == protocols_
                        && m->data.data32[0] == deleteWindow_);
        }
        return false;
    }
    bool seen() const { return seen_; }

private:
    xcb_window_t window_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
    bool seen_ = false;
};

enum class WayOut { CloseButton, QuitInTrayMenu, Sigterm };

std::string wayOutName(const ::testing::TestParamInfo<WayOut> &info)
{
    static const char *const names[] = {"CloseButton", "QuitInTrayMenu", "Sigterm"};
    return names[static_cast<int>(info.param)];
}

class WindowDuringRequestTest : public FormTest, public ::testing::WithParamInterface<WayOut> {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (g_display.isEmpty()) {
            GTEST_SKIP() << g_noDisplayReason.toStdString();
        }
        for (const char *tool : {"openbox", "xprop", "xdotool", "import", "xmessage"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        manager_ = std::make_unique<WindowManager>(QStringLiteral("openbox"));
        ASSERT_TRUE(manager_->waitUntilManaging()) << "openbox did not start";
        ASSERT_TRUE(WindowManager::takesWindows()) << "openbox manages no window";
    }
    void TearDown() override
    {
        form.reset();
        manager_.reset();
    }

    std::unique_ptr<WindowManager> manager_;
};

// What the driving thread saw from outside the program.
struct Seen {
    std::atomic<bool> request{false}, covered{false}, repainted{false}, moved{false},
        paintedAfterMove{false}, wayOutTaken{false};
    Clock::time_point wayOutAt;
};

TEST_P(WindowDuringRequestTest, WindowPaintsMovesAndEndsAtOnceWithThePendingSave)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    TForm1Options o = options();
    o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
    form = std::make_unique<TForm1>(o);
    TForm1 &f = *form;
    f.move(100, 100);
    f.show();
    ASSERT_TRUE(exposed(f));
    ASSERT_TRUE(waitForFirstFrame());
    f.timeBox1->setChecked(false);  // any hour of the day
    f.Edit1->setText(QStringLiteral("42"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.Edit1, &out);
    ASSERT_TRUE(f.saveTimer2.isActive());
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &f,
                     &TForm1::closeN3Click);
    bool closed = false;
    QObject::connect(&f, &TForm1::closed, [&] { closed = true; });
    QTest::qWait(300);  // the window manager's placing settles

    const unsigned long window = f.winId();
    const WayOut way = GetParam();
    CloseRequestWatch closeRequest(window);  // written by Qt as events arrive
    Seen seen;
    std::thread driver([&] {
        seen.request = poll([&] { return !site.requests().empty(); });
        if (!seen.request) {
            return;
        }
        const std::string before = grab(window);
        const Position at = positionOf(window);
        const std::string geometry =
            "500x300+" + std::to_string(at.x + 50) + "+" + std::to_string(at.y + 50);
        capture("xmessage -geometry " + geometry + " covering >/dev/null 2>&1 & echo $! > "
                + dir.filePath(QStringLiteral("cover.pid")).toStdString());
        capture("timeout 5 xdotool search --sync --onlyvisible --class Xmessage >/dev/null");
        seen.covered = grab(window) != before;
        capture("kill $(cat " + dir.filePath(QStringLiteral("cover.pid")).toStdString() + ")");
        seen.repainted = poll([&] { return grab(window) == before; });

        capture("xdotool windowmove " + std::to_string(window) + " " + std::to_string(at.x - 60)
                + " " + std::to_string(at.y + 40));
        seen.moved = poll([&] { return !(positionOf(window) == at); });
        seen.paintedAfterMove = poll([&] { return grab(window) == before; });

        seen.wayOutAt = Clock::now();
        seen.wayOutTaken = true;
        switch (way) {
        case WayOut::CloseButton:
            // What the title bar's close button does: the manager's Close, WM_DELETE_WINDOW.
            capture("xdotool windowactivate --sync " + std::to_string(window)
                    + " key --clearmodifiers alt+F4");
            break;
        case WayOut::Sigterm:
            ::kill(::getpid(), SIGTERM);
            break;
        case WayOut::QuitInTrayMenu:
            break;  // on the window's thread, below
        }
    });

    // On the window's thread, while the request hangs: the input waits, the way out is open.
    QString typed;
    bool waitCursor = false, othersOff = false, quitOn = false, checked = false;
    QTimer during;
    during.setInterval(20);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!checked && seen.request && f.requestUnderWay()) {
            checked = true;
            waitCursor = QGuiApplication::overrideCursor()
                         && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            othersOff =
                !f.showN1->isEnabled() && !f.MinimizeN2->isEnabled() && !f.MailboxN8->isEnabled();
            quitOn = f.closeN3->isEnabled();
            QTest::keyClicks(f.loginEdit3, QStringLiteral("typed"));
            typed = f.loginEdit3->text();
        }
        if (way == WayOut::QuitInTrayMenu && seen.wayOutTaken) {
            during.stop();
            f.TrayMenu1->popup(QPoint(400, 400));
            QTest::mouseClick(f.TrayMenu1, Qt::LeftButton, {},
                              f.TrayMenu1->actionGeometry(f.closeN3).center());
        }
    });
    during.start();
    f.Timer1Timer();  // the login POST, which the server never answers
    const auto returned = Clock::now();
    during.stop();
    driver.join();

    ASSERT_TRUE(seen.request);
    EXPECT_TRUE(seen.covered) << "the covering window was not over ours";
    EXPECT_TRUE(seen.repainted) << "the uncovered part was not painted again";
    EXPECT_TRUE(seen.moved);
    EXPECT_TRUE(seen.paintedAfterMove);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(othersOff);
    EXPECT_TRUE(quitOn);
    EXPECT_EQ(typed, QString()) << "typing reached the field during the request";
    ASSERT_TRUE(seen.wayOutTaken);
    if (way == WayOut::CloseButton && !closed && !closeRequest.seen()) {
        GTEST_SKIP() << "the window manager's close request never reached Qt's X event handling "
                        "(lost on a busy machine before the program could see it); the close is "
                        "not checked in this run";
    }
    EXPECT_TRUE(closed);
    if (way == WayOut::CloseButton) {
        EXPECT_TRUE(closeRequest.seen()) << "the watch missed the request the window closed on";
    }
    // Ended by the abort, not by the client's own limits (half a minute for a read).
    EXPECT_EQ(countLog(QStringLiteral("error: Request aborted: the program is ending")), 1);
    EXPECT_EQ(readOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
    EXPECT_FALSE(f.Timer1.isActive());
    EXPECT_EQ(site.requests().size(), 1u);
    RecordProperty("way_out_to_end_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        returned - seen.wayOutAt)
                                        .count()));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, WindowDuringRequestTest,
                         ::testing::Values(WayOut::CloseButton, WayOut::QuitInTrayMenu,
                                           WayOut::Sigterm),
                         wayOutName);

}  // namespace
}  // namespace marvex::test

int main(int argc, char **argv) { return marvex::test::runOnOwnXServer(argc, argv); }
