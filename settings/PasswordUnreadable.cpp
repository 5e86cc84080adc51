/*
 * Gives the log text that asks the user to enter an undecryptable password again.
 */
#include "settings/PasswordProtector.h"

namespace marvex {

QString PasswordUnreadableLogLine()
{
    return QStringLiteral("Сохранённый пароль не удалось расшифровать: введите пароль заново "
                          "в разделе Настройки.");
}

}  // namespace marvex
