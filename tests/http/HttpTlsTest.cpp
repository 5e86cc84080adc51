/*
 * Runs HttpSession against scripted TLS and plain http servers and checks which certificates it
 * accepts, how its refusals read, when it reads its roots and how it follows redirects between
 * https and http. The suite holds one CA in static pointers; tests issue server certificates from
 * it, or from an issuer the roots do not hold when a refusal is wanted. Refusal tests queue an
 * answer that must stay unread, then check the error text and that the server recorded no request.
 * Tests that change SSL_CERT_FILE change it for the whole process, so they put the old value back
 * before their last https request.
 */
#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TrustedCa.h"
#include "tools/testca/TestCa.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>

namespace marvex {
namespace {

using test::httpAnswer;
using test::ScriptedServer;

// One test CA for the whole program, trusted through SSL_CERT_FILE as the system's roots are.
class HttpTlsTest : public ::testing::Test {
protected:
    // GoogleTest calls this once before the suite's first test. The CA comes first because
    // TrustedCa is built from it.
    static void SetUpTestSuite()
    {
        ca = new testca::TestCa();
        trusted = new test::TrustedCa(*ca);
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation, so the CA still exists while the object built from it goes.
        delete trusted;
        delete ca;
    }

    // The leading true turns TLS on; a ScriptedServer made without options speaks plain http in
    // these tests.
    static ScriptedServer::Options serving(const testca::KeyPair &pair)
    {
        return ScriptedServer::Options{true, pair.certPem, pair.keyPem};
    }

    static QString https(const char *host, const ScriptedServer &server, const char *path)
    {
        return QStringLiteral("https://%1:%2%3")
            .arg(QString::fromUtf8(host))
            .arg(server.port())
            .arg(QString::fromUtf8(path));
    }

    // A session of its own, so no connection kept from an earlier request can carry this one.
    void expectRefused(const testca::KeyPair &pair, const char *host)
    {
        HttpSession http;
        expectRefused(pair, host, http);
    }

    // Takes the caller's session, so a bad certificate can be tried after that session has already
    // made good https requests.
    void expectRefused(const testca::KeyPair &pair, const char *host, HttpSession &http)
    {
        ScriptedServer server(serving(pair));
        // Without a queued answer the server would just close. With one, a client that wrongly
        // accepted the certificate gets a normal 200 and lands on the failure below.
        server.enqueue(httpAnswer("200 OK", {}, "must not be read"));
        try {
            http.Get(https(host, server, "/bot123:SECRET/sendmessage?text=hi"));
            ADD_FAILURE() << "no error";
        } catch (const TransportError &error) {
            // Only the prefix is compared, as the rest depends on the reason: unknown issuer,
            // wrong name and expiry all come through here.
            EXPECT_TRUE(
                error.message().startsWith(QStringLiteral("TLS certificate check failed: ")))
                << error.message().toStdString();
            // The token is part of the URL's path, so a message quoting the URL would carry it
            // into logs.
            EXPECT_FALSE(error.message().contains(QStringLiteral("SECRET")));
        }
        EXPECT_TRUE(server.requests().empty());
    }

