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

QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A chat id is a number in the real API's answers; a channel's @name stays a string.
QJsonValue ChatIdValue(const std::string &id)
{
    bool numeric = false;
    const qint64 value = Utf8(id).toLongLong(&numeric);
    return numeric ? QJsonValue(value) : QJsonValue(Utf8(id));
}

Response Json(const Request &request, http::status status, const QJsonObject &body)
{
    Response res{status, request.version()};
    res.set(http::field::server, "telegram-sim");
    res.set(http::field::content_type, "application/json");
    res.keep_alive(request.keep_alive());
    res.body() = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    res.prepare_payload();
    return res;
}

Response Failure(const Request &request, http::status status, const char *description)
{
    const int code = static_cast<int>(status);
    PrintLine("rejected " + std::to_string(code) + " " + description);
    return Json(request, status,
                {{QStringLiteral("ok"), false},
                 {QStringLiteral("error_code"), code},
                 {QStringLiteral("description"), QString::fromUtf8(description)}});
}

}  // namespace

BotApi::BotApi(std::string token, std::set<std::string, std::less<>> chats)
    : token_(std::move(token)), chats_(std::move(chats))
{
}

Response BotApi::handle(const Request &request)
{
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    const auto path = target.substr(0, mark);
    const auto query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    constexpr std::string_view prefix = "/bot";
    const auto slash = path.find('/', prefix.size());
    if (path.substr(0, prefix.size()) != prefix || slash == std::string_view::npos)
        return Failure(request, http::status::not_found, "Not Found");
    if (path.substr(prefix.size(), slash - prefix.size()) != token_)
        return Failure(request, http::status::unauthorized, "Unauthorized");
    const auto method = path.substr(slash + 1);
    if (boost::beast::iequals(method, "getMe"))
        return getMe(request);
    if (!boost::beast::iequals(method, "sendMessage"))
        return Failure(request, http::status::not_found, "Not Found");
    return sendMessage(request, query);
}

QJsonObject BotApi::botUser() const
{
    const auto botId = Utf8(token_.substr(0, token_.find(':'))).toLongLong();
    return {{QStringLiteral("id"), botId},
            {QStringLiteral("is_bot"), true},
            {QStringLiteral("first_name"), QStringLiteral("Marvex")},
            {QStringLiteral("username"), QStringLiteral("Marvexbot")}};
}

Response BotApi::getMe(const Request &request)
{
    PrintLine("getMe");
    return Json(request, http::status::ok,
                {{QStringLiteral("ok"), true}, {QStringLiteral("result"), botUser()}});
}

Response BotApi::sendMessage(const Request &request, std::string_view query)
{
    auto params = DecodeForm(query);
    const auto form = DecodeForm(request.body());
    params.insert(params.end(), form.begin(), form.end());
    const auto chat = ParamValue(params, "chat_id");
    const auto text = ParamValue(params, "text");
    if (chat.empty())
        return Failure(request, http::status::bad_request, "Bad Request: chat_id is empty");
    if (chats_.find(chat) == chats_.end())
        return Failure(request, http::status::bad_request, "Bad Request: chat not found");
    if (text.empty())
        return Failure(request, http::status::bad_request, "Bad Request: message text is empty");

    PrintLine("message chat=" + OneLine(chat) + " text=" + OneLine(text));
    const QJsonObject from = botUser();
    const QJsonObject chatObject{{QStringLiteral("id"), ChatIdValue(chat)},
                                 {QStringLiteral("type"), QStringLiteral("private")}};
    const QJsonObject result{{QStringLiteral("message_id"), static_cast<qint64>(nextMessageId_++)},
                             {QStringLiteral("from"), from},
                             {QStringLiteral("chat"), chatObject},
                             {QStringLiteral("date"), static_cast<qint64>(std::time(nullptr))},
                             {QStringLiteral("text"), Utf8(text)}};
    return Json(request, http::status::ok,
                {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}});
}

}  // namespace marvex::sim
