// Body decoding: the first line of the input is the Content-Type value, the rest the body.

#include "http/CharsetDecoding.h"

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
    (void)marvex::decodeBody(body, contentType);
    (void)marvex::htmlMetaCharset(body);
    return 0;
}
