#include "http/TlsBackend.h"

#include "http/tls/OpenSslBackend.h"

namespace marvex {

// Linked into the static program: there is nothing to load.
const TlsBackend &tlsBackend() { return openSslBackend(); }

}  // namespace marvex
