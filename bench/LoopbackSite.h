#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace marvex::bench {

// A minimal keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks: a POST gets the login
// answer, any other request the mailbox page. One connection at a time, as the client uses.
class LoopbackSite {
public:
    LoopbackSite(std::string mailboxAnswer, std::string loginAnswer);
    ~LoopbackSite();
    LoopbackSite(const LoopbackSite &) = delete;
    LoopbackSite &operator=(const LoopbackSite &) = delete;

    int port() const { return port_; }
    std::string hostPort() const;

private:
    void acceptLoop();
    void serve(int client);

    std::string mailbox_;
    std::string login_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The whole answer (status line, headers, body) for a text/html page in UTF-8.
std::string HtmlAnswer(const std::string &body, const std::string &extraHeaders = {});

// A mailbox page of about size bytes (UTF-8): menus and a document list of Cyrillic and ASCII
// text, with the count region near the end so that every marker search runs over the page.
std::string MailboxPage(std::size_t size, int count);
// The same page with countText in the count element, as the server gives it.
std::string MailboxPage(std::size_t size, const std::string &countText);

}  // namespace marvex::bench
