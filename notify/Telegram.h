#pragma once

#include "core/Ports.h"

#include <QString>
#include <functional>

namespace marvex {

class HttpSession;

// Percent-encoding of the query string: UTF-8 bytes, only A-Z a-z 0-9 - . _ kept.
QString EncodeUrlText(const QString &text);

// The address of one Bot API method: https://apiHost/bot<token>/method.
QString botApiUrl(const QString &apiHost, const QString &token, const QString &method);

// One GET through the shared client, its outcome as a status text:
// "сообщение в телегу отправлено", "errorcode: " + code, or "error: " + message.
QString GetWithStatus(HttpSession &http, const QString &url);

struct TelegramConfig {
    QString apiHost;              // TelegramApiHost
    QString botToken;             // TelegramBotToken; a secret, never logged
    bool tokenUsable = false;     // set by the connection settings' check of the token's form
    bool tokenMalformed = false;  // a token was given but not in that form (else: none given)
};

class TelegramNotifier : public Notifier {
public:
    using ChatIdSource = std::function<QString()>;  // the current text of Edit1
    TelegramNotifier(HttpSession &http, LogSink &log, ChatIdSource chatId, TelegramConfig config);

    void SendTelegram(const QString &text) override;

private:
    HttpSession &Http;
    LogSink &log_;
    ChatIdSource chatId_;
    TelegramConfig config_;
};

}  // namespace marvex
