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

}  // namespace marvex
