#include "app/DesktopNotifier.h"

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

// The Desktop Notifications specification's names.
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
    out << image.width << image.height << image.rowStride << image.hasAlpha
        << image.bitsPerSample << image.channels << image.data;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, NoticeImageHint &image)
{
    in.beginStructure();
    in >> image.width >> image.height >> image.rowStride >> image.hasAlpha
        >> image.bitsPerSample >> image.channels >> image.data;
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
    std::function<void(uint, const QString &)> onAction;
    std::function<void(uint)> onClosed;

public slots:
    void actionInvoked(uint id, const QString &key) { onAction(id, key); }
    void notificationClosed(uint id, uint /*reason*/) { onClosed(id); }
};

struct DesktopNotifier::Server {
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationServerSignals signalsIn;
    // The program's icon: the installed icon's name or file, else the image it carries.
    QString appIcon;
    QVariant image;
    uint shownId = 0;  // the notification on the screen, replaced by the next one
    bool sending = false;
    std::optional<std::pair<QString, QString>> next;  // came while one was on its way
    // Qt reports a click on its balloon and, on a StatusNotifier tray, any action of any
    // notification of the program as messageClicked: only the first is ours to act on.
    bool balloonShown = false;
};

DesktopNotifier::DesktopNotifier(QSystemTrayIcon &tray, QObject *parent)
    : QObject(parent), tray_(tray), server_(std::make_unique<Server>())
{
    qDBusRegisterMetaType<NoticeImageHint>();
    const QString installed = installedIcon(QCoreApplication::applicationFilePath());
    if (installed.startsWith(u'/')) {
        server_->appIcon = QUrl::fromLocalFile(installed).toString();
    } else if (!installed.isEmpty()) {
        server_->appIcon = installed;
    } else {
        const QImage drawn = QImage(QStringLiteral(":/images/window-64.png"))
                                 .convertToFormat(QImage::Format_RGBA8888);
        if (!drawn.isNull()) {
            NoticeImageHint image;
            image.width = drawn.width();
            image.height = drawn.height();
            image.rowStride = static_cast<int>(drawn.bytesPerLine());
            image.data = QByteArray(reinterpret_cast<const char *>(drawn.constBits()),
                                    drawn.sizeInBytes());
            server_->image = QVariant::fromValue(image);
        }
    }
    server_->signalsIn.onAction = [this](uint id, const QString &key) {
        if (id != 0 && id == server_->shownId && (key == kDefaultAction || key == kOpenAction)) {
            emit activated();
        }
    };
    server_->signalsIn.onClosed = [this](uint id) {
        if (id == server_->shownId) {
            server_->shownId = 0;
        }
    };
    // Bound to the service's name, whose owner QtDBus follows: a server started on demand or
    // after the program, or a desktop's restarted one, is heard as well.
    if (server_->bus.isConnected()) {
        server_->bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"),
                             &server_->signalsIn, SLOT(actionInvoked(uint, QString)));
        server_->bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"),
                             &server_->signalsIn, SLOT(notificationClosed(uint, uint)));
    }
    connect(&tray_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (server_->balloonShown) {
            emit activated();
        }
    });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString &title, const QString &text)
{
    if (!server_->bus.isConnected()) {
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
                    return;
                }
                const QStringList caps = capabilities.value();
                QStringList actions{kDefaultAction, kOpenCaption};
                if (caps.contains(QStringLiteral("actions"))) {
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
                QDBusMessage notice = QDBusMessage::createMethodCall(
                    kService, kPath, kService, QStringLiteral("Notify"));
                notice << QCoreApplication::applicationName() << server_->shownId
                       << server_->appIcon << title
                       << (caps.contains(QStringLiteral("body-markup")) ? markupEscaped(text)
                                                                        : text)
                       << actions << hints << kNoticeShownMs;
                auto *shown = new QDBusPendingCallWatcher(
                    server_->bus.asyncCall(notice, kCallTimeoutMs), this);
                connect(shown, &QDBusPendingCallWatcher::finished, this,
                        [this, title, text](QDBusPendingCallWatcher *call) {
                            call->deleteLater();
                            const QDBusPendingReply<uint> id = *call;
                            if (!id.isError()) {
                                server_->shownId = id.value();
                                server_->balloonShown = false;
                            }
                            finishSending(title, text, !id.isError());
                        });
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
