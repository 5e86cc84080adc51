#include "FormFixture.h"

#include "app/EnvelopeImages.h"

#include "settings/ConnectionSettings.h"

#include <QScreen>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QThread>

namespace marvex::test {
namespace {

const QString kLoginHint =
    QStringLiteral("Введите в разделе Настройки, логин и пароль от сайта Marvex.");
const QString kChatHint =
    QStringLiteral("Чтобы получать уведомления, укажите id телеграм чата в разделе Настройки.");
const QString kHours = QStringLiteral("Время мониторинга сайта с 8.00 до 18.00");

class StartupTest : public FormTest {
protected:
    // The start-up lines of our own that follow the fixed hints.
    QStringList connectionProblems() const
    {
        return loadConnectionSettings(dir.path() + QLatin1Char('/'), QProcessEnvironment()).problems;
    }
};

struct StartupCase {
    const char *name;
    QByteArray options;  // empty: no file
    QStringList hints;
    bool chatIdSet;
};

TEST_F(StartupTest, LogsTheHintsInOrderForEachSettingsState)
{
    const StartupCase cases[] = {
        {"no settings file", {}, {kLoginHint, kChatHint, kHours}, false},
        {"chat id only", "123\r\n", {kLoginHint, kHours}, true},
        {"login only", "\r\nuser\r\n", {kLoginHint, kChatHint, kHours}, false},
        {"password only", "\r\n\r\nsecret\r\n", {kLoginHint, kChatHint, kHours}, false},
        {"all set", "123\r\nuser\r\nsecret\r\n", {kHours}, true},
    };
    for (const StartupCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(optionsPath());
        if (!c.options.isEmpty()) {
            writeOptions(c.options);
        }
        notifier.sent.clear();
        TForm1 &f = makeForm();
        EXPECT_TRUE(notifier.sent.isEmpty()) << "nothing is sent before the first showing";
        f.show();
        EXPECT_EQ(logTexts(), c.hints + connectionProblems());
        EXPECT_TRUE(notifier.sent.isEmpty()) << "nothing is sent before the first frame";
        // The notifier itself does nothing for an empty chat id; it is asked either way.
        ASSERT_TRUE(waitForFirstFrame());
        EXPECT_EQ(notifier.sent, QStringList{QStringLiteral("Приложение запущено")});
        EXPECT_EQ(f.Edit1->text().isEmpty(), !c.chatIdSet);
        form.reset();
    }
}

TEST_F(StartupTest, WorkingHoursLineIsWrittenWithTheControlSwitchedOff)
{
    writeOptions("1\r\nuser\r\npw\r\n1\r\n1\r\n0\r\n");
    TForm1 &f = makeForm();
    f.show();
    EXPECT_FALSE(f.timeBox1->isChecked());
    EXPECT_TRUE(f.logBox2->isChecked());
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(logTexts().value(0), kHours);
}

// A settings file that exists but cannot be read: its error is reported, the later start-up
// steps are skipped, and the period is still derived from the default item.
TEST_F(StartupTest, UnreadableSettingsFileIsReportedAndEndsTheStartUp)
{
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), optionsPath()));
    QString shown;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->close();
        }
    });
    closer.start();
    TForm1 &f = makeForm();
    f.show();
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }, kPatienceMs));
    EXPECT_TRUE(shown.contains(optionsPath())) << shown.toStdString();
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 1200000);
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(notifier.sent.isEmpty());
}

