/*
 * Runs the simulator of the Telegram Bot API as a child process and checks its answers over TLS.
 * SetUp launches it with one token, two known chats and a path for its CA certificate, and send
 * then trusts that file when it connects. Each test compares two views of a request: the JSON
 * reply, and the line the simulator prints for it. TearDown ends the process and expects a normal
 * exit.
 */
#include "tests/tools/SimProcess.h"
#include "tests/tools/WebClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <memory>

using namespace marvex::test;
using ::testing::HasSubstr;

namespace {

constexpr char kToken[] = "1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw_-x";

// A body that is not a JSON object gives an empty object, so the checks on its fields fail instead
// of crashing the test.
QJsonObject replyJson(const WebReply &reply)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

class TelegramSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The CA file lives in this directory, so without it no request could be verified.
        ASSERT_TRUE(dir_.isValid());
        caFile_ = dir_.filePath(QStringLiteral("ca.pem")).toStdString();
        sim_ = std::make_unique<SimProcess>(
            QStringLiteral(TELEGRAM_SIM_PATH),
            QStringList{QStringLiteral("--token"), QString::fromLatin1(kToken),
                        QStringLiteral("--chat"), QStringLiteral("555"), QStringLiteral("--chat"),
                        QStringLiteral("-1001234"), QStringLiteral("--ca-out"),
                        QString::fromStdString(caFile_)});
    }

    void TearDown() override
    {
        EXPECT_EQ(sim_->stop(), 0);
        EXPECT_FALSE(sim_->takeLine("stopped", std::chrono::seconds(1)).empty());
    }

    WebReply send(const std::string &path, const std::string &host = "localhost")
    {
        // The host is also the name the certificate is checked against, which is why a wrong one
        // throws instead of giving a reply.
        return fetchTls(sim_->port(), host, caFile_, path);
    }

    QTemporaryDir dir_;
    std::string caFile_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(TelegramSimTest, SendMessageToKnownChatIsAcceptedAndPrintedDecoded)
{
    // The method name is in lower case here and in mixed case in the second request; both must be
    // accepted.
    const std::string path =
        std::string("/bot") + kToken + "/sendmessage?chat_id=555&parse_mode=HTML&text=";
    // "новых писем: 3", encoded as the monitor encodes it.
    const auto first =
        send(path + "%D0%BD%D0%BE%D0%B2%D1%8B%D1%85%20%D0%BF%D0%B8%D1%81%D0%B5%D0%BC%3A%203");
    EXPECT_EQ(first.status, 200);
    // For a TLS fetch the version field holds the protocol version of TLS, not that of HTTP.
    EXPECT_EQ(first.version, static_cast<unsigned>(TLS1_2_VERSION));
    EXPECT_EQ(first.contentType, "application/json");
    const auto json = replyJson(first);
    EXPECT_EQ(json[QStringLiteral("ok")], true);
    const auto result = json[QStringLiteral("result")].toObject();
    // Message ids start at 1 and run on across chats: the second message goes to another chat and
    // gets 2.
    EXPECT_EQ(result[QStringLiteral("message_id")].toInt(), 1);
    EXPECT_EQ(result[QStringLiteral("chat")].toObject()[QStringLiteral("id")].toInteger(), 555);
    EXPECT_EQ(result[QStringLiteral("text")].toString(), QStringLiteral("новых писем: 3"));
    EXPECT_GT(result[QStringLiteral("date")].toInteger(), 1600000000);
    EXPECT_EQ(sim_->takeLine("message "), "message chat=555 text=новых писем: 3");

    // By the IP address as well; '+' is a blank and a line break stays within one line.
    const auto second = send(std::string("/bot") + kToken
                                 + "/sendMessage?chat_id=-1001234&parse_mode=HTML&text=a+b%2Bc%0Ad",
                             "127.0.0.1");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(
        replyJson(second)[QStringLiteral("result")].toObject()[QStringLiteral("message_id")].toInt(),
        2);
    // The text a+b%2Bc%0Ad decodes to "a b+c", a line break and "d"; the break is printed as a
    // backslash and an n.
    EXPECT_EQ(sim_->takeLine("message "), "message chat=-1001234 text=a b+c\\nd");
}

