#pragma once

#include <QString>
#include <QStringList>

namespace marvex {

// The values that live for the whole run; the monitoring session owns one instance.
struct MonitorState {
    int LoggedIn = 0;          // 1 once a mailbox page has parsed, 0 again when one does not
    int FailCount = 0;         // failed requests since the last parsed page, 0 to 5
    int LastMailCount = 0;     // the count last acted on
    int CheckPeriodMs = 0;     // (period index + 1) * 600000
    QString PageText;          // the last page fetched from the site, cut down by the parsers
    QStringList FormFields{};  // the name=value lines of the last form sent
};

inline int checkPeriodForIndex(int index) { return (index + 1) * 600000; }

}  // namespace marvex
