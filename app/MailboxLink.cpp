/*
 * Turns the configured host into the mailbox page's address and hands it to the desktop's browser;
 * an empty host is logged and ends the call before any address is built.
 */
#include "app/MailboxLink.h"

#include "monitor/SiteMonitor.h"

#include <QDesktopServices>

namespace marvex {

QUrl mailboxUrl(const QString &siteHost)
{
    return QUrl(siteUrlFor(siteHost, kMailboxPath), QUrl::StrictMode);
}

void openMailbox(const QString &siteHost, LogSink &log)
{
    if (siteHost.isEmpty()) {
        log.Log(QStringLiteral("Почту Marvex открыть нельзя: не задан сервер Marvex."));
        return;
    }
    const QUrl url = mailboxUrl(siteHost);
    if (!QDesktopServices::openUrl(url)) {
        log.Log(QStringLiteral("Не удалось открыть в браузере ") + url.toString());
    }
}

}  // namespace marvex
