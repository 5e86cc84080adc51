// Server text that looks like HTML, where the program shows it: the release's status line and a
// redirect's host in the error box, the count in the tray tooltip, the server's error text and
// the bot's name in the connection dialog. Each is shown as the characters it is; no picture it
// names is loaded (a FIFO named by <img> stays unopened: loading it would block the thread), and
// the ticks go on behind the box.
#include "FormFixture.h"

#include "app/ConnectionSettingsDialog.h"
#include "app/ShownText.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TrustedCa.h"
#include "tools/testca/TestCa.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace marvex::test {
namespace {

using namespace Qt::StringLiterals;

const std::string kHtml = "Content-Type: text/html; charset=utf-8";
const std::string kBusyPage = "<html><a href=\"/marvex/CoreHost/Auth/Login?error=Operation\">"
                              "Сессия занята</a></html>";

// A FIFO that nothing may open. A thread waits to open it as its writer, which it can only do
// once a reader comes: a widget loading it as a picture is let through (and reads its end at
// once), so the test reports the opening instead of hanging in it.
class UntouchedFifo {
public:
    explicit UntouchedFifo(const QString &path) : path_(QFile::encodeName(path))
    {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        if (made_) {
            // Again after each opening: a picture loader may open the file more than once.
            writer_ = std::thread([this] {
                while (!finishing_) {
                    const int fd = ::open(path_.constData(), O_WRONLY | O_CLOEXEC);
                    if (!finishing_) {
                        opened_ = true;
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            });
        }
    }
    ~UntouchedFifo()
    {
        finishing_ = true;
        const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer_.joinable()) {
            writer_.join();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool made() const { return made_; }
    bool opened() const { return opened_; }

private:
    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> opened_{false};
    std::atomic<bool> finishing_{false};
    std::thread writer_;
};

// What each surface gets. "fifo" is relative: rich text looks a relative picture up in the
// current folder, which the fixture makes the FIFO's.
const QStringList kHostile = {
    QStringLiteral("<img src=fifo>"),
    QStringLiteral("<img src=\"/dev/zero\">"),
    QStringLiteral("<b>bold</b>"),
    QStringLiteral("<font size=7 color=red>PASSWORD EXPIRED</font>"),
    QStringLiteral("<a href=\"http://planted.example/\">link</a>"),
};

// Rendered as rich text, "/dev/zero" eats the memory of the whole machine: tried only once the
// FIFO before it has shown the surface plain.
bool tryDevZero(const QString &text)
{
    if (!text.contains(u"/dev/zero"_s) || !::testing::Test::HasFailure()) {
        return true;
    }
    ADD_FAILURE() << "not tried: the surface took the FIFO's <img> for rich text";
    return false;
}

// What a tool tip shows for its text: Qt decides between plain and rich text by the text alone.
QString toolTipShows(const QString &tip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(tip)) {
        document.setHtml(tip);
    } else {
        document.setPlainText(tip);
    }
    return document.toPlainText();
}

class HostileTextTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        cwd_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        fifo_ = std::make_unique<UntouchedFifo>(dir.filePath(QStringLiteral("fifo")));
        ASSERT_TRUE(fifo_->made());
    }
    void TearDown() override
    {
        EXPECT_FALSE(fifo_->opened()) << "a widget opened the FIFO that a server's <img> named";
        fifo_.reset();
        QDir::setCurrent(cwd_);
    }
    TForm1Options siteOptions(const ScriptedServer &site)
    {
        TForm1Options result = options();
        result.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
        return result;
    }

