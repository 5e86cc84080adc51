/*
 * Joins form lines into one encoded body with '&' between them, leaving out empty lines at both
 * ends; an empty line between others still adds its '&'.
 */
#include "http/HttpSession.h"

#include "core/TextOps.h"

namespace marvex {

namespace {

// A blank stays to become '+'; '*' is kept as browsers keep it in a form.
QByteArray encodeFormText(const QString &text)
{
    return percentEncoded(text.toUtf8(), QByteArrayLiteral(" *")).replace(' ', '+');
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
        // Only the first '=' separates name and value: "a=b=c" has the value "b=c". A line without
        // one is encoded whole.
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
