#pragma once

#include <QString>

namespace marvex {

// The outcomes of "Проверить", in words for the connection dialog. Each makes one GET through a
// client of its own, so the monitor's session and cookies stay as they are; neither text ever
// holds the bot token.

// The Marvex server answers at all: a GET of its login page, no sign-in.
QString checkMarvexServer(const QString &siteHost);

// The Bot API knows the token: its getMe method, and the bot's @name on success.
QString checkTelegramBot(const QString &apiHost, const QString &token);

}  // namespace marvex