    // Runs ticks every 100 ms while the release fails each time, and watches the boxes: the
    // texts of those that opened, once the server has seen `requests` requests with the first
    // box still open (the ticks went on behind it).
    struct Boxes {
        QStringList texts;
        bool allPlain = true;
        bool ticksBehindBox = false;
    };
    Boxes watchBoxes(TForm1 &f, const ScriptedServer &site, std::size_t requests)
    {
        f.timeBox1->setChecked(false);
        f.session().state().CheckPeriodMs = 100;
        f.Timer1.start(10);
        Boxes boxes;
        QMessageBox *current = nullptr;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            if (box != current) {
                current = box;
                boxes.texts << box->text();
                boxes.allPlain = boxes.allPlain && box->textFormat() == Qt::PlainText;
                box->grab();  // painted now, pictures and all, were it rich text
            }
            if (site.requests().size() >= requests) {
                boxes.ticksBehindBox = true;
                box->close();
            }
        });
        closer.start();
        waitFor([&] { return boxes.ticksBehindBox && !QApplication::activeModalWidget(); }, 8000);
        f.Timer1.stop();
        // A box that would follow once the first is closed.
        QTest::qWait(300);
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes.texts << box->text();
            box->close();
        }
        return boxes;
    }

    std::unique_ptr<UntouchedFifo> fifo_;
    QString cwd_;
};

// Three ticks in a row, each release answered with a status line of its own: one box, with the
// first line as it came, and the ticks behind it on time.
TEST_F(HostileTextTest, ReleaseStatusLineIsShownLiterallyInOneBox)
{
    for (const QString &text : kHostile) {
        SCOPED_TRACE(text.toStdString());
        if (!tryDevZero(text)) {
            continue;
        }
        ScriptedServer site;
        for (int tick = 1; tick <= 3; ++tick) {
            site.enqueue(httpAnswer("HTTP/1.1 200 OK", {kHtml}, kBusyPage));
            site.enqueue(
                httpAnswer(QStringLiteral("HTTP/1.1 500 %1 #%2").arg(text).arg(tick).toStdString(),
                           {kHtml}, "down"));
        }
        TForm1 f(siteOptions(site));
        const Boxes boxes = watchBoxes(f, site, 6);
        EXPECT_TRUE(boxes.ticksBehindBox);
        EXPECT_TRUE(boxes.allPlain);
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("HTTP/1.1 500 %1 #1.").arg(text)});
    }
}

// The release is sent on to a host whose name is markup; the box names it as it is.
TEST_F(HostileTextTest, RedirectHostIsShownLiterallyInTheBox)
{
    for (const QString &host : {QStringLiteral("<img src=fifo>"), QStringLiteral("<b>bold"),
                                QStringLiteral("<font size=7 color=red>big")}) {
        SCOPED_TRACE(host.toStdString());
        ScriptedServer site;
        for (int tick = 1; tick <= 3; ++tick) {
            site.enqueue(httpAnswer("HTTP/1.1 200 OK", {kHtml}, kBusyPage));
            site.enqueue(httpAnswer("HTTP/1.1 302 Found",
                                    {"Location: http://" + host.toStdString() + "/x"}, ""));
        }
        TForm1 f(siteOptions(site));
        const Boxes boxes = watchBoxes(f, site, 6);
        EXPECT_TRUE(boxes.allPlain);
        ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(u'\n').toStdString();
        EXPECT_TRUE(boxes.texts[0].contains(host)) << boxes.texts[0].toStdString();
    }
}

