#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace marvex::test {

// How a child is started. The program under test announces no port and logs to standard error.
struct ProcessSetup {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    bool readStandardError = false;  // its lines are read along with those of standard output
    bool announcesPort = true;       // the first line must be "listening 127.0.0.1:PORT"
};

// A simulator run as a child process, with its standard output read line by line.
class SimProcess {
public:
    SimProcess(const QString &program, const QStringList &arguments);
    SimProcess(const QString &program, const QStringList &arguments, const ProcessSetup &setup);
    ~SimProcess();

    // The port of the first line, "listening 127.0.0.1:PORT".
    std::uint16_t port() const { return port_; }
    // The port of the next line "<prefix>http://127.0.0.1:PORT/...", such as the admin line.
    std::uint16_t portOfLine(const std::string &prefix);

    // Waits for a line that holds text, among those not yet taken; returns it, empty on time-out.
    std::string takeLine(const std::string &text,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::vector<std::string> lines();
    bool running() const { return process_.state() == QProcess::Running; }

    // SIGTERM, then the exit code (-1 when it did not exit normally within limit). Only a process
    // that does not end waits the whole default limit; under Wine on a loaded machine an
    // ordinary end took over ten seconds.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    bool readMore(std::chrono::milliseconds limit);

    QProcess process_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
    std::uint16_t port_ = 0;
};

}  // namespace marvex::test
