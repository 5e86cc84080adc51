/*
 * Checks the tray side of the program: tooltip, image, menus, the gestures on the settings boxes,
 * and how minimising and hiding depend on a notification area being there. The form tests drive a
 * TForm1 held by the fixture through triggered actions, simulated double clicks and directly
 * emitted tray signals, then read back widgets, icon and recorded messages. The presenter tests
 * need no window: they feed changes to a TrayPresenter bound to a bare QSystemTrayIcon, and later
 * steps build on the state that earlier ones left. The last test covers the conversion of a
 * balloon's display time to clock time.
 */
#include "FormFixture.h"

#include "app/EnvelopeImages.h"
#include "app/ShownText.h"
#include "app/TrayPresenter.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTest>

#include <limits>

namespace marvex::test {
namespace {

using TrayTest = FormTest;

TEST_F(TrayTest, HintIsCutAtOneHundredTwentySevenCharacters)
{
    TForm1 &f = makeForm();
    // The prefix has 13 characters, so with 117 sevens the text is 130 long, three over the limit:
    // the cut must drop exactly the last three sevens and add no ellipsis.
    const QString longHint = QStringLiteral("новых писем: ") + QString(117, QLatin1Char('7'));
    ASSERT_EQ(longHint.size(), 130);
    f.setTrayHint(longHint);
    EXPECT_EQ(f.trayHint(), longHint.left(127));
    f.setTrayHint(QStringLiteral("новых писем: 3"));
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
    // An empty hint is accepted and replaces the old one. Qt compares a null and an empty QString
    // as equal, so either form passes here.
    f.setTrayHint(QString());
    EXPECT_EQ(f.trayHint(), QString());
    f.setTrayHint(QStringLiteral("нет писем"));
    EXPECT_EQ(f.trayHint(), QStringLiteral("нет писем"));
}

TEST_F(TrayTest, ImageFollowsTheIndex)
{
    TForm1 &f = makeForm();
    // cacheKey identifies an icon's shared data, not its look. Index 0 must therefore bring back
    // the same stored icon: an identical picture drawn anew would carry another key and fail the
    // last check.
    const qint64 none = f.TrayIcon1->icon().cacheKey();
    f.setTrayIconIndex(1);
    EXPECT_EQ(f.trayIconIndex(), 1);
    const qint64 fresh = f.TrayIcon1->icon().cacheKey();
    EXPECT_NE(fresh, none);
    // Setting the index it already has must leave the icon's data as it was, with no redraw.
    f.setTrayIconIndex(1);
    EXPECT_EQ(f.TrayIcon1->icon().cacheKey(), fresh);
    f.setTrayIconIndex(0);
    EXPECT_EQ(f.TrayIcon1->icon().cacheKey(), none);
}

TEST_F(TrayTest, MenusHaveTheirItemsInOrder)
{
    TForm1 &f = makeForm();
    QStringList tray;
    for (QAction *action : f.TrayMenu1->actions()) {
        // Separators are entered as "|", so one list comparison checks the grouping as well as the
        // order.
        tray << (action->isSeparator() ? QStringLiteral("|") : action->text());
    }
    // Ours above "Завершить", which stays last, away from the items used every day.
    EXPECT_EQ(tray, (QStringList{QStringLiteral("Открыть "), QStringLiteral("|"),
                                 QStringLiteral("Свернуть"), QStringLiteral("|"),
                                 QStringLiteral("Открыть почту Marvex"),
                                 QStringLiteral("Проверить сейчас"), QStringLiteral("|"),
                                 QStringLiteral("Завершить")}));
    EXPECT_EQ(f.TrayMenu1->actions().last(), f.closeN3);
    EXPECT_EQ(f.TrayIcon1->contextMenu(), f.TrayMenu1);
    EXPECT_EQ(f.N3->text(), QStringLiteral("Настройки"));
    EXPECT_EQ(f.N4->text(), QStringLiteral("Инструкция"));
    // Neither item opens a submenu; a click on it acts directly.
    EXPECT_EQ(f.N3->menu(), nullptr);
    EXPECT_EQ(f.N4->menu(), nullptr);
    // Ours come after the designed two.
    const QList<QAction *> bar = f.menuBar()->actions();
    // A failed size check ends the test here, because the lines below index up to bar[3].
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(bar[0], f.N3);
    EXPECT_EQ(bar[1], f.N4);
    EXPECT_EQ(bar[2]->menu(), f.ParamsN5);
    EXPECT_EQ(bar[3], f.AboutN9);
    EXPECT_EQ(f.AboutN9->text(), QStringLiteral("О программе"));
    // Compares pointers, not captions, so it holds through a change of wording and proves that
    // CheckNowN10 is the very action found in the tray menu.
    EXPECT_EQ(f.ParamsN5->actions(),
              (QList<QAction *>{f.ConnectionN6, f.AutostartN7, f.CheckNowN10}));
    EXPECT_TRUE(f.TrayMenu1->actions().contains(f.CheckNowN10)) << "one command in both menus";
    EXPECT_TRUE(f.AutostartN7->isCheckable());
}

TEST_F(TrayTest, SettingsPanelTogglesBetweenCollapsedAndExpanded)
{
    TForm1 &f = makeForm();
    f.show();
    EXPECT_EQ(f.GroupBox1->height(), 7);
    f.N3->trigger();
    // The panel grows from 7 to 67 pixels, and the second trigger must bring it back to exactly 7.
    EXPECT_EQ(f.GroupBox1->height(), 67);
    f.N3->trigger();
    EXPECT_EQ(f.GroupBox1->height(), 7);
}

TEST_F(TrayTest, CtrlShiftDoubleClickOnPasswordBoxTogglesHiddenOptions)
{
    TForm1 &f = makeForm();
    f.show();
    // The start message goes out with the first frame. Waiting for it makes the count of one at
    // the end of the test definite.
    ASSERT_TRUE(waitForFirstFrame());
    f.N3->trigger();
    // A point near the group box's corner, clear of the input field inside, so that the box itself
    // gets the double click.
    const QPoint onFrame(3, 3);
    struct Gesture {
        Qt::KeyboardModifiers modifiers;
        bool toggles;
    };
    // Ctrl and Shift are both required, and Alt on top of them does not block the gesture.
    const Gesture gestures[] = {
        {Qt::NoModifier, false},
        {Qt::ControlModifier, false},
        {Qt::ShiftModifier, false},
        {Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, true},
    };
    for (const Gesture &g : gestures) {
        SCOPED_TRACE(static_cast<int>(g.modifiers));
        // Read anew for each row because the state carries over: the fifth row shows the hidden
        // options and the sixth hides them again, so a fixed expectation would fit just one of
        // them.
        const bool hiddenBefore = f.GroupBox5->isHidden();
        QTest::mouseDClick(f.GroupBox4, Qt::LeftButton, g.modifiers, onFrame);
        EXPECT_EQ(f.GroupBox5->isHidden(), g.toggles ? !hiddenBefore : hiddenBefore);
    }
    // On the field itself the gesture does nothing.
    const bool hiddenBefore = f.GroupBox5->isHidden();
    // With no position given, QTest clicks the centre of the widget, which is the field and not
    // the frame around it.
    QTest::mouseDClick(f.passEdit2, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.GroupBox5->isHidden(), hiddenBefore);
    EXPECT_TRUE(notifier.sent.size() == 1) << "only the start message";
}

TEST_F(TrayTest, CtrlShiftDoubleClickOnChatIdBoxSendsTestMessage)
{
    TForm1 &f = makeForm();
    f.show();
    f.N3->trigger();
    // Emptied after the showing, so that what is compared below comes from the gestures.
    notifier.sent.clear();
    QTest::mouseDClick(f.GroupBox2, Qt::LeftButton, Qt::ControlModifier, QPoint(3, 3));
    QTest::mouseDClick(f.GroupBox2, Qt::LeftButton, Qt::ShiftModifier, QPoint(3, 3));
    // Even with both modifiers, a double click on the field itself sends nothing; the box must be
    // the target.
    QTest::mouseDClick(f.Edit1, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(notifier.sent.isEmpty());
    QTest::mouseDClick(f.GroupBox2, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier,
                       QPoint(3, 3));
    EXPECT_EQ(notifier.sent, QStringList{QStringLiteral("тестовое сообщение")});
    // The two boxes share the gesture but not its effect: this one sends a message and leaves the
    // hidden options hidden.
    EXPECT_TRUE(f.GroupBox5->isHidden());
}

TEST_F(TrayTest, HideAndShowKeepTheMaximisedState)
{
    TForm1 &f = makeForm();
    f.show();
    f.showMaximized();
    ASSERT_TRUE(f.isMaximized());

    f.MinimizeN2->trigger();
    EXPECT_TRUE(f.isHidden());
    f.MinimizeN2->trigger();
    EXPECT_TRUE(f.isHidden()) << "Свернуть while hidden leaves it hidden";
    f.showN1->trigger();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMaximized());

    // A minimise by the user hides the program too, and the tray click brings it back.
    f.setWindowState(f.windowState() | Qt::WindowMinimized);
    // Waits instead of checking at once, since the hide that follows a minimise may need a turn of
    // the event loop.
    EXPECT_TRUE(waitFor([&] { return f.isHidden(); }, kPatienceMs));
    // Emitting the signal stands in for a real click, so the test needs no desktop panel.
    emit f.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMaximized());
    EXPECT_FALSE(f.isMinimized());

