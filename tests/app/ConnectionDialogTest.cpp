// The connection dialog on real files and against the two simulators over real sockets.
#include "FormFixture.h"

#include "app/ConnectionSettingsDialog.h"
#include "tests/support/ScriptedServer.h"
#include "tests/tools/SimProcess.h"
#include "tests/support/BytesRead.h"
#include "app/ConnectionCheck.h"
#include "tests/support/TrustedCa.h"
#include "tools/testca/TestCa.h"

#include <QApplication>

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

// The well-formed token the tests share: digits, a colon, then the rest. The check against the
// simulators searches the bot outcome for the fragment "AAHdq" of this value, so if the token
// changes, that fragment has to change with it, or the search can no longer find anything.
constexpr char kToken[] = "1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw_-x";

// With MARVEX_SHOTS_DIR set, a picture of the dialog as the test left it, for a person to look at.
void saveShot(QWidget *dialog, const QString &name)
{
    // An unset variable and an empty one both give an empty string here, so an ordinary run writes
    // no picture. The result of the save is not looked at: a picture that cannot be written does
    // not fail the test.
    const QString shots = QString::fromLocal8Bit(qgetenv("MARVEX_SHOTS_DIR"));
    if (!shots.isEmpty()) {
        dialog->grab().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

// Each test works on one marvex-monitor.conf in the fixture's directory. The usual order is to
// write the file, build a dialog on that directory, act on its widgets, then compare the raw bytes
// of the file, so that line ends and untouched lines are covered too.
class ConnectionDialogTest : public FormTest {
protected:
    QString confPath() const { return dir.filePath(QStringLiteral("marvex-monitor.conf")); }
    // Returns void because the fatal ASSERT macros need that; a failure leaves only this helper,
    // and the calling test runs on. Opening for writing empties an existing file but keeps its
    // mode.
    void writeConf(const QByteArray &bytes) const
    {
        QFile file(confPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The marker "<missing>" keeps a file that cannot be opened apart from an empty one, so a
    // comparison against expected bytes fails with a text that tells which it was.
    QByteArray confBytes() const
    {
        QFile file(confPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A new dialog for each call, owned by the caller. Without an argument it gets an empty
    // environment, so that the values come from the file unless a test sets variables itself.
    std::unique_ptr<ConnectionSettingsDialog> dialog(const QProcessEnvironment &env = {})
    {
        return std::make_unique<ConnectionSettingsDialog>(dir.path(), env);
    }
};

TEST_F(ConnectionDialogTest, ShowsTheFileWithTheTokenMaskedAndTheApiHostFolded)
{
    // All four keys are given, and DesktopNotifications as 0, so that each field has to show
    // something other than its default.
    writeConf(QByteArray("# ours\nSiteHost=marvex.local:8080\nTelegramBotToken=") + kToken
              + "\nTelegramApiHost=tg.example\nDesktopNotifications=0\n");
    auto d = dialog();
    d->show();
    EXPECT_EQ(d->filePath(), confPath());
    EXPECT_EQ(d->siteHostEdit->text(), QStringLiteral("marvex.local:8080"));
    EXPECT_EQ(d->tokenEdit->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(d->tokenEdit->echoMode(), QLineEdit::Password);
    EXPECT_NE(d->tokenEdit->displayText(), d->tokenEdit->text()) << "masked";
    // The click is aimed at the indicator near the left edge. Without a position mouseClick takes
    // the centre of the widget, and in a check box stretched by its layout the centre may lie
    // outside the part that reacts.
    QTest::mouseClick(d->showTokenBox, Qt::LeftButton, {},
                      QPoint(4, d->showTokenBox->height() / 2));
    EXPECT_EQ(d->tokenEdit->displayText(), QString::fromLatin1(kToken));
    // isVisible() is true only when the parents are shown as well, so this pair of checks depends
    // on the show() above: on a dialog never shown the first would hold for the wrong reason.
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
    // The file has CRLF line ends, an unknown key and no DesktopNotifications line. The save is
    // expected to change the SiteHost line in place and to append the missing key at the end, with
    // CRLF as well.
    writeConf("# Marvex server\r\nSiteHost=old.local\r\n# token below\r\nTelegramBotToken=1:a\r\n"
              "Extra=kept\r\n");
    // Starts from a file that group and others can read, so that the 0600 found below must come
    // from the save and not from the umask of the test run.
    ASSERT_TRUE(QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::WriteOwner
                                                      | QFile::ReadGroup | QFile::ReadOther));
    auto d = dialog();
    // The blanks around the host are part of the case: " new.local:81 " has to arrive in the file
    // as "new.local:81".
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
    // A second dialog, built on the file just saved and left unedited: a save with nothing to
    // write still counts as a success and returns true.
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
        {"site with another scheme", QStringLiteral("ftp://a/"), {}, {}},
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
        // None of the values may reach the file, not even the usable ones: in the last two cases
        // the site "a" is fine and the save is still refused as a whole.
        EXPECT_EQ(confBytes(), QByteArray("SiteHost=a\n"));
    }
}

TEST_F(ConnectionDialogTest, EnvironmentValuesAreShownReadOnlyAndNeverWritten)
{
    writeConf("SiteHost=file.local\nTelegramBotToken=1:file\n");
    // The file and the environment both name a site and a token, with different values, so the
    // test can tell which one is shown and which one ends up in the file.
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
    // The notes are found by object name, the key followed by "Note". A field whose variable is
    // unset or blank has no such label at all, which is what the nullptr check below relies on.
    for (const char *key : {"SiteHost", "TelegramBotToken", "DesktopNotifications"}) {
        const auto *note =
            d->findChild<QLabel *>(QString::fromLatin1(key) + QStringLiteral("Note"));
        ASSERT_NE(note, nullptr) << key;
        EXPECT_TRUE(note->text().startsWith(QStringLiteral("Задано переменной окружения MARVEX_")))
            << note->text().toStdString();
    }
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("TelegramApiHostNote")), nullptr);

    // The API host is the one field left to edit, so its line is the only one added. SiteHost and
    // TelegramBotToken keep the file's own values although the window shows those of the
    // environment, and the notification setting from outside is not written.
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
    // A host that occurs nowhere else in the test: if anything of a refused file were used, it
    // would show up in the two host fields or in the bytes saved.
    const QByteArray planted = "TelegramApiHost=planted.example\nSiteHost=planted.example\n";
    // The mode is set by chmod after writing, because the umask would otherwise take bits away
    // from a mode such as 0666.
    const auto plant = [&](mode_t mode) {
        writeConf(planted);
        ASSERT_EQ(::chmod(QFile::encodeName(confPath()).constData(), mode), 0);
    };
    // The makers are lambdas returning void, so they may use ASSERT. The reason is a fragment
    // looked for both in the note shown on opening and in replacedRefusal() after the save.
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
             // Stretches the small file to 1 << 30 = 1073741824 bytes without writing them. The
             // planted lines stay at its start, so even a dialog that read only the first part
             // would be caught showing them.
             ASSERT_EQ(::truncate(QFile::encodeName(confPath()).constData(), qint64(1) << 30), 0);
         },
         QStringLiteral("он больше 64 КБ")},
        {"another user's file",
         [&] {
             // Mode 0600 passes by itself, which leaves the foreign owner as the only ground for
             // the refusal.
             plant(0600);
             ASSERT_EQ(::chown(QFile::encodeName(confPath()).constData(), 65534, 65534), 0)
                 << "giving a file away needs root";
         },
         QStringLiteral("принадлежит другому пользователю")},
        {"mode 0666", [&] { plant(0666); }, QStringLiteral("могут изменять другие")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path has to be free first: mkfifo and symlink fail on an existing name, and the case
        // before has left its saved file there. For a link, remove() takes the link and not its
        // target.
        QFile::remove(confPath());
        c.make();
        // Taken before the dialog is built and compared after the save, so that the reading done
        // at either point counts. The limit is 1 << 20 = 1048576 bytes, far below the 1 GiB file
        // and soon passed by an endless read of /dev/zero.
        const qint64 before = bytesReadSoFar();
        auto d = dialog();
        d->show();
        EXPECT_TRUE(d->refusalNote->isVisible());
        EXPECT_TRUE(d->refusalNote->text().startsWith(
            QStringLiteral("Файл %1 не прочитан: ").arg(confPath())))
            << d->refusalNote->text().toStdString();
        EXPECT_TRUE(d->refusalNote->text().contains(c.reason));
        EXPECT_TRUE(d->siteHostEdit->text().isEmpty());
        // The default host, not the planted one.
        EXPECT_EQ(d->apiHostEdit->text(), QStringLiteral("api.telegram.org"));

        d->siteHostEdit->setText(QStringLiteral("marvex.local:8080"));
        ASSERT_TRUE(d->save()) << d->saveOutcome->text().toStdString();
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        EXPECT_TRUE(d->replacedRefusal().contains(c.reason));
        // All four keys are written here, the empty token and the defaults included, because
        // nothing of the refused file is kept. With a readable file, a save leaves unchanged keys
        // alone and adds just the changed ones.
        EXPECT_EQ(confBytes(), QByteArray("SiteHost=marvex.local:8080\nTelegramBotToken=\n"
                                          "TelegramApiHost=api.telegram.org\n"
                                          "DesktopNotifications=1\n"));
        // lstat looks at the path itself. stat would follow a link, so a save that wrote through
        // the link instead of replacing it could go unnoticed.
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
    // Two site simulators, one answering normally and one with code 500, stay up for all cases;
    // their logs are read after the loop.
    SimProcess marvex(QStringLiteral(MARVEX_SIM_PATH), {});
    SimProcess failing(QStringLiteral(MARVEX_SIM_PATH),
                       {QStringLiteral("--mode"), QStringLiteral("500")});
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    SimProcess bot(
        QStringLiteral(TELEGRAM_SIM_PATH),
        {QStringLiteral("--token"), QString::fromLatin1(kToken), QStringLiteral("--ca-out"), ca});
    // OpenSSL takes its default CA certificates from the file named here, which is the one the bot
    // simulator was told to write. The guard below clears the variable on every way out, a failed
    // ASSERT included, so later tests do not inherit it.
    qputenv("SSL_CERT_FILE", QFile::encodeName(ca));
    auto unsetCa = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
    QTcpServer closed;  // a port that surely refuses: taken, then closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusing = closed.serverPort();
    closed.close();

    const QString botHost = QStringLiteral("127.0.0.1:%1").arg(bot.port());
    // The site and the bot are reported separately, so each case states both outcomes. Where
    // nothing listens, both hosts point at the same refusing port and have to give the same cause
    // under their own names.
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
         QStringLiteral("Сервер Marvex: в соединении отказано, на этом порту никто не принимает "
                        "соединений (Connection refused)."),
         QStringLiteral("Telegram Bot API: в соединении отказано, на этом порту никто не "
                        "принимает соединений (Connection refused).")},
        {"nothing set", QString(), QString(), QString(), QStringLiteral("Сервер Marvex не задан."),
         QStringLiteral("Токен бота не задан.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        d->siteHostEdit->setText(c.site);
        d->tokenEdit->setText(c.token);
        d->apiHostEdit->setText(c.api);
        // The click returns only when the check has ended, so the outcomes can be read directly
        // below without waiting.
        QTest::mouseClick(d->checkButton, Qt::LeftButton);
        EXPECT_EQ(d->siteOutcome->text(), c.siteOutcome);
        EXPECT_EQ(d->botOutcome->text(), c.botOutcome);
        EXPECT_FALSE(d->botOutcome->text().contains(QStringLiteral("AAHdq")));
    }
    // A check asks for the login page and must not try to sign in. That no POST came can only be
    // seen by waiting for one, hence the short limit of 200 ms in the next line.
    EXPECT_FALSE(marvex.takeLine("GET /marvex/CoreHost/Auth/Login").empty()) << "the login page";
    EXPECT_TRUE(marvex.takeLine("POST", std::chrono::milliseconds(200)).empty()) << "no sign-in";
    EXPECT_FALSE(bot.takeLine("getMe").empty());
}

// A Marvex server that takes the request and never answers: while "Проверить" waits, the dialog
// says so, shows nothing of what came before and paints; "Отмена" beside the button, or closing
// the dialog, ends the check and its thread at once, long before the check's own limits.
TEST_F(ConnectionDialogTest, CheckAgainstAHangingServerPaintsAndCancelEndsIt)
{
    // Both ways of ending the check have to leave the same state behind; the one difference is
    // whether the dialog is still visible.
    for (const bool closeDialog : {false, true}) {
        SCOPED_TRACE(closeDialog ? "closing the dialog" : "the cancel button");
        ScriptedServer site;
        Reply never;
        never.hang = true;
        site.enqueue(never);
        auto d = dialog();
        d->siteHostEdit->setText(site.hostPort());
        // A token without a colon makes the save fail, which puts a message on screen for the
        // check to clear. The token is emptied afterwards, so that only the hanging site is left
        // to ask.
        d->tokenEdit->setText(QStringLiteral("12345"));
        EXPECT_FALSE(d->save());  // leaves its refusal on screen
        ASSERT_FALSE(d->saveOutcome->text().isEmpty());
        d->tokenEdit->clear();
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));

        int paints = 0;
        // Counts the paint events of the label it is installed on and returns false, so that the
        // label still gets them and really paints. It refers to the counter outside, which
        // therefore has to be declared before it.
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

        // The starting values are chosen to fail the expectations below: if the timer never gets
        // to record anything, "<not seen>" is not the empty text wanted, and the flags are the
        // opposite of what is expected.
        QString during, saveDuring = QStringLiteral("<not seen>");
        bool cancelShown = false, checkEnabled = true, repainted = false;
        int paintsAtRequest = -1;
        // The timer plays the user while the click below is still waiting for the check. Its first
        // useful tick records the state and asks for a repaint; a later one sees the repaint and
        // cancels. With 3 paints at the request, for example, it cancels once the count is 4 or
        // more.
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // Waits until the server has the request. Cancelling earlier could end the check
            // before anything was sent, and the count of one request expected at the end would not
            // hold.
            if (site.requests().empty() || !d->checking()) {
                return;
            }
            // -1 means not recorded yet; 0 would not do, as it is a possible number of paints.
            if (paintsAtRequest < 0) {
                paintsAtRequest = paints;
                during = d->siteOutcome->text();
                saveDuring = d->saveOutcome->text();
                cancelShown = d->cancelCheckButton->isVisible();
                checkEnabled = d->checkButton->isEnabled();
                // update() only queues a paint event. The count therefore rises only if the event
                // loop keeps running during the check, which is what the test is after.
                d->siteOutcome->update();
                return;
            }
            if (paints > paintsAtRequest) {
                repainted = true;
                // Stopped before the dialog is closed or the button clicked, so that no further
                // tick cancels a second time.
                driver.stop();
                if (closeDialog) {
                    d->close();
                } else {
                    QTest::mouseClick(d->cancelCheckButton, Qt::LeftButton);
                }
            }
        });
        // Has to run before the click: nothing after the click is reached until the check has
        // ended, and against this server it is the timer that ends it.
        driver.start();
        QTest::mouseClick(d->checkButton, Qt::LeftButton);  // returns once the check has ended

        EXPECT_FALSE(connectionChecksRunning()) << "the check's thread outlived it";
        EXPECT_TRUE(repainted) << "the dialog did not paint during the check";
        EXPECT_EQ(during, QStringLiteral("Проверяю..."));
        EXPECT_EQ(saveDuring, QString()) << "the earlier refusal stayed beside the check";
        EXPECT_TRUE(cancelShown);
        EXPECT_FALSE(checkEnabled) << "a second check could start";
        EXPECT_FALSE(d->checking());
        EXPECT_EQ(d->siteOutcome->text(), QStringLiteral("Проверка отменена."));
        EXPECT_TRUE(d->checkButton->isEnabled());
        EXPECT_FALSE(d->cancelCheckButton->isVisible());
        EXPECT_EQ(site.requests().size(), 1u);
        EXPECT_EQ(d->isVisible(), !closeDialog);
    }
}

