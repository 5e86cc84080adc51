#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace marvex {

// One key of marvex-monitor.conf and the value it is to have.
struct ConnectionEdit {
    QString key;
    QString value;
};

// The file's text with the edits made: a key's first line takes the new value in place and its
// later lines go (the last line of a key would win on reading); a key the file lacks is appended.
// Comments, blank lines, unknown lines and their line ends stay byte for byte; the lines added
// end as the file's first line does, those of a new file with newFileLineEnd.
// Throws marvex::Error for a value that holds a line break, which would add lines of its own.
QByteArray updateConnectionText(const QByteArray &text, const QList<ConnectionEdit> &edits,
                                const QByteArray &newFileLineEnd = QByteArrayLiteral("\n"));

// Reads the file (a missing one is empty), makes the edits and saves it whole, owner-only, the way
// options.ini is saved; a new file has the system's line ends (CR LF on Windows). Throws
// marvex::Error naming the file and the system's reason.
void writeConnectionSettings(const QString &path, const QList<ConnectionEdit> &edits);

}  // namespace marvex
