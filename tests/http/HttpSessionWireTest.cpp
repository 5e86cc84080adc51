/*
 * Runs HttpSession against ScriptedServer over real sockets and checks what the client sends, byte
 * for byte where header order matters, and what it makes of each answer. A test queues answers,
 * makes its calls, then reads back the recorded requests with their raw bytes and the number of
 * the connection that carried them, counted from 0. Answers are used up in the order queued, so
 * the queue has to match the requests expected, redirects and repeats included. Many table tests
 * give each case its own server and session, because cookies, the open connection and the effect
 * of an earlier POST carry over between calls.
 */
#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace marvex {
namespace {

using test::httpAnswer;
using test::Reply;
using test::ScriptedServer;

// Stands between Host and the optional Cookie in both kinds of request. Whole raw requests are
// compared, so a changed byte, order or line end here fails those tests.
constexpr char kTail[] =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/91.0.4472.124 Safari/537.36\r\n";
// Goes out with GETs as well, although they have no body.
constexpr char kType[] = "Content-Type: application/x-www-form-urlencoded\r\n";

// Two seconds for connecting and for reading keep a broken case from hanging for long. The other
// limits (total, call, idle, maxBody) stay at their HttpLimits defaults until a test sets them.
HttpLimits shortLimits()
{
    HttpLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.io = std::chrono::milliseconds(2000);
    return limits;
}

// A status given without a version goes out as HTTP/1.1, while one that starts with a version,
// such as "HTTP/1.0 200 OK" below, is sent as it stands.
std::string ok(const std::string &body, std::vector<std::string> headers = {})
{
    return httpAnswer("200 OK", std::move(headers), body);
}

// GoogleTest builds a new fixture for each TEST_F, so connection numbers start at 0 and no cookie
// is left over from another test.
class HttpWireTest : public ::testing::Test {
protected:
    // path has to start with '/', because it is put straight after host and port.
    QString url(const char *path) const
    {
        return QStringLiteral("http://") + server.hostPort() + QString::fromUtf8(path);
    }
    std::string host() const { return "Host: " + server.hostPort().toStdString() + "\r\n"; }
    // Builds the exact GET the client should send: request line, optional keep-alive, content
    // type, Host, the fixed tail, extra, empty line. keepAlive is for a GET made after a POST on
    // the same session, where the client adds that field. extra must bring its own line end, as in
    // "Cookie: k=v\r\n".
    std::string getHead(const std::string &target, const std::string &extra = {},
                        bool keepAlive = false, const char *version = "HTTP/1.1") const
    {
        return "GET " + target + " " + version + "\r\n"
               + (keepAlive ? "Connection: keep-alive\r\n" : "") + kType + host() + kTail + extra
               + "\r\n";
    }
    // The POST counterpart: HTTP/1.0, always with keep-alive, and Content-Length between content
    // type and Host. It stops after the empty line, so the caller appends the encoded form and
    // passes that form's size as length.
    std::string postHead(const std::string &target, std::size_t length,
                         const std::string &extra = {}) const
    {
        return "POST " + target + " HTTP/1.0\r\nConnection: keep-alive\r\n" + kType
               + "Content-Length: " + std::to_string(length) + "\r\n" + host() + kTail + extra
               + "\r\n";
    }
    std::vector<test::RecordedRequest> requests() const { return server.requests(); }

    // Declared before http, so that the session is destroyed first and the server outlives the
    // client's connection.
    ScriptedServer server;
    HttpSession http{shortLimits()};
};

// Pins the bytes of a GET, a POST and a GET after it. The later GET differs from the first in two
// ways: it carries the cookie, and it has the Connection: keep-alive field that GETs get once the
// session has made a POST.
TEST_F(HttpWireTest, HeaderOrderBeforeAndAfterTheFirstPost)
{
    // Path=/ makes the cookie match /login as well as /marvex/Main.aspx, so both later targets
    // must show it.
    server.enqueue(ok("one", {"Set-Cookie: sid=abc; Path=/"}));
    server.enqueue(ok("two"));
    server.enqueue(ok("three"));
    server.enqueue(ok("four"));

    EXPECT_EQ(http.Get(url("/marvex/Main.aspx")), QStringLiteral("one"));
    EXPECT_EQ(http.Post(url("/login?x=1"), {QStringLiteral("UserId=1234"),
                                            QStringLiteral("ReturnUrl=/marvex/Main.aspx")}),
              QStringLiteral("two"));
    EXPECT_EQ(http.Get(url("/marvex/Main.aspx")), QStringLiteral("three"));
    EXPECT_EQ(http.Get(url("/marvex/Main.aspx")), QStringLiteral("four"));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].raw, getHead("/marvex/Main.aspx"));
    // Escaping makes the body 43 bytes long instead of 39, since each '/' becomes %2F.
    // Content-Length has to count the escaped bytes.
    const std::string form = "UserId=1234&ReturnUrl=%2Fmarvex%2FMain.aspx";
    // The query stays in the request target; only the field lines go into the body.
    EXPECT_EQ(sent[1].raw, postHead("/login?x=1", form.size(), "Cookie: sid=abc\r\n") + form);
    EXPECT_EQ(sent[2].raw, getHead("/marvex/Main.aspx", "Cookie: sid=abc\r\n", true));
    // The POST went on a fresh connection although the first one was open and usable. Its
    // HTTP/1.0 request with an answer that did not say keep-alive ended that one; the GET
    // after it opened a third, which the second GET reused.
    EXPECT_EQ(sent[0].connection, 0);
    EXPECT_EQ(sent[1].connection, 1);
    EXPECT_EQ(sent[2].connection, 2);
    EXPECT_EQ(sent[3].connection, 2);
}

