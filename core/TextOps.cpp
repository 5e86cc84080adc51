/*
 * Stateless text helpers: searching and copying, turning text into restricted bytes, reading
 * integers leniently, and making outside text fit to show. Each function works from its arguments
 * alone and returns a fresh value, so no order of calls is needed. TextPos and TextCopy both count
 * from 1, so a found position can go straight into the copy, while findText counts from 0.
 */
#include "core/TextOps.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace marvex {

int TextPos(const QString &sub, const QString &text)
{
    return static_cast<int>(text.indexOf(sub)) + 1;  // -1 + 1 == 0
}

qsizetype findText(QStringView text, QStringView sub, qsizetype from)
{
    // An empty sub has no first character to take below, and Qt counts a negative from back from
    // the end, so both cases go to Qt's own search.
    if (sub.isEmpty() || from < 0) {
        return text.indexOf(sub, from);
    }
    const QChar first = sub.front();
    const QStringView rest = sub.sliced(1);
    // The upper bound keeps the slice below inside text; with a sub longer than text it is
    // negative and the loop never runs. For "ab" in "aab", place 0 fails on the second character
    // and place 1 matches.
    for (qsizetype at = text.indexOf(first, from); at >= 0 && at <= text.size() - sub.size();
         at = text.indexOf(first, at + 1)) {
        if (text.sliced(at + 1, rest.size()) == rest) {
            return at;
        }
    }
    return -1;
}

QString TextCopy(const QString &text, int index, int count)
{
    const qsizetype length = text.size();
    qsizetype start = index < 1 ? 1 : index;
    // With 3 characters and index 9, start becomes 4 and mid(3, count) is empty.
    if (start > length + 1) {
        start = length + 1;
    }
    if (count <= 0) {
        return {};
    }
    return text.mid(start - 1, count);
}

// Qt's own encoder always encodes '%', which a Location's escapes must keep.
QByteArray percentEncoded(const QByteArray &bytes, const QByteArray &alsoKept)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto kept = [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               || c == '-' || c == '.' || c == '_' || alsoKept.contains(c);
    };
    QByteArray encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        if (kept(c)) {
            encoded += c;
        } else {
            // Where char is signed, a byte from 0x80 up would be negative and index outside kHex;
            // as unsigned, 0xD0 gives "%D0".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

QByteArray asciiOrQuestionMark(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Going by code points makes a surrogate pair one "?" instead of two.
    for (const char32_t c : text.toUcs4()) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

namespace {

// Accepts hexadecimal digits whatever the base; the caller compares with its base, so "a" ends a
// decimal number.
int digitValue(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

}  // namespace

int lenientToInt(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Saturate rather than overflow: a hand-edited file or a page may hold any digit run.
    long long value = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i]);
        if (d < 0 || d >= base) {
            break;
        }
        // value is at most INT_MAX before each step, so the multiplication cannot overflow long
        // long.
        value = std::min<long long>(value * base + d, std::numeric_limits<int>::max());
    }
    const int result = static_cast<int>(value);
    // "-12" gives -12, but "-12abc" and even "-12 " give 12.
    if (i < n) {
        return result;  // stopped early: the sign is dropped
    }
    return negative ? -result : result;
}

namespace {

// What may not stand in one line of text: C0 and C1 controls and DEL, the format characters
// (bidirectional overrides among them, which can reorder what the line shows), and the line and
// paragraph separators, which a text view breaks on.
bool breaksTheLine(QChar ch)
{
    switch (ch.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString shownServerText(QStringView text)
{
    qsizetype length = std::min<qsizetype>(text.size(), kServerTextShownLength);
    const bool cut = length < text.size();
    // A cut means length is still the full limit, so length - 1 is a valid index.
    if (cut && text[length - 1].isHighSurrogate()) {
        --length;  // never half a character
    }
    QString shown = text.left(length).toString();
    for (QChar &ch : shown) {
        if (breaksTheLine(ch)) {
            ch = u' ';
        }
    }
    if (cut) {
        shown += u'\u2026';
    }
    return shown;
}

QString markupEscaped(QString text)
{
    // The ampersand goes first: done last, it would turn the "&lt;" made from "<" into "&amp;lt;".
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

}  // namespace marvex
