#include "core/CodePage.h"

#include <QStringEncoder>

#include <windows.h>

namespace marvex {

// The ANSI code page of the system (1251 on a Russian Windows), by the name ICU knows it under.
QByteArray systemCodePage()
{
    const UINT codePage = ::GetACP();
    if (codePage == CP_UTF8) {
        return QByteArrayLiteral("UTF-8");
    }
    for (const char *form : {"windows-%1", "cp%1"}) {
        const QByteArray name = QByteArray(form).replace("%1", QByteArray::number(codePage));
        if (QStringEncoder(name.constData()).isValid()) {
            return name;
        }
    }
    return QByteArrayLiteral("UTF-8");
}

}  // namespace marvex
