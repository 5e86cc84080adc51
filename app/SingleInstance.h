#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <map>
#include <memory>

class QSocketNotifier;

namespace marvex {

// One running program per user. Two would sign in with the same login, throw each other's
// session out at every check and send every Telegram message twice. The first start listens on
// a local socket in a folder only the user can enter; a later start asks it to show its window
// and ends before it reads any settings or opens any connection.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start { First, AlreadyRunning };

    explicit SingleInstance(
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show its window, or else becomes the running instance. A socket
    // left behind by a crashed instance answers nobody and is replaced.
    Start claim();

    // Why no instance check could be made (the program then runs unguarded), or empty.
    const QString &problem() const { return problem_; }
    const QString &socketPath() const { return socketPath_; }

    // $XDG_RUNTIME_DIR when it is private to the user, else marvex-monitor in the user's state
    // folder ($XDG_STATE_HOME, or ~/.local/state), made private to the user: a folder in the
    // home, which no other account can make first. Empty (with problem set) when neither can be
    // had.
    static QString PrivateFolder(const QProcessEnvironment &env, QString &problem);

    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kShownReply[] = "shown\n";

signals:
    // A later start asked for the window; connected to the window's own "Открыть " handler.
    void showRequested();

private:
    struct Caller;

    bool askRunning() const;
    bool listen(QString &reason);
    void onNewConnection();
    void onRequest(int fd);
    void hangUp(int fd);

    QString folder_;
    QString socketPath_;
    QString problem_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
    std::map<int, std::unique_ptr<Caller>> callers_;
};

}  // namespace marvex