    // A normal window comes back normal; "Открыть " on a shown window keeps it shown.
    f.showNormal();
    f.MinimizeN2->trigger();
    f.showN1->trigger();
    f.showN1->trigger();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMaximized());
    // Hiding and showing leave the tooltip alone.
    EXPECT_EQ(f.trayHint(), QStringLiteral("нет писем"));
}

TEST_F(TrayTest, DoubleClickOnTheIconShowsOnce)
{
    TForm1 &f = makeForm();
    f.show();
    f.MinimizeN2->trigger();
    ASSERT_TRUE(f.isHidden());
    // Sent without the Trigger that precedes it in a real double click, to show that DoubleClick
    // by itself does nothing. If it acted too, one double click would be handled twice.
    emit f.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(f.isHidden()) << "the first click's Trigger is what shows it";
    emit f.TrayIcon1->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(f.isHidden());
    emit f.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(TrayTest, WithoutANotificationAreaTheWindowIsNeverHidden)
{
    TForm1 &f = makeForm(false);
    f.show();
    f.setWindowState(f.windowState() | Qt::WindowMinimized);
    // A wrong hide could arrive late, so events run for 50 ms before the window is checked to be
    // still there.
    QTest::qWait(50);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());
    f.showNormal();
    // With nowhere to hide to, "Свернуть" falls back to an ordinary minimise; a hidden window
    // would leave the user no way to reach it.
    f.MinimizeN2->trigger();
    QTest::qWait(50);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());
    f.showN1->trigger();
    EXPECT_FALSE(f.isMinimized());
}