// 301, 302 and 307 make the client POST the same form again, while 303 turns the next request into
// a GET without a body. That GET still goes out as HTTP/1.0: the version is kept for the whole
// call that began as a POST.
TEST_F(HttpWireTest, PostRedirectsRepeatTheFormExceptAfter303)
{
    struct Case {
        const char *status;
        // Also serves as the start of the expected raw request, so it has no line end of its own.
        std::string secondLine;
        bool withBody;
    };
    const Case cases[] = {
        {"302 Found", "POST /marvex/Main.aspx HTTP/1.0", true},
        {"301 Moved Permanently", "POST /marvex/Main.aspx HTTP/1.0", true},
        {"307 Temporary Redirect", "POST /marvex/Main.aspx HTTP/1.0", true},
        {"303 See Other", "GET /marvex/Main.aspx HTTP/1.0", false},
    };
    for (const Case &c : cases) {
        ScriptedServer local;
        HttpSession client(shortLimits());
        local.enqueue(httpAnswer(c.status, {"Location: /marvex/Main.aspx"}, "moved"));
        local.enqueue(ok("final"));
        const QString start =
            QStringLiteral("http://") + local.hostPort() + QStringLiteral("/login");
        EXPECT_EQ(client.Post(start, {QStringLiteral("a=b c")}), QStringLiteral("final"))
            << c.status;
        // The code is that of the last answer, not of the redirect before it.
        EXPECT_EQ(client.ResponseCode(), 200);
        const auto sent = local.requests();
        ASSERT_EQ(sent.size(), 2u) << c.status;
        EXPECT_EQ(sent[1].requestLine(), c.secondLine);
        const std::string hostLine = "Host: " + local.hostPort().toStdString() + "\r\n";
        // 5 is the length of "a=b+c". The GET after a 303 drops Content-Length along with the body
        // but keeps the Connection and Content-Type lines.
        const std::string expected = c.withBody ? c.secondLine + "\r\nConnection: keep-alive\r\n"
                                                      + kType + "Content-Length: 5\r\n" + hostLine
                                                      + kTail + "\r\na=b+c"
                                                : c.secondLine + "\r\nConnection: keep-alive\r\n"
                                                      + kType + hostLine + kTail + "\r\n";
        EXPECT_EQ(sent[1].raw, expected) << c.status;
    }
}

// "Main.aspx" replaces the last segment of /marvex/CoreHost/Auth/Terminate, which gives
// /marvex/CoreHost/Auth/Main.aspx. The redirect's cookie has to be stored before the next request
// is built, and its Path=/marvex covers the new target.
TEST_F(HttpWireTest, RelativeLocationAndRedirectCookieGoWithTheNextRequest)
{
    server.enqueue(
        httpAnswer("302 Found", {"Location: Main.aspx", "Set-Cookie: k=v; Path=/marvex"}, ""));
    server.enqueue(ok("page"));
    EXPECT_EQ(http.Get(url("/marvex/CoreHost/Auth/Terminate")), QStringLiteral("page"));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].raw, getHead("/marvex/CoreHost/Auth/Main.aspx", "Cookie: k=v\r\n"));
    EXPECT_EQ(sent[1].connection, 0);  // the redirect answer kept the connection open
}

// The targets /r0 to /r14 make fifteen requests. The fifteenth answer is a redirect too, and there
// the client stops without an error: it returns empty text rather than the body "last" and does
// not ask for /r15.
TEST_F(HttpWireTest, FifteenthRedirectEndsTheCallWithEmptyText)
{
    for (int i = 0; i < 14; ++i) {
        // The answer to /r0 points to /r1, and so on until the answer to /r13 points to /r14.
        server.enqueue(httpAnswer("302 Found", {"Location: /r" + std::to_string(i + 1)}, "x"));
    }
    // A status unlike the fourteen before it shows that ResponseCode() reports this very answer.
    server.enqueue(httpAnswer("307 Temporary Redirect", {"Location: /r15"}, "last"));
    server.enqueue(ok("never asked for"));
    EXPECT_EQ(http.Get(url("/r0")), QString());
    EXPECT_EQ(http.ResponseCode(), 307);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent[14].requestLine(), "GET /r14 HTTP/1.1");
}

// A 302 without Location and a 304 are rejected like the 4xx and 5xx answers. The error's message
// is the status line as received, down to the trailing space of "HTTP/1.1 599 ", and the code can
// still be read from the session after the throw.
TEST_F(HttpWireTest, RejectedAnswersAreProtocolErrorsWithTheirStatusLine)
{
    struct Case {
        std::string answer;
        int code;
        const char *statusLine;
    };
    const Case cases[] = {
        {httpAnswer("302 Found", {}, "no location"), 302, "HTTP/1.1 302 Found"},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", 304, "HTTP/1.1 304 Not Modified"},
        {httpAnswer("HTTP/1.0 404 Not Found", {"Set-Cookie: gone=1"}, "<p>missing</p>"), 404,
         "HTTP/1.0 404 Not Found"},
        {httpAnswer("401 Unauthorized", {"WWW-Authenticate: NTLM"}, ""), 401,
         "HTTP/1.1 401 Unauthorized"},
        {httpAnswer("500 Internal Server Error", {}, "oops"), 500,
         "HTTP/1.1 500 Internal Server Error"},
        {httpAnswer("HTTP/1.1 599 ", {}, ""), 599, "HTTP/1.1 599 "},
    };
    // One session takes all the answers in turn, so a rejected answer must leave it fit for the
    // next call.
    for (const Case &c : cases) {
        server.enqueue(c.answer);
        try {
            http.Get(url("/page"));
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at once.
            ADD_FAILURE() << c.statusLine << ": no error";
        } catch (const ProtocolError &error) {
            EXPECT_EQ(error.ErrorCode(), c.code);
            EXPECT_EQ(error.message(), QString::fromLatin1(c.statusLine));
            EXPECT_EQ(http.ResponseCode(), c.code);
        }
    }
    // The cookie came with the 404, so cookies are taken from an answer even when the call ends in
    // an error.
    ASSERT_FALSE(http.cookies().all().empty());
    EXPECT_EQ(http.cookies().all().at(0).name, "gone");
}

