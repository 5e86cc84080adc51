#pragma once

#include "monitor/MonitorState.h"

#include <QString>

namespace marvex {

// Why monitoring does not work at the moment, as the tray's tooltip says it (at most 127
// characters), or empty while it works: no server set, the last sign-in refused the login and
// password and no page has parsed since, or two or more failed requests in a row.
QString monitoringProblemText(const MonitorState &state, bool siteConfigured,
                              const QString &lastSignInResult);

}  // namespace marvex
