/*
 * Gives tests a window built on the fixture's own temporary folder, notifier and key store, and
 * reads back what it logs and sends. The log helpers read the window that makeForm keeps, so
 * makeForm must come first; a window a test builds itself from options() is not seen by them.
 */
#include "FormFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

namespace marvex::test {

void FormTest::SetUp() { ASSERT_TRUE(dir.isValid()); }

TForm1Options FormTest::options(bool trayAvailable)
{
    TForm1Options result;
    result.appDir = dir.path();
    result.environment = QProcessEnvironment();
    // These point at fixture members, so a window built from them must not outlive the fixture.
    result.notifier = &notifier;
    result.keyStore = &keys;
    result.trayAvailable = [trayAvailable] { return trayAvailable; };
    return result;
}

TForm1 &FormTest::makeForm(bool trayAvailable)
{
    form = std::make_unique<TForm1>(options(trayAvailable));
    return *form;
}

void FormTest::writeOptions(const QByteArray &bytes) const
{
    QFile file(optionsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList FormTest::logLines() const
{
    QString text = form->Memo1->toPlainText();
    // Splitting an empty string would give one empty line instead of none.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList FormTest::logTexts() const
{
    // Tests run under LC_ALL=C.UTF-8, whose time format is %H:%M:%S.
    static const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (.*)$"));
    QStringList texts;
    for (const QString &line : logLines()) {
        const auto match = timed.match(line);
        // "12:34:56 text" becomes "text"; the mark keeps a line without a time from passing for
        // one.
        texts << (match.hasMatch() ? match.captured(1) : QStringLiteral("<untimed> ") + line);
    }
    return texts;
}

int FormTest::countLog(const QString &text) const
{
    return static_cast<int>(logTexts().count(text));
}

bool FormTest::waitForFirstFrame() const
{
    return waitFor([this] { return notifier.sent.contains(QStringLiteral("Приложение запущено")); },
                   kPatienceMs);
}

bool FormTest::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Tested before the clock, so a condition that already holds succeeds even with a timeout of
    // 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

}  // namespace marvex::test
