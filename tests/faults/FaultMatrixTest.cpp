// Every way a server or the network can fail, against the three kinds of request the program
// makes: the mailbox check, the sign-in and the Telegram send. Real sockets, short time limits.
// Each case checks the lines and counts that a failed request gives, that the call ends within
// a bound well below the time a stuck call would take, and that the same client works again
// afterwards.

#include "http/HttpSession.h"
#include "monitor/MonitorState.h"
#include "monitor/SiteMonitor.h"
#include "notify/Telegram.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"
#include "tools/testca/TestCa.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace marvex;
using namespace std::chrono_literals;
using marvex::test::httpAnswer;
using marvex::test::Reply;
using marvex::test::ScriptedServer;

namespace {

constexpr std::size_t kSmallBody = 64 * 1024;
constexpr std::size_t kRealBody = std::size_t{64} * 1024 * 1024;
// Connect, each read or write, body size, and one whole exchange.
const HttpLimits kLimits{2000ms, 1000ms, kSmallBody, 3000ms};
// Longer than a failure can take with kLimits: the connect or a read limit ends most, and the
// limit on the whole exchange (3 s) ends the rest, a server that keeps every read just inside
// the read limit among them; plus slack for a loaded sanitizer build. Shorter than the trickles
// below last, so a client that heeds only the per-read limit fails here.
constexpr auto kCallBound = 6s;

const QString kToken = QStringLiteral("1234567890:AAFaultMatrixTokenxxxxxxxxxxxxxxxxx");
const QString kChatId = QStringLiteral("4242");
const QString kNoConnection = QStringLiteral("Нет связи с сайтом.");

const std::string kMailPage =
    "<html><head><meta charset=\"utf-8\"></head><body><h1>Документы на исполнении</h1>"
    "<a href=\"#\">Новые</a> <a href=\"#\" class=\"muted\"></a>"
    "<a href=\"#\">Не рассмотрено</a></body></html>";

// The test CA, trusted by the client through SSL_CERT_FILE, and the certificates of the cases.
struct Pki {
    testca::TestCa ca;
    testca::KeyPair good = ca.issue({"localhost"}, {"127.0.0.1"});
    testca::KeyPair expired = ca.issue({"localhost"}, {"127.0.0.1"}, -20, -10);
    testca::KeyPair otherHost = ca.issue({"other-host.example"}, {});
    testca::KeyPair selfSigned = testca::TestCa::selfSigned("localhost");
    QTemporaryFile caFile;
};
Pki *g_pki = nullptr;

class PkiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_pki = new Pki;
        ASSERT_TRUE(g_pki->caFile.open());
        g_pki->caFile.write(QByteArray::fromStdString(g_pki->ca.caPem()));
        g_pki->caFile.flush();
        setenv("SSL_CERT_FILE", QFile::encodeName(g_pki->caFile.fileName()).constData(), 1);
    }
    void TearDown() override { delete g_pki; }
};

// Where a case's request goes: host[:port] and whatever serves it.
struct Site {
    QString hostPort;
    std::shared_ptr<void> keepAlive;
};

enum class Cert { Good, SelfSigned, Expired, OtherHost };

ScriptedServer::Options tlsOptions(Cert cert)
{
    const testca::KeyPair *pair = &g_pki->good;
    switch (cert) {
    case Cert::Good:
        break;
    case Cert::SelfSigned:
        pair = &g_pki->selfSigned;
        break;
    case Cert::Expired:
        pair = &g_pki->expired;
        break;
    case Cert::OtherHost:
        pair = &g_pki->otherHost;
        break;
    }
    return ScriptedServer::Options{true, pair->certPem, pair->keyPem};
}

Site scripted(bool tls, Reply reply, Cert cert = Cert::Good)
{
    auto server = tls ? std::make_shared<ScriptedServer>(tlsOptions(cert))
                      : std::make_shared<ScriptedServer>();
    server->enqueue(std::move(reply));
    // A name, not the address, so that the host-name check has a name to compare.
    return Site{QStringLiteral("localhost:%1").arg(server->port()), server};
}

Site refused(bool)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);  // bound, never listened: nothing accepts on this port
    return Site{QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)), nullptr};
}

Site unresolvable(bool) { return Site{QStringLiteral("marvex-fault-matrix.invalid"), nullptr}; }

