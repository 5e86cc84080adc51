#pragma once

#include "core/Error.h"
#include "core/RequestGate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace marvex {

class CookieStore;

// The server's final answer has a status that counts as failure. message() is the status line
// exactly as received ("HTTP/1.1 404 Not Found"). A status line that does not parse is one too,
// with the code read leniently from its second field, -1 when there is no number.
class ProtocolError : public Error {
public:
    ProtocolError(int code, const QString &statusLine, const QString &body)
        : Error(statusLine), code_(code), body_(body)
    {
    }
    int ErrorCode() const { return code_; }
    QString body() const { return body_; }

private:
    int code_;
    QString body_;
};

// The common reasons why no answer came, as the user is told them (transportFailureText).
enum class TransportCause {
    Other,
    NameNotFound,     // the host name has no address
    Refused,          // nothing accepts connections on that port
    TimedOut,         // a connect, read or write limit, or the call's
    Closed,           // the server closed the connection before its answer was whole
    TlsNameMismatch,  // the certificate names another host
    TlsUntrusted,     // self-signed, or by an issuer that the trusted roots do not hold
};

// No usable answer: resolution, connection, TLS, time limit, broken connection, body too large.
// The text never contains the request URL (a Telegram URL carries the bot token). systemText is
// the system's or the library's own words for the failure (the message itself when there are
// none of their own), already decoded to Unicode.
class TransportError : public Error {
public:
    explicit TransportError(const QString &message, TransportCause cause = TransportCause::Other,
                            const QString &systemText = {})
        : Error(message), cause_(cause), systemText_(systemText.isEmpty() ? message : systemText)
    {
    }
    TransportCause cause() const { return cause_; }
    QString systemText() const { return systemText_; }

private:
    TransportCause cause_;
    QString systemText_;
};

// The failure in Russian for the user: the cause in words, then in brackets the system's text,
// after the message where the message says more, for instance "в соединении отказано, на этом
// порту никто не принимает соединений (Connection refused)" or "имя сервера не найдено в сети
// (Host not found: marvex.local; Name or service not known)".
QString transportFailureText(const TransportError &error);

struct HttpLimits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds io{30000};  // each read or write
    std::size_t maxBody = std::size_t{64} * 1024 * 1024;
    // One request's send and its whole answer, so that a server trickling bytes just inside
    // the io limit cannot hold the caller; each redirect gets its own.
    std::chrono::milliseconds total{60000};
    // One whole call, its redirects and a resent GET included. Three calls of a check stay far
    // inside the shortest check period of ten minutes.
    std::chrono::milliseconds call{90000};
    // A connection idle for longer is not used again. Firewalls and NAT devices forget idle
    // flows after a few minutes without telling either side (four to five minutes is common);
    // a minute stays well below that, and the requests of one check follow one another within
    // seconds, so nothing that could be reused is lost.
    std::chrono::milliseconds idle{60000};
    // Set from any thread, it ends this session's request in progress within a fraction of a
    // second, as abortAllRequests does for all of them; it must outlive the session.
    const std::atomic<bool> *cancel = nullptr;
};

// A successful answer's body as it came, with its Content-Type, for a caller that reads only
// part of its text (see BodyText). The bytes belong to the session and stay valid until its next
// request.
struct RawAnswer {
    QByteArrayView body;
    QByteArray contentType;
};

// The one HTTP client of the program: synchronous calls on the calling thread, one cookie store,
// at most one open connection. Get and Post throw ProtocolError or TransportError.
class HttpSession {
public:
    explicit HttpSession(HttpLimits limits = {});
    // cookieClock: the cookie store's clock (see CookieStore::NowFn).
    HttpSession(HttpLimits limits, std::function<QDateTime()> cookieClock);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    QString Get(const QString &url);
    QString Post(const QString &url, const QStringList &formFields);
    // Get, with the body of a successful answer left undecoded; a redirect's end or a 101 gives
    // an empty body.
    RawAnswer getRaw(const QString &url);
    int ResponseCode() const;
    // Ends the open connection, if any, and with it what it holds (its socket, the TLS context
    // of the last https connection); the next request opens a fresh one. The cookies stay.
    void closeConnection();

    CookieStore &cookies();
    const CookieStore &cookies() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The body of a POST made from name=value lines (application/x-www-form-urlencoded).
QByteArray encodeFormFields(const QStringList &formFields);

}  // namespace marvex
