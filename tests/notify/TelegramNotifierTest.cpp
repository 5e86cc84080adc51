/*
 * Runs TelegramNotifier against a local TLS server and checks both the requests that arrive and
 * the lines that are logged. An environment registered in main makes a test CA and points OpenSSL
 * at it. Each fixture then builds its own ScriptedServer with the leaf certificate, an
 * HttpSession, a fake log window and a chat id. A test usually queues answers, sends, and then
 * compares what the server received with what the window holds. The environment has to be set up
 * before the first fixture is built, because the fixture's constructor reads the certificate.
 */
#include "notify/Telegram.h"

#include "http/HttpSession.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"
#include "tools/testca/TestCa.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

// Must stay in the global namespace, where QString lives: gtest finds PrintTo by
// argument-dependent lookup, and failure messages then show the text itself.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace marvex {
namespace {

using test::httpAnswer;
using test::ScriptedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The form of a real token: a 10-digit bot id, a colon and 35 characters.
const QString kToken = QStringLiteral("1234567890:AAF_s3cr3t-T0ken_abcdefghijklmnopqr");
// Expected in the log only after an error 400, ahead of the line with the code.
const QString kHint =
    QStringLiteral("Чтобы получать уведомления, добавьте бота @Marvexbot в ваш чат.");

// The client trusts only the test CA: OpenSSL's default verify paths read SSL_CERT_FILE.
class TestCaEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ca = std::make_unique<testca::TestCa>();
        // Issued for both the name and the loopback address, so a client may use either in the
        // host part.
        leaf = ca->issue({"localhost"}, {"127.0.0.1"});
        ASSERT_TRUE(caFile.open());
        caFile.write(QByteArray::fromStdString(ca->caPem()));
        // OpenSSL opens the file by name, so the PEM text must have left QFile's buffer by then.
        // The file must also outlive the tests, which is why it is a member.
        caFile.flush();
        setenv("SSL_CERT_FILE", QFile::encodeName(caFile.fileName()).constData(), 1);
    }
    void TearDown() override { ca.reset(); }

    std::unique_ptr<testca::TestCa> ca;
    testca::KeyPair leaf;
    QTemporaryFile caFile;
};

// Null until main sets it, and its leaf is empty until SetUp has run.
TestCaEnvironment *g_tls = nullptr;

ScriptedServer::Options trustedTls() { return {true, g_tls->leaf.certPem, g_tls->leaf.keyPem}; }

std::string ok()
{
    return httpAnswer("200 OK", {"Content-Type: application/json"},
                      R"({"ok":true,"result":{"message_id":1}})");
}

// Builds for example {"ok":false,"error_code":400,"description":"Bad Request: chat not found"}.
// The description is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string refusal(const std::string &status, int code, const std::string &description)
{
    return httpAnswer(status, {"Content-Type: application/json"},
                      R"({"ok":false,"error_code":)" + std::to_string(code) + R"(,"description":")"
                          + description + R"("})");
}

// Bound but not listening: a connection to it is refused, and no other test can take the port.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one, which getsockname then reads back into
        // the same structure.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            // Reached only when all three calls succeeded; otherwise the port stays 0, which the
            // test checks before using it.
            port_ = ntohs(addr.sin_port);
        }
    }
    // Closing the socket gives the port back, so the object has to live until the request has
    // failed.
    ~RefusingPort()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class TelegramNotifierTest : public ::testing::Test {
protected:
    TelegramNotifierTest() : server(trustedTls()) {}

    TelegramNotifier notifierFor(const QString &apiHost, bool tokenUsable = true)
    {
        // The lambda reads the fixture's chatId at each call, so a test can change the id between
        // sends; the notifier must not outlive the fixture.
        return TelegramNotifier(
            http, log, [this] { return chatId; }, TelegramConfig{apiHost, kToken, tokenUsable});
    }
    TelegramNotifier notifier() { return notifierFor(server.hostPort()); }

    // The whole first line of the expected request. Both arguments must already be
    // percent-encoded, as they are inserted unchanged.
    std::string target(const std::string &chat, const std::string &encodedText) const
    {
        return "GET /bot" + kToken.toStdString() + "/sendmessage?chat_id=" + chat
               + "&parse_mode=HTML&text=" + encodedText + " HTTP/1.1";
    }

    // The token is part of the request path, so a logged URL would reveal it; looking for the
    // method name also catches a URL whose token was cut out.
    void expectNoSecretLogged() const
    {
        for (const QString &line : log.lines) {
            EXPECT_THAT(line.toStdString(), Not(HasSubstr(kToken.toStdString())));
            EXPECT_THAT(line.toStdString(), Not(HasSubstr("sendmessage")));
        }
    }

    ScriptedServer server;
    HttpSession http{HttpLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)}};
    test::FakeWindow log;
    QString chatId = QStringLiteral("123");
};

