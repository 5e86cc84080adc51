#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace marvex {

// Where the 32-byte per-user key lives.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The key, created and stored on first use when create is true; nullopt when unavailable.
    virtual std::optional<QByteArray> key(bool create) = 0;
};

// The Secret Service (libsecret) when one answers, else a 0600 file under $XDG_DATA_HOME
// (or ~/.local/share)/marvex-monitor/.
std::unique_ptr<KeyStore> DefaultKeyStore();

// Line 3 of options.ini: a fixed prefix and base64 of AES-256-GCM nonce, ciphertext and tag.
class PasswordProtector {
public:
    explicit PasswordProtector(KeyStore &keys);

    static bool IsProtected(const QString &line);
    QString protect(const QString &password);  // "" for an empty password; throws Error
    // A plain line is returned unchanged; nullopt when a protected line cannot be unprotected.
    std::optional<QString> unprotect(const QString &line);

private:
    KeyStore &keys_;
};

}  // namespace marvex