// The body is UTF-8 and the header says so. body() has to give the decoded text, so a caller can
// show or search the error page without knowing its charset.
TEST_F(HttpWireTest, ProtocolErrorCarriesTheDecodedBody)
{
    server.enqueue(httpAnswer("404 Not Found", {"Content-Type: text/html; charset=utf-8"},
                              "<p>\xD0\xBD\xD0\xB5\xD1\x82</p>"));
    try {
        http.Get(url("/x"));
        FAIL();
    } catch (const ProtocolError &error) {
        EXPECT_EQ(error.body(), QStringLiteral("<p>нет</p>"));
    }
}

// Covers a bodyless 204, chunks, an interim 100 before the real answer, and a body ended by the
// close. All requests share one connection, so reading one answer too short or too far would spoil
// the next.
TEST_F(HttpWireTest, SuccessStatusesAndBodyFraming)
{
    server.enqueue(httpAnswer("201 Created", {}, "made"));
    server.enqueue("HTTP/1.1 204 No Content\r\n\r\n");
    // Chunk sizes are hexadecimal: E stands for the 14 bytes of "in \r\n\r\nchunks.". The line
    // ends inside that chunk are data, so they must reach the caller and must not be taken for the
    // end of the body.
    server.enqueue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "4\r\nWiki\r\n6\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\n\r\n");
    server.enqueue("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The second field makes the server close after sending. With neither a length nor chunks the
    // close alone marks the end, so this answer has to be the last one on its connection.
    server.enqueue(Reply{"HTTP/1.1 200 OK\r\n\r\nto the close", true});
    EXPECT_EQ(http.Get(url("/a")), QStringLiteral("made"));
    EXPECT_EQ(http.ResponseCode(), 201);
    EXPECT_EQ(http.Get(url("/b")), QString());
    EXPECT_EQ(http.ResponseCode(), 204);
    EXPECT_EQ(http.Get(url("/c")), QStringLiteral("Wikipedia in \r\n\r\nchunks."));
    EXPECT_EQ(http.Get(url("/d")), QStringLiteral("ok"));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.Get(url("/e")), QStringLiteral("to the close"));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].connection, 0);  // every answer before the last kept the connection
}

// 9 of the 100 announced bytes arrive before the close, and the client returns them as the whole
// body. A caller therefore cannot tell such a page from a complete one by the absence of an error.
TEST_F(HttpWireTest, EarlyCloseEndsABodyOfAnnouncedLengthWithoutError)
{
    server.enqueue(Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true});
    server.enqueue(ok("next"));
    EXPECT_EQ(http.Get(url("/a")), QStringLiteral("only this"));
    EXPECT_EQ(http.Get(url("/b")), QStringLiteral("next"));
    // The server has closed connection 0, so the second GET needs a new one.
    EXPECT_EQ(requests().at(1).connection, 1);
}

// A chunked body has no length to hold what arrived against: cut short, it fails the call.
TEST_F(HttpWireTest, ChunkedBodyCutShortIsATransportError)
{
    // The cookie is there to show that the head takes effect even though the body then fails.
    const std::string head =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: c=1\r\n\r\n";
    // The last entry announces 0x400, that is 1024 bytes, and delivers 16.
    const std::string cuts[] = {
        "5\r\nhello\r\n3\r\nwo",    // inside a chunk
        "5\r\nhello\r\n",           // between chunks, no last chunk
        "5\r\nhello\r\n0\r\n",      // last chunk without the closing empty line
        "400\r\n<html><body><h1>",  // the first chunk, far from complete
    };
    for (const std::string &cut : cuts) {
        ScriptedServer local;
        HttpSession client(shortLimits());
        local.enqueue(Reply{head + cut, true});
        local.enqueue(ok("next"));
        const QString base = QStringLiteral("http://") + local.hostPort();
        try {
            client.Get(base + QStringLiteral("/a"));
            ADD_FAILURE() << cut << ": no error";
        } catch (const TransportError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Answer cut short")) << cut;
        }
        EXPECT_EQ(client.cookies().all().at(0).name, "c") << cut;
        EXPECT_EQ(client.Get(base + QStringLiteral("/b")), QStringLiteral("next")) << cut;
        // What is left of the broken answer must not be read as the start of the next, so the
        // client moves on to connection 1.
        EXPECT_EQ(local.requests().at(1).connection, 1) << cut;
    }
}

