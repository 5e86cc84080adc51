/*
 * Accepts loopback connections on two ports and runs a read, answer, write loop on each of them. A
 * connection hands every request it has read to SiteServer::handle, which routes it, prints a
 * record and then opens or closes the site port to fit the current mode. A connection is kept
 * alive by the shared pointer bound into its pending operation, but it holds the server by plain
 * reference, so the server must exist for as long as the io_context runs. Nothing here locks, so
 * one thread has to run that io_context.
 */
#include "tools/marvex-sim/SiteServer.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core.hpp>

#include <chrono>

namespace marvex::sim {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Closes idle keep-alive connections the way a production front end does.
constexpr std::chrono::seconds kIdleLimit{130};

// Joins the names from all Cookie headers and drops the values, so session ids stay out of the
// printed record: "a=1; b=2" gives "a,b".
std::string cookieNames(const Request &request)
{
    std::string names;
    for (auto [it, end] = request.equal_range(http::field::cookie); it != end; ++it) {
        for (const auto &[name, value] : parseCookieHeader(it->value())) {
            names += (names.empty() ? "" : ",") + name;
        }
    }
    return names;
}

std::string requestRecord(const Request &request, const Reply &reply)
{
    std::string outcome;
    switch (reply.kind) {
    case Reply::Kind::Answer:
        outcome = std::to_string(reply.response.result_int());
        break;
    case Reply::Kind::Hang:
        outcome = "hang";
        break;
    case Reply::Kind::Close:
        outcome = "closed";
        break;
    }
    // Beast packs the version as major * 10 + minor, so 11 prints as 1.1.
    const auto version = request.version();
    return "request " + std::string(request.method_string()) + " "
           + oneLine(std::string(request.target())) + " HTTP/" + std::to_string(version / 10) + "."
           + std::to_string(version % 10) + " " + outcome
           + " cookies=" + oneLine(cookieNames(request));
}

class SiteConnection : public std::enable_shared_from_this<SiteConnection> {
public:
    SiteConnection(tcp::socket socket, SiteServer &server, bool onSitePort)
        : stream_(std::move(socket)), server_(server), onSitePort_(onSitePort)
    {
    }

    void read()
    {
        // Each read needs an empty message, while buffer_ is kept because it may already hold the
        // start of the next request.
        request_ = {};
        // This deadline also covers the write that follows, since nothing resets it before the
        // next read.
        stream_.expires_after(kIdleLimit);
        http::async_read(stream_, buffer_, request_,
                         beast::bind_front_handler(&SiteConnection::onRead, shared_from_this()));
    }

private:
    void onRead(beast::error_code ec, std::size_t)
    {
        if (ec) {
            return close();
        }
        // The error_code overload does not throw when the peer has already gone; such a peer
        // counts as not loopback.
        beast::error_code peerError;
        const auto peer = stream_.socket().remote_endpoint(peerError);
        auto reply =
            server_.handle(request_, onSitePort_, !peerError && peer.address().is_loopback());
        switch (reply.kind) {
        case Reply::Kind::Close:
            return close();
        case Reply::Kind::Hang:
            return read();  // only the client's close or the idle limit ends it
        case Reply::Kind::Answer:
            break;
        }
        // async_write refers to the message until onWrite runs, so it has to live in the
        // connection and not in the local reply.
        response_ = std::move(reply.response);
        http::async_write(stream_, response_,
                          beast::bind_front_handler(&SiteConnection::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t)
    {
        if (ec || !response_.keep_alive()) {
            return close();
        }
        read();
    }

    void close()
    {
        // Shutdown may fail because the client has left already, which changes nothing here. No
        // new operation is started, so the connection is destroyed once the running handler lets
        // go of it.
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    Request request_;
    Response response_;
    SiteServer &server_;
    bool onSitePort_;
};

void listen(tcp::acceptor &acceptor, std::uint16_t port)
{
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol());
    // Lets followMode bind the same port again while old connections still linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace

SiteServer::SiteServer(boost::asio::io_context &io, SiteState &state, std::uint16_t sitePort,
                       std::uint16_t adminPort)
    : state_(state), site_(io), admin_(io)
{
    listen(site_, sitePort);
    listen(admin_, adminPort);
    // Port 0 lets the system choose, so the real numbers are read back after binding. The router
    // needs the site's real port and is therefore built last.
    sitePort_ = site_.local_endpoint().port();
    adminPort_ = admin_.local_endpoint().port();
    router_ = std::make_unique<SiteRouter>(state_, std::to_string(sitePort_));
}

void SiteServer::start()
{
    // In Refuse mode followMode closes the site port again at once, which aborts this accept.
    accept(site_, true);
    accept(admin_, false);
    followMode();
}

Reply SiteServer::handle(const Request &request, bool onSitePort, bool loopbackPeer)
{
    auto reply = router_->route(request, onSitePort, loopbackPeer);
    printLine(requestRecord(request, reply));
    // Routing may have changed the mode, so the site port is brought into line before the caller
    // can write the reply.
    followMode();
    return reply;
}

void SiteServer::accept(tcp::acceptor &acceptor, bool onSitePort)
{
    acceptor.async_accept([this, &acceptor, onSitePort](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends this chain of accepts; followMode starts a new one when it
        // reopens the port. Other errors lose one connection and the chain goes on.
        if (ec == boost::asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (!ec) {
            std::make_shared<SiteConnection>(std::move(socket), *this, onSitePort)->read();
        }
        accept(acceptor, onSitePort);
    });
}

// Compares the wanted state with the acceptor's actual one, so calling it after every request does
// nothing until the two differ. Connections already accepted stay open when the port closes.
void SiteServer::followMode()
{
    const bool refuse = state_.config().mode == SiteMode::Refuse;
    if (refuse && site_.is_open()) {
        site_.close();
        printLine("site closed 127.0.0.1:" + std::to_string(sitePort_));
    } else if (!refuse && !site_.is_open()) {
        try {
            listen(site_, sitePort_);
        } catch (const boost::system::system_error &e) {
            // listen may have failed after opening the socket, for example in bind. Closing it
            // makes is_open() false again, so the next handled request retries.
            beast::error_code ignored;
            site_.close(ignored);
            printLine("site reopen failed 127.0.0.1:" + std::to_string(sitePort_) + ": "
                      + e.what());
            return;
        }
        accept(site_, true);
        printLine("site open 127.0.0.1:" + std::to_string(sitePort_));
    }
}

}  // namespace marvex::sim
