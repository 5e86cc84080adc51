/*
 * Plays a scripted server for tests, over plain TCP or TLS. One thread accepts connections and
 * gives each a thread of its own, which shakes hands, sends a greeting if one is due, and then
 * reads a request, records it and answers it until a reply or the client ends the conversation.
 * Replies come from one queue shared by all connections, so with several clients the order of
 * arrival decides who gets which. One mutex guards the shared state, and one condition variable
 * ends the waits of delayed, held and hanging replies. Destroying the server interrupts and joins
 * all its threads.
 */
#include "tests/support/ScriptedServer.h"

#include "tests/support/LoopbackListener.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace marvex::test {

namespace {

constexpr const char *kHeadEnd = "\r\n\r\n";

// Counts the blank line as part of the head. Without a blank line everything is head, so body()
// comes out empty.
std::size_t headLength(const std::string &raw)
{
    const auto pos = raw.find(kHeadEnd);
    return pos == std::string::npos ? raw.size() : pos + 4;
}

// Content-Length of a request head; 0 when absent or unreadable.
std::size_t contentLength(const std::string &head)
{
    // Header names are case-insensitive, so the search runs on a lowered copy.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading CR LF ties the match to the start of a line, so "X-Content-Length:" is not taken
    // for it. The 17 below is the length of this pattern: 2 for CR LF and 15 for the name with its
    // colon.
    const auto pos = lower.find("\r\ncontent-length:");
    if (pos == std::string::npos) {
        return 0;
    }
    try {
        // stoul skips the space before the number and stops at the CR after it; it throws when
        // there is no number or it does not fit.
        return std::stoul(lower.substr(pos + 17));
    } catch (const std::exception &) {
        return 0;
    }
}

struct SslCtxDeleter {
    void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};

// The first certificate in certPem is used as the server's own, and those after it are sent as its
// chain. Throws std::runtime_error when the certificate or the key cannot be used.
std::unique_ptr<SSL_CTX, SslCtxDeleter> makeServerContext(const ScriptedServer::Options &options)
{
    const std::string &certPem = options.certPem;
    const std::string &keyPem = options.keyPem;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx
        || (options.minTlsVersion != 0
            && SSL_CTX_set_min_proto_version(ctx.get(), options.minTlsVersion) != 1)) {
        throw std::runtime_error("SSL_CTX_new failed");
    }
    BIO *certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509 *leaf = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    bool ok = leaf && SSL_CTX_use_certificate(ctx.get(), leaf) == 1;
    // The context holds its own reference to the leaf, so this one is released.
    // SSL_CTX_add0_chain_cert below takes ownership instead, so an added chain certificate must
    // not be freed here.
    X509_free(leaf);
    while (ok) {
        X509 *extra = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        if (!extra) {
            // Reading past the last certificate leaves an error in this thread's OpenSSL queue,
            // where a later SSL call on the same thread could be blamed for it.
            ERR_clear_error();
            break;
        }
        ok = SSL_CTX_add0_chain_cert(ctx.get(), extra) == 1;
    }
    BIO_free(certBio);
    BIO *keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    ok = ok && key && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
    EVP_PKEY_free(key);
    BIO_free(keyBio);
    if (!ok) {
        throw std::runtime_error("test server certificate or key not usable");
    }
    return ctx;
}

}  // namespace

std::string RecordedRequest::head() const { return raw.substr(0, headLength(raw)); }

std::string RecordedRequest::body() const { return raw.substr(headLength(raw)); }

std::string RecordedRequest::requestLine() const { return raw.substr(0, raw.find("\r\n")); }

