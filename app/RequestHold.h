#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QObject>
#include <functional>
#include <utility>
#include <vector>

class QAction;
class QMenu;

namespace marvex {

// What the window does while its thread waits for a request: it paints, moves and resizes as
// ever, but no handler of its own starts. Input to its windows, menus and dialogs is dropped
// under the wait cursor; in the tray menu only the way out stays enabled, and a handler that
// falls due meanwhile (a timer's tick, a show request) is held and runs once, afterwards.
class RequestHold : public QObject {
    Q_OBJECT
public:
    // wayOut: the tray menu's "Завершить", which stays usable.
    RequestHold(QMenu &trayMenu, QAction &wayOut, QObject *parent = nullptr);
    ~RequestHold() override;

    // Calls request with the hold in place; the held handlers follow it, each once, in the order
    // they fell due.
    template <class Request>
    void during(Request &&request)
    {
        begin();
        struct End {
            RequestHold &hold;
            ~End() { hold.end(); }
        } end{*this};
        std::forward<Request>(request)();
    }
    bool active() const { return depth_ > 0; }
    // Runs handler now, or after the request when one is under way; a handler held under the
    // same key already is not held twice.
    void runOrHold(const void *key, std::function<void()> handler);
    // The program ends: what is held does not run.
    void dropHeld() { held_.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void begin();
    void end();
    void runHeld();

    QMenu &trayMenu_;
    QAction &wayOut_;
    int depth_ = 0;
    QList<QPointer<QAction>> disabled_;  // the tray menu's actions this hold turned off
    // The windows there were when the hold began; one opened since (an error box the request's
    // end or the close brought up) takes input, or nobody could answer it.
    QSet<const QObject *> heldWindows_;
    std::vector<std::pair<const void *, std::function<void()>>> held_;
};

}  // namespace marvex
