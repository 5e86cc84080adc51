#include "app/TrayCountIcon.h"

#include <QCache>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace marvex {

namespace {

const QColor kBadge(0xd3, 0x2f, 0x2f);

// The images are made on the GUI thread only; the caches belong to it. They are never destroyed:
// fonts and pixmaps may not outlive the application object, which ends before static objects.

QPixmap base(const QIcon &icon, int size)
{
    static auto &made = *new QHash<QPair<qint64, int>, QPixmap>;
    const QPair<qint64, int> key(icon.cacheKey(), size);
    if (const auto found = made.constFind(key); found != made.cend()) {
        return *found;
    }
    // The drawings are 16 px: scaled up smoothly rather than picked from a nearest size.
    QPixmap pixmap =
        icon.pixmap(QSize(16, 16)).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(1.0);
    if (made.size() < 4 * static_cast<qsizetype>(std::size(kTrayIconSizes))) {
        made.insert(key, pixmap);
    }
    return pixmap;
}

struct BadgeFont {
    QFont font;
    QRect ink;  // of the text in that font
};

// The largest bold font whose figures fill the badge: condensed figures at 16 px are still
// legible, where a fixed size would make "99+" run off the icon. The search asks for the metrics
// of many pixel sizes, so each text's font at each badge size is found once.
const BadgeFont &badgeFont(const QString &text, int maxWidth, int maxHeight)
{
    static auto &found = *new QHash<QString, BadgeFont>;
    const QString key = text + u'/' + QString::number(maxWidth) + u'/' + QString::number(maxHeight);
    if (const auto known = found.constFind(key); known != found.cend()) {
        return *known;
    }
    if (found.size() > 1000) {
        found.clear();
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setStretch(text.size() > 2 ? QFont::Condensed : QFont::Unstretched);
    font.setHintingPreference(QFont::PreferFullHinting);
    QRect ink;
    for (int px = maxHeight * 2; px > 5; --px) {
        font.setPixelSize(px);
        ink = QFontMetrics(font).tightBoundingRect(text);
        if (ink.width() <= maxWidth && ink.height() <= maxHeight) {
            break;
        }
    }
    return *found.insert(key, BadgeFont{font, ink});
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
    const BadgeFont &badgeFontFound =
        badgeFont(text, size - ends, height - 2 * pad - qCeil(border));
    const QFont font = badgeFontFound.font;
    const QRect ink = badgeFontFound.ink;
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

// A count that comes back (the mail read, then new mail again) gets the icon made before.
QIcon countIcon(const QIcon &newItems, int count)
{
    static auto &made = *new QCache<QPair<qint64, QString>, QIcon>(16);
    const QString text = countBadgeText(count);
    const QPair<qint64, QString> key(newItems.cacheKey(), text);
    if (const QIcon *known = made.object(key)) {
        return *known;
    }
    QIcon icon;
    for (int size : kTrayIconSizes) {
        icon.addPixmap(withBadge(newItems, size, text));
    }
    made.insert(key, new QIcon(icon));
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
