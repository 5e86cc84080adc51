/*
 * Gives the current time's text and strips zone conversions from a time format.
 */
#include "platform/LocalTimeText.h"

namespace marvex {

QByteArray timeFormatWithoutZone(const QByteArray &format)
{
    QByteArray result;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // A "%" is taken together with the character after it, so in "%%Z" the pair "%%" is copied
        // and the Z stays as plain text.
        if (format[i] == '%' && i + 1 < format.size()) {
            const char conversion = format[i + 1];
            ++i;
            if (conversion == 'Z' || conversion == 'z') {
                continue;
            }
            result += '%';
            result += conversion;
            continue;
        }
        result += format[i];
    }
    // "%H:%M:%S %Z" would otherwise keep the blank before the zone.
    return result.trimmed();
}

QString localTimeText() { return localTimeText(std::time(nullptr)); }

}  // namespace marvex
