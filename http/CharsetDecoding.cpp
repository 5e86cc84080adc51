#include "http/CharsetDecoding.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace marvex {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void skipSpace(QByteArrayView text, qsizetype &pos)
{
    while (pos < text.size() && isSpace(text[pos])) {
        ++pos;
    }
}

QByteArray unquote(QByteArray value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front()) {
        return value.mid(1, value.size() - 2).trimmed();
    }
    return value;
}

struct MediaType {
    QByteArray type;  // lower case, e.g. "text/html"
    QByteArray charset;
};

MediaType parseMediaType(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    MediaType media{parts.front().trimmed().toLower(), {}};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals > 0 && parts[i].left(equals).trimmed().toLower() == "charset") {
            media.charset = unquote(parts[i].mid(equals + 1));
        }
    }
    return media;
}

// The charset named in a meta content value such as "text/html; charset=windows-1251".
QByteArray charsetFromContent(const QByteArray &content)
{
    const QByteArray lower = content.toLower();
    for (qsizetype at = lower.indexOf("charset"); at >= 0; at = lower.indexOf("charset", at + 1)) {
        qsizetype pos = at + 7;
        skipSpace(content, pos);
        if (pos >= content.size() || content[pos] != '=') {
            continue;
        }
        ++pos;
        skipSpace(content, pos);
        if (pos < content.size() && (content[pos] == '"' || content[pos] == '\'')) {
            const qsizetype end = content.indexOf(content[pos], pos + 1);
            return end < 0 ? QByteArray() : content.mid(pos + 1, end - pos - 1).trimmed();
        }
        qsizetype end = pos;
        while (end < content.size() && content[end] != ';' && !isSpace(content[end])) {
            ++end;
        }
        return content.mid(pos, end - pos);
    }
    return {};
}

// Reads one attribute of a tag at pos; false at the end of the tag.
bool nextAttribute(QByteArrayView page, qsizetype &pos, QByteArray &name, QByteArray &value)
{
    while (pos < page.size() && (isSpace(page[pos]) || page[pos] == '/')) {
        ++pos;
    }
    if (pos >= page.size() || page[pos] == '>') {
        return false;
    }
    const qsizetype nameStart = pos;
    while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '=' && page[pos] != '>'
           && page[pos] != '/') {
        ++pos;
    }
    name = page.sliced(nameStart, pos - nameStart).toByteArray().toLower();
    value.clear();
    skipSpace(page, pos);
    if (pos >= page.size() || page[pos] != '=') {
        return true;
    }
    ++pos;
    skipSpace(page, pos);
    if (pos < page.size() && (page[pos] == '"' || page[pos] == '\'')) {
        const char quote = page[pos++];
        const qsizetype end = page.indexOf(quote, pos);
        value = page.sliced(pos, (end < 0 ? page.size() : end) - pos).toByteArray();
        pos = end < 0 ? page.size() : end + 1;
    } else {
        const qsizetype valueStart = pos;
        while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '>') {
            ++pos;
        }
        value = page.sliced(valueStart, pos - valueStart).toByteArray();
    }
    return true;
}

QByteArray metaCharset(QByteArrayView page, qsizetype &pos)
{
    QByteArray name;
    QByteArray value;
    QByteArray charset;
    QByteArray content;
    bool contentTypeEquiv = false;
    while (nextAttribute(page, pos, name, value)) {
        if (name == "charset" && charset.isEmpty()) {
            charset = value.trimmed();
        } else if (name == "http-equiv") {
            contentTypeEquiv = value.trimmed().toLower() == "content-type";
        } else if (name == "content" && content.isEmpty()) {
            content = value;
        }
    }
    if (!charset.isEmpty()) {
        return charset;
    }
    return contentTypeEquiv ? charsetFromContent(content) : QByteArray();
}

bool isHtmlType(const QByteArray &type)
{
    return type == "text/html" || type == "text/html-sandboxed" || type == "application/xhtml+xml";
}

bool isXmlType(const QByteArray &type)
{
    return type == "application/xml" || (!type.startsWith("text/") && type.endsWith("+xml"));
}

