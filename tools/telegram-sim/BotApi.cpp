/*
 * Answers the getMe and sendMessage calls of a simulated Telegram Bot API. handle checks the path,
 * then the token, then the method name, and passes on to the method; refusals go through failure,
 * and every reply is built by replyJson. A sent message is not stored: it appears on standard
 * output and in the reply, and the message counter is all that moves on.
 */
#include "tools/telegram-sim/BotApi.h"

#include "tools/simkit/WireText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <boost/beast/core/string.hpp>

#include <ctime>

namespace marvex::sim {

namespace http = boost::beast::http;

namespace {

// The length is passed because a string_view need not end in a null. Invalid UTF-8 becomes
// replacement characters.
QString utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A chat id is a number in the real API's answers; a channel's @name stays a string.
QJsonValue chatIdValue(const std::string &id)
{
    bool numeric = false;
    // Negative ids such as -1001 parse as well. A number too large for 64 bits leaves numeric
    // false and is returned as a string.
    const qint64 value = utf8(id).toLongLong(&numeric);
    return numeric ? QJsonValue(value) : QJsonValue(utf8(id));
}

Response replyJson(const Request &request, http::status status, const QJsonObject &body)
{
    Response res{status, request.version()};
    res.set(http::field::server, "telegram-sim");
    res.set(http::field::content_type, "application/json");
    res.keep_alive(request.keep_alive());
    res.body() = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    // Sets Content-Length from the body, so it must follow the assignment above.
    res.prepare_payload();
    return res;
}

// The same code goes into the HTTP status and the JSON body. The description is printed unescaped,
// so callers must pass text without line breaks.
Response failure(const Request &request, http::status status, const char *description)
{
    const int code = static_cast<int>(status);
    printLine("rejected " + std::to_string(code) + " " + description);
    return replyJson(request, status,
                     {{QStringLiteral("ok"), false},
                      {QStringLiteral("error_code"), code},
                      {QStringLiteral("description"), QString::fromUtf8(description)}});
}

}  // namespace

// The chats are the ids sendMessage accepts, compared as text.
BotApi::BotApi(std::string token, std::set<std::string, std::less<>> chats)
    : token_(std::move(token)), chats_(std::move(chats))
{
}

Response BotApi::handle(const Request &request)
{
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    const auto path = target.substr(0, mark);
    // The case without a query needs its own branch: npos + 1 wraps to 0 and would make the whole
    // target the query.
    const auto query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    constexpr std::string_view prefix = "/bot";
    // In "/bot123:abc/getMe" the search starts after the prefix and finds the slash behind the
    // token, which leaves "123:abc" as the token and "getMe" as the method. A path too short for
    // the prefix gives npos and ends as Not Found.
    const auto slash = path.find('/', prefix.size());
    if (path.substr(0, prefix.size()) != prefix || slash == std::string_view::npos) {
        return failure(request, http::status::not_found, "Not Found");
    }
    if (path.substr(prefix.size(), slash - prefix.size()) != token_) {
        return failure(request, http::status::unauthorized, "Unauthorized");
    }
    const auto method = path.substr(slash + 1);
    // Method names match in any letter case, unlike the token, which must match exactly.
    if (boost::beast::iequals(method, "getMe")) {
        return getMe(request);
    }
    if (!boost::beast::iequals(method, "sendMessage")) {
        return failure(request, http::status::not_found, "Not Found");
    }
    return sendMessage(request, query);
}

QJsonObject BotApi::botUser() const
{
    // The bot's id is the part of the token before the colon, so "123:abc" gives 123. If that part
    // is not a number, the id is 0.
    const auto botId = utf8(token_.substr(0, token_.find(':'))).toLongLong();
    return {{QStringLiteral("id"), botId},
            {QStringLiteral("is_bot"), true},
            {QStringLiteral("first_name"), QStringLiteral("Marvex")},
            {QStringLiteral("username"), QStringLiteral("Marvexbot")}};
}

Response BotApi::getMe(const Request &request)
{
    printLine("getMe");
    return replyJson(request, http::status::ok,
                     {{QStringLiteral("ok"), true}, {QStringLiteral("result"), botUser()}});
}

Response BotApi::sendMessage(const Request &request, std::string_view query)
{
    auto params = decodeForm(query);
    const auto form = decodeForm(request.body());
    // The body's pairs go after the query's, and since paramValue takes the last, the body wins
    // when both carry a name.
    params.insert(params.end(), form.begin(), form.end());
    const auto chat = paramValue(params, "chat_id");
    const auto text = paramValue(params, "text");
    if (chat.empty()) {
        return failure(request, http::status::bad_request, "Bad Request: chat_id is empty");
    }
    // The chat is checked before the text, so a request wrong in both is refused for the chat.
    if (chats_.find(chat) == chats_.end()) {
        return failure(request, http::status::bad_request, "Bad Request: chat not found");
    }
    if (text.empty()) {
        return failure(request, http::status::bad_request, "Bad Request: message text is empty");
    }

    // Chat and text come from the client; escaping keeps a message of several lines in one record.
    printLine("message chat=" + oneLine(chat) + " text=" + oneLine(text));
    const QJsonObject from = botUser();
    const QJsonObject chatObject{{QStringLiteral("id"), chatIdValue(chat)},
                                 {QStringLiteral("type"), QStringLiteral("private")}};
    // The counter advances here, past all the checks, so refused messages use up no id.
    const QJsonObject result{{QStringLiteral("message_id"), static_cast<qint64>(nextMessageId_++)},
                             {QStringLiteral("from"), from},
                             {QStringLiteral("chat"), chatObject},
                             {QStringLiteral("date"), static_cast<qint64>(std::time(nullptr))},
                             {QStringLiteral("text"), utf8(text)}};
    return replyJson(request, http::status::ok,
                     {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}});
}

}  // namespace marvex::sim
