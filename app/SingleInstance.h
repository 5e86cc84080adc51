#pragma once

#include <QLocalServer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

class QLocalSocket;

namespace marvex {

// One running program per user. Two would sign in with the same login, throw each other's
// session out at every check and send every Telegram message twice. The first start listens on
// a local socket in a folder only the user can enter; a later start asks it to show its window
// and ends before it reads any settings or opens any connection.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start { First, AlreadyRunning };

    explicit SingleInstance(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                            QObject *parent = nullptr);

    // Asks a running instance to show its window, or else becomes the running instance. A socket
    // left behind by a crashed instance answers nobody and is replaced.
    Start claim();

    // Why no instance check could be made (the program then runs unguarded), or empty.
    const QString &problem() const { return problem_; }
    const QString &socketPath() const { return socketPath_; }

    // $XDG_RUNTIME_DIR when it is private to the user, else a private folder under the temporary
    // folder; empty (with problem set) when neither can be had.
    static QString PrivateFolder(const QProcessEnvironment &env, QString &problem);

    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kShownReply[] = "shown\n";

signals:
    // A later start asked for the window; connected to the window's own "Открыть " handler.
    void showRequested();

private:
    bool askRunning();
    bool listen();
    void onNewConnection();
    void onRequest(QLocalSocket *socket);

    QString folder_;
    QString socketPath_;
    QString problem_;
    QLocalServer server_;
};

}  // namespace marvex
