#include "app/DesktopNotifier.h"

#include "app/EnvelopeImages.h"
#include "app/ShownText.h"
#include "core/TextOps.h"
#include "platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace marvex {

namespace {

// The names freedesktop.org's Desktop Notifications standard gives the service and its calls.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kOpenAction = QStringLiteral("open-mailbox");
const QString kOpenCaption = QStringLiteral("Открыть почту");
constexpr uchar kNormalUrgency = 1;
// A server that takes longer is as good as none: the balloon shows the news instead.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

// The "image-data" hint, (iiibiiay): raw RGBA rows, for a copy whose icon no desktop can find.
struct NoticeImageHint {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument &operator<<(QDBusArgument &out, const NoticeImageHint &image)
{
    out.beginStructure();
    out << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
        << image.channels << image.data;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, NoticeImageHint &image)
{
    in.beginStructure();
    in >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    in.endStructure();
    return in;
}

}  // namespace marvex

Q_DECLARE_METATYPE(marvex::NoticeImageHint)

namespace marvex {

// The server's signals come to a slot by name, as QtDBus delivers them.
class NotificationServerSignals : public QObject {
    Q_OBJECT

public:
    std::function<void(uint, const QString &, const QString &sender)> onAction;
    std::function<void(uint, const QString &sender)> onClosed;

public slots:
    void actionInvoked(uint id, const QString &key, const QDBusMessage &signal)
    {
        onAction(id, key, signal.service());
    }
    void notificationClosed(uint id, uint /*reason*/, const QDBusMessage &signal)
    {
        onClosed(id, signal.service());
    }
};

// Made at the first notice, not with the window: the first frame needs none of it, and the
// server's signals matter only for a notice the server has shown.
struct DesktopNotifier::Server {
    Server();
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationServerSignals signalsIn;
    // The program's icon: the installed icon's name or file, else the image it carries.
    QString appIcon;
    QVariant image;
    uint shownId = 0;  // the notification on the screen, replaced by the next one
    QString shownBy;   // the server that showed it, by its unique name on the bus
    bool sending = false;
    std::optional<std::pair<QString, QString>> next;  // came while one was on its way
    // Qt reports a click on its balloon and, on a StatusNotifier tray, any action of any
    // notification of the program as messageClicked: only the first is ours to act on.
    bool balloonShown = false;
};

DesktopNotifier::Server::Server()
{
    qDBusRegisterMetaType<NoticeImageHint>();
    const QString installed = installedIcon(QCoreApplication::applicationFilePath());
    if (installed.startsWith(u'/')) {
        appIcon = QUrl::fromLocalFile(installed).toString();
    } else if (!installed.isEmpty()) {
        appIcon = installed;
    } else {
        const QImage drawn =
            drawTrayImage(TrayImage::NewItems, 64).convertToFormat(QImage::Format_RGBA8888);
        if (!drawn.isNull()) {
            NoticeImageHint hint;
            hint.width = drawn.width();
            hint.height = drawn.height();
            hint.rowStride = static_cast<int>(drawn.bytesPerLine());
            hint.data =
                QByteArray(reinterpret_cast<const char *>(drawn.constBits()), drawn.sizeInBytes());
            image = QVariant::fromValue(hint);
        }
    }
    // Heard from any sender and told apart by the server that answered the Notify call: a match
    // bound to the service's name would make QtDBus ask the bus for its owner, and wait for the
    // answer, on the window thread. The matches go out before the first Notify call on the same
    // connection, so the bus has them before any signal of that notice.
    if (bus.isConnected()) {
        bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), &signalsIn,
                    SLOT(actionInvoked(uint, QString, QDBusMessage)));
        bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), &signalsIn,
                    SLOT(notificationClosed(uint, uint, QDBusMessage)));
    }
}

DesktopNotifier::DesktopNotifier(QSystemTrayIcon &tray, QObject *parent)
    : QObject(parent), tray_(tray)
{
    connect(&tray_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (server_ && server_->balloonShown) {
            emit activated();
        }
    });
}

// The server's signals reach this notifier from the first notice on.
DesktopNotifier::Server &DesktopNotifier::server()
{
    if (!server_) {
        server_ = std::make_unique<Server>();
        const auto ours = [this](uint id, const QString &sender) {
            return id != 0 && id == server_->shownId && sender == server_->shownBy;
        };
        server_->signalsIn.onAction = [this, ours](uint id, const QString &key, const QString &by) {
            if (ours(id, by) && (key == kDefaultAction || key == kOpenAction)) {
                emit activated();
            }
        };
        server_->signalsIn.onClosed = [this, ours](uint id, const QString &by) {
            if (ours(id, by)) {
                server_->shownId = 0;
            }
        };
    }
    return *server_;
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString &title, const QString &text)
{
    if (!server().bus.isConnected()) {
        showBalloon(title, text);
        return;
    }
    if (server_->sending) {
        server_->next = {title, text};
        return;
    }
    server_->sending = true;
    // Whether the body is read as markup and whether buttons are shown are asked each time: the
    // desktop's server may have been changed meanwhile.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                            QStringLiteral("GetCapabilities"));
    auto *asked = new QDBusPendingCallWatcher(server_->bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, title, text](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> capabilities = *call;
                if (capabilities.isError()) {
                    finishSending(title, text, false);
                } else {
                    sendNotice(title, text, capabilities.value());
                }
            });
}

void DesktopNotifier::sendNotice(const QString &title, const QString &text,
                                 const QStringList &capabilities)
{
    QStringList actions{kDefaultAction, kOpenCaption};
    if (capabilities.contains(QStringLiteral("actions"))) {
        actions << kOpenAction << kOpenCaption;
    }
    QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("marvex-monitor")},
        {QStringLiteral("category"), QStringLiteral("email.arrived")},
        {QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency)},
    };
    if (server_->image.isValid()) {
        hints.insert(QStringLiteral("image-data"), server_->image);
    }
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    QDBusMessage notice =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    notice << QCoreApplication::applicationName() << server_->shownId << server_->appIcon << title
           << (markup ? markupEscaped(text) : text) << actions << hints << kNoticeShownMs;
    auto *shown = new QDBusPendingCallWatcher(server_->bus.asyncCall(notice, kCallTimeoutMs), this);
    connect(shown, &QDBusPendingCallWatcher::finished, this,
            [this, title, text](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<uint> id = *call;
                if (!id.isError()) {
                    server_->shownId = id.value();
                    server_->shownBy = id.reply().service();
                    server_->balloonShown = false;
                }
                finishSending(title, text, !id.isError());
            });
}

void DesktopNotifier::finishSending(const QString &title, const QString &text, bool byServer)
{
    // No server, or one that failed: the balloon shows it. Should the tray not show one either,
    // nothing is lost: the log has the line and Telegram the message.
    if (!byServer) {
        showBalloon(title, text);
    }
    server_->sending = false;
    if (server_->next) {
        const auto [nextTitle, nextText] = *std::exchange(server_->next, std::nullopt);
        notify(nextTitle, nextText);
    }
}

void DesktopNotifier::showBalloon(const QString &title, const QString &text)
{
    server_->balloonShown = true;
    // Qt times its own balloon by the program's clock, which libfaketime may speed up.
    static const QByteArray fakeTime = qgetenv("FAKETIME");
    tray_.showMessage(title, text, QSystemTrayIcon::Information,
                      clockMsFor(kNoticeShownMs, fakeTime));
}

}  // namespace marvex

#include "DesktopNotifier.moc"
