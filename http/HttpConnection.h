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
// whole call that the connection serves.
class HttpConnection {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // io: the transport's, which runs every operation of its connections on the calling thread.
    // Made by the TLS backend only (see TlsBackend.h): the rest of the program calls the
    // virtual functions, which keep it from linking the code that needs OpenSSL.
    static std::unique_ptr<HttpConnection> open(boost::asio::io_context &io, const Url &url,
                                                const HttpLimits &limits, TimePoint callEnd);
    virtual ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    virtual bool goesTo(const Url &url) const;
    // The last answer let the connection stay open, it has not been idle for longer than
    // limits.idle, and the server has not closed it since.
    virtual bool reusable() const;

    // Starts an exchange: the request's send and the reading of its answer (interim answers
    // included) must end within limits.total and before callEnd. After an HTTP/1.0 request
    // only an explicit keep-alive in the answer keeps the connection.
    virtual void send(const QByteArray &request, bool http10, TimePoint callEnd);
    // Some byte of an answer to the last request has arrived.
    virtual bool answerStarted() const;
    // bodyStorage: where the answer's body goes, emptied first; a string kept from an earlier
    // answer saves growing a new one, and the page faults of fresh memory, at every check.
    virtual AnswerHead readHead(std::string bodyStorage = {});
    // The body of the answer whose head was read last, in the storage given to readHead; the
    // caller may take the string. A close before the announced length ends it there; a chunked
    // body cut short throws.
    virtual std::string &readBody();

private:
    struct Impl;
    explicit HttpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marvex
