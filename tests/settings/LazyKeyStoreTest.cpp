#include "settings/PasswordProtector.h"
#include "settings/StoredPassword.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Its own process, which does not link libsecret: whether the library is loaded is the point.

using namespace marvex;
using namespace Qt::Literals::StringLiterals;

namespace {

class FixedKey : public KeyStore {
public:
    explicit FixedKey(char fill) : key_(32, fill) {}
    KeyLookup find() override { return KeyLookup::found(key_); }
    KeyLookup findOrCreate() override { return find(); }

private:
    QByteArray key_;
};

// A session bus address that is a real socket which hangs up on every connection and counts them.
class CountingBusSocket {
public:
    explicit CountingBusSocket(const QString &path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(addr.sun_path, name.constData(),
                    std::min<size_t>(name.size(), sizeof addr.sun_path - 1));
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
                     && ::listen(fd_, 8) == 0;
        if (listening_) {
            thread_ = std::thread([this] {
                for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                    ++connections_;
                    ::close(c);
                }
            });
        }
    }
    ~CountingBusSocket()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    bool listening() const { return listening_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

bool libsecretLoaded()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libsecret-1.so");
}

}  // namespace

// Starting with a plain or empty password line, and saving an empty password, needs no key: the
// Secret Service is not asked, libsecret is not even loaded, and no key file is made. A
// protected line does ask. (This test binary does not link libsecret itself.)
TEST(DefaultKeyStore, NoStoreIsAskedUntilAProtectedLineIsReadOrAPasswordSaved)
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QString socket = dir.filePath(u"bus"_s);
    CountingBusSocket bus(socket);
    ASSERT_TRUE(bus.listening());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket));

    std::unique_ptr<KeyStore> keys = defaultKeyStore();
    StoredPassword stored(*keys);
    EXPECT_EQ(stored.load(u"plain"_s), u"plain"_s);
    EXPECT_EQ(stored.load(QString()), QString());
    EXPECT_EQ(stored.lineToSave(QString()), QString());
    EXPECT_EQ(bus.connections(), 0) << "the Secret Service was asked with no password to protect";
    EXPECT_FALSE(libsecretLoaded()) << "libsecret is loaded before any key is needed";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"marvex-monitor/options.key"_s)));

    FixedKey other('o');
    EXPECT_EQ(stored.load(PasswordProtector(other).protect(u"secret"_s)), std::nullopt);
    EXPECT_GE(bus.connections(), 1) << "the fixture cannot see a connection";
    EXPECT_TRUE(libsecretLoaded());
}
