#include "http/ConnectionPlatform.h"

// wincrypt.h defines X509_NAME and others as macros; OpenSSL's headers take them back when they
// come second.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace marvex {

namespace {

// OpenSSL does not read the Windows certificate stores, so a corporate CA that Windows trusts
// (deployed by group policy into the machine's store, or added by the user) would be refused.
// OpenSSL asks for an issuer by its subject name while it builds a chain; this looks that one
// name up in the system's ROOT stores, the user's and the machine's, as Windows itself does.
// Copying the stores whole into every connection's context read a few hundred certificates
// from the registry for each connection, which under Wine on a loaded machine took seconds.
int findInSystemRoots(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, const X509_NAME *name,
                      X509_OBJECT *result)
{
    if (type != X509_LU_X509) {
        return 0;
    }
    X509_STORE *trusted = X509_LOOKUP_get_store(lookup);
    bool added = false;
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                 location | CERT_STORE_READONLY_FLAG, L"ROOT");
        if (!store) {
            continue;
        }
        // Names compared as OpenSSL compares them: Windows compares their bytes, and a renewed
        // root may spell the same name in another string type.
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
            const unsigned char *nameDer = cert->pCertInfo->Subject.pbData;
            X509_NAME *subject =
                d2i_X509_NAME(nullptr, &nameDer, long(cert->pCertInfo->Subject.cbData));
            const bool same = subject != nullptr && X509_NAME_cmp(subject, name) == 0;
            X509_NAME_free(subject);
            if (!same) {
                continue;
            }
            const unsigned char *der = cert->pbCertEncoded;
            if (X509 *x509 = d2i_X509(nullptr, &der, long(cert->cbCertEncoded))) {
                // A root in both stores is kept once.
                added = X509_STORE_add_cert(trusted, x509) == 1 || added;
                X509_free(x509);
            }
        }
        ::CertCloseStore(store, 0);
    }
    if (!added || X509_STORE_lock(trusted) != 1) {
        return 0;
    }
    // The caller takes its own reference to what is handed back, so the store's object is lent.
    X509 *found = nullptr;
    if (X509_OBJECT *kept =
            X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(trusted), type, name)) {
        found = X509_OBJECT_get0_X509(kept);
    }
    const bool lent = found != nullptr && X509_OBJECT_set1_X509(result, found) == 1;
    X509_STORE_unlock(trusted);
    if (lent) {
        X509_free(found);  // the reference set1 took; the store keeps its own
    }
    return lent ? 1 : 0;
}

X509_LOOKUP_METHOD *systemRootsLookup()
{
    // Made once for the process and kept: each context's store refers to it until it goes.
    static X509_LOOKUP_METHOD *const method = [] {
        X509_LOOKUP_METHOD *made = X509_LOOKUP_meth_new("Windows ROOT stores");
        if (made != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(made, findInSystemRoots);
        }
        return made;
    }();
    return method;
}

}  // namespace

void loadTrustedRoots(SSL_CTX *context)
{
    SSL_CTX_set_default_verify_paths(context);
    if (X509_LOOKUP_METHOD *method = systemRootsLookup()) {
        X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), method);
    }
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
