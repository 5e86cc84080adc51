#include "monitor/CharsetDecoding.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

const QByteArray kUtf8 = QStringLiteral("нет писем").toUtf8();
const QByteArray kCp1251 = "\xED\xE5\xF2 \xEF\xE8\xF1\xE5\xEC";

TEST(CharsetDecodingTest, ChoosesTheCharacterSetInTheDeclaredOrder) {
    struct Case {
        const char *name;
        QByteArray contentType;
        QByteArray body;
        bool cyrillic;  // true: the text reads "нет писем"; false: each byte became one char
    };
    const Case cases[] = {
        {"meta charset wins without header charset", "text/html",
         "<head><meta charset=utf-8></head>" + kUtf8, true},
        {"meta wins over header", "text/html; charset=windows-1251",
         "<head><META CHARSET='UTF-8'></head>" + kUtf8, true},
        {"http-equiv content type", "text/html",
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + kCp1251,
         true},
        {"meta after a comment", "text/html",
         "<head><!-- <meta charset=koi8-r> --><meta charset=\"windows-1251\">" + kCp1251, true},
        {"meta only in the body does not count", "text/html",
         "<head></head><body><meta charset=utf-8>" + kUtf8, false},
        {"header charset", "text/plain; charset=\"windows-1251\"", kCp1251, true},
        {"no declaration: ISO-8859-1", "text/html", kUtf8, false},
        {"unknown charset: byte per char", "text/html; charset=x-no-such", kUtf8, false},
        {"xml declaration", "application/xml", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + kCp1251, true},
        {"xml without declaration is UTF-8", "application/rss+xml; charset=windows-1251", kUtf8, true},
        {"json with charset", "application/json; charset=utf-8", kUtf8, true},
        {"non-text without charset: byte per char", "application/json", kUtf8, false},
        {"no content type", "", kUtf8, false},
    };
    for (const Case &c : cases) {
        const QString text = DecodeBody(c.body, c.contentType);
        EXPECT_EQ(text.contains(QStringLiteral("нет писем")), c.cyrillic) << c.name;
        if (!c.cyrillic) {
            EXPECT_EQ(text, QString::fromLatin1(c.body)) << c.name;
        }
    }
}

TEST(CharsetDecodingTest, XmlTextTypesDefaultToAscii) {
    EXPECT_EQ(DecodeBody("<a>ok</a>", "text/xml"), QStringLiteral("<a>ok</a>"));
    EXPECT_NE(DecodeBody("\xE9", "text/xml"), QStringLiteral("é"));
    EXPECT_EQ(DecodeBody("\xE9", "text/plain"), QStringLiteral("é"));
}

}  // namespace
}  // namespace marvex
