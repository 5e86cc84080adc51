/*
 * Lets a start of the program find an instance that already runs for the same user, over a Unix
 * socket in a private folder. Under a lock file, claim() first tries to reach a running instance
 * and, when none takes the request, listens itself. The listening side works from the event loop:
 * socket notifiers accept callers, collect each request up to its newline and turn it into
 * showRequested or quitRequested. requestQuit() is the other client; it takes the closing of its
 * connection as the sign that the instance has ended. A failed check does not block the start:
 * claim() then returns First with the reason in problem_.
 */
#include "platform/SingleInstance.h"

#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>

#include <map>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace marvex {

namespace {

constexpr int kLockMs = 5000;
constexpr int kWriteMs = 1000;
constexpr qsizetype kMaxRequest = 64;
constexpr int kBacklog = 8;

// Only a folder of the user's own that nobody else may enter keeps another account from
// squatting the socket name, which would stop every start of the program.
bool isPrivateFolder(const QString &dir, QString &problem)
{
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link to a folder is refused as not being a
    // folder.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
        problem = QStringLiteral("%1: %2").arg(dir, systemReason(errno));
        return false;
    }
    // Mode 0700 passes; 0750 does not, since a single group or other bit is enough to refuse.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        problem = QStringLiteral("%1: папка принадлежит другому пользователю или открыта для "
                                 "других")
                      .arg(dir);
        return false;
    }
    return true;
}

QString stateFolder(const QProcessEnvironment &env)
{
    const QString state = env.value(QStringLiteral("XDG_STATE_HOME"));
    if (!state.isEmpty() && QDir::isAbsolutePath(state)) {
        return QDir::cleanPath(state);
    }
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    return QDir::cleanPath(home + QStringLiteral("/.local/state"));
}

bool unixAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // One byte must remain for the closing zero, which the cleared address supplies. With the 108
    // bytes Linux has in sun_path, a name of 107 bytes fits and one of 108 does not.
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over: the -1 left behind keeps the destructor from closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

// The listening socket and the later starts connected to it.
struct SingleInstance::Channel {
    // A later start that has connected: what it sent so far, read as it comes.
    struct Caller {
        QByteArray received;
        std::unique_ptr<QSocketNotifier> readable;
    };

    explicit Channel(SingleInstance &owner) : owner(owner) {}
    ~Channel();

    bool askRunning() const;
    bool listen(QString &reason);
    void onNewConnection();
    void onRequest(int fd);
    void hangUp(int fd);

    SingleInstance &owner;
    QString folder;
    // Stays -1 until listen() has fully succeeded; the destructor takes it as the sign that the
    // socket name is this instance's to remove.
    int listener = -1;
    std::unique_ptr<QSocketNotifier> listening;
    // Keyed by the connection's descriptor; an entry lasts as long as the descriptor is open, and
    // hangUp() ends both together.
    std::map<int, std::unique_ptr<Caller>> callers;
};

SingleInstance::SingleInstance(const QProcessEnvironment &env, QObject *parent)
    : QObject(parent), channel_(std::make_unique<Channel>(*this))
{
    channel_->folder = privateFolder(env, problem_);
    // Without a folder socketPath_ stays empty, which claim() and requestQuit() test for, and
    // problem_ already holds the reason.
    if (!channel_->folder.isEmpty()) {
        socketPath_ = channel_->folder + QStringLiteral("/marvex-monitor.socket");
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Channel::~Channel()
{
    // For a caller in requestQuit() this close is the end of the connection it waits for, unless
    // the process ends first.
    for (auto &[fd, caller] : callers) {
        ::close(fd);
    }
    if (listener >= 0) {
        // The notifier goes before its descriptor is closed, so that Qt does not watch a closed
        // one.
        listening.reset();
        ::close(listener);
        ::unlink(QFile::encodeName(owner.socketPath_).constData());
    }
}

QString SingleInstance::privateFolder(const QProcessEnvironment &env, QString &problem)
{
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // Kept apart from problem: an unsuitable runtime folder is no failure while the state folder
    // can still serve.
    QString runtimeProblem;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)
        && isPrivateFolder(QDir::cleanPath(runtime), runtimeProblem)) {
        return QDir::cleanPath(runtime);
    }
    const QString parent = stateFolder(env);
    const QString own = parent + QStringLiteral("/marvex-monitor");
    if (!QDir().mkpath(parent)) {
        problem = QStringLiteral("%1: %2").arg(parent, systemReason(errno));
        return {};
    }
    // A folder from an earlier start is fine, but EEXIST says nothing of its type, owner or mode,
    // so isPrivateFolder() checks it below.
    if (::mkdir(QFile::encodeName(own).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        problem = QStringLiteral("%1: %2").arg(own, systemReason(errno));
        return {};
    }
    return isPrivateFolder(own, problem) ? own : QString();
}

SingleInstance::Start SingleInstance::claim()
{
    const QString unchecked = QStringLiteral("Не удалось проверить, запущена ли программа: ");
    if (socketPath_.isEmpty()) {
        problem_ = unchecked + problem_;
        return Start::First;
    }
    // Two starts at once must not both find no answer and both listen.
    const QString lockPath = channel_->folder + QStringLiteral("/marvex-monitor.lock");
    // Held until claim() returns, so the next start asks only once this one is listening or has
    // given up.
    QLockFile lock(lockPath);
    if (!lock.tryLock(kLockMs)) {
        problem_ = unchecked + QStringLiteral("файл %1 занят").arg(lockPath);
        return Start::First;
    }
    if (channel_->askRunning()) {
        return Start::AlreadyRunning;
    }
    QString reason;
    if (!channel_->listen(reason)) {
        problem_ = unchecked + QStringLiteral("%1: %2").arg(socketPath_, reason);
    }
    return Start::First;
}

// The request waits in the socket while the running instance is busy in a network request, so
// this start does not wait for the reply.
bool SingleInstance::Channel::askRunning() const
{
    sockaddr_un address;
    if (!unixAddress(owner.socketPath_, address)) {
        return false;
    }
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return false;
    }
    // Fails when the socket does not exist or nobody listens on it; claim() then goes on to
    // listen.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        return false;
    }
    // The send may block for 1000 / 1000 = 1 second and 0 microseconds at most.
    const timeval limit{kWriteMs / 1000, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The size of the array less its terminating zero, which is not sent.
    const std::size_t length = sizeof kShowRequest - 1;
    return ::send(fd.get(), kShowRequest, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

SingleInstance::Quit SingleInstance::requestQuit(std::chrono::milliseconds limit)
{
    sockaddr_un address;
    if (socketPath_.isEmpty() || !unixAddress(socketPath_, address)) {
        return Quit::Unchecked;
    }
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        problem_ = systemReason(errno);
        return Quit::Unchecked;
    }
    // Nobody listening (no socket, or one left by a crash): nothing runs.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        return Quit::NotRunning;
    }
    const std::size_t length = sizeof kQuitRequest - 1;
    if (::send(fd.get(), kQuitRequest, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
        problem_ = systemReason(errno);
        return Quit::StillRunning;
    }
    // A fixed end on the steady clock, so interrupted waits do not add up: with a limit of 3000 ms
    // and an interruption after 1000, the next poll gets about 2000.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Quit::StillRunning;
        }
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno != EINTR) {
            problem_ = systemReason(errno);
            return Quit::StillRunning;
        }
        char byte;
        // A byte that arrives is dropped and the wait goes on; only a closed or broken connection
        // counts as the end.
        if (ready > 0 && ::recv(fd.get(), &byte, 1, 0) <= 0) {
            return Quit::Ended;
        }
    }
}

