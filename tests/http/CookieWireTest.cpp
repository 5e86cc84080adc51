// Cookies as servers send them and as the client sends them back, on a real socket: octets kept,
// the limits, public-suffix domains refused, and no header line broken by a value.
//
// The suffix cases need names such as shop.example.org that lead to loopback. They run where
// with-test-hosts.sh has lent the process an /etc/hosts of its own, and skip themselves elsewhere.

#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace marvex {
namespace {

using test::httpAnswer;
using test::ScriptedServer;

HttpLimits shortLimits()
{
    HttpLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.io = std::chrono::milliseconds(2000);
    return limits;
}

std::string ok(std::vector<std::string> headers = {})
{
    return httpAnswer("200 OK", std::move(headers), "ok");
}

// The Cookie header line of a recorded request, "" when it has none.
std::string cookieLine(const test::RecordedRequest &request)
{
    const std::string head = request.head();
    const std::size_t at = head.find("\r\nCookie: ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t begin = at + 10;
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

class CookieWireTest : public ::testing::Test {
protected:
    QString url(const std::string &host, const char *path = "/") const
    {
        return QString::fromStdString("http://" + host + ":" + std::to_string(server.port())
                                      + path);
    }
    // Sets the cookies from setter, then asks from each host in turn; their Cookie lines.
    std::vector<std::string> cookiesSentAfter(HttpSession &http,
                                              const std::vector<std::string> &setCookies,
                                              const std::string &setter,
                                              const std::vector<std::string> &askers)
    {
        std::vector<std::string> headers;
        for (const std::string &value : setCookies) {
            headers.push_back("Set-Cookie: " + value);
        }
        const std::size_t before = server.requests().size();
        server.enqueue(ok(headers));
        http.Get(url(setter));
        for (const std::string &asker : askers) {
            server.enqueue(ok());
            http.Get(url(asker, "/next"));
        }
        std::vector<std::string> lines;
        const auto requests = server.requests();
        for (std::size_t i = before + 1; i < requests.size(); ++i) {
            lines.push_back(cookieLine(requests[i]));
        }
        return lines;
    }

    ScriptedServer server;
};

// A value or a name in any charset, even no charset at all, comes back as the octets that came.
TEST_F(CookieWireTest, OctetsComeBackUnchanged)
{
    struct Case {
        const char *name;
        std::string setCookie;
        std::string sent;
    };
    const Case cases[] = {
        {"windows-1251 value", "w=\xCF\xF0\xE8\xE2\xE5\xF2; Path=/", "w=\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"UTF-8 value", "u=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82; Path=/",
         "u=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"UTF-8 name", "\xD0\xB8\xD0\xBC\xD1\x8F=1; Path=/", "\xD0\xB8\xD0\xBC\xD1\x8F=1"},
        {"bytes of no charset", "b=\x80\xA0\xFF\xC3; Path=/", "b=\x80\xA0\xFF\xC3"},
    };
    for (const Case &c : cases) {
        HttpSession http{shortLimits()};
        EXPECT_EQ(cookiesSentAfter(http, {c.setCookie}, "127.0.0.1", {"127.0.0.1"}),
                  std::vector<std::string>{c.sent})
            << c.name;
    }
}

// A cookie over 4096 bytes of name and value is never stored; of one site's cookies only the
// 50 latest are sent.
TEST_F(CookieWireTest, OversizedAndSurplusCookiesAreNotSent)
{
    HttpSession http{shortLimits()};
    const std::string fits = "fit=" + std::string(4093, 'x');  // 4096 bytes without the "="
    EXPECT_EQ(
        cookiesSentAfter(http, {fits, "big=" + std::string(4094, 'x')}, "127.0.0.1", {"127.0.0.1"}),
        std::vector<std::string>{fits});

    std::vector<std::string> setCookies;
    std::string latest;
    for (int i = 0; i < 55; ++i) {
        setCookies.push_back("c" + std::to_string(i) + "=v");
        if (i >= 5) {
            latest += (latest.empty() ? "" : "; ") + setCookies.back();
        }
    }
    EXPECT_EQ(cookiesSentAfter(http, setCookies, "127.0.0.1", {"127.0.0.1"}),
              std::vector<std::string>{latest});
}

// Whatever reaches a header value, a line break or NUL never reaches the wire: the request
// fails before a byte of it is sent.
TEST_F(CookieWireTest, HeaderValueWithLineBreakOrNulIsNeverSent)
{
    for (const QByteArray &value : {QByteArray("a\r\nX-Injected: yes"), QByteArray("a\nX: y"),
                                    QByteArray("a\rb"), QByteArray("a\0b", 3)}) {
        HttpSession http{shortLimits()};
        server.enqueue(ok({"Set-Cookie: s=1; Path=/"}));
        http.Get(url("127.0.0.1"));
        const std::size_t sent = server.requests().size();
        http.cookies().renameFirstForHost(QStringLiteral("127.0.0.1"), "s", value);
        EXPECT_THROW(http.Get(url("127.0.0.1", "/next")), TransportError);
        EXPECT_EQ(server.requests().size(), sent);
    }
}

// Only the host that is itself a public suffix keeps a cookie that names it, and only for itself.
TEST_F(CookieWireTest, HostThatIsItselfASuffixKeepsAHostOnlyCookie)
{
    HttpSession http{shortLimits()};
    EXPECT_EQ(
        cookiesSentAfter(http, {"own=1; Domain=localhost; Path=/"}, "localhost", {"localhost"}),
        std::vector<std::string>{"own=1"});
    ASSERT_EQ(http.cookies().all().size(), 1u);
    EXPECT_TRUE(http.cookies().all().front().hostOnly);
}

bool leadsToLoopback(const char *name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return false;
    }
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool loopback = ntohl(address->sin_addr.s_addr) == INADDR_LOOPBACK;
    freeaddrinfo(found);
    return loopback;
}

class CookieWireNamedHostTest : public CookieWireTest {
protected:
    void SetUp() override
    {
        for (const char *name :
             {"shop.example.org", "api.example.org", "shop.example.ru", "mail.example.ru",
              "shop.com.ru", "bank.com.ru", "shop.co.uk", "bank.co.uk", "co.uk"}) {
            if (!leadsToLoopback(name)) {
                GTEST_SKIP() << name
                             << " does not lead to loopback: run through with-test-hosts.sh";
            }
        }
    }
};

// A Domain that is a public suffix would carry the cookie to every host under it, the Bot API's
// included: such a cookie is not stored at all; a registrable Domain is shared as it should be.
TEST_F(CookieWireNamedHostTest, PublicSuffixDomainIsRefused)
{
    struct Case {
        std::string domain;
        std::string setter;
        std::string neighbour;
        bool shared;
    };
    const Case cases[] = {
        {"org", "shop.example.org", "api.example.org", false},
        {".RU", "shop.example.ru", "mail.example.ru", false},
        {"com.ru", "shop.com.ru", "bank.com.ru", false},
        {"co.uk", "shop.co.uk", "bank.co.uk", false},
        {"example.org", "shop.example.org", "api.example.org", true},
    };
    for (const Case &c : cases) {
        HttpSession http{shortLimits()};
        const std::vector<std::string> sent =
            cookiesSentAfter(http, {"wide=1; Domain=" + c.domain + "; Path=/", "own=1; Path=/"},
                             c.setter, {c.neighbour, c.setter});
        EXPECT_EQ(sent, (std::vector<std::string>{c.shared ? "wide=1" : "",
                                                  c.shared ? "wide=1; own=1" : "own=1"}))
            << c.domain;
    }
}

TEST_F(CookieWireNamedHostTest, SuffixHostKeepsItsCookieFromItsSubdomains)
{
    HttpSession http{shortLimits()};
    EXPECT_EQ(
        cookiesSentAfter(http, {"own=1; Domain=co.uk; Path=/"}, "co.uk", {"shop.co.uk", "co.uk"}),
        (std::vector<std::string>{"", "own=1"}));
}

}  // namespace
}  // namespace marvex
