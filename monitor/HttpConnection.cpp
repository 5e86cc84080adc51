/*
 * Carries one HTTP exchange at a time over a plain or TLS connection and shows blocking calls to
 * its user. Each network step starts one asynchronous operation and runs the private io_context
 * until it ends, which gives every such step a time limit. An exchange is send, then readHead,
 * then readBody, in that order, with the buffer, parser and deadline shared between them. A
 * failure closes the socket and throws TransportError, and only a completely read body can mark
 * the connection fit for another exchange.
 */
#include "monitor/HttpConnection.h"

#include "monitor/ConnectionPlatform.h"
#include "monitor/Url.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

namespace marvex {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The TLS settings that connections share: TLS 1.2 only, the system's trusted roots, and a server
// certificate that must verify. The host name is not set here but for each connection, in
// handshake().
class TlsClientContext {
public:
    TlsClientContext() : context_(ssl::context::tls_client) {
        SSL_CTX *native = context_.native_handle();
        if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
            throw TransportError(QStringLiteral("Could not load SSL library."));
        }
        LoadTrustedRoots(native);  // without them every certificate check fails later
        context_.set_verify_mode(ssl::verify_peer);
    }
    ssl::context &get() { return context_; }

private:
    ssl::context context_;
};

namespace {

constexpr std::uint32_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

QString SystemText(const error_code &ec) { return QString::fromStdString(ec.message()); }

// Whole MiB are shown as such: 8388608 gives "8 MiB" and 1000 gives "1000 bytes".
QString BodyTooLargeText(std::size_t limit) {
    constexpr std::size_t kMiB = 1024 * 1024;
    return limit % kMiB == 0
               ? QStringLiteral("Response body exceeds %1 MiB").arg(limit / kMiB)
               : QStringLiteral("Response body exceeds %1 bytes").arg(limit);
}

// Parser errors tell of a broken answer; the others are the system's own wording.
QString ReadFailureText(const error_code &ec) {
    // The category is what counts, and bad_field only serves to get it: the parser's errors share
    // one.
    if (ec.category() == http::make_error_code(http::error::bad_field).category()) {
        return QStringLiteral("Malformed answer: ") + SystemText(ec);
    }
    return SystemText(ec);
}

bool IsClosedByPeer(const error_code &ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == net::error::eof || ec == ssl::error::stream_truncated;
}

// The code of a status line that the parser refused: its second blank-separated field, read
// as a decimal number up to a '.'; -1 when no number can be read there.
int LenientStatus(const QByteArray &line) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 2) {
        return -1;
    }
    // For example, "HTTP/1.1 401.2 Denied" gives 401. Two blanks in a row make the second field
    // empty and give -1.
    const qsizetype dot = fields[1].indexOf('.');
    const QByteArray number = dot < 0 ? fields[1] : fields[1].left(dot);
    bool ok = false;
    const int code = number.toInt(&ok, 10);
    return ok ? code : -1;
}

}  // namespace

struct HttpConnection::Impl {
    // Declared before the streams, so it is destroyed after them: they refer to it.
    net::io_context io;
    std::shared_ptr<TlsClientContext> tlsContext;
    // connect() fills exactly one of plain and tls, and socket() and withStream() rely on that.
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    HttpLimits limits;
    QString host;
    int port = 0;
    bool https = false;
    // False from the start of an exchange until readBody has the whole answer.
    bool keepOpen = false;
    QByteArray statusLine;
    Clock::time_point deadline = Clock::time_point::max();  // of the exchange under way

    beast::tcp_stream &socket() { return plain ? *plain : beast::get_lowest_layer(*tls); }

    template <class Operation>
    void withStream(Operation &&operation) {
        if (tls) {
            operation(*tls);
        } else {
            operation(*plain);
        }
    }

    void run() {
        // A context that ran out of work stays stopped, and without the restart run() would return
        // at once and the operation would not be carried out.
        io.restart();
        io.run();
    }

    // Needs a stream, so it may be called only after connect() has made one. The error of the
    // close is dropped to keep the message that matters.
    [[noreturn]] void fail(const QString &text) {
        error_code ignored;
        socket().socket().close(ignored);
        keepOpen = false;
        throw TransportError(text);
    }