// Each check starts from a clean slate: what an earlier check or save said is gone, whatever
// this one finds.
TEST_F(ConnectionDialogTest, ASuccessfulCheckLeavesNoEarlierErrorOnScreen)
{
    SimProcess marvex(QStringLiteral(MARVEX_SIM_PATH), {});
    // The temporary server is destroyed at the end of this statement, which leaves a port number
    // that nothing listens on.
    const quint16 refusing = ScriptedServer().port();
    // One dialog is used for both checks, unlike in most tests here, because what stays on screen
    // between them is the subject.
    auto d = dialog();
    d->siteHostEdit->setText(QStringLiteral("127.0.0.1:%1").arg(refusing));
    d->checkButton->click();
    ASSERT_TRUE(d->siteOutcome->text().contains(QStringLiteral("отказано")));
    // The blank in the host makes the save fail, so that two errors, one from the check and one
    // from the save, are on screen when the second check starts.
    d->apiHostEdit->setText(QStringLiteral("tg example"));
    ASSERT_FALSE(d->save());
    ASSERT_FALSE(d->saveOutcome->text().isEmpty());
    d->show();
    saveShot(d.get(), QStringLiteral("check-refused-then-save-refused"));

    d->siteHostEdit->setText(QStringLiteral("127.0.0.1:%1").arg(marvex.port()));
    d->apiHostEdit->clear();
    d->checkButton->click();
    EXPECT_EQ(d->siteOutcome->text(), QStringLiteral("Сервер Marvex отвечает (код 200)."));
    EXPECT_EQ(d->botOutcome->text(), QStringLiteral("Токен бота не задан."));
    EXPECT_EQ(d->saveOutcome->text(), QString());
    // Goes through all labels of the dialog and not just the three outcomes, so that an old
    // message is found wherever it is shown. The two words are the ones the refused connection and
    // the refused save were recognised by.
    for (const QLabel *label : d->findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("отказано"))
                     || label->text().contains(QStringLiteral("неверно")))
            << label->text().toStdString();
    }
}

