#pragma once

#include <QString>
#include <ctime>

namespace marvex {

// The local time of day in the LC_TIME locale's time format (nl_langinfo(T_FMT)): hours,
// minutes and seconds with the locale's separator, leading zero and 12-hour marker.
QString localTimeText();
QString localTimeText(std::time_t when);

// The format with any time-zone conversion taken out, so a log line never carries a zone.
QByteArray timeFormatWithoutZone(const QByteArray &format);

}  // namespace marvex
