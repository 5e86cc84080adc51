/*
 * Tests the scripted server from the client's side, over real loopback sockets. Each test queues
 * its replies first, then connects, sends what it needs and reads until the server closes, so the
 * last reply has closeAfter set to end that read. The answers are compared byte for byte, and
 * where requests matter they are checked against the server's record. The TLS test runs an OpenSSL
 * client that trusts just the test CA.
 */
#include "tests/support/ScriptedServer.h"
#include "tools/testca/TestCa.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace marvex::test {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. The caller owns the
// returned socket and closes it.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return fd;
}

// Returns only when the server closes or the read fails; a connection left open would block the
// test here.
std::string readToClose(int fd)
{
    std::string all;
    char chunk[4096];
    for (long n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
}

TEST(ScriptedServerTest, RecordsExactBytesAndReplaysAnswersInOrder)
{
    ScriptedServer server;
    server.enqueue(httpAnswer("200 OK", {"X-A: 1"}, "first"));
    // The true is closeAfter. The status line already starts with "HTTP/", so it is kept whole
    // instead of getting "HTTP/1.1 " in front.
    server.enqueue(Reply{httpAnswer("HTTP/1.0 404 Nope", {}, "second"), true});

    const int fd = connectTo(server.port());
    const std::string post = "POST /a HTTP/1.0\r\nContent-Length: 5\r\n\r\nx=1&y";
    const std::string get = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string both = post + get;  // pipelined: the second must still be split off
    ASSERT_EQ(::send(fd, both.data(), both.size(), 0), static_cast<long>(both.size()));
    const std::string answers = readToClose(fd);
    ::close(fd);

    EXPECT_EQ(answers, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nfirst"
                       "HTTP/1.0 404 Nope\r\nContent-Length: 6\r\n\r\nsecond");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, post);
    EXPECT_EQ(requests[0].body(), "x=1&y");
    EXPECT_EQ(requests[0].requestLine(), "POST /a HTTP/1.0");
    EXPECT_EQ(requests[1].head(), get);
    // Both requests came over the one connection, whose index is 0.
    EXPECT_EQ(requests[1].connection, 0);
    EXPECT_EQ(server.connectionCount(), 1);
}

// The head comes whole at once, then the body byte by byte at the interval.
TEST(ScriptedServerTest, TrickledReplySendsTheHeadAtOnceThenTheBodySlowly)
{
    using namespace std::chrono;
    ScriptedServer server;
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"};
    reply.trickle = "abcd";
    reply.byteInterval = milliseconds(100);
    reply.closeAfter = true;
    server.enqueue(reply);
    const int fd = connectTo(server.port());
    const std::string get = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<long>(get.size()));
    const auto start = steady_clock::now();
    char chunk[4096];
    const long first = ::recv(fd, chunk, sizeof chunk, 0);
    ASSERT_GT(first, 0);
    // At least, not exactly: the first read may already bring a trickled byte along with the head.
    EXPECT_GE(std::string(chunk, static_cast<std::size_t>(first)).size(), reply.bytes.size());
    const std::string rest = readToClose(fd);
    const auto took = steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(std::string(chunk, static_cast<std::size_t>(first)) + rest, reply.bytes + "abcd");
    EXPECT_GE(took, milliseconds(300));  // four bytes, three intervals between them at least
}

// A server that speaks first: the greeting arrives although nothing was sent, and nothing is
// recorded as a request.
TEST(ScriptedServerTest, UnaskedReplyIsSentBeforeAnyRequest)
{
    ScriptedServer server;
    // The true is closeAfter, which lets readToClose finish although this client sends nothing.
    Reply greeting{"SSH-2.0-OpenSSH_9.2p1\r\n", true};
    greeting.unasked = true;
    server.enqueue(greeting);
    const int fd = connectTo(server.port());
    EXPECT_EQ(readToClose(fd), greeting.bytes);
    ::close(fd);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ScriptedServerTest, TlsServerPresentsCertificateIssuedByTestCa)
{
    testca::TestCa ca;
    // The same name is given to SSL_set1_host below; the handshake would fail if the certificate
    // did not carry it.
    const auto leaf = ca.issue({"marvex.test"});
    ScriptedServer server(ScriptedServer::Options{true, leaf.certPem, leaf.keyPem});
    server.enqueue(Reply{httpAnswer("200 OK", {}, "secure"), true});

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    BIO *bio = BIO_new_mem_buf(ca.caPem().data(), static_cast<int>(ca.caPem().size()));
    X509 *caCert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // The store takes its own reference, so caCert is still freed at the end. No system roots are
    // loaded, so only a chain to this CA passes.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), caCert);
    // With SSL_VERIFY_PEER a wrong issuer or host name makes SSL_connect fail, so the ASSERT on it
    // checks the certificate too.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL *ssl = SSL_new(ctx);
    SSL_set1_host(ssl, "marvex.test");
    const int fd = connectTo(server.port());
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    std::string answer;
    char chunk[1024];
    // Ends when the server's closeAfter shuts the TLS session down.
    for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer, httpAnswer("200 OK", {}, "secure"));
    ASSERT_EQ(server.requests().size(), 1u);
    // The record holds the decrypted request, the same bytes the client passed to SSL_write.
    EXPECT_EQ(server.requests()[0].raw, request);

    // SSL_free does not close a socket set with SSL_set_fd, so the descriptor is closed on its
    // own.
    SSL_free(ssl);
    ::close(fd);
    X509_free(caCert);
    BIO_free(bio);
    SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace marvex::test
