#pragma once

// The built program copied into a folder of the test's own, as a user would install it: its
// settings beside it, a home and XDG folders of its own, and a Telegram simulator behind TLS
// that it is configured to use.
#include "tests/tools/SimProcess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace marvex::test {

inline constexpr char kProgramToken[] = "1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw_-x";
inline const std::string kStartMessage = "message chat=4242 text=Приложение запущено";
inline const QByteArray kProgramOptions = "4242\r\n";

class ProgramCopyTest : public ::testing::Test {
protected:
    void SetUp() override;

    QString in(const QString &name) const { return root_.filePath(name); }
    QString program() const { return in(QStringLiteral("app/marvex-monitor")); }
    QString socketPath() const { return in(QStringLiteral("runtime/marvex-monitor.socket")); }
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray settingsBytes() const;
    // The user's session as the program sees it: no D-Bus, no debugging allowed, offscreen.
    QProcessEnvironment environment() const;
    // What the running program answers to a show request.
    QByteArray askToShow() const;

    QTemporaryDir root_;
    std::unique_ptr<SimProcess> sim_;
};

}  // namespace marvex::test
