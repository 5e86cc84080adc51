#pragma once

#include <QByteArray>
#include <QString>

namespace marvex {

// Positions are 1-based and count UTF-16 code units; 0 means "not found".
int TextPos(const QString &sub, const QString &text);

// Clamped copy: a start below 1 is 1 (without shortening count), a start past the end is empty.
QString TextCopy(const QString &text, int index, int count);

// Text that goes out as ASCII, as the request lines do: every other character becomes "?".
QByteArray AsciiOrQuestionMark(const QString &text);

// The lenient integer reading shared by the page count and the settings file: leading blanks,
// an optional sign, "$", "x", "X", "0x" or "0X" for hexadecimal; stopping before the end yields
// the digits read so far without the sign (0 when none).
int LenientToInt(const QString &text);

}  // namespace marvex
