#pragma once

#include "monitor/HttpSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace marvex {

class Url;

// The client's TLS settings, made once at the first https connection.
class TlsClientContext;

// The head of one answer as the session needs it.
struct AnswerHead {
    int status = -1;
    QByteArray statusLine;  // as received, without CR LF
    QList<QByteArray> setCookies;
    std::optional<QByteArray> location;
    QByteArray contentType;
    bool malformed = false;  // the status line could not be parsed; only statusLine is set
};

// One open connection (plain or TLS) to one host and port. Every failure throws
// TransportError; after one the connection is of no further use.
class HttpConnection {
public:
    static std::unique_ptr<HttpConnection> open(const Url &url, const HttpLimits &limits,
                                                std::shared_ptr<TlsClientContext> &tls);
    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    bool goesTo(const Url &url) const;
    // The last answer let the connection stay open and the server has not closed it since.
    bool reusable() const;

    // Starts an exchange: the request's send and the reading of its answer (interim answers
    // included) must end within limits.total.
    void send(const QByteArray &request);
    AnswerHead readHead();
    // The body of the answer whose head was read last. A close before the announced length
    // ends it there; a chunked body cut short throws.
    QByteArray readBody();

private:
    struct Impl;
    explicit HttpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marvex
