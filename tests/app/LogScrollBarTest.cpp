#include "FormFixture.h"
#include "app/LogScrollBar.h"

#include <QCoreApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace marvex::test {
namespace {

struct BarCase {
    const char *name;
    Qt::Orientation orientation;
    QSize size;
    int maximum;
    int pageStep;
    int value;
    bool enabled;
};

void configure(QScrollBar &bar, const BarCase &c)
{
    bar.resize(c.size);
    bar.setRange(0, c.maximum);
    bar.setPageStep(c.pageStep);
    bar.setValue(c.value);
    bar.setEnabled(c.enabled);
}

// Painted in bands, the bar must come out as the plain bar paints it, pixel for pixel: with the
// handle filling the groove, at each end and in the middle, short on a long log, disabled, and
// lying flat. The bars are as tall as the log's, so each paints in several bands.
TEST(LogScrollBarTest, PaintsWhatThePlainBarPaints)
{
    const BarCase cases[] = {
        {"lines fit the view", Qt::Vertical, {14, 630}, 0, 12, 0, true},
        {"at the top", Qt::Vertical, {14, 630}, 300, 48, 0, true},
        {"in the middle", Qt::Vertical, {14, 630}, 300, 48, 150, true},
        {"at the bottom", Qt::Vertical, {14, 630}, 300, 48, 300, true},
        {"long log, short handle", Qt::Vertical, {14, 630}, 5000, 48, 5000, true},
        {"disabled", Qt::Vertical, {14, 630}, 300, 48, 100, false},
        {"horizontal", Qt::Horizontal, {768, 14}, 400, 768, 200, true},
    };
    for (const BarCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogScrollBar banded(c.orientation);
        QScrollBar plain(c.orientation);
        configure(banded, c);
        configure(plain, c);
        const QImage expected = plain.grab().toImage();
        const QImage painted = banded.grab().toImage();
        // What makes the bar paint in bands: the style's hover tracking, no pointer on it.
        ASSERT_TRUE(banded.testAttribute(Qt::WA_Hover));
        ASSERT_FALSE(banded.underMouse());
        ASSERT_EQ(painted.size(), expected.size());
        EXPECT_TRUE(painted == expected);
    }
}

using LogScrollBarFormTest = FormTest;

// Line after line in the shown window, each painted before the next comes as ticks come: the
// newest line stays in view, and the log's scroll bar on screen is what painting it afresh
// gives, through the lines that fit the view and the many that do not, whichever repaints the
// bar left out.
TEST_F(LogScrollBarFormTest, ShownLogKeepsItsNewestLineInViewAndItsBarCurrent)
{
    TForm1 &f = makeForm();
    f.show();
    ASSERT_TRUE(waitForFirstFrame());
    QScrollBar *bar = f.Memo1->verticalScrollBar();
    const auto onScreen = [&f](const QWidget *part) {
        const QPoint at = part->mapTo(&f, QPoint(0, 0));
        return f.screen()
            ->grabWindow(f.winId(), at.x(), at.y(), part->width(), part->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    for (int i = 1; i <= 150; ++i) {
        f.Log(QStringLiteral("line %1").arg(i));
        settle();
        if (i == 5 || i == 150) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bar->value(), bar->maximum());
            const QRect newest =
                f.Memo1->cursorRect(QTextCursor(f.Memo1->document()->lastBlock()));
            EXPECT_TRUE(f.Memo1->viewport()->rect().contains(newest));
            EXPECT_TRUE(onScreen(bar) == bar->grab().toImage().convertToFormat(QImage::Format_RGB32));
        }
    }
    EXPECT_GT(bar->maximum(), 0);  // the lines came to fill more than the view
}

}  // namespace
}  // namespace marvex::test
