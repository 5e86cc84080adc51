/*
 * Turns log texts and Qt messages into single lines for standard error and counts the ones that
 * fail to get there.
 */
#include "platform/StandardErrorMirror.h"

#include <QtGlobal>

namespace marvex {

void StandardErrorMirror::write(QString line)
{
    // A break inside a message would make it look like several log lines; "\r\n" becomes two
    // blanks.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    pass(line.toUtf8() + '\n');
}

void StandardErrorMirror::writeLine(const QByteArray &bytes)
{
    if (skipped_ > 0) {
        const QByteArray note =
            QStringLiteral("(в stderr не попало строк журнала: %1)\n").arg(skipped_).toUtf8();
        // If even the note fails, the current line is given up too and joins the count, which the
        // next call tries to report again.
        if (!writeWhole(note)) {
            ++skipped_;
            return;
        }
        skipped_ = 0;
    }
    if (!writeWhole(bytes)) {
        ++skipped_;
    }
}

void StandardErrorMirror::mirrorQtMessages()
{
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            instance().write(qFormatLogMessage(type, context, message));
        });
}

}  // namespace marvex
