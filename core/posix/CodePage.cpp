/*
 * Names the current locale's character set as the C library reports it, provided Qt can encode to
 * it; otherwise the answer is UTF-8.
 */
#include "core/CodePage.h"

#include <QStringConverter>
#include <QStringEncoder>
#include <langinfo.h>

namespace marvex {

QByteArray systemCodePage()
{
    const char *codeset = ::nl_langinfo(CODESET);
    const QByteArray name = codeset ? QByteArray(codeset) : QByteArray();
    if (name.isEmpty()
        || QStringConverter::encodingForName(name.constData()) == QStringConverter::Utf8) {
        return QByteArrayLiteral("UTF-8");
    }
    const QStringEncoder encoder(name.constData());
    // ASCII has no code for characters above 0x7F.
    if (!encoder.isValid() || encoder.name() == QByteArrayView("US-ASCII")) {
        return QByteArrayLiteral("UTF-8");
    }
    return name;
}

}  // namespace marvex
