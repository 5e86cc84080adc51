#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <optional>

namespace marvex {

// The text of an answer body: a leading UTF-8 or UTF-16 byte order mark before anything else
// (the mark is not part of the text); then the page's own meta declaration for HTML (one naming
// UTF-16 means UTF-8), the XML declaration for XML types, else the Content-Type charset, else
// ISO-8859-1 for text types (US-ASCII for XML text types); an unknown or missing character set
// maps each byte to the same code point.
QString decodeBody(QByteArrayView body, const QByteArray &contentType);

// The character set that an HTML page declares in a meta element of its head; empty when none.
QByteArray htmlMetaCharset(QByteArrayView page);

// How a body is read (decodeBody's choice): from byte start on, in one of these ways.
struct BodyEncoding {
    qsizetype start = 0;  // past a byte order mark
    enum Kind { Latin1, Utf8, Utf16LE, Utf16BE, Named } kind = Latin1;
    QByteArray charset;  // Named: the set's name
};

// The text of a body read in parts, each the same as that part of decodeBody's whole text. In
// UTF-8, Latin-1 and the character sets of one byte per character (searchable()) a text is found
// by its bytes, so that only the part a reader needs is decoded; a page of any other set is read
// whole. Offsets count bytes of the body; the body's bytes must outlive the object.
class BodyText {
public:
    BodyText(QByteArrayView body, const QByteArray &contentType);

    bool searchable() const;
    // The offset of the first bytes at or after from that read as text, -1 when there are none;
    // nullopt when they cannot be found by bytes (not searchable, or a character that more than
    // one byte stands for).
    std::optional<qsizetype> indexOf(QStringView text, qsizetype from = 0) const;
    // How many bytes text takes; nullopt as for indexOf.
    std::optional<qsizetype> encodedSize(QStringView text) const;
    // An offset at or before that of a character found by indexOf, before at least the character
    // ahead of it (if any), where the decoding may begin as if it had read everything before.
    qsizetype restartBefore(qsizetype offset) const;
    // The text of the bytes from begin to end: begin from restartBefore (or the start), end
    // where a character ends.
    QString text(qsizetype begin, qsizetype end) const;
    QString whole() const;
    // text(begin, end), or whole() for a begin of -1, in out, in its memory where that is
    // enough.
    void textInto(QString &out, qsizetype begin = -1, qsizetype end = -1) const;
    qsizetype size() const { return body_.size(); }

private:
    std::optional<QByteArray> encoded(QStringView text) const;

    QByteArrayView body_;
    BodyEncoding encoding_;
    std::shared_ptr<const std::array<char16_t, 256>> table_;  // Named sets of one byte each
};

}  // namespace marvex
