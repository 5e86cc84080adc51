// epoll-probe TIMEOUT_MS COUNT: waits COUNT times on an empty epoll set for TIMEOUT_MS and prints
// the shortest of those waits in real microseconds (read from the kernel, past any preloaded
// clock).
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
long long RealMicroseconds()
{
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: epoll-probe TIMEOUT_MS COUNT\n");
        return 2;
    }
    const int timeout = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    const int set = epoll_create1(0);
    if (set < 0) {
        std::perror("epoll_create1");
        return 1;
    }
    long long shortest = -1;
    for (int i = 0; i < count; ++i) {
        epoll_event event{};
        const long long before = RealMicroseconds();
        if (epoll_wait(set, &event, 1, timeout) < 0) {
            std::perror("epoll_wait");
            return 1;
        }
        const long long waited = RealMicroseconds() - before;
        shortest = shortest < 0 ? waited : std::min(shortest, waited);
    }
    std::printf("%lld\n", shortest);
    return 0;
}
