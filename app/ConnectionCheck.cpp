#include "app/ConnectionCheck.h"

#include "core/TextOps.h"
#include "http/HttpSession.h"
#include "monitor/SiteMonitor.h"
#include "notify/Telegram.h"
#include "settings/ConnectionSettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace marvex {

namespace {

// A person waits in front of the dialog: shorter than the monitor's own limits.
HttpLimits checkLimits()
{
    HttpLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.io = std::chrono::seconds(10);
    limits.total = std::chrono::seconds(15);
    limits.maxBody = std::size_t{1} << 20;
    return limits;
}

std::atomic<int> g_runningChecks{0};

}  // namespace

QString checkMarvexServer(const QString &siteHost)
{
    if (siteHost.isEmpty()) {
        return QStringLiteral("Сервер Marvex не задан.");
    }
    if (!isSiteAddress(siteHost)) {
        return QStringLiteral("Сервер Marvex задан неверно: нужно имя сервера и, при "
                              "необходимости, порт (можно с https:// впереди).");
    }
    HttpSession http(checkLimits());
    try {
        http.Get(siteUrlFor(siteHost, kLoginPagePath));
    } catch (const ProtocolError &e) {
        return QStringLiteral("Сервер Marvex ответил ошибкой: код %1.").arg(e.ErrorCode());
    } catch (const Error &e) {
        return QStringLiteral("Сервер Marvex не отвечает: %1").arg(shownServerText(e.message()));
    }
    return QStringLiteral("Сервер Marvex отвечает (код %1).").arg(http.ResponseCode());
}

QString checkTelegramBot(const QString &apiHost, const QString &token)
{
    if (token.isEmpty()) {
        return QStringLiteral("Токен бота не задан.");
    }
    if (!isWellFormedBotToken(token)) {
        return QStringLiteral("Токен бота задан неверно: ожидаются цифры, двоеточие, затем "
                              "латинские буквы, цифры, \"_\" и \"-\".");
    }
    if (!isHostAndPort(apiHost)) {
        return QStringLiteral("Адрес Telegram Bot API задан неверно.");
    }
    HttpSession http(checkLimits());
    QString body;
    try {
        body = http.Get(botApiUrl(apiHost, token, QStringLiteral("getMe")));
    } catch (const ProtocolError &e) {
        if (e.ErrorCode() == 401 || e.ErrorCode() == 404) {
            return QStringLiteral("Telegram не знает этот токен бота (код %1).").arg(e.ErrorCode());
        }
        return QStringLiteral("Telegram Bot API ответил ошибкой: код %1.").arg(e.ErrorCode());
    } catch (const Error &e) {
        return QStringLiteral("Telegram Bot API не отвечает: %1").arg(shownServerText(e.message()));
    }
    const QJsonObject answer = QJsonDocument::fromJson(body.toUtf8()).object();
    const QString name = answer.value(QStringLiteral("result"))
                             .toObject()
                             .value(QStringLiteral("username"))
                             .toString();
    if (!answer.value(QStringLiteral("ok")).toBool() || name.isEmpty()) {
        return QStringLiteral("Telegram Bot API ответил непонятно: бот не назван.");
    }
    return QStringLiteral("Бот найден: @") + shownServerText(name) + QLatin1Char('.');
}

struct ConnectionCheckRun::Shared {
    std::mutex mutex;
    bool answered = false;   // guarded by mutex, as are the outcomes
    bool cancelled = false;  // the window's thread only
    QString site, bot;
};

ConnectionCheckRun::ConnectionCheckRun(QString siteHost, QString apiHost, QString token)
    : shared_(std::make_shared<Shared>())
{
    ++g_runningChecks;
    // Detached: a cancelled check ends within its own limits, holding nothing of the dialog's.
    std::thread([shared = shared_, siteHost = std::move(siteHost), apiHost = std::move(apiHost),
                 token = std::move(token)] {
        QString site = checkMarvexServer(siteHost);
        QString bot = checkTelegramBot(apiHost, token);
        {
            const std::lock_guard lock(shared->mutex);
            shared->site = std::move(site);
            shared->bot = std::move(bot);
            shared->answered = true;
        }
        // Wakes the window's thread in wait(); endConnectionChecks keeps the application alive
        // until this point.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
        }
        --g_runningChecks;
    }).detach();
}

ConnectionCheckRun::~ConnectionCheckRun() { cancel(); }

bool ConnectionCheckRun::wait()
{
    for (;;) {
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->answered) {
                return true;
            }
        }
        if (shared_->cancelled) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void ConnectionCheckRun::cancel()
{
    shared_->cancelled = true;
    // Wakes wait() should cancel come from outside an event.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

QString ConnectionCheckRun::siteOutcome() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->site;
}

QString ConnectionCheckRun::botOutcome() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->bot;
}

bool connectionChecksRunning() { return g_runningChecks.load() > 0; }

void endConnectionChecks()
{
    if (!connectionChecksRunning()) {
        return;
    }
    const bool abortedAlready = abortRequested();
    abortAllRequests();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (connectionChecksRunning() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!abortedAlready) {
        allowRequests();
    }
}

}  // namespace marvex
