#include "app/RequestHold.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace marvex {

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The top-level widget an event's receiver belongs to, whether the receiver is the widget or
// the window Qt delivers to first.
QWidget *topLevelOf(QObject *receiver)
{
    if (auto *widget = qobject_cast<QWidget *>(receiver)) {
        return widget->window();
    }
    if (auto *window = qobject_cast<QWindow *>(receiver)) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window) {
                return widget;
            }
        }
    }
    return nullptr;
}

}  // namespace

RequestHold::RequestHold(QMenu &trayMenu, QAction &wayOut, QObject *parent)
    : QObject(parent), trayMenu_(trayMenu), wayOut_(wayOut)
{
}

RequestHold::~RequestHold()
{
    if (depth_ > 0) {
        depth_ = 1;
        held_.clear();
        end();
    }
}

void RequestHold::begin()
{
    if (depth_++ > 0) {
        return;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        heldWindows_.insert(window);
    }
    qApp->installEventFilter(this);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    for (QAction *action : trayMenu_.actions()) {
        if (action != &wayOut_ && !action->isSeparator() && action->isEnabled()) {
            action->setEnabled(false);
            disabled_ << action;
        }
    }
}

void RequestHold::end()
{
    if (--depth_ > 0) {
        return;
    }
    qApp->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
    heldWindows_.clear();
    for (const QPointer<QAction> &action : std::exchange(disabled_, {})) {
        if (action) {
            action->setEnabled(true);
        }
    }
    // After the handler that made the request has returned, as if they had fallen due then.
    if (!held_.empty()) {
        QTimer::singleShot(0, this, [this] { runHeld(); });
    }
}

// One after the other: one that makes a request holds the rest again until it has ended.
void RequestHold::runHeld()
{
    auto held = std::exchange(held_, {});
    for (auto entry = held.begin(); entry != held.end(); ++entry) {
        if (active()) {
            held_.insert(held_.begin(), std::make_move_iterator(entry),
                         std::make_move_iterator(held.end()));
            return;
        }
        entry->second();
    }
}

void RequestHold::runOrHold(const void *key, std::function<void()> handler)
{
    if (!active()) {
        handler();
        return;
    }
    const bool heldAlready = std::any_of(held_.begin(), held_.end(),
                                         [key](const auto &entry) { return entry.first == key; });
    if (!heldAlready) {
        held_.emplace_back(key, std::move(handler));
    }
}

// The tray icon (the menu opens from it), the tray menu and the windows opened since the hold
// began take input; nothing else does.
bool RequestHold::eventFilter(QObject *watched, QEvent *event)
{
    if (!isInput(event->type())) {
        return false;
    }
    if (event->type() == QEvent::Shortcut) {
        return true;
    }
    QWidget *top = topLevelOf(watched);
    if (!top) {
        return false;  // not a window's: an action, the application
    }
    const bool open =
        top == &trayMenu_ || top->inherits("QSystemTrayIconSys") || !heldWindows_.contains(top);
    return !open;
}

}  // namespace marvex
