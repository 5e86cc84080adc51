#include "app/DesktopNotifier.h"

#include <QSystemTrayIcon>

namespace marvex {

// The shell shows the balloon as a notification of its own and keeps its time.
struct DesktopNotifier::Server {};

DesktopNotifier::DesktopNotifier(QSystemTrayIcon &tray, QObject *parent)
    : QObject(parent), tray_(tray)
{
    connect(&tray_, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::activated);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString &title, const QString &text)
{
    showBalloon(title, text);
}

void DesktopNotifier::showBalloon(const QString &title, const QString &text)
{
    tray_.showMessage(title, text, QSystemTrayIcon::Information, kNoticeShownMs);
}

}  // namespace marvex
