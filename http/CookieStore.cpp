/*
 * Keeps the cookies that HTTP answers set and builds the Cookie header for later requests. Each
 * Set-Cookie value passes through parseSetCookie, admit and store, and any of these steps may drop
 * it. The entries live in one list, order_, while four indexes (by identity, site, domain and
 * expiry) hold iterators into it, so append and erase have to update them all together. Expired
 * cookies leave when an answer is stored, a header is built or a cookie is looked up for renaming.
 */
#include "http/CookieStore.h"

#include "http/SuffixList.h"
#include "http/Url.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <memory>

namespace marvex {

namespace {

// The gap from 0x30 to 0x3A leaves digits and ':' out of the delimiters, so a time such as
// 08:49:37 stays one token.
bool isCookieDelimiter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40)
           || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to maxDigits digits at pos; -1 when there is none.
int readNumber(const QByteArray &token, qsizetype &pos, int maxDigits)
{
    int value = 0;
    int digits = 0;
    // The digit limit also bounds the value: callers ask for four digits at most, so an int cannot
    // overflow.
    while (pos < token.size() && digits < maxDigits && isDigit(token[pos])) {
        value = value * 10 + (token[pos++] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

// A number of minDigits to maxDigits digits followed by the end or a non-digit.
int leadingNumber(const QByteArray &token, int minDigits, int maxDigits)
{
    qsizetype pos = 0;
    const int value = readNumber(token, pos, maxDigits);
    // pos started at 0, so it equals the number of digits read. With a maximum of 2, "1994" stops
    // after 19 with another digit next and gives -1, which keeps a year from being taken for a
    // day.
    if (value < 0 || pos < minDigits || (pos < token.size() && isDigit(token[pos]))) {
        return -1;
    }
    return value;
}

// Reads three numbers of one or two digits with ':' between them. Text may follow, but not a
// digit: "8:49:37" passes and "08:49:371" does not. The ranges are left to parseCookieDate.
bool parseTime(const QByteArray &token, std::array<int, 3> &hms)
{
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        hms[i] = readNumber(token, pos, 2);
        if (hms[i] < 0) {
            return false;
        }
        if (i < 2 && (pos >= token.size() || token[pos++] != ':')) {
            return false;
        }
    }
    return pos >= token.size() || !isDigit(token[pos]);
}

int parseMonth(const QByteArray &token)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, in either case, so "November" gives 11 just as "nov"
    // does.
    const QByteArray prefix = token.left(3).toLower();
    for (int i = 0; i < 12; ++i) {
        if (prefix == kMonths[i]) {
            return i + 1;
        }
    }
    return -1;
}

QList<QByteArray> dateTokens(const QByteArray &text)
{
    QList<QByteArray> tokens;
    QByteArray current;
    for (char c : text) {
        if (isCookieDelimiter(c)) {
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

// Max-Age and Expires stay apart until every attribute is read, because Max-Age wins wherever it
// stands. The Domain flag tells admit that cookie.domain came from the header and still has to be
// checked against the host.
struct ParsedCookie {
    Cookie cookie;
    bool hasDomainAttribute = false;
    std::optional<QDateTime> maxAge;
    std::optional<QDateTime> expires;
};

// Strips blanks and tabs only, where QByteArray::trimmed would also take line breaks. Text of
// nothing but blanks comes back empty.
QByteArray trimWsp(const QByteArray &text)
{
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

QString defaultPath(const QString &requestPath)
{
    if (!requestPath.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("/");
    }
    // The path up to its last '/', without it: "/a/b" gives "/a", while "/a" has its only '/' at 0
    // and gives "/".
    const qsizetype last = requestPath.lastIndexOf(QLatin1Char('/'));
    return last <= 0 ? QStringLiteral("/") : requestPath.left(last);
}

bool domainMatch(const QString &host, const QString &domain, bool hostIsIp)
{
    if (host.compare(domain, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // The character before the suffix must be a dot. For example.com (11 characters),
    // a.example.com has '.' at 13 - 11 - 1 = 1 and matches; badexample.com has 'd' at 2 and does
    // not.
    return !hostIsIp && !domain.isEmpty() && host.size() > domain.size()
           && host.endsWith(domain, Qt::CaseInsensitive)
           && host[host.size() - domain.size() - 1] == QLatin1Char('.');
}

bool pathMatch(const QString &requestPath, const QString &cookiePath)
{
    if (requestPath.compare(cookiePath, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Equal paths have returned already, so a request path with this prefix is longer and at()
    // stays in range. "/bot" covers "/bot/x" but not "/bots".
    return requestPath.startsWith(cookiePath, Qt::CaseInsensitive)
           && (cookiePath.endsWith(QLatin1Char('/'))
               || requestPath.at(cookiePath.size()) == QLatin1Char('/'));
}

bool maySendTo(const Cookie &cookie, const QString &host, bool hostIsIp)
{
    return cookie.hostOnly ? host.compare(cookie.domain, Qt::CaseInsensitive) == 0
                           : domainMatch(host, cookie.domain, hostIsIp);
}

CookieStore::Identity identityOf(const Cookie &cookie)
{
    // QByteArray::toLower folds ASCII letters only, so no two distinct octet names merge.
    return {cookie.name.toLower(), cookie.domain.toLower(), cookie.path.toCaseFolded(),
            cookie.hostOnly};
}

// Without any list only the rule that stays when every other is gone: each top-level domain
// is a suffix.
bool isPublicSuffix(const QString &domain)
{
    return SuffixList::isPublicSuffix(domain.toUtf8()).value_or(!domain.contains(QLatin1Char('.')));
}

// The site a domain belongs to, as browsers count their per-site limit: one label below its
// public suffix. An address, or a host that is itself a suffix, is a site of its own.
QString siteOf(const QString &domain)
{
    if (Url::isIpAddress(domain)) {
        return domain;
    }
    const std::optional<QByteArray> site = SuffixList::registrableDomain(domain.toUtf8());
    // Without an answer from the list, the last two labels stand for the site: a.b.example.com
    // gives example.com, and a name with fewer than two dots is returned whole.
    if (!site) {
        const qsizetype dot = domain.lastIndexOf(QLatin1Char('.'));
        const qsizetype before = dot > 0 ? domain.lastIndexOf(QLatin1Char('.'), dot - 1) : -1;
        return before < 0 ? domain : domain.mid(before + 1);
    }
    return site->isEmpty() ? domain : QString::fromUtf8(*site);
}

bool isExpired(const Cookie &cookie, const QDateTime &now)
{
    // A cookie whose expiry equals now is already expired; one that is not persistent never
    // expires by time.
    return cookie.persistent && cookie.expiry <= now;
}

// Stands for "already expired": a cookie given this expiry removes its stored namesake and is not
// kept itself.
QDateTime earliestTime() { return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC); }

std::optional<QDateTime> maxAgeExpiry(const QByteArray &value, const QDateTime &now)
{
    if (value.isEmpty() || !(isDigit(value[0]) || value[0] == '-')) {
        return std::nullopt;
    }
    const QByteArray digits = value[0] == '-' ? value.mid(1) : value;
    // A lone "-" or any non-digit voids the attribute, so an earlier valid Max-Age stays in force.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    if (value[0] == '-'
        || std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; })) {
        return earliestTime();
    }
    bool ok = false;
    qint64 seconds = digits.toLongLong(&ok);
    constexpr qint64 kLongest = qint64{400} * 365 * 24 * 3600;
    // Only digits remain here, so a failed conversion means overflow, and it gets the longest life
    // too. The cap is 400 * 365 = 146000 days, or 12614400000 seconds, which needs the 64-bit
    // arithmetic above.
    if (!ok || seconds > kLongest) {
        seconds = kLongest;
    }
    return now.addSecs(seconds);
}

// One attribute of RFC 6265, section 5.2; a later attribute of the same name overrides.
void applyAttribute(ParsedCookie &parsed, const QByteArray &name, const QByteArray &value,
                    const Url &url, const QDateTime &now)
{
    Cookie &cookie = parsed.cookie;
    const QByteArray key = name.toLower();
    if (key == "expires") {
        // A date that cannot be read leaves an earlier Expires in force.
        if (const auto expiry = parseCookieDate(value)) {
            parsed.expires = expiry;
        }
    } else if (key == "max-age") {
        if (const auto expiry = maxAgeExpiry(value, now)) {
            parsed.maxAge = expiry;
        }
    } else if (key == "domain" && !value.isEmpty()) {
        QString domain = QString::fromUtf8(value).toLower();
        // Only one leading dot goes, so ".example.com" and "example.com" name the same domain.
        if (domain.startsWith(QLatin1Char('.'))) {
            domain.remove(0, 1);
        }
        cookie.domain = domain;
        parsed.hasDomainAttribute = true;
    } else if (key == "path") {
        // A value that is empty or does not start with '/' resets the path to the default, even
        // after an earlier valid Path.
        cookie.path = value.startsWith('/') ? QString::fromUtf8(value) : defaultPath(url.path());
    } else if (key == "secure") {
        cookie.secure = true;
    } else if (key == "httponly") {
        cookie.httpOnly = true;
    } else if (key == "samesite") {
        const QByteArray mode = value.toLower();
        // An unknown or empty mode counts as None and overrides an earlier one.
        cookie.sameSite = mode == "strict" ? SameSite::Strict
                          : mode == "lax"  ? SameSite::Lax
                                           : SameSite::None;
    }
}

std::optional<ParsedCookie> parseSetCookie(const QByteArray &header, const Url &url,
                                           const QDateTime &now)
{
    const QList<QByteArray> parts = header.split(';');
    const QByteArray &pair = parts.front();
    // The first '=' separates name and value, so "a=b=c" is the name "a" with the value "b=c".
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0) {
        return std::nullopt;
    }
    ParsedCookie parsed;
    Cookie &cookie = parsed.cookie;
    cookie.name = trimWsp(pair.left(equals));
    cookie.value = trimWsp(pair.mid(equals + 1));
    // Sizes are taken after trimming and without the '='; exactly kMaxCookieBytes still passes.
    if (cookie.name.isEmpty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes) {
        return std::nullopt;
    }
    cookie.path = defaultPath(url.path());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf('=');
        const QByteArray name = trimWsp(eq < 0 ? parts[i] : parts[i].left(eq));
        const QByteArray value = eq < 0 ? QByteArray() : trimWsp(parts[i].mid(eq + 1));
        applyAttribute(parsed, name, value, url, now);
    }
    // With neither attribute valid, the cookie stays non-persistent and its expiry must not be
    // read.
    if (const auto expiry = parsed.maxAge ? parsed.maxAge : parsed.expires) {
        cookie.persistent = true;
        cookie.expiry = *expiry;
    }
    return parsed;
}

// Domain, Secure and the name prefixes; false when the cookie must be ignored.
bool admit(ParsedCookie &parsed, const Url &url)
{
    Cookie &cookie = parsed.cookie;
    // A suffix would carry the cookie to every site under it (the Bot API's included); only
    // the host that is itself one keeps it, for itself.
    bool domainCookie = parsed.hasDomainAttribute;
    if (domainCookie && !url.isIpHost() && isPublicSuffix(cookie.domain)) {
        if (cookie.domain.compare(url.host(), Qt::CaseInsensitive) != 0) {
            return false;
        }
        domainCookie = false;
    }
    if (domainCookie) {
        if (!domainMatch(url.host(), cookie.domain, url.isIpHost())) {
            return false;
        }
        cookie.hostOnly = false;
    } else {
        cookie.hostOnly = true;
        cookie.domain = url.host();
    }
    if (cookie.secure && !url.isHttps()) {
        return false;
    }
    if (cookie.name.startsWith("__Secure-") && !cookie.secure) {
        return false;
    }
    // This asks for the attribute itself, not domainCookie: a Domain that was reduced to host-only
    // above still breaks the prefix's rule.
    if (cookie.name.startsWith("__Host-")
        && (!cookie.secure || parsed.hasDomainAttribute || cookie.path != QLatin1String("/"))) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<QDateTime> parseCookieDate(const QByteArray &text)
{
    std::optional<std::array<int, 3>> time;
    int day = -1;
    int month = -1;
    int year = -1;
    for (const QByteArray &token : dateTokens(text)) {
        std::array<int, 3> hms{};
        // The time is tried first because "08:49:37" would also pass as day 8. Each field takes
        // the first token that fits: in "Sun, 06 Nov 1994 08:49:37 GMT", 06 becomes the day, Nov
        // the month and 1994 the year, while Sun and GMT fit nothing.
        if (!time && parseTime(token, hms)) {
            time = hms;
        } else if (day < 0 && leadingNumber(token, 1, 2) >= 0) {
            day = leadingNumber(token, 1, 2);
        } else if (month < 0 && parseMonth(token) > 0) {
            month = parseMonth(token);
        } else if (year < 0 && leadingNumber(token, 2, 4) >= 0) {
            year = leadingNumber(token, 2, 4);
        }
    }
    // Two-digit years span 1970 to 2069: 94 becomes 1994 and 24 becomes 2024.
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    if (!time || day < 1 || day > 31 || month < 0 || year < 1601 || (*time)[0] > 23
        || (*time)[1] > 59 || (*time)[2] > 59) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // The day was checked only against 31, so dates such as 30 February are caught here.
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime((*time)[0], (*time)[1], (*time)[2]), Qt::UTC);
}

CookieStore::CookieStore(NowFn now) : now_(std::move(now)) {}

std::size_t CookieStore::IdentityHash::operator()(const Identity &identity) const
{
    // Covers the same four fields as Identity's comparison. identityOf has folded their case
    // already, so equal identities hash alike.
    return qHashMulti(0, identity.name, identity.domain, identity.path, identity.hostOnly);
}

QDateTime CookieStore::now() const
{
    return now_ ? now_().toUTC() : QDateTime::currentDateTimeUtc();
}

void CookieStore::dropExpired(const QDateTime &now)
{
    // The index is sorted by expiry, so the loop ends at the first live cookie. erase takes its
    // iterator by value, since it deletes the very index node that the iterator was read from.
    while (!byExpiry_.empty() && isExpired(byExpiry_.begin()->second->cookie, now)) {
        erase(byExpiry_.begin()->second);
    }
}

void CookieStore::storeFromResponse(const QList<QByteArray> &setCookieValues, const Url &requestUrl)
{
    // One time serves the whole answer; its new cookies then share a creation time, and
    // creationOrder tells them apart.
    const QDateTime current = now();
    // Expired ones first, so that the limits evict only live cookies.
    dropExpired(current);
    for (const QByteArray &header : setCookieValues) {
        auto parsed = parseSetCookie(header, requestUrl, current);
        if (parsed && admit(*parsed, requestUrl)) {
            store(std::move(parsed->cookie), current);
        }
    }
}

void CookieStore::store(Cookie cookie, const QDateTime &now)
{
    cookie.creation = now;
    cookie.lastAccess = now;
    cookie.creationOrder = nextOrder_++;
    // A renamed cookie may share its identity with another; the new one replaces them all and
    // keeps the earliest creation.
    const auto [begin, end] = byIdentity_.equal_range(identityOf(cookie));
    // erase removes nodes from byIdentity_, which would invalidate the range being walked, so the
    // matches are collected first.
    std::vector<Order::iterator> replaced;
    for (auto it = begin; it != end; ++it) {
        replaced.push_back(it->second);
    }
    for (const Order::iterator old : replaced) {
        if (old->cookie.creationOrder < cookie.creationOrder) {
            cookie.creation = old->cookie.creation;
            cookie.creationOrder = old->cookie.creationOrder;
        }
        erase(old);
    }
    // An expired cookie has removed its namesakes above and is not stored: this is how a server
    // deletes a cookie. A live replacement goes to the end of order_, though it keeps its earlier
    // creation for sorting the header.
    if (!isExpired(cookie, now)) {
        evictBeyondLimits(append(std::move(cookie))->site);
    }
}

CookieStore::Order::iterator CookieStore::append(Cookie cookie)
{
    Identity identity = identityOf(cookie);
    QString site = siteOf(identity.domain);
    // The entry goes into the list first because the indexes need its iterator; the three empty
    // places are then filled with its positions in them, which let erase unlink it without a
    // search.
    order_.push_back(Entry{std::move(cookie), identity, std::move(site), {}, {}, {}});
    const Order::iterator entry = std::prev(order_.end());
    byIdentity_.emplace(std::move(identity), entry);
    std::list<Order::iterator> &ofSite = bySite_[entry->site];
    entry->inSite = ofSite.insert(ofSite.end(), entry);
    std::list<Order::iterator> &ofDomain = byDomain_[entry->identity.domain];
    entry->inDomain = ofDomain.insert(ofDomain.end(), entry);
    if (entry->cookie.persistent) {
        entry->inExpiries = byExpiry_.emplace(entry->cookie.expiry, entry);
    }
    return entry;
}

void CookieStore::forgetIdentity(Order::iterator entry)
{
    // After a rename several entries may share one identity, so the iterator decides which node
    // goes. The lookup uses entry->identity, which must therefore still be the one it was filed
    // under.
    const auto [begin, end] = byIdentity_.equal_range(entry->identity);
    for (auto it = begin; it != end; ++it) {
        if (it->second == entry) {
            byIdentity_.erase(it);
            break;
        }
    }
}

void CookieStore::erase(Order::iterator entry)
{
    forgetIdentity(entry);
    const auto ofSite = bySite_.find(entry->site);
    ofSite->second.erase(entry->inSite);
    // Empty lists are removed with their key, so that sites without cookies leave nothing behind
    // in the map.
    if (ofSite->second.empty()) {
        bySite_.erase(ofSite);
    }
    const auto ofDomain = byDomain_.find(entry->identity.domain);
    ofDomain->second.erase(entry->inDomain);
    if (ofDomain->second.empty()) {
        byDomain_.erase(ofDomain);
    }
    if (entry->inExpiries) {
        byExpiry_.erase(*entry->inExpiries);
    }
    // This comes last, since the steps above read the entry's keys and positions.
    order_.erase(entry);
}

// The cookie just appended is the newest, so it never goes itself.
void CookieStore::evictBeyondLimits(const QString &site)
{
    // The site's list still holds the newest cookie, so erase never removes the list and this
    // reference stays valid. The site argument, which lives in that newest entry, survives for the
    // same reason.
    const std::list<Order::iterator> &ofSite = bySite_.at(site);
    while (ofSite.size() > kMaxCookiesPerSite) {
        erase(ofSite.front());
    }
    while (order_.size() > kMaxCookies) {
        erase(order_.begin());
    }
}

std::optional<QByteArray> CookieStore::cookieHeader(const Url &requestUrl)
{
    const QDateTime current = now();
    dropExpired(current);
    // Only a cookie of the host itself or of a domain above it may match (an address has none
    // above it); each one's own test still decides.
    const QString host = requestUrl.host().toLower();
    std::vector<Cookie *> matching;
    // Walks from the host upwards, one label at a time: for a.b.com, from is 0, 2 and 4, looking
    // up a.b.com, b.com and com, then -1 ends it. A host-only cookie of b.com is found on the way,
    // but maySendTo turns it away.
    for (qsizetype from = 0; from >= 0;) {
        const auto ofDomain = byDomain_.find(from == 0 ? host : host.sliced(from));
        if (ofDomain != byDomain_.end()) {
            for (const Order::iterator entry : ofDomain->second) {
                Cookie &cookie = entry->cookie;
                if (maySendTo(cookie, requestUrl.host(), requestUrl.isIpHost())
                    && pathMatch(requestUrl.path(), cookie.path)
                    && (!cookie.secure || requestUrl.isHttps())) {
                    matching.push_back(&cookie);
                }
            }
        }
        const qsizetype dot = requestUrl.isIpHost() ? -1 : host.indexOf(QLatin1Char('.'), from);
        from = dot < 0 ? -1 : dot + 1;
    }
    if (matching.empty()) {
        return std::nullopt;
    }
    // The order is whole (creationOrder differs between any two cookies), so the order in which
    // the domains were read does not show.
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
        header += cookie->name + '=' + cookie->value;
    }
    return header;
}

CookieStore::Order::iterator CookieStore::findFirstForHost(const QString &host)
{
    // Expired cookies go first so that none can be picked. Path and Secure play no part in this
    // search, unlike in cookieHeader.
    dropExpired(now());
    const QString lowered = host.toLower();
    const bool isIp = Url::isIpAddress(lowered);
    const auto found = std::find_if(order_.begin(), order_.end(), [&](const Entry &entry) {
        return maySendTo(entry.cookie, lowered, isIp);
    });
    if (found == order_.end()) {
        throw IndexError(QStringLiteral("List index out of bounds (0)"));
    }
    return found;
}

void CookieStore::renameFirstForHost(const QString &host, const QByteArray &name,
                                     const QByteArray &value)
{
    const Order::iterator entry = findFirstForHost(host);
    // The old identity must leave the index before the name changes, or it could no longer be
    // found. Domain, path and expiry stay as they are, so the other indexes need no update.
    // Another entry with the new identity is left alone until store replaces both.
    forgetIdentity(entry);
    entry->cookie.name = name;
    entry->cookie.value = value;
    entry->identity = identityOf(entry->cookie);
    byIdentity_.emplace(entry->identity, entry);
}

std::vector<Cookie> CookieStore::all() const
{
    // Nothing is dropped here, so the copy may include cookies that have expired since the last
    // cleanup.
    std::vector<Cookie> cookies;
    cookies.reserve(order_.size());
    for (const Entry &entry : order_) {
        cookies.push_back(entry.cookie);
    }
    return cookies;
}

}  // namespace marvex
