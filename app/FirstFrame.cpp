#include "app/FirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace marvex {

namespace {

// A child of the window, so it goes with it; it watches the window's surface for its expose.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget &window, std::function<void()> done)
        : QObject(&window), done_(std::move(done))
    {
        window.winId();  // the surface exists from here on
        surface_ = window.windowHandle();
        surface_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == surface_ && event->type() == QEvent::Expose && surface_->isExposed()) {
            surface_->removeEventFilter(this);
            // Queued: the expose is handled (the frame painted and flushed) before this runs.
            QMetaObject::invokeMethod(
                this, [this] { fire(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fire()
    {
        // Hidden again (closed, or sent to the tray) before the frame: wait for the next one.
        if (!static_cast<QWidget *>(parent())->isVisible()) {
            surface_->installEventFilter(this);
            return;
        }
        const std::function<void()> done = std::move(done_);
        deleteLater();
        done();
    }

    QPointer<QWindow> surface_;
    std::function<void()> done_;
};

}  // namespace

void afterFirstFrame(QWidget &window, std::function<void()> done)
{
    // A window that starts hidden (in the tray) has no frame to wait for; the call still comes
    // after the caller's own work, as it would after a frame.
    if (!window.isVisible()) {
        QMetaObject::invokeMethod(
            &window, [done = std::move(done)] { done(); }, Qt::QueuedConnection);
        return;
    }
    new FirstFrameWatch(window, std::move(done));
}

}  // namespace marvex
