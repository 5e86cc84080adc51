/*
 * Writes each message as a single line and counts those that fail; the mutex guards both the count
 * and the order of output.
 */
#include "app/StandardErrorMirror.h"

#include <QByteArray>
#include <QtGlobal>

namespace marvex {

void StandardErrorMirror::write(QString line)
{
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (skipped_ > 0) {
        const QByteArray note =
            QStringLiteral("(в stderr не попало строк журнала: %1)\n").arg(skipped_).toUtf8();
        // The new line is not tried after a failed note, only counted: 3 skipped become 4.
        if (!writeWhole(note)) {
            ++skipped_;
            return;
        }
        skipped_ = 0;
    }
    if (!writeWhole(line.toUtf8() + '\n'))
        ++skipped_;
}

void StandardErrorMirror::mirrorQtMessages()
{
    // Qt takes a plain function pointer here, so the lambda must capture nothing.
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            instance().write(qFormatLogMessage(type, context, message));
        });
}

}  // namespace marvex
