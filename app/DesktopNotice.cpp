/*
 * Hands each message to the next notifier first, then shows one starting with kNewMailText as a
 * 15-second notice if enabled_() returns true at that moment.
 */
#include "app/DesktopNotice.h"

#include "monitor/SiteMonitor.h"

namespace marvex {

DesktopNotice::DesktopNotice(Notifier &next, NoticeSink &notices, std::function<bool()> enabled)
    : next_(next), notices_(notices), enabled_(std::move(enabled))
{
}

void DesktopNotice::SendTelegram(const QString &text)
{
    next_.SendTelegram(text);
    if (text.startsWith(kNewMailText) && enabled_()) {
        notices_.showNotice(kNoticeTitle, text + QStringLiteral("\nНажмите, чтобы открыть почту."),
                            15000);
    }
}

}  // namespace marvex
