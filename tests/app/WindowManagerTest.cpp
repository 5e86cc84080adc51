// The window under real window managers on a real X server: where it comes back after a hide,
// and where the keyboard focus is at start, after a hide and around the settings panel.
#include "FormFixture.h"
#include "OwnXServer.h"

#include "app/MarvexApplication.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint &p, std::ostream *os) { *os << p.x() << "," << p.y(); }
inline void PrintTo(const QSize &s, std::ostream *os) { *os << s.width() << "x" << s.height(); }
QT_END_NAMESPACE

namespace marvex::test {
namespace {

struct Placement {
    QPoint position;
    QSize size;
};

// Where the X server has the window now, as xdotool reads it from outside the program.
Placement onScreen(const QWidget &window)
{
    const QString text = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                         QString::number(window.winId())});
    static const QRegularExpression pattern(
        QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    return {QPoint(match.captured(1).toInt(), match.captured(2).toInt()),
            QSize(match.captured(3).toInt(), match.captured(4).toInt())};
}

// The program's own record of the window's size agrees with the X server's: a resize or a
// state change that the manager made has reached the program. (The places are not compared:
// xdotool reads some managers' frames into them.)
bool settled(const QWidget &window) { return onScreen(window).size == window.geometry().size(); }

class WindowManagerTest : public FormTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (g_display.isEmpty()) {
            GTEST_SKIP() << g_noDisplayReason.toStdString();
        }
        for (const char *tool : {"xprop", "xdotool", GetParam()}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        manager_ = std::make_unique<WindowManager>(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(manager_->waitUntilManaging()) << GetParam() << " did not start";
        ASSERT_TRUE(WindowManager::takesWindows()) << GetParam() << " manages no window";
    }

    // Runs after a fatal failure as well: the manager never outlives its test.
    void TearDown() override
    {
        icon_.reset();
        form.reset();
        manager_.reset();
    }

    // The window shown, placed and given the focus by the window manager.
    void activate(TForm1 &f)
    {
        f.show();
        ASSERT_TRUE(exposed(f));
        f.activateWindow();
        ASSERT_TRUE(
            waitFor([&] { return f.isActiveWindow() && QApplication::focusWidget() && settled(f); },
                    kPatienceMs))
            << "never activated: active " << f.isActiveWindow() << ", focus "
            << (QApplication::focusWidget() != nullptr) << ", size "
            << ::testing::PrintToString(onScreen(f).size);
    }

    // As a user drags the window: the manager moves it; the program did not ask for it. The
    // manager adds its frame to the asked place, so only the change is waited for.
    void moveByTheManager(const QWidget &window, QPoint to)
    {
        const QPoint from = onScreen(window).position;
        const QPoint programFrom = window.geometry().topLeft();
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QString::number(window.winId()), QString::number(to.x()),
             QString::number(to.y())});
        // Moved on the server, and the program has heard of it.
        ASSERT_TRUE(waitFor(
            [&] {
                return onScreen(window).position != from
                       && window.geometry().topLeft() != programFrom && settled(window);
            },
            kPatienceMs))
            << "the manager did not move the window";
    }

    // The user's click on the icon. A real X click, so that the program holds a fresh user
    // time, which the managers want before they hand the focus to a window that asks for it.
    void clickTheIcon(TForm1 &f)
    {
        if (!icon_) {
            icon_ = std::make_unique<QPushButton>(QStringLiteral("icon"));
            icon_->setGeometry(1180, 940, 60, 40);
            QObject::connect(icon_.get(), &QPushButton::clicked, &f, &TForm1::showN1Click);
            icon_->show();
            ASSERT_TRUE(exposed(*icon_));
            ASSERT_TRUE(waitFor([&] { return settled(*icon_); }, kPatienceMs));
        }
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"),
             QString::number(icon_->winId()), QStringLiteral("20"), QStringLiteral("20"),
             QStringLiteral("click"), QStringLiteral("1")});
    }

    // The item chosen by a real click in the open menu, as on the icon's menu.
    void chooseInTheTrayMenu(TForm1 &f, QAction *item)
    {
        f.TrayMenu1->popup(QPoint(900, 600));
        ASSERT_TRUE(exposed(*f.TrayMenu1));
        ASSERT_TRUE(waitFor(
            [&] {
                return QApplication::activePopupWidget() == f.TrayMenu1 && settled(*f.TrayMenu1);
            },
            kPatienceMs));
        const QPoint at = f.TrayMenu1->actionGeometry(item).center();
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"),
             QString::number(f.TrayMenu1->winId()), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // Shown again and active, with the focus and the place it had: each of them comes in its
    // own event from the manager.
    bool shownAgain(TForm1 &f, QWidget *focus, QPoint position)
    {
        return waitFor(
            [&] {
                return f.isVisible() && f.isActiveWindow() && QApplication::focusWidget() == focus
                       && settled(f) && onScreen(f).position == position;
            },
            kPatienceMs);
    }

    std::unique_ptr<WindowManager> manager_;
    std::unique_ptr<QPushButton> icon_;
};

