#pragma once

#include "app/NetworkThread.h"
#include "http/HttpSession.h"
#include "monitor/MonitorEvents.h"
#include "monitor/MonitorState.h"
#include "core/Ports.h"
#include "notify/Telegram.h"
#include "settings/ConnectionSettings.h"
#include "settings/OptionsFile.h"
#include "settings/StoredPassword.h"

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

// What the session needs of the window: where the log and the monitor's events go, both on the
// window's thread.
struct WindowPorts {
    LogSink &log;
    MonitorEvents &events;
};

// What the controls hold that a tick or a message reads, as a value the window keeps current on
// every edit of a field.
struct MonitorSettings {
    QString chatId;                   // Edit1
    QString login;                    // loginEdit3
    QString password;                 // passEdit2
    bool verboseLogging = false;      // logBox2
    bool workingHoursControl = true;  // timeBox1
};

struct SessionOptions {
    QString settingsDir;  // where options.ini and marvex-monitor.conf live, ending in "/"
    QProcessEnvironment environment;
    Notifier *notifier = nullptr;  // null: the Telegram notifier of the session
    KeyStore *keyStore = nullptr;  // null: the user's default key store
    HttpLimits httpLimits;
    Clock *clock = nullptr;  // null: the local time; read on the network thread
};

// options.ini as a load finds it: no lines when there is no file.
struct LoadedOptions {
    OptionsValues values;
    std::optional<QString> password;  // line 3 unprotected; nullopt when it cannot be
    QStringList problems;  // log lines for the start-up: a file not read, a password not opened
};

// Lines 1 to 4 of a save.
struct SavedOptions {
    QString chatId;
    QString login;
    QString password;
    int periodIndex = 1;
};

// Everything of one run that is not a widget: the settings, the password keys and the kept
// password line, the HTTP client, the monitoring state, the notifier with its desktop notice and
// the monitor, with the clock and the timer it reads.
// Members are declared in the order they depend on each other, so each one outlives every
// member that holds a reference to it and the teardown needs no hand-kept order.
class MonitorSession {
public:
    MonitorSession(SessionOptions options, WindowPorts window, QTimer &timer1);
    ~MonitorSession();
    MonitorSession(const MonitorSession &) = delete;
    MonitorSession &operator=(const MonitorSession &) = delete;

    // Throws Error when options.ini exists but cannot be read.
    LoadedOptions loadoptions();
    // Writes options.ini (the folder made first) and logs where; throws Error.
    void saveoptions(const SavedOptions &fields);
    QString optionsPath() const;
    // Line 3 across the run: the user's edit of the password field ends the kept line.
    StoredPassword &storedPassword() { return storedPassword_; }

    // Reads marvex-monitor.conf again and gives the notifier and the monitor its values, keeping
    // the monitoring state and the HTTP session: the next tick works with them.
    void reloadConnectionSettings();

    // The settings that the next tick or message reads.
    MonitorSettings &settings() { return settings_; }

    // Each runs its requests on the network thread while the window's thread goes on with its
    // events; the log lines and events come on the window's thread, before the call returns.
    void Timer1Timer();
    // The user's "Проверить сейчас": the tick's checks at once, at any hour, the timer untouched.
    void checkOnRequest();
    void SendTelegram(const QString &text);
    // True while a tick or a message is under way: the window's handlers wait for its end.
    bool busy() const { return network_.busy(); }
    // Timer changes the monitor asks for from now on are not made: the program is ending.
    void stopTimer();

    const QString &settingsDir() const { return settingsDir_; }
    const ConnectionSettings &connection() const { return connection_; }
    MonitorState &state() { return state_; }
    const MonitorState &state() const { return state_; }

private:
    // What is made from the connection settings; made anew, as a whole, when they change.
    struct Connected;
    // The window's ports as the network thread sees them: everything goes over to the window's
    // thread in order; the settings and the timer as they were when the job began.
    class JobPorts;
    void runJob(const std::function<void()> &job);

    QString settingsDir_;
    QProcessEnvironment environment_;
    WindowPorts window_;
    MonitorSettings settings_;
    Notifier *givenNotifier_;  // null: the Telegram notifier
    ConnectionSettings connection_;
    std::unique_ptr<KeyStore> ownKeyStore_;  // null when the caller gave one
    StoredPassword storedPassword_;
    HttpSession Http;
    MonitorState state_;
    SystemClock systemClock_;
    Clock &clock_;  // the given clock, else systemClock_
    QtMonitorTimer timer_;
    bool timerStopped_ = false;
    std::unique_ptr<JobPorts> jobPorts_;    // never null
    std::unique_ptr<Connected> connected_;  // never null
    // Last, so that it is joined first: a job still under way uses the members above.
    NetworkThread network_;
};

}  // namespace marvex
