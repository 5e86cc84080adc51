/*
 * Closes the process's memory unless the environment allows debugging, and returns a log line for
 * either the permission or the steps that failed.
 */
#include "platform/ProcessProtection.h"

#include <cstdlib>
#include <cstring>

namespace marvex {

namespace {

bool debuggingAllowed()
{
    const char *value = std::getenv(kAllowDebuggingVariable);
    // Unset, empty and exactly "0" mean no; other values, even "false", mean yes.
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

QString protectProcessMemory()
{
    if (debuggingAllowed()) {
        return QStringLiteral("Дампы памяти и подключение отладчика разрешены (%1): пароль и "
                              "токен бота могут попасть в дамп.")
            .arg(QString::fromLatin1(kAllowDebuggingVariable));
    }
    const QStringList failed = closeProcessMemory();
    if (failed.isEmpty()) {
        return {};
    }
    return QStringLiteral("Не удалось защитить память процесса от дампов и отладчика (%1).")
        .arg(failed.join(QStringLiteral("; ")));
}

}  // namespace marvex
