#pragma once

#include <QString>
#include <QTime>

namespace marvex {

// The narrow views of the window that the monitoring logic and the notifier use, so that tests
// drive them without a window and without waiting for real timers.

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Log(const QString &text) = 0;
};

class MonitorTimer {
public:
    virtual ~MonitorTimer() = default;
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QTime currentTime() const = 0;  // local time of day
};

// The controls the monitoring cycle reads at every use.
class MonitorControls {
public:
    virtual ~MonitorControls() = default;
    virtual QString login() const = 0;             // loginEdit3
    virtual QString password() const = 0;          // passEdit2
    virtual bool verboseLogging() const = 0;       // logBox2
    virtual bool workingHoursControl() const = 0;  // timeBox1
};

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void SendTelegram(const QString &text) = 0;  // never throws for a failed request
};

}  // namespace marvex
