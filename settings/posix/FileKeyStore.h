#pragma once

#include "settings/PasswordProtector.h"

#include <QProcessEnvironment>
#include <QString>

namespace marvex {

// The key as base64 text in a file only its owner can read, in a folder only its owner can
// enter. Created at most once: two programs starting together end up with the same key.
class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(QString path);

    // $XDG_DATA_HOME (or $HOME/.local/share) + "/marvex-monitor/options.key".
    static QString
    defaultPath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

    // A missing file is Absent; one that cannot be read or holds no key is NoService.
    KeyLookup find() override;
    KeyLookup findOrCreate() override;
    const QString &path() const { return path_; }

private:
    KeyLookup createKey();

    QString path_;
};

}  // namespace marvex
