/*
 * Supplies the default key list of a store that holds at most one key, and the log line for a
 * saved password that stays unreadable.
 */
#include "settings/PasswordProtector.h"

// What both forms of the protector share.

namespace marvex {

// Asks find() and not findOrCreate(), so a missing key gives an empty list.
QList<QByteArray> KeyStore::heldKeys()
{
    KeyLookup k = find();
    return k.isFound() ? QList<QByteArray>{k.key} : QList<QByteArray>{};
}

QString passwordUnreadableLogLine()
{
    return QStringLiteral("Сохранённый пароль не удалось расшифровать: он остаётся в файле "
                          "настроек без изменений; чтобы заменить его, введите пароль заново "
                          "в разделе Настройки.");
}

}  // namespace marvex
