// The handling of an answer from raw bytes: the tests' scripted server sends the input as the
// whole answer to every request and closes; HttpSession::get reads the status line, the headers,
// the body (chunked, by length or to the close), stores the cookies, follows redirects that
// lead back here and decodes the text.

#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

// Every request of the input's exchange (its redirects back here included, up to the client's
// limit) gets the input as its whole answer, and the connection closes after it.
constexpr int kAnswersPerInput = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    marvex::test::ScriptedServer server;
    std::string answer(reinterpret_cast<const char *>(data), size);
    // Let "@PORT@" stand for the server's port, so that redirects can lead back here.
    for (std::size_t at = answer.find("@PORT@"); at != std::string::npos;
         at = answer.find("@PORT@")) {
        answer.replace(at, 6, std::to_string(server.port()));
    }
    for (int i = 0; i < kAnswersPerInput; ++i) {
        server.enqueue(marvex::test::Reply{answer, true});
    }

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
