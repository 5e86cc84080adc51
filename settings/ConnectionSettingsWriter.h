#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace marvex {

// One key of marvex-monitor.conf and the value it is to have; changed when it differs from the
// value the file gave.
struct ConnectionEdit {
    QString key;
    QString value;
    bool changed = true;
};

// The file's text with the edits made: a key's first line takes the new value in place and its
// later lines go (the last line of a key would win on reading); a key the file lacks is appended.
// Comments, blank lines, unknown lines and their line ends stay byte for byte; the lines added
// end as the file's first line does, those of a new file with newFileLineEnd.
// Throws marvex::Error for a value that holds a line break, which would add lines of its own.
QByteArray updateConnectionText(const QByteArray &text, const QList<ConnectionEdit> &edits,
                                const QByteArray &newFileLineEnd = QByteArrayLiteral("\n"));

// What a save did.
struct ConnectionSave {
    bool written = false;
    // The reader's log line when the file there was refused (another user's, writable by others,
    // a special file, too large): nothing of it was kept, the new file holds the edits alone.
    QString refusal;
};

// Reads the file through SettingsFileReader (a missing one is empty), makes the changed edits and
// saves it whole, owner-only, the way options.ini is saved (a new file with the system's line
// ends, CR LF on Windows); nothing is written when no edit is
// changed. A file the reader refuses is never merged: planted lines in it would be carried into
// the user's own file. It is replaced by a new one with every edit, changed or not.
// Throws marvex::Error naming the file and the system's reason.
ConnectionSave writeConnectionSettings(const QString &path, const QList<ConnectionEdit> &edits);

}  // namespace marvex