// At login the program may start before the panel that holds the notification area.
TEST_F(TrayTest, NotificationAreaAppearingLaterTakesOverMinimising)
{
    bool trayThere = false;
    TForm1Options later = options();
    // Captures the flag by reference, so the same form gets a different answer once the flag
    // flips. The test passes only if the form asks again when minimised, not just at creation.
    later.trayAvailable = [&trayThere] { return trayThere; };
    form = std::make_unique<TForm1>(later);
    TForm1 &f = *form;
    f.show();
    // Asked for from the start, so the desktop adds it once its area exists.
    EXPECT_TRUE(f.TrayIcon1->isVisible());
    // Sets the image while there is no area yet and keeps its key, to check later that the area's
    // arrival resets neither image nor tooltip.
    const qint64 newItems = [&] {
        f.setTrayIconIndex(1);
        return f.TrayIcon1->icon().cacheKey();
    }();
    f.setTrayHint(QStringLiteral("новых писем: 2"));

    f.setWindowState(f.windowState() | Qt::WindowMinimized);
    QTest::qWait(50);
    EXPECT_TRUE(f.isVisible()) << "no notification area yet: the window stays on the taskbar";
    f.showN1->trigger();
    // The window must be out of the minimised state here, otherwise the next minimise would be no
    // change and trigger nothing.
    ASSERT_FALSE(f.isMinimized());

    trayThere = true;
    f.setWindowState(f.windowState() | Qt::WindowMinimized);
    EXPECT_TRUE(waitFor([&] { return f.isHidden(); }, kPatienceMs));
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 2"));
    EXPECT_EQ(f.TrayIcon1->icon().cacheKey(), newItems);
    f.showN1->trigger();
    EXPECT_TRUE(f.isVisible());
    f.MinimizeN2->trigger();
    EXPECT_TRUE(f.isHidden());
}

TEST_F(TrayTest, EndClosesTheWindowAndSignalsTheEnd)
{
    TForm1 &f = makeForm();
    f.show();
    int ends = 0;
    QObject::connect(&f, &TForm1::closed, [&] { ++ends; });
    f.closeN3->trigger();
    EXPECT_FALSE(f.isVisible());
    // Exactly one signal: a second would make listeners handle the end twice.
    EXPECT_EQ(ends, 1);
    // A timer left running would start another check after the window has closed.
    EXPECT_FALSE(f.Timer1.isActive());
}

