#include "app/EnvelopeImages.h"

#include <QCache>
#include <QGuiApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

namespace marvex {

namespace {

struct Palette {
    QColor outline, body, light, dark;
};

const Palette kBlue{QColor(0x3d, 0x53, 0x74), QColor(0x84, 0x99, 0xb8), QColor(0xa7, 0xb8, 0xd0),
                    QColor(0x62, 0x79, 0x9c)};
// Greyed, not faded: a translucent image would blur its own edges and vanish on a dark panel.
const Palette kGrey{QColor(0x5c, 0x5c, 0x5c), QColor(0xa4, 0xa4, 0xa4), QColor(0xc6, 0xc6, 0xc6),
                    QColor(0x80, 0x80, 0x80)};
const QColor kLetterEdge(0x6c, 0x6c, 0x6c);
const QColor kLetterLines(0x9a, 0xa6, 0xb8);
// Dark enough that white figures on it have a contrast above 5:1.
const QColor kBadge(0xc6, 0x28, 0x28);

// The drawings are laid out on a 16-unit grid and placed on whole pixels at the size drawn, so
// that the straight edges fall on pixel boundaries: only slanted lines get soft pixels.
class Grid {
public:
    explicit Grid(int pixels) : s_(pixels), line_(qMax(1, qRound(pixels / 20.0))) {}
    int s() const { return s_; }
    int line() const { return line_; }
    int px(qreal units) const { return qRound(units * s_ / 16.0); }
    qreal at(qreal units) const { return units * s_ / 16.0; }
    // A stroke of the outline's width centred here covers whole pixels.
    qreal half() const { return line_ / 2.0; }
    QPen pen(const QColor &color) const
    {
        return QPen(color, line_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    }

private:
    int s_;
    int line_;
};

QImage transparentImage(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// An outline of the outline's width, drawn as the shape in its colour and the shape inset by
// that width over it: a stroked path would soften the corners.
void fillOutlined(QPainter &painter, const QPolygonF &outer, const QPolygonF &inner,
                  const QColor &outline, const QColor &fill)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline);
    painter.drawPolygon(outer);
    painter.setBrush(fill);
    painter.drawPolygon(inner);
}

void fillOutlined(QPainter &painter, const QRect &outer, int line, const QColor &outline,
                  const QColor &fill)
{
    painter.fillRect(outer, outline);
    painter.fillRect(outer.adjusted(line, line, -line, -line), fill);
}

// The open envelope's back and front pocket: the full width from a top edge that rises (or falls)
// from both sides to the middle at apex, down to the bottom of the image; and the same shape
// inset by the outline's width, its slanted edges moved along their normals.
std::pair<QPolygonF, QPolygonF> pocket(const Grid &g, qreal side, qreal apex)
{
    const qreal s = g.s();
    const qreal w = g.line();
    const qreal slope = (apex - side) / (s / 2);
    const qreal drop = w * std::sqrt(1 + slope * slope);
    const QPolygonF outer(
        {QPointF(0, side), QPointF(s / 2, apex), QPointF(s, side), QPointF(s, s), QPointF(0, s)});
    const QPolygonF inner({QPointF(w, side + slope * w + drop), QPointF(s / 2, apex + drop),
                           QPointF(s - w, side + slope * w + drop), QPointF(s - w, s - w),
                           QPointF(w, s - w)});
    return {outer, inner};
}

void drawClosedEnvelope(QPainter &painter, const Grid &g, const Palette &p)
{
    const int top = g.px(3);
    const int bottom = g.px(13);
    const QRect body(0, top, g.s(), bottom - top);
    fillOutlined(painter, body, g.line(), p.outline, p.body);

    // The folds and the flap stay inside the outline.
    const qreal h = g.half();
    painter.save();
    painter.setClipRect(body.adjusted(g.line(), g.line(), -g.line(), -g.line()));
    painter.setPen(g.pen(p.dark));
    painter.drawLine(QPointF(h, bottom - h), QPointF(g.at(6), g.at(7.5)));
    painter.drawLine(QPointF(g.s() - h, bottom - h), QPointF(g.at(10), g.at(7.5)));
    painter.setPen(g.pen(p.outline));
    painter.setBrush(p.light);
    painter.drawPolygon(QPolygonF(
        {QPointF(h, top + h), QPointF(g.s() / 2.0, g.at(9)), QPointF(g.s() - h, top + h)}));
    painter.restore();
}

void drawOpenEnvelope(QPainter &painter, const Grid &g, const Palette &p)
{
    const qreal side = g.px(7);
    const auto [back, backInside] = pocket(g, side, g.at(2));
    fillOutlined(painter, back, backInside, p.outline, p.dark);

    const int letterLeft = g.px(3);
    const QRect letter(letterLeft, 0, g.px(13) - letterLeft, g.px(12));
    fillOutlined(painter, letter, g.line(), kLetterEdge, Qt::white);
    const int textLine = qMax(1, g.line() / 2 + (g.s() >= 32 ? 1 : 0));
    for (const auto &[row, end] : {std::pair{3.0, 11.0}, {5.0, 11.0}, {7.0, 9.0}}) {
        painter.fillRect(QRect(g.px(5), g.px(row), g.px(end) - g.px(5), textLine), kLetterLines);
    }

    const auto [front, frontInside] = pocket(g, side, g.at(12));
    fillOutlined(painter, front, frontInside, p.outline, p.light);
}

// Figures as pixels for the small badges, the same on every system, whatever fonts it has.
struct PixelFont {
    int width;
    int height;
    std::array<const char *, 11> glyphs;  // '0' to '9', then '+'
};

const PixelFont kFigures5x7{
    5,
    7,
    {".###.#...##...##...##...##...#.###.", "..#...##....#....#....#....#...###.",
     ".###.#...#....#...#...#...#...#####", "#####...#...#.....#.....##...#.###.",
     "...#...##..#.#.#..#.#####...#....#.", "######....####.....#....##...#.###.",
     "..##..#...#....####.#...##...#.###.", "#####....#...#...#...#....#....#...",
     ".###.#...##...#.###.#...##...#.###.", ".###.#...##...#.####....#...#..##..",
     ".......#....#..#####..#....#......."}};

const PixelFont kFigures3x5{3,
                            5,
                            {"####.##.##.####", ".#.##..#..#.###", "###..#####..###",
                             "###..#.##..####", "#.##.####..#..#", "####..###..####",
                             "####..####.####", "###..#..#.#..#.", "####.#####.####",
                             "####.####..####", "....#.###.#...."}};

int glyphIndex(QChar c) { return c == u'+' ? 10 : c.unicode() - u'0'; }

int pixelTextWidth(const PixelFont &font, const QString &text)
{
    return static_cast<int>(text.size()) * (font.width + 1) - 1;
}

// Each pixel of the figures a square of scale x scale pixels.
void drawPixelText(QPainter &painter, const PixelFont &font, int scale, const QString &text,
                   QPoint origin, const QColor &color)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char *glyph = font.glyphs[glyphIndex(text[i])];
        const int left = origin.x() + static_cast<int>(i) * (font.width + 1) * scale;
        for (int y = 0; y < font.height; ++y) {
            for (int x = 0; x < font.width; ++x) {
                if (glyph[y * font.width + x] == '#') {
                    painter.fillRect(QRect(left + x * scale, origin.y() + y * scale, scale, scale),
                                     color);
                }
            }
        }
    }
}

