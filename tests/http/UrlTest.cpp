#include "monitor/Url.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

TEST(UrlTest, TakesUrlsApart) {
    struct Case {
        const char *text;
        const char *host;
        int port;
        const char *target;
        const char *hostHeader;
    };
    const Case cases[] = {
        {"http://marvex/marvex/Main.aspx", "marvex", 80, "/marvex/Main.aspx", "marvex"},
        {"HTTP://Marvex.Local:8080", "marvex.local", 8080, "/", "marvex.local:8080"},
        {"https://api.telegram.org/bot1:A/sendmessage?chat_id=1&text=a%20b#top", "api.telegram.org",
         443, "/bot1:A/sendmessage?chat_id=1&text=a%20b", "api.telegram.org"},
        {"https://h:443/x", "h", 443, "/x", "h"},
        {"http://h:443/x", "h", 443, "/x", "h:443"},
        {"http://h\\marvex\\Main.aspx?a=\\b", "h", 80, "/marvex/Main.aspx?a=\\b", "h"},
        {"http://user:pw@h/p?", "h", 80, "/p?", "h"},
        {"http://[::1]:81/p", "::1", 81, "/p", "[::1]:81"},
        {"http://h/a b%zz", "h", 80, "/a b%zz", "h"},
    };
    for (const Case &c : cases) {
        const auto url = Url::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host(), QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->requestTarget(), QString::fromUtf8(c.target)) << c.text;
        EXPECT_EQ(url->hostHeader(), QString::fromUtf8(c.hostHeader)) << c.text;
    }
    for (const char *bad : {"ftp://h/", "/relative", "http://", "http://h:0/", "http://h:99999/",
                            "http://h:8a/", "mailto:x@y"}) {
        EXPECT_FALSE(Url::parse(QString::fromUtf8(bad))) << bad;
    }
}

TEST(UrlTest, ResolvesReferencesByRfc3986) {
    const auto base = Url::parse(QStringLiteral("http://a:8080/b/c/d;p?q"));
    ASSERT_TRUE(base);
    const std::pair<const char *, const char *> cases[] = {
        {"g", "http://a:8080/b/c/g"},
        {"./g", "http://a:8080/b/c/g"},
        {"g/", "http://a:8080/b/c/g/"},
        {"/g", "http://a:8080/g"},
        {"//g", "http://g/"},
        {"?y", "http://a:8080/b/c/d;p?y"},
        {"g?y", "http://a:8080/b/c/g?y"},
        {"#s", "http://a:8080/b/c/d;p?q"},
        {"", "http://a:8080/b/c/d;p?q"},
        {".", "http://a:8080/b/c/"},
        {"..", "http://a:8080/b/"},
        {"../g", "http://a:8080/b/g"},
        {"../../../g", "http://a:8080/g"},
        {"/./g", "http://a:8080/g"},
        {"g/../h", "http://a:8080/b/c/h"},
        {"https://other/x/../y", "https://other/y"},
        {"..\\up", "http://a:8080/b/up"},
    };
    for (const auto &[reference, expected] : cases) {
        const auto resolved = base->resolved(QString::fromUtf8(reference));
        ASSERT_TRUE(resolved) << reference;
        const auto want = Url::parse(QString::fromUtf8(expected));
        EXPECT_EQ(resolved->scheme(), want->scheme()) << reference;
        EXPECT_EQ(resolved->host(), want->host()) << reference;
        EXPECT_EQ(resolved->port(), want->port()) << reference;
        EXPECT_EQ(resolved->requestTarget(), want->requestTarget()) << reference;
    }
    const auto marvex = Url::parse(QStringLiteral("http://m/marvex/CoreHost/Auth/Terminate"));
    EXPECT_EQ(marvex->resolved(QStringLiteral("Main.aspx"))->requestTarget(),
              QStringLiteral("/marvex/CoreHost/Auth/Main.aspx"));
    EXPECT_FALSE(marvex->resolved(QStringLiteral("ftp://elsewhere/")));
}

TEST(UrlTest, OriginIsSchemeHostAndPort) {
    const auto a = Url::parse(QStringLiteral("http://h/x"));
    EXPECT_TRUE(a->sameOrigin(*Url::parse(QStringLiteral("http://H:80/y?z"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("https://h/x"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("http://h:81/x"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("http://g/x"))));
}

}  // namespace
}  // namespace marvex
