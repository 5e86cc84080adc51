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
    static bool sessionBusConfigured();

    // NoService: no session bus, no answer within the timeout, an error, a damaged key.
    KeyLookup find() override;
    // A key that cannot be stored (a locked collection, a refused prompt) is NoService as well.
    KeyLookup findOrCreate() override;

private:
    KeyLookup lookup();
    KeyLookup store();

    std::chrono::milliseconds timeout_;
};

}  // namespace marvex
