#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <sys/stat.h>

namespace marvex {

// The system's own wording for an errno value, in the user's locale.
QString systemReason(int err);

// A path as the user's system writes it, for every text that shows one: Qt keeps "/" inside
// the program on every platform, Windows users read and type "\".
QString shownPath(const QString &path);

// The line end of the system's own text files ("\r\n" on Windows, where Notepad and the
// administrators' tools expect it), for a text file the program makes afresh.
QByteArray nativeLineEnd();

// Writes the bytes into a new owner-only file beside target (target + ".XXXXXX") and syncs it,
// so that the caller can move it into place whole. Returns 0 with the file's name in tempName,
// or the errno of the failed step with nothing left behind.
int writeOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName);

// Whether an account other than the user may write (read) what st describes. The group counts
// unless it is the user's own private group (named as the user, no other members), so files
// made under the umask 002 of user-private-group systems stay the user's own. On Windows the
// file's ACL, not its mode, says who may: the settings live in the user's own folders, and
// both answer no.
bool othersMayWrite(const struct stat &st);
bool othersMayRead(const struct stat &st);

// Every settings file of the program (options.ini, marvex-monitor.conf, options.key) is opened
// for reading through this one reader. Only a regular file that the user owns and that no one
// else may write is read: anyone who can change it could point the program at a server of their
// own. Opening never blocks, not even on a FIFO, and a file larger than the reader's bound is
// refused before a byte of it is read, so a link to /dev/zero or a huge file costs nothing.
class SettingsFileReader {
public:
    // The bound for a file that is read whole: a settings file holds a few short lines.
    static constexpr qint64 kWholeFileLimit = 64 * 1024;
    // No bound on the size, for a file that the caller reads in pieces and only as far as it
    // needs (options.ini: its first six lines).
    static constexpr qint64 kReadInPieces = -1;

    // Throws marvex::Error ("Не удалось прочитать файл <path>: <reason>") when the file exists
    // but cannot be opened or read; a missing file is missing(), one seen but refused refusal().
    explicit SettingsFileReader(const QString &path, qint64 maxSize = kWholeFileLimit);
    ~SettingsFileReader();
    SettingsFileReader(const SettingsFileReader &) = delete;
    SettingsFileReader &operator=(const SettingsFileReader &) = delete;

    bool missing() const { return missing_; }
    // A Russian log line saying why the file is not read (a folder, a special file, another
    // user's, writable by others, too large); empty when it is open for reading.
    const QString &refusal() const { return refusal_; }
    bool readable() const { return fd_ >= 0; }
    const struct stat &status() const { return st_; }

    // Up to max bytes (fewer at the end of the file); throws marvex::Error as above.
    QByteArray read(qsizetype max);
    // The whole file, never more than the bound: a file that grew past it since it was opened
    // throws marvex::Error with the refusal's text.
    QByteArray readAll();

private:
    QString path_;
    qint64 maxSize_;
    int fd_ = -1;
    bool missing_ = false;
    QString refusal_;
    struct stat st_ {};
};

// Puts the temporary file in place of target in one step, the old file replaced, and makes the
// change reach the disk. Returns 0, or the errno of the failed step; a temporary file that could
// not be moved is removed.
int moveIntoPlace(const QByteArray &temp, const QByteArray &target);

// A path as a shell command line takes it: unchanged when plain, else in single quotes.
QString shellQuoted(const QString &path);

// The log lines for a settings file that is there but is not a file: a folder, or a pipe, socket
// or device.
QString folderInPlaceOfFileText(const QString &path);
QString specialFileText(const QString &path);
QString tooLargeFileText(const QString &path, qint64 maxSize);

// The same for any bytes: every settings file of the program is saved this way.
void replaceFileAtomically(const QString &path, const QByteArray &bytes);

// An XDG base folder: the variable's value when it is an absolute path, else $HOME + fallback.
QString xdgBaseFolder(const QProcessEnvironment &env, const QString &variable,
                      const QString &homeFallback);

// An installed copy: its folder is bin/ with share/applications/marvex-monitor.desktop beside it,
// as the package and cmake --install lay it out; on Windows, a folder in Program Files.
bool isInstalledLayout(const QString &programDir);

}  // namespace marvex