// The count cut from the page goes to the log, the tray tooltip and the notice as it is.
TEST_F(HostileTextTest, CountTextIsShownLiterallyInTheTooltip)
{
    for (const QString &text : kHostile) {
        SCOPED_TRACE(text.toStdString());
        if (!tryDevZero(text)) {
            continue;
        }
        ScriptedServer site;
        const QString count = QStringLiteral("5 ") + text;
        site.enqueue(httpAnswer(
            "HTTP/1.1 200 OK", {kHtml},
            (QStringLiteral("<html><body><h1>Документы на исполнении</h1><ul><li><a href=\"#\">"
                            "Новые</a> <a href=\"#\" class=\"muted\">%1</a></li><li><a "
                            "href=\"#\">Не рассмотрено</a></li></ul></body></html>")
                 .arg(count))
                .toStdString()));
        TForm1 f(siteOptions(site));
        f.timeBox1->setChecked(false);
        f.session().state().LoggedIn = 1;
        notifier.sent.clear();
        f.Timer1Timer();
        // The count ends where the page's link does.
        const QString expected =
            QStringLiteral("новых писем: ") + count.left(count.indexOf(u"</a>"_s));
        ASSERT_EQ(notifier.sent, QStringList{expected});
        EXPECT_EQ(f.trayHint(), expected);
        EXPECT_EQ(toolTipShows(f.TrayIcon1->toolTip()), expected);
        // Shown the way Qt shows a widget's tool tip, pictures loaded if it were rich text.
        QToolTip::showText(QPoint(20, 20), f.TrayIcon1->toolTip());
        for (QWidget *tip : QApplication::topLevelWidgets()) {
            if (tip->inherits("QTipLabel")) {
                tip->grab();  // painted now, not when the event loop gets to it
            }
        }
        QToolTip::hideText();
    }
}

// Plain text is never escaped: the entities would show.
TEST(PlainToolTip, OnlyWhatQtTakesForRichTextIsEscaped)
{
    const QString cases[] = {QStringLiteral("нет писем"), QStringLiteral("a & b"),
                             QStringLiteral("1 < 2"),     QStringLiteral("&lt;b&gt;"),
                             QStringLiteral("<b>x</b>"),  QStringLiteral("<img src=a> & <")};
    for (const QString &text : cases) {
        EXPECT_EQ(toolTipShows(plainToolTip(text)), text) << text.toStdString();
    }
}

// The dialog's outcome of a check: the Marvex server's failure text (here, the host a redirect
// names) and the bot's name that getMe gives.
TEST_F(HostileTextTest, ServerErrorAndBotNameAreShownLiterallyInTheDialog)
{
    const testca::TestCa ca;
    const test::TrustedCa trusted(ca);
    const testca::KeyPair pair = ca.issue({"localhost"});
    for (const QString &text : kHostile) {
        SCOPED_TRACE(text.toStdString());
        if (!tryDevZero(text)) {
            continue;
        }
        ScriptedServer site;
        // The Location's authority, up to its port or path.
        QString host = text;
        host.truncate(std::min(text.indexOf(u'/') < 0 ? text.size() : text.indexOf(u'/'),
                               text.indexOf(u':') < 0 ? text.size() : text.indexOf(u':')));
        site.enqueue(
            httpAnswer("HTTP/1.1 302 Found", {"Location: http://" + host.toStdString()}, ""));
        ScriptedServer bot(ScriptedServer::Options{true, pair.certPem, pair.keyPem});
        const QJsonObject name{{QStringLiteral("username"), text}};
        bot.enqueue(httpAnswer("HTTP/1.1 200 OK", {"Content-Type: application/json; charset=utf-8"},
                               QJsonDocument(QJsonObject{{QStringLiteral("ok"), true},
                                                         {QStringLiteral("result"), name}})
                                   .toJson(QJsonDocument::Compact)
                                   .toStdString()));

        ConnectionSettingsDialog d(dir.path(), {});
        d.show();
        d.siteHostEdit->setText(site.hostPort());
        d.tokenEdit->setText(QStringLiteral("123:abc"));
        d.apiHostEdit->setText(QStringLiteral("localhost:%1").arg(bot.port()));
        d.check();
        d.grab();  // the labels painted with what the check left in them
        EXPECT_EQ(d.botOutcome->text(), QStringLiteral("Бот найден: @%1.").arg(text));
        EXPECT_TRUE(d.siteOutcome->text().contains(host.toLower()))
            << d.siteOutcome->text().toStdString();
        for (QLabel *label : {d.siteOutcome, d.botOutcome, d.saveOutcome, d.refusalNote}) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace marvex::test
