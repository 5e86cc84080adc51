#include "app/MailboxLink.h"

#include "monitor/SiteMonitor.h"

#include <QDesktopServices>

namespace marvex {

QUrl MailboxUrl(const QString &siteHost)
{
    return QUrl(SiteUrl(siteHost, kMailboxPath), QUrl::StrictMode);
}

void OpenMailbox(const QString &siteHost, LogSink &log)
{
    if (siteHost.isEmpty()) {
        log.Log(QStringLiteral("Почту Marvex открыть нельзя: не задан сервер Marvex."));
        return;
    }
    const QUrl url = MailboxUrl(siteHost);
    if (!QDesktopServices::openUrl(url))
        log.Log(QStringLiteral("Не удалось открыть в браузере ") + url.toString());
}

}  // namespace marvex