TEST_F(StartupTest, WindowStartsAsDesigned)
{
    TForm1 &f = makeForm();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Мониторинг почты Marvex"));
    EXPECT_TRUE(f.Timer1.isActive()) << "Timer1 counts from creation";
    EXPECT_EQ(f.Timer1.interval(), 8000);
    EXPECT_FALSE(f.saveTimer2.isActive());
    EXPECT_EQ(f.saveTimer2.interval(), 5000);
    EXPECT_EQ(f.trayHint(), QStringLiteral("нет писем"));
    EXPECT_EQ(f.trayIconIndex(), 0);
    EXPECT_FALSE(f.TrayIcon1->icon().isNull());
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    // Tahoma where it is installed, else the sans serif that the application font also names.
    const QFontInfo font(f.font());
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.family(), QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                                 ? QStringLiteral("Tahoma")
                                 : QFontInfo(QFont(QStringLiteral("Sans Serif"))).family());

    f.show();
    EXPECT_EQ(f.GroupBox1->height(), 7);
    EXPECT_TRUE(f.GroupBox5->isHidden());
    // The collapsed strip shows none of the boxes; expanded, all but the hidden options.
    EXPECT_FALSE(f.GroupBox2->isVisible());
    f.N3->trigger();
    for (const QWidget *shown : std::initializer_list<const QWidget *>{
             f.GroupBox2, f.Edit1, f.GroupBox3, f.GroupBox4, f.GroupBox6, f.ComboBox1}) {
        EXPECT_TRUE(shown->isVisible()) << shown->metaObject()->className();
    }
    EXPECT_FALSE(f.GroupBox5->isVisible());
    f.N3->trigger();
    EXPECT_FALSE(f.Edit1->isVisible());
    EXPECT_TRUE(f.timeBox1->isChecked());
    EXPECT_FALSE(f.logBox2->isChecked());
    EXPECT_EQ(f.passEdit2->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f.ComboBox1->isEditable());
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("20"));
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 1200000);
    // The design's client area of 1108 x 675 where the screen has room for it (WindowSizeTest,
    // on screens of each size and scale); the offscreen platform's 800 x 600 has not.
    const QRect room = f.screen()->availableGeometry();
    EXPECT_LE(f.frameGeometry().width(), room.width());
    EXPECT_LE(f.frameGeometry().height(), room.height());

    ASSERT_TRUE(waitForFirstFrame());
    // The window's own icon, given with the first frame, is the program's drawing (the open
    // envelope), not an empty one.
    EXPECT_EQ(f.windowIcon().pixmap(32).toImage(), marvex::windowIcon().pixmap(32).toImage());
    EXPECT_FALSE(f.windowIcon().pixmap(32).isNull());

    // A later showing (after a hide) runs no second start-up.
    const int lines = static_cast<int>(logLines().size());
    f.hide();
    f.show();
    EXPECT_EQ(logLines().size(), lines);
    EXPECT_EQ(notifier.sent.size(), 1);
}

// The first check comes 8 s after the window is made, a save 5 s after a settings field is
// left, unless a caller says otherwise.
TEST_F(StartupTest, ARealRunWaitsEightSecondsForTheFirstCheckAndFiveForASave)
{
    TForm1 &f = makeForm();
    EXPECT_TRUE(f.Timer1.isActive());
    EXPECT_EQ(f.Timer1.interval(), 8000);
    EXPECT_EQ(f.saveTimer2.interval(), 5000);
}

// Records, in one list, the window's paints, its messages and its monitoring ticks.
class OrderRecordingForm : public TForm1 {
public:
    OrderRecordingForm(TForm1Options options, QStringList &order)
        : TForm1(std::move(options)), order_(order)
    {
    }
    void Timer1Timer() override
    {
        order_ << QStringLiteral("tick");
        Timer1.stop();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        TForm1::paintEvent(event);
        if (!order_.contains(QStringLiteral("paint"))) {
            order_ << QStringLiteral("paint");
        }
    }

private:
    QStringList &order_;
};

class OrderRecordingNotifier : public Notifier {
public:
    explicit OrderRecordingNotifier(QStringList &order) : order_(order) {}
    // Called on the network thread: the entry is handed to the window thread, which keeps the
    // list.
    void SendTelegram(const QString &text) override
    {
        QMetaObject::invokeMethod(
            qApp, [this, text] { order_ << text; }, Qt::QueuedConnection);
    }

private:
    QStringList &order_;
};

// The window is painted before any request of the start-up: then the start-up message, then
// the first check, which is overdue here (the window was shown after its first tick was due).
TEST_F(StartupTest, FirstFramePrecedesTheStartUpMessageAndTheOverdueFirstCheck)
{
    QStringList order;
    OrderRecordingNotifier recording(order);
    TForm1Options o = options();
    o.notifier = &recording;
    o.firstTick = std::chrono::milliseconds(100);
    OrderRecordingForm f(std::move(o), order);
    // Until the first tick is due, with no event handled: shown then, the window finds it overdue.
    QDeadlineTimer patience(kPatienceMs);
    while (f.Timer1.remainingTime() > 0 && !patience.hasExpired()) {
        QThread::msleep(5);
    }
    ASSERT_EQ(f.Timer1.remainingTime(), 0);
    f.show();
    ASSERT_TRUE(waitFor([&] { return order.contains(QStringLiteral("tick")); }, kPatienceMs));
    EXPECT_EQ(order, (QStringList{QStringLiteral("paint"), QStringLiteral("Приложение запущено"),
                                  QStringLiteral("tick")}));
}

// The start at login: the same start-up as the first show, with no frame to wait for and the
// window left hidden; "Показать" later shows it without starting anything twice.
TEST_F(StartupTest, StartInTrayRunsTheStartUpWithTheWindowHidden)
{
    TForm1 &f = makeForm();
    f.startInTray();
    ASSERT_TRUE(waitForFirstFrame()) << "the start-up message never went out";
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.Timer1.isActive()) << "the first check is not scheduled";
    EXPECT_EQ(countLog(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00")), 1);

    f.showN1Click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(countLog(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00")), 1);
    EXPECT_EQ(notifier.sent.count(QStringLiteral("Приложение запущено")), 1);
}

}  // namespace
}  // namespace marvex::test
