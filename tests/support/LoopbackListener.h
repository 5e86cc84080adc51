#pragma once

#include <cstddef>
#include <cstdint>

namespace marvex::test {

// A TCP socket listening on 127.0.0.1 at a port the system picks, which goes to port.
// Throws std::runtime_error when the system refuses.
int listenOnLoopback(int backlog, std::uint16_t &port);

// The few socket calls the in-process test servers make, the same on every system. A socket is
// an int here, as OpenSSL's SSL_set_fd takes it.
int acceptOn(int listener);  // -1 when the listener is shut down or fails
long receiveSome(int fd, char *data, std::size_t size);     // 0 at the end of the stream
long sendSome(int fd, const char *data, std::size_t size);  // no signal for a peer that left
void shutdownSocket(int fd, bool readsToo);  // FIN; with readsToo also wakes a blocked read
void closeSocket(int fd);
void closeAbortively(int fd);  // RST instead of FIN
void ignoreBrokenPipe();       // a write to a gone peer must not end the test

}  // namespace marvex::test
