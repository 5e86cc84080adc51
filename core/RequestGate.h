#pragma once

#include <atomic>

namespace marvex {

// The program is ending: a request in progress ends within a fraction of a second and every
// later one fails at once, each with TransportError. Safe to call from a signal handler.
void abortAllRequests() noexcept;
// Lets requests run again (the end of the termination handling, a test).
void allowRequests() noexcept;

// True once abortAllRequests has been called and until allowRequests.
bool abortRequested() noexcept;
// The flag itself, for code loaded later in an image of its own (the TLS backend's module),
// which must see the very flag the program sets.
const std::atomic<bool> &abortFlag() noexcept;

}  // namespace marvex
