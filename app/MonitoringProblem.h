#pragma once

#include "monitor/MonitorEvents.h"

#include <QString>

namespace marvex {

// Why monitoring does not work at the moment, as the tray's tooltip says it (at most 127
// characters), or empty while it works.
QString monitoringProblemText(MonitoringProblem problem);

}  // namespace marvex
