#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace marvex {

// What a key store answers: its key, no key yet, or no answer at all (the reason says why).
struct KeyLookup {
    enum class Outcome { Found, Absent, NoService };
    Outcome outcome = Outcome::Absent;
    QByteArray key;  // the 32 bytes, when Found
    QString reason;  // when NoService: a Russian text without secrets

    static KeyLookup found(QByteArray key) { return {Outcome::Found, std::move(key), {}}; }
    static KeyLookup absent() { return {}; }
    static KeyLookup noService(QString why) { return {Outcome::NoService, {}, std::move(why)}; }
    bool isFound() const { return outcome == Outcome::Found; }
};

// Where the 32-byte per-user key lives.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The key a save protects with; none is made.
    virtual KeyLookup find() = 0;
    // The same, made and stored when there is none yet.
    virtual KeyLookup findOrCreate() = 0;
    // Every key held, to open a stored line with: a store standing for several holds more than
    // one. By default the key of find().
    virtual QList<QByteArray> heldKeys();
};

// The Secret Service (libsecret) and the 0600 file under $XDG_DATA_HOME (or ~/.local/share)/
// marvex-monitor/ together. A save protects with the Secret Service's key whenever one answers
// (made there on first use), else with the file's; the first key found for saving is kept for
// the run. A stored line is tried with the keys of both, so a password protected while no
// Secret Service answered stays readable when one answers again, and moves to its key at the
// next save. Neither key is ever deleted: a copy of options.ini may still need it. Nothing is
// asked of either store until a password is read or saved.
std::unique_ptr<KeyStore> defaultKeyStore();

// The line the window logs when line 3 is protected but cannot be unprotected.
QString passwordUnreadableLogLine();

// Line 3 of options.ini: "mxp1:" and base64 of AES-256-GCM nonce (12 bytes), ciphertext and
// tag (16 bytes). The Windows build's "mxw1:" form counts as protected and never opens here.
class PasswordProtector {
public:
    explicit PasswordProtector(KeyStore &keys);

    static bool isProtected(const QString &line);
    QString protect(const QString &password);  // "" for an empty password; throws Error
    // A plain line is returned unchanged; nullopt when no key held opens a protected line.
    std::optional<QString> unprotect(const QString &line);

private:
    KeyStore &keys_;
};

}  // namespace marvex