    // Arms the next operation with its own limit, cut to what is left of the exchange; false
    // when nothing is left.
    bool arm(std::chrono::milliseconds own) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        // With 30 s of its own and 10 s left in the exchange, the operation gets 10 s.
        socket().expires_after(std::min<Clock::duration>(own, left));
        return true;
    }

    QString timeoutText(const QString &own) const {
        // Tells which of the two limits ran out: the deadline of the whole exchange or the
        // operation's own.
        return Clock::now() >= deadline ? QStringLiteral("Answer took too long") : own;
    }

    [[noreturn]] void failRead(const error_code &ec) {
        if (ec == beast::error::timeout) {
            fail(timeoutText(QStringLiteral("Read timed out")));
        }
        if (IsClosedByPeer(ec)) {
            fail(QStringLiteral("Connection closed by the server"));
        }
        fail(ReadFailureText(ec));
    }

    std::vector<tcp::endpoint> resolve();
    void connect(const Url &url);
    void handshake();
    void rememberStatusLine();
    error_code readSome();
};

// An address literal needs no lookup. A name is looked up on this thread: an asynchronous
// lookup would start a resolver thread for every connection and bounds nothing more.
std::vector<tcp::endpoint> HttpConnection::Impl::resolve() {
    const std::string name = host.toStdString();
    const std::string service = std::to_string(port);
    error_code ec;
    const net::ip::address address = net::ip::make_address(name, ec);
    // No error means that the text was an address; an error only means that it must be looked up
    // as a name.
    if (!ec) {
        return {tcp::endpoint(address, static_cast<unsigned short>(port))};
    }
    tcp::resolver resolver(io);
    const tcp::resolver::results_type results = resolver.resolve(name, service, ec);
    if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again ||
        ec == net::error::no_data) {
        // Thrown directly and not through fail(), since no socket is open yet.
        throw TransportError(QStringLiteral("Host not found: ") + host);
    }
    if (ec) {
        throw TransportError(SystemText(ec));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto &entry : results) {
        endpoints.push_back(entry.endpoint());
    }
    return endpoints;
}

void HttpConnection::Impl::connect(const Url &url) {
    host = url.host();
    port = url.port();
    https = url.isHttps();
    if (https) {
        tls.emplace(io, tlsContext->get());
    } else {
        plain.emplace(io);
    }
    const std::vector<tcp::endpoint> endpoints = resolve();
    error_code ec;
    // Set after the lookup, so the lookup takes nothing from it; the one limit covers all the
    // endpoints tried.
    socket().expires_after(limits.connect);
    // The handler writes to a local variable, which is sound because run() returns only after the
    // handler has been called.
    socket().async_connect(endpoints, [&](const error_code &e, const tcp::endpoint &) { ec = e; });
    run();
    if (ec == beast::error::timeout) {
        fail(QStringLiteral("Connect timed out"));
    }
    if (ec) {
        fail(SystemText(ec));
    }
    if (https) {
        handshake();
    }
}

