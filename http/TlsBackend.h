#pragma once

#include "http/HttpConnection.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace marvex {

class Url;

// Where a session's connections come from: each runs every operation on the transport's own I/O
// context, on the calling thread; one transport for a session's life.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual std::unique_ptr<HttpConnection> open(const Url &url, const HttpLimits &limits,
                                                 HttpConnection::TimePoint callEnd) = 0;
};

// Everything of the program that needs OpenSSL: connections that can speak TLS, and the cipher
// and random bytes of the stored password. On Linux it is a module of its own, loaded at the
// first use (the first request, on the network thread, or the first protected password line),
// so that a start links neither libssl nor libcrypto before its first frame; the Windows build
// has it linked in.
class TlsBackend {
public:
    virtual ~TlsBackend() = default;
    virtual std::unique_ptr<HttpTransport> newTransport() const = 0;
    // False when the system's generator failed.
    virtual bool randomBytes(unsigned char *to, int count) const = 0;
    // AES-256-GCM: a random 12-byte nonce, then the ciphertext and the 16-byte tag; nullopt on
    // any failure. associated is authenticated, not encrypted.
    virtual std::optional<QByteArray> seal(const QByteArray &key, const QByteArray &associated,
                                           const QByteArray &plain) const = 0;
    // What seal made, opened; nullopt when the key or the associated data do not match.
    virtual std::optional<QByteArray> open(const QByteArray &key, const QByteArray &associated,
                                           const QByteArray &payload) const = 0;
};

// The backend, loaded at the first call; throws TransportError "Could not load SSL library."
// with the loader's reason as its system text when it cannot be had.
const TlsBackend &tlsBackend();

}  // namespace marvex
