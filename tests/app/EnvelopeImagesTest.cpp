// The tray and window images as pixels: the size a desktop asks for at each scale, straight edges
// that stay sharp (not a small drawing scaled up), badge figures that stand out from their disc,
// and the icon files on disk that are the same drawing.
#include "app/EnvelopeImages.h"

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace marvex::test {
namespace {

struct Kind {
    const char *name;
    TrayImage image;
    int count;
    std::function<QIcon()> icon;
};

const Kind kKinds[] = {
    {"no mail", TrayImage::NoMail, 0, noMailIcon},
    {"new items", TrayImage::NewItems, 0, newItemsIcon},
    {"count 7", TrayImage::Count, 7, [] { return countIcon(7); }},
    {"count 150", TrayImage::Count, 150, [] { return countIcon(150); }},
    {"problem", TrayImage::Problem, 0, problemIcon},
};

QImage plain(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32); }

// The columns that hold anything.
int inkWidth(const QImage &image)
{
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right - left + 1;
}

// Of the pixels on the image's outline (drawn, beside an empty pixel or the border), the share
// that is only partly covered: a sharp straight edge has none, a scaled-up one a whole row.
double softOutlineShare(const QImage &image)
{
    const QImage im = plain(image);
    auto empty = [&](int x, int y) {
        return x < 0 || y < 0 || x >= im.width() || y >= im.height() || qAlpha(im.pixel(x, y)) == 0;
    };
    int outline = 0, soft = 0;
    for (int y = 0; y < im.height(); ++y) {
        for (int x = 0; x < im.width(); ++x) {
            if (empty(x, y)) {
                continue;
            }
            if (empty(x - 1, y) || empty(x + 1, y) || empty(x, y - 1) || empty(x, y + 1)) {
                ++outline;
                soft += qAlpha(im.pixel(x, y)) < 255;
            }
        }
    }
    return outline == 0 ? 1.0 : double(soft) / outline;
}

std::vector<int> deviceSizes()
{
    std::vector<int> sides;
    for (const int size : kTrayIconSizes) {
        for (const qreal scale : kDesktopScales) {
            sides.push_back(qRound(size * scale));
        }
    }
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    return sides;
}

// Every image comes at the device size asked for, at every size and scale, by both roads a tray
// takes: the pixmap (StatusNotifier, Windows) and painting on a scaled surface (XEmbed). The
// envelope spans the full width in each, so the icon does not change size with its state.
TEST(EnvelopeImages, EachImageHasTheAskedSizeAtEveryScale)
{
    for (const int size : kTrayIconSizes) {
        for (const qreal scale : kDesktopScales) {
            const int device = qRound(size * scale);
            for (const Kind &kind : kKinds) {
                SCOPED_TRACE(testing::Message()
                             << kind.name << " at " << size << " px x " << scale);
                const QIcon icon = kind.icon();
                const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
                ASSERT_EQ(pixmap.size(), QSize(device, device));
                EXPECT_EQ(inkWidth(pixmap.toImage()), device);

                QImage panel(device, device, QImage::Format_ARGB32_Premultiplied);
                panel.fill(Qt::transparent);
                panel.setDevicePixelRatio(double(device) / size);
                QPainter painter(&panel);
                icon.paint(&painter, QRect(0, 0, size, size));
                painter.end();
                panel.setDevicePixelRatio(1.0);
                EXPECT_EQ(plain(panel), plain(drawTrayImage(kind.image, device, kind.count)))
                    << "painted, the image is the drawing at that size";
            }
        }
    }
}

// The outline's straight edges fall on whole pixels at every size. The closed envelope is all
// straight edges; the others have slanted ones and a round badge, yet far fewer soft pixels than
// the 16 px drawing scaled up to the same size.
TEST(EnvelopeImages, StraightEdgesStaySharpAtEverySize)
{
    for (const int device : deviceSizes()) {
        for (const Kind &kind : kKinds) {
            SCOPED_TRACE(testing::Message() << kind.name << " at " << device << " px");
            const double share = softOutlineShare(drawTrayImage(kind.image, device, kind.count));
            if (kind.image == TrayImage::NoMail) {
                EXPECT_EQ(share, 0.0);
            }
            if (device > 16) {
                const QImage scaled =
                    drawTrayImage(kind.image, 16, kind.count)
                        .scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                EXPECT_LT(share, softOutlineShare(scaled) / 2);
            }
        }
    }
}

double luminance(QRgb rgb)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

struct Figures {
    double discLuminance = 0;
    int solid = 0;    // figure pixels with a contrast of 4.5:1 or more against the disc
    int smeared = 0;  // figure pixels that differ from the disc with less contrast than that
    QRect bounds;     // of the solid ones
};

// The badge is what the count image has over the new-items image, each row from its first to
// its last changed pixel (a white figure over the white letter changes nothing there); its disc
// is its commonest colour, and the figures are the pixels inside it that differ from the disc.
Figures figuresOf(int count, int device)
{
    const QImage badged = plain(drawTrayImage(TrayImage::Count, device, count));
    const QImage base = plain(drawTrayImage(TrayImage::NewItems, device));
    std::vector<std::pair<int, int>> rows(device, {device, -1});
    for (int y = 0; y < device; ++y) {
        for (int x = 0; x < device; ++x) {
            if (badged.pixel(x, y) != base.pixel(x, y)) {
                rows[y] = {std::min(rows[y].first, x), std::max(rows[y].second, x)};
            }
        }
    }
    auto inBadge = [&](int x, int y) {
        return y >= 0 && y < device && x >= rows[y].first && x <= rows[y].second;
    };
    // Two pixels in from the badge's edge: its smoothed rim and ring are not figures.
    auto inside = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                if (!inBadge(x + dx, y + dy)) {
                    return false;
                }
            }
        }
        return true;
    };
    QHash<QRgb, int> colours;
    for (int y = 0; y < device; ++y) {
        for (int x = 0; x < device; ++x) {
            if (inBadge(x, y)) {
                ++colours[badged.pixel(x, y)];
            }
        }
    }
    Figures figures;
    if (colours.isEmpty()) {
        return figures;
    }
    const QRgb disc =
        std::max_element(colours.keyValueBegin(), colours.keyValueEnd(), [](auto a, auto b) {
            return a.second < b.second;
        })->first;
    figures.discLuminance = luminance(disc);
    for (int y = 0; y < device; ++y) {
        for (int x = 0; x < device; ++x) {
            if (!inside(x, y) || badged.pixel(x, y) == disc) {
                continue;
            }
            if (contrast(luminance(badged.pixel(x, y)), figures.discLuminance) >= 4.5) {
                ++figures.solid;
                figures.bounds |= QRect(x, y, 1, 1);
            } else {
                ++figures.smeared;
            }
        }
    }
    return figures;
}

