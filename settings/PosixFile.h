#pragma once

#include <QByteArray>
#include <QString>

namespace marvex {

// The system's own wording for an errno value, in the user's locale.
QString SystemReason(int err);

// Writes the bytes into a new owner-only file beside target (target + ".XXXXXX") and syncs it,
// so that the caller can move it into place whole. Returns 0 with the file's name in tempName,
// or the errno of the failed step with nothing left behind.
int WriteOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName);

// The whole content of the file at path (a name from QFile::encodeName). Returns 0, ENOENT when
// there is no such file, or the errno of the failed step.
int ReadWholeFile(const QByteArray &path, QByteArray &data);

// Puts the temporary file in place of target in one step, the old file replaced, and makes the
// change reach the disk. Returns 0, or the errno of the failed step; a temporary file that could
// not be moved is removed.
int MoveIntoPlace(const QByteArray &temp, const QByteArray &target);

}  // namespace marvex
