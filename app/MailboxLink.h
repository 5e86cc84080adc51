#pragma once

#include "core/Ports.h"

#include <QString>
#include <QUrl>

namespace marvex {

// The mailbox page of the Marvex server, the one the monitor reads: http://SiteHost/marvex/Main.aspx.
QUrl mailboxUrl(const QString &siteHost);

// Opens it in the user's browser; a missing server or a browser that cannot be started is
// reported to the log.
void openMailbox(const QString &siteHost, LogSink &log);

}  // namespace marvex
