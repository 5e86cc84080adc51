/*
 * Checks that a time format loses its zone field and that times come out in the locale's format,
 * with TZ pinned to UTC so the expected texts are fixed.
 */
#include "platform/LocalTimeText.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace marvex {
namespace {

TEST(TimeFormatWithoutZone, TakesTheZoneOut)
{
    EXPECT_EQ(timeFormatWithoutZone("%H:%M:%S"), QByteArray("%H:%M:%S"));
    // The space before the zone goes with it, leaving no trailing blank.
    EXPECT_EQ(timeFormatWithoutZone("%r %Z"), QByteArray("%r"));
    EXPECT_EQ(timeFormatWithoutZone("%T %z"), QByteArray("%T"));
    EXPECT_EQ(timeFormatWithoutZone("%I:%M:%S %p"), QByteArray("%I:%M:%S %p"));
    EXPECT_EQ(timeFormatWithoutZone("100%% %T"), QByteArray("100%% %T"));
}

TEST(LocalTimeText, FollowsTheLocaleTimeFormat)
{
    // The tests run under LC_ALL=C.UTF-8: %H:%M:%S, hours with their leading zero.
    setenv("TZ", "UTC", 1);
    tzset();
    // 32707 seconds after the epoch, which is 09:05:07 only while the zone is UTC.
    EXPECT_EQ(localTimeText(std::time_t{9 * 3600 + 5 * 60 + 7}), QStringLiteral("09:05:07"));
    EXPECT_EQ(localTimeText(std::time_t{23 * 3600 + 59 * 60 + 59}), QStringLiteral("23:59:59"));
    // Called without a time, the result can't be known beforehand, so only its shape is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(localTimeText())
                    .hasMatch());
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace marvex
