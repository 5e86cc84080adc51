#include "FormFixture.h"

#include "app/ErrorReport.h"
#include "settings/OptionsFile.h"
#include "settings/PasswordProtector.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace marvex::test {
namespace {

const QString kSaved = QStringLiteral("настройки сохранены в ");

class SettingsTest : public FormTest {
protected:
    TForm1 &shownForm()
    {
        TForm1 &f = makeForm();
        f.show();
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

TEST_F(SettingsTest, ClosingWithoutAPendingSaveLeavesNoFile)
{
    TForm1 &f = shownForm();
    f.Edit1->setText(QStringLiteral("42"));
    f.close();
    EXPECT_FALSE(QFile::exists(optionsPath()));
    form.reset();
    EXPECT_FALSE(QFile::exists(optionsPath()));
}

// A save that keeps failing retries every tick but shows one box at a time.
TEST_F(SettingsTest, RepeatedSaveFailuresShowOneBoxAtATime)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("options.ini")));
    TForm1 &f = shownForm();
    f.saveTimer2.setInterval(100);  // the retries, not the 5 s, are under test here
    leave(f.Edit1);

    int mostBoxes = 0;
    QString boxText;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        int boxes = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                ++boxes;
                boxText = box->text();
            }
        mostBoxes = std::max(mostBoxes, boxes);
    });
    watcher.start();
    // Close the box after several retries have failed behind it.
    QTimer::singleShot(800, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    ASSERT_TRUE(waitFor([&] { return mostBoxes > 0; }, 2000));
    ASSERT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; }, 3000));
    EXPECT_EQ(mostBoxes, 1);
    EXPECT_FALSE(boxText.isEmpty());
    EXPECT_EQ(saves(), 0);
    EXPECT_TRUE(f.saveTimer2.isActive()) << "the save stays armed and is tried again";

    // Once the cause is gone, the next retry saves and disarms.
    QDir(dir.path()).rmdir(QStringLiteral("options.ini"));
    QTimer::singleShot(2000, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    ASSERT_TRUE(waitFor([&] { return saves() == 1; }, 3000));
    EXPECT_FALSE(f.saveTimer2.isActive());
    watcher.stop();
}

}  // namespace
}  // namespace marvex::test