TEST_F(TelegramSimTest, GetMeNamesTheBotOfTheTokenOnly)
{
    const auto reply = send(std::string("/bot") + kToken + "/getMe");
    EXPECT_EQ(reply.status, 200);
    const auto json = replyJson(reply);
    EXPECT_EQ(json[QStringLiteral("ok")], true);
    const auto bot = json[QStringLiteral("result")].toObject();
    EXPECT_EQ(bot[QStringLiteral("username")].toString(), QStringLiteral("Marvexbot"));
    // The bot's id is the number before the colon of the token.
    EXPECT_EQ(bot[QStringLiteral("id")].toInteger(), 1234567890);
    EXPECT_EQ(bot[QStringLiteral("is_bot")], true);
    EXPECT_EQ(sim_->takeLine("getMe"), "getMe");

    // The number is right and only the part after the colon is wrong, so the whole token must be
    // compared.
    EXPECT_EQ(send("/bot1234567890:wrong/getMe").status, 401);
    EXPECT_EQ(sim_->takeLine("rejected "), "rejected 401 Unauthorized");
}

TEST_F(TelegramSimTest, RefusalsCarryTheApiErrorBodies)
{
    const std::string bot = std::string("/bot") + kToken;
    // A chat id with a leading blank is not trimmed, so it is unknown rather than 555. An empty
    // token after /bot is unauthorized, while a path without /bot, or an unsupported method with
    // the right token, is not found.
    struct Case {
        std::string path;
        int status;
        const char *description;
    } cases[] = {
        {bot + "/sendmessage?chat_id=556&parse_mode=HTML&text=x", 400,
         "Bad Request: chat not found"},
        {bot + "/sendmessage?chat_id=%20555&parse_mode=HTML&text=x", 400,
         "Bad Request: chat not found"},
        {bot + "/sendmessage?chat_id=&parse_mode=HTML&text=x", 400,
         "Bad Request: chat_id is empty"},
        {bot + "/sendmessage?chat_id=555&parse_mode=HTML&text=", 400,
         "Bad Request: message text is empty"},
        {"/bot1234567890:wrong/sendmessage?chat_id=555&parse_mode=HTML&text=x", 401,
         "Unauthorized"},
        {"/bot/sendmessage?chat_id=555&text=x", 401, "Unauthorized"},
        {bot + "/getUpdates", 404, "Not Found"},
        {"/sendmessage?chat_id=555&text=x", 404, "Not Found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = send(c.path);
        EXPECT_EQ(reply.status, c.status);
        const auto json = replyJson(reply);
        EXPECT_EQ(json[QStringLiteral("ok")], false);
        EXPECT_EQ(json[QStringLiteral("error_code")].toInt(), c.status);
        EXPECT_EQ(json[QStringLiteral("description")].toString().toStdString(), c.description);
        // Taking one line per case keeps the output in step with the requests, so each refusal is
        // matched with its own line.
        EXPECT_EQ(sim_->takeLine("rejected "),
                  "rejected " + std::to_string(c.status) + " " + c.description);
    }
    // lines returns the taken lines as well, so this covers the output of the whole run: no
    // refused message was printed as sent.
    for (const auto &line : sim_->lines()) {
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("message ")));
        EXPECT_THAT(line, ::testing::Not(HasSubstr(kToken))) << "the token is a secret";
    }
}

TEST_F(TelegramSimTest, CertificateNamesLocalhostAndLoopbackOnly)
{
    EXPECT_THROW(send("/", "example.org"), std::exception);
    // The same request succeeds under a name the certificate holds, so the failure above comes
    // from the name and not from the CA or the connection.
    EXPECT_EQ(send("/", "localhost").status, 404);
}

}  // namespace