    static inline testca::TestCa *ca = nullptr;
    static inline test::TrustedCa *trusted = nullptr;
};

TEST_F(HttpTlsTest, TrustedCertificateForTheHostWorksAndKeepsTheConnection)
{
    ScriptedServer server(serving(ca->issue({"localhost"})));
    server.enqueue(httpAnswer("200 OK", {"Content-Type: application/json"}, "{\"ok\":true}"));
    server.enqueue(httpAnswer("200 OK", {}, "again"));
    server.enqueue(httpAnswer("200 OK", {}, "by address"));
    HttpSession http;
    EXPECT_EQ(http.Get(https("localhost", server, "/bot1/sendmessage?chat_id=1")),
              QStringLiteral("{\"ok\":true}"));
    EXPECT_EQ(http.Get(https("localhost", server, "/again")), QStringLiteral("again"));
    EXPECT_EQ(http.Get(https("127.0.0.1", server, "/ip")), QStringLiteral("by address"));
    const auto sent = server.requests();
    // ASSERT, not EXPECT: the indexes below would run past the end if a request were missing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].requestLine(), "GET /bot1/sendmessage?chat_id=1 HTTP/1.1");
    EXPECT_NE(sent[0].raw.find("\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos);
    // Connections count from 0, so the second localhost request travelled on the first one's
    // connection.
    EXPECT_EQ(sent[1].connection, 0);
    EXPECT_EQ(sent[2].connection, 1);  // another host name is another connection
}

TEST_F(HttpTlsTest, UntrustedIssuerFailsBeforeAnyRequestByte)
{
    // Both certificates name localhost, which leaves the issuer as the reason for refusal: first
    // the certificate itself, then a CA outside the roots.
    expectRefused(testca::TestCa::selfSigned("localhost"), "localhost");
    testca::TestCa stranger("Stranger CA");
    expectRefused(stranger.issue({"localhost"}), "localhost");
}

TEST_F(HttpTlsTest, WrongHostNameFailsBeforeAnyRequestByte)
{
    expectRefused(ca->issue({"other.example"}, {}), "localhost");
    expectRefused(ca->issue({"localhost"}, {"127.0.0.2"}), "127.0.0.1");
}

TEST_F(HttpTlsTest, OnlyTls12IsOffered)
{
    auto options = serving(ca->issue({"localhost"}));
    // The certificate is good, but a client that stops at TLS 1.2 shares no version with this
    // server. Hence the handshake message rather than the certificate one.
    options.minTlsVersion = TLS1_3_VERSION;
    ScriptedServer server(options);
    server.enqueue(httpAnswer("200 OK", {}, "must not be read"));
    HttpSession http;
    try {
        http.Get(https("localhost", server, "/"));
        ADD_FAILURE() << "no error";
    } catch (const TransportError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("TLS handshake failed: ")))
            << error.message().toStdString();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTlsTest, ExpiredCertificateFails)
{
    // Issuer and name are good; both validity bounds are negative, so the whole period lies before
    // now.
    expectRefused(ca->issue({"localhost"}, {}, -10, -1), "localhost");
}

// The roots are read when the first https request makes the TLS context, not when the client
// is made: roots given after that still serve, and a program that never speaks https loads none.
TEST_F(HttpTlsTest, TheTlsContextIsMadeAtTheFirstHttpsRequest)
{
    // Copied at once, since the pointer from getenv may not survive the qputenv below. The
    // variable must be set here, as a null pointer cannot make a std::string.
    const std::string roots = ::getenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", "/nonexistent/roots.pem");
    HttpSession http;
    ScriptedServer plain;
    plain.enqueue(httpAnswer("200 OK", {}, "plain"));
    EXPECT_EQ(http.Get(QStringLiteral("http://") + plain.hostPort() + QStringLiteral("/")),
              QStringLiteral("plain"));
    // Set back before the first https request; had the session read the roots earlier, it would
    // have found no file and the request below would fail.
    qputenv("SSL_CERT_FILE", roots.c_str());
    ScriptedServer server(serving(ca->issue({"localhost"})));
    server.enqueue(httpAnswer("200 OK", {}, "secure"));
    EXPECT_EQ(http.Get(https("localhost", server, "/")), QStringLiteral("secure"));
}

// The context goes with the last connection that holds it, and the next https connection makes
// it again, reading the roots again: made again, it still verifies the peer.
TEST_F(HttpTlsTest, TheTlsContextMadeAgainAfterItsLastConnectionWentStillVerifiesThePeer)
{
    ScriptedServer server(serving(ca->issue({"localhost"})));
    ScriptedServer plain;
    testca::TestCa stranger("Stranger CA");
    HttpSession http;
    for (const char *body : {"first", "second"}) {
        server.enqueue(httpAnswer("200 OK", {}, body));
        EXPECT_EQ(http.Get(https("localhost", server, "/")), QString::fromUtf8(body));
        plain.enqueue(httpAnswer("200 OK", {}, "plain"));
        // Another host: the https connection, and with it the context, goes.
        EXPECT_EQ(http.Get(QStringLiteral("http://") + plain.hostPort() + QStringLiteral("/")),
                  QStringLiteral("plain"));
        // A good answer alone would also come from a session that checks nothing, so each round
        // ends with a refusal on the same session.
        expectRefused(stranger.issue({"localhost"}), "localhost", http);
    }
    const std::string roots = ::getenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", "/nonexistent/roots.pem");
    // The certificate is one the session accepted the like of a moment ago. Its refusal shows that
    // the roots are read again and that missing roots mean refusal, not an unchecked connection.
    expectRefused(ca->issue({"localhost"}), "localhost", http);
    qputenv("SSL_CERT_FILE", roots.c_str());
    server.enqueue(httpAnswer("200 OK", {}, "third"));
    EXPECT_EQ(http.Get(https("localhost", server, "/")), QStringLiteral("third"));
}

// A site that moves its login to https on the same host: the form is posted there again, over
// the verified channel. Another host gets no form.
TEST_F(HttpTlsTest, AnUpgradeToHttpsOnTheSameHostRepostsTheForm)
{
    struct Case {
        const char *host;
        const char *requestLine;
        bool form;
    };
    const Case cases[] = {
        {"127.0.0.1", "POST /login HTTP/1.0", true},
        {"localhost", "GET /login HTTP/1.0", false},
    };
    for (const Case &c : cases) {
        ScriptedServer secure(serving(ca->issue({"localhost"})));
        ScriptedServer plain;
        plain.enqueue(httpAnswer(
            "302 Found", {"Location: " + https(c.host, secure, "/login").toStdString()}, ""));
        secure.enqueue(httpAnswer("200 OK", {}, "signed in"));
        HttpSession http;
        EXPECT_EQ(http.Post(QStringLiteral("http://") + plain.hostPort() + QStringLiteral("/login"),
                            {QStringLiteral("Password=secret")}),
                  QStringLiteral("signed in"))
            << c.host;
        ASSERT_EQ(secure.requests().size(), 1u) << c.host;
        EXPECT_EQ(secure.requests()[0].requestLine(), c.requestLine);
        // Comparing the match with the flag covers both cases: the form must arrive in the first
        // and must not in the second.
        EXPECT_EQ(secure.requests()[0].body() == "Password=secret", c.form) << c.host;
    }
}

// What went out protected (a password, the bot token in the path) never follows a redirect
// into the clear, whatever the request.
TEST_F(HttpTlsTest, ARedirectFromHttpsToHttpIsRefused)
{
    for (const bool post : {false, true}) {
        ScriptedServer secure(serving(ca->issue({"localhost"})));
        ScriptedServer plain;
        plain.enqueue(httpAnswer("200 OK", {}, "must not be asked for"));
        // A 307 asks for the same method and body again, so following it would resend the form in
        // the clear.
        secure.enqueue(httpAnswer(
            "307 Temporary Redirect",
            {"Location: http://" + plain.hostPort().toStdString() + "/x", "Set-Cookie: kept=1"},
            ""));
        HttpSession http;
        const QString url = https("localhost", secure, "/bot123:SECRET/sendmessage?text=hi");
        try {
            post ? http.Post(url, {QStringLiteral("a=1")}) : http.Get(url);
            ADD_FAILURE() << "no error";
        } catch (const TransportError &error) {
            // The whole text is compared, which also shows that neither URL nor token is quoted.
            EXPECT_EQ(error.message(), QStringLiteral("Redirect from https to http refused"));
        }
        EXPECT_TRUE(plain.requests().empty()) << post;
        // The refused answer still counts as received: its cookie is stored although the redirect
        // is not followed.
        EXPECT_EQ(http.cookies().all().at(0).name, QByteArray("kept"));
    }
}

}  // namespace
}  // namespace marvex
