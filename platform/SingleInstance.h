#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

namespace marvex {

// One running program per user. Two would sign in with the same login, throw each other's
// session out at every check and send every Telegram message twice. The first start owns a
// per-user meeting point; a later start asks it through that point to show its window and ends
// before it reads any settings or opens any connection. The meeting point is the platform's:
// a local socket in a folder only the user can enter (SingleInstance.cpp), or an event named
// after the user's account in the session's namespace (SingleInstanceWin.cpp), which goes with
// the process that owns it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start { First, AlreadyRunning };
    // What became of a request to end: none was running, the running one has ended, it was
    // asked but still runs when the wait was over, or no meeting point could be had.
    enum class Quit { NotRunning, Ended, StillRunning, Unchecked };

    explicit SingleInstance(
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show its window, or else becomes the running instance. A socket
    // left behind by a crashed instance answers nobody and is replaced.
    Start claim();

    // Asks the user's running instance to end the way "Завершить" ends it (a pending save is
    // written), and waits up to limit for it to be gone. For an installer that is to replace or
    // remove the program; this object never becomes the running instance.
    Quit requestQuit(std::chrono::milliseconds limit);

    // Why no instance check could be made (the program then runs unguarded), or empty.
    const QString &problem() const { return problem_; }
    // The meeting point: the socket's path, or the event's name; empty when none could be had.
    const QString &socketPath() const { return socketPath_; }

    // The local socket's form only. $XDG_RUNTIME_DIR when it is private to the user, else
    // marvex-monitor in the user's state folder ($XDG_STATE_HOME, or ~/.local/state), made private
    // to the user: a folder in the home, which no other account can make first. Empty (with problem
    // set) when neither can be had.
    static QString privateFolder(const QProcessEnvironment &env, QString &problem);

    // The named event's form only: "Local\\marvex-monitor-<the account's SID>"; empty (with
    // problem set) when the account cannot be told.
    static QString kernelObjectName(QString &problem);

    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kShownReply[] = "shown\n";
    static constexpr char kQuitRequest[] = "quit\n";

signals:
    // A later start asked for the window; connected to the window's own "Открыть " handler.
    void showRequested();
    // A later start asked the program to end; connected to the "Завершить" handler.
    void quitRequested();

private:
    // What the platform's form keeps while it is the running instance.
    struct Channel;

    QString socketPath_;
    QString problem_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace marvex
