#include "app/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace marvex {

namespace {

// A title bar and borders, which the size does not include and the manager adds.
constexpr QSize kFrameAllowance(16, 40);

}  // namespace

QSize fittedToScreen(const QWidget &window, QSize wanted)
{
    const QScreen *screen = window.screen();
    if (!screen) {
        return wanted;
    }
    const QSize room = screen->availableGeometry().size() - kFrameAllowance;
    return wanted.boundedTo(room).expandedTo(window.minimumSizeHint());
}

WindowPlacement::WindowPlacement(QWidget &window) : QObject(&window), window_(window)
{
    window_.installEventFilter(this);
}

void WindowPlacement::remember(bool maximized)
{
    remembered_ = true;
    normalPending_ = false;
    maximized_ = maximized;
    position_ = window_.geometry().topLeft();
    normalGeometry_ = window_.normalGeometry();
    focus_ = window_.focusWidget();
}

void WindowPlacement::restore()
{
    if (!remembered_) {
        window_.showNormal();
        return;
    }
    // A place the program sets itself is one the window manager keeps when it maps the window.
    // The native window is told even when Qt's own record already holds that place, for that
    // record is what the manager's move left behind, and Qt would skip an unchanged move.
    QWindow *native = window_.windowHandle();
    if (maximized_) {
        if (native && normalGeometry_.isValid()) {
            native->setGeometry(normalGeometry_);
        }
        // Some managers (icewm) take the maximised size as the one to go back to.
        normalPending_ = normalGeometry_.isValid();
        window_.showMaximized();
    } else {
        // The place of the client area: the frame's size is the manager's business.
        if (native) {
            native->setPosition(position_);
        } else {
            window_.move(position_);
        }
        window_.showNormal();
    }
    focusPending_ = true;
    giveBackFocus();
}

void WindowPlacement::giveBackFocus()
{
    if (focus_ && focus_->isEnabled() && focus_->isVisibleTo(&window_)) {
        focus_->setFocus(Qt::ActiveWindowFocusReason);
    }
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager's activation comes later than the show and may move the focus again.
    if (watched == &window_ && event->type() == QEvent::WindowActivate && focusPending_) {
        focusPending_ = false;
        giveBackFocus();
    }
    if (watched == &window_ && event->type() == QEvent::WindowStateChange && normalPending_
        && !window_.isMaximized() && !window_.isMinimized()) {
        normalPending_ = false;
        if (QWindow *native = window_.windowHandle()) {
            native->setGeometry(normalGeometry_);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace marvex
