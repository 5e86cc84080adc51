#include "app/TerminationSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace marvex {

namespace {

// Windows ends a session by WM_ENDSESSION to every top-level window and may end the process as
// soon as the message is answered: the window is closed (and a pending save written) before
// the answer, on the GUI thread, while the message is being handled.
class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(TerminationSignals &owner) : owner_(owner) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam && !done_) {
            done_ = true;  // every top-level window gets the message; one close is enough
            emit owner_.terminationRequested();
        }
        return false;  // Qt's own handling goes on
    }

private:
    TerminationSignals &owner_;
    bool done_ = false;
};

SessionEndFilter *g_filter = nullptr;

}  // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    g_filter = new SessionEndFilter(*this);
    QCoreApplication::instance()->installNativeEventFilter(g_filter);
}

TerminationSignals::~TerminationSignals()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
}

void TerminationSignals::drain()
{
}

}  // namespace marvex
