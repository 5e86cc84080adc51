#pragma once

#include <QByteArray>
#include <QString>

namespace marvex {

// Positions are 1-based and count UTF-16 code units; 0 means "not found".
int TextPos(const QString &sub, const QString &text);

// QStringView::indexOf(sub, from), the same first place, found by the first character with the
// vector search for one character: Qt's own search for a short text reads a page of megabytes
// several times slower. -1 when sub is not there.
qsizetype findText(QStringView text, QStringView sub, qsizetype from = 0);

// Clamped copy: a start below 1 is 1 (without shortening count), a start past the end is empty.
QString TextCopy(const QString &text, int index, int count);

// Percent-encoding with upper-case hex digits of every byte but A-Z a-z 0-9 "-", "." and "_"
// (RFC 3986's unreserved set without "~") and those in alsoKept.
QByteArray percentEncoded(const QByteArray &bytes, const QByteArray &alsoKept = {});

// Text that goes out as ASCII, as the request lines do: every other character becomes "?".
QByteArray asciiOrQuestionMark(const QString &text);

// The lenient integer reading shared by the page count and the settings file: leading blanks,
// an optional sign, "$", "x", "X", "0x" or "0X" for hexadecimal; stopping before the end yields
// the digits read so far without the sign (0 when none).
int lenientToInt(QStringView text);

// How many characters of a server's text are kept where it is logged, shown or sent: room for
// any count, every standard status line and the client's own error texts, but never for a page.
constexpr int kServerTextShownLength = 80;

// A text that came from a server (a count cut from a page, a status line, an error message),
// made fit for the log, the tray, a Telegram message or an error box: every control or format
// character and every line or paragraph separator becomes a blank, so the text stays one line
// and cannot forge another, and what is longer than kServerTextShownLength is cut there and
// ends in "…". Only the start of the text is read, whatever its length.
QString shownServerText(QStringView text);

// "&", "<" and ">" as entities, for a reader of HTML or of the notification servers' markup
// (the Telegram message in HTML mode, a desktop notification's body): text from outside stays
// text there, so no tag, link or picture rides along. Quotes are left, as no attribute is written.
QString markupEscaped(QString text);

}  // namespace marvex
