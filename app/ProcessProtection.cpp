/*
 * Shuts off core dumps and debugger attachment for this process unless an environment variable
 * allows them, and makes a write to a closed pipe fail instead of killing the program.
 */
#include "app/ProcessProtection.h"

#include "settings/PosixFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace marvex {

namespace {

bool debuggingAllowed()
{
    // Unset, empty and exactly "0" keep the protection on; any other value, even "00" or "no",
    // turns it off.
    const char *value = std::getenv(kAllowDebuggingVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

QString ProtectProcessMemory()
{
    if (debuggingAllowed()) {
        return QStringLiteral("Дампы памяти и подключение отладчика разрешены (%1): пароль и "
                              "токен бота могут попасть в дамп.")
            .arg(QString::fromLatin1(kAllowDebuggingVariable));
    }
    // Both calls are tried even when the first fails, so one message can name both reasons.
    QStringList failed;
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        failed << QStringLiteral("RLIMIT_CORE: ") + SystemReason(errno);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        failed << QStringLiteral("PR_SET_DUMPABLE: ") + SystemReason(errno);
    if (failed.isEmpty())
        return {};
    return QStringLiteral("Не удалось защитить память процесса от дампов и отладчика (%1).")
        .arg(failed.join(QStringLiteral("; ")));
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace marvex