struct TargetCase {
    const char *text;
    const char *encoded;
};

TEST_F(TelegramNotifierTest, SendsTheMessageAsTheRequestTargetOnTheApiHost)
{
    const TargetCase cases[] = {
        {"Нет связи с сайтом.", "%D0%9D%D0%B5%D1%82%20%D1%81%D0%B2%D1%8F%D0%B7%D0%B8%20%D1%81%20%"
                                "D1%81%D0%B0%D0%B9%D1%82%D0%BE"
                                "%D0%BC."},
        {"тестовое сообщение", "%D1%82%D0%B5%D1%81%D1%82%D0%BE%D0%B2%D0%BE%D0%B5%20%D1%81%D0%BE%D0%"
                               "BE%D0%B1%D1%89%D0%B5%D0%BD"
                               "%D0%B8%D0%B5"},
        {"новых писем: 3",
         "%D0%BD%D0%BE%D0%B2%D1%8B%D1%85%20%D0%BF%D0%B8%D1%81%D0%B5%D0%BC%3A%203"},
        {"", ""},
    };
    TelegramNotifier n = notifier();
    QStringList expectedLog;
    for (const TargetCase &c : cases) {
        // One answer per send: with nothing queued the server closes the connection, and the send
        // would log an error line.
        server.enqueue(ok());
        n.SendTelegram(QString::fromUtf8(c.text));
        expectedLog << QStringLiteral("Telegram: ") + QString::fromUtf8(c.text);
    }

    const auto requests = server.requests();
    // Fatal, because the loop below uses the same index for requests and cases. The sends run one
    // after another, so request i belongs to case i.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].requestLine(), target("123", cases[i].encoded));
        EXPECT_THAT(requests[i].head(),
                    HasSubstr("\r\nHost: " + server.hostPort().toStdString() + "\r\n"));
    }
    // Four texts give exactly four lines: a successful send adds nothing after its text, and the
    // empty text is still logged and sent.
    EXPECT_EQ(log.lines, expectedLog);
    expectNoSecretLogged();
}

// The status is what GetWithStatus returns for the answer; linesAfterText is what the notifier
// logs for the same answer, after the line with the text. They differ for a success, which has a
// status but no further line, and for a 400, which gets the hint as well.
struct OutcomeCase {
    std::string answer;
    QString status;
    QStringList linesAfterText;
};

TEST_F(TelegramNotifierTest, LogsTheOutcomeOfTheServersAnswer)
{
    const OutcomeCase cases[] = {
        {ok(), QStringLiteral("сообщение в телегу отправлено"), {}},
        {refusal("400 Bad Request", 400, "Bad Request: chat not found"),
         QStringLiteral("errorcode: 400"),
         {kHint, QStringLiteral("errorcode: 400")}},
        {refusal("403 Forbidden", 403, "Forbidden: bot was kicked from the group chat"),
         QStringLiteral("errorcode: 403"),
         {QStringLiteral("errorcode: 403")}},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // The same answer is queued twice per case, once for the direct GET and once for the
        // notifier.
        server.enqueue(c.answer);
        EXPECT_EQ(GetWithStatus(http, QStringLiteral("https://") + server.hostPort()
                                          + QStringLiteral("/x")),
                  c.status);

        log.lines.clear();
        server.enqueue(c.answer);
        notifier().SendTelegram(QStringLiteral("тестовое сообщение"));
        EXPECT_EQ(log.lines,
                  QStringList{QStringLiteral("Telegram: тестовое сообщение")} + c.linesAfterText);
        expectNoSecretLogged();
    }
    // Three cases with two requests each make 6, so a refused message is not sent again.
    EXPECT_EQ(server.requests().size(), 2 * std::size(cases));
}

class TelegramTransportFailureTest : public TelegramNotifierTest {
protected:
    // Expects exactly two lines, the text and then one that starts with "error: ". The fatal size
    // check guards the indexes below it, but it leaves only this helper, so the calling test goes
    // on.
    void expectTransportFailure(const QString &apiHost)
    {
        notifierFor(apiHost).SendTelegram(QStringLiteral("Нет связи с сайтом."));
        ASSERT_EQ(log.lines.size(), 2) << log.lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(log.lines[0], QStringLiteral("Telegram: Нет связи с сайтом."));
        EXPECT_THAT(log.lines[1].toStdString(), StartsWith("error: "));
        expectNoSecretLogged();
    }
};

