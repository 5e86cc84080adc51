/*
 * Declares a server that binds in its constructor but takes connections only after start(), so
 * port() is already valid in between.
 */
#pragma once

#include "tools/telegram-sim/BotApi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>

namespace marvex::sim {

// HTTPS on loopback in front of the Bot API.
class BotServer {
public:
    BotServer(boost::asio::io_context &io, boost::asio::ssl::context &tls, std::uint16_t port,
              BotApi &api);

    std::uint16_t port() const { return port_; }
    void start();

private:
    void accept();

    // Held by reference, like api_, so both must outlive the server and its connections.
    boost::asio::ssl::context &tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
    BotApi &api_;
};

}  // namespace marvex::sim