// Why the Marvex server gave no usable answer, for each cause that can be made on loopback: the
// cause in Russian, then the system's words; a 404 or a page without the login form is said to
// be probably no Marvex server. (A name that does not resolve: tests/http.)
TEST_F(ConnectionDialogTest, AFailedCheckNamesItsCause)
{
    // The authority is trusted for the length of the test, so that a certificate it issued can
    // fail on the name alone. Both objects have to live until the loop has ended.
    testca::TestCa ca;
    const test::TrustedCa trusted(ca);
    const auto tls = [](const testca::KeyPair &pair) {
        return ScriptedServer::Options{true, pair.certPem, pair.keyPem};
    };
    const QString notMarvex = QStringLiteral(" Вероятно, по этому адресу не сервер Marvex.");
    // Each TLS case has a single defect: the self-signed certificate carries the right name,
    // localhost, but no trusted issuer, while the other comes from the trusted authority but is
    // made out to marvex.example. Their answer "unread" is never expected on screen, as the
    // connection fails first.
    struct Case {
        const char *shot;
        const char *what;
        ScriptedServer::Options options;
        std::string answer;  // empty: none, the server closes the connection
        QString prefix;      // "https://localhost:" or "127.0.0.1:"
        QString outcome;
    } const cases[] = {
        {"check-closed", "the server hangs up", {}, {}, QStringLiteral("127.0.0.1:"),
         QStringLiteral("Сервер Marvex: сервер закрыл соединение, не ответив (Connection closed "
                        "by the server).")},
        {"check-404", "404", {}, httpAnswer("404 Not Found", {}, "no such page"), QStringLiteral("127.0.0.1:"),
         QStringLiteral("Сервер ответил: страницы входа нет (код 404).") + notMarvex},
        {"check-no-login-form", "a page without the login form", {},
         httpAnswer("200 OK", {"Content-Type: text/html"}, "<html><p>It works!</p></html>"),
         QStringLiteral("127.0.0.1:"),
         QStringLiteral("Сервер ответил (код 200), но формы входа Marvex на странице нет.")
             + notMarvex},
        {"check-self-signed", "a self-signed certificate", tls(testca::TestCa::selfSigned("localhost")),
         httpAnswer("200 OK", {}, "unread"), QStringLiteral("https://localhost:"),
         QStringLiteral("Сервер Marvex: сертификату сервера нет доверия, он самоподписанный или "
                        "выдан неизвестным центром сертификации (self-signed certificate).")},
        {"check-other-name", "a certificate for another name", tls(ca.issue({"marvex.example"}, {})),
         httpAnswer("200 OK", {}, "unread"), QStringLiteral("https://localhost:"),
         QStringLiteral("Сервер Marvex: сертификат сервера выдан на другое имя (hostname "
                        "mismatch).")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer site(c.options);
        if (!c.answer.empty()) {
            site.enqueue(c.answer);
        }
        auto d = dialog();
        d->siteHostEdit->setText(c.prefix + QString::number(site.port()));
        d->show();
        d->checkButton->click();
        EXPECT_EQ(d->siteOutcome->text().toStdString(), c.outcome.toStdString());
        // heightForWidth() is the height the wrapped text needs at the label's present width;
        // anything less would cut off the last lines of a long cause.
        EXPECT_GE(d->siteOutcome->height(),
                  d->siteOutcome->heightForWidth(d->siteOutcome->width()));
        saveShot(d.get(), QString::fromLatin1(c.shot));
    }
}

// Down the rows: each field, the button that belongs to it right after it, then the buttons.
TEST_F(ConnectionDialogTest, TabGoesDownTheRows)
{
    auto d = dialog();
    // Also names the widgets that are hidden at first, such as the folded API host and the cancel
    // button of the check: the focus chain holds widgets whether they are visible or not.
    const QList<QWidget *> expected{d->siteHostEdit, d->tokenEdit,         d->showTokenBox,
                                    d->moreButton,   d->apiHostEdit,       d->noticeBox,
                                    d->checkButton,  d->cancelCheckButton, d->saveButton,
                                    d->cancelButton};
    QList<QWidget *> chain;
    QWidget *w = d->siteHostEdit;
    // The chain also runs through labels and inner widgets, so only the expected ones are
    // collected. The walk ends back at the site field; the bound of 2 * 10 = 20 collected widgets
    // stops it if the chain circles without coming back there.
    do {
        if (expected.contains(w)) {
            chain << w;
        }
        w = w->nextInFocusChain();
    } while (w != d->siteHostEdit && chain.size() < 2 * expected.size());
    EXPECT_EQ(chain, expected);

    // And the Tab key follows it in the shown dialog.
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    d->activateWindow();
    d->siteHostEdit->setFocus();
    // A widget gets the focus only once its window is active, and the window system may grant that
    // later, so the keys must wait for it.
    ASSERT_TRUE(waitFor([&] { return d->siteHostEdit->hasFocus(); }, kPatienceMs));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d->tokenEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d->showTokenBox);
}

