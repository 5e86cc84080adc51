#pragma once

#include "core/Ports.h"
#include "monitor/MonitorEvents.h"

#include <QStringList>
#include <QTime>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace marvex::test {

// The window as the monitoring logic and the notifier see it, without a widget: each port,
// with the values a test sets and a record of what it was told. The tests and the benchmarks
// share it.
class FakeWindow : public LogSink,
                   public MonitorEvents,
                   public MonitorTimer,
                   public Clock,
                   public MonitorControls,
                   public Notifier {
public:
    using Events = std::vector<std::string>;

    void Log(const QString &text) override { record(&lines, "log: ", text); }
    // A count's event as the tray follows it: its tooltip, then its image.
    void countChanged(const CountChange &change) override
    {
        longest = std::max(longest, change.text.size());
        if (!recording) {
            return;
        }
        counts.push_back(change);
        if (change.text.isEmpty()) {
            return;
        }
        trayHint = change.text;
        trayIcon = change.count > 0 ? 1 : 0;
        events.push_back("hint: " + change.text.toStdString());
        events.push_back("icon: " + std::to_string(trayIcon));
    }
    void problemChanged(MonitoringProblem problem) override { problems.push_back(problem); }
    int interval() const override { return timerMs; }
    void setInterval(int ms) override
    {
        timerMs = ms;
        if (recording) {
            intervalSets.push_back(ms);
        }
    }
    QTime currentTime() const override { return time; }
    QString login() const override { return loginText; }
    QString password() const override { return passwordText; }
    bool verboseLogging() const override { return verbose; }
    bool workingHoursControl() const override { return workingHours; }
    void SendTelegram(const QString &text) override { record(&telegrams, "telegram: ", text); }

    // The events so far, and a fresh start.
    Events take() { return std::exchange(events, {}); }

    // What it was told: everything in one order ("log: ", "hint: ", "icon: ", "telegram: "
    // and the text, a count's event as its hint and image), and each kind on its own.
    Events events;
    QStringList lines;
    QStringList telegrams;
    QString trayHint = QStringLiteral("unchanged");
    int trayIcon = -7;
    std::vector<int> intervalSets;
    std::vector<CountChange> counts;
    std::vector<MonitoringProblem> problems;
    // Characters of the longest text logged, shown in the tray or sent; kept while not
    // recording as well.
    qsizetype longest = 0;
    // Off: nothing piles up over a benchmark's thousands of runs; only longest is kept.
    bool recording = true;

    // What it answers.
    int timerMs = 8000;
    QTime time{10, 0};
    QString loginText = QStringLiteral("user1");
    QString passwordText = QStringLiteral("secret");
    bool verbose = false;
    bool workingHours = true;

private:
    void record(QStringList *kind, const char *prefix, const QString &text)
    {
        longest = std::max(longest, text.size());
        if (!recording) {
            return;
        }
        if (kind) {
            *kind << text;
        }
        events.push_back(prefix + text.toStdString());
    }
};

}  // namespace marvex::test
