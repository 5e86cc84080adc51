#include "app/SingleInstance.h"

#include "settings/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 1000;
constexpr int kLockMs = 5000;
constexpr qint64 kMaxRequest = 64;

// Only a folder of the user's own that nobody else may enter keeps another account from
// squatting the socket name, which would stop every start of the program.
bool isPrivateFolder(const QString &dir, QString &problem)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
        problem = QStringLiteral("%1: %2").arg(dir, SystemReason(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        problem = QStringLiteral("%1: папка принадлежит другому пользователю или открыта для "
                                 "других").arg(dir);
        return false;
    }
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QProcessEnvironment &env, QObject *parent) : QObject(parent)
{
    folder_ = PrivateFolder(env, problem_);
    if (!folder_.isEmpty())
        socketPath_ = folder_ + QStringLiteral("/marvex-monitor.socket");
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

QString SingleInstance::PrivateFolder(const QProcessEnvironment &env, QString &problem)
{
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    QString runtimeProblem;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)
        && isPrivateFolder(QDir::cleanPath(runtime), runtimeProblem)) {
        return QDir::cleanPath(runtime);
    }
    const QString own = QDir::tempPath() + QStringLiteral("/marvex-monitor-%1").arg(::getuid());
    if (::mkdir(QFile::encodeName(own).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        problem = QStringLiteral("%1: %2").arg(own, SystemReason(errno));
        return {};
    }
    return isPrivateFolder(own, problem) ? own : QString();
}

SingleInstance::Start SingleInstance::claim()
{
    if (socketPath_.isEmpty()) {
        problem_ = QStringLiteral("Не удалось проверить, запущена ли программа: ") + problem_;
        return Start::First;
    }
    // Two starts at once must not both find no answer and both listen.
    QLockFile lock(folder_ + QStringLiteral("/marvex-monitor.lock"));
    if (!lock.tryLock(kLockMs)) {
        problem_ = QStringLiteral("Не удалось проверить, запущена ли программа: файл %1 занят")
                           .arg(folder_ + QStringLiteral("/marvex-monitor.lock"));
        return Start::First;
    }
    if (askRunning())
        return Start::AlreadyRunning;
    if (!listen())
        problem_ = QStringLiteral("Не удалось проверить, запущена ли программа: %1: %2")
                           .arg(socketPath_, server_.errorString());
    return Start::First;
}

// The request waits in the socket while the running instance is busy in a network request, so
// this start does not wait for the reply.
bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kWriteMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    // No one answered: whatever lies at the name is left from an instance that crashed.
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
    }
}

void SingleInstance::onRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest);
    if (line == kShowRequest) {
        emit showRequested();
        socket->write(kShownReply);
    }
    socket->disconnectFromServer();
}

}  // namespace marvex