QByteArray xmlDeclarationEncoding(QByteArrayView body)
{
    if (!body.startsWith("<?xml")) {
        return {};
    }
    const qsizetype end = body.indexOf("?>");
    const QByteArrayView declaration = end < 0 ? body : body.first(end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0) {
        return {};
    }
    qsizetype pos = at;
    QByteArray name;
    QByteArray value;
    return nextAttribute(declaration, pos, name, value) && name == "encoding" ? value.trimmed()
                                                                              : QByteArray();
}

// A page whose meta was found by reading it as ASCII is not UTF-16, whatever it says: the
// HTML standard reads such a declaration (any label of UTF-16LE or UTF-16BE) as UTF-8.
QByteArray metaDeclaredCharset(QByteArrayView page)
{
    const QByteArray declared = htmlMetaCharset(page);
    static const char *const kUtf16Labels[] = {"utf-16",  "utf-16le",        "utf-16be",
                                               "unicode", "unicodefeff",     "unicodefffe",
                                               "ucs-2",   "iso-10646-ucs-2", "csunicode"};
    for (const char *label : kUtf16Labels) {
        if (declared.compare(label, Qt::CaseInsensitive) == 0) {
            return "UTF-8";
        }
    }
    return declared;
}

bool startsWithNoCase(QByteArrayView text, qsizetype pos, QByteArrayView prefix)
{
    return text.size() - pos >= prefix.size()
           && text.sliced(pos, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Only the head is read, tag by tag, without a lower-case copy of the page.
QByteArray htmlMetaCharset(QByteArrayView page)
{
    qsizetype pos = 0;
    while ((pos = page.indexOf('<', pos)) >= 0) {
        if (startsWithNoCase(page, pos, "<!--")) {
            const qsizetype end = page.indexOf("-->", pos + 4);
            if (end < 0) {
                return {};
            }
            pos = end + 3;
            continue;
        }
        if (startsWithNoCase(page, pos, "</head") || startsWithNoCase(page, pos, "<body")) {
            return {};
        }
        if (startsWithNoCase(page, pos, "<meta") && pos + 5 < page.size()
            && (isSpace(page[pos + 5]) || page[pos + 5] == '/')) {
            pos += 5;
            const QByteArray charset = metaCharset(page, pos);
            if (!charset.isEmpty()) {
                return charset;
            }
            continue;
        }
        ++pos;
    }
    return {};
}

namespace {

// Which of the ways of reading a body applies; empty charset: each byte is the code point.
BodyEncoding bodyEncoding(QByteArrayView body, const QByteArray &contentType)
{
    if (body.startsWith("\xEF\xBB\xBF")) {
        return {3, BodyEncoding::Utf8, {}};
    }
    if (body.startsWith("\xFF\xFE")) {
        return {2, BodyEncoding::Utf16LE, {}};
    }
    if (body.startsWith("\xFE\xFF")) {
        return {2, BodyEncoding::Utf16BE, {}};
    }
    const MediaType media = parseMediaType(contentType);
    QByteArray charset;
    if (isHtmlType(media.type)) {
        charset = metaDeclaredCharset(body);
    }
    if (charset.isEmpty() && isXmlType(media.type)) {
        charset = xmlDeclarationEncoding(body);
        if (charset.isEmpty()) {
            charset = "UTF-8";
        }
    }
    if (charset.isEmpty()) {
        charset = media.charset;
    }
    if (charset.isEmpty() && media.type.startsWith("text/")) {
        const bool xmlText = media.type == "text/xml" || media.type.endsWith("+xml");
        charset = xmlText ? "US-ASCII" : "ISO-8859-1";
    }
    if (charset.isEmpty()) {
        return {0, BodyEncoding::Latin1, {}};
    }
    // UTF-8 and Latin-1 take Qt's one-shot conversions, which are several times faster than a
    // decoder and give the same text, except that a sequence cut off at the very end becomes
    // U+FFFD instead of being held back for input that never comes.
    const auto builtIn = QStringConverter::encodingForName(charset.constData());
    if (builtIn == QStringConverter::Utf8) {
        return {0, BodyEncoding::Utf8, {}};
    }
    if (builtIn == QStringConverter::Latin1 || !QStringDecoder(charset.constData()).isValid()) {
        return {0, BodyEncoding::Latin1, {}};
    }
    return {0, BodyEncoding::Named, charset};
}

// The decoder of a body's text. For UTF-8 and Latin-1 one that reads as Qt's one-shot
// conversions do: a byte order mark at the start is dropped, a sequence cut off at the end is
// U+FFFD.
QStringDecoder decoderFor(const BodyEncoding &encoding)
{
    using Flag = QStringDecoder::Flag;
    switch (encoding.kind) {
    case BodyEncoding::Latin1:
        return QStringDecoder(QStringConverter::Latin1, Flag::Stateless);
    case BodyEncoding::Utf8:
        return QStringDecoder(QStringConverter::Utf8, Flag::Stateless);
    case BodyEncoding::Utf16LE:
    case BodyEncoding::Utf16BE:
        // The mark decides over every declaration and is not part of the text; one more mark
        // after it is.
        return QStringDecoder(encoding.kind == BodyEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                                     : QStringConverter::Utf16BE,
                              Flag::ConvertInitialBom);
    case BodyEncoding::Named:
        break;
    }
    return QStringDecoder(encoding.charset.constData());
}

// The text of bytes that begin where the decoding may begin afresh (see BodyText).
QString decodeBytes(QByteArrayView bytes, const BodyEncoding &encoding)
{
    switch (encoding.kind) {
    case BodyEncoding::Latin1:
        return QString::fromLatin1(bytes);
    case BodyEncoding::Utf8:
        return QString::fromUtf8(bytes);
    default:
        return decoderFor(encoding).decode(bytes);
    }
}

// How a character set of one byte per character maps its bytes, for a search by bytes; nullopt
// for any other set. Found by decoding every byte at once and again in the reverse order: a set
// that reads a byte by itself, whatever stands beside it, gives each byte one unit both times.
// The sets that switch state on a sequence (ISO-2022, HZ, UTF-7, EBCDIC's shift out) would pass
// that, so the sequences that switch them are decoded too and must read byte by byte as well.
using ByteTable = std::array<char16_t, 256>;

std::optional<ByteTable> singleByteTable(const QByteArray &charset)
{
    thread_local std::map<QByteArray, std::optional<ByteTable>> known;
    if (const auto found = known.find(charset); found != known.end()) {
        return found->second;
    }
    QByteArray forward(256, '\0');
    QByteArray backward(256, '\0');
    for (int b = 0; b < 256; ++b) {
        forward[b] = static_cast<char>(b);
        backward[255 - b] = static_cast<char>(b);
    }
    const QString ahead = QStringDecoder(charset.constData()).decode(forward);
    const QString behind = QStringDecoder(charset.constData()).decode(backward);
    std::optional<ByteTable> table;
    if (ahead.size() == 256 && behind.size() == 256) {
        table.emplace();
        for (int b = 0; b < 256 && table; ++b) {
            (*table)[b] = ahead[b].unicode();
            if (behind[255 - b] != ahead[b]) {
                table.reset();
            }
        }
    }
    if (table) {
        const QByteArray switches("\x1B$B0!\x1B(B\x1B$)C\x0E!!\x0F~{0!~}+AGE-a");
        const QString read = QStringDecoder(charset.constData()).decode(switches);
        bool byteByByte = read.size() == switches.size();
        for (qsizetype i = 0; byteByByte && i < switches.size(); ++i) {
            byteByByte = read[i] == QChar((*table)[static_cast<unsigned char>(switches[i])]);
        }
        if (!byteByByte) {
            table.reset();
        }
    }
    if (known.size() < 16) {
        known.emplace(charset, table);
    }
    return table;
}

}  // namespace

QString decodeBody(QByteArrayView body, const QByteArray &contentType)
{
    const BodyEncoding encoding = bodyEncoding(body, contentType);
    return decodeBytes(body.sliced(encoding.start), encoding);
}

BodyText::BodyText(QByteArrayView body, const QByteArray &contentType)
    : body_(body), encoding_(bodyEncoding(body, contentType))
{
    if (encoding_.kind == BodyEncoding::Named) {
        if (const std::optional<ByteTable> table = singleByteTable(encoding_.charset)) {
            table_ = std::make_shared<const ByteTable>(*table);
        }
    }
}

bool BodyText::searchable() const
{
    return encoding_.kind == BodyEncoding::Latin1 || encoding_.kind == BodyEncoding::Utf8 || table_;
}

// UTF-8 writes each character in bytes of its own, and a valid sequence never begins inside
// another; Latin-1 and the single-byte sets that the table checked give each character one
// byte. nullopt: a character that two bytes stand for, which no byte pattern finds.
std::optional<QByteArray> BodyText::encoded(QStringView text) const
{
    switch (encoding_.kind) {
    case BodyEncoding::Utf8:
        return text.toUtf8();
    case BodyEncoding::Latin1: {
        QByteArray bytes;
        for (const QChar c : text) {
            if (c.unicode() > 0xFF) {
                return QByteArray();  // a text that cannot occur: found nowhere
            }
            bytes += static_cast<char>(c.unicode());
        }
        return bytes;
    }
    default:
        break;
    }
    QByteArray bytes;
    for (const QChar c : text) {
        int found = -1;
        for (int b = 0; b < 256; ++b) {
            if ((*table_)[b] == c.unicode()) {
                if (found >= 0) {
                    return std::nullopt;
                }
                found = b;
            }
        }
        if (found < 0) {
            return QByteArray();
        }
        bytes += static_cast<char>(found);
    }
    return bytes;
}

std::optional<qsizetype> BodyText::indexOf(QStringView text, qsizetype from) const
{
    if (!searchable()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = encoded(text);
    if (!bytes) {
        return std::nullopt;
    }
    if (bytes->isEmpty()) {
        return text.isEmpty() ? std::max(from, encoding_.start) : -1;
    }
    return body_.indexOf(*bytes, std::max(from, encoding_.start));
}

std::optional<qsizetype> BodyText::encodedSize(QStringView text) const
{
    const std::optional<QByteArray> bytes = searchable() ? encoded(text) : std::nullopt;
    return bytes ? std::optional<qsizetype>(bytes->size()) : std::nullopt;
}

// In UTF-8 an ASCII byte is never part of another character, nor of an invalid sequence: the
// decoder reads it by itself, and from there on as it would from the start.
qsizetype BodyText::restartBefore(qsizetype offset) const
{
    if (offset <= encoding_.start) {
        return encoding_.start;
    }
    if (encoding_.kind != BodyEncoding::Utf8) {
        return offset - 1;
    }
    for (qsizetype at = offset - 1; at > encoding_.start; --at) {
        if (static_cast<unsigned char>(body_[at]) < 0x80) {
            return at;
        }
    }
    return encoding_.start;
}

QString BodyText::text(qsizetype begin, qsizetype end) const
{
    return decodeBytes(body_.sliced(begin, end - begin), encoding_);
}

QString BodyText::whole() const { return text(encoding_.start, body_.size()); }

// A text of many megabytes in fresh memory costs a page fault for every 4 KiB of it, more than
// its decoding does: the memory of the text it replaces is used again where it is enough.
void BodyText::textInto(QString &out, qsizetype begin, qsizetype end) const
{
    const QByteArrayView bytes =
        begin < 0 ? body_.sliced(encoding_.start) : body_.sliced(begin, end - begin);
    QStringDecoder decoder = decoderFor(encoding_);
    if (!out.isDetached()) {
        out = QString();
    }
    out.truncate(0);
    out.resize(decoder.requiredSpace(bytes.size()));
    const QChar *written = decoder.appendToBuffer(out.data(), bytes);
    out.truncate(written - out.constData());
}

}  // namespace marvex