TEST_F(TelegramTransportFailureTest, RefusedConnection)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    expectTransportFailure(QStringLiteral("127.0.0.1:%1").arg(refusing.port()));
}

TEST_F(TelegramTransportFailureTest, ServerClosesWithoutAnswer)
{
    expectTransportFailure(server.hostPort());  // nothing queued: the server closes
    // The request did arrive before the connection closed, and it was not repeated.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TelegramTransportFailureTest, CertificateOfAnUntrustedAuthority)
{
    // The certificate names the same hosts as the good one, so only its issuer can be the reason
    // for the failure.
    testca::TestCa stranger("Stranger CA");
    const testca::KeyPair leaf = stranger.issue({"localhost"}, {"127.0.0.1"});
    ScriptedServer untrusted(ScriptedServer::Options{true, leaf.certPem, leaf.keyPem});
    // An answer is ready, so a client that accepted this certificate would succeed and the test
    // would notice.
    untrusted.enqueue(ok());
    expectTransportFailure(untrusted.hostPort());
    // The handshake has to fail before any HTTP is sent, since the request line carries the token.
    EXPECT_THAT(untrusted.requests(), IsEmpty());
}

TEST_F(TelegramNotifierTest, AnEmptyChatIdSendsAndLogsNothing)
{
    chatId.clear();
    // Left unused on purpose: a send that went out by mistake would get a normal answer and show
    // up in the connection count.
    server.enqueue(ok());
    notifier().SendTelegram(QStringLiteral("Приложение запущено"));
    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(TelegramNotifierTest, TheChatIdIsReadAtEverySendAndEncoded)
{
    struct ChatCase {
        QString chatId;
        std::string inQuery;
    };
    const ChatCase cases[] = {
        {QStringLiteral("-100123"), "-100123"},
        {QStringLiteral("@channel"), "%40channel"},
        {QStringLiteral("1&text=x"), "1%26text%3Dx"},  // cannot add a key of its own
    };
    // One notifier serves all the cases, so an id remembered from the first send would fail the
    // second.
    TelegramNotifier n = notifier();
    for (const ChatCase &c : cases) {
        chatId = c.chatId;
        server.enqueue(ok());
        n.SendTelegram(QStringLiteral("x"));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].requestLine(), target(cases[i].inQuery, "x"));
    }
}

// Two encodings are stacked: '<' first becomes the entity &lt; because the message is parsed as
// HTML, and that becomes %26lt%3B in the query. The log keeps the text as it was given.
TEST_F(TelegramNotifierTest, MarkupCharactersAreSentAsEntitiesAndLoggedAsGiven)
{
    server.enqueue(ok());
    notifier().SendTelegram(QStringLiteral("новых писем: <b>5</b> & more"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine(),
              target("123", "%D0%BD%D0%BE%D0%B2%D1%8B%D1%85%20%D0%BF%D0%B8%D1%81%D0%B5%D0%BC%3A%20"
                            "%26lt%3Bb%26gt%3B5%26lt%3B%2Fb%26gt%3B%20%26amp%3B%20more"));
    EXPECT_THAT(log.lines, ElementsAre(QStringLiteral("Telegram: новых писем: <b>5</b> & more")));
}

TEST_F(TelegramNotifierTest, AnUnusableTokenMakesNoRequestAndLogsWhyNotAndNeverTheToken)
{
    struct Case {
        bool malformed;
        QString failure;
    } const cases[] = {
        {false, QStringLiteral("error: Telegram bot token is not configured")},
        {true, QStringLiteral("error: Telegram bot token is malformed")},
    };
    server.enqueue(ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure.toStdString());
        log.lines.clear();
        // The real token is passed although it is flagged unusable, so a leak into the log would
        // be found. The last field selects between the two messages.
        TelegramNotifier(
            http, log, [this] { return chatId; },
            TelegramConfig{server.hostPort(), kToken, false, c.malformed})
            .SendTelegram(QStringLiteral("тестовое сообщение"));
        EXPECT_EQ(server.connectionCount(), 0);
        EXPECT_THAT(log.lines,
                    ElementsAre(QStringLiteral("Telegram: тестовое сообщение"), c.failure));
        expectNoSecretLogged();
    }
}

}  // namespace
}  // namespace marvex

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Set before RUN_ALL_TESTS, since trustedTls reads this pointer whenever a fixture is
    // constructed.
    marvex::g_tls = new marvex::TestCaEnvironment;
    ::testing::AddGlobalTestEnvironment(marvex::g_tls);  // gtest owns it
    return RUN_ALL_TESTS();
}
