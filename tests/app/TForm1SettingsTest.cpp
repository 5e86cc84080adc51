#include "FormFixture.h"

#include "app/ErrorReport.h"
#include "platform/TerminationSignals.h"
#include "settings/OptionsFile.h"
#include "settings/PasswordProtector.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>

namespace marvex::test {
namespace {

const QString kSaved = QStringLiteral("настройки сохранены в ");

class SettingsTest : public FormTest {
protected:
    TForm1 &shownForm()
    {
        TForm1 &f = makeForm();
        f.show();
        EXPECT_TRUE(waitForFirstFrame());
        return f;
    }
    void leave(QLineEdit *field, Qt::FocusReason reason = Qt::TabFocusReason)
    {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(field, &out);
    }
    int saves() const { return countLog(kSaved + optionsPath()); }
};

TEST_F(SettingsTest, LoadingFillsTheControlsWithoutArmingASave)
{
    writeOptions("123\r\nuser\r\nplain pw\r\n3\r\n");
    TForm1 &f = shownForm();
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("123"));
    EXPECT_EQ(f.loginEdit3->text(), QStringLiteral("user"));
    EXPECT_EQ(f.passEdit2->text(), QStringLiteral("plain pw"));
    EXPECT_EQ(f.ComboBox1->currentIndex(), 3);
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 2400000);
    EXPECT_FALSE(f.saveTimer2.isActive());
}

TEST_F(SettingsTest, PeriodLineOutsideTheItemsKeepsTwentyMinutes)
{
    writeOptions("\r\n\r\n\r\n6\r\n");
    TForm1 &f = shownForm();
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 1200000);
}

TEST_F(SettingsTest, UnreadablePasswordLeavesTheFieldEmptyAndTheFileAlone)
{
    MemoryKeyStore otherKeys('o');
    const QString foreign = PasswordProtector(otherKeys).protect(QStringLiteral("secret"));
    const QByteArray bytes = "1\r\nuser\r\n" + foreign.toUtf8() + "\r\n2\r\n";
    writeOptions(bytes);
    TForm1 &f = shownForm();
    EXPECT_TRUE(f.passEdit2->text().isEmpty());
    const QStringList texts = logTexts();
    const qsizetype hours =
        texts.indexOf(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00"));
    const qsizetype problem = texts.indexOf(passwordUnreadableLogLine());
    EXPECT_GT(hours, 0);
    EXPECT_GT(problem, hours);
    EXPECT_EQ(texts.count(passwordUnreadableLogLine()), 1);
    EXPECT_FALSE(f.saveTimer2.isActive());
    form.reset();
    QFile file(optionsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

// Saving another field writes the unreadable line back as it was; typing a password replaces it.
TEST_F(SettingsTest, UnreadablePasswordIsSavedBackUntilThePasswordIsTyped)
{
    MemoryKeyStore otherKeys('o');
    const QString foreign = PasswordProtector(otherKeys).protect(QStringLiteral("secret"));
    writeOptions("1\r\nuser\r\n" + foreign.toUtf8() + "\r\n2\r\n");
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("42"));
    f.saveTimer2Timer();
    EXPECT_EQ(readOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
    EXPECT_EQ(readOptionsLines(optionsPath()).value(2), foreign);

    f.N3->trigger();  // only the open panel's fields take typing
    QTest::keyClicks(f.passEdit2, QStringLiteral("typed"));
    f.saveTimer2Timer();
    const QString line = readOptionsLines(optionsPath()).value(2);
    EXPECT_NE(line, foreign);
    EXPECT_EQ(PasswordProtector(keys).unprotect(line), QStringLiteral("typed"));
}

TEST_F(SettingsTest, FolderInPlaceOfTheSettingsFileIsLoggedAndDefaultsStay)
{
    ASSERT_TRUE(QDir().mkdir(optionsPath()));
    TForm1 &f = shownForm();
    EXPECT_EQ(countLog(QStringLiteral("Файл ") + optionsPath()
                       + QStringLiteral(" не прочитан: это папка, а не файл.")),
              1);
    EXPECT_TRUE(f.Edit1->text().isEmpty());
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 1200000);
}

TEST_F(SettingsTest, SaveWritesFourLinesWithTheProtectedPasswordAndLogsThePath)
{
    writeOptions("1\r\n2\r\n3\r\n4\r\n1\r\n0\r\n");
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("-100123"));
    f.loginEdit3->setText(QStringLiteral("иванов"));
    f.passEdit2->setText(QStringLiteral("пароль"));
    f.saveTimer2Timer();
    const QStringList lines = readOptionsLines(optionsPath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("-100123"));
    EXPECT_EQ(lines[1], QStringLiteral("иванов"));
    EXPECT_TRUE(PasswordProtector::isProtected(lines[2]));
    EXPECT_EQ(PasswordProtector(keys).unprotect(lines[2]), QStringLiteral("пароль"));
    EXPECT_EQ(lines[3], QStringLiteral("4"));
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(f.timeBox1->isChecked()) << "the running program keeps its switches";
}

// An exit, then a period change while the countdown runs: one save, at the end of the
// countdown that the exit began, holding the new period.
TEST_F(SettingsTest, ExitThenPeriodChangeGiveOneSaveAtTheEndOfTheExitsCountdown)
{
    TForm1Options o = options();
    o.saveDelay = std::chrono::milliseconds(1000);
    form = std::make_unique<TForm1>(std::move(o));
    TForm1 &f = *form;
    f.show();
    ASSERT_TRUE(waitForFirstFrame());
    QElapsedTimer clock;
    clock.start();
    f.Edit1->setText(QStringLiteral("555"));
    leave(f.Edit1);
    ASSERT_TRUE(f.saveTimer2.isActive());
    const int leftAtExit = f.saveTimer2.remainingTime();
    // The countdown goes on while the events wait: until it has, no event is handled.
    QDeadlineTimer patience(kPatienceMs);
    while (f.saveTimer2.remainingTime() >= leftAtExit && !patience.hasExpired()) {
        QThread::msleep(5);
    }
    EXPECT_FALSE(QFile::exists(optionsPath()));
    f.ComboBox1->setCurrentIndex(4);
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 3000000);
    ASSERT_TRUE(f.saveTimer2.isActive());
    EXPECT_LT(f.saveTimer2.remainingTime(), leftAtExit)
        << "the period change must not restart the countdown";
    ASSERT_TRUE(waitFor([&] { return saves() == 1; }, kPatienceMs));
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_FALSE(f.saveTimer2.isActive()) << "no second save is due";
    EXPECT_EQ(readOptionsLines(optionsPath()).value(3), QStringLiteral("4"));
    EXPECT_EQ(saves(), 1);
}

