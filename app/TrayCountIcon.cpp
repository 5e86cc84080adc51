#include "app/TrayCountIcon.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace marvex {

namespace {

const QColor kBadge(0xd3, 0x2f, 0x2f);

QPixmap base(const QIcon &icon, int size)
{
    // The drawings are 16 px: scaled up smoothly rather than picked from a nearest size.
    QPixmap pixmap =
        icon.pixmap(QSize(16, 16)).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
}

// The largest bold font whose figures fill the badge: condensed figures at 16 px are still
// legible, where a fixed size would make "99+" run off the icon.
QFont badgeFont(const QString &text, int maxWidth, int maxHeight)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setStretch(text.size() > 2 ? QFont::Condensed : QFont::Unstretched);
    font.setHintingPreference(QFont::PreferFullHinting);
    for (int px = maxHeight * 2; px > 5; --px) {
        font.setPixelSize(px);
        const QRect ink = QFontMetrics(font).tightBoundingRect(text);
        if (ink.width() <= maxWidth && ink.height() <= maxHeight) {
            break;
        }
    }
    return font;
}

QPixmap withBadge(const QIcon &icon, int size, const QString &text)
{
    QPixmap pixmap = base(icon, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int height = qRound(size * 0.69);
    const qreal border = size >= 24 ? size / 24.0 : 0.0;
    const int pad = qMax(1, size / 12);
    // The rounded ends take about half the height of the badge's width.
    const int ends = text.size() > 1 ? height / 2 : 2 * pad;
    const QFont font = badgeFont(text, size - ends, height - 2 * pad - qCeil(border));
    const QRect ink = QFontMetrics(font).tightBoundingRect(text);
    const int width = qMin(size, qMax(height, ink.width() + ends));
    const QRectF badge(size - width, size - height, width, height);
    painter.setPen(border > 0 ? QPen(Qt::white, border) : QPen(Qt::NoPen));
    painter.setBrush(kBadge);
    const qreal inset = border / 2;
    painter.drawRoundedRect(badge.adjusted(inset, inset, -inset, -inset), height / 2.0,
                            height / 2.0);
    // Centred by the figures' own ink, not by the font's line box, which sits them too high.
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QPointF origin(badge.center().x() - ink.width() / 2.0 - ink.left(),
                         badge.center().y() + ink.height() / 2.0 - ink.bottom() - 1);
    painter.drawText(origin, text);
    return pixmap;
}

QPixmap withWarning(const QIcon &icon, int size)
{
    QPixmap faded(size, size);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.55);
    painter.drawPixmap(0, 0, base(icon, size));
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal d = size * 0.72;
    const QRectF mark(size - d, size - d, d, d);
    painter.setPen(QPen(Qt::white, size >= 32 ? 1.5 : 1.0));
    painter.setBrush(kBadge);
    painter.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    // The mark drawn as shapes, so that it is the same on any system's fonts.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const qreal w = qMax(2.0, d * 0.16);
    const QPointF c = mark.center();
    painter.drawRect(QRectF(c.x() - w / 2, mark.top() + d * 0.2, w, d * 0.38));
    painter.drawRect(QRectF(c.x() - w / 2, mark.top() + d * 0.66, w, w));
    return faded;
}

}  // namespace

QString countBadgeText(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QIcon countIcon(const QIcon &newItems, int count)
{
    QIcon icon;
    const QString text = countBadgeText(count);
    for (int size : kTrayIconSizes) {
        icon.addPixmap(withBadge(newItems, size, text));
    }
    return icon;
}

QIcon problemIcon(const QIcon &noMail)
{
    QIcon icon;
    for (int size : kTrayIconSizes) {
        icon.addPixmap(withWarning(noMail, size));
    }
    return icon;
}

}  // namespace marvex
