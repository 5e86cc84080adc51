#pragma once

#include <QByteArray>

namespace marvex {

// The system code page: LC_CTYPE's codeset (nl_langinfo(CODESET)) as a name that Qt can convert
// with. The C locale's ASCII, an empty codeset and a codeset Qt does not know give "UTF-8", so a
// save never turns the user's non-ASCII text into "?" just because no locale was set.
QByteArray systemCodePage();

}  // namespace marvex