// A refused save, whose message wraps over lines, makes the dialog taller: no row is squeezed
// below the height it needs.
TEST_F(ConnectionDialogTest, ARefusedSaveGrowsTheDialogInsteadOfSqueezingItsRows)
{
    auto d = dialog();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // Measured once the window is exposed, when its first layout is done; an earlier height could
    // differ for reasons unrelated to the message.
    const int before = d->height();
    // A path without a scheme and a token without a colon: both fields are unusable, so the
    // refusal has enough to say to wrap.
    d->siteHostEdit->setText(QStringLiteral("marvex.local/marvex/Main.aspx"));
    d->tokenEdit->setText(QStringLiteral("12345"));
    d->saveButton->click();
    ASSERT_TRUE(d->isVisible()) << "a refused save closed the dialog";
    // The new text only posts a layout request. Until the events are handled, the dialog still has
    // its old height.
    QApplication::processEvents();
    ASSERT_FALSE(d->saveOutcome->text().isEmpty());
    EXPECT_GT(d->height(), before);
    for (QWidget *row : QList<QWidget *>{d->siteHostEdit, d->tokenEdit, d->showTokenBox,
                                         d->moreButton, d->noticeBox, d->checkButton,
                                         d->saveButton}) {
        EXPECT_GE(row->height(), row->minimumSizeHint().height()) << row->metaObject()->className();
    }
    EXPECT_GE(d->saveOutcome->height(), d->saveOutcome->heightForWidth(d->saveOutcome->width()));
    saveShot(d.get(), QStringLiteral("refused-save"));
}

