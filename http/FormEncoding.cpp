#include "http/HttpSession.h"

namespace marvex {

namespace {

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*'
           || c == '-' || c == '.' || c == '_';
}

QByteArray encodeFormText(const QString &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : text.toUtf8()) {
        if (isUnreserved(c)) {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

QByteArray encodeFormFields(const QStringList &formFields)
{
    qsizetype first = 0;
    qsizetype last = formFields.size();
    while (first < last && formFields[first].isEmpty()) {
        ++first;
    }
    while (last > first && formFields[last - 1].isEmpty()) {
        --last;
    }
    QByteArray body;
    for (qsizetype i = first; i < last; ++i) {
        const QString &line = formFields[i];
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (i > first) {
            body += '&';
        }
        if (equals < 0) {
            body += encodeFormText(line);
        } else {
            body += encodeFormText(line.left(equals)) + '=' + encodeFormText(line.mid(equals + 1));
        }
    }
    return body;
}

}  // namespace marvex