// A 101 is neither an error nor followed by anything the client reads: the text is empty and the
// code stays readable. The connection no longer speaks plain HTTP afterwards, so the next GET has
// to open another.
TEST_F(HttpWireTest, SwitchingProtocolsEndsTheCallWithEmptyText)
{
    server.enqueue("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n");
    server.enqueue(ok("next"));
    EXPECT_EQ(http.Get(url("/up")), QString());
    EXPECT_EQ(http.ResponseCode(), 101);
    EXPECT_EQ(http.Get(url("/after")), QStringLiteral("next"));
    EXPECT_EQ(requests().at(1).connection, 1);
}

// /1 names its charset only in the page, /2 nowhere, /3 in both places with different values, and
// /4 only in the header. The result for /3 shows that the page's meta tag wins over the header.
TEST_F(HttpWireTest, BodyDecodingFollowsMetaThenHeaderThenLatin1)
{
    const std::string utf8 = "\xD0\xBD\xD0\xB5\xD1\x82 \xD0\xBF\xD0\xB8\xD1\x81\xD0\xB5\xD0\xBC";
    const std::string meta =
        "<html><head><meta charset=\"utf-8\"></head><body>" + utf8 + "</body></html>";
    const std::string plain = "<html><head></head><body>" + utf8 + "</body></html>";
    server.enqueue(ok(meta, {"Content-Type: text/html"}));
    server.enqueue(ok(plain, {"Content-Type: text/html"}));
    server.enqueue(ok(meta, {"Content-Type: text/html; charset=windows-1251"}));
    // These three bytes are "нет" in windows-1251; read as Latin-1 they would give accented
    // letters instead.
    server.enqueue(ok("\xED\xE5\xF2", {"Content-Type: text/html; charset=windows-1251"}));

    EXPECT_TRUE(http.Get(url("/1")).contains(QStringLiteral("нет писем")));
    // Latin-1 turns each byte into one character, so the Cyrillic text comes out garbled but
    // nothing is dropped or replaced.
    EXPECT_EQ(http.Get(url("/2")), QString::fromLatin1(plain.data(), plain.size()));
    EXPECT_TRUE(http.Get(url("/3")).contains(QStringLiteral("нет писем")));
    EXPECT_EQ(http.Get(url("/4")), QStringLiteral("нет"));
}

