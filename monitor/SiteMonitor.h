#pragma once

#include "monitor/MonitorState.h"
#include "core/Ports.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace marvex {

class HttpSession;

inline const QString kMailboxPath = QStringLiteral("/marvex/Main.aspx");
inline const QString kLoginPagePath = QStringLiteral("/marvex/CoreHost/Auth/Login");
inline const QString kNewMailText = QStringLiteral("новых писем: ");
inline const QString kWrongLoginText = QStringLiteral("не верный логин пароль");

// The address of a page of the Marvex server: SiteHost names its scheme only when it is https.
QString siteUrlFor(const QString &siteHost, const QString &path);

// Everything the monitoring logic needs from its surroundings.
struct SiteMonitorPorts {
    LogSink &log;
    TraySink &tray;
    MonitorTimer &timer;
    Clock &clock;
    MonitorControls &controls;
    Notifier &notifier;
};

// The mailbox check, the sign-in with the release of a busy session, and the timer tick.
// siteHost is host[:port] of the Marvex server; empty means "not configured".
class SiteMonitor {
public:
    SiteMonitor(MonitorState &state, HttpSession &http, QStringList &formFields, QString siteHost,
                SiteMonitorPorts ports);

    void Timer1Timer();
    void CheckMailClick();
    void Connect1Click();
    QString AuthorizeToSite();
    QString CutText();  // reads and shortens state.PageText

    bool siteConfigured() const { return !siteHost_.isEmpty(); }
    // What the last sign-in of this monitor said (AuthorizeToSite's result), empty before one.
    const QString &lastSignInResult() const { return lastSignIn_; }

private:
    QString siteUrl(const QString &path) const;
    void countConnectionFailure();
    std::optional<QStringView> fetchMailCount();
    void acceptParsedPage();
    void actOnCount(QStringView count);
    void releaseBusySession();
    void renameSiteCookie(const QString &token);
    void logNextCheck();

    MonitorState &state_;
    HttpSession &Http;
    QStringList &FormFields;
    QString siteHost_;
    SiteMonitorPorts ports_;
    QString lastSignIn_;
};

}  // namespace marvex
