#include "app/LogScrollBar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace marvex {

namespace {

// The raster painter hands a fill of 96 rows or more to its worker threads; a band of 64 device
// rows stays below that even where the paint region puts a gap into some of its rows.
constexpr int kBandRows = 64;

}  // namespace

LogScrollBar::LogScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    QStyle *s = style();
    const auto part = [&](QStyle::SubControl control) {
        return s->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    };
    Look result;
    result.rect = option.rect;
    result.groove = part(QStyle::SC_ScrollBarGroove);
    result.slider = part(QStyle::SC_ScrollBarSlider);
    result.subPage = part(QStyle::SC_ScrollBarSubPage);
    result.addPage = part(QStyle::SC_ScrollBarAddPage);
    result.state = option.state;
    result.active = option.activeSubControls;
    result.empty = option.minimum == option.maximum;
    result.valueAtMinimum = option.sliderValue == option.minimum;
    result.valueAtMaximum = option.sliderValue == option.maximum;
    result.positionAtMinimum = option.sliderPosition == option.minimum;
    result.positionAtMaximum = option.sliderPosition == option.maximum;
    return result;
}

void LogScrollBar::sliderChange(SliderChange change)
{
    // A transient bar shows itself again on every change of its values, which a skipped
    // repaint would lose; the orientation changes the whole drawing.
    const bool drawnFromParts =
        change != SliderOrientationChange
        && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    if (drawnFromParts && hasPainted_ && look() == painted_) {
        return;
    }
    QScrollBar::sliderChange(change);
}

// The plain bar's own drawing, clipped to one band at a time. Only for a bar the pointer leaves
// alone: while it hovers or presses a part, which part that is lives inside the plain bar.
bool LogScrollBar::paintInBands(QPaintEvent *event)
{
    if (underMouse() || isSliderDown() || QWidget::mouseGrabber() == this
        || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        return false;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const QRect bounds = event->region().boundingRect();
    const int rows = std::max(1, int(std::floor(kBandRows / devicePixelRatio())));
    QPainter painter(this);
    for (int top = bounds.top(); top <= bounds.bottom(); top += rows) {
        painter.save();
        painter.setClipRect(QRect(bounds.left(), top, bounds.width(), rows));
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        painter.restore();
    }
    return true;
}

void LogScrollBar::paintEvent(QPaintEvent *event)
{
    if (!paintInBands(event)) {
        QScrollBar::paintEvent(event);
    }
    painted_ = look();
    hasPainted_ = true;
}

}  // namespace marvex
