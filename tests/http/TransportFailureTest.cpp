// Why a request got no answer, as the user reads it: each common cause made for real on
// loopback (a closed port, a server that hangs or hangs up, TLS certificates a client must
// refuse, a name that no resolver knows), and the Russian text with the system's words after it.
#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TrustedCa.h"
#include "tools/testca/TestCa.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <system_error>

namespace marvex {
namespace {

using test::Reply;
using test::ScriptedServer;

HttpLimits quickLimits()
{
    HttpLimits limits;
    limits.connect = std::chrono::milliseconds(3000);
    limits.io = std::chrono::milliseconds(300);
    return limits;
}

// The error of one GET, or a test failure when it does not fail with one.
std::optional<TransportError> failureOf(const QString &url, const HttpLimits &limits = {})
{
    HttpSession http(limits);
    try {
        http.Get(url);
    } catch (const TransportError &error) {
        return error;
    } catch (const Error &error) {
        ADD_FAILURE() << "not a transport error: " << error.message().toStdString();
        return std::nullopt;
    }
    ADD_FAILURE() << "the request did not fail";
    return std::nullopt;
}

class TransportFailureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new testca::TestCa();
        trusted = new test::TrustedCa(*ca);
    }
    static void TearDownTestSuite()
    {
        delete trusted;
        delete ca;
    }
    static inline testca::TestCa *ca = nullptr;
    static inline test::TrustedCa *trusted = nullptr;
};

TEST_F(TransportFailureTest, CommonCausesAreNamedInRussianWithTheSystemsWordsAfter)
{
    const auto tlsServer = [](const testca::KeyPair &pair) {
        auto server = std::make_unique<ScriptedServer>(
            ScriptedServer::Options{true, pair.certPem, pair.keyPem});
        server->enqueue(test::httpAnswer("200 OK", {}, "must not be read"));
        return server;
    };
    struct Case {
        const char *what;
        // Makes the server (kept alive for the request) and gives the URL to ask.
        std::function<QString(std::unique_ptr<ScriptedServer> &)> serve;
        TransportCause cause;
        QString text;
    } const cases[] = {
        {"a closed port",
         [](std::unique_ptr<ScriptedServer> &) {
             // A port that surely refuses: a server's, after it has gone.
             const auto port = ScriptedServer().port();
             return QStringLiteral("http://127.0.0.1:%1/").arg(port);
         },
         TransportCause::Refused,
         QStringLiteral("в соединении отказано, на этом порту никто не принимает соединений (")
             + QString::fromStdString(std::system_category().message(ECONNREFUSED))
             + QLatin1Char(')')},
        {"a server that hangs up without an answer",
         [](std::unique_ptr<ScriptedServer> &server) {
             server = std::make_unique<ScriptedServer>();  // no answer queued: it closes
             return QStringLiteral("http://") + server->hostPort() + QLatin1Char('/');
         },
         TransportCause::Closed,
         QStringLiteral("сервер закрыл соединение, не ответив (Connection closed by the server)")},
        {"a server that never answers",
         [](std::unique_ptr<ScriptedServer> &server) {
             server = std::make_unique<ScriptedServer>();
             Reply never;
             never.hang = true;
             server->enqueue(never);
             return QStringLiteral("http://") + server->hostPort() + QLatin1Char('/');
         },
         TransportCause::TimedOut,
         QStringLiteral("не отвечает, время ожидания истекло (Read timed out)")},
        {"a self-signed certificate",
         [&](std::unique_ptr<ScriptedServer> &server) {
             server = tlsServer(testca::TestCa::selfSigned("localhost"));
             return QStringLiteral("https://localhost:%1/").arg(server->port());
         },
         TransportCause::TlsUntrusted,
         QStringLiteral("сертификату сервера нет доверия, он самоподписанный или выдан "
                        "неизвестным центром сертификации (self-signed certificate)")},
        {"an issuer the roots do not hold",
         [&](std::unique_ptr<ScriptedServer> &server) {
             testca::TestCa stranger("Stranger CA");
             server = tlsServer(stranger.issue({"localhost"}));
             return QStringLiteral("https://localhost:%1/").arg(server->port());
         },
         TransportCause::TlsUntrusted,
         QStringLiteral("сертификату сервера нет доверия, он самоподписанный или выдан "
                        "неизвестным центром сертификации (unable to get local issuer "
                        "certificate)")},
        {"a certificate for another name",
         [&](std::unique_ptr<ScriptedServer> &server) {
             server = tlsServer(ca->issue({"other.example"}, {}));
             return QStringLiteral("https://localhost:%1/").arg(server->port());
         },
         TransportCause::TlsNameMismatch,
         QStringLiteral("сертификат сервера выдан на другое имя (hostname mismatch)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ScriptedServer> server;
        const QString url = c.serve(server);
        const std::optional<TransportError> error = failureOf(url, quickLimits());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->cause(), c.cause) << error->message().toStdString();
        EXPECT_EQ(transportFailureText(*error).toStdString(), c.text.toStdString());
    }
}

// Only a limit that ran out is said not to answer: a refusal or a missing name never is.
TEST_F(TransportFailureTest, OnlyATimeoutSaysTheServerDoesNotAnswer)
{
    for (const TransportCause cause :
         {TransportCause::Other, TransportCause::NameNotFound, TransportCause::Refused,
          TransportCause::Closed, TransportCause::TlsNameMismatch, TransportCause::TlsUntrusted}) {
        EXPECT_FALSE(transportFailureText(TransportError(QStringLiteral("x"), cause))
                         .contains(QStringLiteral("не отвечает")))
            << static_cast<int>(cause);
    }
}

bool resolverKnowsFilesOnly()
{
    std::ifstream file("/etc/nsswitch.conf");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find("# marvex test: names from the hosts file only") != std::string::npos;
}

// Run by CTest where names come from the hosts file alone (with-own-resolver.sh lends the
// process files-only-nsswitch.conf), so the name below has no address on any machine.
TEST_F(TransportFailureTest, ANameThatDoesNotResolveIsNotFound)
{
    if (!resolverKnowsFilesOnly()) {
        GTEST_SKIP() << "needs the files-only resolver of with-own-resolver.sh";
    }
    const std::optional<TransportError> error =
        failureOf(QStringLiteral("http://marvex.nowhere.test:8080/"), quickLimits());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->cause(), TransportCause::NameNotFound);
    EXPECT_EQ(error->message(), QStringLiteral("Host not found: marvex.nowhere.test"));
    EXPECT_EQ(transportFailureText(*error).toStdString(),
              "имя сервера не найдено в сети (Host not found: marvex.nowhere.test; Name or "
              "service not known)");
}

}  // namespace
}  // namespace marvex
