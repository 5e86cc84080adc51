// The mailbox page cut and the count value on arbitrary page text.

#include "monitor/PageCut.h"
#include "core/TextOps.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// Reads the input as UTF-8 and keeps it in original, because cutMailCount may change the page it
// is handed and both checks need the text from before the cut.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString original =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString page = original;
    const QString count = marvex::cutMailCount(page);
    FUZZ_CHECK(page.size() <= original.size());
    const bool fixed =
        count == QStringLiteral("нет писем") || count == QStringLiteral("ошибка парсинга страницы");
    // An empty count passes as well, since contains() finds an empty string in any text.
    FUZZ_CHECK(fixed || original.contains(count));
    const int value = marvex::lenientToInt(count);
    (void)value;
    (void)marvex::lenientToInt(original.left(64));
    return 0;
}
