#pragma once

#include "settings/PasswordProtector.h"

#include <chrono>

namespace marvex {

// The key as base64 text in the user's Secret Service (GNOME Keyring, KWallet, KeePassXC),
// schema "org.marvex.Monitor.Key", attribute "purpose" = "options-password". Each call gives up
// after the timeout, so a keyring that does not answer never holds up the window.
class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Whether a session bus is configured at all; without one no call is made, so nothing gets
    // auto-launched.
    static bool SessionBusConfigured();

    std::optional<QByteArray> key(bool create) override;
    QString failure() const override { return failure_; }
    // Whether the last key() got an answer (a key, or "no such item") from a Secret Service.
    bool answered() const { return answered_; }

private:
    std::optional<QByteArray> lookup();
    std::optional<QByteArray> store();

    std::chrono::milliseconds timeout_;
    bool answered_ = false;
    QString failure_;
};

}  // namespace marvex
