// Preloaded ahead of libfaketime into the Wine server of an end-to-end run under Wine
// (tests/windows/marvex-monitor-under-wine.sh).
//
// libfaketime shortens a wait to its timeout divided by the clock's rate, in whole
// milliseconds. The Wine server never waits longer than 16 ms (it then refreshes the time page
// that every Windows process reads), and at a rate above 16 that wait becomes 0 ms: the server
// spins, a core each, and a run's program, on the cores left, misses its ticks. Here the server
// waits on the real clock, for at most those 16 ms: every timeout it keeps is counted on its
// fast clock, which it reads at each wake, so a timer fires at most 16 real ms late at any pace.
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace {
constexpr int kLongestWaitMs = 16;
}

extern "C" int epoll_wait(int epfd, struct epoll_event *events, int maxevents, int timeout)
{
    if (timeout < 0 || timeout > kLongestWaitMs) {
        timeout = kLongestWaitMs;
    }
    // Straight to the kernel: libfaketime's epoll_pwait would shorten it as well.
    return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, maxevents, timeout, nullptr,
                                    _NSIG / 8));
}