TEST_P(WindowManagerTest, FocusStartsOnTheLogAndTypingChangesNoField)
{
    TForm1 &f = makeForm();
    ASSERT_NO_FATAL_FAILURE(activate(f));
    ASSERT_EQ(QApplication::focusWidget(), f.Memo1);
    QTest::keyClicks(f.Memo1, QStringLiteral("777"));
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("888"));
    for (QLineEdit *field : {f.Edit1, f.loginEdit3, f.passEdit2}) {
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    }
    EXPECT_FALSE(f.saveTimer2.isActive());
}

TEST_P(WindowManagerTest, OnlyAnExpandedPanelTakesTheFocus)
{
    TForm1 &f = makeForm();
    ASSERT_NO_FATAL_FAILURE(activate(f));
    // Every stop of the tab chain, either way, lies outside the collapsed panel. The window
    // itself moves the focus on Tab; the log would take the key as text.
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(&f, step % 2 ? Qt::Key_Backtab : Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_FALSE(f.GroupBox1->isAncestorOf(focus))
            << "step " << step << ": " << focus->metaObject()->className();
    }
    f.N3->trigger();
    ASSERT_EQ(QApplication::focusWidget(), f.Edit1);
    QTest::keyClicks(f.Edit1, QStringLiteral("4242"));
    f.N3->trigger();  // collapsing leaves the field: the edit is saved as after any exit
    EXPECT_FALSE(f.GroupBox1->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("4242"));
    EXPECT_TRUE(f.saveTimer2.isActive());
}

TEST_P(WindowManagerTest, HideAndShowKeepThePlaceAndTheFocus)
{
    TForm1 &f = makeForm();
    ASSERT_NO_FATAL_FAILURE(activate(f));
    f.N3->trigger();
    struct Case {
        const char *how;
        QWidget *focus;
        std::function<void()> hide;
    };
    const Case cases[] = {
        {"Свернуть, focus in the login", f.loginEdit3, [&] { f.MinimizeN2->trigger(); }},
        {"Свернуть, focus in the log", f.Memo1, [&] { f.MinimizeN2->trigger(); }},
        {"Свернуть from the tray menu", f.Edit1, [&] { chooseInTheTrayMenu(f, f.MinimizeN2); }},
        {"minimise by the user", f.passEdit2,
         [&] {
             run(QStringLiteral("xdotool"),
                 {QStringLiteral("windowminimize"), QString::number(f.winId())});
         }},
    };
    QPoint to(194, 102);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        c.focus->setFocus(Qt::MouseFocusReason);
        ASSERT_NO_FATAL_FAILURE(moveByTheManager(f, to));
        const Placement before = onScreen(f);
        ASSERT_NO_FATAL_FAILURE(c.hide());
        ASSERT_TRUE(waitFor([&] { return f.isHidden(); }, kPatienceMs));
        ASSERT_NO_FATAL_FAILURE(clickTheIcon(f));
        const bool back = shownAgain(f, c.focus, before.position);
        const Placement after = onScreen(f);
        EXPECT_TRUE(back) << "visible " << f.isVisible() << " active " << f.isActiveWindow();
        EXPECT_EQ(after.position, before.position);
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(QApplication::focusWidget(), c.focus);
        to += QPoint(37, 23);
    }
}

TEST_P(WindowManagerTest, MaximisedWindowComesBackMaximisedAndThenRestoresItsPlace)
{
    TForm1 &f = makeForm();
    ASSERT_NO_FATAL_FAILURE(activate(f));
    ASSERT_NO_FATAL_FAILURE(moveByTheManager(f, QPoint(150, 90)));
    const Placement normal = onScreen(f);
    f.showMaximized();
    ASSERT_TRUE(waitFor([&] { return f.isMaximized() && settled(f); }, kPatienceMs));
    const Placement maximised = onScreen(f);
    f.MinimizeN2->trigger();
    ASSERT_TRUE(waitFor([&] { return f.isHidden(); }, kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(clickTheIcon(f));
    ASSERT_TRUE(waitFor(
        [&] { return f.isVisible() && f.isActiveWindow() && f.isMaximized() && settled(f); },
        kPatienceMs));
    EXPECT_EQ(onScreen(f).size, maximised.size);
    f.showNormal();
    const bool restored = waitFor(
        [&] {
            return !f.isMaximized() && settled(f) && onScreen(f).size == normal.size
                   && onScreen(f).position == normal.position;
        },
        kPatienceMs);
    EXPECT_TRUE(restored) << "maximised " << f.isMaximized() << " max " << maximised.size.width();
    EXPECT_EQ(onScreen(f).size, normal.size);
    EXPECT_EQ(onScreen(f).position, normal.position);
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest, ::testing::Values("openbox", "icewm"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace marvex::test

int main(int argc, char **argv) { return marvex::test::runOnOwnXServer(argc, argv); }
