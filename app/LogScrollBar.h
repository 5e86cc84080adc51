#pragma once

#include <QRect>
#include <QScrollBar>
#include <QStyle>

#include <optional>

namespace marvex {

// The event log's scroll bar. Every appended or trimmed line moves its range or page step,
// and the plain scroll bar repaints itself on each of those, together with everything behind
// it down to the window's background: a few hundred pixels of gradients and translucent lines
// that the raster painter hands to a worker thread. Most of those changes leave the bar as it
// was on screen (while the lines fit in the view the handle fills the groove; with hundreds of
// lines one more moves the handle by less than a pixel), so this bar repaints only when what
// the style draws from could differ from what it last painted.
// When it does repaint while the pointer leaves it alone, it paints in bands of rows few enough
// for the painter to fill them on this thread: handed to the worker, each tall fill costs a
// wake-up and a wait on both threads, many times what the fill itself does. Each band is drawn
// on the window's background into an image of its own height and copied in, which gives the
// pixels of the plain bar over the window's background.
class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the style's drawing depends on: the parts' places, the state, and the ends of the
    // range that styles draw differently (no handle, arrows that cannot move further).
    struct Look {
        QRect rect, groove, slider, subPage, addPage;
        QStyle::State state;
        QStyle::SubControls active;
        bool empty = false;
        bool valueAtMinimum = false, valueAtMaximum = false;
        bool positionAtMinimum = false, positionAtMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    bool paintInBands(QPaintEvent *event);

    std::optional<Look> painted_;  // none until the first paint
};

}  // namespace marvex