const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";

std::string html(const std::string &body)
{
    return httpAnswer("200 OK", {"Content-Type: text/html; charset=utf-8"}, body);
}

std::string chunkedHead()
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
}

std::string chunked(std::size_t total)
{
    std::string out = chunkedHead();
    const std::string chunk(std::size_t{1} << 20, 'x');
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min(chunk.size(), total - sent);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(chunk, 0, n);
        out += "\r\n";
        sent += n;
    }
    return out + "0\r\n\r\n";
}

enum class Failure { Transport, Protocol };

struct FaultCase {
    std::string name;
    std::function<Site(bool tls)> make;
    Failure failure = Failure::Transport;
    int code = 0;            // Protocol: the code of the error
    std::string statusLine;  // Protocol: its message, the status line as received (Latin-1)
    std::string logged;      // Protocol: the line as the log shows it, when that differs
    std::string messageHas;  // Transport: a word its message must hold, when one is telling
    bool httpsOnly = false;
    HttpLimits limits = kLimits;
};

FaultCase transport(std::string name, std::function<Site(bool)> make, std::string messageHas = {})
{
    FaultCase c;
    c.name = std::move(name);
    c.make = std::move(make);
    c.messageHas = std::move(messageHas);
    return c;
}

FaultCase protocol(std::string name, std::function<Site(bool)> make, int code, std::string line)
{
    FaultCase c = transport(std::move(name), std::move(make));
    c.failure = Failure::Protocol;
    c.code = code;
    c.statusLine = std::move(line);
    return c;
}

FaultCase httpsOnly(FaultCase c)
{
    c.httpsOnly = true;
    return c;
}

FaultCase withMaxBody(FaultCase c, std::size_t maxBody)
{
    c.limits.maxBody = maxBody;
    return c;
}

std::function<Site(bool)> answer(std::string bytes, bool close = false, bool reset = false)
{
    return [=](bool tls) {
        Reply reply{bytes};
        reply.closeAfter = close;
        reply.resetAfter = reset;
        return scripted(tls, reply);
    };
}

std::function<Site(bool)> answerWithCert(Cert cert)
{
    return [=](bool) { return scripted(true, Reply{html("{\"ok\":true}")}, cert); };
}

