/*
 * Checks the command line and runs the event loop until a signal stops it. Errors are returned to
 * the caller, which chooses the message and the exit code.
 */
#include "tools/simkit/SimMain.h"

#include "tools/simkit/WireText.h"

#include <QStringList>

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace marvex::sim {

bool parseArguments(QCommandLineParser &parser, int argc, char **argv, QString &error)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (parser.parse(args) && parser.positionalArguments().isEmpty()) {
        return true;
    }
    // The parser has no error text of its own when only a positional argument was the trouble.
    error =
        parser.errorText().isEmpty() ? QStringLiteral("unexpected argument") : parser.errorText();
    return false;
}

std::optional<std::uint16_t> portFromText(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // Checked before narrowing, since 70000 would otherwise become port 4464.
    if (!ok || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

void runUntilSignal(boost::asio::io_context &io, const std::function<void()> &start)
{
    boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    // This pending wait also keeps io.run() from returning when no other work is left.
    stopSignals.async_wait([&io](const boost::system::error_code &, int) { io.stop(); });
    start();
    io.run();
    printLine("stopped");
}

}  // namespace marvex::sim