// Exit, a mouse press in another field, exit again: the countdown starts over at the last exit.
TEST_F(SettingsTest, PressInAFieldDisarmsAndTheNextExitStartsAFullCountdown)
{
    TForm1 &f = shownForm();
    EXPECT_EQ(f.saveTimer2.interval(), 5000) << "the delay of a real run";
    f.N3->trigger();  // only the open panel's fields take a click
    leave(f.Edit1);
    ASSERT_TRUE(f.saveTimer2.isActive());
    QTest::mousePress(f.loginEdit3, Qt::LeftButton);
    QTest::mouseRelease(f.loginEdit3, Qt::LeftButton);
    EXPECT_FALSE(f.saveTimer2.isActive());
    // Stopped, so the exit starts the whole countdown again.
    leave(f.loginEdit3);
    EXPECT_TRUE(f.saveTimer2.isActive());
    // A key press in a field disarms as well; the exit after it arms again.
    QTest::keyClick(f.loginEdit3, Qt::Key_A);
    EXPECT_FALSE(f.saveTimer2.isActive());
    // Switching to another program or opening the field's menu is no exit.
    leave(f.loginEdit3, Qt::ActiveWindowFocusReason);
    leave(f.loginEdit3, Qt::PopupFocusReason);
    EXPECT_FALSE(f.saveTimer2.isActive());
    f.saveTimer2.setInterval(300);  // the save at the end of the countdown, not its length
    leave(f.loginEdit3);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return saves() == 1; }, kPatienceMs));
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(readOptionsLines(optionsPath()).value(1), QStringLiteral("a"));
}

TEST_F(SettingsTest, ClosingWritesAPendingSaveFirst)
{
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("42"));
    leave(f.Edit1);
    f.close();
    EXPECT_EQ(readOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(f.saveTimer2.isActive());
    EXPECT_FALSE(f.Timer1.isActive());
}

// The end of a desktop session (SIGTERM) closes the window the ordinary way, pending save first.
TEST_F(SettingsTest, TerminationSignalClosesTheWindowAndWritesAPendingSave)
{
    TForm1 &f = shownForm();
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &f,
                     &TForm1::closeN3Click);
    f.Edit1->setText(QStringLiteral("42"));
    leave(f.Edit1);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !f.Timer1.isActive(); }, kPatienceMs));
    EXPECT_EQ(readOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
    EXPECT_FALSE(f.saveTimer2.isActive());
}

