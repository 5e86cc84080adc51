#pragma once

#include "tools/testca/TestCa.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

namespace marvex::test {

// While it lives, the program's TLS clients trust this test CA and no other, the way they trust
// the system's roots: OpenSSL's default verify paths read SSL_CERT_FILE.
class TrustedCa {
public:
    explicit TrustedCa(const testca::TestCa &ca)
    {
        QFile file(path_);
        const auto size = static_cast<qint64>(ca.caPem().size());
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly)
            || file.write(ca.caPem().data(), size) != size || !file.flush()) {
            throw std::runtime_error("the test CA could not be written to " + path_.toStdString());
        }
        qputenv("SSL_CERT_FILE", QFile::encodeName(path_));
    }
    ~TrustedCa() { qunsetenv("SSL_CERT_FILE"); }
    TrustedCa(const TrustedCa &) = delete;
    TrustedCa &operator=(const TrustedCa &) = delete;

private:
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(QStringLiteral("roots.pem"));
};

}  // namespace marvex::test
