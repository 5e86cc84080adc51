#include "http/HttpConnection.h"

#include "http/ConnectionPlatform.h"
#include "http/Url.h"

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
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace marvex {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Made for an https connection once its server has answered, and gone with it: between ticks
// nothing keeps OpenSSL's context or its roots. Their heap goes back to the allocator, which
// keeps it for the next tick and returns the top of the heap by itself; trimming the rest back
// to the system after every connection made each tick pay for TLB shootdowns on every CPU.
class TlsClientContext {
public:
    TlsClientContext() : context_(ssl::context::tls_client)
    {
        SSL_CTX *native = context_.native_handle();
        if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1
            || SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
            throw TransportError(QStringLiteral("Could not load SSL library."));
        }
        loadTrustedRoots(native);  // without them every certificate check fails later
        context_.set_verify_mode(ssl::verify_peer);
    }
    ssl::context &get() { return context_; }

private:
    ssl::context context_;
};

namespace {

constexpr std::uint32_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// How often a request in progress looks for a termination request.
constexpr std::chrono::milliseconds kAbortPoll{100};

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The system's own errors in its own words, decoded from the form the system gives them in (on
// Windows the ANSI code page, which Boost's message() passes on unconverted).
QString systemText(const error_code &ec)
{
    if (ec.category() == boost::system::system_category()) {
        return socketErrorText(ec.value());
    }
    return QString::fromStdString(ec.message());
}

TransportCause causeOf(const error_code &ec)
{
    if (ec == beast::error::timeout || ec == net::error::timed_out) {
        return TransportCause::TimedOut;
    }
    if (ec == net::error::connection_refused) {
        return TransportCause::Refused;
    }
    if (ec == net::error::connection_reset || ec == net::error::connection_aborted) {
        return TransportCause::Closed;
    }
    return TransportCause::Other;
}

TransportCause certificateCause(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TransportCause::TlsNameMismatch;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TransportCause::TlsUntrusted;
    default:
        return TransportCause::Other;
    }
}

QString bodyTooLargeText(std::size_t limit)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    return limit % kMiB == 0 ? QStringLiteral("Response body exceeds %1 MiB").arg(limit / kMiB)
                             : QStringLiteral("Response body exceeds %1 bytes").arg(limit);
}

// Parser errors tell of a broken answer; the others are the system's own wording.
QString readFailureText(const error_code &ec)
{
    if (ec.category() == http::make_error_code(http::error::bad_field).category()) {
        return QStringLiteral("Malformed answer: ") + systemText(ec);
    }
    return systemText(ec);
}

bool isClosedByPeer(const error_code &ec)
{
    return ec == http::error::end_of_stream || ec == http::error::partial_message
           || ec == net::error::eof || ec == ssl::error::stream_truncated;
}

// The status code of a status line: its second blank-separated field, read as a decimal
// number up to a '.'; -1 when no number can be read there.
int lenientStatus(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    if (first < 0) {
        return -1;
    }
    QByteArrayView field = line.sliced(first + 1);
    field = field.first(field.indexOf(' ') < 0 ? field.size() : field.indexOf(' '));
    const qsizetype dot = field.indexOf('.');
    bool ok = false;
    const int code = (dot < 0 ? field : field.first(dot)).toInt(&ok, 10);
    return ok ? code : -1;
}

// The status line that the parser is given in place of the one received: the parser then
// reads the head and body of every answer whose code the lenient rule finds. Only a real
// HTTP/1.1 answer gets HTTP/1.1's persistence; any other version that of HTTP/1.0.
QByteArray canonicalStatusLine(QByteArrayView received, int code)
{
    const char *version = received.startsWith("HTTP/1.1 ") ? "HTTP/1.1 " : "HTTP/1.0 ";
    // Codes the parser cannot carry take one without special framing (unlike 1xx, 204, 304).
    const int carried = code >= 100 && code <= 999 ? code : 999;
    return version + QByteArray::number(carried) + " X\r\n";
}

// The end of the head (just past its empty line) in data, whose first line ends at lineEnd;
// header lines may end in CR LF or in a bare LF. -1 while it has not arrived; from is where
// an earlier search stopped.
qsizetype headEnd(QByteArrayView data, qsizetype lineEnd, qsizetype &from)
{
    for (qsizetype i = data.indexOf('\n', std::max(from, lineEnd)); i >= 0;
         i = data.indexOf('\n', i + 1)) {
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            return i + 3;
        }
        if (i + 2 >= data.size()) {
            from = i;  // the next bytes decide
            return -1;
        }
    }
    from = data.size();
    return -1;
}

