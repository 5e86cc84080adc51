#pragma once

#include "settings/PasswordProtector.h"

#include <QString>
#include <optional>

namespace marvex {

// Line 3 of options.ini across one run. A protected line that no key held opens (a keyring that
// did not answer in time at login, a file from another account) is kept: every save writes it
// back byte for byte until the user edits the password field, so that saving another field
// never wipes the stored password.
class StoredPassword {
public:
    explicit StoredPassword(KeyStore &keys);

    // The password for the field; nullopt when the line is protected and cannot be unprotected.
    std::optional<QString> load(const QString &line);
    // The user changed the password field: from now on its text is what a save writes.
    void edited();
    // Line 3 for a save: the kept line, else the password protected anew (throws marvex::Error
    // as PasswordProtector::protect does).
    QString lineToSave(const QString &password);

private:
    PasswordProtector protector_;
    std::optional<QString> kept_;
};

}  // namespace marvex
