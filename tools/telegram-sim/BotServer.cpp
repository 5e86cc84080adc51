/*
 * Accepts TLS connections on loopback and answers each HTTP request with what BotApi::handle
 * returns. The accept loop gives every new socket its own BotConnection, which runs handshake,
 * read and write as a chain of callbacks and goes back to reading while the response asks for
 * keep-alive. Each pending callback holds a shared_ptr to its connection, so a connection lives as
 * long as it has work outstanding.
 */
#include "tools/telegram-sim/BotServer.h"

#include "tools/simkit/WireText.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <memory>

namespace marvex::sim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kIoLimit{30};

class BotConnection : public std::enable_shared_from_this<BotConnection> {
public:
    BotConnection(tcp::socket socket, ssl::context &tls, BotApi &api)
        : stream_(std::move(socket), tls), api_(api)
    {
    }

    void start()
    {
        beast::get_lowest_layer(stream_).expires_after(kIoLimit);
        stream_.async_handshake(
            ssl::stream_base::server,
            beast::bind_front_handler(&BotConnection::onHandshake, shared_from_this()));
    }

private:
    void onHandshake(beast::error_code ec)
    {
        if (ec) {
            return printLine("tls handshake failed: " + ec.message());
        }
        read();
    }

    void read()
    {
        // Beast requires a message without earlier contents here, while buffer_ is kept because it
        // may already hold bytes of the next request.
        request_ = {};
        // One deadline covers waiting for the request, reading it and writing the reply: a request
        // complete after 10 s leaves 20 s for the write.
        beast::get_lowest_layer(stream_).expires_after(kIoLimit);
        http::async_read(stream_, buffer_, request_,
                         beast::bind_front_handler(&BotConnection::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        if (ec) {
            return;  // the client closed the connection or went quiet
        }
        // Kept in a member because the asynchronous write needs the message alive until onWrite,
        // which also reads its keep-alive flag.
        response_ = api_.handle(request_);
        http::async_write(stream_, response_,
                          beast::bind_front_handler(&BotConnection::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t)
    {
        if (ec) {
            return;
        }
        if (response_.keep_alive()) {
            return read();
        }
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    Request request_;
    Response response_;
    BotApi &api_;
};

}  // namespace

BotServer::BotServer(boost::asio::io_context &io, ssl::context &tls, std::uint16_t port,
                     BotApi &api)
    : tls_(tls), acceptor_(io), api_(api)
{
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Port 0 lets the system choose, so the real number is read back after the bind.
    port_ = acceptor_.local_endpoint().port();
}

void BotServer::start() { accept(); }

void BotServer::accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // Closing or cancelling the acceptor ends the loop; after other errors it accepts again.
        if (ec == boost::asio::error::operation_aborted) {
            return;
        }
        if (!ec) {
            std::make_shared<BotConnection>(std::move(socket), tls_, api_)->start();
        }
        accept();
    });
}

}  // namespace marvex::sim
