#include "core/RequestGate.h"

#include <atomic>

namespace marvex {

namespace {

// Lock-free, so the signal handler may set it.
std::atomic<bool> g_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void abortAllRequests() noexcept { g_abort.store(true); }

void allowRequests() noexcept { g_abort.store(false); }

bool abortRequested() noexcept { return g_abort.load(); }
const std::atomic<bool> &abortFlag() noexcept { return g_abort; }

}  // namespace marvex
