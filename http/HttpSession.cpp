#include "http/HttpSession.h"

#include "http/CharsetDecoding.h"
#include "http/CookieStore.h"
#include "http/HttpConnection.h"
#include "http/TlsBackend.h"
#include "core/TextOps.h"
#include "http/Url.h"

#include <string>

namespace marvex {

namespace {

constexpr int kMaxRedirects = 15;
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";
// A body's storage is kept for the next answer up to this size: a mailbox page fits many times
// over, while a huge answer's memory goes back when it has been read.
constexpr std::size_t kKeptBodyStorage = std::size_t{32} * 1024 * 1024;

constexpr char kAccept[] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Request lines and headers are ASCII: every other character goes out as "?".
QByteArray ascii(const QString &text) { return asciiOrQuestionMark(text); }

// A CR, LF or NUL in a value would end its header line early and let the rest pass as lines of
// their own, whatever the value's source.
QByteArray headerValue(const QByteArray &value)
{
    if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
        throw TransportError(QStringLiteral("Header value holds a line break or NUL"));
    }
    return value;
}

struct Request {
    bool post = false;
    Url url;
    QByteArray body;
};

Url parsedOrThrow(const QString &url)
{
    auto parsed = Url::parse(url);
    if (!parsed) {
        throw TransportError(QStringLiteral("Unsupported or malformed URL"));
    }
    return *std::move(parsed);
}

}  // namespace

struct HttpSession::Impl {
    HttpLimits limits;
    CookieStore cookies;
    // Made at the first connection and kept for the session's life. Before the connection,
    // which uses it.
    std::unique_ptr<HttpTransport> transport;
    std::unique_ptr<HttpConnection> connection;
    std::string body;  // the last answer's, kept for the next one
    bool raw = false;  // the call under way leaves a successful body undecoded
    RawAnswer rawAnswer;
    bool keepAliveHeader = false;  // from the first POST of the run on
    int responseCode = -1;

    using Clock = std::chrono::steady_clock;
    using TimePoint = HttpConnection::TimePoint;

    QString call(Request request);
    QByteArray serialise(const Request &request, bool http10);
    AnswerHead exchange(const Request &request, bool http10, TimePoint callEnd);
    AnswerHead sendAndReadHead(const Request &request, const QByteArray &bytes, bool http10,
                               TimePoint callEnd);
    QString finish(const Request &request, const AnswerHead &head, int &redirects,
                   std::optional<Request> &next);
    QByteArrayView readBody();
};

// The body goes to the session's storage, which the connection filled.
QByteArrayView HttpSession::Impl::readBody()
{
    body = std::move(connection->readBody());
    return QByteArrayView(body.data(), static_cast<qsizetype>(body.size()));
}

QByteArray HttpSession::Impl::serialise(const Request &request, bool http10)
{
    const std::optional<QByteArray> cookie = cookies.cookieHeader(request.url);
    QByteArray head = QByteArray(request.post ? "POST " : "GET ")
                      + ascii(request.url.requestTarget())
                      + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    if (request.post || keepAliveHeader) {
        head += "Connection: keep-alive\r\n";
    }
    head += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (request.post) {
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    }
    head += "Host: " + headerValue(ascii(request.url.hostHeader())) + "\r\n";
    head += QByteArray("Accept: ") + kAccept + "\r\n";
    head += QByteArray("User-Agent: ") + kUserAgent + "\r\n";
    if (cookie) {
        head += "Cookie: " + headerValue(*cookie) + "\r\n";
    }
    head += "\r\n";
    return request.post ? head + request.body : head;
}

// Sends one request, on the open connection when the rules allow, and reads the head of its
// answer, passing over interim answers. A GET that fails on a reused connection before any
// byte of an answer has come is sent once more on a new one: the server may have closed the
// connection as the request went out, or a firewall may have forgotten the flow.
AnswerHead HttpSession::Impl::exchange(const Request &request, bool http10, TimePoint callEnd)
{
    const QByteArray bytes = serialise(request, http10);
    if (connection
        && (request.post || !connection->goesTo(request.url) || !connection->reusable())) {
        connection.reset();
    }
    const bool reused = connection != nullptr;
    try {
        return sendAndReadHead(request, bytes, http10, callEnd);
    } catch (const TransportError &) {
        if (!reused || request.post || connection->answerStarted() || abortRequested()
            || Clock::now() >= callEnd) {
            throw;
        }
    }
    connection.reset();
    return sendAndReadHead(request, bytes, http10, callEnd);
}