// The requests here are HTTP/1.1, so an HTTP/1.1 answer keeps the connection unless it says close,
// and an HTTP/1.0 answer keeps it only if it says keep-alive. After a POST the rule is stricter,
// as the HttpConnections tests show.
TEST_F(HttpWireTest, KeepAliveReuseFollowsTheAnswersConnectionRules)
{
    struct Case {
        const char *name;
        Reply first;
        bool reused;
    };
    const Case cases[] = {
        {"HTTP/1.1 default", Reply{ok("a")}, true},
        {"HTTP/1.1 Connection: close", Reply{ok("a", {"Connection: close"})}, false},
        {"HTTP/1.0 without keep-alive", Reply{httpAnswer("HTTP/1.0 200 OK", {}, "a")}, false},
        {"HTTP/1.0 with keep-alive",
         Reply{httpAnswer("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "a")}, true},
        {"server closed it meanwhile", Reply{ok("a"), true}, false},
    };
    for (const Case &c : cases) {
        ScriptedServer local;
        HttpSession client(shortLimits());
        local.enqueue(c.first);
        local.enqueue(ok("b"));
        const QString base = QStringLiteral("http://") + local.hostPort();
        EXPECT_EQ(client.Get(base + QStringLiteral("/1")), QStringLiteral("a")) << c.name;
        // For the case where the server closes by itself, the client can notice only once the
        // close has arrived. Without the pause the second GET might still find the connection
        // looking usable.
        if (!c.reused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let a close arrive
        }
        EXPECT_EQ(client.Get(base + QStringLiteral("/2")), QStringLiteral("b")) << c.name;
        const auto sent = local.requests();
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[1].connection, c.reused ? 0 : 1) << c.name;
    }
}

// The session keeps one connection at a time. Going to the other server gives up the first
// connection, so the return trip arrives on connection 1 although the first server had left 0
// open. Each server counts its own connections.
TEST_F(HttpWireTest, RequestToAnotherPortClosesTheOpenConnection)
{
    ScriptedServer other;
    server.enqueue(ok("a1"));
    server.enqueue(ok("a2"));
    other.enqueue(ok("b"));
    EXPECT_EQ(http.Get(url("/1")), QStringLiteral("a1"));
    EXPECT_EQ(http.Get(QStringLiteral("http://") + other.hostPort() + QStringLiteral("/x")),
              QStringLiteral("b"));
    EXPECT_EQ(http.Get(url("/2")), QStringLiteral("a2"));
    EXPECT_EQ(requests().at(1).connection, 1);
    EXPECT_EQ(other.requests().at(0).raw, "GET /x HTTP/1.1\r\n" + std::string(kType)
                                              + "Host: " + other.hostPort().toStdString() + "\r\n"
                                              + kTail + "\r\n");
}

TEST_F(HttpWireTest, CrossOriginRedirectNeverResendsTheForm)
{
    ScriptedServer other;
    const std::string elsewhere = "http://" + other.hostPort().toStdString() + "/landing";
    server.enqueue(httpAnswer("307 Temporary Redirect", {"Location: " + elsewhere}, ""));
    other.enqueue(ok("landed"));
    EXPECT_EQ(http.Post(url("/login"), {QStringLiteral("Password=secret")}),
              QStringLiteral("landed"));
    const auto sent = other.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestLine(), "GET /landing HTTP/1.0");
    EXPECT_EQ(sent[0].raw.find("secret"), std::string::npos);
    // Not even an empty form goes along.
    EXPECT_EQ(sent[0].raw.find("Content-Length"), std::string::npos);
}

// Each character, not each UTF-8 byte, becomes one '?'. The four letters of the path give four,
// the fifth is the real start of the query, and ё gives the one after "q=". The fragment is not
// sent.
TEST_F(HttpWireTest, NonAsciiInTheUrlGoesOutAsQuestionMarks)
{
    server.enqueue(ok("x"));
    http.Get(url("/путь?q=ё#frag"));
    EXPECT_EQ(requests().at(0).requestLine(), "GET /?????q=? HTTP/1.1");
}

// Nothing comes back and the server does not close, so only the 300 ms read limit can end the
// POST. The connection is then given up, or a late answer to /slow could be taken for the answer
// to /next.
TEST_F(HttpWireTest, SilentServerFailsAfterTheReadLimitAndTheClientRecovers)
{
    HttpLimits limits = shortLimits();
    limits.io = std::chrono::milliseconds(300);
    HttpSession client(limits);
    server.enqueue(Reply{"", false, {}, true});
    server.enqueue(ok("fine"));
    try {
        client.Post(url("/slow"), {QStringLiteral("a=1")});
        FAIL() << "no error";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Read timed out"));
    }
    EXPECT_EQ(client.Get(url("/next")), QStringLiteral("fine"));
    const auto sent = requests();
    // Two requests in all: the timed-out POST was not sent a second time.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].requestLine(), "GET /next HTTP/1.1");
    EXPECT_EQ(sent[1].connection, 1);
}

// Every byte comes well inside the read limit, the answer as a whole does not.
TEST_F(HttpWireTest, TrickleWithinTheReadLimitEndsAtTheExchangeLimit)
{
    struct Case {
        const char *name;
        std::string bytes;
    };
    // 200 filler bytes at 20 ms each take about 4 s, five times the 800 ms total, while each gap
    // is far below the 500 ms read limit. A read limit alone would never fire here. Head and body
    // are tried separately because both count towards the total.
    const Case cases[] = {
        {"head", "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'z') + "\r\n\r\n"},
        {"body", ok(std::string(200, 'z'))},
    };
    HttpLimits limits = shortLimits();
    limits.io = std::chrono::milliseconds(500);
    limits.total = std::chrono::milliseconds(800);
    for (const Case &c : cases) {
        ScriptedServer local;
        HttpSession client(limits);
        Reply slow{c.bytes};
        slow.byteInterval = std::chrono::milliseconds(20);
        local.enqueue(slow);
        local.enqueue(ok("next"));
        const QString base = QStringLiteral("http://") + local.hostPort();
        try {
            client.Get(base + QStringLiteral("/slow"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TransportError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Answer took too long")) << c.name;
        }
        EXPECT_EQ(client.Get(base + QStringLiteral("/next")), QStringLiteral("next")) << c.name;
    }
}

// The limit is per request: a chain of redirects may take longer than one limit in all. Each
// answer comes after one pause of a quarter of the limit (one pause: Windows' timer steps
// would stretch a trickle of many), so a loaded machine has room; five of them take longer.
TEST_F(HttpWireTest, EachRedirectHasAnExchangeLimitOfItsOwn)
{
    HttpLimits limits = shortLimits();
    limits.io = std::chrono::milliseconds(1500);
    limits.total = std::chrono::milliseconds(1800);
    HttpSession client(limits);
    // Five delays of 450 ms add up to 2250 ms, more than the 1800 ms allowed for one exchange. The
    // limit for the whole call is left at its default, which has to be longer than this chain.
    for (const char *next : {"/2", "/3", "/4", "/5", "/6"}) {
        Reply hop{httpAnswer("302 Found", {std::string("Location: ") + next}, "")};
        hop.delay = std::chrono::milliseconds(450);
        server.enqueue(hop);
    }
    server.enqueue(ok("arrived"));
    EXPECT_EQ(client.Get(url("/1")), QStringLiteral("arrived"));
    EXPECT_EQ(requests().size(), 6u);
}

// The path carries a token, and comparing the complete message proves that no part of the address
// got into it.
TEST_F(HttpWireTest, TransportFailuresNameNoUrl)
{
    try {
        // Nothing is expected to listen on port 1, so the connection is refused at once instead of
        // running into the connect limit.
        http.Get(QStringLiteral("http://127.0.0.1:1/bot123:TOKEN/send"));
        FAIL();
    } catch (const TransportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Connection refused"));
    }

    // The server takes the request and closes without a byte. The refused attempt left no
    // connection to reuse, so this one is new and the request is not repeated.
    server.enqueue(Reply{"", true});
    try {
        http.Get(url("/bot123:TOKEN/send"));
        FAIL();
    } catch (const TransportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Connection closed by the server"));
    }
}

// The limit is 1048576 bytes and the body has one more. The same body comes in three framings, and
// each must end in the same error, with the session usable for the next call.
TEST_F(HttpWireTest, BodyLimitIsATransportError)
{
    HttpLimits limits = shortLimits();
    limits.maxBody = 1024 * 1024;
    HttpSession client(limits);
    const std::string big(limits.maxBody + 1, 'x');
    server.enqueue(ok(big, {"Set-Cookie: kept=1"}));
    // 100001 in hexadecimal is 1048577, the size of big, so the whole body is a single chunk.
    server.enqueue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" + big
                   + "\r\n0\r\n\r\n");
    // No size is stated anywhere in this answer, so the client has to count the bytes as they
    // arrive.
    server.enqueue(Reply{"HTTP/1.1 200 OK\r\n\r\n" + big, true});
    for (int i = 0; i < 3; ++i) {
        try {
            client.Get(url("/big"));
            ADD_FAILURE() << i;
        } catch (const TransportError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Response body exceeds 1 MiB"));
        }
    }
    // The cookie of the first answer was kept although its body was refused.
    EXPECT_EQ(client.cookies().all().at(0).name, "kept");
}

// Code 2000 is reported whole, not cut to 200, and counts as a failure. A line with no code in it
// gives -1. Either way the caller gets a ProtocolError with the line as its message, not a
// TransportError.
TEST_F(HttpWireTest, UnreadableStatusLineIsAProtocolError)
{
    server.enqueue(Reply{"HTTP/1.1 2000 Odd\r\n\r\n", true});
    server.enqueue(Reply{"garbage\r\n\r\n", true});
    const std::pair<int, QString> expected[] = {{2000, QStringLiteral("HTTP/1.1 2000 Odd")},
                                                {-1, QStringLiteral("garbage")}};
    for (const auto &[code, line] : expected) {
        try {
            http.Get(url("/odd"));
            ADD_FAILURE() << code;
        } catch (const ProtocolError &error) {
            EXPECT_EQ(error.ErrorCode(), code);
            EXPECT_EQ(error.message(), line);
        }
    }
}

// An empty field list still makes a POST, with Content-Length: 0. The HTTP/1.0 setting ends with
// the failed call, but the GET after it has the keep-alive field that follows a POST, and the
// cookie that came with the 500.
TEST_F(HttpWireTest, FailedPostLeavesTheClientAtHttp11WithItsCookies)
{
    server.enqueue(httpAnswer("500 Internal Server Error", {"Set-Cookie: s=1"}, ""));
    server.enqueue(ok("ok"));
    EXPECT_THROW(http.Post(url("/login"), {}), ProtocolError);
    EXPECT_EQ(http.Get(url("/page")), QStringLiteral("ok"));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].raw, postHead("/login", 0));
    EXPECT_EQ(sent[1].raw, getHead("/page", "Cookie: s=1\r\n", true));
}

// ---- connections in the wild ------------------------------------------------------------------

// After an HTTP/1.0 request (every POST) the answer's own keep-alive alone keeps the connection,
// whatever version the answer names; servers answer such a request "HTTP/1.1 200 OK" and close.
TEST(HttpConnections, AfterAnHttp10RequestOnlyAnExplicitKeepAliveKeepsTheConnection)
{
    struct Case {
        const char *name;
        Reply answer;
        bool reused;
    };
    // The first two answers are the same bytes and differ only in whether the server closes.
    // Neither connection may be reused, so the client has to decide from the answer and not by
    // noticing a close. "Keep-Alive" in capitals checks that the value is compared without regard
    // to case.
    const Case cases[] = {
        {"HTTP/1.1 without Connection, then closed", Reply{ok("in"), true}, false},
        {"HTTP/1.1 without Connection, left open", Reply{ok("in")}, false},
        {"HTTP/1.1 Connection: close", Reply{ok("in", {"Connection: close"})}, false},
        {"HTTP/1.0 without Connection", Reply{httpAnswer("HTTP/1.0 200 OK", {}, "in")}, false},
        {"HTTP/1.1 Connection: keep-alive", Reply{ok("in", {"Connection: Keep-Alive"})}, true},
        {"HTTP/1.0 Connection: keep-alive",
         Reply{httpAnswer("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "in")}, true},
    };
    for (const Case &c : cases) {
        ScriptedServer server;
        HttpSession http(shortLimits());
        server.enqueue(c.answer);
        server.enqueue(ok("page"));
        const QString base = QStringLiteral("http://") + server.hostPort();
        EXPECT_EQ(http.Post(base + QStringLiteral("/login"), {QStringLiteral("a=1")}),
                  QStringLiteral("in"))
            << c.name;
        EXPECT_EQ(http.Get(base + QStringLiteral("/page")), QStringLiteral("page")) << c.name;
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[1].connection, c.reused ? 0 : 1) << c.name;
    }
}

TEST(HttpConnections, AConnectionIdleForLongerThanTheLimitIsNotReused)
{
    // Reused while well inside a limit that no stall of a loaded machine reaches; not reused
    // after a pause past a short one.
    struct Case {
        std::chrono::milliseconds idle, pause;
        int connection;
    };
    const Case cases[] = {{std::chrono::milliseconds(60000), std::chrono::milliseconds(0), 0},
                          {std::chrono::milliseconds(150), std::chrono::milliseconds(400), 1}};
    // No pause against a limit of 60 s stays on connection 0; 400 ms against 150 ms moves to
    // connection 1. The server closes neither, so it is the client that gives the idle connection
    // up.
    for (const auto &[idle, pause, connection] : cases) {
        HttpLimits limits = shortLimits();
        limits.idle = idle;
        ScriptedServer server;
        HttpSession http(limits);
        server.enqueue(ok("one"));
        server.enqueue(ok("two"));
        const QString base = QStringLiteral("http://") + server.hostPort();
        EXPECT_EQ(http.Get(base + QStringLiteral("/1")), QStringLiteral("one"));
        std::this_thread::sleep_for(pause);
        EXPECT_EQ(http.Get(base + QStringLiteral("/2")), QStringLiteral("two"));
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].connection, connection) << pause.count();
    }
}

// The reused connection takes the GET and dies without a byte of answer: the same request
// goes once more on a new connection, and the caller sees only its answer.
TEST(HttpConnections, AGetFailingOnAReusedConnectionBeforeAnyAnswerIsSentOnceMore)
{
    struct Case {
        const char *name;
        Reply failure;
    };
    Reply silent;
    silent.hang = true;
    const Case cases[] = {
        {"closed", Reply{"", true}},
        {"reset", Reply{"", false, {}, false, true}},
        {"silent", silent},
    };
    HttpLimits limits = shortLimits();
    // The silent case ends only when this limit runs out, so a short one keeps the test quick; the
    // closed and reset cases fail at once.
    limits.io = std::chrono::milliseconds(300);
    for (const Case &c : cases) {
        ScriptedServer server;
        HttpSession http(limits);
        // This answer leaves connection 0 open. Without it the failing GET would be on a new
        // connection, where no repeat is made.
        server.enqueue(ok("one"));
        server.enqueue(c.failure);
        // Goes to the repeated request, which is why the server sees three requests for two calls.
        server.enqueue(ok("two"));
        const QString base = QStringLiteral("http://") + server.hostPort();
        EXPECT_EQ(http.Get(base + QStringLiteral("/1")), QStringLiteral("one")) << c.name;
        EXPECT_EQ(http.Get(base + QStringLiteral("/2")), QStringLiteral("two")) << c.name;
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 3u) << c.name;
        EXPECT_EQ(sent[1].connection, 0) << c.name;
        EXPECT_EQ(sent[2].connection, 1) << c.name;
        EXPECT_EQ(sent[2].raw, sent[1].raw) << c.name;
    }
}

