#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace marvex {

// SiteHost, TelegramApiHost and TelegramBotToken: marvex-monitor.conf beside the settings file
// (key=value lines, blanks around both trimmed, "#" comments), overridden by MARVEX_SITE_HOST,
// MARVEX_TELEGRAM_API_HOST, MARVEX_TELEGRAM_BOT_TOKEN when these are set and not empty.
// DesktopNotifications (MARVEX_DESKTOP_NOTIFICATIONS) "0" turns the desktop notification of a new
// count off; anything else, or nothing, leaves it on.
// A host that is not IsHostAndPort and a token that is not well formed are left empty, with a
// line in problems.
struct ConnectionSettings {
    QString SiteHost;
    QString TelegramApiHost = QStringLiteral("api.telegram.org");
    QString TelegramBotToken;
    bool tokenUsable = false;  // digits ":" [A-Za-z0-9_-]+
    QString DesktopNotifications;
    bool desktopNotifications = true;
    QString filePath;          // the marvex-monitor.conf that was (or would be) read
    QStringList problems;      // Russian log lines for the start-up log; never contain the token
};

ConnectionSettings LoadConnectionSettings(const QString &configDir,
                                          const QProcessEnvironment &env =
                                              QProcessEnvironment::systemEnvironment());

bool IsWellFormedBotToken(const QString &token);

// The environment variable that overrides a key of marvex-monitor.conf (empty for another key),
// and the value by which it does: empty while it is unset or set to blanks only.
QString OverridingVariable(const QString &key);
QString OverridingValue(const QString &key, const QProcessEnvironment &env);

// A host name, IPv4 address or bracketed IPv6 address with an optional port 1..65535, and
// nothing else: the hosts are pasted into URLs, so no scheme, path, query, fragment, user part
// or blank may ride along.
bool IsHostAndPort(const QString &text);

}  // namespace marvex
