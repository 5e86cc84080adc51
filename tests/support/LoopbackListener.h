#pragma once

#include <cstdint>

namespace marvex::test {

// A TCP socket listening on 127.0.0.1 at a port the system picks, which goes to port.
// Throws std::runtime_error when the system refuses.
int ListenOnLoopback(int backlog, std::uint16_t &port);

}  // namespace marvex::test
