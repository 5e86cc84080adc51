/*
 * Turns Set-Cookie values into stored cookies and picks the ones that go into a request's Cookie
 * header. A value is parsed, then checked against the URL that it came from, and only then stored,
 * where it replaces a cookie of the same identity. The cookies live in one vector, and expired
 * ones leave it when a cookie is looked up, not by a timer. The lookups of a first cookie go by
 * position in that vector, while the request header is sorted by path length and creation time.
 */
#include "monitor/CookieStore.h"

#include "monitor/Url.h"

#include <algorithm>
#include <array>

namespace marvex {

namespace {

// The colon (0x3A) is left out of these ranges, so a time such as 10:18:14 stays one token.
bool IsCookieDelimiter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
           (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to maxDigits digits at pos; -1 when there is none.
int ReadNumber(const QByteArray &token, qsizetype &pos, int maxDigits) {
    int value = 0;
    int digits = 0;
    // The digit cap also bounds the value: with the callers' limits of 2 and 4 digits the int
    // cannot overflow.
    while (pos < token.size() && digits < maxDigits && IsDigit(token[pos])) {
        value = value * 10 + (token[pos++] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

// A number of minDigits to maxDigits digits followed by the end or a non-digit.
int LeadingNumber(const QByteArray &token, int minDigits, int maxDigits) {
    qsizetype pos = 0;
    const int value = ReadNumber(token, pos, maxDigits);
    // The digit after the number matters: "2021" read with at most 2 digits stops after 20, sees
    // another digit and is refused, so a year is not taken for a day.
    if (value < 0 || pos < minDigits || (pos < token.size() && IsDigit(token[pos]))) {
        return -1;
    }
    return value;
}

// Takes fields of one or two digits, so 9:05:00 passes; the ranges are checked later by
// ParseCookieDate. On failure hms may be partly filled.
bool ParseTime(const QByteArray &token, std::array<int, 3> &hms) {
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        hms[i] = ReadNumber(token, pos, 2);
        if (hms[i] < 0) {
            return false;
        }
        if (i < 2 && (pos >= token.size() || token[pos++] != ':')) {
            return false;
        }
    }
    return pos >= token.size() || !IsDigit(token[pos]);
}

int ParseMonth(const QByteArray &token) {
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, so "June" gives 6 as "Jun" does.
    const QByteArray prefix = token.left(3).toLower();
    for (int i = 0; i < 12; ++i) {
        if (prefix == kMonths[i]) {
            return i + 1;
        }
    }
    return -1;
}

QList<QByteArray> DateTokens(const QByteArray &text) {
    QList<QByteArray> tokens;
    QByteArray current;
    for (char c : text) {
        if (IsCookieDelimiter(c)) {
            if (!current.isEmpty()) {
                tokens.append(current);
            }
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) {
        tokens.append(current);
    }
    return tokens;
}

struct ParsedCookie {
    Cookie cookie;
    bool hasDomainAttribute = false;
    std::optional<QDateTime> maxAge;
    std::optional<QDateTime> expires;
};

QByteArray TrimWsp(const QByteArray &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// The directory of the request path, without its last slash: "/a/b" gives "/a", while "/a" and an
// empty path give "/".
QString DefaultPath(const QString &requestPath) {
    if (!requestPath.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("/");
    }
    const qsizetype last = requestPath.lastIndexOf(QLatin1Char('/'));
    return last <= 0 ? QStringLiteral("/") : requestPath.left(last);
}

bool DomainMatch(const QString &host, const QString &domain, bool hostIsIp) {
    if (host.compare(domain, Qt::CaseInsensitive) == 0) {
        return true;
    }
    return !hostIsIp && !domain.isEmpty() && host.size() > domain.size() &&
           host.endsWith(domain, Qt::CaseInsensitive) &&
           host[host.size() - domain.size() - 1] == QLatin1Char('.');
}

bool PathMatch(const QString &requestPath, const QString &cookiePath) {
    if (requestPath.compare(cookiePath, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // A prefix counts only at a segment border: "/app" covers "/app/x" but not "/apple". The at()
    // stays in range because an equal path has already returned, so the request path is longer
    // here.
    return requestPath.startsWith(cookiePath, Qt::CaseInsensitive) &&
           (cookiePath.endsWith(QLatin1Char('/')) ||
            requestPath.at(cookiePath.size()) == QLatin1Char('/'));
}

bool MaySendTo(const Cookie &cookie, const QString &host, bool hostIsIp) {
    return cookie.hostOnly ? host.compare(cookie.domain, Qt::CaseInsensitive) == 0
                           : DomainMatch(host, cookie.domain, hostIsIp);
}

// hostOnly is part of the identity, so a host-only cookie and a domain cookie can stand side by
// side with the same name, domain and path.
bool SameIdentity(const Cookie &a, const Cookie &b) {
    return a.hostOnly == b.hostOnly && a.name.compare(b.name, Qt::CaseInsensitive) == 0 &&
           a.domain.compare(b.domain, Qt::CaseInsensitive) == 0 &&
           a.path.compare(b.path, Qt::CaseInsensitive) == 0;
}

bool IsExpired(const Cookie &cookie, const QDateTime &now) {
    // An expiry equal to now already counts as expired; a session cookie does not expire here.
    return cookie.persistent && cookie.expiry <= now;
}

// A time in the past that marks a cookie for removal; ParseCookieDate accepts no year before this
// one.
QDateTime EarliestTime() { return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC); }

std::optional<QDateTime> MaxAgeExpiry(const QByteArray &value, const QDateTime &now) {
    if (value.isEmpty() || !(IsDigit(value[0]) || value[0] == '-')) {
        return std::nullopt;
    }
    // A lone "-" leaves no digits and is ignored, like other text that is not a number.
    const QByteArray digits = value[0] == '-' ? value.mid(1) : value;
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return std::nullopt;
    }
    // Zero or a negative age means at once, which lets store() delete the cookie that it replaces.
    if (value[0] == '-' || std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; })) {
        return EarliestTime();
    }
    bool ok = false;
    qint64 seconds = digits.toLongLong(&ok);
    constexpr qint64 kLongest = qint64{400} * 365 * 24 * 3600;
    // Ages too long for 64 bits, or above 400 years, are cut to 400 years, which keeps the date
    // sum in range.
    if (!ok || seconds > kLongest) {
        seconds = kLongest;
    }
    return now.addSecs(seconds);
}

// One attribute of RFC 6265, section 5.2; a later attribute of the same name overrides.
void ApplyAttribute(ParsedCookie &parsed, const QByteArray &name, const QByteArray &value,
                    const Url &url, const QDateTime &now) {
    Cookie &cookie = parsed.cookie;
    const QByteArray key = name.toLower();
    if (key == "expires") {
        // An unreadable date or age leaves what an earlier attribute set.
        if (const auto expiry = ParseCookieDate(value)) {
            parsed.expires = expiry;
        }
    } else if (key == "max-age") {
        if (const auto expiry = MaxAgeExpiry(value, now)) {
            parsed.maxAge = expiry;
        }
    } else if (key == "domain" && !value.isEmpty()) {
        QString domain = QString::fromUtf8(value).toLower();
        if (domain.startsWith(QLatin1Char('.'))) {
            domain.remove(0, 1);
        }
        cookie.domain = domain;
        parsed.hasDomainAttribute = true;
    } else if (key == "path") {
        // A relative or empty Path falls back to the default path, also when an earlier Path
        // attribute was good.
        cookie.path = value.startsWith('/') ? QString::fromUtf8(value) : DefaultPath(url.path());
    } else if (key == "secure") {
        cookie.secure = true;
    } else if (key == "httponly") {
        cookie.httpOnly = true;
    } else if (key == "samesite") {
        const QByteArray mode = value.toLower();
        cookie.sameSite = mode == "strict" ? SameSite::Strict
                          : mode == "lax"  ? SameSite::Lax
                                           : SameSite::None;
    }
}

std::optional<ParsedCookie> ParseSetCookie(const QByteArray &header, const Url &url,
                                           const QDateTime &now) {
    const QList<QByteArray> parts = header.split(';');
    const QByteArray &pair = parts.front();
    // Only the first '=' divides, so "a=b=c" gives the name "a" and the value "b=c". Without any
    // '=' the whole header is ignored.
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0) {
        return std::nullopt;
    }
    ParsedCookie parsed;
    Cookie &cookie = parsed.cookie;
    cookie.name = QString::fromUtf8(TrimWsp(pair.left(equals)));
    cookie.value = QString::fromUtf8(TrimWsp(pair.mid(equals + 1)));
    if (cookie.name.isEmpty()) {
        return std::nullopt;
    }
    // Set before the attributes are read, so that a Path attribute can replace it.
    cookie.path = DefaultPath(url.path());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf('=');
        const QByteArray name = TrimWsp(eq < 0 ? parts[i] : parts[i].left(eq));
        const QByteArray value = eq < 0 ? QByteArray() : TrimWsp(parts[i].mid(eq + 1));
        ApplyAttribute(parsed, name, value, url, now);
    }
    // Max-Age wins over Expires whatever their order in the header; with neither, it stays a
    // session cookie.
    if (const auto expiry = parsed.maxAge ? parsed.maxAge : parsed.expires) {
        cookie.persistent = true;
        cookie.expiry = *expiry;
    }
    return parsed;
}

// Domain, Secure and the name prefixes; false when the cookie must be ignored.
bool Admit(ParsedCookie &parsed, const Url &url) {
    Cookie &cookie = parsed.cookie;
    if (parsed.hasDomainAttribute) {
        if (!DomainMatch(url.host(), cookie.domain, url.isIpHost())) {
            return false;
        }
        cookie.hostOnly = false;
    } else {
        cookie.hostOnly = true;
        // A host-only cookie keeps the request's host as its domain, which MaySendTo later
        // compares whole.
        cookie.domain = url.host();
    }
    if (cookie.secure && !url.isHttps()) {
        return false;
    }
    if (cookie.name.startsWith(QLatin1String("__Secure-")) && !cookie.secure) {
        return false;
    }
    // This prefix promises a cookie bound to one host: Secure, no Domain attribute and the path
    // "/".
    if (cookie.name.startsWith(QLatin1String("__Host-")) &&
        (!cookie.secure || !cookie.hostOnly || cookie.path != QLatin1String("/"))) {
        return false;
    }
    return true;
}

}  // namespace

// Each token fills the first free part that it fits, so the order of day, month and year in the
// text is mostly free. "Wed, 09 Jun 2021 10:18:14 GMT" gives the time, day 9, month 6 and year
// 2021; "Wed" and "GMT" fit nothing and are skipped.
std::optional<QDateTime> ParseCookieDate(const QByteArray &text) {
    std::optional<std::array<int, 3>> time;
    int day = -1;
    int month = -1;
    int year = -1;
    for (const QByteArray &token : DateTokens(text)) {
        std::array<int, 3> hms{};
        // The time is tried first because LeadingNumber would read "10:18:14" as day 10.
        if (!time && ParseTime(token, hms)) {
            time = hms;
        } else if (day < 0 && LeadingNumber(token, 1, 2) >= 0) {
            day = LeadingNumber(token, 1, 2);
        } else if (month < 0 && ParseMonth(token) > 0) {
            month = ParseMonth(token);
        } else if (year < 0 && LeadingNumber(token, 2, 4) >= 0) {
            year = LeadingNumber(token, 2, 4);
        }
    }
    // Two-digit years turn at 70: 94 becomes 1994 and 21 becomes 2021.
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    if (!time || day < 1 || day > 31 || month < 0 || year < 1601 || (*time)[0] > 23 ||
        (*time)[1] > 59 || (*time)[2] > 59) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // Catches days that the month does not have, such as 31 February.
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime((*time)[0], (*time)[1], (*time)[2]), Qt::UTC);
}

CookieStore::CookieStore(NowFn now) : now_(std::move(now)) {}

QDateTime CookieStore::now() const {
    // Without a clock function the system's time is used; either way the result is UTC.
    return now_ ? now_().toUTC() : QDateTime::currentDateTimeUtc();
}

void CookieStore::dropExpired(const QDateTime &now) {
    std::erase_if(cookies_, [&](const Cookie &cookie) { return IsExpired(cookie, now); });
}

void CookieStore::storeFromResponse(const QList<QByteArray> &setCookieValues,
                                    const Url &requestUrl) {
    // One time serves the whole response, so its cookies tie on creation and creationOrder decides
    // between them.
    const QDateTime current = now();
    for (const QByteArray &header : setCookieValues) {
        auto parsed = ParseSetCookie(header, requestUrl, current);
        if (parsed && Admit(*parsed, requestUrl)) {
            store(std::move(parsed->cookie), current);
        }
    }
}

// Adds a cookie or replaces the one of the same identity. A replacement takes over the creation
// time and order, which decide its place in the request header, but goes to the end of the vector,
// which first() and firstForHost() read from the front.
void CookieStore::store(Cookie cookie, const QDateTime &now) {
    cookie.creation = now;
    cookie.lastAccess = now;
    cookie.creationOrder = nextOrder_++;
    const auto old = std::find_if(cookies_.begin(), cookies_.end(),
                                  [&](const Cookie &stored) { return SameIdentity(stored, cookie); });
    if (old != cookies_.end()) {
        cookie.creation = old->creation;
        cookie.creationOrder = old->creationOrder;
        cookies_.erase(old);
    }
    // An expired cookie is not added, though its predecessor is already gone: this is how a server
    // deletes a cookie.
    if (!IsExpired(cookie, now)) {
        cookies_.push_back(std::move(cookie));
    }
}

std::optional<QByteArray> CookieStore::cookieHeader(const Url &requestUrl) {
    const QDateTime current = now();
    dropExpired(current);
    // These pointers lead into cookies_, so nothing may be added or removed until the header is
    // built; expired cookies are therefore dropped before.
    std::vector<Cookie *> matching;
    for (Cookie &cookie : cookies_) {
        if (MaySendTo(cookie, requestUrl.host(), requestUrl.isIpHost()) &&
            PathMatch(requestUrl.path(), cookie.path) && (!cookie.secure || requestUrl.isHttps())) {
            matching.push_back(&cookie);
        }
    }
    if (matching.empty()) {
        return std::nullopt;
    }
    // The longer path goes first, then the older cookie: one for "/a/b" comes before one for "/a".
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie *a, const Cookie *b) {
        if (a->path.size() != b->path.size()) {
            return a->path.size() > b->path.size();
        }
        if (a->creation != b->creation) {
            return a->creation < b->creation;
        }
        return a->creationOrder < b->creationOrder;
    });
    QByteArray header;
    for (Cookie *cookie : matching) {
        cookie->lastAccess = current;
        if (!header.isEmpty()) {
            header += "; ";
        }
        header += cookie->name.toUtf8() + '=' + cookie->value.toUtf8();
    }
    return header;
}

// The reference leads into the vector, so a change to it changes the stored cookie. It must not be
// kept across a call that stores or drops cookies.
Cookie &CookieStore::first() {
    dropExpired(now());
    if (cookies_.empty()) {
        throw IndexError(QStringLiteral("List index out of bounds (0)"));
    }
    return cookies_.front();
}

Cookie &CookieStore::firstForHost(const QString &host) {
    dropExpired(now());
    const QString lowered = host.toLower();
    const bool isIp = Url::IsIpAddress(lowered);
    for (Cookie &cookie : cookies_) {
        // Only the host decides here; path and Secure are not looked at.
        if (MaySendTo(cookie, lowered, isIp)) {
            return cookie;
        }
    }
    throw IndexError(QStringLiteral("List index out of bounds (0)"));
}

}  // namespace marvex
