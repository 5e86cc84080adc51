#pragma once

#include "monitor/MonitorEvents.h"
#include "monitor/MonitorState.h"
#include "core/Ports.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace marvex {

class HttpSession;

inline const QString kMailboxPath = QStringLiteral("/marvex/Main.aspx");
inline const QString kLoginPagePath = QStringLiteral("/marvex/CoreHost/Auth/Login");
// In the login page's form and in an answer that refuses the login and password.
inline const QString kLoginFormMarker = QStringLiteral("Login?handler=SignIn");
inline const QString kNewMailText = QStringLiteral("новых писем: ");
inline const QString kWrongLoginText = QStringLiteral("не верный логин пароль");

// The address of a page of the Marvex server: SiteHost names its scheme only when it is https.
QString siteUrlFor(const QString &siteHost, const QString &path);

// Everything the monitoring logic needs from its surroundings.
struct SiteMonitorPorts {
    LogSink &log;
    MonitorEvents &events;
    MonitorTimer &timer;
    Clock &clock;
    MonitorControls &controls;
    Notifier &notifier;
};

// The mailbox check, the sign-in with the release of a busy session, and the timer tick.
// siteHost is host[:port] of the Marvex server; empty means "not configured".
class SiteMonitor {
public:
    // reported: the problem the window shows already (that of the monitor this one replaces).
    SiteMonitor(MonitorState &state, HttpSession &http, QStringList &formFields, QString siteHost,
                SiteMonitorPorts ports, MonitoringProblem reported = MonitoringProblem::None);

    void Timer1Timer();
    // The tick the user asks for: also outside working hours, said so in the log, and with the
    // timer left alone, so that the timed ticks come when they were due.
    void checkOnRequest();
    void CheckMailClick();
    void Connect1Click();
    QString AuthorizeToSite();

    bool siteConfigured() const { return !siteHost_.isEmpty(); }
    MonitoringProblem problem() const;
    // The problem last told through problemChanged.
    MonitoringProblem reportedProblem() const { return reported_; }
    // Tells problemChanged when the problem is no longer the one last told.
    void reportProblem();

private:
    QString siteUrl(const QString &path) const;
    void checkSite();
    void setTimerInterval(int ms);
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
    bool signInRefused_ = false;  // by the last sign-in of this monitor
    bool timerKept_ = false;      // during a check on request
    MonitoringProblem reported_;
};

}  // namespace marvex