// The tray follows the monitor's events as they come: a new count's tooltip and badge change in
// the same step (never the new hint over the old count's badge), the problem image and tooltip
// cover both while monitoring does not work, and the count comes back when it works again.
TEST(TrayPresenterTest, HintBadgeAndProblemFollowTheEventsInOrder)
{
    QSystemTrayIcon icon;
    bool notices = true;
    TrayPresenter tray(icon, [&] { return notices; }, [](const QString &, const QString &) {});
    const QIcon noMail = noMailIcon();
    // QIcon has no equality operator and separately built icons differ in cacheKey, so the
    // pictures are compared as 22-pixel images.
    auto shown = [&] { return icon.icon().pixmap(22).toImage(); };
    auto badge = [&](int count) { return countIcon(count).pixmap(22).toImage(); };
    const QString noConnection =
        QStringLiteral("Мониторинг не работает: нет связи с сайтом Marvex");

    // The steps run in order on one presenter. "site back" carries no count of its own, so the
    // tooltip and badge of five must come from what the presenter kept during the problem.
    struct Step {
        const char *what;
        std::function<void()> event;
        QString tip;
        QImage image;
    } const steps[] = {
        {"three new",
         [&] {
             tray.countChanged({0, 3, QStringLiteral("новых писем: 3")});
         },
         QStringLiteral("новых писем: 3"), badge(3)},
        {"five new",
         [&] {
             tray.countChanged({3, 5, QStringLiteral("новых писем: 5")});
         },
         QStringLiteral("новых писем: 5"), badge(5)},
        {"site lost", [&] { tray.problemChanged(MonitoringProblem::NoConnection); }, noConnection,
         problemIcon().pixmap(22).toImage()},
        {"site back", [&] { tray.problemChanged(MonitoringProblem::None); },
         QStringLiteral("новых писем: 5"), badge(5)},
        {"count down to two, tooltip kept",
         [&] {
             // An empty tooltip in the change means "keep the last one": the badge drops to 2
             // while the text still says 5.
             tray.countChanged({5, 2, QString()});
         },
         QStringLiteral("новых писем: 5"), badge(2)},
        {"no mail",
         [&] {
             tray.countChanged({2, 0, QStringLiteral("нет писем")});
         },
         QStringLiteral("нет писем"), noMail.pixmap(22).toImage()},
    };
    // Guards the comparisons below: if both badges looked alike, a stale one would go unnoticed,
    // and two null images would compare as equal.
    ASSERT_NE(badge(3), badge(5));
    ASSERT_FALSE(badge(5).isNull());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.event();
        EXPECT_EQ(icon.toolTip(), step.tip);
        EXPECT_EQ(shown(), step.image);
    }
}

// Only new mail is news: a count that rose reaches the desktop, one that fell (mail read
// elsewhere) or went to none changes the tooltip alone, and the setting silences all of them.
TEST(TrayPresenterTest, OnlyARisenCountIsNotified)
{
    QSystemTrayIcon icon;
    bool notices = true;
    QStringList notified;
    TrayPresenter tray(icon, [&] { return notices; },
                       [&](const QString &title, const QString &text) {
                           notified << title + QStringLiteral(" | ") + text;
                       });
    const auto news = [](int count) {
        return QStringLiteral("Мониторинг почты Marvex | новых писем: %1\nНажмите, чтобы открыть "
                              "почту.")
            .arg(count);
    };
    const auto hint = [](int count) { return QStringLiteral("новых писем: %1").arg(count); };
    // A change holds the old count, the new count and the tooltip. A notice is due when the new
    // count is higher and the setting is on. The rise to four is silent, and the next row, four to
    // seven, must announce seven alone, without making up for the missed one.
    const struct {
        const char *what;
        CountChange change;
        bool enabled;
        QString tip;
        QString notice;  // empty: none
    } cases[] = {
        {"none to three", {0, 3, hint(3)}, true, hint(3), news(3)},
        {"three to five", {3, 5, hint(5)}, true, hint(5), news(5)},
        {"five down to two", {5, 2, hint(2)}, true, hint(2), {}},
        {"two to no mail", {2, 0, QStringLiteral("нет писем")}, true, QStringLiteral("нет писем"),
         {}},
        {"none to four, switched off", {0, 4, hint(4)}, false, hint(4), {}},
        {"four to seven", {4, 7, hint(7)}, true, hint(7), news(7)},
        {"a zero that is not \"нет писем\"", {7, 0, QString()}, true, hint(7), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The presenter reads this variable through its callback, so a switch takes effect on the
        // next change without a new presenter.
        notices = c.enabled;
        notified.clear();
        tray.countChanged(c.change);
        EXPECT_EQ(icon.toolTip(), c.tip);
        // Compares whole lists, so a notice shown twice fails as surely as a missing one.
        EXPECT_EQ(notified, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    }
}

// A balloon timed by the program's clock stays up its real time whatever pace libfaketime sets
// (the demo's --fast is "+0 x60"); a FAKETIME value without a usable rate leaves the time as it
// is.
TEST(TrayBalloonTime, FollowsTheClocksPace)
{
    // The result is 15000 times the rate after "x": 60 gives 900000 and 0.5 gives 7500. A missing,
    // zero, negative or NaN rate leaves 15000. The ends are clamped: 1e300 stops at the largest
    // int instead of overflowing, and 1e-9, which would round to 0, gives 1.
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
        EXPECT_EQ(clockMsFor(15000, QByteArray(c.fakeTime)), c.clockMs) << c.fakeTime;
    }
}

}  // namespace
}  // namespace marvex::test
