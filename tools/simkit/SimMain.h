#pragma once

#include <QCommandLineParser>
#include <QString>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <optional>

// The command-line and run-loop pieces that both simulators' main() share.
namespace marvex::sim {

// The parser's options only: false with the reason in error on an unknown option, a missing
// value or any positional argument.
bool parseArguments(QCommandLineParser &parser, int argc, char **argv, QString &error);

std::optional<std::uint16_t> portFromText(const QString &text);

// Runs io until SIGINT or SIGTERM, then prints "stopped". The signals are caught before start()
// runs, so a watcher may stop the simulator as soon as it has printed its listening line.
void runUntilSignal(boost::asio::io_context &io, const std::function<void()> &start);

}  // namespace marvex::sim
