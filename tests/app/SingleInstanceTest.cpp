#include "FormFixture.h"

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marvex::test {
namespace {

constexpr uid_t kOtherUser = 12345;

class SingleInstanceTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (::getuid() != 0) {
            GTEST_SKIP() << "needs root to make folders of another user";
        }
        home = dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        env.insert(QStringLiteral("HOME"), home);
    }
    // A folder that another account made first, the way it can under a shared /tmp.
    QString plantedFolder(const QString &path) const
    {
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), S_IRWXU), 0);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        return path;
    }

    QString home;
    QProcessEnvironment env;
};

// Without a usable runtime folder the guard lives in the home, not in the temporary folder
// that any account may take first: the second start finds the first and asks it for the window.
TEST_F(SingleInstanceTest, GuardHoldsWhenAnotherUserOwnsTheTemporaryFolderName)
{
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
    plantedFolder(QDir::tempPath() + QStringLiteral("/marvex-monitor-%1").arg(::getuid()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
               plantedFolder(dir.filePath(QStringLiteral("runtime"))));

    SingleInstance first(env);
    EXPECT_EQ(first.claim(), SingleInstance::Start::First);
    EXPECT_EQ(first.problem(), QString());
    EXPECT_EQ(first.socketPath(),
              home + QStringLiteral("/.local/state/marvex-monitor/marvex-monitor.socket"));
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(env);
    EXPECT_EQ(second.claim(), SingleInstance::Start::AlreadyRunning);
    EXPECT_TRUE(shown.wait(kPatienceMs));
    struct stat st {};
    ASSERT_EQ(
        ::stat(QFile::encodeName(home + QStringLiteral("/.local/state/marvex-monitor")).constData(),
               &st),
        0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The running instance answers a caller that speaks the request, and ignores one that does not.
TEST_F(SingleInstanceTest, OnlyTheShowRequestShowsTheWindow)
{
    SingleInstance running(env);
    ASSERT_EQ(running.claim(), SingleInstance::Start::First);
    QSignalSpy shown(&running, &SingleInstance::showRequested);
    const struct {
        const char *name;
        QByteArray sent;
        bool shows;
    } cases[] = {
        {"show", "show\n", true},
        {"other line", "hide\n", false},
        {"no line end, too long", QByteArray(200, 'x'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(running.socketPath());
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::write(fd, c.sent.constData(), static_cast<std::size_t>(c.sent.size())),
                  c.sent.size());
        EXPECT_EQ(shown.wait(c.shows ? kPatienceMs : 300), c.shows);
        char reply[16] = {};
        // The caller is hung up on either way; only the request gets the reply.
        ASSERT_TRUE(waitFor(
            [&] { return ::recv(fd, reply, sizeof reply, MSG_DONTWAIT | MSG_PEEK) >= 0; }, kPatienceMs));
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        EXPECT_EQ(QByteArray(reply, static_cast<int>(std::max<ssize_t>(got, 0))),
                  c.shows ? QByteArray("shown\n") : QByteArray());
        ::close(fd);
    }
}

}  // namespace
}  // namespace marvex::test
