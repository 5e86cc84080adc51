/*
 * Asks the system, for the connection code, about trusted roots, spare heap memory, socket
 * readiness and address literals.
 */
#include "monitor/ConnectionPlatform.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>

#include <malloc.h>
#include <poll.h>

namespace marvex {

void LoadTrustedRoots(SSL_CTX *context) { SSL_CTX_set_default_verify_paths(context); }

void ReturnFreedMemory() { ::malloc_trim(0); }

bool NothingToRead(std::uintptr_t socket)
{
    // POLLRDHUP makes a peer's close count as readable, and the zero timeout returns at once.
    pollfd descriptor{static_cast<int>(socket), POLLIN | POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) == 0;
}

bool IsIpAddressText(const QByteArray &text)
{
    in6_addr address;
    return ::inet_pton(AF_INET, text.constData(), &address) == 1
           || ::inet_pton(AF_INET6, text.constData(), &address) == 1;
}

}  // namespace marvex
