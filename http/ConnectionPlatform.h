#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct ssl_ctx_st;

namespace marvex {

// What an HTTP connection takes from the system it runs on.

// Lets the TLS context trust the roots the system trusts (on Windows each is looked up in the
// system's stores when a chain needs it); the SSL_CERT_FILE and SSL_CERT_DIR variables are
// honoured as OpenSSL always does. A store that cannot be read adds nothing.
void loadTrustedRoots(ssl_ctx_st *context);

// True when nothing can be read from the connected socket at this moment: no bytes, no end
// of stream, no reset.
bool nothingToRead(std::uintptr_t socket);

// Whether a getaddrinfo result means that the name has no address: no such name, or none at
// this time.
bool isNameNotFound(int lookupResult);
// The system's reason for any other getaddrinfo result; systemError is errno as the lookup left
// it, for the result that says the reason is there.
QString lookupFailureText(int lookupResult, int systemError);

// The system's description of one of its error numbers (errno, or a Windows/Winsock error code),
// decoded from the form the system gives it in; without the trailing line break and full stop.
QString socketErrorText(int code);

// True when the text is an IPv4 or IPv6 address in the system resolver's numeric form.
bool isIpAddressText(const QByteArray &text);

}  // namespace marvex
