/*
 * Pins down how the cookie store admits, replaces, orders, expires and evicts cookies, and how
 * cookie dates are read. Set-Cookie values go in through storeFromResponse with the URL that
 * answered. Results come back through all(), which shows arrival order, or through cookieHeader,
 * which shows what a request to a URL would carry. Time comes from a callback over the fixture's
 * now, so a test ages cookies by moving that field before the call whose expiry handling it
 * checks.
 */
#include "http/CookieStore.h"
#include "http/Url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace marvex {
namespace {

// The parse result is dereferenced unchecked, so a test may pass only URLs that parse.
Url U(const char *text) { return *Url::parse(QString::fromUtf8(text)); }

// name=value of every cookie, in arrival order.
QList<QByteArray> namesOf(const CookieStore &store)
{
    QList<QByteArray> list;
    for (const Cookie &cookie : store.all()) {
        list << cookie.name + '=' + cookie.value;
    }
    return list;
}

// Holds one store and the clock it reads. Tests that need an empty store per table row build their
// own, with a callback over the same now.
class CookieStoreTest : public ::testing::Test {
protected:
    void set(const QByteArray &header, const char *url = "http://marvex/marvex/Login.aspx")
    {
        store.storeFromResponse({header}, U(url));
    }
    QByteArray header(const char *url)
    {
        // The marker keeps a request without any Cookie header apart from one whose header is
        // empty.
        return store.cookieHeader(U(url)).value_or(QByteArray("<none>"));
    }
    QList<QByteArray> names() const { return namesOf(store); }