AnswerHead HttpSession::Impl::sendAndReadHead(const Request &request, const QByteArray &bytes,
                                              bool http10, TimePoint callEnd)
{
    if (!connection) {
        if (!transport) {
            transport = tlsBackend().newTransport();
        }
        connection = transport->open(request.url, limits, callEnd);
    }
    connection->send(bytes, http10, callEnd);
    if (request.post) {
        keepAliveHeader = true;
    }
    for (;;) {
        if (body.capacity() > kKeptBodyStorage) {
            std::string().swap(body);
        }
        AnswerHead head = connection->readHead(std::move(body));
        if (head.malformed || head.status < 100 || head.status > 199 || head.status == 101) {
            return head;
        }
        readBody();
    }
}

// Acts on one answer: the call's result, a protocol error, or the next request in next.
QString HttpSession::Impl::finish(const Request &request, const AnswerHead &head, int &redirects,
                                  std::optional<Request> &next)
{
    const int status = head.status;
    const QString statusLine = QString::fromLatin1(head.statusLine);
    if (head.malformed) {
        connection.reset();
        throw ProtocolError(status, statusLine, QString());
    }
    if (status == 101) {
        connection.reset();
        return {};
    }
    const QByteArrayView bytes = readBody();
    if (status >= 200 && status <= 299) {
        if (raw) {
            rawAnswer = RawAnswer{bytes, head.contentType};
            return {};
        }
        return decodeBody(bytes, head.contentType);
    }
    if (status >= 300 && status <= 399 && status != 304 && head.location) {
        if (++redirects >= kMaxRedirects) {
            return {};
        }
        const auto target = request.url.resolved(*head.location);
        if (!target) {
            throw TransportError(QStringLiteral("Redirect to an unsupported location"));
        }
        // What was sent protected (a password, the bot token in the path) is never sent again
        // in the clear.
        if (request.url.isHttps() && !target->isHttps()) {
            throw TransportError(QStringLiteral("Redirect from https to http refused"));
        }
        next = request;
        next->url = *target;
        // A form goes only to the origin it was meant for, or to that same host made safe: a
        // redirect elsewhere becomes a GET.
        if (status == 303
            || !(target->sameOrigin(request.url) || target->isSecureFormOf(request.url))) {
            next->post = false;
            next->body.clear();
        }
        return {};
    }
    throw ProtocolError(status, statusLine, decodeBody(bytes, head.contentType));
}

QString HttpSession::Impl::call(Request request)
{
    const bool http10 = request.post;
    const TimePoint callEnd = Clock::now() + limits.call;
    responseCode = -1;
    rawAnswer = RawAnswer{};
    int redirects = 0;
    try {
        for (;;) {
            const AnswerHead head = exchange(request, http10, callEnd);
            cookies.storeFromResponse(head.setCookies, request.url);
            responseCode = head.status;
            std::optional<Request> next;
            QString result = finish(request, head, redirects, next);
            if (!next) {
                return result;
            }
            request = std::move(*next);
        }
    } catch (const TransportError &) {
        connection.reset();
        throw;
    }
}

HttpSession::HttpSession(HttpLimits limits) : HttpSession(limits, CookieStore::NowFn()) {}

HttpSession::HttpSession(HttpLimits limits, CookieStore::NowFn clock)
    : impl_(std::make_unique<Impl>())
{
    impl_->limits = limits;
    impl_->cookies = CookieStore(std::move(clock));
}

HttpSession::~HttpSession() = default;

QString HttpSession::Get(const QString &url)
{
    return impl_->call(Request{false, parsedOrThrow(url), {}});
}

RawAnswer HttpSession::getRaw(const QString &url)
{
    impl_->raw = true;
    try {
        impl_->call(Request{false, parsedOrThrow(url), {}});
    } catch (...) {
        impl_->raw = false;
        throw;
    }
    impl_->raw = false;
    return impl_->rawAnswer;
}

QString HttpSession::Post(const QString &url, const QStringList &formFields)
{
    return impl_->call(Request{true, parsedOrThrow(url), encodeFormFields(formFields)});
}

void HttpSession::closeConnection() { impl_->connection.reset(); }

int HttpSession::ResponseCode() const { return impl_->responseCode; }

CookieStore &HttpSession::cookies() { return impl_->cookies; }

const CookieStore &HttpSession::cookies() const { return impl_->cookies; }

}  // namespace marvex