// "Сохранить" says saved() only when the values are in the file, and only then closes the
// dialog as accepted: what a caller runs on a save never runs on a refused one.
TEST_F(ConnectionDialogTest, SavedIsSignalledOnlyForASaveThatSucceeded)
{
    auto d = dialog();
    int saved = 0;
    // The file is read inside the slot, while the signal is being sent, which proves that the
    // write came first. Only the SiteHost line is expected: there was no file before, and the
    // other fields still hold their defaults.
    QObject::connect(d.get(), &ConnectionSettingsDialog::saved, [&] {
        ++saved;
        EXPECT_EQ(confBytes(), QByteArray("SiteHost=marvex.local:8080\n")) << "not yet written";
    });
    d->show();
    d->siteHostEdit->setText(QStringLiteral("marvex local"));
    d->saveButton->click();
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(d->isVisible());
    // The same dialog goes on after the refusal: a corrected address must be accepted, and the
    // count of 1 shows that the refused attempt added no late signal.
    d->siteHostEdit->setText(QStringLiteral("http://marvex.local:8080/marvex/Main.aspx"));
    d->saveButton->click();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->isVisible());
}

// An address copied from the browser is taken as the server it names; the dialog says what it
// took and that the path went.
TEST_F(ConnectionDialogTest, APastedBrowserAddressBecomesItsHostAndPort)
{
    writeConf("SiteHost=old.local\n");
    const QString taken = QStringLiteral(".");
    const QString dropped = QStringLiteral("; путь отброшен: нужные страницы программа находит сама.");
    struct Case {
        QString pasted;
        QString siteHost;  // empty: refused
        QString noteEnd;   // empty: no note, the text was a SiteHost already
    } const cases[] = {
        {QStringLiteral("http://marvex.local:8080/marvex/Main.aspx"),
         QStringLiteral("marvex.local:8080"), dropped},
        {QStringLiteral("http://marvex.local:8080"), QStringLiteral("marvex.local:8080"), taken},
        {QStringLiteral(" http://marvex.local/ "), QStringLiteral("marvex.local"), taken},
        {QStringLiteral("http://marvex.local:80/marvex/"), QStringLiteral("marvex.local"), dropped},
        {QStringLiteral("https://marvex.local/"), QStringLiteral("https://marvex.local"), taken},
        {QStringLiteral("HTTPS://Marvex.Local:8443/marvex/Main.aspx?tab=1#top"),
         QStringLiteral("https://marvex.local:8443"), dropped},
        {QStringLiteral("https://marvex.local:443"), QStringLiteral("https://marvex.local"), taken},
        {QStringLiteral("https://marvex.local:8443"), QStringLiteral("https://marvex.local:8443"),
         {}},
        {QStringLiteral("http://[fd00::5]:8080/marvex/Main.aspx"), QStringLiteral("[fd00::5]:8080"),
         dropped},
        {QStringLiteral("https://[::1]/"), QStringLiteral("https://[::1]"), taken},
        {QStringLiteral("http://10.0.0.7:8080/marvex/Main.aspx"), QStringLiteral("10.0.0.7:8080"),
         dropped},
        {QStringLiteral("ftp://marvex.local/"), {}, {}},
        {QStringLiteral("http://marvex.local:99999/"), {}, {}},
        {QStringLiteral("http:///marvex/Main.aspx"), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pasted.toStdString());
        // Written anew for each case, since an accepted address has replaced the line.
        writeConf("SiteHost=old.local\n");
        auto d = dialog();
        d->siteHostEdit->setText(c.pasted);
        const bool saved = d->save();
        if (c.siteHost.isEmpty()) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(d->saveOutcome->text().contains(QStringLiteral("неверно")));
            EXPECT_EQ(confBytes(), QByteArray("SiteHost=old.local\n"));
            // isHidden() tells whether the label itself was hidden. The dialog is never shown in
            // this test, so isVisible() would be false for any label and prove nothing.
            EXPECT_TRUE(d->siteNote->isHidden());
            continue;
        }
        EXPECT_TRUE(saved) << d->saveOutcome->text().toStdString();
        EXPECT_EQ(confBytes().toStdString(), "SiteHost=" + c.siteHost.toStdString() + "\n");
        // The field is rewritten too, so the user sees the server that was stored and not the
        // address pasted.
        EXPECT_EQ(d->siteHostEdit->text(), c.siteHost);
        EXPECT_EQ(d->siteNote->isHidden(), c.noteEnd.isEmpty());
        if (!c.noteEnd.isEmpty()) {
            EXPECT_EQ(d->siteNote->text(),
                      QStringLiteral("Из адреса %1 взят сервер %2").arg(c.pasted.trimmed(), c.siteHost)
                          + c.noteEnd);
        }
    }
}

}  // namespace
}  // namespace marvex::test
