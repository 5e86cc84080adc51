#include "monitor/CookieStore.h"
#include "monitor/Url.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

Url U(const char *text) { return *Url::parse(QString::fromUtf8(text)); }

class CookieStoreTest : public ::testing::Test {
protected:
    void set(const QByteArray &header, const char *url = "http://marvex/marvex/Login.aspx") {
        store.storeFromResponse({header}, U(url));
    }
    QByteArray header(const char *url) {
        return store.cookieHeader(U(url)).value_or(QByteArray("<none>"));
    }
    QStringList names() const {
        QStringList list;
        for (const Cookie &cookie : store.all()) {
            list << cookie.name + QLatin1Char('=') + cookie.value;
        }
        return list;
    }

    QDateTime now{QDate(2024, 3, 1), QTime(12, 0), Qt::UTC};
    CookieStore store{[this] { return now; }};
};

TEST_F(CookieStoreTest, ParsesAndAdmitsCookies) {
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
        {"a=1; Domain=www.example.com", "http://www.example.com/", true, "www.example.com", false, "/"},
        {"a=1; Domain=", "http://www.example.com/", true, "www.example.com", true, "/"},
        {"a=1; Domain=other.com", "http://www.example.com/", false},
        {"a=1; Domain=ample.com", "http://www.example.com/", false},
        {"a=1; Domain=sub.www.example.com", "http://www.example.com/", false},
        {"a=1; Domain=0.0.1", "http://127.0.0.1/", false},
        {"a=1; Domain=127.0.0.1", "http://127.0.0.1/", true, "127.0.0.1", false, "/"},
        {"a=1; Secure", "http://marvex/", false},
        {"a=1; Secure", "https://marvex/", true, "marvex", true, "/"},
        {"__Secure-a=1", "https://marvex/", false},
        {"__Secure-a=1; Secure; Domain=marvex", "https://marvex/", true, "marvex", false, "/"},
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
        ASSERT_EQ(fresh.all().size(), c.stored ? 1u : 0u) << c.header.constData();
        if (c.stored) {
            const Cookie &cookie = fresh.all().front();
            EXPECT_EQ(cookie.name.front(), QLatin1Char(c.header.trimmed().front())) << c.header.constData();
            EXPECT_EQ(cookie.domain, QString::fromUtf8(c.domain)) << c.header.constData();
            EXPECT_EQ(cookie.hostOnly, c.hostOnly) << c.header.constData();
            EXPECT_EQ(cookie.path, QString::fromUtf8(c.path)) << c.header.constData();
        }
    }
}

TEST_F(CookieStoreTest, RecordsLifetimeAndFlags) {
    set("a=1; Max-Age=10; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict", "http://m/");
    set("b=2; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=oops; SameSite=lax", "http://m/");
    set("c=3; Expires=garbage; SameSite=weird", "http://m/");
    set("d=\"quoted\"; max-age=-5; Max-Age=60", "http://m/");
    ASSERT_EQ(store.all().size(), 4u);
    const Cookie &a = store.all()[0];
    EXPECT_TRUE(a.persistent);
    EXPECT_EQ(a.expiry, now.addSecs(10));
    EXPECT_TRUE(a.httpOnly);
    EXPECT_EQ(a.sameSite, SameSite::Strict);
    const Cookie &b = store.all()[1];
    EXPECT_EQ(b.expiry, QDateTime(QDate(2100, 6, 9), QTime(10, 18, 14), Qt::UTC));
    EXPECT_EQ(b.sameSite, SameSite::Lax);
    const Cookie &c = store.all()[2];
    EXPECT_FALSE(c.persistent);
    EXPECT_EQ(c.sameSite, SameSite::None);
    EXPECT_EQ(store.all()[3].value, QStringLiteral("\"quoted\""));
    EXPECT_EQ(store.all()[3].expiry, now.addSecs(60));
}

TEST_F(CookieStoreTest, ReplacementMovesToTheEndAndKeepsCreationTime) {
    set("A=1; Path=/");
    set("B=1; Path=/");
    const QDateTime createdA = store.all()[0].creation;
    now = now.addSecs(30);
    set("a=2; Path=/");  // names, domains and paths compare without regard to case
    EXPECT_EQ(names(), (QStringList{QStringLiteral("B=1"), QStringLiteral("a=2")}));
    EXPECT_EQ(store.all()[1].creation, createdA);
    EXPECT_EQ(store.first().name, QStringLiteral("B"));
    // Creation order, not arrival, sorts equal path lengths in the header.
    EXPECT_EQ(header("http://marvex/"), "a=2; B=1");
}

