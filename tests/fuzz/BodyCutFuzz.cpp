// The mailbox cut from an answer's bytes against the cut of the whole decoded body: the first
// line of the input is the Content-Type value, the rest the body.

#include "http/CharsetDecoding.h"
#include "monitor/PageCut.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\n');
    const QByteArray contentType = split < 0 ? QByteArray() : input.left(split);
    const QByteArray body = split < 0 ? input : input.mid(split + 1);
    QString whole = marvex::decodeBody(body, contentType);
    const QString expected = marvex::cutMailCount(whole);
    QString page;
    const QString count =
        marvex::cutMailCount(marvex::BodyText(body, contentType), page).toString();
    FUZZ_CHECK(count == expected);
    FUZZ_CHECK(page == whole);
    return 0;
}