struct BadgeFont {
    QFont font;
    QRect ink;  // of the text in that font
};

// The largest bold font whose figures fill the badge. The search asks for the metrics of many
// pixel sizes, so it is made once per badge size and number of figures, for the widest figures
// ("88"): the font's figures are all of one width.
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

void drawBadgeShape(QPainter &painter, const QRect &badge, int figures, qreal border)
{
    const qreal inset = border / 2;
    // One figure on a round disc; more on a rounded box, whose corners leave the figures whole.
    const qreal radius = figures == 1 ? badge.height() / 2.0 : badge.height() * 0.3;
    painter.setPen(border > 0 ? QPen(Qt::white, border) : QPen(Qt::NoPen));
    painter.setBrush(kBadge);
    painter.drawRoundedRect(QRectF(badge).adjusted(inset, inset, -inset, -inset), radius - inset,
                            radius - inset);
}

// The larger figures where they fit, else the smaller ones ("99+" at 16 px).
bool drawPixelBadge(QPainter &painter, int s, const QString &text)
{
    const int scale = s < 28 ? 1 : qMax(2, s / 21);
    const int padding = 1 + scale;
    const int room = qRound(s * 0.72) - 2 * padding;
    const int side = qMax(1, qRound(s / 12.0));
    for (const PixelFont *font : {&kFigures5x7, &kFigures3x5}) {
        const int width = pixelTextWidth(*font, text) * scale;
        const int figuresHeight = font->height * scale;
        if (figuresHeight > room || width + 2 * side > s) {
            continue;
        }
        const int height = figuresHeight + 2 * padding;
        const int badgeWidth = qMin(s, qMax(height, width + 2 * side));
        const QRect badge(s - badgeWidth, s - height, badgeWidth, height);
        drawBadgeShape(painter, badge, static_cast<int>(text.size()), s >= 24 ? 1.0 : 0.0);
        drawPixelText(painter, *font, scale, text,
                      QPoint(badge.left() + (badgeWidth - width) / 2,
                             badge.top() + (height - figuresHeight) / 2),
                      Qt::white);
        return true;
    }
    return false;
}

