// Name lookup through a DNS server that receives the queries and never answers: the call's limit
// and the abort must end the lookup long before the resolver would give up (minutes, with the
// resolver settings these tests run under).
//
// The tests are the DNS server on 127.0.0.1:53. They run where with-own-resolver.sh has lent the
// process a network namespace and an /etc/resolv.conf of its own, and skip themselves elsewhere.

#include "http/HttpSession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace marvex {
namespace {

const std::string kName = "marvex.silent.test";
const std::string kCallTooLong = "Request took too long";
const std::string kAborted = "Request aborted: the program is ending";

bool resolverIsOurs()
{
    std::ifstream file("/etc/resolv.conf");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find("# marvex test resolver") != std::string::npos;
}

// A DNS server on 127.0.0.1:53 that keeps every query and answers none, until told to deny
// names: then it answers every query, those kept included, with "no such name".
class DnsServer {
public:
    // False when port 53 of loopback cannot be had.
    bool start()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    ~DnsServer()
    {
        // Lookups left behind by the tests end here rather than minutes later.
        denyNames();
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void denyNames()
    {
        std::lock_guard lock(mutex_);
        deny_ = true;
        for (const Query &query : held_) {
            answer(query);
        }
        held_.clear();
    }

    std::size_t queries() const
    {
        std::lock_guard lock(mutex_);
        return queries_;
    }

    // The resolver asks for one lookup's addresses (IPv4 and IPv6) from one socket of its own.
    std::size_t lookups() const
    {
        std::lock_guard lock(mutex_);
        return sources_.size();
    }

private:
    struct Query {
        std::string bytes;
        sockaddr_in from;
    };

    void serve()
    {
        while (!stop_) {
            pollfd descriptor{fd_, POLLIN, 0};
            if (::poll(&descriptor, 1, 20) <= 0) {
                continue;
            }
            Query query{std::string(512, '\0'), {}};
            socklen_t length = sizeof query.from;
            const ssize_t got = ::recvfrom(fd_, query.bytes.data(), query.bytes.size(), 0,
                                           reinterpret_cast<sockaddr *>(&query.from), &length);
            if (got < 12) {
                continue;
            }
            query.bytes.resize(static_cast<std::size_t>(got));
            std::lock_guard lock(mutex_);
            ++queries_;
            sources_.insert(ntohs(query.from.sin_port));
            if (deny_) {
                answer(query);
            } else {
                held_.push_back(query);
            }
        }
    }

    // NXDOMAIN: the header and question of the query, flagged as a recursive server's answer.
    void answer(const Query &query) const
    {
        std::string reply = query.bytes;
        std::size_t end = 12;
        while (end < reply.size() && reply[end] != 0) {
            end += 1 + static_cast<unsigned char>(reply[end]);
        }
        reply.resize(std::min(reply.size(), end + 5));  // the root label, type and class
        reply[2] = static_cast<char>(0x80 | (reply[2] & 0x79));
        reply[3] = static_cast<char>(0x83);
        for (std::size_t i = 6; i < 12; ++i) {
            reply[i] = 0;  // no answer, authority or additional records
        }
        ::sendto(fd_, reply.data(), reply.size(), 0,
                 reinterpret_cast<const sockaddr *>(&query.from), sizeof query.from);
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    bool deny_ = false;
    std::vector<Query> held_;
    std::size_t queries_ = 0;
    std::set<unsigned short> sources_;
};

HttpLimits farLimits(std::chrono::milliseconds call)
{
    HttpLimits limits;
    limits.connect = limits.io = limits.total = std::chrono::minutes(10);
    limits.call = call;
    return limits;
}

// The text of the transport error that the call ends with, "" when it succeeds.
std::string failureOf(HttpSession &http)
{
    try {
        http.Get(QString::fromStdString("http://" + kName + "/"));
    } catch (const TransportError &error) {
        return error.message().toStdString();
    }
    return {};
}

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!resolverIsOurs()) {
            GTEST_SKIP() << "/etc/resolv.conf is the system's: run through with-own-resolver.sh";
        }
        if (!dns.start()) {
            GTEST_SKIP() << "port 53 of loopback cannot be bound: run through with-own-resolver.sh";
        }
    }

    void waitForAQuery() const
    {
        while (dns.queries() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    DnsServer dns;
};

// Without a bound of its own the lookup would hold the call for 30 s times five attempts.
TEST_F(NameLookupTest, TheCallLimitEndsALookupThatIsNeverAnswered)
{
    HttpSession http(farLimits(std::chrono::seconds(1)));
    EXPECT_EQ(failureOf(http), kCallTooLong);
    EXPECT_GE(dns.queries(), 1u);
}

TEST_F(NameLookupTest, AnAbortEndsALookupThatIsNeverAnswered)
{
    HttpSession http(farLimits(std::chrono::minutes(10)));
    std::thread terminate([this] {
        waitForAQuery();
        abortAllRequests();
    });
    const std::string failure = failureOf(http);
    terminate.join();
    allowRequests();
    EXPECT_EQ(failure, kAborted);
}

// Every call left behind a lookup still waiting for the server: only a few of them ever run
// at once, later calls wait for one of them within their own limit, and once the server answers
// they end and lookups run again.
TEST_F(NameLookupTest, LookupsLeftBehindAreFewAndEndWhenTheServerAnswers)
{
    constexpr std::size_t kMostAtOnce = 4;
    HttpSession http(farLimits(std::chrono::milliseconds(300)));
    for (std::size_t call = 0; call < 2 * kMostAtOnce; ++call) {
        EXPECT_EQ(failureOf(http), kCallTooLong) << call;
    }
    EXPECT_GE(dns.lookups(), 1u);
    EXPECT_LE(dns.lookups(), kMostAtOnce);
    dns.denyNames();
    HttpSession later(farLimits(std::chrono::seconds(30)));
    EXPECT_EQ(failureOf(later), "Host not found: " + kName);
}

}  // namespace
}  // namespace marvex
