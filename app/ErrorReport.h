#pragma once

#include <QString>
#include <exception>

namespace marvex {

// The text of an error as its box shows it: a full stop is added unless the text is empty or
// ends in a full stop or in a character whose code is below the full stop's (")", "!", " " ...).
QString withFullStop(const QString &message);

// The application's title from the program's file name: cut before the first full stop, the
// first letter upper case, every later letter lower case ("marvex-monitor" -> "Marvex-monitor").
QString applicationTitle(const QString &programFileName);

// The report of an error: a modal error box with the text, whose loop keeps dispatching events,
// timer ticks included. While a box of the same cause is open or due (a save retried by its
// timer failing again, a release answered with another status line each tick), no second one
// opens. The cause is marvex::Error's cause(), else the text.
void reportError(const QString &message);
void reportError(const std::exception &error);

// The same, shown once the event being dispatched has been left, so that the timer whose tick
// failed goes on ticking behind the box like every other one.
void reportErrorLater(const QString &message);
void reportErrorLater(const std::exception &error);

}  // namespace marvex
