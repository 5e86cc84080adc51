#pragma once

#include <QString>

namespace marvex {

// The text of an error as its box shows it: a full stop is added unless the text is empty or
// ends in a full stop or in a character whose code is below the full stop's (")", "!", " " ...).
QString WithFullStop(const QString &message);

// The application's title from the program's file name: cut before the first full stop, the
// first letter upper case, every later letter lower case ("marvex-monitor" -> "Marvex-monitor").
QString ApplicationTitle(const QString &programFileName);

// The report of an error that escaped a handler: a modal error box with the text. While a box
// with the same text is still open (a save retried by its timer failing again), no second one
// opens. The box's modal loop keeps dispatching events, timer ticks included.
void ReportError(const QString &message);

}  // namespace marvex
