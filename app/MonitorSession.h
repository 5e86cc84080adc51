#pragma once

#include "monitor/HttpSession.h"
#include "monitor/MonitorState.h"
#include "monitor/Ports.h"
#include "monitor/SiteMonitor.h"
#include "notify/Telegram.h"
#include "settings/ConnectionSettings.h"
#include "settings/OptionsFile.h"
#include "settings/PasswordProtector.h"

#include <QProcessEnvironment>
#include <QString>
#include <memory>
#include <optional>

class QTimer;

namespace marvex {

// The local time of day, read at every use.
class SystemClock : public Clock {
public:
    QTime currentTime() const override;
};

// A QTimer as the monitor sees it: its period while it runs, 0 while it is stopped.
class QtMonitorTimer : public MonitorTimer {
public:
    explicit QtMonitorTimer(QTimer &timer) : timer_(timer) {}
    int interval() const override;
    void setInterval(int ms) override;

private:
    QTimer &timer_;
};

// What the session needs of the window: the controls, the log and the tray.
struct WindowPorts {
    LogSink &log;
    TraySink &tray;
    MonitorControls &controls;
    TelegramNotifier::ChatIdSource chatId;  // the current text of Edit1
};

struct SessionOptions {
    QString settingsDir;  // where options.ini and marvex-monitor.conf live, ending in "/"
    QProcessEnvironment environment;
    Notifier *notifier = nullptr;  // null: the Telegram notifier of the session
    KeyStore *keyStore = nullptr;  // null: the user's default key store
    HttpLimits httpLimits;
};

// options.ini as a load finds it: no lines when there is no file.
struct LoadedOptions {
    OptionsValues values;
    std::optional<QString> password;  // line 3 unprotected; nullopt when it cannot be
};

// Lines 1 to 4 of a save.
struct SavedOptions {
    QString chatId;
    QString login;
    QString password;
    int periodIndex = 1;
};

// Everything of one run that is not a widget: the settings, the password keys, the HTTP client,
// the monitoring state, the notifier and the monitor, with the clock and the timer it reads.
// Members are declared in the order they depend on each other, so each one outlives every
// member that holds a reference to it and the teardown needs no hand-kept order.
class MonitorSession {
public:
    MonitorSession(SessionOptions options, WindowPorts window, QTimer &timer1);
    MonitorSession(const MonitorSession &) = delete;
    MonitorSession &operator=(const MonitorSession &) = delete;

    // Throws Error when options.ini exists but cannot be read.
    LoadedOptions loadoptions();
    // Writes options.ini (the folder made first) and logs where; throws Error.
    void saveoptions(const SavedOptions &fields);
    QString optionsPath() const;

    void Timer1Timer() { monitor_.Timer1Timer(); }
    void SendTelegram(const QString &text) { notifier_.SendTelegram(text); }

    const QString &settingsDir() const { return settingsDir_; }
    const ConnectionSettings &connection() const { return connection_; }
    MonitorState &state() { return state_; }
    const MonitorState &state() const { return state_; }
    HttpSession &http() { return Http; }

private:
    QString settingsDir_;
    LogSink &log_;
    ConnectionSettings connection_;
    std::unique_ptr<KeyStore> ownKeyStore_;  // null when the caller gave one
    PasswordProtector protector_;
    HttpSession Http;
    MonitorState state_;
    TelegramNotifier telegram_;
    Notifier &notifier_;
    SystemClock clock_;
    QtMonitorTimer timer_;
    SiteMonitor monitor_;
};

}  // namespace marvex
