/*
 * Carries the password line from load() to the next save, keeping it as text when it cannot be
 * opened.
 */
#include "settings/StoredPassword.h"

namespace marvex {

StoredPassword::StoredPassword(KeyStore &keys) : protector_(keys) {}

std::optional<QString> StoredPassword::load(const QString &line)
{
    std::optional<QString> password = protector_.unprotect(line);
    kept_ = password ? std::nullopt : std::optional<QString>(line);
    return password;
}

void StoredPassword::edited() { kept_.reset(); }

QString StoredPassword::lineToSave(const QString &password)
{
    // While a line is kept, the password argument is ignored; edited() ends that.
    return kept_ ? *kept_ : protector_.protect(password);
}

}  // namespace marvex
