#pragma once

// The Windows form of app/SingleInstance.h, found first on the include path of the Windows
// build: the same public interface, with a named kernel object in the place of the socket.

#include <QObject>
#include <QString>

class QWinEventNotifier;

namespace marvex {

// One running program per user. Two would sign in with the same login, throw each other's
// session out at every check and send every Telegram message twice. The first start owns an
// event named after the user's account in the session's namespace; a later start signals it, so
// the first shows its window, and ends before it reads any settings or opens any connection.
// The object goes with the process that owns it, so a crashed instance leaves nothing behind.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start { First, AlreadyRunning };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    Start claim();

    // Why no instance check could be made (the program then runs unguarded), or empty.
    const QString &problem() const { return problem_; }

    // "Local\marvex-monitor-<the account's SID>"; empty (with problem set) when the account
    // cannot be told.
    static QString ObjectName(QString &problem);

signals:
    // A later start asked for the window; connected to the window's own "Открыть " handler.
    void showRequested();

private:
    QString name_;
    QString problem_;
    void *event_ = nullptr;
    QWinEventNotifier *notifier_ = nullptr;
};

}  // namespace marvex
