#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marvex::test {

// One scripted answer, sent for one request (in the order the requests arrive).
struct Reply {
    std::string bytes;                          // raw answer bytes, sent as they are
    bool closeAfter = false;                    // close the connection after sending
    std::chrono::milliseconds delay{0};         // wait before sending
    bool hang = false;                          // never answer (the connection stays open)
    bool held = false;                          // wait for release() before sending
    bool resetAfter = false;                    // abortive close (RST) after sending bytes
    std::chrono::milliseconds byteInterval{0};  // > 0: trickle the bytes one at a time
    // With trickle set: bytes go at once, then trickle one byte per byteInterval (a head that
    // comes whole, then a body that trickles).
    std::string trickle{};
    // Sent as soon as the connection is accepted (after the TLS handshake when TLS), before any
    // request is read: a server that speaks before it is asked. With hang: one that never speaks
    // and never reads.
    bool unasked = false;
};

struct RecordedRequest {
    std::string raw;                  // the exact bytes of the request: head and body
    int connection;                   // 0-based index of the accepted connection it came on
    std::string head() const;         // up to and including the blank line
    std::string body() const;         // after the blank line
    std::string requestLine() const;  // first line without CR LF
};

// An in-process TCP (optionally TLS) server on 127.0.0.1 with an ephemeral port, run on a
// thread of its own. It reads each request (head, then Content-Length bytes of body), records
// it and answers with the next queued Reply; with no reply queued it closes the connection. A
// reply marked unasked at the front of the queue is sent on a new connection before any read.
class ScriptedServer {
public:
    struct Options {
        bool tls = false;
        std::string certPem;  // leaf certificate chain (PEM) when tls
        std::string keyPem;
        int minTlsVersion = 0;  // e.g. TLS1_3_VERSION; 0: OpenSSL's default
        // With no reply queued: the answer to a request (raw bytes), instead of a close. A
        // benchmark's site answers every request this way, unrecorded, so it does not grow.
        std::function<Reply(const std::string &request)> standing{};
        bool record = true;
    };
    ScriptedServer();
    explicit ScriptedServer(Options options);
    ~ScriptedServer();

    std::uint16_t port() const;
    QString hostPort() const;  // "127.0.0.1:<port>"

    void enqueue(Reply reply);
    void enqueue(const std::string &bytes) { enqueue(Reply{bytes}); }
    // Lets the held replies go, those waiting and those to come.
    void release();

    std::vector<RecordedRequest> requests() const;
    int connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "HTTP/1.1 <status>\r\n" (a statusLine that starts with "HTTP/" is used whole) + headers
// (each "Name: value") + Content-Length + "\r\n" + body.
std::string httpAnswer(const std::string &statusLine, const std::vector<std::string> &headers,
                       const std::string &body);

}  // namespace marvex::test
