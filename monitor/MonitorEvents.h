#pragma once

#include <QString>

namespace marvex {

// Why monitoring does not work at the moment; None while it works.
enum class MonitoringProblem {
    None,
    NoServer,      // no Marvex server is set
    WrongLogin,    // the last sign-in refused the login and password, no page parsed since
    NoConnection,  // two or more failed requests in a row
};

// The count the monitor acts on moved, or a page said again that there is no mail.
struct CountChange {
    int previous = 0;
    int count = 0;
    // What the tray's tooltip says from now on: "нет писем" or "новых писем: N" (as the log and
    // the message have it); empty when only the count moved and the tooltip stays as it was.
    QString text;
};

// What the monitor tells the window about the course of monitoring, in the order it happens.
// Each has nothing to do by default, so a listener names only what it follows.
class MonitorEvents {
public:
    virtual ~MonitorEvents() = default;
    virtual void countChanged(const CountChange &) {}
    virtual void siteLost() {}  // the second failed request in a row
    virtual void siteBack() {}  // a page parsed after that
    virtual void signInRefused() {}
    virtual void sessionReleased() {}  // a busy session was released and the mailbox read again
    virtual void problemChanged(MonitoringProblem) {}
};

}  // namespace marvex
