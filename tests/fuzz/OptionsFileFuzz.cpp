// The options.ini reader: bytes to lines (byte-order marks, code pages, NUL, line ends) and
// what the lines set.

#include "settings/OptionsFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Each input is decoded twice, under two charset names, and both results must pass the same
// checks. The lines are checked before they are interpreted, so a decoding breach aborts first.
void check(const QStringList &lines)
{
    for (const QString &line : lines) {
        // size() counts UTF-16 units, not bytes: a Cyrillic letter of two UTF-8 bytes counts once.
        FUZZ_CHECK(line.size() <= 4096);
        FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
        FUZZ_CHECK(!line.contains(QChar(0)));
    }
    const marvex::OptionsValues values = marvex::interpretOptionsLines(lines);
    FUZZ_CHECK(values.periodIndex >= -1 && values.periodIndex <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Not a copy: bytes is usable only while data is.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    check(marvex::decodeOptionsText(bytes, QByteArrayLiteral("UTF-8")));
    check(marvex::decodeOptionsText(bytes, QByteArrayLiteral("windows-1251")));
    return 0;
}
