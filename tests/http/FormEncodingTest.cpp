/*
 * Checks encodeFormFields against a table of field lines and the exact bytes each list must turn
 * into, with no server or session involved.
 */
#include "http/HttpSession.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

TEST(FormEncodingTest, EncodesFieldLinesAsTheServerExpects)
{
    struct Case {
        QStringList lines;
        QByteArray body;
    };
    // Only the first '=' of a line separates name from value, so the second one in "Password=p@ss
    // w=rd" becomes %3D. A line without '=' is encoded whole. Empty lines at either end add
    // nothing, but the one between a=1 and b=2 leaves "&&".
    const Case cases[] = {
        {{QStringLiteral("UserId=1234"), QStringLiteral("ReturnUrl=/marvex/Main.aspx")},
         "UserId=1234&ReturnUrl=%2Fmarvex%2FMain.aspx"},
        {{QStringLiteral("UserName=user1"), QStringLiteral("Password=p@ss w=rd"),
          QStringLiteral("ReturnUrl="), QStringLiteral("ErrorMessage=")},
         "UserName=user1&Password=p%40ss+w%3Drd&ReturnUrl=&ErrorMessage="},
        {{QStringLiteral("Dept=Отдел кадров")},
         "Dept=%D0%9E%D1%82%D0%B4%D0%B5%D0%BB+%D0%BA%D0%B0%D0%B4%D1%80%D0%BE%D0%B2"},
        {{QStringLiteral("Note=a&b=c d*e~f")}, "Note=a%26b%3Dc+d*e%7Ef"},
        {{QStringLiteral("Note=x+y%z")}, "Note=x%2By%25z"},
        {{QStringLiteral("no equals sign")}, "no+equals+sign"},
        {{QString(), QStringLiteral("a=1"), QString(), QStringLiteral("b=2"), QString(), QString()},
         "a=1&&b=2"},
        {{QStringLiteral("=v"), QStringLiteral("k=")}, "=v&k="},
        {{}, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encodeFormFields(c.lines), c.body)
            << c.lines.join(QLatin1Char('|')).toStdString();
    }
}

}  // namespace
}  // namespace marvex
