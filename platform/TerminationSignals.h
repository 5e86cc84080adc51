#pragma once

#include <QObject>

class QSocketNotifier;

namespace marvex {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal) into a Qt signal
// on the GUI thread, so the program closes its window the ordinary way and a pending settings
// save is written instead of being lost. A request in progress is aborted at once, and so is
// every later one until this object is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    void drain();
    QSocketNotifier *notifier_ = nullptr;
};

}  // namespace marvex
