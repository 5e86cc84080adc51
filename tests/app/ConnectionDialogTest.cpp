// The connection dialog on real files and against the two simulators over real sockets.
#include "FormFixture.h"

#include "app/ConnectionSettingsDialog.h"
#include "tests/support/ScriptedServer.h"
#include "tests/tools/SimProcess.h"
#include "tests/support/BytesRead.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex::test {
namespace {

constexpr char kToken[] = "1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw_-x";

class ConnectionDialogTest : public FormTest {
protected:
    QString confPath() const { return dir.filePath(QStringLiteral("marvex-monitor.conf")); }
    void writeConf(const QByteArray &bytes) const
    {
        QFile file(confPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray confBytes() const
    {
        QFile file(confPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    std::unique_ptr<ConnectionSettingsDialog> dialog(const QProcessEnvironment &env = {})
    {
        return std::make_unique<ConnectionSettingsDialog>(dir.path(), env);
    }
};

TEST_F(ConnectionDialogTest, ShowsTheFileWithTheTokenMaskedAndTheApiHostFolded)
{
    writeConf(QByteArray("# ours\nSiteHost=marvex.local:8080\nTelegramBotToken=") + kToken
              + "\nTelegramApiHost=tg.example\nDesktopNotifications=0\n");
    auto d = dialog();
    d->show();
    EXPECT_EQ(d->filePath(), confPath());
    EXPECT_EQ(d->siteHostEdit->text(), QStringLiteral("marvex.local:8080"));
    EXPECT_EQ(d->tokenEdit->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(d->tokenEdit->echoMode(), QLineEdit::Password);
    EXPECT_NE(d->tokenEdit->displayText(), d->tokenEdit->text()) << "masked";
    QTest::mouseClick(d->showTokenBox, Qt::LeftButton, {},
                      QPoint(4, d->showTokenBox->height() / 2));
    EXPECT_EQ(d->tokenEdit->displayText(), QString::fromLatin1(kToken));
    EXPECT_FALSE(d->moreArea->isVisible());
    d->moreButton->click();
    EXPECT_TRUE(d->moreArea->isVisible());
    EXPECT_EQ(d->apiHostEdit->text(), QStringLiteral("tg.example"));
    EXPECT_FALSE(d->noticeBox->isChecked());
    for (QLineEdit *edit : {d->siteHostEdit, d->tokenEdit, d->apiHostEdit}) {
        EXPECT_FALSE(edit->isReadOnly());
    }
}

TEST_F(ConnectionDialogTest, SavesOwnerOnlyKeepingCommentsAndUnknownLines)
{
    writeConf("# Marvex server\r\nSiteHost=old.local\r\n# token below\r\nTelegramBotToken=1:a\r\n"
              "Extra=kept\r\n");
    ASSERT_TRUE(QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::WriteOwner
                                                      | QFile::ReadGroup | QFile::ReadOther));
    auto d = dialog();
    d->siteHostEdit->setText(QStringLiteral(" new.local:81 "));
    d->noticeBox->setChecked(false);
    EXPECT_TRUE(d->save()) << d->saveOutcome->text().toStdString();
    EXPECT_EQ(
        confBytes().toStdString(),
        "# Marvex server\r\nSiteHost=new.local:81\r\n# token below\r\nTelegramBotToken=1:a\r\n"
        "Extra=kept\r\nDesktopNotifications=0\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(confPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing changed: the file is not touched at all.
    const QByteArray saved = confBytes();
    EXPECT_TRUE(dialog()->save());
    EXPECT_EQ(confBytes(), saved);
}

TEST_F(ConnectionDialogTest, UnusableValuesAreRefusedAndTheFileStays)
{
    writeConf("SiteHost=a\n");
    struct Case {
        const char *what;
        QString site, token, api;
    } const cases[] = {
        {"site with a scheme", QStringLiteral("http://a"), {}, {}},
        {"site with a path", QStringLiteral("a/marvex"), {}, {}},
        {"token without colon", QStringLiteral("a"), QStringLiteral("12345"), {}},
        {"api host with a blank", QStringLiteral("a"), {}, QStringLiteral("tg example")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        d->siteHostEdit->setText(c.site);
        d->tokenEdit->setText(c.token);
        d->apiHostEdit->setText(c.api);
        EXPECT_FALSE(d->save());
        EXPECT_TRUE(d->saveOutcome->text().contains(QStringLiteral("неверно")))
            << d->saveOutcome->text().toStdString();
        EXPECT_EQ(confBytes(), QByteArray("SiteHost=a\n"));
    }
}

TEST_F(ConnectionDialogTest, EnvironmentValuesAreShownReadOnlyAndNeverWritten)
{
    writeConf("SiteHost=file.local\nTelegramBotToken=1:file\n");
    QProcessEnvironment env;
    env.insert(QStringLiteral("MARVEX_SITE_HOST"), QStringLiteral("env.local:9"));
    env.insert(QStringLiteral("MARVEX_TELEGRAM_BOT_TOKEN"), QString::fromLatin1(kToken));
    env.insert(QStringLiteral("MARVEX_TELEGRAM_API_HOST"),
               QStringLiteral("  "));  // blanks: not set
    env.insert(QStringLiteral("MARVEX_DESKTOP_NOTIFICATIONS"), QStringLiteral("0"));
    auto d = dialog(env);
    EXPECT_EQ(d->siteHostEdit->text(), QStringLiteral("env.local:9"));
    EXPECT_TRUE(d->siteHostEdit->isReadOnly());
    EXPECT_TRUE(d->tokenEdit->isReadOnly());
    EXPECT_FALSE(d->showTokenBox->isEnabled()) << "a token from outside is not shown";
    EXPECT_FALSE(d->apiHostEdit->isReadOnly());
    EXPECT_FALSE(d->noticeBox->isEnabled());
    EXPECT_FALSE(d->noticeBox->isChecked());
    for (const char *key : {"SiteHost", "TelegramBotToken", "DesktopNotifications"}) {
        const auto *note =
            d->findChild<QLabel *>(QString::fromLatin1(key) + QStringLiteral("Note"));
        ASSERT_NE(note, nullptr) << key;
        EXPECT_TRUE(note->text().startsWith(QStringLiteral("Задано переменной окружения MARVEX_")))
            << note->text().toStdString();
    }
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("TelegramApiHostNote")), nullptr);

    d->apiHostEdit->setText(QStringLiteral("tg.example"));
    EXPECT_TRUE(d->save());
    EXPECT_EQ(confBytes(), QByteArray("SiteHost=file.local\nTelegramBotToken=1:file\n"
                                      "TelegramApiHost=tg.example\n"));
}

// A file the start refuses is refused by the dialog too: it says so, shows none of the file's
// values, and its save writes a new file from the window's values alone, without hanging on a
// FIFO or reading a link to /dev/zero or a 1 GiB file.
TEST_F(ConnectionDialogTest, RefusedFileIsShownAsSuchAndReplacedWholeOnSave)
{
    const QByteArray planted = "TelegramApiHost=planted.example\nSiteHost=planted.example\n";
    const auto plant = [&](mode_t mode) {
        writeConf(planted);
        ASSERT_EQ(::chmod(QFile::encodeName(confPath()).constData(), mode), 0);
    };
    struct Case {
        const char *what;
        std::function<void()> make;
        QString reason;
    } const cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(confPath()).constData(), 0600), 0); },
         QStringLiteral("это не обычный файл")},
        {"a link to /dev/zero",
         [&] { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(confPath()).constData()), 0); },
         QStringLiteral("это не обычный файл")},
        {"a 1 GiB file",
         [&] {
             plant(0600);
             ASSERT_EQ(::truncate(QFile::encodeName(confPath()).constData(), qint64(1) << 30), 0);
         },
         QStringLiteral("он больше 64 КБ")},
        {"another user's file",
         [&] {
             plant(0600);
             ASSERT_EQ(::chown(QFile::encodeName(confPath()).constData(), 65534, 65534), 0)
                 << "giving a file away needs root";
         },
         QStringLiteral("принадлежит другому пользователю")},
        {"mode 0666", [&] { plant(0666); }, QStringLiteral("могут изменять другие")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(confPath());
        c.make();
        const qint64 before = bytesReadSoFar();
        auto d = dialog();
        d->show();
        EXPECT_TRUE(d->refusalNote->isVisible());
        EXPECT_TRUE(d->refusalNote->text().startsWith(
            QStringLiteral("Файл %1 не прочитан: ").arg(confPath())))
            << d->refusalNote->text().toStdString();
        EXPECT_TRUE(d->refusalNote->text().contains(c.reason));
        EXPECT_TRUE(d->siteHostEdit->text().isEmpty());
        EXPECT_EQ(d->apiHostEdit->text(), QStringLiteral("api.telegram.org"));

        d->siteHostEdit->setText(QStringLiteral("marvex.local:8080"));
        ASSERT_TRUE(d->save()) << d->saveOutcome->text().toStdString();
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        EXPECT_TRUE(d->replacedRefusal().contains(c.reason));
        EXPECT_EQ(confBytes(), QByteArray("SiteHost=marvex.local:8080\nTelegramBotToken=\n"
                                          "TelegramApiHost=api.telegram.org\n"
                                          "DesktopNotifications=1\n"));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(confPath()).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// "Проверить" against the simulators: the outcome in words, never the token.
TEST_F(ConnectionDialogTest, CheckReportsWhatTheServersAnswer)
{
    SimProcess marvex(QStringLiteral(MARVEX_SIM_PATH), {});
    SimProcess failing(QStringLiteral(MARVEX_SIM_PATH),
                       {QStringLiteral("--mode"), QStringLiteral("500")});
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    SimProcess bot(
        QStringLiteral(TELEGRAM_SIM_PATH),
        {QStringLiteral("--token"), QString::fromLatin1(kToken), QStringLiteral("--ca-out"), ca});
    qputenv("SSL_CERT_FILE", QFile::encodeName(ca));
    auto unsetCa = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
    QTcpServer closed;  // a port that surely refuses: taken, then closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusing = closed.serverPort();
    closed.close();

    const QString botHost = QStringLiteral("127.0.0.1:%1").arg(bot.port());
    struct Case {
        const char *what;
        QString site, token, api;
        QString siteOutcome, botOutcome;
    } const cases[] = {
        {"both answer", QStringLiteral("127.0.0.1:%1").arg(marvex.port()),
         QString::fromLatin1(kToken), botHost, QStringLiteral("Сервер Marvex отвечает (код 200)."),
         QStringLiteral("Бот найден: @Marvexbot.")},
        {"site error, token unknown", QStringLiteral("127.0.0.1:%1").arg(failing.port()),
         QStringLiteral("1234567890:wrong"), botHost,
         QStringLiteral("Сервер Marvex ответил ошибкой: код 500."),
         QStringLiteral("Telegram не знает этот токен бота (код 401).")},
        {"nothing listens", QStringLiteral("127.0.0.1:%1").arg(refusing),
         QString::fromLatin1(kToken), QStringLiteral("127.0.0.1:%1").arg(refusing),
         QStringLiteral("Сервер Marvex не отвечает: Connection refused"),
         QStringLiteral("Telegram Bot API не отвечает: Connection refused")},
        {"nothing set", QString(), QString(), QString(), QStringLiteral("Сервер Marvex не задан."),
         QStringLiteral("Токен бота не задан.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        d->siteHostEdit->setText(c.site);
        d->tokenEdit->setText(c.token);
        d->apiHostEdit->setText(c.api);
        QTest::mouseClick(d->checkButton, Qt::LeftButton);
        EXPECT_EQ(d->siteOutcome->text(), c.siteOutcome);
        EXPECT_EQ(d->botOutcome->text(), c.botOutcome);
        EXPECT_FALSE(d->botOutcome->text().contains(QStringLiteral("AAHdq")));
    }
    EXPECT_FALSE(marvex.takeLine("GET /marvex/CoreHost/Auth/Login").empty()) << "the login page";
    EXPECT_TRUE(marvex.takeLine("POST", std::chrono::milliseconds(200)).empty()) << "no sign-in";
    EXPECT_FALSE(bot.takeLine("getMe").empty());
}

// A Marvex server that takes the request and never answers: while "Проверить" waits, the dialog
// says so and paints, and "Отмена" ends the check at once, long before the check's own limits.
TEST_F(ConnectionDialogTest, CheckAgainstAHangingServerPaintsAndCancelEndsIt)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    auto d = dialog();
    d->siteHostEdit->setText(site.hostPort());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));

    int paints = 0;
    struct PaintCounter : QObject {
        int &count;
        explicit PaintCounter(int &c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(paints);
    d->siteOutcome->installEventFilter(&counter);

    QString during;
    bool cancelShown = false, checkEnabled = true, repainted = false;
    int paintsAtRequest = -1;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (site.requests().empty() || !d->checking()) {
            return;
        }
        if (paintsAtRequest < 0) {
            paintsAtRequest = paints;
            during = d->siteOutcome->text();
            cancelShown = d->cancelCheckButton->isVisible();
            checkEnabled = d->checkButton->isEnabled();
            d->siteOutcome->update();
            return;
        }
        if (paints > paintsAtRequest) {
            repainted = true;
            driver.stop();
            QTest::mouseClick(d->cancelCheckButton, Qt::LeftButton);
        }
    });
    driver.start();
    QTest::mouseClick(d->checkButton, Qt::LeftButton);  // returns once the check has ended

    EXPECT_TRUE(repainted) << "the dialog did not paint during the check";
    EXPECT_EQ(during, QStringLiteral("Проверяю..."));
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(checkEnabled) << "a second check could start";
    EXPECT_FALSE(d->checking());
    EXPECT_EQ(d->siteOutcome->text(), QStringLiteral("Проверка отменена."));
    EXPECT_TRUE(d->checkButton->isEnabled());
    EXPECT_FALSE(d->cancelCheckButton->isVisible());
    EXPECT_EQ(site.requests().size(), 1u);
}

}  // namespace
}  // namespace marvex::test
