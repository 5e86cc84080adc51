#pragma once

#include <QByteArray>
#include <QString>

namespace marvex {

// The text of an answer body: a leading UTF-8 or UTF-16 byte order mark before anything else
// (the mark is not part of the text); then the page's own meta declaration for HTML (one naming
// UTF-16 means UTF-8), the XML declaration for XML types, else the Content-Type charset, else
// ISO-8859-1 for text types (US-ASCII for XML text types); an unknown or missing character set
// maps each byte to the same code point.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// The character set that an HTML page declares in a meta element of its head; empty when none.
QByteArray htmlMetaCharset(const QByteArray &page);

}  // namespace marvex
