/*
 * Checks how Url splits a text into host, port, request target and Host header, how it resolves a
 * reference against a base, and what then stands on a request line. The parsing tests compare a
 * parsed text with literal parts; the resolving tests parse a base, hand resolved() raw bytes and
 * compare the result with a second parsed URL or a literal target. The last test sends references
 * like these through HttpSession as redirects and reads the second request that ScriptedServer
 * recorded.
 */
#include "http/HttpSession.h"
#include "http/Url.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

TEST(UrlTest, TakesUrlsApart)
{
    struct Case {
        const char *text;
        // Compared in lower case and without the brackets of an IPv6 literal: "[::1]:81" gives the
        // host "::1", while the Host header puts the brackets back.
        const char *host;
        int port;
        // Path and query as they go on the request line. A missing path becomes "/", the fragment
        // is dropped, and a backslash turns into a slash in the path but stays after the "?".
        const char *target;
        // The port is left out when it is the default of the scheme: 443 vanishes for https but is
        // written as "h:443" for http.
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
        // ASSERT rather than EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host(), QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->requestTarget(), QString::fromUtf8(c.target)) << c.text;
        EXPECT_EQ(url->hostHeader(), QString::fromUtf8(c.hostHeader)) << c.text;
    }
    // The refused ports are 0, 99999, which is above 65535, and "8a", which is not a number
    // throughout. The other texts have a scheme other than http and https, no scheme, or no host.
    for (const char *bad : {"ftp://h/", "/relative", "http://", "http://h:0/", "http://h:99999/",
                            "http://h:8a/", "mailto:x@y"}) {
        EXPECT_FALSE(Url::parse(QString::fromUtf8(bad))) << bad;
    }
}

TEST(UrlTest, ResolvesReferencesByRfc3986)
{
    // The last segment "d;p" is what a relative path replaces, so "g" lands at /b/c/g; the query
    // survives only where the reference has neither a path nor a query of its own.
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
        const auto resolved = base->resolved(QByteArray(reference));
        ASSERT_TRUE(resolved) << reference;
        // The expected text is parsed as well, so both sides have their default port filled in and
        // can be compared part by part.
        const auto want = Url::parse(QString::fromUtf8(expected));
        EXPECT_EQ(resolved->scheme(), want->scheme()) << reference;
        EXPECT_EQ(resolved->host(), want->host()) << reference;
        EXPECT_EQ(resolved->port(), want->port()) << reference;
        EXPECT_EQ(resolved->requestTarget(), want->requestTarget()) << reference;
    }
    // This base has no slash at its end, so "Terminate" counts as a file name and is replaced,
    // while the directory Auth stays.
    const auto marvex = Url::parse(QStringLiteral("http://m/marvex/CoreHost/Auth/Terminate"));
    EXPECT_EQ(marvex->resolved("Main.aspx")->requestTarget(),
              QStringLiteral("/marvex/CoreHost/Auth/Main.aspx"));
    EXPECT_FALSE(marvex->resolved("ftp://elsewhere/"));
}

// A scheme with no authority is the base's scheme written out (RFC 3986 5.2.2, the
// backward-compatible reading) and never names a host; another scheme without one is refused.
// A first segment with a colon is a scheme only when it is spelled as one.
TEST(UrlTest, SchemeWithoutAuthorityNeverInventsAHost)
{
    const auto base = Url::parse(QStringLiteral("http://a/b/c/d"));
    // "my file" holds a blank and so cannot be a scheme; the text is a relative path, and its
    // blank comes out as %20. A bare "http:" is an empty reference and gives the base back with
    // its path whole.
    const std::pair<const char *, const char *> cases[] = {
        {"http:g", "http://a/b/c/g"},
        {"HTTP:g?y", "http://a/b/c/g?y"},
        {"http:/x/./y", "http://a/x/y"},
        {"http:", "http://a/b/c/d"},
        {"my file:x", "http://a/b/c/my%20file:x"},
    };
    for (const auto &[reference, expected] : cases) {
        const auto resolved = base->resolved(QByteArray(reference));
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->host(), QStringLiteral("a")) << reference;
        EXPECT_EQ(resolved->scheme(), QStringLiteral("http")) << reference;
        // Url::parse keeps a blank as it is, so the table has to spell the expected target with
        // %20 already in it.
        EXPECT_EQ(resolved->requestTarget(),
                  Url::parse(QString::fromUtf8(expected))->requestTarget())
            << reference;
    }
    for (const char *refused : {"https:g", "https:/x"}) {
        EXPECT_FALSE(base->resolved(QByteArray(refused))) << refused;
    }
}