// No second try: for a POST, for a request on a new connection, once an answer has begun, and
// when the new connection fails too.
TEST(HttpConnections, NothingElseIsSentAgain)
{
    // requests includes the first GET: 2 means that nothing was repeated, 3 that the one permitted
    // repeat was made and failed as well.
    struct Case {
        const char *name;
        bool post;
        std::vector<Reply> replies;  // after a first GET answered on a kept connection
        std::size_t requests;
    };
    const Case cases[] = {
        {"POST on a connection that closes", true, {Reply{"", true}}, 2},
        {"GET whose answer began", false, {Reply{"HTTP/1.1 200 OK\r\nContent-Le", true}}, 2},
        {"GET failing on the new connection too", false, {Reply{"", true}, Reply{"", true}}, 3},
    };
    for (const Case &c : cases) {
        ScriptedServer server;
        HttpSession http(shortLimits());
        server.enqueue(ok("one"));
        for (const Reply &reply : c.replies) {
            server.enqueue(reply);
        }
        // A request too many would receive this answer, and the expected error would not be
        // thrown.
        server.enqueue(ok("must not be asked for"));
        const QString base = QStringLiteral("http://") + server.hostPort();
        EXPECT_EQ(http.Get(base + QStringLiteral("/1")), QStringLiteral("one")) << c.name;
        EXPECT_THROW(c.post ? http.Post(base + QStringLiteral("/2"), {QStringLiteral("a=1")})
                            : http.Get(base + QStringLiteral("/2")),
                     TransportError)
            << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    }
    // The remaining rule needs a session without an earlier GET, so that the failing request is
    // the one that opens the connection.
    ScriptedServer server;
    HttpSession http(shortLimits());
    server.enqueue(Reply{"", true});
    server.enqueue(ok("must not be asked for"));
    EXPECT_THROW(http.Get(QStringLiteral("http://") + server.hostPort() + QStringLiteral("/")),
                 TransportError);
    EXPECT_EQ(server.requests().size(), 1u) << "a GET on a new connection";
}