TEST_F(SettingsTest, ClosingWithoutAPendingSaveLeavesNoFile)
{
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("42"));
    f.close();
    EXPECT_FALSE(QFile::exists(optionsPath()));
    form.reset();
    EXPECT_FALSE(QFile::exists(optionsPath()));
}

// Watches the error boxes: how many were open at once, how many opened in all, and, once told
// to, closes each one it sees.
class BoxWatcher {
public:
    BoxWatcher()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    void look()
    {
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible()) {
                continue;
            }
            ++open;
            text = box->text();
            // A property, not the address: a later box may take the place of a closed one.
            if (!box->property("seen").toBool()) {
                box->setProperty("seen", true);
                ++opened;
            }
            if (closing) {
                box->close();
            }
        }
        mostAtOnce = std::max(mostAtOnce, open);
    }
    int mostAtOnce = 0;
    int opened = 0;
    bool closing = false;
    QString text;

private:
    QTimer timer_;
};

// A save that keeps failing is tried again at every tick, behind its one open box, until it
// succeeds.
TEST_F(SettingsTest, FailedSaveIsRetriedBehindOneBoxUntilItSucceeds)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("options.ini")));
    TForm1 &f = shownForm();
    f.saveTimer2.setInterval(100);  // the retries, not the 5 s, are under test here
    BoxWatcher boxes;
    QElapsedTimer sinceBox;
    bool savedBehindBox = false;
    // While the box stays open, retries fail behind it for a while; then the cause goes away.
    QTimer script;
    script.setInterval(20);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (!QApplication::activeModalWidget()) {
            return;
        }
        if (!sinceBox.isValid()) {
            sinceBox.start();
        }
        if (sinceBox.elapsed() > 600 && QFileInfo(optionsPath()).isDir()) {
            QDir(dir.path()).rmdir(QStringLiteral("options.ini"));
        }
        if (saves() == 1) {
            savedBehindBox = true;
            boxes.closing = true;
        }
    });
    script.start();
    leave(f.Edit1);
    ASSERT_TRUE(
        waitFor([&] { return saves() == 1 && !QApplication::activeModalWidget(); }, kPatienceMs));
    EXPECT_TRUE(savedBehindBox);
    EXPECT_EQ(boxes.opened, 1);
    EXPECT_EQ(boxes.mostAtOnce, 1);
    EXPECT_TRUE(boxes.text.contains(QStringLiteral("options.ini"))) << boxes.text.toStdString();
    EXPECT_FALSE(f.saveTimer2.isActive());
}

// After the first box, a save that keeps failing opens no further box: each new cause is said
// once in the log, and the first save that works again says so.
TEST_F(SettingsTest, RepeatedSaveFailuresAreLoggedOncePerCauseAfterTheFirstBox)
{
    const QString app = dir.filePath(QStringLiteral("app"));
    const QString away = dir.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/options.ini")));
    TForm1Options opts = options();
    opts.appDir = app;
    form = std::make_unique<TForm1>(std::move(opts));
    TForm1 &f = *form;
    f.show();
    f.saveTimer2.setInterval(100);  // many retries in little time
    // Should a check fail, the close must not retry the failing save behind a box left open.
    auto noSaveAtClose = qScopeGuard([&] { f.saveTimer2.stop(); });
    BoxWatcher boxes;
    boxes.closing = true;  // each box is closed at once, so a new one could open
    const QString failed = QStringLiteral("Настройки не сохранены: ");
    auto failures = [&] {
        QStringList lines;
        for (const QString &text : logTexts()) {
            if (text.startsWith(failed)) {
                lines << text;
            }
        }
        return lines;
    };
    int attempts = 0;
    QObject::connect(&f.saveTimer2, &QTimer::timeout, [&] { ++attempts; });
    auto moreAttempts = [&](int count) {
        const int target = attempts + count;
        return waitFor([&] { return attempts >= target; }, kPatienceMs);
    };
    leave(f.Edit1);
    ASSERT_TRUE(waitFor([&] { return failures().size() == 1 && boxes.opened == 1; }, kPatienceMs));
    ASSERT_TRUE(moreAttempts(10)) << "the save is tried again";
    EXPECT_EQ(failures().size(), 1);

    // Another cause: the settings folder is now a plain file.
    ASSERT_TRUE(QDir().rename(app, away));
    QFile plain(app);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(waitFor([&] { return failures().size() == 2; }, kPatienceMs));
    ASSERT_TRUE(moreAttempts(10));
    EXPECT_EQ(failures().size(), 2) << failures().join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(failures().value(0), failures().value(1));

    ASSERT_TRUE(QFile::remove(app));
    ASSERT_TRUE(QDir().rename(away, app));
    ASSERT_TRUE(QDir(app).rmdir(QStringLiteral("options.ini")));
    const QString saved = kSaved + app + QStringLiteral("/options.ini");
    ASSERT_TRUE(waitFor([&] { return countLog(saved) == 1; }, kPatienceMs));
    const QStringList texts = logTexts();
    EXPECT_EQ(texts.mid(texts.indexOf(saved) + 1),
              QStringList{QStringLiteral("Сохранение настроек восстановлено.")});
    EXPECT_FALSE(f.saveTimer2.isActive());
    EXPECT_EQ(boxes.opened, 1);
    EXPECT_EQ(boxes.mostAtOnce, 1);
    for (const QString &line : failures()) {
        EXPECT_TRUE(line.endsWith(QStringLiteral(" Попытки повторяются каждые 5 секунд.")))
            << line.toStdString();
    }
}

