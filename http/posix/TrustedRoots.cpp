// Apart from the rest of ConnectionPlatform: only the TLS backend's module calls it, and it alone
// needs OpenSSL.
#include "http/ConnectionPlatform.h"

#include <openssl/ssl.h>

namespace marvex {

void loadTrustedRoots(SSL_CTX *context) { SSL_CTX_set_default_verify_paths(context); }

}  // namespace marvex
