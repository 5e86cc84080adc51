#pragma once

#include "monitor/Ports.h"

#include <QString>
#include <functional>

class QSystemTrayIcon;

namespace marvex {

// Passes every message on to the Telegram notifier and, while the setting allows it, shows a
// new count ("новых писем: N") as a desktop notification too: the tray icon's message, which
// Qt gives to the freedesktop notification server where there is one.
class DesktopNotice : public Notifier {
public:
    DesktopNotice(Notifier &next, QSystemTrayIcon &tray, std::function<bool()> enabled);

    void SendTelegram(const QString &text) override;

private:
    Notifier &next_;
    QSystemTrayIcon &tray_;
    std::function<bool()> enabled_;
};

inline const QString kNoticeTitle = QStringLiteral("Мониторинг почты Marvex");

}  // namespace marvex