// One accepted connection: plain socket or TLS over it.
class ServerConnection {
public:
    ServerConnection(int fd, SSL_CTX *ctx) : fd_(fd)
    {
        if (ctx) {
            ssl_ = SSL_new(ctx);
            // SSL_set_fd does not hand over the socket: SSL_free leaves it open, and the
            // destructor closes it separately.
            SSL_set_fd(ssl_, fd_);
        }
    }
    ~ServerConnection()
    {
        SSL_free(ssl_);
        if (fd_ >= 0) {
            closeSocket(fd_);
        }
    }
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Blocks until the client has finished the TLS handshake; a plain connection passes at once.
    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }

    // Appends what arrives; false on close or error.
    bool readSome(std::string &into)
    {
        char chunk[16384];
        const long n =
            ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : receiveSome(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // One call may take only part of the data, so the loop moves on by what was written. False
    // means the peer is gone or the connection was aborted.
    bool writeAll(const char *data, std::size_t size)
    {
        while (size > 0) {
            const long n =
                ssl_ ? SSL_write(ssl_, data, static_cast<int>(size)) : sendSome(fd_, data, size);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Tells the client that no more data comes, first in TLS and then with a FIN. The descriptor
    // stays open until the destructor.
    void closeGracefully()
    {
        if (ssl_) {
            SSL_shutdown(ssl_);
        }
        shutdownSocket(fd_, false);
    }

    void reset()
    {
        closeAbortively(fd_);
        // The system may give the closed number to another socket, so the destructor and abort()
        // must not touch it again.
        fd_ = -1;
    }

    // Wakes a thread blocked on this connection.
    void abort()
    {
        if (fd_ >= 0) {
            // Shuts the socket down without closing it, so the descriptor stays valid for the
            // thread still using it.
            shutdownSocket(fd_, true);
        }
    }

private:
    int fd_;
    SSL *ssl_ = nullptr;
};

struct ScriptedServer::Impl {
    Options options;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::thread acceptThread;

    // Guards the members below. Those above are set up before the accept thread starts.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool released = false;  // held replies go
    std::deque<Reply> replies;
    std::vector<RecordedRequest> recorded;
    int accepted = 0;
    std::list<std::shared_ptr<ServerConnection>> open;
    std::list<std::thread> connectionThreads;

    void listen();
    void acceptLoop();
    void serve(std::shared_ptr<ServerConnection> connection, int index);
    void converse(ServerConnection &connection, int index);
    bool readRequest(ServerConnection &connection, std::string &pending, std::string &request);
    bool answer(ServerConnection &connection, const Reply &reply);
    bool waitFor(std::chrono::milliseconds delay);
    std::optional<Reply> takeUnasked();
    void stop();
};

void ScriptedServer::Impl::listen() { listenFd = listenOnLoopback(16, port); }

// The lock is taken only after acceptOn returns, since that call blocks. Checking stopping and
// adding to open happen under the same lock, so a connection is either in the list when stop()
// goes through it or is closed here.
void ScriptedServer::Impl::acceptLoop()
{
    for (;;) {
        const int fd = acceptOn(listenFd);
        std::lock_guard lock(mutex);
        if (fd < 0 || stopping) {
            if (fd >= 0) {
                closeSocket(fd);
            }
            return;
        }
        auto connection = std::make_shared<ServerConnection>(fd, ctx.get());
        open.push_back(connection);
        connectionThreads.emplace_back(&Impl::serve, this, connection, accepted++);
    }
}

// Takes one request off the front of pending and leaves the rest for the next call. If 72 bytes
// arrive holding a POST with a 39-byte head and a 5-byte body, 44 are taken and the 28 of the
// following GET stay. False when the stream ends before a whole head.
bool ScriptedServer::Impl::readRequest(ServerConnection &connection, std::string &pending,
                                       std::string &request)
{
    while (pending.find(kHeadEnd) == std::string::npos) {
        if (!connection.readSome(pending)) {
            return false;
        }
    }
    const std::size_t total =
        headLength(pending) + contentLength(pending.substr(0, headLength(pending)));
    while (pending.size() < total) {
        if (!connection.readSome(pending)) {
            break;  // a short body is recorded as it came
        }
    }
    const std::size_t take = std::min(total, pending.size());
    request = pending.substr(0, take);
    pending.erase(0, take);
    return true;
}

// True when the delay has passed in full, false as soon as the server is stopping. The predicate
// keeps the wake-up from release() from cutting a delay short.
bool ScriptedServer::Impl::waitFor(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, delay, [this] { return stopping; });
}

// Works through the reply in a fixed order: delay, hold, hang, bytes, ending. True means the
// connection can take another request; false ends the conversation.
bool ScriptedServer::Impl::answer(ServerConnection &connection, const Reply &reply)
{
    if (reply.delay.count() > 0 && !waitFor(reply.delay)) {
        return false;
    }
    if (reply.held) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || released; });
        if (stopping) {
            return false;
        }
    }
    if (reply.hang) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping; });
        return false;
    }
    if (!reply.trickle.empty()) {
        if (!connection.writeAll(reply.bytes.data(), reply.bytes.size())) {
            return false;
        }
        for (char byte : reply.trickle) {
            // The pause follows every byte, the last one too: four bytes at 100 ms take about 400
            // ms before the connection is closed.
            if (!connection.writeAll(&byte, 1) || !waitFor(reply.byteInterval)) {
                return false;
            }
        }
    } else if (reply.byteInterval.count() > 0) {
        for (char byte : reply.bytes) {
            if (!connection.writeAll(&byte, 1) || !waitFor(reply.byteInterval)) {
                return false;
            }
        }
    } else if (!connection.writeAll(reply.bytes.data(), reply.bytes.size())) {
        return false;
    }
    // Checked before closeAfter, so a reply with both set ends in a reset.
    if (reply.resetAfter) {
        connection.reset();
        return false;
    }
    if (reply.closeAfter) {
        connection.closeGracefully();
        return false;
    }
    return true;
}

