#pragma once

#include "app/SaveFailureReport.h"

#include <functional>

class QTimer;

namespace marvex {

class LogSink;

// The delayed save of the settings: leaving a field starts the save timer unless it runs, a key
// or a click in a field stops it, its tick saves and stops it (a failing save stays due and is
// tried again at the next tick), and the end of the program writes a save still due.
class Autosave {
public:
    // save writes the settings as the fields hold them and throws Error when it cannot.
    Autosave(QTimer &timer, LogSink &log, std::function<void()> save);

    void fieldLeft();     // Edit1Exit
    void fieldTouched();  // Edit1KeyDown, Edit1MouseDown
    void tick();          // saveTimer2Timer
    // A tick of the timer as it comes: its failures reported as SaveFailureReport says.
    void timerTick();
    // The save still due, if any, now and once: not retried behind its error box.
    void flush();

private:
    QTimer &timer_;
    std::function<void()> save_;
    SaveFailureReport failures_;
};

}  // namespace marvex