TEST_F(CookieStoreTest, ExpiredCookieDeletesTheStoredOneOfTheSameIdentity) {
    set("sid=1; Path=/");
    set("sid=1; Path=/other");
    set("keep=1; Path=/");
    set("SID=x; Path=/; Max-Age=0");
    EXPECT_EQ(names(), (QStringList{QStringLiteral("sid=1"), QStringLiteral("keep=1")}));
    EXPECT_EQ(store.all()[0].path, QStringLiteral("/other"));
    set("keep=; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(names(), (QStringList{QStringLiteral("sid=1")}));
}

TEST_F(CookieStoreTest, HostOnlyFlagIsPartOfTheIdentity) {
    set("s=host", "http://marvex/");
    set("s=domain; Domain=marvex", "http://marvex/");
    EXPECT_EQ(store.all().size(), 2u);
}

TEST_F(CookieStoreTest, ExpiredCookiesLeaveBeforeEachRequestAndTheFirstMovesOn) {
    set("A=1; Path=/; Max-Age=10");
    set("B=1; Path=/");
    EXPECT_EQ(store.first().name, QStringLiteral("A"));
    now = now.addSecs(11);
    EXPECT_EQ(header("http://marvex/"), "B=1");
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(store.first().name, QStringLiteral("B"));
}

TEST_F(CookieStoreTest, CookieHeaderMatchesDomainPathAndSecurity) {
    store.storeFromResponse({"root=r; Path=/", "deep=d; Path=/marvex/Core", "mid=m; Path=/marvex",
                             "dom=x; Domain=example.com; Path=/", "sec=s; Secure; Path=/"},
                            U("https://www.example.com/"));
    store.storeFromResponse({"host=h; Path=/"}, U("http://example.com/"));
    struct Case {
        const char *url;
        QByteArray expected;
    };
    const Case cases[] = {
        {"https://www.example.com/marvex/core/x", "deep=d; mid=m; root=r; dom=x; sec=s"},
        {"http://www.example.com/MARVEX", "mid=m; root=r; dom=x"},
        {"http://www.example.com/marvexx", "root=r; dom=x"},
        {"http://www.example.com/marvex/", "mid=m; root=r; dom=x"},
        {"http://a.b.example.com/", "dom=x"},
        {"http://example.com/", "dom=x; host=h"},
        {"http://sub.example.com/", "dom=x"},
        {"http://other.com/", "<none>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(header(c.url), c.expected) << c.url;
    }
}

TEST_F(CookieStoreTest, FirstCookieIsRenamedInPlaceAndMissingOneIsAnIndexError) {
    EXPECT_THROW(store.first(), IndexError);
    EXPECT_THROW(store.firstForHost(QStringLiteral("marvex")), IndexError);
    store.storeFromResponse({"tg=1; Path=/"}, U("https://api.telegram.org/bot/x"));
    set("ASP.NET_SessionId=abc; Path=/");
    set("token=t; Path=/");
    EXPECT_EQ(store.first().name, QStringLiteral("tg"));
    Cookie &session = store.firstForHost(QStringLiteral("Marvex"));
    EXPECT_EQ(session.name, QStringLiteral("ASP.NET_SessionId"));
    session.name = QStringLiteral("renamed");
    session.value = QStringLiteral("v2");
    EXPECT_EQ(header("http://marvex/"), "renamed=v2; token=t");
    EXPECT_EQ(store.all()[1].name, QStringLiteral("renamed"));
    EXPECT_THROW(store.firstForHost(QStringLiteral("elsewhere")), IndexError);
}

TEST(CookieDateTest, ParsesTheRfc6265DateGrammar) {
    const QDateTime expected(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    for (const char *text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "6 november 1994 8:49:37",
                             "08:49:37 1994 Nov 06garbage"}) {
        EXPECT_EQ(ParseCookieDate(text), expected) << text;
    }
    EXPECT_EQ(ParseCookieDate("Wed, 01 Jan 2069 00:00:00 GMT")->date().year(), 2069);
    EXPECT_EQ(ParseCookieDate("Wed, 01 Jan 70 00:00:00 GMT")->date().year(), 1970);
    for (const char *bad : {"", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37", "30 Feb 2024 00:00:00",
                            "06 Nov 1600 08:49:37", "06 Nov 1994 24:00:00", "06 Nov 1994 08:60:00",
                            "06 Xyz 1994 08:49:37", "06 Nov 19941 08:49:37"}) {
        EXPECT_FALSE(ParseCookieDate(bad)) << bad;
    }
}

}  // namespace
}  // namespace marvex
