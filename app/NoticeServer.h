#pragma once

#include <functional>

class QObject;

namespace marvex {

// Calls then(markup) once it is known whether the text of a tray message reaches a notification
// server that reads the body as markup: Qt passes the message to org.freedesktop.Notifications
// only when the session has a StatusNotifier host (it decides once, when the first tray icon is
// made), and the server says in GetCapabilities whether it takes "body-markup". The question
// goes out asynchronously; then runs on the thread of context, at once where nothing is to ask
// (no such host, or Windows, whose balloon is plain text), and never after context is gone.
void whenNoticeMarkupKnown(QObject *context, std::function<void(bool markup)> then);

// Whether the tray icon's tooltip is read as markup: Qt shows it as a tool tip of its own, which
// guesses rich text, or hands it to a StatusNotifier host, which may read markup. The Windows
// shell shows it as plain text.
bool trayToolTipTakesMarkup();

// Whether Qt gives tray messages to the notification server. Asked first right after the first
// tray icon is made, so that the answer is the one Qt got; the same for the rest of the run.
bool trayTalksToNotificationServer();

// Whether the program's own clock times how long a tray message stays up: Qt's own balloon does
// so; a notification server and the Windows shell keep their own time.
bool trayMessageTimedByProgram();

}  // namespace marvex