// The header lines between the status line and the empty line, each ended in CR LF.
QByteArray headerLines(QByteArrayView block)
{
    QByteArray out;
    out.reserve(block.size() + 64);
    while (!block.isEmpty()) {
        const qsizetype end = block.indexOf('\n');
        QByteArrayView line = end < 0 ? block : block.first(end);
        block = end < 0 ? QByteArrayView() : block.sliced(end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

// Every failure of the layer leaves it as a TransportError: the parser and the containers
// throw standard exceptions of their own (a header field over 64 KiB: std::length_error).
template <class Operation>
auto guarded(Operation &&operation)
{
    try {
        return operation();
    } catch (const Error &) {
        throw;
    } catch (const std::length_error &) {
        throw TransportError(QStringLiteral("Malformed answer: header field too large"));
    } catch (const std::bad_alloc &) {
        throw TransportError(QStringLiteral("Answer too large for memory"));
    } catch (const std::exception &error) {
        throw TransportError(QStringLiteral("HTTP client failure: ")
                             + QString::fromUtf8(error.what()).left(100));
    }
}

// ---- name lookup ------------------------------------------------------------------------------

// The system resolver cannot be interrupted, and a DNS server that never answers holds it for its
// whole retry time, minutes with some settings. A lookup therefore runs on a thread of its own,
// which the call leaves behind at its limit or at an abort; the thread then ends by itself when
// the resolver gives up. It touches only the C library, the state it shares with the call (freed
// by whichever of the two lets go last) and a counter that is never destroyed: it does no harm
// even after the program's objects are gone, and the program's end does not wait for it.
struct NameLookup {
    std::string name;
    std::string service;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = 0;       // getaddrinfo's
    int systemError = 0;  // errno after it
    bool outOfMemory = false;
    std::vector<tcp::endpoint> endpoints;
};

// Lookups under way, those left behind included. A dead DNS server makes every call leave one;
// at most this many threads then wait for it, and a call that finds them all busy waits for one
// to end, within its own limit. Trivially destructible, so a thread may count down at any time.
constexpr int kMostLookups = 4;
constinit std::atomic<int> g_lookups{0};

bool takeLookupTurn()
{
    int running = g_lookups.load();
    while (running < kMostLookups) {
        if (g_lookups.compare_exchange_weak(running, running + 1)) {
            return true;
        }
    }
    return false;
}

// The system resolver with the hints of tcp::resolver's own lookup. Only plain values cross back
// to the call, which makes the texts: the thread may outlive everything else of the program.
void lookUp(NameLookup &lookup) noexcept
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // No IPv6 address where the machine has none of its own, and no IPv4 address either.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    const int result = ::getaddrinfo(lookup.name.c_str(), lookup.service.c_str(), &hints, &list);
    const int systemError = errno;
    bool outOfMemory = false;
    std::vector<tcp::endpoint> endpoints;
    try {
        for (const addrinfo *entry = result == 0 ? list : nullptr; entry; entry = entry->ai_next) {
            tcp::endpoint endpoint;
            if (entry->ai_addrlen > endpoint.capacity()) {
                continue;
            }
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            endpoint.resize(entry->ai_addrlen);
            endpoints.push_back(endpoint);
        }
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
    if (list) {
        ::freeaddrinfo(list);
    }
    std::lock_guard lock(lookup.mutex);
    lookup.result = result;
    lookup.systemError = systemError;
    lookup.outOfMemory = outOfMemory;
    lookup.endpoints = std::move(endpoints);
    lookup.done = true;
    lookup.finished.notify_one();
}

// Starts the lookup on its thread, which has a turn taken for it.
void startLookUp(const std::shared_ptr<NameLookup> &lookup)
{
    try {
        std::thread([lookup] {
            lookUp(*lookup);
            g_lookups.fetch_sub(1);
        }).detach();
    } catch (...) {
        g_lookups.fetch_sub(1);
        throw;
    }
}

}  // namespace

// The connection of Beast and Asio, plain or over OpenSSL.
class AsioConnection final : public HttpConnection {
public:
    struct Impl;
    explicit AsioConnection(std::unique_ptr<Impl> impl);
    ~AsioConnection() override;

    bool goesTo(const Url &url) const override;
    bool reusable() const override;
    void send(const QByteArray &request, bool http10, TimePoint callEnd) override;
    bool answerStarted() const override;
    AnswerHead readHead(std::string bodyStorage) override;
    std::string &readBody() override;

private:
    std::unique_ptr<Impl> impl_;
};

struct AsioConnection::Impl {
    explicit Impl(net::io_context &context) : io(context) {}
    net::io_context &io;
    std::optional<TlsClientContext> tlsContext;  // before the stream that uses it
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    HttpLimits limits;
    QString host;
    int port = 0;
    bool https = false;
    bool keepOpen = false;
    bool http10 = false;         // the request under way
    bool answerStarted = false;  // a byte of its answer has arrived
    Clock::time_point idleSince;
    QByteArray statusLine;
    int status = -1;
    Clock::time_point deadline = Clock::time_point::max();  // of the exchange under way
    Clock::time_point callEnd = Clock::time_point::max();   // of the whole call

    beast::tcp_stream &socket() { return plain ? *plain : beast::get_lowest_layer(*tls); }

    template <class Operation>
    void withStream(Operation &&operation)
    {
        if (tls) {
            operation(*tls);
        } else {
            operation(*plain);
        }
    }

    // Runs the operation started, looking for a termination request meanwhile: closing the
    // socket ends the operation at once.
    void run()
    {
        io.restart();
        bool aborted = false;
        while (!io.stopped()) {
            io.run_for(kAbortPoll);
            if (!aborted && stopAsked()) {
                aborted = true;
                error_code ignored;
                socket().socket().close(ignored);
            }
        }
        if (aborted) {
            fail(abortedText());
        }
    }

    bool cancelled() const { return limits.cancel && limits.cancel->load(); }
    bool stopAsked() const { return abortRequested() || cancelled(); }

    QString abortedText() const
    {
        return abortRequested() ? QStringLiteral("Request aborted: the program is ending")
                                : QStringLiteral("Request cancelled");
    }

    void failIfAborted()
    {
        if (stopAsked()) {
            fail(abortedText());
        }
    }

    static QString callTooLongText() { return QStringLiteral("Request took too long"); }

    // For a wait that has no limit of its own.
    void failIfCallOver()
    {
        failIfAborted();
        if (Clock::now() >= callEnd) {
            fail(callTooLongText(), TransportCause::TimedOut);
        }
    }

    [[noreturn]] void fail(const QString &text, TransportCause cause = TransportCause::Other,
                           const QString &systemWords = {})
    {
        error_code ignored;
        socket().socket().close(ignored);
        keepOpen = false;
        throw TransportError(text, cause, systemWords);
    }

    [[noreturn]] void failTimedOut(const QString &own)
    {
        fail(timeoutText(own), TransportCause::TimedOut);
    }

    // A failure the system reports, in its words.
    [[noreturn]] void failSystem(const error_code &ec, const QString &prefix = {})
    {
        const QString words = systemText(ec);
        fail(prefix + words, causeOf(ec), words);
    }

    // Arms the next operation with its own limit, cut to what is left of the exchange and of
    // the call; false when nothing is left.
    bool arm(std::chrono::milliseconds own)
    {
        const Clock::duration left = std::min(deadline, callEnd) - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        socket().expires_after(std::min<Clock::duration>(own, left));
        return true;
    }

    QString timeoutText(const QString &own) const
    {
        const Clock::time_point now = Clock::now();
        if (now >= callEnd) {
            return callTooLongText();
        }
        return now >= deadline ? QStringLiteral("Answer took too long") : own;
    }

    [[noreturn]] void failRead(const error_code &ec)
    {
        if (ec == beast::error::timeout) {
            failTimedOut(QStringLiteral("Read timed out"));
        }
        if (isClosedByPeer(ec)) {
            fail(QStringLiteral("Connection closed by the server"), TransportCause::Closed);
        }
        if (causeOf(ec) != TransportCause::Other) {
            failSystem(ec);
        }
        fail(readFailureText(ec));
    }

    std::vector<tcp::endpoint> resolve();
    void connect(const Url &url);
    void startTls();
    void handshake();
    error_code receive();
    error_code readSome();
    bool receiveHead(qsizetype &headLength);
    void canonicalHead(qsizetype headLength);
};

// An address literal needs no lookup. A name is looked up on a thread of its own (see
// NameLookup), so that the call's limit and the abort bound the lookup as they bound the rest.
std::vector<tcp::endpoint> AsioConnection::Impl::resolve()
{
    const std::string name = host.toStdString();
    error_code ec;
    const net::ip::address address = net::ip::make_address(name, ec);
    if (!ec) {
        return {tcp::endpoint(address, static_cast<unsigned short>(port))};
    }
    const auto lookup = std::make_shared<NameLookup>();
    lookup->name = name;
    lookup->service = std::to_string(port);
    while (!takeLookupTurn()) {
        failIfCallOver();
        std::this_thread::sleep_for(std::min<Clock::duration>(kAbortPoll, callEnd - Clock::now()));
    }
    startLookUp(lookup);
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        failIfCallOver();
        lookup->finished.wait_for(lock,
                                  std::min<Clock::duration>(kAbortPoll, callEnd - Clock::now()));
    }
    if (lookup->result != 0 && isNameNotFound(lookup->result)) {
        throw TransportError(QStringLiteral("Host not found: ") + host,
                             TransportCause::NameNotFound,
                             lookupFailureText(lookup->result, lookup->systemError));
    }
    if (lookup->result != 0) {
        throw TransportError(lookupFailureText(lookup->result, lookup->systemError));
    }
    if (lookup->outOfMemory) {
        throw std::bad_alloc();
    }
    return std::move(lookup->endpoints);
}

void AsioConnection::Impl::connect(const Url &url)
{
    host = url.host();
    port = url.port();
    https = url.isHttps();
    plain.emplace(io);
    failIfAborted();
    const std::vector<tcp::endpoint> endpoints = resolve();
    failIfAborted();
    if (!arm(limits.connect)) {
        failTimedOut(QStringLiteral("Connect timed out"));
    }
    error_code ec;
    socket().async_connect(endpoints, [&](const error_code &e, const tcp::endpoint &) { ec = e; });
    run();
    if (ec == beast::error::timeout) {
        failTimedOut(QStringLiteral("Connect timed out"));
    }
    if (ec) {
        failSystem(ec);
    }
    if (https) {
        startTls();
        handshake();
    }
}

// Only once a server has answered: a host that cannot be reached costs no TLS set-up.
void AsioConnection::Impl::startTls()
{
    try {
        tlsContext.emplace();
    } catch (const boost::system::system_error &) {
        fail(QStringLiteral("Could not load SSL library."));
    }
    tls.emplace(std::move(*plain), tlsContext->get());
    plain.reset();
}

void AsioConnection::Impl::handshake()
{
    SSL *native = tls->native_handle();
    const QByteArray name = host.toUtf8();
    X509_VERIFY_PARAM *param = SSL_get0_param(native);
    bool ok = true;
    if (Url::isIpAddress(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1
             && SSL_set_tlsext_host_name(native, name.constData()) == 1;
    }
    if (!ok) {
        fail(QStringLiteral("TLS set-up failed for host: ") + host);
    }
    if (!arm(limits.io)) {
        failTimedOut(QStringLiteral("TLS handshake timed out"));
    }
    error_code ec;
    tls->async_handshake(ssl::stream_base::client, [&](const error_code &e) { ec = e; });
    run();
    if (!ec) {
        return;
    }
    const long verify = SSL_get_verify_result(native);
    if (verify != X509_V_OK) {
        const QString words = QString::fromUtf8(X509_verify_cert_error_string(verify));
        fail(QStringLiteral("TLS certificate check failed: ") + words, certificateCause(verify),
             words);
    }
    if (ec == beast::error::timeout) {
        failTimedOut(QStringLiteral("TLS handshake timed out"));
    }
    if (isClosedByPeer(ec)) {
        fail(QStringLiteral("TLS handshake failed: ") + systemText(ec), TransportCause::Closed,
             systemText(ec));
    }
    failSystem(ec, QStringLiteral("TLS handshake failed: "));
}

// Reads what the server sends next into the buffer. A close (a TLS close without
// close_notify included) is eof.
error_code AsioConnection::Impl::receive()
{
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
    buffer.commit(received);
    answerStarted = answerStarted || received > 0;
    return ec == ssl::error::stream_truncated ? error_code(net::error::eof) : ec;
}

// Parses what is buffered, reading more when that makes no progress. A close ends a message
// that runs to the close and cuts one short.
error_code AsioConnection::Impl::readSome()
{
    for (;;) {
        if (buffer.size() > 0) {
            error_code ec;
            const std::size_t used = parser->put(buffer.data(), ec);
            buffer.consume(used);
            if (ec && ec != http::error::need_more) {
                return ec;
            }
            if (used > 0 || parser->is_done()) {
                return {};
            }
        }
        error_code ec = receive();
        if (ec == net::error::eof) {
            if (!parser->got_some() && buffer.size() == 0) {
                return http::error::end_of_stream;
            }
            ec = {};
            parser->put_eof(ec);
            return ec;
        }
        if (ec) {
            return ec;
        }
    }
}

// Waits for the status line and, when it holds a status code, for the rest of the head; empty
// lines before the status line are passed over. False when the status line holds no code:
// whatever follows it is no head to read (another protocol, noise).
bool AsioConnection::Impl::receiveHead(qsizetype &headLength)
{
    qsizetype searched = 0;
    for (;;) {
        QByteArrayView data(static_cast<const char *>(buffer.data().data()),
                            static_cast<qsizetype>(buffer.size()));
        qsizetype blank = 0;
        while (data.sliced(blank).startsWith("\r\n") || data.sliced(blank).startsWith('\n')) {
            blank += data.sliced(blank).startsWith('\n') ? 1 : 2;
        }
        if (blank > 0) {
            buffer.consume(static_cast<std::size_t>(blank));
            searched = 0;
            continue;
        }
        const qsizetype lineEnd = data.indexOf('\n');
        if (lineEnd >= 0) {
            const QByteArrayView line = data.first(lineEnd);
            statusLine = (line.endsWith('\r') ? line.chopped(1) : line).toByteArray();
            status = lenientStatus(statusLine);
            if (status < 0) {
                return false;
            }
            headLength = headEnd(data, lineEnd, searched);
            if (headLength >= 0) {
                return true;
            }
        }
        if (buffer.size() > kHeaderLimit) {
            fail(readFailureText(http::error::header_limit));
        }
        const error_code ec = receive();
        if (ec == net::error::eof) {
            if (buffer.size() == 0) {
                failRead(http::error::end_of_stream);
            }
            // The close ends a status line that had no line end yet.
            if (lineEnd < 0) {
                statusLine = QByteArray(static_cast<const char *>(buffer.data().data()),
                                        static_cast<qsizetype>(buffer.size()));
                status = lenientStatus(statusLine);
                if (status < 0) {
                    return false;
                }
            }
            failRead(http::error::partial_message);
        }
        if (ec) {
            failRead(ec);
        }
    }
}

// Puts the head in the buffer into the form the parser reads: the canonical status line, and
// CR LF after every header line.
void AsioConnection::Impl::canonicalHead(qsizetype headLength)
{
    const QByteArrayView data(static_cast<const char *>(buffer.data().data()),
                              static_cast<qsizetype>(buffer.size()));
    const qsizetype lineEnd = data.indexOf('\n');
    // The empty line ends the head: CR LF, or a bare LF.
    const qsizetype emptyLine = data[headLength - 2] == '\r' ? headLength - 2 : headLength - 1;
    QByteArray head = canonicalStatusLine(statusLine, status)
                      + headerLines(data.sliced(lineEnd + 1, emptyLine - lineEnd - 1)) + "\r\n";
    const QByteArray rest = data.sliced(headLength).toByteArray();
    buffer.consume(buffer.size());
    head += rest;
    const auto space = buffer.prepare(static_cast<std::size_t>(head.size()));
    net::buffer_copy(space, net::buffer(head.constData(), static_cast<std::size_t>(head.size())));
    buffer.commit(static_cast<std::size_t>(head.size()));
}

AsioConnection::AsioConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AsioConnection::~AsioConnection()
{
    error_code ignored;
    impl_->socket().socket().close(ignored);
}

std::unique_ptr<HttpConnection> openConnection(net::io_context &io, const Url &url,
                                               const HttpLimits &limits,
                                               HttpConnection::TimePoint callEnd)
{
    return guarded([&] {
        auto impl = std::make_unique<AsioConnection::Impl>(io);
        impl->limits = limits;
        impl->callEnd = callEnd;
        impl->connect(url);
        return std::unique_ptr<HttpConnection>(new AsioConnection(std::move(impl)));
    });
}

bool AsioConnection::goesTo(const Url &url) const
{
    return impl_->host == url.host() && impl_->port == url.port() && impl_->https == url.isHttps();
}

bool AsioConnection::reusable() const
{
    if (!impl_->keepOpen || impl_->buffer.size() > 0
        || Clock::now() - impl_->idleSince > impl_->limits.idle) {
        return false;
    }
    // Anything readable now (an end of stream, a TLS alert, stray bytes) means the server is
    // done with this connection.
    return nothingToRead(impl_->socket().socket().native_handle());
}

bool AsioConnection::answerStarted() const { return impl_->answerStarted; }

void AsioConnection::send(const QByteArray &request, bool http10, TimePoint callEnd)
{
    guarded([&] {
        Impl &c = *impl_;
        c.keepOpen = false;
        c.answerStarted = false;
        c.http10 = http10;
        c.callEnd = callEnd;
        c.deadline = Clock::now() + c.limits.total;
        c.failIfAborted();
        if (!c.arm(c.limits.io)) {
            c.failTimedOut(QStringLiteral("Write timed out"));
        }
        error_code ec;
        c.withStream([&](auto &stream) {
            net::async_write(stream, net::buffer(request.constData(), request.size()),
                             [&](const error_code &e, std::size_t) { ec = e; });
        });
        c.run();
        if (ec == beast::error::timeout) {
            c.failTimedOut(QStringLiteral("Write timed out"));
        }
        if (ec) {
            c.failSystem(ec);
        }
    });
}

AnswerHead AsioConnection::readHead(std::string bodyStorage)
{
    return guarded([&] {
        Impl &c = *impl_;
        c.statusLine.clear();
        bodyStorage.clear();
        auto &parser =
            c.parser.emplace(std::piecewise_construct, std::make_tuple(std::move(bodyStorage)));
        parser.header_limit(kHeaderLimit);
        // The body limit is applied once the cookies are stored.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        AnswerHead head;
        qsizetype headLength = 0;
        if (!c.receiveHead(headLength)) {
            head.malformed = true;
            head.statusLine = c.statusLine;
            head.status = -1;
            error_code ignored;
            c.socket().socket().close(ignored);
            return head;
        }
        c.canonicalHead(headLength);
        while (!parser.is_header_done()) {
            const error_code ec = c.readSome();
            if (ec) {
                c.failRead(ec);
            }
        }
        const auto &message = parser.get();
        head.status = c.status;
        head.statusLine = c.statusLine;
        const auto cookies = message.equal_range(http::field::set_cookie);
        for (auto field = cookies.first; field != cookies.second; ++field) {
            head.setCookies.append(
                QByteArray(field->value().data(), static_cast<qsizetype>(field->value().size())));
        }
        if (const auto location = message.find(http::field::location); location != message.end()) {
            head.location = QByteArray(location->value().data(),
                                       static_cast<qsizetype>(location->value().size()));
        }
        const auto type = message[http::field::content_type];
        head.contentType = QByteArray(type.data(), static_cast<qsizetype>(type.size()));
        return head;
    });
}

std::string &AsioConnection::readBody()
{
    return *guarded([&] {
        Impl &c = *impl_;
        auto &parser = *c.parser;
        const std::size_t limit = c.limits.maxBody;
        if (parser.content_length() && *parser.content_length() > limit) {
            c.fail(bodyTooLargeText(limit));
        }
        parser.body_limit(limit);
        bool closedEarly = false;
        while (!parser.is_done()) {
            const error_code ec = c.readSome();
            if (ec == http::error::partial_message) {
                // Only a body of announced length ends where the server closed; a chunked one
                // has no length to trust, so what arrived may be any part of it.
                if (parser.chunked()) {
                    c.fail(QStringLiteral("Answer cut short"), TransportCause::Closed);
                }
                closedEarly = true;
                break;
            }
            if (ec == http::error::body_limit) {
                c.fail(bodyTooLargeText(limit));
            }
            if (ec) {
                c.failRead(ec);
            }
        }
        const auto &message = parser.get();
        // An HTTP/1.0 request asked for nothing beyond itself: only the answer's own keep-alive
        // keeps the connection, whatever version the answer names.
        const bool keepAlive =
            parser.keep_alive()
            && (!c.http10
                || http::token_list{message[http::field::connection]}.exists("keep-alive"));
        c.keepOpen = !closedEarly && keepAlive && c.status != 101;
        c.idleSince = Clock::now();
        return &c.parser->get().body();
    });
}

}  // namespace marvex
