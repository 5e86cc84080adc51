#include "tests/support/LoopbackListener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

namespace marvex::test {

namespace {

void startWinsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::runtime_error("cannot start Winsock");
        }
    });
}

SOCKET handle(int fd) { return static_cast<SOCKET>(fd); }

bool isListening(SOCKET s)
{
    BOOL listening = FALSE;
    int length = sizeof listening;
    return ::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char *>(&listening), &length)
               == 0
           && listening;
}

}  // namespace

// Socket handles are small kernel handle values, so they pass through an int unharmed.
int listenOnLoopback(int backlog, std::uint16_t &port)
{
    startWinsock();
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        throw std::runtime_error("cannot open a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(s, backlog) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return static_cast<int>(s);
}

int acceptOn(int listener)
{
    const SOCKET s = ::accept(handle(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

long receiveSome(int fd, char *data, std::size_t size)
{
    return ::recv(handle(fd), data, static_cast<int>(size), 0);
}

// Windows raises no signal for a peer that has gone; the send fails instead.
long sendSome(int fd, const char *data, std::size_t size)
{
    return ::send(handle(fd), data, static_cast<int>(size), 0);
}

// Winsock's shutdown does not wake a thread blocked in accept: a connection of its own does,
// and the accepting loop, which is stopping, closes it.
void shutdownSocket(int fd, bool readsToo)
{
    const SOCKET s = handle(fd);
    if (readsToo && isListening(s)) {
        sockaddr_in address{};
        int length = sizeof address;
        if (::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        const SOCKET wake = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ::connect(wake, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::closesocket(wake);
        return;
    }
    ::shutdown(s, readsToo ? SD_BOTH : SD_SEND);
    // A shutdown alone leaves a thread blocked in recv waiting; cancelling its call wakes it.
    if (readsToo) {
        ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    }
}

void closeSocket(int fd) { ::closesocket(handle(fd)); }

void closeAbortively(int fd)
{
    const linger option{1, 0};
    ::setsockopt(handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option),
                 sizeof option);
    ::closesocket(handle(fd));
}

void ignoreBrokenPipe() {}

}  // namespace marvex::test
