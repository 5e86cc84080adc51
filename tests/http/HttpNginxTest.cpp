// The client against a real nginx (Debian package nginx-light) in a temporary prefix: persistent
// connections as an ordinary server keeps and ends them. nginx tells in each answer which of its
// connections carried the request ("conn=<serial> req=<number on that connection>").
#include "http/HttpSession.h"
#include "tests/support/LoopbackListener.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace marvex {
namespace {

const QString kNginx = QStringLiteral("/usr/sbin/nginx");

bool accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class Nginx {
public:
    Nginx(const char *keepaliveTimeout, int keepaliveRequests)
    {
        const int fd = test::listenOnLoopback(1, port_);
        ::close(fd);  // nginx takes the port over
        const QString prefix = dir_.path();
        const QString conf =
            QStringLiteral(
                "daemon off; master_process off; worker_processes 1; pid %1/nginx.pid;\n"
                "error_log %1/error.log;\nevents { worker_connections 64; }\n"
                "http { access_log off; client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                "  fastcgi_temp_path %1/fastcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path "
                "%1/scgi;\n"
                "  keepalive_timeout %2; keepalive_requests %3;\n"
                "  server { listen 127.0.0.1:%4; default_type text/plain;\n"
                "    location = /login { return 302 /page; }\n"
                "    location / { return 200 \"conn=$connection req=$connection_requests\"; } } "
                "}\n")
                .arg(prefix, QString::fromLatin1(keepaliveTimeout))
                .arg(keepaliveRequests)
                .arg(port_);
        QFile file(prefix + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
            return;
        }
        file.close();
        process_.start(kNginx, {QStringLiteral("-p"), prefix, QStringLiteral("-c"),
                                prefix + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                                prefix + QStringLiteral("/error.log")});
        process_.waitForStarted(5000);
        for (int i = 0; i < 100 && process_.state() != QProcess::NotRunning && !accepts(port_);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool running() const { return process_.state() == QProcess::Running && accepts(port_); }
    QString errors() const
    {
        process_.waitForFinished(100);
        const QString output = QString::fromUtf8(process_.readAllStandardError());
        QFile log(dir_.path() + QStringLiteral("/error.log"));
        const QString logged =
            log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        return output + logged + process_.errorString();
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromLatin1(path));
    }

private:
    QTemporaryDir dir_;
    std::uint16_t port_ = 0;
    mutable QProcess process_;
};

// (connection serial, request number on it) from nginx's answer.
std::pair<int, int> served(const QString &body)
{
    static const QRegularExpression form(QStringLiteral("^conn=(\\d+) req=(\\d+)$"));
    const auto match = form.match(body);
    return match.hasMatch() ? std::pair{match.captured(1).toInt(), match.captured(2).toInt()}
                            : std::pair{-1, -1};
}

class HttpNginxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(kNginx).isExecutable()) {
            GTEST_SKIP()
                << "nginx is not installed (Debian package nginx-light): no test against it";
        }
    }
    static HttpLimits clientLimits(std::chrono::milliseconds idle)
    {
        HttpLimits limits;
        limits.connect = limits.io = std::chrono::milliseconds(3000);
        limits.idle = idle;
        return limits;
    }
};

// Sign-in then checks: each POST on a connection of its own, the HTTP/1.0 answer's keep-alive
// carrying the GETs, and nginx's end of a connection after its request limit met at once.
TEST_F(HttpNginxTest, SignInThenChecksFollowTheServersPersistence)
{
    Nginx nginx("60s", 3);
    ASSERT_TRUE(nginx.running()) << nginx.errors().toStdString();
    HttpSession http(clientLimits(std::chrono::seconds(60)));
    const auto login = served(http.Post(nginx.url("/login"), {QStringLiteral("UserName=u")}));
    EXPECT_EQ(login.second, 1) << "the re-POST after the 302 opens a connection of its own";
    const std::pair<int, int> expected[] = {
        {login.first, 2}, {login.first, 3}, {login.first + 1, 1}, {login.first + 1, 2}};
    for (const auto &want : expected) {
        EXPECT_EQ(served(http.Get(nginx.url("/page"))), want);
    }
}

// The server forgets an idle connection after a second; the client forgets its own after the
// idle limit. Either way the next check goes on a new connection and succeeds.
TEST_F(HttpNginxTest, IdleConnectionsEndOnEitherSide)
{
    struct Case {
        const char *name;
        const char *serverTimeout;
        std::chrono::milliseconds clientIdle;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {"server closes first", "1s", std::chrono::seconds(60), std::chrono::milliseconds(1500)},
        {"client's idle limit first", "60s", std::chrono::milliseconds(200),
         std::chrono::milliseconds(500)},
    };
    for (const Case &c : cases) {
        Nginx nginx(c.serverTimeout, 100);
        ASSERT_TRUE(nginx.running()) << nginx.errors().toStdString();
        HttpSession http(clientLimits(c.clientIdle));
        const auto first = served(http.Get(nginx.url("/page")));
        std::this_thread::sleep_for(c.pause);
        EXPECT_EQ(served(http.Get(nginx.url("/page"))), std::pair(first.first + 1, 1)) << c.name;
    }
}

}  // namespace
}  // namespace marvex
