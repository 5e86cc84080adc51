#include "app/DesktopNotice.h"

#include "monitor/SiteMonitor.h"

#include <QSystemTrayIcon>

namespace marvex {

DesktopNotice::DesktopNotice(Notifier &next, QSystemTrayIcon &tray, std::function<bool()> enabled)
    : next_(next), tray_(tray), enabled_(std::move(enabled))
{
}

void DesktopNotice::SendTelegram(const QString &text)
{
    next_.SendTelegram(text);
    if (text.startsWith(kNewMailText) && enabled_())
        tray_.showMessage(kNoticeTitle, text + QStringLiteral("\nНажмите, чтобы открыть почту."),
                          QSystemTrayIcon::Information, 15000);
}

}  // namespace marvex
