#include "http/ConnectionPlatform.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace marvex {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr selfSigned(const char *commonName)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509Ptr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    EVP_PKEY_free(key);
    return cert;
}

bool contextTrusts(SSL_CTX *ctx, X509 *cert)
{
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509 *c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (c && X509_cmp(c, cert) == 0) {
            return true;
        }
    }
    return false;
}

// The certificates of one of the system's ROOT stores, as OpenSSL reads them.
std::vector<X509Ptr> rootStore(DWORD location)
{
    std::vector<X509Ptr> certs;
    const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                             location | CERT_STORE_READONLY_FLAG, L"ROOT");
    PCCERT_CONTEXT cert = nullptr;
    while (store && (cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
        const unsigned char *der = cert->pbCertEncoded;
        if (X509 *x = d2i_X509(nullptr, &der, long(cert->cbCertEncoded))) {
            certs.emplace_back(x, X509_free);
        }
    }
    if (store) {
        ::CertCloseStore(store, 0);
    }
    return certs;
}

// Wine fills its ROOT stores from this machine's CA list (certificates added to them are not
// read back), so the test takes what the stores hold rather than adding one of its own.
TEST(TrustedRoots, TheRootStoresAndSslCertFileBothReachTheContext)
{
    X509Ptr fileRoot = selfSigned("marvex test root in SSL_CERT_FILE");
    X509Ptr stranger = selfSigned("marvex test stranger");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pemPath = dir.filePath(QStringLiteral("roots.pem"));
    {
        FILE *pem = _wfopen(reinterpret_cast<const wchar_t *>(pemPath.utf16()), L"wb");
        ASSERT_NE(pem, nullptr);
        PEM_write_X509(pem, fileRoot.get());
        fclose(pem);
    }
    qputenv("SSL_CERT_FILE", pemPath.toLocal8Bit());

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    loadTrustedRoots(ctx);
    EXPECT_TRUE(contextTrusts(ctx, fileRoot.get()));
    EXPECT_FALSE(contextTrusts(ctx, stranger.get()));
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        const std::vector<X509Ptr> roots = rootStore(location);
        EXPECT_FALSE(roots.empty());
        int missing = 0;
        for (const X509Ptr &root : roots) {
            missing += contextTrusts(ctx, root.get()) ? 0 : 1;
        }
        EXPECT_EQ(missing, 0) << "of " << roots.size() << " in store " << location;
    }
    SSL_CTX_free(ctx);
    qunsetenv("SSL_CERT_FILE");
}

struct Winsock {
    Winsock()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { ::WSACleanup(); }
};

TEST(NothingToRead, TellsAQuietConnectionFromBytesAndFromAClose)
{
    Winsock winsock;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    SOCKET server = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    EXPECT_TRUE(nothingToRead(client));
    ASSERT_EQ(::send(server, "x", 1, 0), 1);
    ::Sleep(100);
    EXPECT_FALSE(nothingToRead(client));
    char byte;
    ASSERT_EQ(::recv(client, &byte, 1, 0), 1);
    EXPECT_TRUE(nothingToRead(client));
    ::closesocket(server);
    ::Sleep(100);
    EXPECT_FALSE(nothingToRead(client));

    ::closesocket(client);
    ::closesocket(listener);
}

}  // namespace
}  // namespace marvex
