#include "http/CharsetDecoding.h"

#include <QList>
#include <QStringDecoder>

#include <optional>
#include <utility>

namespace marvex {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void skipSpace(const QByteArray &text, qsizetype &pos)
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
bool nextAttribute(const QByteArray &page, qsizetype &pos, QByteArray &name, QByteArray &value)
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
    name = page.mid(nameStart, pos - nameStart).toLower();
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
        value = page.mid(pos, end < 0 ? -1 : end - pos);
        pos = end < 0 ? page.size() : end + 1;
    } else {
        const qsizetype valueStart = pos;
        while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '>') {
            ++pos;
        }
        value = page.mid(valueStart, pos - valueStart);
    }
    return true;
}

QByteArray metaCharset(const QByteArray &page, qsizetype &pos)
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

QByteArray xmlDeclarationEncoding(const QByteArray &body)
{
    if (!body.startsWith("<?xml")) {
        return {};
    }
    const QByteArray declaration = body.left(body.indexOf("?>"));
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

// UTF-8 and Latin-1 take Qt's one-shot conversions, which are several times faster than a
// decoder and give the same text, except that a sequence cut off at the very end becomes
// U+FFFD instead of being held back for input that never comes.
QString decode(const QByteArray &body, const QByteArray &charset)
{
    if (charset.isEmpty()) {
        return QString::fromLatin1(body);
    }
    const auto builtIn = QStringConverter::encodingForName(charset.constData());
    if (builtIn == QStringConverter::Utf8) {
        return QString::fromUtf8(body);
    }
    if (builtIn == QStringConverter::Latin1) {
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    return decoder.isValid() ? decoder.decode(body) : QString::fromLatin1(body);
}

// The text after a leading UTF-8 or UTF-16 byte order mark, as every browser reads it: the
// mark decides over every declaration and is not part of the text.
std::optional<QString> decodeByByteOrderMark(const QByteArray &body)
{
    const QByteArrayView bytes(body);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.sliced(3));
    }
    for (const auto &[mark, encoding] : {std::pair{"\xFF\xFE", QStringConverter::Utf16LE},
                                         std::pair{"\xFE\xFF", QStringConverter::Utf16BE}}) {
        if (bytes.startsWith(mark)) {
            QStringDecoder decoder(encoding, QStringDecoder::Flag::ConvertInitialBom);
            return decoder.decode(bytes.sliced(2));
        }
    }
    return std::nullopt;
}

// A page whose meta was found by reading it as ASCII is not UTF-16, whatever it says: the
// HTML standard reads such a declaration (any label of UTF-16LE or UTF-16BE) as UTF-8.
QByteArray metaDeclaredCharset(const QByteArray &page)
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
QByteArray htmlMetaCharset(const QByteArray &page)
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

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (std::optional<QString> text = decodeByByteOrderMark(body)) {
        return *std::move(text);
    }
    const MediaType media = parseMediaType(contentType);
    if (isHtmlType(media.type)) {
        if (const QByteArray declared = metaDeclaredCharset(body); !declared.isEmpty()) {
            return decode(body, declared);
        }
    }
    if (isXmlType(media.type)) {
        const QByteArray declared = xmlDeclarationEncoding(body);
        return decode(body, declared.isEmpty() ? QByteArray("UTF-8") : declared);
    }
    if (!media.charset.isEmpty()) {
        return decode(body, media.charset);
    }
    if (media.type.startsWith("text/")) {
        const bool xmlText = media.type == "text/xml" || media.type.endsWith("+xml");
        return decode(body, xmlText ? "US-ASCII" : "ISO-8859-1");
    }
    return QString::fromLatin1(body);
}

}  // namespace marvex
