#pragma once

#include "http/HttpSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace marvex {

class Url;

// The head of one answer as the session needs it.
struct AnswerHead {
    int status = -1;
    QByteArray statusLine;  // as received, without CR LF
    QList<QByteArray> setCookies;
    std::optional<QByteArray> location;
    QByteArray contentType;
    bool malformed = false;  // no status code in the status line; only statusLine is set
};

// One open connection (plain or TLS) to one host and port. Every failure, whatever its source,
// throws TransportError; after one the connection is of no further use. callEnd bounds the
// whole call that the connection serves. An interface of virtual functions alone: the code that
// makes one (openConnection) needs OpenSSL and, on Linux, is the TLS backend's module.
class HttpConnection {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    HttpConnection() = default;
    virtual ~HttpConnection() = default;
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    virtual bool goesTo(const Url &url) const = 0;
    // The last answer let the connection stay open, it has not been idle for longer than
    // limits.idle, and the server has not closed it since.
    virtual bool reusable() const = 0;

    // Starts an exchange: the request's send and the reading of its answer (interim answers
    // included) must end within limits.total and before callEnd. After an HTTP/1.0 request
    // only an explicit keep-alive in the answer keeps the connection.
    virtual void send(const QByteArray &request, bool http10, TimePoint callEnd) = 0;
    // Some byte of an answer to the last request has arrived.
    virtual bool answerStarted() const = 0;
    // bodyStorage: where the answer's body goes, emptied first; a string kept from an earlier
    // answer saves growing a new one, and the page faults of fresh memory, at every check.
    virtual AnswerHead readHead(std::string bodyStorage = {}) = 0;
    // The body of the answer whose head was read last, in the storage given to readHead; the
    // caller may take the string. A close before the announced length ends it there; a chunked
    // body cut short throws.
    virtual std::string &readBody() = 0;
};

// io: the transport's, which runs every operation of its connections on the calling thread.
// Called by the TLS backend only (see TlsBackend.h).
std::unique_ptr<HttpConnection> openConnection(boost::asio::io_context &io, const Url &url,
                                               const HttpLimits &limits,
                                               HttpConnection::TimePoint callEnd);

}  // namespace marvex
