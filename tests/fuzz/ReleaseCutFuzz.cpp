// The busy-session release page cut (user id and verification token) on arbitrary pages.

#include "monitor/PageCut.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Invalid UTF-8 becomes U+FFFD here, so the cut sees a valid string whatever the bytes.
    const QString original =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString page = original;
    marvex::ReleaseFields fields;
    // The cut works on a copy, so its fields are checked against untouched text.
    const marvex::ReleaseCut cut = marvex::cutReleaseFields(page, fields);
    FUZZ_CHECK(original.contains(fields.userId));
    FUZZ_CHECK(!fields.userId.contains(QLatin1Char('"')));
    // The token is checked only after a complete cut, the user id always.
    if (cut == marvex::ReleaseCut::Complete) {
        FUZZ_CHECK(original.contains(fields.token));
        FUZZ_CHECK(!fields.token.contains(QLatin1Char('"')));
    }
    return 0;
}
