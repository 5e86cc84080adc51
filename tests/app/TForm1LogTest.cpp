/*
 * Checks the window's log through its public Log call: how many lines the view keeps, how each
 * line is built, what reaches standard error and what the instruction menu action adds. Each test
 * makes its own window, logs into it, then compares the view's lines and the status label with
 * exact expected text. The label and the view are checked separately because they differ once the
 * cap is reached.
 */
#include "FormFixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QRegularExpression>
#include <cstdio>
#include <unistd.h>

namespace marvex::test {
namespace {

using LogTest = FormTest;

QString status(const TForm1 &f) { return f.StatusPanel0->text(); }

TEST_F(LogTest, HoldsAtMostFiveHundredLinesAndCountsBeforeTheTrim)
{
    TForm1 &f = makeForm();
    f.Log(QStringLiteral("line 1"));
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 1"));
    for (int i = 2; i <= 500; ++i) {
        f.Log(QStringLiteral("line %1").arg(i));
    }
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 500"));
    ASSERT_EQ(logLines().size(), 500);

    f.Log(QStringLiteral("line 501"));
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 501"));
    EXPECT_EQ(logLines().size(), 500);
    EXPECT_EQ(logTexts().first(), QStringLiteral("line 2"));
    EXPECT_EQ(logTexts().last(), QStringLiteral("line 501"));

    f.Log(QStringLiteral("line 502"));
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 501"));
    EXPECT_EQ(logTexts().first(), QStringLiteral("line 3"));

    // Two lines in, one line out.
    f.Log(QStringLiteral("two\nlines"));
    // 500 kept lines plus two make 502 for the label; a single line is then removed, so the view
    // holds 501 and may exceed 500 after a multi-line entry.
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 502"));
    EXPECT_EQ(logLines().size(), 501);
    EXPECT_EQ(logTexts().first(), QStringLiteral("line 4"));
    // The second line of an entry carries no time, so it is compared whole.
    EXPECT_EQ(logLines().last(), QStringLiteral("lines"));
}

// The trim at the cap must not pile up in an undo history: the view holds its lines and no more.
TEST_F(LogTest, KeepsNoUndoHistory)
{
    TForm1 &f = makeForm();
    // Going 20 lines past the cap makes the trim run, which is what could leave undo steps.
    for (int i = 1; i <= 520; ++i) {
        f.Log(QStringLiteral("line %1").arg(i));
    }
    EXPECT_EQ(f.Memo1->document()->availableUndoSteps(), 0);
    EXPECT_FALSE(f.Memo1->document()->isUndoAvailable());
}

TEST_F(LogTest, LineIsTimeBlankText)
{
    TForm1 &f = makeForm();
    // An empty text still adds a line: the time and its trailing blank.
    f.Log(QString());
    f.Log(QStringLiteral("  текст  "));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d $")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    // Three blanks follow the time: the separator and the text's own two, so the text is not
    // trimmed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d   текст  $"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
}

TEST_F(LogTest, EachLineAlsoGoesToStandardErrorAsOneLine)
{
    TForm1 &f = makeForm();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Descriptor 2 is kept here so that standard error can be put back once the pipe has taken its
    // place.
    const int savedStderr = dup(2);
    dup2(fds[1], 2);
    f.Log(QStringLiteral("в журнал\nи дальше"));
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    // With descriptor 2 restored, this is the last write end; left open, it would keep the read
    // loop below waiting forever instead of reaching end of file.
    close(fds[1]);
    QByteArray captured;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        captured.append(buffer, n);
    }
    close(fds[0]);
    // The line break in the entry becomes a blank: two lines in the view, one on standard error.
    EXPECT_EQ(QString::fromUtf8(captured), logLines().join(QLatin1Char(' ')) + QLatin1Char('\n'));
}

TEST_F(LogTest, InstructionAddsExactlySevenLines)
{
    TForm1 &f = makeForm();
    f.Log(QStringLiteral("before"));
    f.N4->trigger();
    // Skips "before", leaving only what the action added.
    const QStringList texts = logTexts().mid(1);
    const QString line5 = QStringLiteral("2. Чтобы получать уведомления, в том же разделе укажите "
                                         "id телеграм чата. Узнать id можно, "
                                         "добавив в чат бота \"Узнать свой ID\"");
    EXPECT_EQ(line5.size(), 126);
    EXPECT_EQ(texts,
              (QStringList{
                  QString(), QStringLiteral("Инструкция по настройке приложения."), QString(),
                  QStringLiteral("1. Введите в разделе Настройки, логин и пароль от сайта Marvex."),
                  line5, QStringLiteral("3. Добавьте бота @Marvexbot в ваш чат."), QString()}));
    // One line from "before" plus seven, the three empty ones included.
    EXPECT_EQ(status(f), QStringLiteral("Кол-во строк: 8"));
}

}  // namespace
}  // namespace marvex::test
