#pragma once

#include <QByteArray>
#include <QString>

class QLabel;
class QSystemTrayIcon;

namespace marvex {

// Text from outside the program (a server's status line or error text, a count cut from a page,
// the bot's name, a path) is data, never markup: Qt takes a text that looks like HTML for rich
// text, and rich text renders tags and loads the files an <img> names (a FIFO blocks the thread,
// /dev/zero eats the memory). Every widget that shows such text goes through here.

// A label that shows its text as it is, whatever the text holds.
void setPlainText(QLabel *label, const QString &text);

// A tool tip (a widget's or the tray icon's) has no text format of its own: Qt guesses rich text
// from the text. What would be taken for rich text is escaped inside a <span>, so it shows
// literally; any other text is returned as it is, since escaping it would show the entities.
QString plainToolTip(const QString &text);

// The tray icon's tooltip, shown literally (escaped where it is read as markup).
void setTrayToolTip(QSystemTrayIcon *tray, const QString &text);

// The time, in the program's own clock, that keeps a message up for shownMs of real time. Qt
// times its own balloon with that clock, and under libfaketime (its FAKETIME variable fakeTime,
// whose "x" rate the demo's --fast sets to 60) that clock runs at another pace than the wall's:
// a 15-second balloon would go after a quarter of a second.
int clockMsFor(int shownMs, const QByteArray &fakeTime);

}  // namespace marvex
