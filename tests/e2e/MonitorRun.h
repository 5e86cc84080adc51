#pragma once

#include "tests/e2e/FaketimeShared.h"
#include "tests/tools/SimProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marvex::test {

// How many times as fast as the real clock a run's clock goes unless a test says otherwise:
// MARVEX_E2E_SPEED (1 to 600), else 60. A slower pace gives each HTTPS exchange more real time
// within the program's limits, which a program under Wine on a loaded machine needs.
int defaultSpeed();

struct RunSetup {
    QStringList
        siteArguments;    // marvex-sim options on top of its defaults (user demo, password demo)
    QStringList options;  // the lines of options.ini
    QString fakeStart = QStringLiteral("2026-12-21 09:00:00");
    int speed = defaultSpeed();  // how many times as fast as the real clock the program's clock runs
};

// The built program in a folder of its own, against both simulators on loopback, with its clock
// started at fakeStart and running speed times as fast: at sixty, a ten-minute period lasts ten
// seconds, at twenty half a minute.
// Its home, data and runtime folders are temporary and no session bus is given, so nothing
// reaches the user's keyring or a running copy of the program.
class MonitorRun {
public:
    static constexpr char kChatId[] = "100200300";

    explicit MonitorRun(const RunSetup &setup);

    // GET /admin/set?query on the simulator's admin port; true when it answered "ok".
    bool admin(const std::string &query);

    // Each wait below gives up after limit, by default one check period at the run's pace with
    // room for a loaded machine; only a failing run waits that long.

    // The next line of the program's event log (its standard error) holding text, or empty.
    std::string awaitLog(const std::string &text) { return awaitLog(text, periodLimit_); }
    std::string awaitLog(const std::string &text, std::chrono::milliseconds limit);
    // The end of the next tick that checked the site: the verbose "след проверка" line.
    bool awaitTickEnd();
    // The next request line of the Marvex simulator holding text, or empty.
    std::string awaitSiteRequest(const std::string &text)
    {
        return awaitSiteRequest(text, periodLimit_);
    }
    std::string awaitSiteRequest(const std::string &text, std::chrono::milliseconds limit);
    // The next message the Telegram simulator received holding text, or empty.
    std::string awaitMessage(const std::string &text) { return awaitMessage(text, periodLimit_); }
    std::string awaitMessage(const std::string &text, std::chrono::milliseconds limit);

    // Everything the program wrote so far, its log lines with their time and anything else.
    std::vector<std::string> programOutput() { return program_->lines(); }
    // The texts of the event log lines so far, without their time.
    std::vector<std::string> logTexts();
    // The texts the Telegram simulator received for the chat, in order.
    std::vector<std::string> messages();
    // The requests the Marvex simulator saw from the program, without those of admin():
    // "METHOD TARGET HTTP/x STATUS cookies=...".
    std::vector<std::string> siteRequests();

    // What went wrong with the program itself: it is no longer running, or a sanitizer spoke.
    std::vector<std::string> programFaults();
    // The lines in which a sanitizer spoke; LeakSanitizer speaks only when the program exits.
    std::vector<std::string> sanitizerReports();
    // Ends the program as a desktop session does, with SIGTERM; its exit code (-1: no clean exit).
    int endProgram() { return program_->stop(); }
    int endProgram(std::chrono::milliseconds limit) { return program_->stop(limit); }
    QByteArray optionsFileNow() const;
    const QByteArray &optionsFileWritten() const { return optionsWritten_; }

private:
    void startSimulators(const RunSetup &setup);
    void prepareFolder(const RunSetup &setup);
    void startProgram(const RunSetup &setup);

    QTemporaryDir root_;
    FaketimeShared faketime_;  // outlives every process of the run
    std::unique_ptr<SimProcess> site_;
    std::unique_ptr<SimProcess> bot_;
    std::unique_ptr<SimProcess> program_;
    std::uint16_t adminPort_ = 0;
    QByteArray optionsWritten_;
    std::chrono::milliseconds periodLimit_;
};

}  // namespace marvex::test
