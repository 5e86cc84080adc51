/*
 * Installs a copy of the built program in a temporary folder and starts the Telegram simulator it
 * is to talk to. SetUp starts the simulator before it writes the configuration, which needs the
 * simulator's port. A process started from program() must be given environment(), which leads it
 * to the same folders and certificate. Once that process runs, askToShow() reaches it through the
 * socket in the runtime folder.
 */
#include "tests/app/ProgramCopyTest.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace marvex::test {

void ProgramCopyTest::SetUp()
{
    ASSERT_TRUE(root_.isValid());
    for (const char *name : {"app", "home", "config", "data", "runtime", "cores"}) {
        const QString path = in(QString::fromLatin1(name));
        ASSERT_TRUE(QDir().mkpath(path));
        // The XDG rules ask for a runtime folder that only its owner can enter (mode 0700).
        ASSERT_TRUE(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(MARVEX_MONITOR_PATH), program()));
    sim_ = std::make_unique<SimProcess>(
        QStringLiteral(TELEGRAM_SIM_PATH),
        QStringList{QStringLiteral("--token"), QString::fromLatin1(kProgramToken),
                    QStringLiteral("--chat"), QStringLiteral("4242"), QStringLiteral("--ca-out"),
                    in(QStringLiteral("ca.pem"))});
    write(QStringLiteral("app/options.ini"), kProgramOptions);
    write(QStringLiteral("app/marvex-monitor.conf"),
          QStringLiteral("TelegramApiHost=127.0.0.1:%1\nTelegramBotToken=%2\n")
              .arg(sim_->port())
              .arg(QString::fromLatin1(kProgramToken))
              .toUtf8());
}

void ProgramCopyTest::write(const QString &name, const QByteArray &bytes) const
{
    QFile file(in(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ProgramCopyTest::settingsBytes() const
{
    QFile file(in(QStringLiteral("app/options.ini")));
    // A failed open gives a word of its own, so it cannot pass for an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

QProcessEnvironment ProgramCopyTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("MARVEX_ALLOW_DEBUGGING"));
    env.insert(QStringLiteral("HOME"), in(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), in(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), in(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), in(QStringLiteral("runtime")));
    // The simulator is told to write its CA to this path; without it OpenSSL would refuse the
    // simulator's certificate.
    env.insert(QStringLiteral("SSL_CERT_FILE"), in(QStringLiteral("ca.pem")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QByteArray ProgramCopyTest::askToShow() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(5000)) {
        return "no connection: " + socket.errorString().toUtf8();
    }
    socket.write("show\n");
    // Each round waits up to ten seconds for more bytes; silence or a hang-up ends the loop, and
    // readLine then returns whatever came, perhaps nothing.
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    return socket.readLine();
}

}  // namespace marvex::test
