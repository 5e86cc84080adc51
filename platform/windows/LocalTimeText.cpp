#include "platform/LocalTimeText.h"

#include <windows.h>

namespace marvex {

// The user's long time format from the regional settings (LOCALE_STIMEFORMAT), which has no
// time zone in it.
QString localTimeText(std::time_t when)
{
    // A time_t counts seconds since 1970; a FILETIME counts 100 ns since 1601.
    const ULONGLONG ticks = (ULONGLONG(when) + 11644473600ULL) * 10000000ULL;
    const FILETIME fileTime{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (when < 0 || !::FileTimeToSystemTime(&fileTime, &utc)
        || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return QString();
    }
    wchar_t text[128];
    const int length =
        ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, text, int(std::size(text)));
    if (length <= 1) {
        return QString();
    }
    return QString::fromWCharArray(text, length - 1);
}

}  // namespace marvex
