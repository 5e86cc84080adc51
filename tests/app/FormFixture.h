#pragma once

#include "app/TForm1.h"
#include "core/Ports.h"
#include "settings/PasswordProtector.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace marvex::test {

class RecordingNotifier : public Notifier {
public:
    void SendTelegram(const QString &text) override { sent << text; }
    QStringList sent;
};

// A fixed key, so tests never touch the user's keyring or key file.
class MemoryKeyStore : public KeyStore {
public:
    explicit MemoryKeyStore(char fill = 'k') : key_(32, fill) {}
    KeyLookup find() override { return KeyLookup::found(key_); }
    KeyLookup findOrCreate() override { return find(); }

private:
    QByteArray key_;
};

// A window in a fresh temporary AppDir, with no connection settings from the outside, a
// recording notifier and a tray that is there unless a test says otherwise.
class FormTest : public ::testing::Test {
public:
    // Waits in the event loop until done() or the time is up; true when done() came true.
    static bool waitFor(const std::function<bool()> &done, int timeoutMs);
    // How long a wait for what must happen may take on a loaded machine before it counts as
    // never: only a failing test waits that long.
    static constexpr int kPatienceMs = 30000;

protected:
    void SetUp() override;

    TForm1Options options(bool trayAvailable = true);
    TForm1 &makeForm(bool trayAvailable = true);
    QString optionsPath() const { return dir.path() + QStringLiteral("/options.ini"); }
    void writeOptions(const QByteArray &bytes) const;
    QStringList logLines() const;
    QStringList logTexts() const;  // the lines without their time text
    int countLog(const QString &text) const;
    // Waits until the start-up after the window's first frame has sent its message.
    bool waitForFirstFrame() const;

    QTemporaryDir dir;
    RecordingNotifier notifier;
    MemoryKeyStore keys;
    std::unique_ptr<TForm1> form;
};

}  // namespace marvex::test
