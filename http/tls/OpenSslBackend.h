#pragma once

#include "http/TlsBackend.h"

namespace marvex {

// The backend of OpenSSL and Asio, in the image that holds it (the Linux module, or the Windows
// program itself).
const TlsBackend &openSslBackend();

}  // namespace marvex