const std::vector<FaultCase> &faultCases()
{
    static const std::vector<FaultCase> cases = [] {
        std::vector<FaultCase> c;
        c.push_back(transport("ConnectionRefused", refused));
        c.push_back(transport("HostDoesNotResolve", unresolvable));
        c.push_back(
            transport("ResetDuringHeaders", answer("HTTP/1.1 200 OK\r\nContent-Ty", false, true)));
        c.push_back(
            transport("ResetDuringBody",
                      answer(kOkHead + "Content-Length: 5000\r\n\r\n<html><body>", false, true)));
        c.push_back(transport("ChunkedBodyCutShort",
                              answer(chunkedHead() + "400\r\n<html><body><h1>Документы", true)));
        c.push_back(transport(
            "AcceptsAndNeverAnswers",
            [](bool tls) {
                Reply reply;
                reply.hang = true;
                return scripted(tls, reply);
            },
            "timed out"));
        // Each byte comes later than the read limit allows.
        c.push_back(transport(
            "TrickleSlowerThanReadLimit",
            [](bool tls) {
                Reply reply{html(kMailPage)};
                reply.byteInterval = 1500ms;
                return scripted(tls, reply);
            },
            "timed out"));
        // A head that trickles in within each read limit but takes far longer as a whole
        // (50 bytes, one per 150 ms: 7.5 s).
        c.push_back(transport("HeadTricklePastTheLimits", [](bool tls) {
            Reply reply{"HTTP/1.1 200 OK\r\nX: " + std::string(28, 'z') + "\r\n"};
            reply.byteInterval = 150ms;
            return scripted(tls, reply);
        }));
        // The same for the body: the head at once, then one byte every 150 ms for 7.5 s.
        c.push_back(transport("BodyTricklePastTheLimits", [](bool tls) {
            Reply reply{kOkHead + "Content-Length: 1000\r\n\r\n"};
            reply.trickle = std::string(50, 'z');
            reply.byteInterval = 150ms;
            return scripted(tls, reply);
        }));
        c.push_back(transport("BodyOverLimitByLength",
                              answer(html(std::string(kSmallBody + 1, 'x'))), "exceeds"));
        c.push_back(transport("BodyOverLimitChunked", answer(chunked(kSmallBody + 1)), "exceeds"));
        c.push_back(withMaxBody(
            transport("Body64MiBPlusOneChunked", answer(chunked(kRealBody + 1)), "exceeds"),
            kRealBody));
        c.push_back(withMaxBody(
            transport("Body64MiBPlusOneByLength",
                      answer(kOkHead + "Content-Length: 67108865\r\n\r\n" + std::string(4096, 'x')),
                      "exceeds"),
            kRealBody));
        // Well inside the head limit, but more than the parser keeps for one field.
        c.push_back(transport("HeaderFieldOver64KiB",
                              answer(kOkHead + "X-Long: " + std::string(70000, 'a')
                                     + "\r\nContent-Length: 0\r\n\r\n"),
                              "too large"));
        c.push_back(protocol("MalformedStatusLine",
                             answer("HTTP/1.1 abc Broken\r\nContent-Length: 0\r\n\r\n"), -1,
                             "HTTP/1.1 abc Broken"));
        // Another service on the port: its first line is no status line.
        c.push_back(protocol("OtherProtocolInsteadOfHttp",
                             answer("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", true), -1,
                             "SSH-2.0-OpenSSH_9.2p1 Debian-2"));
        FaultCase garbage =
            protocol("BinaryGarbageInsteadOfHttp",
                     answer("\x16\x03\x03\x7f\xfe\xff garbage\x1b[0m\n\n\r\x80", true), -1,
                     "\x16\x03\x03\x7f\xfe\xff garbage\x1b[0m");
        garbage.logged = "    \xfe\xff garbage [0m";  // a server's control characters log as blanks
        c.push_back(garbage);
        c.push_back(httpsOnly(
            transport("SelfSignedCertificate", answerWithCert(Cert::SelfSigned), "certificate")));
        c.push_back(httpsOnly(
            transport("ExpiredCertificate", answerWithCert(Cert::Expired), "certificate")));
        c.push_back(httpsOnly(transport("CertificateForAnotherHost",
                                        answerWithCert(Cert::OtherHost), "certificate")));
        // The bot token in the path must not follow into the clear.
        c.push_back(httpsOnly(
            transport("RedirectToPlainHttp",
                      answer(httpAnswer("302 Found", {"Location: http://localhost:1/bot"}, "")),
                      "https to http")));
        // A plain web server speaks first, in clear text, and closes.
        c.push_back(httpsOnly(transport("PlainHttpOnHttpsPort", [](bool) {
            Reply reply{
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true};
            reply.unasked = true;
            return scripted(false, reply);
        })));
        c.push_back(httpsOnly(transport(
            "SilentOnHttpsPort",
            [](bool) {
                Reply reply;
                reply.unasked = true;
                reply.hang = true;
                return scripted(false, reply);
            },
            "timed out")));
        return c;
    }();
    return cases;
}

enum class Path { Mailbox, SignIn, Telegram };

struct Param {
    const FaultCase *fault;
    Path path;
};

std::vector<Param> faultParams()
{
    std::vector<Param> params;
    for (const FaultCase &fault : faultCases()) {
        for (Path path : {Path::Mailbox, Path::SignIn, Path::Telegram}) {
            if (!fault.httpsOnly || path == Path::Telegram) {
                params.push_back({&fault, path});
            }
        }
    }
    return params;
}

void PrintTo(const Param &param, std::ostream *out)
{
    static const char *const paths[] = {"mailbox check", "sign-in", "Telegram send"};
    *out << param.fault->name << " against the " << paths[static_cast<int>(param.path)];
}

std::string paramName(const ::testing::TestParamInfo<Param> &info)
{
    static const char *const paths[] = {"Mailbox", "SignIn", "Telegram"};
    return info.param.fault->name + "_" + paths[static_cast<int>(info.param.path)];
}

class FaultMatrix : public ::testing::TestWithParam<Param> {
protected:
    const FaultCase &fault() const { return *GetParam().fault; }

    SiteMonitor monitorFor(const QString &host)
    {
        return SiteMonitor(state, http, formFields, host,
                           SiteMonitorPorts{window, window, window, window, window, window});
    }
    TelegramNotifier notifierFor(const QString &apiHost)
    {
        return TelegramNotifier(
            http, window, [] { return kChatId; }, TelegramConfig{apiHost, kToken, true});
    }

