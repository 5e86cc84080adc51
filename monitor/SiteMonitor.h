#pragma once

#include "monitor/MonitorState.h"
#include "monitor/Ports.h"

#include <QString>
#include <QStringList>

namespace marvex {

class HttpSession;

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
    SiteMonitor(MonitorState &state, HttpSession &http, QStringList &formFields,
                QString siteHost, SiteMonitorPorts ports);

    void Timer1Timer();
    void CheckMailClick();
    void Connect1Click();
    QString AuthorizeToSite();
    QString CutText();  // reads and shortens state.PageText

    bool siteConfigured() const { return !siteHost_.isEmpty(); }

private:
    QString siteUrl(const QString &path) const;
    void countConnectionFailure();
    bool fetchMailboxPage();
    void acceptParsedPage();
    void actOnCount(const QString &count);
    void releaseBusySession();
    void renameSiteCookie(const QString &token);
    void logNextCheck();

    MonitorState &state_;
    HttpSession &Http;
    QStringList &FormFields;
    QString siteHost_;
    SiteMonitorPorts ports_;
};

}  // namespace marvex