// The expected name or address must be in place before the handshake starts, because the
// certificate is checked against it during the handshake.
void HttpConnection::Impl::handshake() {
    SSL *native = tls->native_handle();
    const QByteArray name = host.toUtf8();
    X509_VERIFY_PARAM *param = SSL_get0_param(native);
    bool ok = true;
    // An address is compared with the certificate's IP entries and not sent as a server name,
    // since that extension carries only DNS names.
    if (Url::IsIpAddress(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    } else {
        // Refuses wildcards inside a label such as "w*.example.com"; "*.example.com" still works.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1 &&
             SSL_set_tlsext_host_name(native, name.constData()) == 1;
    }
    if (!ok) {
        fail(QStringLiteral("TLS set-up failed for host: ") + host);
    }
    error_code ec;
    // One limit for the whole handshake, not for each of its messages.
    socket().expires_after(limits.io);
    tls->async_handshake(ssl::stream_base::client, [&](const error_code &e) { ec = e; });
    run();
    if (!ec) {
        return;
    }
    // Asked before the general error, because a refused certificate also ends the handshake with
    // an error that says less about the cause.
    const long verify = SSL_get_verify_result(native);
    if (verify != X509_V_OK) {
        fail(QStringLiteral("TLS certificate check failed: ") +
             QString::fromUtf8(X509_verify_cert_error_string(verify)));
    }
    if (ec == beast::error::timeout) {
        fail(QStringLiteral("TLS handshake timed out"));
    }
    fail(QStringLiteral("TLS handshake failed: ") + SystemText(ec));
}

// The status line as it came, kept before the parser takes the head apart: the parser puts a
// reason phrase of its own in place of an empty one.
void HttpConnection::Impl::rememberStatusLine() {
    QByteArrayView pending(static_cast<const char *>(buffer.data().data()),
                           static_cast<qsizetype>(buffer.size()));
    // Empty lines before the status line are skipped.
    while (pending.startsWith("\r\n") || pending.startsWith('\n')) {
        pending = pending.sliced(pending.startsWith('\n') ? 1 : 2);
    }
    const qsizetype end = pending.indexOf('\n');
    // Until the line's end has arrived nothing is stored, and the next call looks again.
    if (end >= 0) {
        const QByteArrayView line = pending.first(end);
        statusLine = (line.endsWith('\r') ? line.chopped(1) : line).toByteArray();
    }
}

// Parses what is buffered, reading more when that makes no progress. A close (a TLS close
// without close_notify included) ends a message that runs to the close and cuts one short.
error_code HttpConnection::Impl::readSome() {
    for (;;) {
        if (buffer.size() > 0) {
            if (!parser->is_header_done()) {
                rememberStatusLine();
            }
            error_code ec;
            const std::size_t used = parser->put(buffer.data(), ec);
            buffer.consume(used);
            // need_more is no failure: the parser keeps its state and waits for further bytes.
            if (ec && ec != http::error::need_more) {
                return ec;
            }
            // Returning at each step of progress lets the caller check whether the head or the
            // body is complete.
            if (used > 0 || parser->is_done()) {
                return {};
            }
        }
        // Armed anew for each read, so a slow answer may go on while bytes keep coming, but not
        // past the deadline of the exchange.
        if (!arm(limits.io)) {
            return beast::error::timeout;
        }
        error_code ec;
        std::size_t received = 0;
        withStream([&](auto &stream) {
            stream.async_read_some(buffer.prepare(kReadChunk), [&](const error_code &e, std::size_t n) {
                ec = e;
                received = n;
            });
        });
        run();
        // Makes the received bytes visible in the buffer; after a failed read the count may be 0,
        // which adds nothing.
        buffer.commit(received);
        if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
            // Closed before a single byte of this answer, as happens when a server drops an idle
            // connection.
            if (!parser->got_some() && buffer.size() == 0) {
                return http::error::end_of_stream;
            }
            ec = {};
            // The parser decides what the close means: the end of a body without announced length,
            // or partial_message for one cut short.
            parser->put_eof(ec);
            return ec;
        }
        if (ec) {
            return ec;
        }
    }
}

HttpConnection::HttpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closes the TCP socket outright, without a TLS closing message. It relies on open() handing over
// only an Impl that has a stream.
HttpConnection::~HttpConnection() {
    error_code ignored;
    impl_->socket().socket().close(ignored);
}

// The caller's tls pointer is filled at the first https URL and used again afterwards, so the
// trusted roots are set up once and not for each connection. A failure in connect() throws, and
// the half-made Impl goes with it.
std::unique_ptr<HttpConnection> HttpConnection::open(const Url &url, const HttpLimits &limits,
                                                     std::shared_ptr<TlsClientContext> &tls) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    if (url.isHttps()) {
        if (!tls) {
            // The constructor of the context throws Boost's own error, which is turned here into
            // the one type that this class reports.
            try {
                tls = std::make_shared<TlsClientContext>();
            } catch (const boost::system::system_error &) {
                throw TransportError(QStringLiteral("Could not load SSL library."));
            }
        }
        impl->tlsContext = tls;
    }
    impl->connect(url);
    return std::unique_ptr<HttpConnection>(new HttpConnection(std::move(impl)));
}

// The host is compared as text, so two names of one server need two connections.
bool HttpConnection::goesTo(const Url &url) const {
    return impl_->host == url.host() && impl_->port == url.port() && impl_->https == url.isHttps();
}

bool HttpConnection::reusable() const {
    // Bytes left in the buffer belong to no request and would be read as the start of the next
    // answer.
    if (!impl_->keepOpen || impl_->buffer.size() > 0) {
        return false;
    }
    // Anything readable now (an end of stream, a TLS alert, stray bytes) means the server is
    // done with this connection.
    return NothingToRead(impl_->socket().socket().native_handle());
}

