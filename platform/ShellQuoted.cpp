/*
 * Puts a path in single quotes unless it matches the plain pattern.
 */
#include "platform/File.h"

#include <QRegularExpression>

namespace marvex {

QString shellQuoted(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(path).hasMatch()) {
        return path;
    }
    QString quoted = path;
    // A quote cannot stand inside single quotes, so each one closes them, adds an escaped quote
    // and reopens them: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace marvex
