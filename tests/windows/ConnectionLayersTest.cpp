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

// Whether the context's store hands out the certificate when a chain asks for a certificate of
// its subject, as it does while it verifies: a root the context trusts, however it reaches it.
// (Verifying a root on its own proves less: a root renewed with its name and key kept, as some
// are, makes OpenSSL build the chain through the twin.)
bool contextTrusts(SSL_CTX *ctx, X509 *cert)
{
    X509_STORE_CTX *check = X509_STORE_CTX_new();
    bool found = false;
    if (check != nullptr
        && X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(ctx), cert, nullptr) == 1) {
        STACK_OF(X509) *named = X509_STORE_CTX_get1_certs(check, X509_get_subject_name(cert));
        for (int i = 0; i < sk_X509_num(named); ++i) {
            found = found || X509_cmp(sk_X509_value(named, i), cert) == 0;
        }
        sk_X509_pop_free(named, X509_free);
    }
    X509_STORE_CTX_free(check);
    return found;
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
        std::vector<std::string> refused;
        for (const X509Ptr &root : roots) {
            if (!contextTrusts(ctx, root.get())) {
                char subject[256] = {};
                X509_NAME_oneline(X509_get_subject_name(root.get()), subject, sizeof subject);
                refused.emplace_back(subject);
            }
        }
        EXPECT_TRUE(refused.empty()) << "of " << roots.size() << " in store " << location << ": "
                                     << ::testing::PrintToString(refused);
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