void drawFontBadge(QPainter &painter, int s, const QString &text)
{
    const int height = qRound(s * 0.56);
    const qreal border = s / 24.0;
    const int pad = qMax(2, qRound(s / 10.0));
    // The rounded ends take about a third of the badge's height each.
    const int ends = text.size() > 1 ? qRound(height * 0.6) : 2 * pad;
    const BadgeFont &fitted =
        badgeFont(QString(text.size(), u'8'), s - ends, height - 2 * pad - qCeil(border));
    const QRect ink = QFontMetrics(fitted.font).tightBoundingRect(text);
    const int width = qMin(s, qMax(height, ink.width() + ends));
    const QRect badge(s - width, s - height, width, height);
    drawBadgeShape(painter, badge, static_cast<int>(text.size()), border);
    // Centred by the figures' own ink, not by the font's line box, which sits them too high.
    painter.setFont(fitted.font);
    painter.setPen(Qt::white);
    const QPointF centre = QRectF(badge).center();
    painter.drawText(QPointF(qRound(centre.x() - ink.width() / 2.0 - ink.left()),
                             qRound(centre.y() + ink.height() / 2.0 - ink.bottom() - 1)),
                     text);
}

// Below this size the figures of a font are a few pixels high and its smoothing turns them into
// a smear, and so are three figures squeezed into any badge: those have figures drawn as pixels.
constexpr int kFontFiguresFrom = 48;

void drawBadge(QPainter &painter, int s, const QString &text)
{
    if ((s < kFontFiguresFrom || text.size() > 2) && drawPixelBadge(painter, s, text)) {
        return;
    }
    drawFontBadge(painter, s, text);
}

// The mark drawn as shapes on whole pixels, so that it is the same on any system's fonts.
void drawProblemMark(QPainter &painter, int s)
{
    const int d = qRound(s * 0.72);
    const QRect mark(s - d, s - d, d, d);
    painter.setPen(s >= 24 ? QPen(Qt::white, qMax(1.0, s / 24.0)) : QPen(Qt::NoPen));
    painter.setBrush(kBadge);
    const qreal inset = painter.pen().style() == Qt::NoPen ? 0.0 : painter.pen().widthF() / 2;
    painter.drawEllipse(QRectF(mark).adjusted(inset, inset, -inset, -inset));
    int w = qMax(1, qRound(d * 0.16));
    if ((d - w) % 2 != 0) {
        ++w;
    }
    const int x = mark.left() + (d - w) / 2;
    painter.fillRect(QRect(x, mark.top() + qRound(d * 0.2), w, qRound(d * 0.4)), Qt::white);
    painter.fillRect(QRect(x, mark.top() + qRound(d * 0.68), w, w), Qt::white);
}

