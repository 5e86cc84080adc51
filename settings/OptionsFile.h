#pragma once

#include "core/CodePage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace marvex {

// The text of options.ini as lines, by the reading rules: byte-order mark (UTF-8, UTF-16 LE/BE)
// or else the system code page, text up to the first NUL, CR LF / CR / LF line ends, a final
// break starts no line, lines cut at 4096 characters.
QStringList decodeOptionsText(const QByteArray &bytes);
QStringList decodeOptionsText(const QByteArray &bytes, const QByteArray &codePage);

// What a start takes from options.ini: the lines by the reading rules, at most the six that the
// settings use (the file is read in pieces and no further than those), and the log lines for a
// file that is there but not read (a folder, a special file, another user's file, one that
// others may write: see SettingsFileReader). A missing file has no lines and no problems.
// Throws marvex::Error (naming the file and the system's reason) when the file cannot be read.
struct OptionsFileRead {
    QStringList lines;
    QStringList problems;  // Russian log lines
};
OptionsFileRead readOptionsFile(const QString &path);
OptionsFileRead readOptionsFile(const QString &path, const QByteArray &codePage);

// The lines alone, for a caller that has no log: a file that is not read is an error here too.
QStringList readOptionsLines(const QString &path);
QStringList readOptionsLines(const QString &path, const QByteArray &codePage);

// The bytes of a save: the lines, each ending CR LF, in the system code page (UTF-8 with
// EF BB BF when that code page is UTF-8; "?" for what a legacy code page cannot hold).
QByteArray encodeOptionsText(const QStringList &lines);
QByteArray encodeOptionsText(const QStringList &lines, const QByteArray &codePage);

// Writes the bytes to a temporary file beside path and renames it over path, owner-only mode,
// so that path always holds either the old or the new complete file.
// Throws marvex::Error naming the file and the system's reason.
void writeOptionsFile(const QString &path, const QStringList &lines);
void writeOptionsFile(const QString &path, const QStringList &lines, const QByteArray &codePage);
// What the lines of a file set, by their count: a field is set only when the file has that line.
struct OptionsValues {
    int lineCount = 0;
    QString chatId, login, passwordLine;  // passwordLine as stored (maybe protected)
    int periodIndex = -1;                 // a valid 0..5 from line 4, else -1 (keep the default)
    bool verboseLogging = false;          // line 5 is exactly "1"
    bool workingHoursOff = false;         // line 6 is exactly "0"
};
OptionsValues interpretOptionsLines(const QStringList &lines);

}  // namespace marvex
