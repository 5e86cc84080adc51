#include "app/ConnectionCheck.h"

#include "http/HttpSession.h"
#include "monitor/SiteMonitor.h"
#include "notify/Telegram.h"
#include "settings/ConnectionSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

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
        return QStringLiteral("Сервер Marvex не отвечает: %1").arg(e.message());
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
        return QStringLiteral("Telegram Bot API не отвечает: %1").arg(e.message());
    }
    const QJsonObject answer = QJsonDocument::fromJson(body.toUtf8()).object();
    const QString name = answer.value(QStringLiteral("result"))
                             .toObject()
                             .value(QStringLiteral("username"))
                             .toString();
    if (!answer.value(QStringLiteral("ok")).toBool() || name.isEmpty()) {
        return QStringLiteral("Telegram Bot API ответил непонятно: бот не назван.");
    }
    return QStringLiteral("Бот найден: @") + name + QLatin1Char('.');
}

}  // namespace marvex
