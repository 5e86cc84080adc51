// The entry of the TLS backend's module (libmarvex-tls.so), which http/posix/TlsBackend.cpp
// loads at the first use. The module has its own copy of the few stateless helpers it needs (the
// URL, the text operations), but never of the request gate: it reads the program's flag.
#include "core/RequestGate.h"
#include "http/tls/OpenSslBackend.h"

namespace marvex {

namespace {

const std::atomic<bool> *g_programAbort = nullptr;

}  // namespace

bool abortRequested() noexcept { return g_programAbort && g_programAbort->load(); }

}  // namespace marvex

extern "C" __attribute__((visibility("default"))) const marvex::TlsBackend *
marvex_tls_backend(const std::atomic<bool> *programAbort)
{
    marvex::g_programAbort = programAbort;
    return &marvex::openSslBackend();
}