    // Declared before the store, so it is initialised before the callback that reads it can run.
    QDateTime now{QDate(2024, 3, 1), QTime(12, 0), Qt::UTC};
    CookieStore store{[this] { return now; }};
};

TEST_F(CookieStoreTest, ParsesAndAdmitsCookies)
{
    struct Case {
        QByteArray header;
        const char *url;
        bool stored;
        const char *domain = "";
        bool hostOnly = true;
        const char *path = "";
    };
    const Case cases[] = {
        {"a=1", "http://marvex/marvex/Login.aspx", true, "marvex", true, "/marvex"},
        {" a = 1 ; Path=/x", "http://marvex/", true, "marvex", true, "/x"},
        {"a=1; Path=x", "http://marvex/p/q/r", true, "marvex", true, "/p/q"},
        {"a=1; Path=", "http://marvex/p", true, "marvex", true, "/"},
        {"a=1; Domain=.Example.COM", "http://www.example.com/", true, "example.com", false, "/"},
        {"a=1; Domain=www.example.com", "http://www.example.com/", true, "www.example.com", false,
         "/"},
        {"a=1; Domain=", "http://www.example.com/", true, "www.example.com", true, "/"},
        {"a=1; Domain=other.com", "http://www.example.com/", false},
        {"a=1; Domain=ample.com", "http://www.example.com/", false},
        {"a=1; Domain=sub.www.example.com", "http://www.example.com/", false},
        {"a=1; Domain=0.0.1", "http://127.0.0.1/", false},
        {"a=1; Domain=127.0.0.1", "http://127.0.0.1/", true, "127.0.0.1", false, "/"},
        {"a=1; Secure", "http://marvex/", false},
        {"a=1; Secure", "https://marvex/", true, "marvex", true, "/"},
        {"__Secure-a=1", "https://marvex/", false},
        {"__Secure-a=1; Secure; Domain=www.marvex.org", "https://www.marvex.org/", true,
         "www.marvex.org", false, "/"},
        {"__Host-a=1; Secure; Path=/", "https://marvex/x/y", true, "marvex", true, "/"},
        {"__Host-a=1; Secure", "https://marvex/x/y", false},
        {"__Host-a=1; Secure; Path=/; Domain=marvex", "https://marvex/", false},
        {"noequals", "http://marvex/", false},
        {"=value", "http://marvex/", false},
        {"a=1; Max-Age=0", "http://marvex/", false},
        {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "http://marvex/", false},
    };
    for (const Case &c : cases) {
        CookieStore fresh([this] { return now; });
        fresh.storeFromResponse({c.header}, U(c.url));
        // Must be an ASSERT: front() below would read an empty vector if the cookie had been
        // refused.
        ASSERT_EQ(fresh.all().size(), c.stored ? 1u : 0u) << c.header.constData();
        if (c.stored) {
            const Cookie cookie = fresh.all().front();
            // Only the first character is compared, which is enough to show that the spaces around
            // the name in " a = 1 " were dropped.
            EXPECT_EQ(cookie.name.front(), c.header.trimmed().front()) << c.header.constData();
            EXPECT_EQ(cookie.domain, QString::fromUtf8(c.domain)) << c.header.constData();
            EXPECT_EQ(cookie.hostOnly, c.hostOnly) << c.header.constData();
            EXPECT_EQ(cookie.path, QString::fromUtf8(c.path)) << c.header.constData();
        }
    }
}

// Max-Age beats Expires, so a lives ten seconds despite its 1970 date. An unreadable Max-Age is
// passed over and leaves Expires in force, as in b; of two readable ones the last counts, so d
// gets 60 and not -5. With no usable lifetime, c is a session cookie.
TEST_F(CookieStoreTest, RecordsLifetimeAndFlags)
{
    set("a=1; Max-Age=10; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict",
        "http://m/");
    set("b=2; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=oops; SameSite=lax", "http://m/");
    set("c=3; Expires=garbage; SameSite=weird", "http://m/");
    set("d=\"quoted\"; max-age=-5; Max-Age=60", "http://m/");
    const std::vector<Cookie> all = store.all();
    ASSERT_EQ(all.size(), 4u);
    const Cookie &a = all[0];
    EXPECT_TRUE(a.persistent);
    EXPECT_EQ(a.expiry, now.addSecs(10));
    EXPECT_TRUE(a.httpOnly);
    EXPECT_EQ(a.sameSite, SameSite::Strict);
    const Cookie &b = all[1];
    EXPECT_EQ(b.expiry, QDateTime(QDate(2100, 6, 9), QTime(10, 18, 14), Qt::UTC));
    EXPECT_EQ(b.sameSite, SameSite::Lax);
    const Cookie &c = all[2];
    EXPECT_FALSE(c.persistent);
    EXPECT_EQ(c.sameSite, SameSite::None);
    // The quotes belong to the value and are kept, so they go back to the server too.
    EXPECT_EQ(all[3].value, QByteArray("\"quoted\""));
    EXPECT_EQ(all[3].expiry, now.addSecs(60));
}

TEST_F(CookieStoreTest, ReplacementMovesToTheEndAndKeepsCreationTime)
{
    set("A=1; Path=/");
    set("B=1; Path=/");
    const QDateTime createdA = store.all()[0].creation;
    // Without this step a creation time taken anew would equal the old one, and the check below
    // could not tell them apart. A and B themselves share one timestamp, so the header order
    // expected below cannot come from the times alone.
    now = now.addSecs(30);
    set("a=2; Path=/");  // names, domains and paths compare without regard to case
    EXPECT_EQ(names(), (QList<QByteArray>{"B=1", "a=2"}));
    EXPECT_EQ(store.all()[1].creation, createdA);
    EXPECT_EQ(store.all().at(0).name, "B");
    // Creation order, not arrival, sorts equal path lengths in the header.
    EXPECT_EQ(header("http://marvex/"), "a=2; B=1");
}

// The deleting cookie needs the same name, domain and path, but its value does not matter. SID
// with Path=/ removes sid at /, while the one at /other stays because its path differs.
TEST_F(CookieStoreTest, ExpiredCookieDeletesTheStoredOneOfTheSameIdentity)
{
    set("sid=1; Path=/");
    set("sid=1; Path=/other");
    set("keep=1; Path=/");
    set("SID=x; Path=/; Max-Age=0");
    EXPECT_EQ(names(), (QList<QByteArray>{"sid=1", "keep=1"}));
    EXPECT_EQ(store.all()[0].path, QStringLiteral("/other"));
    set("keep=; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(names(), (QList<QByteArray>{"sid=1"}));
}

// Both cookies share name, domain and default path and differ only in the flag, so the second must
// not replace the first.
TEST_F(CookieStoreTest, HostOnlyFlagIsPartOfTheIdentity)
{
    set("s=host", "http://marvex.example.org/");
    set("s=domain; Domain=marvex.example.org", "http://marvex.example.org/");
    EXPECT_EQ(store.all().size(), 2u);
}

TEST_F(CookieStoreTest, ExpiredCookiesLeaveBeforeEachRequestAndTheFirstMovesOn)
{
    set("A=1; Path=/; Max-Age=10");
    set("B=1; Path=/");
    EXPECT_EQ(store.all().at(0).name, "A");
    // Eleven seconds against a Max-Age of 10 puts A past its expiry, while B, a session cookie, is
    // untouched by time.
    now = now.addSecs(11);
    // This request must come before the size check: building its header is what removes A from the
    // store.
    EXPECT_EQ(header("http://marvex/"), "B=1");
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(store.all().at(0).name, "B");
    // Without a request in between as well: the rename passes over a cookie that has expired.
    set("B=; Path=/; Max-Age=0");
    set("C=1; Path=/; Max-Age=10");
    set("D=1; Path=/");
    now = now.addSecs(11);
    // By now B has been deleted and C has expired, so D is the first live cookie and becomes R=1.
    // Had C been chosen, the header would not contain R at all.
    store.renameFirstForHost(QStringLiteral("marvex"), "R", "1");
    EXPECT_EQ(header("http://marvex/"), "R=1");
}

// Cookies set without Domain go back to their exact host only; dom, set with Domain=example.com,
// reaches the subdomains too.
TEST_F(CookieStoreTest, CookieHeaderMatchesDomainPathAndSecurity)
{
    store.storeFromResponse({"root=r; Path=/", "deep=d; Path=/marvex/Core", "mid=m; Path=/marvex",
                             "dom=x; Domain=example.com; Path=/", "sec=s; Secure; Path=/"},
                            U("https://www.example.com/"));
    store.storeFromResponse({"host=h; Path=/"}, U("http://example.com/"));
    struct Case {
        const char *url;
        QByteArray expected;
    };
    // Longer paths come first, and equal ones keep creation order. Paths match without regard to
    // case but only at a segment boundary, so /marvex covers /MARVEX and /marvex/ but not
    // /marvexx. The secure cookie appears only in the https row.
    const Case cases[] = {
        {"https://www.example.com/marvex/core/x", "deep=d; mid=m; root=r; dom=x; sec=s"},
        {"http://www.example.com/MARVEX", "mid=m; root=r; dom=x"},
        {"http://www.example.com/marvexx", "root=r; dom=x"},
        {"http://www.example.com/marvex/", "mid=m; root=r; dom=x"},
        {"http://a.b.example.com/", "dom=x"},
        {"http://WWW.Example.COM/marvex", "mid=m; root=r; dom=x"},
        {"http://example.com/", "dom=x; host=h"},
        {"http://sub.example.com/", "dom=x"},
        {"http://other.com/", "<none>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(header(c.url), c.expected) << c.url;
    }
}

TEST_F(CookieStoreTest, FirstCookieIsRenamedInPlaceAndMissingOneIsAnIndexError)
{
    // An empty store throws as well, so a caller has to expect IndexError before any cookie has
    // arrived.
    EXPECT_THROW(store.renameFirstForHost(QStringLiteral("marvex"), "x", "y"), IndexError);
    store.storeFromResponse({"tg=1; Path=/"}, U("https://api.telegram.org/bot/x"));
    set("ASP.NET_SessionId=abc; Path=/");
    set("token=t; Path=/");
    // The earliest cookie of all is Telegram's; the earliest the host may be sent is renamed.
    store.renameFirstForHost(QStringLiteral("Marvex"), "renamed", "v2");
    // The rename sets name and value together and keeps the cookie's place, so it still comes
    // before token.
    EXPECT_EQ(header("http://marvex/"), "renamed=v2; token=t");
    EXPECT_EQ(store.all()[1].name, "renamed");
    // The store is not empty here; what counts is that none of its cookies may be sent to this
    // host.
    EXPECT_THROW(store.renameFirstForHost(QStringLiteral("elsewhere"), "x", "y"), IndexError);
    // The renamed cookie is found under its new name only: the old name is a new cookie, the
    // new one replaces it in place of the order's end.
    set("ASP.NET_SessionId=again; Path=/");
    set("RENAMED=v3; Path=/");
    EXPECT_EQ(names(),
              (QList<QByteArray>{"tg=1", "token=t", "ASP.NET_SessionId=again", "RENAMED=v3"}));
}

// Names and values are octets: any charset, even broken UTF-8, goes back as it came. Only ASCII
// letters fold when names are matched, so no two distinct octet names merge.
TEST_F(CookieStoreTest, KeepsNameAndValueOctets)
{
    store.storeFromResponse({"w1251=\xCF\xF0\xE8\xE2\xE5\xF2", "utf8=\xD0\x9F\xD1\x80\xD0\xB8",
                             "\xC9=upper", "\xE9=lower", "broken=\xFF\xFE\x80", "SID=1"},
                            U("http://marvex/"));
    set("sid=2", "http://marvex/");
    // The bytes C9 and E9 are one letter in two cases in Latin-1, yet both cookies stay. SID and
    // sid differ in ASCII letters only, so sid=2 replaces SID=1. It is set from the same URL
    // because the default one would give it another path and thus another identity.
    EXPECT_EQ(header("http://marvex/"),
              "w1251=\xCF\xF0\xE8\xE2\xE5\xF2; utf8=\xD0\x9F\xD1\x80\xD0\xB8; \xC9=upper; "
              "\xE9=lower; broken=\xFF\xFE\x80; sid=2");
}

// A Domain that is a public suffix would send the cookie to every site under it; the host that
// is itself a suffix keeps the cookie for itself alone.
TEST_F(CookieStoreTest, RefusesPublicSuffixDomains)
{
    struct Case {
        QByteArray header;
        const char *url;
        bool stored;
        const char *domain = "";
        bool hostOnly = true;
    };
    // Where the host equals a suffix it names, the cookie is stored but turned host-only, as for
    // co.uk, localhost and marvex. Under an ordinary parent such as example.org it stays a domain
    // cookie with hostOnly false.
    const Case cases[] = {
        {"a=1; Domain=org", "http://shop.example.org/", false},
        {"a=1; Domain=.ORG", "http://shop.example.org/", false},
        {"a=1; Domain=ru", "http://www.example.ru/", false},
        {"a=1; Domain=com.ru", "http://shop.com.ru/", false},
        {"a=1; Domain=co.uk", "http://shop.co.uk/", false},
        {"a=1; Domain=github.io", "http://someone.github.io/", false},  // a private registry
        {"a=1; Domain=local", "http://marvex.local/", false},  // unlisted: one label is a suffix
        {"a=1; Domain=example.org", "http://shop.example.org/", true, "example.org", false},
        {"a=1; Domain=shop.com.ru", "http://www.shop.com.ru/", true, "shop.com.ru", false},
        {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", true, "example.co.uk", false},
        {"a=1; Domain=corp.local", "http://marvex.corp.local/", true, "corp.local", false},
        {"a=1; Domain=co.uk", "http://co.uk/", true, "co.uk", true},
        {"a=1; Domain=.Localhost", "http://localhost/", true, "localhost", true},
        {"a=1; Domain=marvex", "http://marvex/", true, "marvex", true},
    };
    for (const Case &c : cases) {
        CookieStore fresh([this] { return now; });
        fresh.storeFromResponse({c.header}, U(c.url));
        ASSERT_EQ(fresh.all().size(), c.stored ? 1u : 0u) << c.header.constData() << " " << c.url;
        if (c.stored) {
            EXPECT_EQ(fresh.all().front().domain, QString::fromUtf8(c.domain)) << c.url;
            EXPECT_EQ(fresh.all().front().hostOnly, c.hostOnly) << c.url;
        }
    }
    store.storeFromResponse({"own=1; Domain=co.uk"}, U("http://co.uk/"));
    EXPECT_EQ(header("http://co.uk/"), "own=1");
    // The subdomain gets nothing, which shows that the host-only flag is obeyed when sending and
    // not merely recorded.
    EXPECT_EQ(header("http://shop.co.uk/"), "<none>");
}

// The count limits evict the earliest arrivals; the size limit refuses the cookie itself.
TEST_F(CookieStoreTest, KeepsTheLimitsEvictingTheEarliestArrivals)
{
    // Sends count cookies in one response, numbered from 0, so a lower number means an earlier
    // arrival and the expected survivors can be read off the names.
    const auto many = [](CookieStore &s, const char *url, int count, const QByteArray &prefix) {
        QList<QByteArray> values;
        for (int i = 0; i < count; ++i) {
            values << prefix + QByteArray::number(i) + "=v";
        }
        s.storeFromResponse(values, U(url));
    };
    // The fill runs on an empty store. firstTwo may list fewer than two cookies, and then only
    // those listed are compared.
    struct Case {
        const char *name;
        std::function<void(CookieStore &)> fill;
        std::size_t size;
        QList<QByteArray> firstTwo;  // the store's first two cookies afterwards
        QList<QByteArray> gone;      // names no longer stored
    };
    const QByteArray name4095(4095, 'n');
    const Case cases[] = {
        {"4096 bytes of name and value fit",
         [&](CookieStore &s) {
             // The "=" is not counted: 4095 + 1 bytes fit, 4095 + 2 do not. Both cookies have the
             // same name, so the size would be 1 either way; the surviving value "v" is what
             // proves the second was refused.
             s.storeFromResponse({name4095 + "=v", name4095 + "=vv"}, U("http://m/"));
         },
         1,
         {name4095 + "=v"},
         {}},
        {"one domain keeps 50",
         [&](CookieStore &s) { many(s, "http://m/", 52, "c"); },
         50,
         {"c2=v", "c3=v"},
         {"c0", "c1"}},
        {"the domain's own earliest goes, not another's",
         [&](CookieStore &s) {
             // The cookie of x arrived first of all, yet the 51st of m pushes out c0, leaving 1 +
             // 50.
             s.storeFromResponse({"other=v"}, U("http://x/"));
             many(s, "http://m/", 51, "c");
         },
         51,
         {"other=v", "c1=v"},
         {"c0"}},
        {"a domain cookie counts with the host's",
         [&](CookieStore &s) {
             // The domain cookie and the 50 host cookies make 51 for one site, so d, the earliest,
             // goes.
             s.storeFromResponse({"d=v; Domain=example.org"}, U("http://example.org/"));
             many(s, "http://example.org/", 50, "c");
         },
         50,
         {"c0=v", "c1=v"},
         {"d"}},
        {"a replacement is no new cookie",
         [&](CookieStore &s) {
             many(s, "http://m/", 50, "c");
             // C0 takes the place of c0 in the count, so nothing is evicted, but it moves to the
             // end and c1 becomes first.
             s.storeFromResponse({"C0=again"}, U("http://m/"));
         },
         50,
         {"c1=v", "c2=v"},
         {"c0"}},
        {"subdomains share their site's 50",
         [&](CookieStore &s) {
             // Together 60 cookies for example.org: the ten earliest, a0 to a9, are evicted
             // although neither host alone exceeds 50.
             many(s, "http://a.example.org/", 30, "a");
             many(s, "http://b.example.org/", 30, "b");
         },
         50,
         {"a10=v", "a11=v"},
         {"a0", "a9"}},
        {"sites each keep 50",
         [&](CookieStore &s) {
             many(s, "http://a/", 50, "a");
             many(s, "http://b/", 50, "b");
         },
         100,
         {"a0=v", "a1=v"},
         {}},
        {"the store keeps 3000",
         [&](CookieStore &s) {
             // 61 sites of 50 make 3050, so the 50 cookies of d0 go, although no site is over its
             // own limit. The one from z then makes 3001 and pushes out d1-0.
             for (int d = 0; d < 61; ++d) {
                 many(s, QByteArray("http://d" + QByteArray::number(d) + "/").constData(), 50,
                      "d" + QByteArray::number(d) + "-");
             }
             s.storeFromResponse({"last=v"}, U("http://z/"));
         },
         3000,
         {"d1-1=v", "d1-2=v"},
         {"d0-0", "d0-49", "d1-0"}},
    };
    for (const Case &c : cases) {
        CookieStore fresh([this] { return now; });
        c.fill(fresh);
        const std::vector<Cookie> all = fresh.all();
        EXPECT_EQ(all.size(), c.size) << c.name;
        QList<QByteArray> firstTwo;
        // The bound matters for the first case, whose store holds a single cookie.
        for (std::size_t i = 0; i < std::min<std::size_t>(2, all.size()); ++i) {
            firstTwo << all[i].name + '=' + all[i].value;
        }
        EXPECT_EQ(firstTwo.mid(0, c.firstTwo.size()), c.firstTwo) << c.name;
        for (const QByteArray &gone : c.gone) {
            // Names are compared here octet by octet, unlike in the store, so C0 does not count as
            // c0 still being present.
            EXPECT_FALSE(std::any_of(all.begin(), all.end(),
                                     [&](const Cookie &k) { return k.name == gone; }))
                << c.name << ": " << gone.constData();
        }
    }
}

// Expired cookies leave before the limits count, so they never push out a live one.
TEST_F(CookieStoreTest, ExpiredCookiesDoNotCountTowardsTheLimits)
{
    set("live=1; Path=/", "http://m/");
    set("old=1; Path=/; Max-Age=10", "http://m/");
    // Leaves one live cookie and one expired. With the 49 added next the live total is exactly 50;
    // were old still counted it would be 51, and live, the earliest arrival, would be evicted.
    now = now.addSecs(11);
    QList<QByteArray> values;
    for (int i = 0; i < 49; ++i) {
        values << "c" + QByteArray::number(i) + "=v; Path=/";
    }
    store.storeFromResponse(values, U("http://m/"));
    EXPECT_EQ(store.all().size(), 50u);
    EXPECT_EQ(store.all().at(0).name, "live");
}

// Day, month, year and time are recognised by their shape, so they may come in any order and with
// dashes between them. Weekday and zone are ignored, and text after the day's digits, as in
// "06garbage", does no harm.
TEST(CookieDateTest, ParsesTheRfc6265DateGrammar)
{
    const QDateTime expected(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    for (const char *text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
          "Sun Nov  6 08:49:37 1994", "6 november 1994 8:49:37", "08:49:37 1994 Nov 06garbage"}) {
        EXPECT_EQ(parseCookieDate(text), expected) << text;
    }
    EXPECT_EQ(parseCookieDate("Wed, 01 Jan 2069 00:00:00 GMT")->date().year(), 2069);
    // The two-digit years 70 and 94 belong to the 1900s. The weekday is wrong for this date, and
    // the date is read all the same.
    EXPECT_EQ(parseCookieDate("Wed, 01 Jan 70 00:00:00 GMT")->date().year(), 1970);
    // Each text breaks one rule: nothing given, no time, a day out of range or absent from its
    // month, a year before 1601, an hour or minute too large, an unknown month, a year of five
    // digits. The result is empty then, not a date adjusted to fit.
    for (const char *bad :
         {"", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37", "30 Feb 2024 00:00:00",
          "06 Nov 1600 08:49:37", "06 Nov 1994 24:00:00", "06 Nov 1994 08:60:00",
          "06 Xyz 1994 08:49:37", "06 Nov 19941 08:49:37"}) {
        EXPECT_FALSE(parseCookieDate(bad)) << bad;
    }
}

}  // namespace
}  // namespace marvex
