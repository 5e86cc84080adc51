/*
 * Implements the TLS backend on OpenSSL and Boost.Asio: a factory for transports, random bytes,
 * and AES-256-GCM in a pair of methods that share one byte layout. What seal writes, open takes
 * apart by the same size constants, so a change to the layout must be made in both and makes
 * stored payloads unreadable. The backend object holds no state; each cipher call creates and
 * frees its own context.
 */
#include "http/tls/OpenSslBackend.h"

#include <boost/asio/io_context.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace marvex {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// One for the session's life: a context per connection cost its epoll, timer and event
// descriptors at every check.
class AsioTransport : public HttpTransport {
public:
    // Connections run on this transport's io_, so the transport has to outlive them.
    std::unique_ptr<HttpConnection> open(const Url &url, const HttpLimits &limits,
                                         HttpConnection::TimePoint callEnd) override
    {
        return openConnection(io_, url, limits, callEnd);
    }

private:
    boost::asio::io_context io_;
};

// Owns one cipher context and frees it on every return path. ctx is null when allocation failed,
// so users test it first; copying is deleted because two owners would free it twice.
struct CipherContext {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;
};

const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

unsigned char *bytes(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

class OpenSslBackend : public TlsBackend {
public:
    std::unique_ptr<HttpTransport> newTransport() const override
    {
        return std::make_unique<AsioTransport>();
    }

    bool randomBytes(unsigned char *to, int count) const override
    {
        return RAND_bytes(to, count) == 1;
    }

    std::optional<QByteArray> seal(const QByteArray &key, const QByteArray &associated,
                                   const QByteArray &plain) const override
    {
        // OpenSSL gets the key as a bare pointer and reads 32 bytes, so a shorter array would be
        // read past its end.
        if (key.size() != kKeySize) {
            return std::nullopt;
        }
        // For a 5-byte plain text this is 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag
        // at 17 to 32.
        QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
        unsigned char *nonce = bytes(out);
        unsigned char *cipher = nonce + kNonceSize;
        CipherContext c;
        int len = 0;
        int finalLen = 0;
        // The order matters: the nonce is filled before the init reads it, the associated data
        // (null output) goes in before the plain text, and the tag exists only after the final
        // step.
        if (!c.ctx || RAND_bytes(nonce, kNonceSize) != 1
            || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
            || EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(associated), int(associated.size()))
                   != 1
            || EVP_EncryptUpdate(c.ctx, cipher, &len, bytes(plain), int(plain.size())) != 1
            || EVP_EncryptFinal_ex(c.ctx, cipher + len, &finalLen) != 1
            || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size())
                   != 1) {
            return std::nullopt;
        }
        return out;
    }

    std::optional<QByteArray> open(const QByteArray &key, const QByteArray &associated,
                                   const QByteArray &payload) const override
    {
        // Exactly 28 bytes is accepted: a sealed empty text, nonce and tag alone.
        if (key.size() != kKeySize || payload.size() < kNonceSize + kTagSize) {
            return std::nullopt;
        }
        const qsizetype cipherSize = payload.size() - kNonceSize - kTagSize;
        const unsigned char *nonce = bytes(payload);
        const unsigned char *cipher = nonce + kNonceSize;
        QByteArray tag = payload.right(kTagSize);
        QByteArray plain(cipherSize, Qt::Uninitialized);
        CipherContext c;
        int len = 0;
        int finalLen = 0;
        // The tag is set before the final step, which compares it. Until that succeeds, plain
        // holds unauthenticated bytes, so a failure returns none of them.
        if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
            || EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(associated), int(associated.size()))
                   != 1
            || EVP_DecryptUpdate(c.ctx, bytes(plain), &len, cipher, int(cipherSize)) != 1
            || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1
            || EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &finalLen) != 1) {
            return std::nullopt;
        }
        return plain;
    }
};

}  // namespace

const TlsBackend &openSslBackend()
{
    static const OpenSslBackend backend;
    return backend;
}

}  // namespace marvex
