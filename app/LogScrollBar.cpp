#include "app/LogScrollBar.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace marvex {

namespace {

// The raster painter hands a fill of 96 spans or more to its worker threads. A rectangle's
// outline makes two spans a row and one each for its top and bottom, so a band of 44 device rows
// stays below that; each band more repeats the whole drawing of the bar.
constexpr int kBandRows = 44;

}  // namespace

LogScrollBar::LogScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    // Each paint lays the window's background first, as the window would behind the bar, so the
    // widgets behind it need not repaint with it.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    if (drawnFromParts && painted_ && look() == *painted_) {
        return;
    }
    QScrollBar::sliderChange(change);
}

// The plain bar's own drawing, one band at a time into an image of the band's height: the style
// sets clips of its own, so only the image's edge keeps each fill to the band. Only for a bar the
// pointer leaves alone, in a style that tells it when the pointer has left: while the pointer
// hovers or presses a part, which part that is lives inside the plain bar.
bool LogScrollBar::paintInBands(QPaintEvent *event)
{
    if (!testAttribute(Qt::WA_Hover) || underMouse() || isSliderDown()
        || QWidget::mouseGrabber() == this
        || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        return false;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatio();
    const int rows = std::max(1, int(std::floor(kBandRows / ratio)));
    QImage band(QSize(width(), rows) * ratio, QImage::Format_RGB32);
    band.setDevicePixelRatio(ratio);
    const QRect bounds = event->region().boundingRect();
    QPainter out(this);
    out.setCompositionMode(QPainter::CompositionMode_Source);
    for (int top = bounds.top(); top <= bounds.bottom(); top += rows) {
        {
            QPainter painter(&band);
            painter.translate(0, -top);
            // Clipped to the band too: unclipped, the painter still handed the band's fills to
            // its worker thread (seen in the count change benchmark under a debugger).
            painter.setClipRect(QRect(0, top, width(), rows));
            painter.fillRect(QRect(0, top, width(), rows), palette().brush(QPalette::Window));
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
        out.drawImage(QPoint(0, top), band);
    }
    return true;
}

void LogScrollBar::paintEvent(QPaintEvent *event)
{
    if (!paintInBands(event)) {
        {
            QPainter background(this);
            background.fillRect(event->rect(), palette().brush(QPalette::Window));
        }
        QScrollBar::paintEvent(event);
    }
    painted_ = look();
}

}  // namespace marvex