void HttpConnection::send(const QByteArray &request) {
    // Cleared first, so that an exchange that breaks off, or whose body is not read, leaves the
    // connection unfit for reuse.
    impl_->keepOpen = false;
    // The total limit starts here and covers the request, the head and the body together.
    impl_->deadline = Clock::now() + impl_->limits.total;
    if (!impl_->arm(impl_->limits.io)) {
        impl_->fail(impl_->timeoutText(QStringLiteral("Write timed out")));
    }
    error_code ec;
    impl_->withStream([&](auto &stream) {
        net::async_write(stream, net::buffer(request.constData(), request.size()),
                         [&](const error_code &e, std::size_t) { ec = e; });
    });
    impl_->run();
    if (ec == beast::error::timeout) {
        impl_->fail(impl_->timeoutText(QStringLiteral("Write timed out")));
    }
    if (ec) {
        impl_->fail(SystemText(ec));
    }
}

AnswerHead HttpConnection::readHead() {
    impl_->statusLine.clear();
    // A parser reads one message only, so each answer gets a new one.
    auto &parser = impl_->parser.emplace();
    parser.header_limit(kHeaderLimit);
    // The body limit is applied once the cookies are stored.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    while (!parser.is_header_done()) {
        const error_code ec = impl_->readSome();
        // A status line that the parser refuses is not thrown as an error: the caller gets the
        // line as it came and the code that could be read from it. The socket is closed, so no
        // body can follow such a head.
        if (ec == http::error::bad_version || ec == http::error::bad_status ||
            ec == http::error::bad_reason) {
            AnswerHead head;
            head.malformed = true;
            head.statusLine = impl_->statusLine;
            head.status = LenientStatus(head.statusLine);
            error_code ignored;
            impl_->socket().socket().close(ignored);
            return head;
        }
        if (ec) {
            impl_->failRead(ec);
        }
    }
    const auto &message = parser.get();
    AnswerHead head;
    head.status = message.result_int();
    head.statusLine = impl_->statusLine;
    // Each Set-Cookie field is kept apart, since commas inside their dates make a joined list
    // ambiguous.
    const auto cookies = message.equal_range(http::field::set_cookie);
    for (auto field = cookies.first; field != cookies.second; ++field) {
        head.setCookies.append(
            QByteArray(field->value().data(), static_cast<qsizetype>(field->value().size())));
    }
    if (const auto location = message.find(http::field::location); location != message.end()) {
        head.location = QByteArray(location->value().data(), static_cast<qsizetype>(location->value().size()));
    }
    const auto type = message[http::field::content_type];
    head.contentType = QByteArray(type.data(), static_cast<qsizetype>(type.size()));
    return head;
}

// Needs the parser that readHead left behind. The answer's bytes come back as they arrived, apart
// from the chunk framing, which the parser takes out.
QByteArray HttpConnection::readBody() {
    auto &parser = *impl_->parser;
    const std::size_t limit = impl_->limits.maxBody;
    // An announced length over the limit fails before any more is read.
    if (parser.content_length() && *parser.content_length() > limit) {
        impl_->fail(BodyTooLargeText(limit));
    }
    // Holds bodies without an announced length to the limit while they arrive.
    parser.body_limit(limit);
    bool closedEarly = false;
    while (!parser.is_done()) {
        const error_code ec = impl_->readSome();
        if (ec == http::error::partial_message) {
            // Only a body of announced length ends where the server closed; a chunked one
            // has no length to trust, so what arrived may be any part of it.
            if (parser.chunked()) {
                impl_->fail(QStringLiteral("Answer cut short"));
            }
            // What has arrived of such a body is returned, not thrown away, but the connection is
            // not used again.
            closedEarly = true;
            break;
        }
        if (ec == http::error::body_limit) {
            impl_->fail(BodyTooLargeText(limit));
        }
        if (ec) {
            impl_->failRead(ec);
        }
    }
    // After status 101 the connection no longer speaks HTTP, so it is not kept, whatever the
    // header fields say.
    impl_->keepOpen = !closedEarly && parser.keep_alive() && parser.get().result_int() != 101;
    const std::string &body = parser.get().body();
    return QByteArray(body.data(), static_cast<qsizetype>(body.size()));
}

}  // namespace marvex