// Light figures on a dark disc at every size, with no smear where the badge is smallest: every
// figure pixel there has the full contrast. Above 99 the badge still shows its figures.
TEST(EnvelopeImages, BadgeFiguresStandOutFromTheirDisc)
{
    for (const int device : deviceSizes()) {
        for (const int count : {1, 4, 7, 18, 42, 88, 99, 100, 123456}) {
            SCOPED_TRACE(testing::Message() << count << " at " << device << " px");
            const Figures figures = figuresOf(count, device);
            EXPECT_LT(figures.discLuminance, 0.2) << "a dark disc";
            const int digits = count > 99 ? 3 : count > 9 ? 2 : 1;
            EXPECT_GE(figures.solid, 5 * digits);
            EXPECT_GE(figures.bounds.height(), 5);
            EXPECT_GE(figures.bounds.width(), 2 * digits);
            if (device < 28) {
                EXPECT_EQ(figures.smeared, 0);
            } else {
                EXPECT_LE(figures.smeared, figures.solid);
            }
        }
    }
}

// Each count up to 99 has a picture of its own at the small sizes, where figures most easily run
// into each other or off the badge; above 99 one picture says "99+".
TEST(EnvelopeImages, EachCountUpToNinetyNineHasItsOwnPicture)
{
    for (const int device : {16, 20, 22, 24}) {
        SCOPED_TRACE(device);
        QSet<QByteArray> seen;
        for (int count = 1; count <= 99; ++count) {
            const QImage image = plain(drawTrayImage(TrayImage::Count, device, count));
            seen.insert(
                QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
        }
        EXPECT_EQ(seen.size(), 99);
        const QImage many = drawTrayImage(TrayImage::Count, device, 100);
        EXPECT_EQ(many, drawTrayImage(TrayImage::Count, device, 5000));
        EXPECT_NE(many, drawTrayImage(TrayImage::Count, device, 99));
    }
}

// The installed icons, the .ico and the start-at-login entry's image are files; they must be the
// drawing the window shows (resources/draw-images.sh redraws them).
TEST(EnvelopeImages, IconFilesAreTheWindowsDrawing)
{
    const QDir images(QStringLiteral(MARVEX_SOURCE_DIR "/resources/images"));
    const QStringList files = images.entryList({QStringLiteral("window-*.png")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QImage file = plain(QImage(images.filePath(name)));
        ASSERT_FALSE(file.isNull());
        ASSERT_EQ(file.width(), file.height());
        const QImage drawn = plain(drawTrayImage(TrayImage::NewItems, file.width()));
        int worst = 0;
        for (int y = 0; y < file.height(); ++y) {
            for (int x = 0; x < file.width(); ++x) {
                const QRgb a = file.pixel(x, y), b = drawn.pixel(x, y);
                for (const int shift : {0, 8, 16, 24}) {
                    worst = std::max(worst,
                                     std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
                }
            }
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(EnvelopeImages, BadgeSaysTheCountUpToNinetyNine)
{
    const std::pair<int, const char *> cases[] = {{1, "1"},   {9, "9"},     {42, "42"},
                                                  {99, "99"}, {100, "99+"}, {123456, "99+"}};
    for (const auto &[count, text] : cases) {
        EXPECT_EQ(countBadgeText(count), QString::fromLatin1(text)) << count;
    }
}

}  // namespace
}  // namespace marvex::test