// Draws on demand at the asked size and keeps what it drew: a tray asks again at every repaint.
class EnvelopeEngine : public QIconEngine {
public:
    EnvelopeEngine(TrayImage kind, int count, bool window = false)
        : kind_(kind), count_(count), window_(window)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int pixels = qMin(size.width(), size.height());
        if (pixels <= 0) {
            return {};
        }
        if (const auto found = drawn_.constFind(pixels); found != drawn_.cend()) {
            return *found;
        }
        if (drawn_.size() >= 12) {
            drawn_.clear();
        }
        return *drawn_.insert(pixels, QPixmap::fromImage(drawTrayImage(kind_, pixels, count_)));
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        QPixmap image = pixmap(QSize(1, 1) * qRound(side * ratio), mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawPixmap(QPointF(rect.x() + (rect.width() - side) / 2.0,
                                    rect.y() + (rect.height() - side) / 2.0),
                            image);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    // What a StatusNotifier host is offered to choose from, and a window manager is given as the
    // window's icon: each is drawn then, so the list is short. The tray's sizes at the screen's
    // scale; the window's at the sizes the manager shows it.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        static constexpr int kWindowSizes[] = {16, 24, 32, 48, 64, 128};
        const qreal scale = window_ ? 1.0 : qApp->devicePixelRatio();
        QList<QSize> sizes;
        for (const int size :
             window_ ? std::span<const int>(kWindowSizes) : std::span<const int>(kTrayIconSizes)) {
            const QSize side = QSize(size, size) * scale;
            if (!sizes.contains(side)) {
                sizes.append(side);
            }
        }
        return sizes;
    }

    QIconEngine *clone() const override { return new EnvelopeEngine(kind_, count_, window_); }
    QString key() const override { return QStringLiteral("marvex-envelope"); }

private:
    TrayImage kind_;
    int count_;
    bool window_;
    QHash<int, QPixmap> drawn_;
};

// The icons are made and drawn on the GUI thread only and never destroyed: pixmaps may not
// outlive the application object, which ends before static objects.
const QIcon &keptIcon(TrayImage kind)
{
    static auto &icons = *new QHash<int, QIcon>;
    const int key = static_cast<int>(kind);
    if (const auto found = icons.constFind(key); found != icons.cend()) {
        return *found;
    }
    return *icons.insert(key, QIcon(new EnvelopeEngine(kind, 0)));
}

}  // namespace

QString countBadgeText(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QImage drawTrayImage(TrayImage kind, int pixels, int count)
{
    QImage image = transparentImage(pixels);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Grid grid(pixels);
    switch (kind) {
    case TrayImage::NoMail:
        drawClosedEnvelope(painter, grid, kBlue);
        break;
    case TrayImage::NewItems:
        drawOpenEnvelope(painter, grid, kBlue);
        break;
    case TrayImage::Count:
        drawOpenEnvelope(painter, grid, kBlue);
        drawBadge(painter, pixels, countBadgeText(count));
        break;
    case TrayImage::Problem:
        drawClosedEnvelope(painter, grid, kGrey);
        drawProblemMark(painter, pixels);
        break;
    }
    return image;
}

QIcon noMailIcon() { return keptIcon(TrayImage::NoMail); }
QIcon newItemsIcon() { return keptIcon(TrayImage::NewItems); }
QIcon problemIcon() { return keptIcon(TrayImage::Problem); }
QIcon windowIcon()
{
    static auto &icon = *new QIcon(new EnvelopeEngine(TrayImage::NewItems, 0, true));
    return icon;
}

// A count that comes back (the mail read, then new mail again) gets the icon, and the pixmaps it
// has drawn, made before; counts above 99 share one.
QIcon countIcon(int count)
{
    static auto &made = *new QCache<QString, QIcon>(16);
    const QString text = countBadgeText(count);
    if (const QIcon *known = made.object(text)) {
        return *known;
    }
    QIcon icon(new EnvelopeEngine(TrayImage::Count, count));
    made.insert(text, new QIcon(icon));
    return icon;
}

}  // namespace marvex
