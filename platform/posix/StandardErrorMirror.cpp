#include "platform/StandardErrorMirror.h"

#include <QByteArray>
#include <QtGlobal>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

// Opening the descriptor's /proc entry gives a pipe or terminal a description of its own, so
// O_NONBLOCK here does not change the descriptor that the shell and its other programs share.
// It is opened for each line and closed again: held open, it would keep a pipe's write side
// alive after standard error has been closed or replaced.
ssize_t writeNonBlocking(int fd, const QByteArray &bytes)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    const int own = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        // No description of our own: write only when the reader has room now.
        pollfd ready = {fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) {
            return -1;
        }
        return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    const ssize_t written = ::write(own, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(own);
    return written;
}

}  // namespace

// Every write here is non-blocking: the lines go out on the caller's thread.
struct StandardErrorMirror::Writer {};

StandardErrorMirror::StandardErrorMirror(int fd) : fd_(fd) {}

StandardErrorMirror::~StandardErrorMirror() = default;

StandardErrorMirror &StandardErrorMirror::instance()
{
    static StandardErrorMirror mirror(STDERR_FILENO);
    return mirror;
}

// Each line is written, or lost, before write() returns.
bool StandardErrorMirror::flush(std::chrono::milliseconds) { return true; }

void StandardErrorMirror::pass(const QByteArray &bytes)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    writeLine(bytes);
}

bool StandardErrorMirror::writeWhole(const QByteArray &bytes) const
{
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) {
        return false;
    }
    ssize_t written = -1;
    if (S_ISSOCK(st.st_mode)) {
        written = ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        written = writeNonBlocking(fd_, bytes);
    } else {
        written = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    // A line cut short by a full pipe counts as lost; the rest is not waited for.
    return written == bytes.size();
}

}  // namespace marvex
