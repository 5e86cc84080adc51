/*
 * Checks the wording of an error's text and of the program's title, then that an error thrown in a
 * window's timer tick is shown in a message box without ending the ticks. The last test runs on
 * the event loop: a second timer polls for the modal box, reads it and closes it while the
 * window's own timer keeps counting.
 */
#include "FormFixture.h"

#include "app/ErrorReport.h"
#include "core/Error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace marvex::test {
namespace {

TEST(WithFullStop, AddsAFullStopUnlessTheLastCharacterIsAFullStopOrBelowIt)
{
    // "Below" goes by character code: ')' is 0x29 and '-' is 0x2D, under the full stop's 0x2E, so
    // nothing is added after them, while '/' is 0x2F and gets one.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Socket Error # 10061 Connection refused", "Socket Error # 10061 Connection refused."},
        {"HTTP/1.1 500 Internal Server Error", "HTTP/1.1 500 Internal Server Error."},
        {"Сессия закрыта", "Сессия закрыта."},
        {"Done.", "Done."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Ошибка!", "Ошибка!"},
        {"trailing blank ", "trailing blank "},
        {"dash-", "dash-"},
        {"slash/", "slash/."},
        {"digit 7", "digit 7."},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(ApplicationTitle, CutsAtTheFirstFullStopAndLowersLaterLetters)
{
    EXPECT_EQ(applicationTitle(QStringLiteral("marvex-monitor")), QStringLiteral("Marvex-monitor"));
    EXPECT_EQ(applicationTitle(QStringLiteral("MarvexMonitor.exe")),
              QStringLiteral("Marvexmonitor"));
    EXPECT_EQ(applicationTitle(QStringLiteral("a.b.c")), QStringLiteral("A"));
    EXPECT_EQ(applicationTitle(QStringLiteral(".hidden")), QString());
}

// A window whose monitoring tick fails once.
class FailingTickForm : public TForm1 {
public:
    using TForm1::TForm1;
    void Timer1Timer() override
    {
        ++ticks;
        if (ticks == 1) {
            throw Error(QStringLiteral("Сбой в такте таймера"));
        }
    }
    int ticks = 0;
};

using ErrorReportTest = FormTest;

TEST_F(ErrorReportTest, ErrorInATimerTickIsShownAndTheNextTickStillComes)
{
    FailingTickForm f(options());
    f.Timer1.start(50);
    QString shownText, shownTitle;
    int ticksAtBox = 0;
    int ticksBehindBox = 0;
    QElapsedTimer sinceBox;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        // This runs every 20 ms while the box is open; the clock, not yet started, marks the first
        // sight of it, so the texts and the tick count are taken once.
        if (!sinceBox.isValid()) {
            sinceBox.start();
            shownText = box->text();
            shownTitle = box->windowTitle();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            ticksAtBox = f.ticks;
        }
        // The box's own loop goes on with the ticks; close it once a few have come.
        ticksBehindBox = f.ticks - ticksAtBox;
        // The time limit closes the box even if no ticks come, so the test fails below instead of
        // hanging in the box's loop.
        if (ticksBehindBox >= 3 || sinceBox.elapsed() > kPatienceMs) {
            box->close();
        }
    });
    closer.start();
    // There is no modal widget before the box opens either, hence the check that it was seen.
    ASSERT_TRUE(
        waitFor([&] { return sinceBox.isValid() && !QApplication::activeModalWidget(); }, kPatienceMs));
    EXPECT_EQ(shownText, QStringLiteral("Сбой в такте таймера."));
    EXPECT_EQ(shownTitle, QStringLiteral("App_tests"));
    EXPECT_GE(ticksBehindBox, 3);
    const int ticksAfterBox = f.ticks;
    ASSERT_TRUE(waitFor([&] { return f.ticks > ticksAfterBox; }, kPatienceMs));
    EXPECT_TRUE(f.Timer1.isActive());
}

}  // namespace
}  // namespace marvex::test
