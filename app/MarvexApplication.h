#pragma once

#include <QApplication>

namespace marvex {

// Catches an error that escapes any event handler, timer ticks included, and reports it; the
// program then goes on with the next event.
class MarvexApplication : public QApplication {
    Q_OBJECT
public:
    MarvexApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

}  // namespace marvex
