#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace marvex {

class Url;

enum class SameSite { None, Lax, Strict };

struct Cookie {
    // The octets that arrived, sent back unchanged: servers put any charset in here.
    QByteArray name;
    QByteArray value;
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
std::optional<QDateTime> parseCookieDate(const QByteArray &text);

// The limits of RFC 6265 section 6.1, as browsers keep them: a cookie over the size is
// ignored; beyond the counts the earliest arrivals leave first.
inline constexpr int kMaxCookieBytes = 4096;           // name and value together
inline constexpr std::size_t kMaxCookiesPerSite = 50;  // a site: a registrable domain
inline constexpr std::size_t kMaxCookies = 3000;

// RFC 6265 store that also keeps its cookies in order of arrival: the session release renames
// the earliest one in place.
class CookieStore {
public:
    using NowFn = std::function<QDateTime()>;
    explicit CookieStore(NowFn now = {});
    // The indexes hold iterators into the order: a move keeps them valid, a copy would not.
    CookieStore(const CookieStore &) = delete;
    CookieStore &operator=(const CookieStore &) = delete;
    CookieStore(CookieStore &&) = default;
    CookieStore &operator=(CookieStore &&) = default;

    // Every Set-Cookie value of one answer, against the URL of the request that received it.
    void storeFromResponse(const QList<QByteArray> &setCookieValues, const Url &requestUrl);
    // The Cookie header value for a request, after dropping expired cookies; nullopt when none.
    std::optional<QByteArray> cookieHeader(const Url &requestUrl);

    // Gives the earliest cookie that the given host may be sent (domain-match) a new name and
    // value; it keeps everything else, its place in the order included. IndexError when there
    // is none.
    void renameFirstForHost(const QString &host, const QByteArray &name, const QByteArray &value);

    // A copy of the cookies in arrival order, for inspection.
    std::vector<Cookie> all() const;

    // What makes a new cookie replace a stored one: name, domain, host-only flag and path, with
    // no regard to letter case (of ASCII only, in the name's octets).
    struct Identity {
        QByteArray name;
        QString domain;
        QString path;
        bool hostOnly = true;
        bool operator==(const Identity &) const = default;
    };

private:
    struct Entry;
    using Order = std::list<Entry>;
    using Expiries = std::multimap<QDateTime, Order::iterator>;
    struct Entry {
        Cookie cookie;
        Identity identity;
        QString site;  // the registrable domain that the per-domain limit counts by
        std::list<Order::iterator>::iterator inSite;    // its place in bySite_
        std::list<Order::iterator>::iterator inDomain;  // in byDomain_
        std::optional<Expiries::iterator> inExpiries;   // a persistent cookie's, in byExpiry_
    };
    struct IdentityHash {
        std::size_t operator()(const Identity &identity) const;
    };

    QDateTime now() const;
    void dropExpired(const QDateTime &now);
    void store(Cookie cookie, const QDateTime &now);
    Order::iterator append(Cookie cookie);
    void forgetIdentity(Order::iterator entry);
    void erase(Order::iterator entry);
    void evictBeyondLimits(const QString &site);
    Order::iterator findFirstForHost(const QString &host);

    NowFn now_;
    Order order_;  // arrival order
    // Both lead to entries of order_, so that finding a cookie to replace or to evict never
    // scans the store.
    std::unordered_multimap<Identity, Order::iterator, IdentityHash> byIdentity_;
    // By site, each in arrival order.
    std::unordered_map<QString, std::list<Order::iterator>> bySite_;
    // By domain (lower case), so that a request's header looks only at the host and the domains
    // above it; and the persistent ones by expiry, so that dropping the expired reads only those.
    std::unordered_map<QString, std::list<Order::iterator>> byDomain_;
    Expiries byExpiry_;
    quint64 nextOrder_ = 1;
};

}  // namespace marvex
