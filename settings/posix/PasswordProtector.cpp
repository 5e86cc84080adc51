#include "settings/PasswordProtector.h"

#include "core/Error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace marvex {

namespace {

constexpr QLatin1String kPrefix("mxp1:");
// The form the Windows build writes (its system's per-user protection): protected, but only
// that system can open it.
constexpr QLatin1String kWindowsPrefix("mxw1:");
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds a protected line to its use: the same key protecting something else cannot be swapped in.
const QByteArray kAssociatedData("marvex-monitor options.ini line 3");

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

std::optional<QByteArray> decodePayload(const QString &line)
{
    if (!line.startsWith(kPrefix)) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(line.mid(kPrefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    return decoded.decoded;
}

bool isWindowsForm(const QString &line)
{
    if (!line.startsWith(kWindowsPrefix)) {
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(line.mid(kWindowsPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && !decoded.decoded.isEmpty();
}

std::optional<QByteArray> seal(const QByteArray &key, const QByteArray &plain)
{
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    unsigned char *nonce = bytes(out);
    unsigned char *cipher = nonce + kNonceSize;
    CipherContext c;
    int len = 0;
    int finalLen = 0;
    if (!c.ctx || RAND_bytes(nonce, kNonceSize) != 1
        || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(kAssociatedData),
                             int(kAssociatedData.size()))
               != 1
        || EVP_EncryptUpdate(c.ctx, cipher, &len, bytes(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(c.ctx, cipher + len, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &payload)
{
    const qsizetype cipherSize = payload.size() - kNonceSize - kTagSize;
    const unsigned char *nonce = bytes(payload);
    const unsigned char *cipher = nonce + kNonceSize;
    QByteArray tag = payload.right(kTagSize);
    QByteArray plain(cipherSize, Qt::Uninitialized);
    CipherContext c;
    int len = 0;
    int finalLen = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(kAssociatedData),
                             int(kAssociatedData.size()))
               != 1
        || EVP_DecryptUpdate(c.ctx, bytes(plain), &len, cipher, int(cipherSize)) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1
        || EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &finalLen) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

PasswordProtector::PasswordProtector(KeyStore &keys) : keys_(keys) {}

bool PasswordProtector::isProtected(const QString &line)
{
    return decodePayload(line).has_value() || isWindowsForm(line);
}

QString PasswordProtector::protect(const QString &password)
{
    if (password.isEmpty()) {
        return {};
    }
    const KeyLookup key = keys_.findOrCreate();
    if (!key.isFound() || key.key.size() != kKeySize) {
        const QString why =
            key.reason.isEmpty() ? QStringLiteral("ключ шифрования недоступен") : key.reason;
        throw Error(QStringLiteral("Не удалось защитить пароль для файла настроек: %1").arg(why));
    }
    const std::optional<QByteArray> sealed = seal(key.key, password.toUtf8());
    if (!sealed) {
        throw Error(QStringLiteral("Не удалось защитить пароль для файла настроек: "
                                   "ошибка шифрования OpenSSL"));
    }
    return QString(kPrefix) + QString::fromLatin1(sealed->toBase64());
}

// The tag of GCM tells the key that protected the line: a wrong key fails to open it.
std::optional<QString> PasswordProtector::unprotect(const QString &line)
{
    if (isWindowsForm(line)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> payload = decodePayload(line);
    if (!payload) {
        return line;
    }
    for (const QByteArray &key : keys_.heldKeys()) {
        if (key.size() != kKeySize) {
            continue;
        }
        if (const std::optional<QByteArray> plain = open(key, *payload)) {
            return QString::fromUtf8(*plain);
        }
    }
    return std::nullopt;
}

}  // namespace marvex
