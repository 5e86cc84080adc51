// The handling of an answer from raw bytes: a loopback server sends the input as the whole
// answer to every request and closes; HttpSession::Get reads the status line, the headers,
// the body (chunked, by length or to the close), stores the cookies, follows redirects that
// lead back here and decodes the text.

#include "monitor/HttpSession.h"
#include "tests/support/LoopbackListener.h"

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class AnswerServer {
public:
    AnswerServer()
    {
        std::signal(SIGPIPE, SIG_IGN);
        fd_ = marvex::test::ListenOnLoopback(32, port_);
        std::thread([this] { serve(); }).detach();  // lives as long as the process
    }
    int port() const { return port_; }
    void setAnswer(std::string answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    std::string answer()
    {
        std::lock_guard lock(mutex_);
        return answer_;
    }

    static bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void serve()
    {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos && readable(client, 1000)) {
                const long n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string bytes = answer();
            ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            while (readable(client, 1000) && ::recv(client, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static AnswerServer server;
    std::string answer(reinterpret_cast<const char *>(data), size);
    // Let "@PORT@" stand for the server's port, so that redirects can lead back here.
    for (std::size_t at = answer.find("@PORT@"); at != std::string::npos; at = answer.find("@PORT@"))
        answer.replace(at, 6, std::to_string(server.port()));
    server.setAnswer(answer);

    // A redirect may name any host; a short connect limit keeps such inputs cheap.
    marvex::HttpSession http(marvex::HttpLimits{100ms, 300ms, 256 * 1024});
    const QString url = QStringLiteral("http://127.0.0.1:%1/marvex/Main.aspx").arg(server.port());
    try {
        (void)http.Get(url);
    } catch (const marvex::ProtocolError &e) {
        (void)e.ErrorCode();
        (void)e.message();
    } catch (const marvex::TransportError &e) {
        (void)e.message();
    }
    (void)http.ResponseCode();
    return 0;
}
