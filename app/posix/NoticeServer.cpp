#include "app/NoticeServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>

namespace marvex {

bool trayToolTipTakesMarkup() { return true; }

// The question Qt asks when it makes the tray icon, asked the same way.
bool trayTalksToNotificationServer()
{
    static const bool statusNotifier = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()
            || !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
            return false;
        }
        QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                               QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
        return watcher.isValid()
               && watcher.property("IsStatusNotifierHostRegistered").toBool();
    }();
    return statusNotifier;
}

bool trayMessageTimedByProgram() { return !trayTalksToNotificationServer(); }

void whenNoticeMarkupKnown(QObject *context, std::function<void(bool)> then)
{
    if (!trayTalksToNotificationServer()) {
        then(false);
        return;
    }
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(ask, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *call;
                         // No answer: escaped all the same, as a server that takes markup
                         // needs it; one that does not shows the entities, never a tag.
                         then(reply.isError()
                              || reply.value().contains(QStringLiteral("body-markup")));
                     });
}

}  // namespace marvex
