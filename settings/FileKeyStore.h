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
    static QString DefaultPath(const QProcessEnvironment &env =
                                   QProcessEnvironment::systemEnvironment());

    std::optional<QByteArray> key(bool create) override;
    QString failure() const override { return failure_; }
    const QString &path() const { return path_; }

private:
    std::optional<QByteArray> readKey();
    std::optional<QByteArray> createKey();

    QString path_;
    QString failure_;
};

}  // namespace marvex