    // The message the failed request must have carried into "error: ".
    void expectFailureText(const QString &text) const
    {
        if (fault().failure == Failure::Protocol) {
            const std::string &line = fault().logged.empty() ? fault().statusLine : fault().logged;
            EXPECT_EQ(text, QStringLiteral("error: ") + QString::fromLatin1(line));
            return;
        }
        EXPECT_TRUE(text.startsWith(QStringLiteral("error: "))) << text.toStdString();
        EXPECT_GT(text.size(), 7) << "a transport error without a message";
        if (!fault().messageHas.empty()) {
            EXPECT_TRUE(
                text.contains(QString::fromStdString(fault().messageHas), Qt::CaseInsensitive))
                << text.toStdString();
        }
    }

    void expectRecovered(bool tls)
    {
        window.lines.clear();
        if (tls) {
            ScriptedServer healthy(tlsOptions(Cert::Good));
            healthy.enqueue(html("{\"ok\":true}"));
            notifierFor(QStringLiteral("localhost:%1").arg(healthy.port()))
                .SendTelegram(QStringLiteral("после сбоя"));
            EXPECT_EQ(window.lines, QStringList{QStringLiteral("Telegram: после сбоя")});
            return;
        }
        ScriptedServer healthy;
        healthy.enqueue(html(kMailPage));
        monitorFor(healthy.hostPort()).CheckMailClick();
        EXPECT_EQ(window.lines, QStringList{QStringLiteral("нет писем")});
        EXPECT_EQ(state.FailCount, 0);
        EXPECT_EQ(state.LoggedIn, 1);
    }

    HttpSession http{fault().limits};
    QStringList formFields;
    MonitorState state;
    test::FakeWindow window;
};

TEST_P(FaultMatrix, FailsCleanlyWithinTheLimitsAndRecovers)
{
    const Path path = GetParam().path;
    const Site site = fault().make(path == Path::Telegram);
    state.CheckPeriodMs = 1200000;
    state.LoggedIn = path == Path::Mailbox ? 1 : 0;

    const auto start = std::chrono::steady_clock::now();
    switch (path) {
    case Path::Mailbox:
        monitorFor(site.hostPort).CheckMailClick();
        break;
    case Path::SignIn:
        monitorFor(site.hostPort).Connect1Click();
        break;
    case Path::Telegram:
        notifierFor(site.hostPort).SendTelegram(kNoConnection);
        break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, kCallBound)
        << "the call took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

    switch (path) {
    case Path::Mailbox:
        EXPECT_EQ(window.lines, QStringList{kNoConnection});
        EXPECT_EQ(state.FailCount, 1);
        EXPECT_EQ(state.LoggedIn, 1);
        break;
    case Path::SignIn:
        ASSERT_EQ(window.lines.size(), 2) << window.lines.front().toStdString();
        expectFailureText(window.lines[0]);
        EXPECT_EQ(window.lines[1], QStringLiteral("нет связи с сайтом ") + site.hostPort);
        EXPECT_EQ(state.FailCount, 1);
        EXPECT_EQ(state.LoggedIn, 0);
        break;
    case Path::Telegram:
        ASSERT_EQ(window.lines.size(), 2);
        EXPECT_EQ(window.lines[0], QStringLiteral("Telegram: ") + kNoConnection);
        if (fault().failure == Failure::Protocol) {
            EXPECT_EQ(window.lines[1], QStringLiteral("errorcode: %1").arg(fault().code));
        } else {
            expectFailureText(window.lines[1]);
        }
        for (const QString &line : window.lines) {
            EXPECT_FALSE(line.contains(kToken)) << "the bot token reached the log";
        }
        break;
    }
    EXPECT_TRUE(window.telegrams.empty()) << "a first failure sends nothing";
    EXPECT_EQ(window.trayHint, QStringLiteral("unchanged"));
    EXPECT_EQ(window.timerMs, 8000);

    expectRecovered(path == Path::Telegram);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(faultParams()), paramName);

}  // namespace

int main(int argc, char **argv)
{
    // The scripted server writes TLS records with write(); a client that has already gone must
    // not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PkiEnvironment);
    return RUN_ALL_TESTS();
}
