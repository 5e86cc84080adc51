/*
 * Sends one notification as a single GET to the Bot API and puts the outcome in the log.
 * SendTelegram checks the chat id and the token, builds the address from escaped texts and hands
 * it to GetWithStatus, which turns success or an exception into a status text. SendTelegram then
 * searches that text to choose the lines to log, so both must keep to the same wording.
 */
#include "notify/Telegram.h"

#include "http/HttpSession.h"
#include "core/TextOps.h"

#include <QByteArray>
#include <exception>
#include <utility>

namespace marvex {

namespace {

const QString kSent = QStringLiteral("сообщение в телегу отправлено");
// Has to match what GetWithStatus builds for code 400 to the letter, since SendTelegram compares
// the whole text.
const QString kRefused = QStringLiteral("errorcode: 400");
const QString kAddBotHint =
    QStringLiteral("Чтобы получать уведомления, добавьте бота @Marvexbot в ваш чат.");
const QString kNoToken = QStringLiteral("error: Telegram bot token is not configured");
const QString kMalformedToken = QStringLiteral("error: Telegram bot token is malformed");

}  // namespace

QString EncodeUrlText(const QString &text) { return QString::fromLatin1(percentEncoded(text.toUtf8())); }

QString botApiUrl(const QString &apiHost, const QString &token, const QString &method)
{
    return QStringLiteral("https://") + apiHost + QStringLiteral("/bot") + token
           + QLatin1Char('/') + method;
}

QString GetWithStatus(HttpSession &http, const QString &url)
{
    // Handlers are tried in order, so the one that keeps the numeric code stands before the more
    // general ones.
    try {
        http.Get(url);
        return kSent;
    } catch (const ProtocolError &e) {
        return QStringLiteral("errorcode: ") + QString::number(e.ErrorCode());
    } catch (const Error &e) {
        return QStringLiteral("error: ") + shownServerText(e.message());
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + shownServerText(QString::fromUtf8(e.what()));
    }
}

TelegramNotifier::TelegramNotifier(HttpSession &http, LogSink &log, ChatIdSource chatId,
                                   TelegramConfig config)
    : Http(http), log_(log), chatId_(std::move(chatId)), config_(std::move(config))
{
}

void TelegramNotifier::SendTelegram(const QString &text)
{
    // Asked for at each message, so a changed id counts from the next one; an empty id ends the
    // call with nothing sent or logged.
    const QString chatId = chatId_();
    if (chatId.isEmpty()) {
        return;
    }

    if (!config_.tokenUsable) {
        log_.Log(QStringLiteral("Telegram: ") + text);
        log_.Log(config_.tokenMalformed ? kMalformedToken : kNoToken);
        return;
    }

    // The message goes out with parse_mode=HTML, so a count cut from a page must not turn into
    // markup.
    const QString url = botApiUrl(config_.apiHost, config_.botToken, QStringLiteral("sendmessage"))
                        + QStringLiteral("?chat_id=") + EncodeUrlText(chatId)
                        + QStringLiteral("&parse_mode=HTML&text=")
                        + EncodeUrlText(markupEscaped(text));
    const QString status = GetWithStatus(Http, url);

    log_.Log(QStringLiteral("Telegram: ") + text);
    if (status == kRefused) {
        log_.Log(kAddBotHint);
    }
    // "errorcode: 400" contains "error" as well, so that refusal logs the hint and then the
    // status, while kSent adds no line.
    if (status.contains(QStringLiteral("error"))) {
        log_.Log(status);
    }
}

}  // namespace marvex
