/*
 * Makes certificates in memory with OpenSSL: a self-signed CA, leaves signed by it, and
 * self-signed leaves that need no CA. Both kinds follow the same path: generate a key, build the
 * unsigned certificate, add extensions, sign, then turn the result into PEM text. Signing comes
 * last because the signature covers everything set before it. OpenSSL failures caught by check()
 * surface as std::runtime_error, and the unique_ptr aliases free what was built up to then.
 */
#include "tools/testca/TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace marvex::testca {

namespace {

// Turns an OpenSSL free function into a stateless deleter type, so the smart pointers below stay
// the size of a raw pointer.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T *p) const
    {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char *what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
    }
}

KeyPtr makeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

std::string toPem(const X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), const_cast<X509 *>(cert)) == 1, "PEM_write_bio_X509");
    char *data = nullptr;
    // data points into memory owned by the BIO, so the text is copied into a string before bio is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string toPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The null cipher and password arguments leave the key unencrypted, so it can be loaded
    // without a passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void setName(X509_NAME *name, const std::string &commonName)
{
    // The first -1 makes OpenSSL measure the string itself, the second appends the entry at the
    // end, and 0 puts it in a new name component.
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>(commonName.c_str()),
                                     -1, -1, 0)
              == 1,
          "X509_NAME_add_entry_by_txt");
}

// value uses OpenSSL's configuration syntax, such as "critical,CA:FALSE". The context supplies the
// certificates that some values are computed from: "hash" needs the public key of cert, and
// "keyid:always" needs the subject key identifier of issuer, so both must be set beforehand.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores a copy, so the extension is freed here in either case, and before
    // check() can throw.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    check(added, "X509_add_ext");
}

// Draws up to 64 random bits, so certificates from the same issuer get different serials in
// practice without a counter. The number is written straight into the certificate's own serial
// field.
void setRandomSerial(X509 *cert)
{
    std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
    check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr,
          "BN_to_ASN1_INTEGER");
}

// An unsigned v3 certificate for subjectKey, issued by issuerCert (by itself when null).
CertPtr makeCertificate(const std::string &commonName, EVP_PKEY *subjectKey, X509 *issuerCert,
                        int notBeforeDays, int notAfterDays)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The encoded version counts from zero, so 2 means v3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    setRandomSerial(cert.get());
    // Days become seconds relative to now: -1 gives -86400, a start one day ago, which tolerates a
    // client clock that runs somewhat behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long{notBeforeDays} * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{notAfterDays} * 86400);
    setName(X509_get_subject_name(cert.get()), commonName);
    X509 *issuer = issuerCert ? issuerCert : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1,
          "X509_set_issuer_name");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "X509_set_pubkey");
    return cert;
}

// X509_sign returns the size of the signature, hence the test for more than 0 instead of 1.
void sign(X509 *cert, EVP_PKEY *key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign"); }

std::string subjectAltNames(const std::vector<std::string> &dnsNames,
                            const std::vector<std::string> &ipAddresses)
{
    std::string names;
    for (const auto &dns : dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto &ip : ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    return names;
}

// issuerCert and issuerKey go together: both given for a leaf under a CA, both null for one signed
// with its own key.
KeyPair makeLeaf(const std::vector<std::string> &dnsNames,
                 const std::vector<std::string> &ipAddresses, X509 *issuerCert, EVP_PKEY *issuerKey,
                 int notBeforeDays, int notAfterDays)
{
    KeyPtr key = makeKey();
    const std::string commonName = !dnsNames.empty()
                                       ? dnsNames.front()
                                       : (!ipAddresses.empty() ? ipAddresses.front() : "leaf");
    CertPtr cert = makeCertificate(commonName, key.get(), issuerCert, notBeforeDays, notAfterDays);
    X509 *issuer = issuerCert ? issuerCert : cert.get();
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    // Names the issuer's key so that a verifier can match the leaf to its CA; a self-signed leaf
    // has no separate issuer to point to.
    if (issuerCert) {
        addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    }
    const std::string altNames = subjectAltNames(dnsNames, ipAddresses);
    if (!altNames.empty()) {
        addExtension(cert.get(), issuer, NID_subject_alt_name, altNames);
    }
    sign(cert.get(), issuerKey ? issuerKey : key.get());
    return KeyPair{toPem(cert.get()), toPem(key.get())};
}

}  // namespace

struct TestCa::Impl {
    KeyPtr key;
    CertPtr cert;
    std::string pem;
};

// The destructor does not run when a constructor throws, so the catch block has to free impl_
// itself.
TestCa::TestCa(const std::string &commonName) : impl_(new Impl)
{
    try {
        impl_->key = makeKey();
        // No issuer makes the CA its own issuer, valid from yesterday for 3650 days, far beyond
        // the 30 days of the leaves made with the default dates.
        impl_->cert = makeCertificate(commonName, impl_->key.get(), nullptr, -1, 3650);
        X509 *cert = impl_->cert.get();
        addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Leaves copy this identifier into their authority key identifier, so issue() depends on
        // it.
        addExtension(cert, cert, NID_subject_key_identifier, "hash");
        sign(cert, impl_->key.get());
        impl_->pem = toPem(cert);
    } catch (...) {
        delete impl_;
        throw;
    }
}

TestCa::~TestCa() { delete impl_; }

// The PEM text is made once in the constructor; the returned reference is valid only while this
// TestCa lives.
const std::string &TestCa::caPem() const { return impl_->pem; }

KeyPair TestCa::issue(const std::vector<std::string> &dnsNames,
                      const std::vector<std::string> &ipAddresses, int notBeforeDays,
                      int notAfterDays) const
{
    return makeLeaf(dnsNames, ipAddresses, impl_->cert.get(), impl_->key.get(), notBeforeDays,
                    notAfterDays);
}

// Uses no TestCa object, so the result chains to no CA: a client accepts it only if it trusts this
// very certificate. It also covers 127.0.0.1.
KeyPair TestCa::selfSigned(const std::string &dnsName)
{
    return makeLeaf({dnsName}, {"127.0.0.1"}, nullptr, nullptr, -1, 30);
}

}  // namespace marvex::testca
