/*
 * Uses the running timer as the only record that a save is due: fieldLeft() sets it, and flush()
 * does nothing without it.
 */
#include "app/Autosave.h"

#include <QTimer>
#include <utility>

namespace marvex {

Autosave::Autosave(QTimer &timer, LogSink &log, std::function<void()> save)
    : timer_(timer), save_(std::move(save)), failures_(log)
{
}

void Autosave::fieldLeft()
{
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void Autosave::fieldTouched() { timer_.stop(); }

void Autosave::tick()
{
    save_();
    // Reached only when save_() has not thrown.
    timer_.stop();
}

void Autosave::timerTick()
{
    failures_.attempt([this] { tick(); });
}

void Autosave::flush()
{
    if (!timer_.isActive()) {
        return;
    }
    // Stopped before saving, the reverse of tick(), so a throw leaves no save due.
    timer_.stop();
    save_();
}

}  // namespace marvex
