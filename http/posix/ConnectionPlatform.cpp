/*
 * Answers the connection code's platform questions with POSIX calls: whether a socket is quiet,
 * whether a text is an IP address, and what error numbers mean.
 */
#include "http/ConnectionPlatform.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <poll.h>

#include <cstring>
#include <system_error>

namespace marvex {

bool nothingToRead(std::uintptr_t socket)
{
    // POLLRDHUP also reports a peer that has shut down its sending side. Data, a hang-up, an error
    // or a failed poll (-1) all give false.
    pollfd descriptor{static_cast<int>(socket), POLLIN | POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) == 0;
}

QString socketErrorText(int code)
{
    // The locale's language in the locale's code set.
    return QString::fromLocal8Bit(std::system_category().message(code));
}

bool isIpAddressText(const QByteArray &text)
{
    in6_addr address;
    return ::inet_pton(AF_INET, text.constData(), &address) == 1
           || ::inet_pton(AF_INET6, text.constData(), &address) == 1;
}

bool isNameNotFound(int lookupResult)
{
    // EAI_AGAIN, a temporary resolver failure, counts as not found too.
    return lookupResult == EAI_NONAME || lookupResult == EAI_AGAIN || lookupResult == EAI_NODATA;
}

QString lookupFailureText(int lookupResult, int systemError)
{
    return QString::fromLocal8Bit(lookupResult == EAI_SYSTEM ? std::strerror(systemError)
                                                             : ::gai_strerror(lookupResult));
}

}  // namespace marvex
