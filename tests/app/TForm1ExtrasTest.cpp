// The window's additions of our own: the count and problem images, the connection dialog taking
// effect at the next tick, start at login and the mailbox address.
#include "FormFixture.h"

#include "platform/AutostartEntry.h"
#include "app/AboutDialog.h"
#include "app/ConnectionSettingsDialog.h"
#include "app/MailboxLink.h"
#include "app/EnvelopeImages.h"
#include "tests/tools/SimProcess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QDate>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace marvex::test {
namespace {

using namespace std::chrono_literals;

// Counts the pixels that are nearly opaque and clearly red; each comparison adds 0 or 1. The loops
// include bottom() and right(), because QRect counts these as the last row and column inside the
// area. The area must lie within the image.
int redPixels(const QImage &image, const QRect &area)
{
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.alpha() > 200 && c.red() > 170 && c.green() < 90 && c.blue() < 90;
        }
    }
    return red;
}

// The badge is drawn at every size a tray asks for: red in the lower right corner, the base
// image elsewhere, and another count gives another picture.
TEST(TrayCountIcon, CountIsDrawnAtEachTraySize)
{
    const QIcon three = countIcon(3);
    const QIcon many = countIcon(150);
    for (int size : kTrayIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = three.pixmap(size, size).toImage();
        // QIcon may hand out a smaller pixmap than was asked for; the areas below are worked out
        // from size and would then reach outside the image.
        ASSERT_EQ(image.size(), QSize(size, size));
        const int half = size / 2;
        // More than a fifth of the lower right quarter must be red. At size 16, half is 8, the
        // quarter has 64 pixels, and 64 / 5 gives 12, so at least 13 are needed.
        EXPECT_GT(redPixels(image, QRect(half, half, half, half)), half * half / 5);
        EXPECT_EQ(redPixels(image, QRect(0, 0, size, size / 3)), 0) << "the envelope stays above";
        EXPECT_NE(image, many.pixmap(size, size).toImage());
    }
}

