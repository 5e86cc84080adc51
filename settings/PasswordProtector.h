#pragma once

#include <QByteArray>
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
    // Why the last key() gave nullopt, as a Russian text without secrets; empty when it did not.
    virtual QString failure() const { return {}; }
};

// The Secret Service (libsecret) when one answers, else a 0600 file under $XDG_DATA_HOME
// (or ~/.local/share)/marvex-monitor/. The choice is made at the first key() and kept, and so is
// the key, so one run never mixes two keys.
std::unique_ptr<KeyStore> DefaultKeyStore();

// The line the window logs when line 3 is protected but cannot be unprotected.
QString PasswordUnreadableLogLine();

// Line 3 of options.ini: "mxp1:" and base64 of AES-256-GCM nonce (12 bytes), ciphertext and
// tag (16 bytes).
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
