/*
 * Writes a time of day in the locale's format, as timeFormatWithoutZone leaves it, and decodes the
 * result from the system code page; a time that cannot be converted gives an empty string.
 */
#include "platform/LocalTimeText.h"

#include "core/CodePage.h"

#include <QStringDecoder>
#include <langinfo.h>

namespace marvex {

namespace {

QString decodeLocaleText(const QByteArray &bytes)
{
    QStringDecoder decoder(systemCodePage().constData());
    if (!decoder.isValid()) {
        return QString::fromUtf8(bytes);
    }
    return decoder.decode(bytes);
}

}  // namespace

QString localTimeText(std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return QString();
    }
    QByteArray format = timeFormatWithoutZone(QByteArray(nl_langinfo(T_FMT)));
    // An empty format would make strftime() write nothing.
    if (format.isEmpty()) {
        format = "%H:%M:%S";
    }
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format.constData(), &local);
    return decodeLocaleText(QByteArray(buffer, static_cast<qsizetype>(length)));
}

}  // namespace marvex
