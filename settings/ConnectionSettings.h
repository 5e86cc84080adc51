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
// A SiteHost that is not isSiteAddress, a TelegramApiHost that is not isHostAndPort and a token
// that is not well formed are left empty, with a line in problems. The file is read only when the
// user owns it and no one else may write it (SettingsFileReader); a file that others may read
// while it holds the token adds a line too.
// The keys of marvex-monitor.conf.
inline const QString kSiteHostKey = QStringLiteral("SiteHost");
inline const QString kApiHostKey = QStringLiteral("TelegramApiHost");
inline const QString kTokenKey = QStringLiteral("TelegramBotToken");
inline const QString kNotificationsKey = QStringLiteral("DesktopNotifications");

struct ConnectionSettings {
    QString SiteHost;
    QString TelegramApiHost = QStringLiteral("api.telegram.org");
    QString TelegramBotToken;
    bool tokenUsable = false;     // digits ":" [A-Za-z0-9_-]+
    bool tokenMalformed = false;  // a token was given, but not in that form
    QString DesktopNotifications;
    bool desktopNotifications = true;
    QString filePath;      // the marvex-monitor.conf that was (or would be) read
    QString fileRefusal;   // the log line when the file is there but was refused, else empty
    QStringList problems;  // Russian log lines for the start-up log; never contain the token
};

ConnectionSettings
loadConnectionSettings(const QString &configDir,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

bool isWellFormedBotToken(const QString &token);

// The environment variable that overrides a key of marvex-monitor.conf (empty for another key),
// and the value by which it does: empty while it is unset or set to blanks only.
QString overridingVariable(const QString &key);
QString overridingValue(const QString &key, const QProcessEnvironment &env);

// A host name, IPv4 address or bracketed IPv6 address with an optional port 1..65535, and
// nothing else: the hosts are pasted into URLs, so no scheme, path, query, fragment, user part
// or blank may ride along.
bool isHostAndPort(const QString &text);

// SiteHost: isHostAndPort, optionally after "https://" (any letter case; the loaded setting
// holds it in small letters). Without the prefix the site is reached over plain http.
bool isSiteAddress(const QString &text);

}  // namespace marvex
