/*
 * Serves canned HTTP answers over loopback, so that a benchmark times the client and not a real
 * site. One background thread accepts a connection, answers its requests until the client hangs
 * up, then accepts the next. The two answers are fixed before that thread starts, so they are read
 * without a lock. The free functions build a page and wrap it as a complete answer to hand to the
 * constructor.
 */
#include "bench/LoopbackSite.h"

#include "tests/support/LoopbackListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace marvex::bench {

namespace {

std::size_t ContentLength(const std::string &head)
{
    // The leading line break ties the match to the start of a header line; only these two
    // spellings count.
    for (const char *name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const auto at = head.find(name);
        if (at != std::string::npos)
            return std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
    }
    return 0;
}

}  // namespace

LoopbackSite::LoopbackSite(std::string mailboxAnswer, std::string loginAnswer)
    : mailbox_(std::move(mailboxAnswer)), login_(std::move(loginAnswer))
{
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    fd_ = test::ListenOnLoopback(64, port_);
    thread_ = std::thread([this] { acceptLoop(); });
}

LoopbackSite::~LoopbackSite()
{
    ::shutdown(fd_, SHUT_RDWR);
    // Waits for the connection being served to end, so clients should hang up first.
    thread_.join();
    ::close(fd_);
}

std::string LoopbackSite::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

void LoopbackSite::acceptLoop()
{
    for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        // Without this, a small last segment could wait for an acknowledgement and distort the
        // timings.
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        serve(client);
        ::close(client);
    }
}

void LoopbackSite::serve(int client)
{
    std::string pending;
    char chunk[16384];
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const long n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            pending.append(chunk, static_cast<std::size_t>(n));
        }
        // The head passed on keeps its last line break, where the number ends. With headEnd 100
        // and a length of 12, total is 116.
        const std::size_t total = headEnd + 4 + ContentLength(pending.substr(0, headEnd + 2));
        while (pending.size() < total) {
            const long n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            pending.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string &answer = pending.rfind("POST ", 0) == 0 ? login_ : mailbox_;
        // Bytes past this request stay as the start of the next one.
        pending.erase(0, total);
        for (std::size_t sent = 0; sent < answer.size();) {
            const long n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
}

std::string HtmlAnswer(const std::string &body, const std::string &extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + extraHeaders
           + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string MailboxPage(std::size_t size, int count)
{
    return MailboxPage(size, std::to_string(count));
}

std::string MailboxPage(std::size_t size, const std::string &countText)
{
    const std::string head =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Marvex</title></head><body>"
        "<nav><a href=\"/marvex/Main.aspx\">Главная</a> <a href=\"#\">Поиск</a></nav>";
    const std::string row =
        "<tr><td class=\"num\">2024-118</td><td>Служебная записка о закупке канцелярии</td>"
        "<td>Иванова А. П.</td><td class=\"state\">на согласовании</td></tr>\n";
    const std::string region =
        "<h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые</a> <a href=\"#\" "
        "class=\"muted\">" + countText + "</a></li><li><a href=\"#\">Не рассмотрено</a> "
        "<a href=\"#\" class=\"muted\">12</a></li></ul>";
    const std::string tail = "</table></body></html>";
    std::string page = head + "<table>";
    // Stops before a row would reach size, so a filled page falls short by at most one row.
    while (page.size() + row.size() + region.size() + tail.size() < size)
        page += row;
    return page + region + tail;
}

}  // namespace marvex::bench
