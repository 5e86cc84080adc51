/*
 * Turns off core dumps and the process's dumpable flag, reporting each call that fails, and lets
 * writes to a closed pipe fail with EPIPE instead of ending the process.
 */
#include "platform/ProcessProtection.h"

#include "platform/File.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace marvex {

QStringList closeProcessMemory()
{
    QStringList failed;
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        failed << QStringLiteral("RLIMIT_CORE: ") + systemReason(errno);
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        failed << QStringLiteral("PR_SET_DUMPABLE: ") + systemReason(errno);
    }
    return failed;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace marvex
