#pragma once

#include <QSet>
#include <QString>
#include <functional>

namespace marvex {

class LogSink;

// The timer retries a failing save every five seconds. The first failure of a run is shown in
// the error box; from then on each new cause is said once in the log, the same cause again
// not at all, and the first save that works again ends the run with a line of its own.
class SaveFailureReport {
public:
    explicit SaveFailureReport(LogSink &log) : log_(log) {}

    // Runs one attempt. An error of the first failure goes on to the caller (the error box);
    // later ones stay here.
    void attempt(const std::function<void()> &save);
    bool failing() const { return !causes_.isEmpty(); }

private:
    LogSink &log_;
    QSet<QString> causes_;
};

}  // namespace marvex