bool SingleInstance::Channel::listen(QString &reason)
{
    sockaddr_un address;
    if (!unixAddress(owner.socketPath_, address)) {
        // unixAddress() sets no errno, so the reason is named here.
        reason = systemReason(ENAMETOOLONG);
        return false;
    }
    // Non-blocking, because onNewConnection() accepts until nothing is left and would otherwise
    // hang there.
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // No one answered: whatever lies at the name is left from an instance that crashed.
    ::unlink(address.sun_path);
    // The mode is narrowed before listen(), as nobody can connect until then.
    if (fd.get() < 0
        || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        reason = systemReason(errno);
        return false;
    }
    listener = fd.release();
    listening = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    QObject::connect(listening.get(), &QSocketNotifier::activated, &owner,
                     [this] { onNewConnection(); });
    return true;
}

void SingleInstance::Channel::onNewConnection()
{
    // One activation may stand for several waiting callers, so all are taken until accept4()
    // fails.
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        auto caller = std::make_unique<Caller>();
        caller->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(caller->readable.get(), &QSocketNotifier::activated, &owner,
                         [this, fd] { onRequest(fd); });
        callers[fd] = std::move(caller);
    }
}

void SingleInstance::Channel::onRequest(int fd)
{
    Caller &caller = *callers.at(fd);
    char buffer[kMaxRequest + 1];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Nothing to read after all: the caller stays and the notifier will fire again.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // The caller has closed its end, or the connection failed, before a full request came.
    if (got <= 0) {
        hangUp(fd);
        return;
    }
    caller.received.append(buffer, got);
    const qsizetype end = caller.received.indexOf('\n');
    if (end < 0) {
        // A request may come in pieces. 64 bytes without a newline still wait for more; 65 end the
        // connection.
        if (caller.received.size() > kMaxRequest) {
            hangUp(fd);
        }
        return;
    }
    // The comparison includes the newline, and bytes after it are ignored. The entry stays in
    // callers, which keeps the connection open.
    if (caller.received.left(end + 1) == kQuitRequest) {
        // The caller waits for the end of the connection, which goes with this process.
        caller.readable->setEnabled(false);
        emit owner.quitRequested();
        return;
    }
    if (caller.received.left(end + 1) == kShowRequest) {
        emit owner.showRequested();
        // Best effort: a caller that has gone already misses nothing.
        ::send(fd, kShownReply, sizeof kShownReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // An unknown request also ends here, without a reply.
    hangUp(fd);
}

// Called from the caller's own notifier, which therefore goes once its signal has returned.
void SingleInstance::Channel::hangUp(int fd)
{
    const auto found = callers.find(fd);
    // Released first, so that erasing the entry does not delete the notifier while its signal is
    // still running.
    QSocketNotifier *readable = found->second->readable.release();
    readable->setEnabled(false);
    readable->deleteLater();
    // Erased before the close, after which the system may give the same number to a new
    // connection.
    callers.erase(found);
    ::close(fd);
}

}  // namespace marvex
