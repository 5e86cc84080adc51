#pragma once

#include <string>
#include <vector>

namespace marvex::testca {

struct KeyPair {
    std::string certPem;
    std::string keyPem;
};

// A certificate authority made at run time with the OpenSSL API, for tests and the simulators.
class TestCa {
public:
    explicit TestCa(const std::string &commonName = "Marvex Test CA");
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    const std::string &caPem() const;
    // A leaf for the given DNS names / IP addresses (subjectAltName), valid from notBeforeDays
    // to notAfterDays relative to now (negative notAfterDays gives an expired certificate).
    KeyPair issue(const std::vector<std::string> &dnsNames,
                  const std::vector<std::string> &ipAddresses = {"127.0.0.1"},
                  int notBeforeDays = -1, int notAfterDays = 30) const;

    static KeyPair selfSigned(const std::string &dnsName);

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace marvex::testca
