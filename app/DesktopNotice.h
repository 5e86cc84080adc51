#pragma once

#include "core/Ports.h"

#include <QString>
#include <functional>

namespace marvex {

// Where the window shows a desktop notification: its tray icon's message, which Qt gives to the
// freedesktop notification server where there is one.
class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    virtual void showNotice(const QString &title, const QString &text, int shownMs) = 0;
};

// Passes every message on to the Telegram notifier and, while the setting allows it, shows a
// new count ("новых писем: N") as a desktop notification too.
class DesktopNotice : public Notifier {
public:
    DesktopNotice(Notifier &next, NoticeSink &notices, std::function<bool()> enabled);

    void SendTelegram(const QString &text) override;

private:
    Notifier &next_;
    NoticeSink &notices_;
    std::function<bool()> enabled_;
};

inline const QString kNoticeTitle = QStringLiteral("Мониторинг почты Marvex");

}  // namespace marvex