// A field is one line of options.ini: a line break or NUL that comes in with the text, by a
// paste above all, must not reach the file and shift every line after it.
TEST_F(SettingsTest, FieldsKeepTheirTextOnOneLineHoweverItComesIn)
{
    TForm1 &f = shownForm();
    f.N3->trigger();
    struct Entry {
        const char *how;
        std::function<void(QLineEdit *, const QString &)> put;
    };
    const Entry entries[] = {
        {"paste",
         [](QLineEdit *field, const QString &text) {
             QGuiApplication::clipboard()->setText(text);
             field->selectAll();
             field->paste();
         }},
        {"insert",
         [](QLineEdit *field, const QString &text) {
             field->clear();
             field->insert(text);
         }},
        {"setText", [](QLineEdit *field, const QString &text) { field->setText(text); }},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.how);
        e.put(f.Edit1, QStringLiteral("123\n456"));
        e.put(f.loginEdit3, QStringLiteral("\r\nuser\r\n"));
        e.put(f.passEdit2, QString::fromUtf8("pa\0ss\r", 6));
        EXPECT_EQ(f.Edit1->text(), QStringLiteral("123456"));
        f.saveTimer2Timer();
        const QStringList lines = readOptionsLines(optionsPath());
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[0], QStringLiteral("123456"));
        EXPECT_EQ(lines[1], QStringLiteral("user"));
        EXPECT_EQ(PasswordProtector(keys).unprotect(lines[2]), QStringLiteral("pass"));
        EXPECT_EQ(lines[3], QStringLiteral("1"));
    }
}

// Closing with a pending save that fails: the box of the close, and the timer's retries behind
// it add no second box for the same error; the program still ends.
TEST_F(SettingsTest, FailingSaveAtCloseShowsOneBoxAndStillEnds)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("options.ini")));
    TForm1 &f = shownForm();
    f.saveTimer2.setInterval(100);
    int ends = 0;
    QObject::connect(&f, &TForm1::closed, [&] { ++ends; });
    BoxWatcher boxes;
    QTimer::singleShot(800, [&] { boxes.closing = true; });
    leave(f.Edit1);
    f.close();
    EXPECT_EQ(boxes.opened, 1);
    EXPECT_EQ(boxes.mostAtOnce, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.Timer1.isActive());
}

// The installed program's folder (/usr/bin) takes no files: the settings, both files, live in
// the user's config folder, made owner-only on the first save.
TEST_F(SettingsTest, InstalledProgramKeepsItsSettingsInTheUserConfigFolder)
{
    const QString bin = dir.filePath(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("usr/share/applications"))));
    QFile entry(dir.filePath(QStringLiteral("usr/share/applications/marvex-monitor.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    const QString folder = dir.filePath(QStringLiteral("config/marvex-monitor"));
    TForm1Options installed = options();
    installed.appDir = bin;
    installed.environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                                 dir.filePath(QStringLiteral("config")));

    form = std::make_unique<TForm1>(installed);
    form->show();
    EXPECT_EQ(countLog(QStringLiteral("Не задан адрес сайта Marvex: укажите SiteHost в файле ")
                       + folder
                       + QStringLiteral("/marvex-monitor.conf (или переменную "
                                        "MARVEX_SITE_HOST) либо в окне: меню "
                                        "«Параметры», пункт «Подключение...».")),
              1);
    form->Edit1->setText(QStringLiteral("555"));
    form->Edit1Exit();
    form->saveTimer2Timer();
    const QString path = folder + QStringLiteral("/options.ini");
    EXPECT_EQ(countLog(kSaved + path), 1);
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "no access for group and others";
    EXPECT_EQ(QDir(bin).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    form.reset();
    form = std::make_unique<TForm1>(installed);
    form->show();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("555")) << "read from where it was saved";
}

}  // namespace
}  // namespace marvex::test
