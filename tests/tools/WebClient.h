#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marvex::test {

struct WebRequest {
    std::string method = "GET";
    std::string target;
    std::string body;    // sent as application/x-www-form-urlencoded when not empty
    std::string cookie;  // the Cookie header, when not empty
    unsigned version = 11;
};

struct WebReply {
    int status = 0;
    unsigned version = 0;
    std::string body;
    std::string contentType;
    std::string location;
    std::string connection;
    std::vector<std::string> setCookies;
};

// A plain loopback connection kept open between requests; each answer comes within five
// seconds or an exception.
class WebConnection {
public:
    explicit WebConnection(std::uint16_t port);
    ~WebConnection();
    WebReply exchange(const WebRequest &request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh loopback connection.
WebReply fetch(std::uint16_t port, const WebRequest &request);
// The same over TLS 1.2 only, verifying the server's certificate for host against caFile.
WebReply fetchTls(std::uint16_t port, const std::string &host, const std::string &caFile,
                  const std::string &target);

// Whether the port answers nothing to a request within limit, while the connection stays open.
bool staysSilent(std::uint16_t port, const std::string &target, std::chrono::milliseconds limit);
// Whether a connection to the port is refused.
bool refused(std::uint16_t port);

// "name=value" of a Set-Cookie value.
std::string cookiePair(const std::string &setCookie);

}  // namespace marvex::test
