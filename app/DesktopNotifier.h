#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSystemTrayIcon;

namespace marvex {

// A notification of new mail on the desktop. On Linux it goes straight to the session's
// notification server (org.freedesktop.Notifications), whatever kind of tray the panel has: with
// the program's icon and desktop entry, a "default" action and, where the server shows buttons,
// "Открыть почту"; a new one takes the place of the one before. Nothing waits on the bus: the
// calls go out asynchronously. Where no server answers, and on Windows, the tray icon's balloon
// shows it instead.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QSystemTrayIcon &tray, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    void notify(const QString &title, const QString &text);

signals:
    // The user chose the notification, its "Открыть почту" button or the balloon.
    void activated();

private:
    void showBalloon(const QString &title, const QString &text);
    // Linux: the Notify call once the server's capabilities are known, and what follows it.
    void sendNotice(const QString &title, const QString &text, const QStringList &capabilities);
    void finishSending(const QString &title, const QString &text, bool shownByServer);

    QSystemTrayIcon &tray_;
    struct Server;
    // Linux: made by the first notice.
    Server &server();
    std::unique_ptr<Server> server_;
};

// How long a notification of new mail stays up.
inline constexpr int kNoticeShownMs = 15000;

}  // namespace marvex