void ScriptedServer::Impl::serve(std::shared_ptr<ServerConnection> connection, int index)
{
    converse(*connection, index);
    std::lock_guard lock(mutex);
    open.remove(connection);
}

void ScriptedServer::Impl::converse(ServerConnection &connection, int index)
{
    if (!connection.handshake()) {
        return;
    }
    if (std::optional<Reply> greeting = takeUnasked(); greeting && !answer(connection, *greeting)) {
        return;
    }
    // Lives across the loop, because one read may bring the start of the next request as well.
    std::string pending;
    for (;;) {
        std::string request;
        if (!readRequest(connection, pending, request)) {
            return;
        }
        std::optional<Reply> reply;
        {
            // Recording and taking the reply share one lock, so with several connections the nth
            // recorded request is still the one that got the nth queued reply.
            std::lock_guard lock(mutex);
            if (options.record) {
                recorded.push_back(RecordedRequest{request, index});
            }
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            }
        }
        // Called without the lock and possibly from several connection threads at once, so the
        // function has to cope with that. Queued replies go first.
        if (!reply && options.standing) {
            reply = options.standing(request);
        }
        if (!reply) {
            connection.closeGracefully();
            return;
        }
        if (!answer(connection, *reply)) {
            return;
        }
    }
}

// Looks only at the front of the queue. An unasked reply behind an ordinary one is not sent as a
// greeting and may later answer a request like any other.
std::optional<Reply> ScriptedServer::Impl::takeUnasked()
{
    std::lock_guard lock(mutex);
    if (replies.empty() || !replies.front().unasked) {
        return std::nullopt;
    }
    Reply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
}

// The order matters. The flag is set first, so threads that wake up see it; then blocked reads,
// waits and the accept call are interrupted, and only then are the threads joined.
void ScriptedServer::Impl::stop()
{
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto &connection : open) {
            connection->abort();
        }
    }
    wake.notify_all();
    shutdownSocket(listenFd, true);
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    {
        std::lock_guard lock(mutex);
        // With the accept thread joined, no new threads can be added. They are joined outside the
        // lock because serve() needs the mutex to finish, and holding it here would deadlock.
        threads.swap(connectionThreads);
    }
    for (auto &thread : threads) {
        thread.join();
    }
    closeSocket(listenFd);
}

ScriptedServer::ScriptedServer() : ScriptedServer(Options{}) {}

ScriptedServer::ScriptedServer(Options options) : impl_(std::make_unique<Impl>())
{
    // OpenSSL writes to the socket with write(): a client that has gone must not kill the test.
    ignoreBrokenPipe();
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        impl_->ctx = makeServerContext(impl_->options);
    }
    // The socket listens before the constructor returns, so port() is valid and a client can
    // connect at once, even if the accept thread has yet to run.
    impl_->listen();
    impl_->acceptThread = std::thread(&Impl::acceptLoop, impl_.get());
}

ScriptedServer::~ScriptedServer() { impl_->stop(); }

std::uint16_t ScriptedServer::port() const { return impl_->port; }

QString ScriptedServer::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(impl_->port); }

// Wakes nobody: the queue is looked at when a connection opens or a request has been read, so a
// reply must be queued before the request it is meant for.
void ScriptedServer::enqueue(Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->replies.push_back(std::move(reply));
}

void ScriptedServer::release()
{
    {
        std::lock_guard lock(impl_->mutex);
        // Stays set for the server's lifetime, so later held replies no longer wait.
        impl_->released = true;
    }
    impl_->wake.notify_all();
}

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

int ScriptedServer::connectionCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::string httpAnswer(const std::string &statusLine, const std::vector<std::string> &headers,
                       const std::string &body)
{
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    std::string answer = statusLine.rfind("HTTP/", 0) == 0 ? statusLine : "HTTP/1.1 " + statusLine;
    answer += "\r\n";
    for (const auto &header : headers) {
        answer += header + "\r\n";
    }
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

}  // namespace marvex::test
