#include "core/TextOps.h"
#include "http/CharsetDecoding.h"
#include "monitor/PageCut.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <random>

using namespace marvex;

namespace {

// Pieces of mailbox pages: the markers, their neighbours and near misses, Cyrillic and ASCII
// text, and (for UTF-8) bytes that are no valid text: lone continuation bytes, sequences cut
// short, overlong and surrogate forms, which the decoder turns into U+FFFD.
const char *const kTextPieces[] = {
    "Документы на исполнении</h1>",
    "Документы на исполнении",
    "<h1>",
    "Новые</a>",
    "Новые",
    "class=\"muted\">",
    ">",
    "</a>",
    "Не рассмотрено</a>",
    "Не рассмотрено",
    "Н",
    "3",
    " 12 ",
    "нет",
    "<li>",
    "abc",
    "ё",
    "€",
    "\U0001F600",
};
// The last is a byte order mark, which stands for itself only at the start.
const char *const kBadUtf8[] = {"\x80",     "\xBF",         "\xD0", "\xE0\x80", "\xF0\x9F",
                                "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\xD0\xD0", "\xEF\xBB\xBF"};

struct Charset {
    const char *contentType;
    const char *encoderName;  // how the page's text is written; nullptr: UTF-8 with bad bytes
    const char *prefix;       // bytes ahead of the text (a byte order mark, a declaration)
};

const Charset kCharsets[] = {
    {"text/html; charset=utf-8", nullptr, ""},
    {"text/html", nullptr, "\xEF\xBB\xBF"},
    {"text/html", nullptr, "<head><meta charset=\"utf-8\"></head>"},
    {"text/html; charset=windows-1251", "windows-1251", ""},
    {"text/html; charset=koi8-r", "KOI8-R", ""},
    {"text/html", "windows-1251",
     "<meta http-equiv=Content-Type content='text/html; "
     "charset=windows-1251'>"},
    {"text/html", "ISO-8859-1", ""},
    {"application/json", "ISO-8859-1", ""},
    {"text/xml", "ISO-8859-1", ""},
    {"text/html; charset=x-unknown", "ISO-8859-1", ""},
    {"text/html; charset=utf-16le", "UTF-16LE", ""},
    {"text/html", "UTF-16BE", "\xFE\xFF"},
    {"text/html; charset=shift_jis", "Shift_JIS", ""},
    {"text/html; charset=iso-2022-jp", "ISO-2022-JP", ""},
    {"text/html; charset=ibm866", "IBM866", ""},
};

QByteArray pageBytes(std::mt19937 &random, const Charset &charset)
{
    QByteArray bytes(charset.prefix);
    std::optional<QStringEncoder> encoder;
    if (charset.encoderName) {
        encoder.emplace(charset.encoderName);
    }
    const auto add = [&](const char *piece) {
        const QString text = QString::fromUtf8(piece);
        bytes += encoder ? QByteArray(encoder->encode(text)) : text.toUtf8();
    };
    // Each step of the cut's markers, mostly in their order, with pieces between them.
    for (const char *marker : {"Документы на исполнении</h1>", "Новые</a>", "class=\"muted\">",
                               "</a>", "Не рассмотрено</a>", ""}) {
        for (int i = static_cast<int>(random() % 4); i > 0; --i) {
            if (!encoder && random() % 4 == 0) {
                bytes += kBadUtf8[random() % std::size(kBadUtf8)];
            } else {
                add(kTextPieces[random() % std::size(kTextPieces)]);
            }
        }
        if (random() % 8 != 0) {
            add(marker);
        }
    }
    return bytes;
}

// Whatever the page, its character set and its faults, the cut from the bytes says what the cut
// of the whole decoded page says and leaves the same text of it.
TEST(BodyCutTest, CutFromBytesEqualsCutOfTheDecodedPage)
{
    std::mt19937 random(20261221);
    int parsed = 0;
    for (const Charset &charset : kCharsets) {
        for (int round = 0; round < 1000; ++round) {
            const QByteArray bytes = pageBytes(random, charset);
            QString whole = decodeBody(bytes, charset.contentType);
            const QString expected = cutMailCount(whole);
            // The page's memory is used again, but never that of a copy held elsewhere.
            QString page = QString::fromLatin1("left from an earlier page");
            const QString shared = page;
            const QString count =
                cutMailCount(BodyText(bytes, charset.contentType), page).toString();
            ASSERT_EQ(shared, QStringLiteral("left from an earlier page"));
            ASSERT_EQ(count, expected) << charset.contentType << " " << bytes.toHex().constData();
            ASSERT_EQ(page, whole) << charset.contentType << " " << bytes.toHex().constData();
            parsed += expected != QStringLiteral("ошибка парсинга страницы");
        }
    }
    EXPECT_GT(parsed, 2000);  // the pages reach the count often enough to compare it
}

// The sets that are read by their bytes, and those read whole: a set whose bytes shift state
// or whose characters take more than one byte must never be searched by bytes.
TEST(BodyCutTest, OnlySetsOfOwnBytesPerCharacterAreSearchedByBytes)
{
    const std::pair<const char *, bool> cases[] = {
        {"text/html; charset=utf-8", true},      {"text/html; charset=windows-1251", true},
        {"text/html; charset=koi8-r", true},     {"text/html", true},
        {"text/html; charset=x-unknown", true},  {"text/html; charset=utf-16", false},
        {"text/html; charset=shift_jis", false}, {"text/html; charset=iso-2022-jp", false},
        {"text/html; charset=utf-7", false},     {"text/html; charset=gb18030", false},
    };
    for (const auto &[contentType, searchable] : cases) {
        EXPECT_EQ(BodyText(QByteArrayView("<p>"), contentType).searchable(), searchable)
            << contentType;
    }
}

// The cut's text search gives the place that Qt's gives, on texts of a few letters where
// partial matches abound, at every start.
TEST(BodyCutTest, FindTextFindsWhatIndexOfFinds)
{
    std::mt19937 random(7);
    const QString letters = QStringLiteral("<a/>ш");
    const auto text = [&](int most) {
        QString out;
        for (int i = static_cast<int>(random() % (most + 1)); i > 0; --i) {
            out += letters[random() % letters.size()];
        }
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const QString haystack = text(40);
        const QString needle = text(4);
        const qsizetype from = static_cast<qsizetype>(random() % (haystack.size() + 2));
        ASSERT_EQ(findText(haystack, needle, from), QStringView(haystack).indexOf(needle, from))
            << qPrintable(haystack) << " / " << qPrintable(needle) << " from " << from;
    }
}

}  // namespace
