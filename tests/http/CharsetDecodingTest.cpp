#include "http/CharsetDecoding.h"
#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace marvex {
namespace {

const QByteArray kUtf8 = QStringLiteral("нет писем").toUtf8();
const QByteArray kCp1251 = "\xED\xE5\xF2 \xEF\xE8\xF1\xE5\xEC";

TEST(CharsetDecodingTest, ChoosesTheCharacterSetInTheDeclaredOrder)
{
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
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
             + kCp1251,
         true},
        {"meta after a comment", "text/html",
         "<head><!-- <meta charset=koi8-r> --><meta charset=\"windows-1251\">" + kCp1251, true},
        {"meta only in the body does not count", "text/html",
         "<head></head><body><meta charset=utf-8>" + kUtf8, false},
        {"upper-case end of head ends the search", "text/html",
         "<HEAD><TITLE>x</TITLE></HEAD><META CHARSET=utf-8>" + kUtf8, false},
        {"upper-case body ends the search", "text/html", "<BODY><meta charset=utf-8>" + kUtf8,
         false},
        {"a tag that only begins with meta", "text/html", "<head><metadata charset=utf-8>" + kUtf8,
         false},
        {"meta after a large head", "text/html",
         "<head><style>" + QByteArray(200 * 1024, 'a') + "</style><Meta\tCharSet=\"UTF-8\">"
             + kUtf8,
         true},
        {"header charset", "text/plain; charset=\"windows-1251\"", kCp1251, true},
        {"no declaration: ISO-8859-1", "text/html", kUtf8, false},
        {"unknown charset: byte per char", "text/html; charset=x-no-such", kUtf8, false},
        {"xml declaration", "application/xml",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + kCp1251, true},
        {"xml without declaration is UTF-8", "application/rss+xml; charset=windows-1251", kUtf8,
         true},
        {"json with charset", "application/json; charset=utf-8", kUtf8, true},
        {"non-text without charset: byte per char", "application/json", kUtf8, false},
        {"no content type", "", kUtf8, false},
    };
    for (const Case &c : cases) {
        const QString text = decodeBody(c.body, c.contentType);
        EXPECT_EQ(text.contains(QStringLiteral("нет писем")), c.cyrillic) << c.name;
        if (!c.cyrillic) {
            EXPECT_EQ(text, QString::fromLatin1(c.body)) << c.name;
        }
    }
}

TEST(CharsetDecodingTest, MetaAtTheVeryEndOfThePage)
{
    EXPECT_EQ(htmlMetaCharset("<head><meta"), QByteArray());
    EXPECT_EQ(htmlMetaCharset("<head><meta charset="), QByteArray());
    EXPECT_EQ(htmlMetaCharset("<head><meta charset=koi8-r"), QByteArray("koi8-r"));
    EXPECT_EQ(htmlMetaCharset("<head><!-- <meta charset=utf-8>"), QByteArray());
}