// Drives the form by calling its timer handler directly, against a site simulator where a test
// needs one. The form reads its configuration file when it is made, so a test that needs a certain
// file calls writeConf before shownForm. The default login and password of shownForm are those
// that site() accepts.
class ExtrasTest : public FormTest {
protected:
    void writeConf(const QByteArray &bytes) const
    {
        QFile file(dir.filePath(QStringLiteral("marvex-monitor.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Ticks at any hour of the day.
    TForm1 &shownForm(const QString &login = QStringLiteral("user1"),
                      const QString &password = QStringLiteral("secret"))
    {
        TForm1 &f = makeForm();
        f.show();
        EXPECT_TRUE(waitForFirstFrame());
        f.timeBox1->setChecked(false);
        f.loginEdit3->setText(login);
        f.passEdit2->setText(password);
        return f;
    }
    // The simulator takes a free port, which the caller reads with port(), and reports three
    // letters. It runs as long as the caller keeps the pointer; resetting it is how a test takes
    // the site away.
    std::unique_ptr<SimProcess> site(const QStringList &more = {})
    {
        return std::make_unique<SimProcess>(
            QStringLiteral(MARVEX_SIM_PATH),
            QStringList{QStringLiteral("--user"), QStringLiteral("user1"),
                        QStringLiteral("--password"), QStringLiteral("secret"),
                        QStringLiteral("--count"), QStringLiteral("3")}
                + more);
    }
    // Copies of one QIcon share a cache key and separately built icons have different ones, so
    // equal keys mean the very same icon, not merely one that looks alike.
    qint64 iconKey() const { return form->TrayIcon1->icon().cacheKey(); }
};

// The problem image stands while monitoring does not work and gives way to the designed image
// with the next parsed page; the Telegram texts are those of the design alone.
TEST_F(ExtrasTest, ProblemImageFollowsTheMonitoringState)
{
    // The simulator comes first, since the configuration needs its port, and the form last, since
    // it reads that configuration.
    auto sim = site();
    writeConf(QStringLiteral("SiteHost=127.0.0.1:%1\n").arg(sim->port()).toUtf8());
    TForm1 &f = shownForm(QStringLiteral("user1"), QStringLiteral("wrong"));
    const qint64 noMail = iconKey();
    EXPECT_EQ(f.trayHint(), QStringLiteral("нет писем")) << "the design's image until a tick";

    f.Timer1Timer();
    // A refused login is a problem at the first tick, unlike a lost connection further down, which
    // takes two.
    EXPECT_EQ(f.trayHint(), QStringLiteral("Мониторинг не работает: сайт не принял логин и пароль "
                                           "(раздел Настройки)"));
    const qint64 problem = iconKey();
    EXPECT_NE(problem, noMail);

    f.passEdit2->setText(QStringLiteral("secret"));
    f.Timer1Timer();
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
    EXPECT_EQ(f.trayIconIndex(), 1);
    const qint64 three = iconKey();
    EXPECT_NE(three, problem);
    // The same limit as in the tray size test: the lower right quarter of a 16 pixel icon has 64
    // pixels, and a fifth of that is 12.
    EXPECT_GT(redPixels(f.TrayIcon1->icon().pixmap(16, 16).toImage(), QRect(8, 8, 8, 8)), 12)
        << "the count's badge";

    // The site goes away: one failure is no problem yet, the second is.
    sim.reset();
    f.Timer1Timer();
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
    EXPECT_EQ(iconKey(), three);
    f.Timer1Timer();
    EXPECT_EQ(f.trayHint(), QStringLiteral("Мониторинг не работает: нет связи с сайтом Marvex"));
    // The key is that of the refused login's icon, so the form must keep one problem icon and set
    // it again; drawing a new one each time would fail here even with the same picture.
    EXPECT_EQ(iconKey(), problem);

    // The whole list is compared, in order: the refused login adds no message, and the two failed
    // ticks together add just one.
    EXPECT_EQ(notifier.sent,
              (QStringList{QStringLiteral("Приложение запущено"), QStringLiteral("новых писем: 3"),
                           QStringLiteral("Нет связи с сайтом.")}));
}

TEST_F(ExtrasTest, NoServerShowsTheProblemFromTheFirstTick)
{
    // No configuration file is written, so the form has no server. Login and password are filled
    // in, which leaves the server as the only thing to report.
    TForm1 &f = shownForm();
    f.Timer1Timer();
    EXPECT_EQ(f.trayHint(), QStringLiteral("Мониторинг не работает: не задан сервер Marvex "
                                           "(меню «Параметры», пункт «Подключение...»)"));
    EXPECT_LE(f.trayHint().size(), 127);
    EXPECT_EQ(f.trayIconIndex(), 0) << "the design's index is kept underneath";
}

// A file others may write is not merged by the dialog's save: the log says so.
TEST_F(ExtrasTest, SaveOverARefusedFileSaysSoInTheLog)
{
    const QString conf = dir.filePath(QStringLiteral("marvex-monitor.conf"));
    {
        // The inner block closes the file, so its contents are on disk before the form reads it.
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TelegramApiHost=planted.example\n");
    }
    // Qt's permission flags use one hex digit each for owner, user, group and other, with 4 for
    // read and 2 for write. 0x6666 is therefore mode 0666, writable by everyone. It must be set
    // before the form is made, as the first refusal is logged at start.
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::Permissions(0x6666)));
    TForm1 &f = shownForm();
    // Queued before the dialog is opened, because trigger() returns only after the dialog has
    // closed. The dialog's own event loop runs this, and by then the dialog is the active modal
    // widget.
    QTimer::singleShot(0, &f, [&] {
        auto *d = qobject_cast<ConnectionSettingsDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->siteHostEdit->setText(QStringLiteral("marvex.local"));
        d->saveButton->click();
    });
    f.ConnectionN6->trigger();
    EXPECT_EQ(countLog(QStringLiteral("Файл %1 не прочитан: его могут изменять другие "
                                      "пользователи; закройте доступ командой chmod 600 %1 и "
                                      "перезапустите программу.")
                           .arg(conf)),
              2) << "at start, and on saving";
    EXPECT_EQ(countLog(QStringLiteral("файл %1 записан заново из значений окна «Подключение»: из "
                                      "прежнего ничего не взято")
                           .arg(conf)),
              1);
    // The host planted in the refused file must not come through: the session keeps the default
    // one, while the server typed into the dialog is taken.
    EXPECT_EQ(f.session().connection().TelegramApiHost, QStringLiteral("api.telegram.org"));
    EXPECT_EQ(f.session().connection().SiteHost, QStringLiteral("marvex.local"));
}

// "О программе" on the menu bar opens a dialog with the version and build date of this build and
// each library with its licence, as plain text.
TEST_F(ExtrasTest, AboutShowsTheVersionAndTheLibrariesLicences)
{
    TForm1 &f = shownForm();
    QAction *about = nullptr;
    // Looks only at the bar's own actions, so an item inside one of its menus would not be found.
    for (QAction *action : f.menuBar()->actions()) {
        if (action->text() == QStringLiteral("О программе")) {
            about = action;
        }
    }
    ASSERT_NE(about, nullptr);
    // Filled while the dialog is open and checked after it has closed, when its labels may no
    // longer exist.
    QString shown;
    QTimer::singleShot(0, &f, [&] {
        auto *d = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        for (const QLabel *label : d->findChildren<QLabel *>()) {
            // With plain text, Qt shows any markup characters in a label as they are and makes no
            // links of them.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            shown += label->text();
        }
        QStringList buttons;
        for (const QPushButton *button : d->findChildren<QPushButton *>()) {
            buttons << button->text();
        }
        EXPECT_EQ(buttons, QStringList{QStringLiteral("Закрыть")});
        // Ends the dialog's event loop; without it trigger() below would not return.
        d->reject();
    });
    about->trigger();
    // Version and date come from the build's own definitions, so a new release needs no change
    // here.
    EXPECT_TRUE(shown.contains(QStringLiteral("Версия %1, сборка от %2")
                                   .arg(QStringLiteral(MARVEX_VERSION),
                                        QStringLiteral(MARVEX_BUILD_DATE))))
        << shown.toStdString();
    EXPECT_TRUE(QDate::fromString(QStringLiteral(MARVEX_BUILD_DATE), Qt::ISODate).isValid());
    for (const char *line : {"Qt ", " — GNU LGPL 3.0", "OpenSSL — Apache License 2.0",
                             "Boost — Boost Software License 1.0", "libpsl — MIT",
                             "(Public Suffix List) — Mozilla Public License 2.0",
                             "libsecret — GNU LGPL 2.1"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line;
    }
    // qVersion() gives the version of the Qt library loaded at run time, which can differ from the
    // one the program was compiled against.
    EXPECT_TRUE(shown.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
}

// Saved in the dialog, the server is used by the very next tick, without a restart.
TEST_F(ExtrasTest, ServerSavedInTheDialogIsUsedByTheNextTick)
{
    auto sim = site();
    TForm1 &f = shownForm();
    f.Timer1Timer();
    // The simulator is running, but the form has not been told of it. Silence is the expected
    // result and costs the full wait, hence the short limit.
    EXPECT_TRUE(sim->takeLine("request ", 300ms).empty());

    // A failed ASSERT in the lambda leaves only the lambda, not the test; the flag lets the test
    // body see that the dialog was really filled and saved.
    bool filled = false;
    QTimer::singleShot(0, &f, [&] {
        auto *d = qobject_cast<ConnectionSettingsDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->siteHostEdit->setText(QStringLiteral("127.0.0.1:%1").arg(sim->port()));
        d->saveButton->click();
        filled = true;
    });
    f.ConnectionN6->trigger();
    ASSERT_TRUE(filled);
    EXPECT_EQ(countLog(QStringLiteral("настройки подключения сохранены в ")
                       + dir.filePath(QStringLiteral("marvex-monitor.conf"))
                       + QStringLiteral(", действуют со следующей проверки")),
              1);

    f.Timer1Timer();
    // The same form, not made anew, now logs in at the saved address, which proves that the tick
    // takes the server from the current settings.
    EXPECT_FALSE(sim->takeLine("request POST /marvex/CoreHost/Auth/Login").empty());
    EXPECT_EQ(f.trayHint(), QStringLiteral("новых писем: 3"));
}

TEST_F(ExtrasTest, StartAtLoginPutsAndRemovesTheEntry)
{
    // The form is built here and not by makeForm(), because the folders must be in its options
    // beforehand. Otherwise the entry could land in the autostart folder of the user who runs the
    // tests.
    TForm1Options o = options();
    o.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
    o.environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    form = std::make_unique<TForm1>(o);
    TForm1 &f = *form;
    const QString entry = dir.filePath(QStringLiteral("cfg/autostart/marvex-monitor.desktop"));
    EXPECT_EQ(autostartEntryPath(o.environment), entry);
    EXPECT_FALSE(f.AutostartN7->isChecked());

    f.AutostartN7->trigger();
    EXPECT_TRUE(f.AutostartN7->isChecked());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // The line breaks at both ends make this match the whole Exec line. The quotes keep a path
    // with spaces in one piece, and --tray stays outside them as an argument of its own.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath()
                              + QStringLiteral("\" --tray\n")))
        << text.toStdString();
    EXPECT_EQ(countLog(QStringLiteral("Программа будет запускаться при входе в систему: ") + entry),
              1);
    // A new window sees the entry that is there.
    EXPECT_TRUE(TForm1(o).AutostartN7->isChecked());

    // The item is checkable, so a second trigger unchecks it, and that must delete the file as
    // well as clear the mark.
    f.AutostartN7->trigger();
    EXPECT_FALSE(f.AutostartN7->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(countLog(QStringLiteral("Программа не будет запускаться при входе в систему.")), 1);
}

TEST(MailboxLink, IsTheMailboxPageOfTheServer)
{
    EXPECT_EQ(mailboxUrl(QStringLiteral("marvex.local:8080")).toString(),
              QStringLiteral("http://marvex.local:8080/marvex/Main.aspx"));
    // An IPv6 address keeps its brackets, which separate its own colons from the one before the
    // port.
    EXPECT_EQ(mailboxUrl(QStringLiteral("[::1]:81")).toString(),
              QStringLiteral("http://[::1]:81/marvex/Main.aspx"));
}

TEST_F(ExtrasTest, MailboxItemWithoutServerSaysSo)
{
    // The form again has no server, so the item has no address to open and leaves one line in the
    // log instead.
    TForm1 &f = shownForm();
    f.MailboxN8->trigger();
    EXPECT_EQ(countLog(QStringLiteral("Почту Marvex открыть нельзя: не задан сервер Marvex.")), 1);
}

}  // namespace
}  // namespace marvex::test
