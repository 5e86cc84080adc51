#pragma once

#include "monitor/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace marvex {

class Url;

enum class SameSite { None, Lax, Strict };

struct Cookie {
    QString name;
    QString value;
    QString domain;  // lower case, without a leading dot
    bool hostOnly = true;
    QString path;
    QDateTime expiry;  // valid only when persistent
    bool persistent = false;
    bool secure = false;
    bool httpOnly = false;
    SameSite sameSite = SameSite::None;
    QDateTime creation;
    QDateTime lastAccess;
    quint64 creationOrder = 0;  // breaks ties between equal creation times
};

// The cookie date of RFC 6265, section 5.1.1, in UTC; nullopt when the text is not one.
std::optional<QDateTime> ParseCookieDate(const QByteArray &text);

// RFC 6265 store that also keeps its cookies in order of arrival: the session release renames
// the earliest one in place.
class CookieStore {
public:
    using NowFn = std::function<QDateTime()>;
    explicit CookieStore(NowFn now = {});

    // Every Set-Cookie value of one answer, against the URL of the request that received it.
    void storeFromResponse(const QList<QByteArray> &setCookieValues, const Url &requestUrl);
    // The Cookie header value for a request, after dropping expired cookies; nullopt when none.
    std::optional<QByteArray> cookieHeader(const Url &requestUrl);

    // Index 0 of the arrival order; throws IndexError when the store is empty.
    Cookie &first();
    // The earliest cookie that the given host may be sent (domain-match); IndexError when none.
    Cookie &firstForHost(const QString &host);

    const std::vector<Cookie> &all() const { return cookies_; }

private:
    QDateTime now() const;
    void dropExpired(const QDateTime &now);
    void store(Cookie cookie, const QDateTime &now);

    NowFn now_;
    std::vector<Cookie> cookies_;
    quint64 nextOrder_ = 1;
};

}  // namespace marvex
