#pragma once

#include <QString>

namespace marvex {

// The platform's modal error box with one OK button; returns when it is closed. Its loop keeps
// dispatching the program's events, timer ticks included.
void showErrorBox(const QString &title, const QString &text);

}  // namespace marvex
