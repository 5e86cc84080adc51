// The main window's first size on screens small and large, at the desktop's scales: the design's
// size where it fits, else one that leaves the window and its title bar on the screen. Each screen
// is the offscreen platform's, set up by a file, for a probe process that makes the window.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace marvex::test {
namespace {

struct Shown {
    double scale = 0;
    QSize workArea, window, smallest, client;
};

QSize parsedSize(const QString &text)
{
    const QStringList parts = text.split(u'x');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// The screen's size in its own pixels; the offscreen platform, like any that scales by itself,
// takes it in the window's pixels.
Shown probe(int width, int height, double scale)
{
    QTemporaryDir dir;
    QJsonObject screen;
    screen[QStringLiteral("name")] = QStringLiteral("screen");
    screen[QStringLiteral("width")] = qRound(width / scale);
    screen[QStringLiteral("height")] = qRound(height / scale);
    screen[QStringLiteral("logicalDpi")] = 96;
    screen[QStringLiteral("logicalBaseDpi")] = 96;
    screen[QStringLiteral("dpr")] = scale;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{QStringLiteral("screens"), QJsonArray{screen}}}).toJson());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(WINDOW_SIZE_PROBE_PATH), {});
    EXPECT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    const QStringList fields =
        QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(u' ');
    EXPECT_EQ(fields.size(), 5) << fields.join(u' ').toStdString()
                                << child.readAllStandardError().toStdString();
    if (fields.size() != 5) {
        return {};
    }
    return {fields[0].toDouble(), parsedSize(fields[1]), parsedSize(fields[2]),
            parsedSize(fields[3]), parsedSize(fields[4])};
}

TEST(WindowSize, TheWindowFitsTheScreenAtEveryScale)
{
    // A title bar and borders of a window manager, in the screen's pixels, at 100 %.
    constexpr int kTitle = 30, kBorders = 8;
    const struct {
        int width, height;
        double scale;
        bool designFits;
    } cases[] = {
        {1920, 1080, 1.0, true},  {1280, 800, 1.0, true},  {1366, 768, 1.0, true},
        {1280, 800, 1.25, false}, {1280, 800, 1.5, false}, {1920, 1080, 1.5, false},
        {2560, 1440, 2.0, false},
    };
    QSize design;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        const Shown shown = probe(c.width, c.height, c.scale);
        ASSERT_DOUBLE_EQ(shown.scale, c.scale) << "the probe's screen";
        if (c.scale == 1.0 && c.width == 1920) {
            design = shown.window;
            EXPECT_EQ(shown.client, QSize(1108, 675)) << "the design's client area";
        }
        if (c.designFits) {
            EXPECT_EQ(shown.window, design);
        }
        EXPECT_LE(qRound((shown.window.width() + kBorders) * c.scale), c.width);
        EXPECT_LE(qRound((shown.window.height() + kTitle + kBorders) * c.scale), c.height);
        EXPECT_LE(shown.smallest.width(), shown.window.width());
        EXPECT_LE(shown.smallest.height(), shown.window.height());
        // Not shrunk beyond need: the work area's width, less a frame, is used.
        EXPECT_GE(shown.window.width(), std::min(design.width(), shown.workArea.width() - 40));
    }
}

}  // namespace
}  // namespace marvex::test
