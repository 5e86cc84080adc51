/*
 * Wraps the POSIX socket calls for loopback TCP behind plain int descriptors. listenOnLoopback
 * yields a listening descriptor and its port, acceptOn turns it into connections, and the caller
 * ends a descriptor with closeSocket or closeAbortively.
 */
#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <stdexcept>

namespace marvex::test {

int listenOnLoopback(int backlog, std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot open a socket");
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, so bind picks a free one, and getsockname must come after it to read
    // that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int acceptOn(int listener) { return ::accept(listener, nullptr, nullptr); }

long receiveSome(int fd, char *data, std::size_t size) { return ::recv(fd, data, size, 0); }

long sendSome(int fd, const char *data, std::size_t size)
{
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

void shutdownSocket(int fd, bool readsToo) { ::shutdown(fd, readsToo ? SHUT_RDWR : SHUT_WR); }

void closeSocket(int fd) { ::close(fd); }

void closeAbortively(int fd)
{
    // Lingering for zero seconds makes close reset the connection and drop unsent data, so the
    // peer sees an error instead of an orderly end.
    const linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace marvex::test
