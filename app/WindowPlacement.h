#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

namespace marvex {

// The size the window is given at start: the design's, where the screen's work area has room for
// it and the window manager's frame; else what the work area leaves (a 1280 x 800 screen at 150 %
// has 853 x 533 of the window's pixels).
QSize fittedToScreen(const QWidget &window, QSize wanted);

// A hidden window comes back as it was: its place, size, maximised state and the control that
// had the keyboard focus. Qt keeps only the size and the state through a hide; the place that
// the window manager gave it (the user's drag) is chosen anew when the window is mapped again,
// and the focus is moved on by the tray menu's own focus handling.
class WindowPlacement : public QObject {
public:
    explicit WindowPlacement(QWidget &window);

    // Called while the window is still on the screen, or right after the user has minimised it.
    void remember(bool maximized);
    // Shows the window again where it was and asks for the focus.
    void restore();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void giveBackFocus();

    QWidget &window_;
    bool remembered_ = false;
    bool maximized_ = false;
    QPoint position_;
    QRect normalGeometry_;
    QPointer<QWidget> focus_;
    bool focusPending_ = false;
    bool normalPending_ = false;  // the normal place is due at the next un-maximise
};

}  // namespace marvex
