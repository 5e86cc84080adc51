#include "monitor/ConnectionPlatform.h"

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
        if (c && X509_cmp(c, cert) == 0)
            return true;
    }
    return false;
}

// The user's ROOT store, with one certificate added for the test and taken out again.
class UserRootCertificate {
public:
    explicit UserRootCertificate(X509 *cert)
    {
        store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                 L"ROOT");
        unsigned char *der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (store_ && length > 0)
            ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der, DWORD(length),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        OPENSSL_free(der);
    }
    ~UserRootCertificate()
    {
        if (added_)
            ::CertDeleteCertificateFromStore(added_);  // frees the context too
        if (store_)
            ::CertCloseStore(store_, 0);
    }
    bool added() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

TEST(TrustedRoots, TheUsersRootStoreAndSslCertFileBothReachTheContext)
{
    X509Ptr windowsRoot = selfSigned("marvex test root in the Windows store");
    X509Ptr fileRoot = selfSigned("marvex test root in SSL_CERT_FILE");
    X509Ptr stranger = selfSigned("marvex test stranger");
    UserRootCertificate inStore(windowsRoot.get());
    ASSERT_TRUE(inStore.added());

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
    LoadTrustedRoots(ctx);
    EXPECT_TRUE(contextTrusts(ctx, windowsRoot.get()));
    EXPECT_TRUE(contextTrusts(ctx, fileRoot.get()));
    EXPECT_FALSE(contextTrusts(ctx, stranger.get()));
    SSL_CTX_free(ctx);
    qunsetenv("SSL_CERT_FILE");
}

struct Winsock {
    Winsock() { WSADATA data; ::WSAStartup(MAKEWORD(2, 2), &data); }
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

    EXPECT_TRUE(NothingToRead(client));
    ASSERT_EQ(::send(server, "x", 1, 0), 1);
    ::Sleep(100);
    EXPECT_FALSE(NothingToRead(client));
    char byte;
    ASSERT_EQ(::recv(client, &byte, 1, 0), 1);
    EXPECT_TRUE(NothingToRead(client));
    ::closesocket(server);
    ::Sleep(100);
    EXPECT_FALSE(NothingToRead(client));

    ::closesocket(client);
    ::closesocket(listener);
}

}  // namespace
}  // namespace marvex
