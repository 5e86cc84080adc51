#include "tests/e2e/FaketimeShared.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace marvex::test {

namespace {

// What libfaketime keeps in the shared memory (its struct ft_shared_s): a start time whose
// nanoseconds are -1 until the first process sets it.
struct SharedClock {
    std::uint64_t ticks = 0;
    std::uint64_t fileIndex = 0;
    struct timespec real = {0, -1};
    struct timespec monotonic = {0, -1};
    struct timespec monotonicRaw = {0, -1};
    struct timespec boot = {0, 0};
};

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Names of this harness's own, apart from those libfaketime makes from pids; one left by a
// harness that was killed with this pid is taken over.
std::string NameFor(const char *kind)
{
    static int runs = 0;
    return "/marvex-e2e-faketime-" + std::string(kind) + '-' + std::to_string(::getpid()) + '-'
           + std::to_string(++runs);
}

void MakeSemaphore(const std::string &name)
{
    ::sem_unlink(name.c_str());
    sem_t *semaphore = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (semaphore == SEM_FAILED) {
        fail("cannot make the semaphore " + name);
    }
    ::sem_close(semaphore);
}

void MakeMemory(const std::string &name)
{
    ::shm_unlink(name.c_str());
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) {
        fail("cannot make the shared memory " + name);
    }
    const SharedClock clock;
    const bool written = ::write(fd, &clock, sizeof clock) == static_cast<ssize_t>(sizeof clock);
    ::close(fd);
    if (!written) {
        fail("cannot fill the shared memory " + name);
    }
}

}  // namespace

FaketimeShared::FaketimeShared() : semaphore_(NameFor("sem")), memory_(NameFor("shm"))
{
    MakeSemaphore(semaphore_);
    try {
        MakeMemory(memory_);
    } catch (...) {
        ::sem_unlink(semaphore_.c_str());
        throw;
    }
}

FaketimeShared::~FaketimeShared()
{
    ::sem_unlink(semaphore_.c_str());
    ::shm_unlink(memory_.c_str());
}

QString FaketimeShared::variable() const
{
    return QString::fromStdString(semaphore_ + ' ' + memory_);
}

}  // namespace marvex::test
