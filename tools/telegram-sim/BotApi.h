#pragma once

#include <QJsonObject>

#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace marvex::sim {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The part of the Telegram Bot API that the monitor uses: getMe and sendMessage for one bot and a
// few chats, answered with the real API's JSON and status codes.
class BotApi {
public:
    BotApi(std::string token, std::set<std::string, std::less<>> chats);

    Response handle(const Request &request);

private:
    Response getMe(const Request &request);
    Response sendMessage(const Request &request, std::string_view query);
    QJsonObject botUser() const;

    std::string token_;
    std::set<std::string, std::less<>> chats_;
    std::int64_t nextMessageId_ = 1;
};

}  // namespace marvex::sim
