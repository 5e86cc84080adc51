/*
 * Starts a child process, gathers its output into lines and hands them out in order. Output goes
 * through readMore, which splits pending_ into lines_, while taken_ marks how far takeLine has
 * searched. Nothing is read in the background: output moves only while one of these methods runs.
 */
#include "tests/tools/SimProcess.h"

#include <stdexcept>

namespace marvex::test {

using namespace std::chrono;

SimProcess::SimProcess(const QString &program, const QStringList &arguments)
    : SimProcess(program, arguments, ProcessSetup{})
{
}

SimProcess::SimProcess(const QString &program, const QStringList &arguments,
                       const ProcessSetup &setup)
{
    process_.setProcessEnvironment(setup.environment);
    process_.setProcessChannelMode(setup.readStandardError ? QProcess::MergedChannels
                                                           : QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + program.toStdString());
    }
    if (!setup.announcesPort) {
        return;
    }
    const auto first = takeLine("listening 127.0.0.1:", seconds(20));
    if (first.empty()) {
        throw std::runtime_error(program.toStdString() + " announced no port");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));
}

SimProcess::~SimProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::uint16_t SimProcess::portOfLine(const std::string &prefix)
{
    const std::string start = prefix + "http://127.0.0.1:";
    const auto line = takeLine(start);
    // takeLine matches text anywhere in a line, so the start is checked here; an empty result from
    // a time-out fails this test too.
    if (line.rfind(start, 0) != 0) {
        throw std::runtime_error("no line " + start);
    }
    return static_cast<std::uint16_t>(std::stoi(line.substr(start.size())));
}

bool SimProcess::readMore(milliseconds limit)
{
    // Bytes already buffered are used at once, since waitForReadyRead waits for new ones.
    if (process_.bytesAvailable() == 0
        && !process_.waitForReadyRead(static_cast<int>(limit.count()))) {
        return false;
    }
    pending_ += process_.readAllStandardOutput().toStdString();
    // An unfinished last line stays in pending_ until its end arrives: "a\r\nb" yields the line
    // "a" and keeps "b".
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        // A Windows program's text-mode output ends its lines with CR LF.
        const auto length = end > 0 && pending_[end - 1] == '\r' ? end - 1 : end;
        lines_.push_back(pending_.substr(0, length));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::string SimProcess::takeLine(const std::string &text, milliseconds limit)
{
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        // Lines passed over count as taken, so a later call cannot find them.
        for (; taken_ < lines_.size(); ++taken_) {
            if (lines_[taken_].find(text) != std::string::npos) {
                return lines_[taken_++];
            }
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || !readMore(left)) {
            return {};
        }
    }
}

std::vector<std::string> SimProcess::lines()
{
    while (readMore(milliseconds(0))) {
    }
    return lines_;
}

int SimProcess::stop(std::chrono::milliseconds limit)
{
    process_.terminate();
    const bool ended = process_.waitForFinished(int(limit.count()));
    // Collects the remaining output, so that takeLine still works after the end.
    lines();
    if (!ended || process_.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    // A last line without a line break is kept as well.
    pending_ += process_.readAllStandardOutput().toStdString();
    if (!pending_.empty()) {
        lines_.push_back(pending_);
    }
    return process_.exitCode();
}

}  // namespace marvex::test
