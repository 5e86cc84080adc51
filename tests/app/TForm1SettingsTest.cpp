#include "FormFixture.h"

#include "app/ErrorReport.h"
#include "app/TerminationSignals.h"
#include "settings/OptionsFile.h"
#include "settings/PasswordProtector.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>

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
    const qsizetype hours = texts.indexOf(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00"));
    const qsizetype problem = texts.indexOf(PasswordUnreadableLogLine());
    EXPECT_GT(hours, 0);
    EXPECT_GT(problem, hours);
    EXPECT_EQ(texts.count(PasswordUnreadableLogLine()), 1);
    EXPECT_FALSE(f.saveTimer2.isActive());
    form.reset();
    QFile file(optionsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

TEST_F(SettingsTest, SaveWritesFourLinesWithTheProtectedPasswordAndLogsThePath)
{
    writeOptions("1\r\n2\r\n3\r\n4\r\n1\r\n0\r\n");
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("-100123"));
    f.loginEdit3->setText(QStringLiteral("иванов"));
    f.passEdit2->setText(QStringLiteral("пароль"));
    f.saveTimer2Timer();
    const QStringList lines = ReadOptionsLines(optionsPath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("-100123"));
    EXPECT_EQ(lines[1], QStringLiteral("иванов"));
    EXPECT_TRUE(PasswordProtector::IsProtected(lines[2]));
    EXPECT_EQ(PasswordProtector(keys).unprotect(lines[2]), QStringLiteral("пароль"));
    EXPECT_EQ(lines[3], QStringLiteral("4"));
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(f.timeBox1->isChecked()) << "the running program keeps its switches";
}

// Exit at 0 s and a period change at 3 s: one save, at 5 s, holding the new period.
TEST_F(SettingsTest, ExitThenPeriodChangeGiveOneSaveFiveSecondsAfterTheExit)
{
    TForm1 &f = shownForm();
    QElapsedTimer clock;
    clock.start();
    f.Edit1->setText(QStringLiteral("555"));
    leave(f.Edit1);
    QTest::qWait(3000);
    EXPECT_FALSE(QFile::exists(optionsPath()));
    f.ComboBox1->setCurrentIndex(4);
    EXPECT_EQ(f.monitorState().CheckPeriodMs, 3000000);
    ASSERT_TRUE(waitFor([&] { return saves() == 1; }, 4000));
    const qint64 savedAt = clock.elapsed();
    EXPECT_GE(savedAt, 4900);
    EXPECT_LT(savedAt, 7500) << "the period change must not restart the countdown";
    EXPECT_FALSE(f.saveTimer2.isActive());
    EXPECT_EQ(ReadOptionsLines(optionsPath()).value(3), QStringLiteral("4"));
    QTest::qWait(3500);
    EXPECT_EQ(saves(), 1);
}

// Exit, a mouse press in another field, exit again: the countdown starts over at the last exit.
TEST_F(SettingsTest, PressInAFieldDisarmsAndTheNextExitStartsAFullCountdown)
{
    TForm1 &f = shownForm();
    leave(f.Edit1);
    ASSERT_TRUE(f.saveTimer2.isActive());
    QTest::qWait(1000);
    QTest::mousePress(f.loginEdit3, Qt::LeftButton);
    QTest::mouseRelease(f.loginEdit3, Qt::LeftButton);
    EXPECT_FALSE(f.saveTimer2.isActive());
    QTest::qWait(1000);
    leave(f.loginEdit3);
    EXPECT_GT(f.saveTimer2.remainingTime(), 4800);
    // A key press in a field disarms as well; the exit after it arms again.
    QTest::keyClick(f.loginEdit3, Qt::Key_A);
    EXPECT_FALSE(f.saveTimer2.isActive());
    // Switching to another program or opening the field's menu is no exit.
    leave(f.loginEdit3, Qt::ActiveWindowFocusReason);
    leave(f.loginEdit3, Qt::PopupFocusReason);
    EXPECT_FALSE(f.saveTimer2.isActive());
    leave(f.loginEdit3);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return saves() == 1; }, 6000));
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_EQ(ReadOptionsLines(optionsPath()).value(1), QStringLiteral("a"));
}

TEST_F(SettingsTest, ClosingWritesAPendingSaveFirst)
{
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("42"));
    leave(f.Edit1);
    f.close();
    EXPECT_EQ(ReadOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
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
    ASSERT_TRUE(waitFor([&] { return !f.Timer1.isActive(); }, 2000));
    EXPECT_EQ(ReadOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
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
            if (!box || !box->isVisible())
                continue;
            ++open;
            text = box->text();
            // A property, not the address: a later box may take the place of a closed one.
            if (!box->property("seen").toBool()) {
                box->setProperty("seen", true);
                ++opened;
            }
            if (closing)
                box->close();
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
        if (!QApplication::activeModalWidget())
            return;
        if (!sinceBox.isValid())
            sinceBox.start();
        if (sinceBox.elapsed() > 600 && QFileInfo(optionsPath()).isDir())
            QDir(dir.path()).rmdir(QStringLiteral("options.ini"));
        if (saves() == 1) {
            savedBehindBox = true;
            boxes.closing = true;
        }
    });
    script.start();
    leave(f.Edit1);
    ASSERT_TRUE(waitFor([&] { return saves() == 1 && !QApplication::activeModalWidget(); }, 5000));
    EXPECT_TRUE(savedBehindBox);
    EXPECT_EQ(boxes.opened, 1);
    EXPECT_EQ(boxes.mostAtOnce, 1);
    EXPECT_TRUE(boxes.text.contains(QStringLiteral("options.ini"))) << boxes.text.toStdString();
    EXPECT_FALSE(f.saveTimer2.isActive());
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
    installed.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    form = std::make_unique<TForm1>(installed);
    form->show();
    EXPECT_EQ(countLog(QStringLiteral("Не задан адрес сайта Marvex: укажите SiteHost в файле ")
                       + folder + QStringLiteral("/marvex-monitor.conf (или переменную "
                                                 "MARVEX_SITE_HOST).")), 1);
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
