/*
 * Asks the Marvex server for its login page and the Telegram Bot API for the bot's name, and turns
 * each result, failures included, into a sentence for the user. ConnectionCheckRun makes both
 * requests in turn on its own thread, which leaves the outcomes in a Shared block under a mutex.
 * Meanwhile wait() handles the window's events until the answers are there or cancel() was called.
 * A global count of running threads lets endConnectionChecks() abort and await them.
 */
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
HttpLimits checkLimits(const std::atomic<bool> *cancel)
{
    // Each check has a session of its own and they run in turn, so the two totals of 15 seconds
    // add up to 30.
    HttpLimits limits;
    limits.cancel = cancel;
    limits.connect = std::chrono::seconds(5);
    limits.io = std::chrono::seconds(10);
    limits.total = std::chrono::seconds(15);
    limits.maxBody = std::size_t{1} << 20;
    return limits;
}

// Atomic because the check threads lower it while other threads read it.
std::atomic<int> g_runningChecks{0};

}  // namespace

QString checkMarvexServer(const QString &siteHost, const std::atomic<bool> *cancel)
{
    if (siteHost.isEmpty()) {
        return QStringLiteral("Сервер Marvex не задан.");
    }
    if (!isSiteAddress(siteHost)) {
        return QStringLiteral("Сервер Marvex задан неверно: нужно имя сервера и, при "
                              "необходимости, порт (можно с https:// впереди).");
    }
    HttpSession http(checkLimits(cancel));
    QString page;
    try {
        // The handlers for the specific errors stand before the one for Error, which takes what is
        // left.
        page = http.Get(siteUrlFor(siteHost, kLoginPagePath));
    } catch (const ProtocolError &e) {
        if (e.ErrorCode() == 404) {
            return QStringLiteral("Сервер ответил: страницы входа нет (код 404). Вероятно, по "
                                  "этому адресу не сервер Marvex.");
        }
        return QStringLiteral("Сервер Marvex ответил ошибкой: код %1.").arg(e.ErrorCode());
    } catch (const TransportError &e) {
        return QStringLiteral("Сервер Marvex: ") + transportFailureText(e) + QLatin1Char('.');
    } catch (const Error &e) {
        return QStringLiteral("Сервер Marvex: ошибка (%1).").arg(shownServerText(e.message()));
    }
    // A good status alone proves little, since another web server may answer this path too; the
    // form's marker decides.
    if (!page.contains(kLoginFormMarker)) {
        return QStringLiteral("Сервер ответил (код %1), но формы входа Marvex на странице нет. "
                              "Вероятно, по этому адресу не сервер Marvex.")
            .arg(http.ResponseCode());
    }
    return QStringLiteral("Сервер Marvex отвечает (код %1).").arg(http.ResponseCode());
}

QString checkTelegramBot(const QString &apiHost, const QString &token,
                         const std::atomic<bool> *cancel)
{
    if (token.isEmpty()) {
        return QStringLiteral("Токен бота не задан.");
    }
    // The token becomes part of the request's URL, so its form is checked before the URL is built.
    if (!isWellFormedBotToken(token)) {
        return QStringLiteral("Токен бота задан неверно: ожидаются цифры, двоеточие, затем "
                              "латинские буквы, цифры, \"_\" и \"-\".");
    }
    if (!isHostAndPort(apiHost)) {
        return QStringLiteral("Адрес Telegram Bot API задан неверно.");
    }
    HttpSession http(checkLimits(cancel));
    QString body;
    try {
        body = http.Get(botApiUrl(apiHost, token, QStringLiteral("getMe")));
    } catch (const ProtocolError &e) {
        if (e.ErrorCode() == 401 || e.ErrorCode() == 404) {
            return QStringLiteral("Telegram не знает этот токен бота (код %1).").arg(e.ErrorCode());
        }
        return QStringLiteral("Telegram Bot API ответил ошибкой: код %1.").arg(e.ErrorCode());
    } catch (const TransportError &e) {
        return QStringLiteral("Telegram Bot API: ") + transportFailureText(e) + QLatin1Char('.');
    } catch (const Error &e) {
        return QStringLiteral("Telegram Bot API: ошибка (%1).").arg(shownServerText(e.message()));
    }
    // Needs no checks on the way: a body that is not JSON gives an empty object, and a missing or
    // mistyped value turns into an empty object, an empty string or false. All of these end in the
    // test below.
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

// Held by the run and by its thread through a shared_ptr each, so it lasts until the later of them
// lets go.
struct ConnectionCheckRun::Shared {
    std::mutex mutex;
    bool answered = false;   // guarded by mutex, as are the outcomes
    bool cancelled = false;  // the window's thread only
    std::atomic<bool> stopRequests{false};  // ends the thread's request in progress
    QString site, bot;
};

ConnectionCheckRun::ConnectionCheckRun(QString siteHost, QString apiHost, QString token)
    : shared_(std::make_shared<Shared>())
{
    // Raised before the thread exists, so connectionChecksRunning() cannot miss a run that is just
    // starting.
    ++g_runningChecks;
    thread_ = std::thread([shared = shared_, siteHost = std::move(siteHost),
                           apiHost = std::move(apiHost), token = std::move(token)] {
        // The requests run without the lock, so the window's thread never waits for the network
        // when it takes the mutex.
        QString site = checkMarvexServer(siteHost, &shared->stopRequests);
        QString bot = checkTelegramBot(apiHost, token, &shared->stopRequests);
        {
            const std::lock_guard lock(shared->mutex);
            shared->site = std::move(site);
            shared->bot = std::move(bot);
            // Set under the same lock as both outcomes: whoever sees it true finds them complete.
            shared->answered = true;
        }
        // Wakes the window's thread in wait(); endConnectionChecks keeps the application alive
        // until this point.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // The empty call does nothing itself. It is an event, and an event is what ends the
            // blocking processEvents() in wait().
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
        }
        --g_runningChecks;
    });
}

// The cancelled requests end within a fraction of a second (a name lookup still under way is
// left to the resolver, holding nothing of ours), so the thread is joined, not left running.
ConnectionCheckRun::~ConnectionCheckRun()
{
    // Cancelled before the join, which could otherwise block the window for as long as the
    // requests take. After a finished run the cancel changes nothing that matters.
    cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Answers are looked for before the cancel, so a run that was cancelled after its answers came
// still returns true.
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
        // Called without the lock, which the thread needs to store its outcomes. A wake-up posted
        // between the tests above and this call is not lost: it waits in the queue and ends the
        // call at once.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void ConnectionCheckRun::cancel()
{
    shared_->cancelled = true;
    // Never reset, so a cancel during the first check also ends the request of the second.
    shared_->stopRequests = true;
    // Wakes wait() should cancel come from outside an event.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Empty until the thread has stored both outcomes, so ask only after wait() has returned true.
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
    // Remembered so that only an abort made here is taken back below; one already in force when
    // the function was called stays.
    const bool abortedAlready = abortRequested();
    abortAllRequests();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Looks every 10 milliseconds, about a hundred times at most, and gives up after the second
    // even if a thread still runs. The steady clock keeps a change of the system time from
    // stretching the wait.
    while (connectionChecksRunning() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!abortedAlready) {
        allowRequests();
    }
}

}  // namespace marvex
