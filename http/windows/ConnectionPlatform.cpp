#include "http/ConnectionPlatform.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

namespace marvex {

namespace {

// OpenSSL does not read the Windows certificate stores: a corporate CA that Windows trusts
// (deployed by group policy into the machine's store, or added by the user) is copied in here.
void addStore(X509_STORE *trusted, const wchar_t *name, DWORD location)
{
    const HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name);
    if (!store) {
        return;
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x509 = d2i_X509(nullptr, &der, long(cert->cbCertEncoded));
        if (!x509) {
            continue;
        }
        X509_STORE_add_cert(trusted, x509);  // a duplicate of a root already there is refused
        X509_free(x509);
    }
    ::CertCloseStore(store, 0);
}

}  // namespace

void loadTrustedRoots(SSL_CTX *context)
{
    SSL_CTX_set_default_verify_paths(context);
    X509_STORE *trusted = SSL_CTX_get_cert_store(context);
    addStore(trusted, L"ROOT", CERT_SYSTEM_STORE_CURRENT_USER);
    addStore(trusted, L"ROOT", CERT_SYSTEM_STORE_LOCAL_MACHINE);
}

bool nothingToRead(std::uintptr_t socket)
{
    WSAPOLLFD descriptor{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return ::WSAPoll(&descriptor, 1, 0) == 0;
}

QString socketErrorText(int code)
{
    // The wide form: FormatMessageA would give the text in the ANSI code page.
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed()
                              : QStringLiteral("Windows error %1").arg(code);
    if (buffer) {
        ::LocalFree(buffer);
    }
    // Without its full stop, as Boost and the POSIX texts have it: the text goes inside others.
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return text;
}

bool isIpAddressText(const QByteArray &text)
{
    in6_addr address;
    return ::inet_pton(AF_INET, text.constData(), &address) == 1
           || ::inet_pton(AF_INET6, text.constData(), &address) == 1;
}

bool isNameNotFound(int lookupResult)
{
    return lookupResult == WSAHOST_NOT_FOUND || lookupResult == WSATRY_AGAIN
           || lookupResult == WSANO_DATA;
}

QString lookupFailureText(int lookupResult, int)
{
    return QString::fromWCharArray(::gai_strerrorW(lookupResult));
}

}  // namespace marvex