// What a Location carries that may not stand in a request line goes out as its percent-encoded
// bytes, whatever their code page; a URL given by the program itself is sent as it was given.
TEST(UrlTest, LocationCharactersThatMayNotStandInAUrlArePercentEncoded)
{
    const auto base = Url::parse(QStringLiteral("http://a/b/c"));
    // Percent signs already there are left alone, even in the malformed "%zz", so nothing is
    // encoded twice. In the last row the ASCII blanks and line breaks at the ends are trimmed, but
    // the bytes A0 and 85 belong to the path and are encoded.
    const std::pair<const char *, const char *> cases[] = {
        {"/x\ty\x7F", "/x%09y%7F"},
        {"g?q=a b&r=\xC3\xA9", "/b/g?q=a%20b&r=%C3%A9"},
        {"/\xF0\x9F\x93\x84%2f%zz", "/%F0%9F%93%84%2f%zz"},
        {"http://other/a b", "/a%20b"},
        {"/\xCF\xF0\xE8\xEC\xE5\xF0?\xFF", "/%CF%F0%E8%EC%E5%F0?%FF"},
        {" \t/x\xA0\x85\r\n", "/x%A0%85"},
    };
    for (const auto &[reference, target] : cases) {
        const auto resolved = base->resolved(QByteArray(reference));
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->requestTarget(), QString::fromUtf8(target)) << reference;
    }
    EXPECT_EQ(Url::parse(QStringLiteral("http://a/a b"))->requestTarget(), QStringLiteral("/a b"));
}

TEST(UrlTest, OriginIsSchemeHostAndPort)
{
    const auto a = Url::parse(QStringLiteral("http://h/x"));
    // Equal because the host is compared in lower case and the missing port of the base counts as
    // 80; path and query play no part.
    EXPECT_TRUE(a->sameOrigin(*Url::parse(QStringLiteral("http://H:80/y?z"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("https://h/x"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("http://h:81/x"))));
    EXPECT_FALSE(a->sameOrigin(*Url::parse(QStringLiteral("http://g/x"))));
}

// The Location table on the wire: the redirected request line as the server reads it.
TEST(UrlWireTest, RedirectedRequestLineCarriesTheLocationEncoded)
{
    struct Case {
        const char *location;
        const char *requestLine;
    };
    const Case cases[] = {
        {"/docs/my file.php", "GET /docs/my%20file.php HTTP/1.1"},
        {"/документы/список.php", "GET /%D0%B4%D0%BE%D0%BA%D1%83%D0%BC%D0%B5%D0%BD%D1%82%D1%8B/"
                                  "%D1%81%D0%BF%D0%B8%D1%81%D0%BE%D0%BA.php HTTP/1.1"},
        {"/docs/my%20file.php?q=%D1%8F", "GET /docs/my%20file.php?q=%D1%8F HTTP/1.1"},
        {"http:g", "GET /b/c/g HTTP/1.1"},
        // A server that writes its paths in a single-byte code page: the bytes go back as
        // they came, as browsers send them.
        {"/docs/caf\xE9 \xEF\xF0\xE8\xEA\xE0\xE7.php",
         "GET /docs/caf%E9%20%EF%F0%E8%EA%E0%E7.php HTTP/1.1"},
    };
    for (const Case &c : cases) {
        // A server and a session of its own for each row, so the recorded requests below belong to
        // this location alone.
        test::ScriptedServer server;
        server.enqueue(test::httpAnswer("302 Found", {std::string("Location: ") + c.location}, ""));
        server.enqueue(test::httpAnswer("200 OK", {}, "landed"));
        HttpSession http;
        // The request path /b/c/d is the base for the Location, which is why "http:g" ends at
        // /b/c/g. The body "landed" comes from the second answer and shows that the redirect was
        // followed.
        EXPECT_EQ(
            http.Get(QStringLiteral("http://") + server.hostPort() + QStringLiteral("/b/c/d")),
            QStringLiteral("landed"))
            << c.location;
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 2u) << c.location;
        EXPECT_EQ(sent[1].requestLine(), c.requestLine) << c.location;
        // Each location in the table stays on the same server, so the second request must repeat
        // its host and port.
        EXPECT_NE(sent[1].head().find("Host: " + server.hostPort().toStdString() + "\r\n"),
                  std::string::npos)
            << c.location;
    }
}

}  // namespace
}  // namespace marvex