// UTF-8 and Latin-1 go by Qt's one-shot conversions; they must read bad input as the decoder
// does, one U+FFFD per bad sequence. The decoder holds back a sequence cut off at the very end
// (waiting for more input); here it becomes U+FFFD too, so no byte is lost silently.
TEST(CharsetDecodingTest, FastPathsReadBadInputAsTheDecoderDoes)
{
    const QByteArray malformed[] = {
        "a\xFF"
        "b",                   // a byte that never occurs in UTF-8
        "a\xC0\x80z",          // an overlong form
        "a\xED\xA0\x80z",      // a surrogate
        "a\xF4\x90\x80\x80z",  // past U+10FFFF
        "\xE2\x82z",           // a sequence broken off by an ASCII byte
        "\x80\x80\xD0\xBD",    // stray continuation bytes, then a good letter
        "\xEF\xBB\xBF"
        "bom",  // a byte order mark
    };
    for (const QByteArray &bytes : malformed) {
        for (const char *name : {"utf-8", "UTF8"}) {
            QStringDecoder decoder(name);
            EXPECT_EQ(decodeBody(bytes, QByteArray("text/plain; charset=") + name),
                      decoder.decode(bytes))
                << bytes.toHex().constData();
        }
    }
    EXPECT_EQ(decodeBody("a\xFF"
                         "b",
                         "text/plain; charset=utf-8"),
              QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(decodeBody("\xD0\xBD\xD0", "text/plain; charset=utf-8"), QStringLiteral("н\uFFFD"));

    QByteArray everyByte;
    for (int c = 0; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    for (const char *name : {"ISO-8859-1", "latin1"}) {
        QStringDecoder decoder(name);
        EXPECT_EQ(decodeBody(everyByte, QByteArray("text/plain; charset=") + name),
                  decoder.decode(everyByte))
            << name;
    }
}

TEST(CharsetDecodingTest, XmlTextTypesDefaultToAscii)
{
    EXPECT_EQ(decodeBody("<a>ok</a>", "text/xml"), QStringLiteral("<a>ok</a>"));
    EXPECT_NE(decodeBody("\xE9", "text/xml"), QStringLiteral("é"));
    EXPECT_EQ(decodeBody("\xE9", "text/plain"), QStringLiteral("é"));
}

QByteArray utf16(const QString &text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Pages as a server sends them, read through the client: a leading byte order mark decides over
// every declaration and is not part of the text; a meta naming UTF-16 in a page that could be
// read as ASCII means UTF-8. Only a meta is read that way: the header's UTF-16 stays UTF-16.
TEST(CharsetDecodingWireTest, ByteOrderMarkAndUtf16MetaDecideAsBrowsersDo)
{
    const QString words = QStringLiteral("нет писем");
    const QByteArray utf8Bom = "\xEF\xBB\xBF";
    struct Case {
        const char *name;
        const char *contentType;
        QByteArray body;
        QString text;
    };
    const QString head1251 = QStringLiteral("<head><meta charset=windows-1251></head>");
    const QString headUtf16 = QStringLiteral("<head><meta charset=\"UTF-16\"></head>");
    const QString equivUtf16le = QStringLiteral(
        "<head><meta http-equiv=Content-Type content=\"text/html; charset=utf-16le\"></head>");
    const QString headUtf16be = QStringLiteral("<head><META CHARSET=utf-16BE></head>");
    const Case cases[] = {
        {"UTF-8 mark, nothing declared", "text/html", utf8Bom + words.toUtf8(), words},
        {"UTF-8 mark over meta and header", "text/html; charset=windows-1251",
         utf8Bom + (head1251 + words).toUtf8(), head1251 + words},
        {"UTF-8 mark over the XML declaration", "application/xml",
         utf8Bom + "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + words.toUtf8(),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") + words},
        {"UTF-8 mark on a non-text type", "application/json", utf8Bom + words.toUtf8(), words},
        {"UTF-16LE mark over a header naming UTF-8", "text/html; charset=utf-8",
         "\xFF\xFE" + utf16(head1251 + words, QStringConverter::Utf16LE), head1251 + words},
        {"UTF-16BE mark, nothing declared", "text/plain",
         "\xFE\xFF" + utf16(words, QStringConverter::Utf16BE), words},
        {"meta UTF-16", "text/html", (headUtf16 + words).toUtf8(), headUtf16 + words},
        {"meta content charset utf-16le", "text/html; charset=windows-1251",
         (equivUtf16le + words).toUtf8(), equivUtf16le + words},
        {"meta UTF-16BE", "text/html", (headUtf16be + words).toUtf8(), headUtf16be + words},
        {"header UTF-16LE, no mark", "text/plain; charset=utf-16le",
         utf16(words, QStringConverter::Utf16LE), words},
        {"a mark after the first byte is text", "text/plain; charset=utf-8",
         " " + utf8Bom + words.toUtf8(), QStringLiteral(" \uFEFF") + words},
    };
    for (const Case &c : cases) {
        test::ScriptedServer server;
        server.enqueue(test::httpAnswer("200 OK", {std::string("Content-Type: ") + c.contentType},
                                        c.body.toStdString()));
        HttpSession http;
        EXPECT_EQ(http.Get(QStringLiteral("http://") + server.hostPort() + QStringLiteral("/p")),
                  c.text)
            << c.name;
    }
}

}  // namespace
}  // namespace marvex