// ---- one bound per call ---------------------------------------------------------------------

TEST_F(HttpWireTest, OneLimitBoundsTheWholeCallWithItsRedirects)
{
    // Each answer stays far inside its own limits, however slow the machine; the call's ends it.
    HttpLimits limits = shortLimits();
    limits.io = std::chrono::milliseconds(2500);
    limits.total = std::chrono::milliseconds(5000);
    // With at least 450 ms per answer, two redirects fit into 1200 ms (900 ms) and a third would
    // end at 1350 ms or later. The call is therefore cut off during the third request at the
    // latest, hence the bound of 3 below.
    limits.call = std::chrono::milliseconds(1200);
    HttpSession client(limits);
    for (int i = 0; i < 6; ++i) {
        Reply hop{httpAnswer("302 Found", {"Location: /" + std::to_string(i + 2)}, "")};
        hop.byteInterval = std::chrono::milliseconds(8);  // at least 450 ms per answer
        server.enqueue(hop);
    }
    server.enqueue(ok("never reached"));
    try {
        client.Get(url("/1"));
        FAIL() << "no error";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Request took too long"));
    }
    EXPECT_LE(requests().size(), 3u);
    server.enqueue(ok("fine"));
}

// The program's end does not wait for any limit: the request in progress ends, and so does
// every later one, until requests are allowed again.
TEST_F(HttpWireTest, AnAbortEndsTheRequestInProgressAndEveryLaterOne)
{
    HttpLimits far;
    // With ten minutes for each of these limits, only the abort can end the call while the test
    // runs.
    far.connect = far.io = far.total = far.call = std::chrono::minutes(10);
    HttpSession client(far);
    Reply never;
    never.hang = true;
    server.enqueue(never);
    // Post blocks the test's own thread, so the abort has to come from another. Waiting until the
    // server has recorded a request makes sure that it meets a call in progress and not one that
    // has yet to start.
    std::thread terminate([this] {
        while (requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        abortAllRequests();
    });
    const QString aborted = QStringLiteral("Request aborted: the program is ending");
    // /hangs is interrupted while it waits for the answer. /later starts after the abort and must
    // fail before anything is sent, which the count of one request after the loop confirms.
    for (const char *path : {"/hangs", "/later"}) {
        try {
            client.Post(url(path), {QStringLiteral("a=1")});
            ADD_FAILURE() << path << ": no error";
        } catch (const TransportError &error) {
            EXPECT_EQ(error.message(), aborted) << path;
        }
    }
    terminate.join();
    EXPECT_EQ(requests().size(), 1u);
    // The abort belongs to no single session and lasts until this call. Left out, it would also
    // fail the requests of tests that run later in the same process.
    allowRequests();
    server.enqueue(ok("again"));
    EXPECT_EQ(client.Get(url("/after")), QStringLiteral("again"));
}

// ---- answers as servers send them -----------------------------------------------------------

// The status code is the status line's second field up to a '.'; the parser reads the rest.
TEST(HttpAnswers, StatusLinesAreReadByTheLenientRule)
{
    // code is what ResponseCode() reports at the end of the call, so the redirect case has 200,
    // the code of the page it leads to. success tells whether the call returns text or throws.
    struct Case {
        const char *name;
        std::string answer;
        int code;
        bool success;
    };
    const std::string redirect = "HTTP/1.1 302\r\nLocation: /next\r\nSet-Cookie: s=1; Path=/\r\n"
                                 "Content-Length: 0\r\n\r\n";
    const Case cases[] = {
        {"no reason phrase", "HTTP/1.1 200\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\n\r\nok", 200,
         true},
        {"302 without reason phrase", redirect, 200, true},
        {"HTTP/2", "HTTP/2 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\n\r\nok", 200, true},
        {"code with a fraction",
         "HTTP/1.1 200.5 OK\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\n\r\nok", 200, true},
        {"bare LF line ends",
         "HTTP/1.1 200 OK\nSet-Cookie: s=1\nContent-Type: text/html; charset=utf-8\n"
         "Content-Length: 2\n\nok",
         200, true},
        {"404 without reason phrase",
         "HTTP/1.1 404\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n", 404, false},
        {"code beyond three digits",
         "HTTP/1.1 2000 Odd\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n", 2000, false},
        {"no number", "garbage\r\n\r\n", -1, false},
    };
    for (const Case &c : cases) {
        ScriptedServer server;
        HttpSession http(shortLimits());
        server.enqueue(c.answer);
        // Among these cases only the redirect asks for this second answer. Its cookie has a
        // different name, so that the check for "s" still proves the first answer's fields were
        // read.
        server.enqueue(ok("ok", {"Set-Cookie: t=2; Path=/"}));
        const QString base = QStringLiteral("http://") + server.hostPort();
        try {
            EXPECT_EQ(http.Get(base + QStringLiteral("/first")), QStringLiteral("ok")) << c.name;
            EXPECT_TRUE(c.success) << c.name;
        } catch (const ProtocolError &error) {
            EXPECT_FALSE(c.success) << c.name;
            EXPECT_EQ(error.ErrorCode(), c.code) << c.name;
            // The cases that are meant to fail end their status line with CRLF, so cutting at '\r'
            // yields the line the message must equal.
            const std::string line = c.answer.substr(0, c.answer.find('\r'));
            EXPECT_EQ(error.message().toStdString(), line) << c.name;
        }
        EXPECT_EQ(http.ResponseCode(), c.code) << c.name;
        // The "garbage" answer has no header fields and so leaves no cookie to look at.
        if (c.code != -1) {
            EXPECT_EQ(http.cookies().all().at(0).name, QByteArray("s")) << c.name;
        }
    }
    // The redirect was followed with its cookie.
    ScriptedServer server;
    HttpSession http(shortLimits());
    server.enqueue(redirect);
    server.enqueue(ok("landed"));
    EXPECT_EQ(http.Get(QStringLiteral("http://") + server.hostPort() + QStringLiteral("/a")),
              QStringLiteral("landed"));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].requestLine(), "GET /next HTTP/1.1");
    // The line ends on both sides make this match the complete field, with s=1 as the only cookie.
    EXPECT_NE(server.requests()[1].raw.find("\r\nCookie: s=1\r\n"), std::string::npos);
}

// Beast throws std::length_error for a field value over 64 KiB, well inside the head limit.
TEST_F(HttpWireTest, AHeaderFieldOver64KiBIsATransportError)
{
    // 70000 bytes are past the 65536 of 64 KiB. The exception has to reach the caller as a
    // TransportError like other broken answers.
    server.enqueue("HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'a')
                   + "\r\nContent-Length: 2\r\n\r\nok");
    server.enqueue(ok("next"));
    try {
        http.Get(url("/big"));
        FAIL() << "no error";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Malformed answer: header field too large"));
    }
    // The rest of the oversized answer may still be unread, so this call succeeds only if the
    // client does not go on reading there.
    EXPECT_EQ(http.Get(url("/next")), QStringLiteral("next"));
}

}  // namespace
}  // namespace marvex
