/*
 * Talks HTTP to a server on the loopback address, plain or over TLS, and hands each answer back as
 * a plain struct. Requests are built in one place, sent and read by a shared exchange that works
 * on either kind of stream, then copied out of the Beast types. The operations are asynchronous,
 * yet each is run to its end before the next starts, so callers see blocking calls. Failures
 * surface as exceptions, except in the two probes, where a timeout or a refused connection is
 * itself the result.
 */
#include "tests/tools/WebClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>

namespace marvex::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kLimit{5};

tcp::endpoint loopback(std::uint16_t port)
{
    return {boost::asio::ip::address_v4::loopback(), port};
}

http::request<http::string_body> makeRequest(const WebRequest &request, const std::string &host)
{
    http::request<http::string_body> req{http::string_to_verb(request.method), request.target,
                                         request.version};
    req.set(http::field::host, host);
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.keep_alive(true);
    if (!request.cookie.empty()) {
        req.set(http::field::cookie, request.cookie);
    }
    req.body() = request.body;
    // Content-Length comes from here; a POST with an empty body still gets one, of 0.
    if (request.method == "POST") {
        req.prepare_payload();
    }
    return req;
}

WebReply toReply(const http::response<http::string_body> &res)
{
    WebReply reply;
    reply.status = res.result_int();
    reply.version = res.version();
    reply.body = res.body();
    reply.contentType = std::string(res[http::field::content_type]);
    reply.location = std::string(res[http::field::location]);
    reply.connection = std::string(res[http::field::connection]);
    // Set-Cookie may come several times, and a lookup by name would give only the first.
    for (auto [it, end] = res.equal_range(http::field::set_cookie); it != end; ++it) {
        reply.setCookies.emplace_back(it->value());
    }
    return reply;
}

// Runs one asynchronous operation to its end: only those obey the stream's time limit.
template <class Start>
beast::error_code await(boost::asio::io_context &io, Start start)
{
    // The handler writes here by reference, which holds because run() returns only after the
    // handler has run.
    beast::error_code result;
    start([&result](beast::error_code ec, auto...) { result = ec; });
    // A finished run() leaves the context stopped. Without the restart the next run() would return
    // at once, and the untouched result would read as success.
    io.restart();
    io.run();
    return result;
}

template <class Start>
void must(boost::asio::io_context &io, Start start)
{
    if (const auto ec = await(io, start)) {
        throw beast::system_error(ec);
    }
}

template <class Stream>
WebReply exchangeOver(boost::asio::io_context &io, Stream &stream,
                      const http::request<http::string_body> &req)
{
    must(io, [&](auto done) { http::async_write(stream, req, done); });
    // Bytes read past this answer go with the buffer, so a connection carries one request at a
    // time.
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    must(io, [&](auto done) { http::async_read(stream, buffer, res, done); });
    return toReply(res);
}

}  // namespace

struct WebConnection::Impl {
    boost::asio::io_context io;
    // Declared after io, which it is built from, so that it is destroyed first.
    beast::tcp_stream stream{io};
    std::string host;
};

WebConnection::WebConnection(std::uint16_t port) : impl_(std::make_unique<Impl>())
{
    impl_->host = "127.0.0.1:" + std::to_string(port);
    impl_->stream.expires_after(kLimit);
    must(impl_->io, [&](auto done) { impl_->stream.async_connect(loopback(port), done); });
}

WebConnection::~WebConnection() = default;

WebReply WebConnection::exchange(const WebRequest &request)
{
    // Starts the five seconds anew for the write and the read together; otherwise the deadline set
    // at the connect would still count.
    impl_->stream.expires_after(kLimit);
    return exchangeOver(impl_->io, impl_->stream, makeRequest(request, impl_->host));
}

WebReply fetch(std::uint16_t port, const WebRequest &request)
{
    return WebConnection(port).exchange(request);
}

WebReply fetchTls(std::uint16_t port, const std::string &host, const std::string &caFile,
                  const std::string &target)
{
    boost::asio::io_context io;
    ssl::context tls(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.load_verify_file(caFile);
    tls.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    // The chain check alone would accept a certificate that caFile vouches for but that names
    // another host.
    stream.set_verify_callback(ssl::host_name_verification(host));
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        throw std::runtime_error("cannot set SNI");
    }
    // Set once: connect, handshake, write and read share these five seconds.
    beast::get_lowest_layer(stream).expires_after(kLimit);
    must(io,
         [&](auto done) { beast::get_lowest_layer(stream).async_connect(loopback(port), done); });
    must(io, [&](auto done) { stream.async_handshake(ssl::stream_base::client, done); });
    WebRequest request;
    request.target = target;
    auto reply = exchangeOver(io, stream, makeRequest(request, host));
    reply.version = SSL_version(stream.native_handle());  // TLS version in place of HTTP's
    return reply;
}

bool staysSilent(std::uint16_t port, const std::string &target, std::chrono::milliseconds limit)
{
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(kLimit);
    must(io, [&](auto done) { stream.async_connect(loopback(port), done); });
    WebRequest request;
    request.target = target;
    const auto req = makeRequest(request, "127.0.0.1");
    must(io, [&](auto done) { http::async_write(stream, req, done); });
    // From here the caller's limit replaces what is left of the five seconds. A byte received or a
    // closed connection ends the read sooner, and both give false.
    stream.expires_after(limit);
    char byte = 0;
    return await(io,
                 [&](auto done) { stream.async_read_some(boost::asio::buffer(&byte, 1), done); })
           == beast::error::timeout;
}

bool refused(std::uint16_t port)
{
    boost::asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(loopback(port), ec);
    return ec == boost::asio::error::connection_refused;
}

std::string cookiePair(const std::string &setCookie)
{
    // "sid=abc; Path=/" gives "sid=abc"; without a semicolon find returns npos and the whole value
    // is kept.
    return setCookie.substr(0, setCookie.find(';'));
}

}  // namespace marvex::test
