/*
 * Sets up one end-to-end run in a temporary folder and then answers a test's questions from the
 * lines its three processes print. The constructor's order is fixed: the simulators start first,
 * their ports go into the configuration file, and the program starts last and finds that file
 * beside its executable. The await functions look for the next matching line of one process, while
 * the list functions filter what lines() holds so far. Members are destroyed in reverse order of
 * declaration, so the program goes before the simulators, and the shared clock and the folder go
 * last.
 */
#include "tests/e2e/MonitorRun.h"

#include "tests/tools/WebClient.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace marvex::test {

namespace {

using namespace std::chrono;

// Given to the Telegram simulator and written to the program's configuration, so both sides hold
// the same token.
constexpr char kToken[] = "987654321:e2e-Bot_token";
const QString kProgramName = QStringLiteral("marvex-monitor");

QString in(const QTemporaryDir &root, const QString &name) { return root.filePath(name); }

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so no run starts on a cut-off file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QString makeFolder(const QTemporaryDir &root, const QString &name)
{
    const QString path = in(root, name);
    // mkpath also accepts a folder that already exists. Access is for the owner alone because one
    // of these folders becomes XDG_RUNTIME_DIR, which must be closed to other users.
    if (!QDir().mkpath(path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw std::runtime_error("cannot make " + path.toStdString());
    }
    return path;
}

// The program under test; MARVEX_E2E_PROGRAM names a stand-in that runs another build of it,
// such as the Windows build under Wine, in the folder it is copied to.
QString programPath()
{
    const QString other = qEnvironmentVariable("MARVEX_E2E_PROGRAM");
    return other.isEmpty() ? QStringLiteral(MARVEX_MONITOR_PATH) : other;
}

// The rest of line after prefix: "request GET /" with "request " gives "GET /". A missing prefix
// and an empty rest both give an empty string, so a caller that must tell them apart checks the
// prefix itself.
std::string after(const std::string &line, const std::string &prefix)
{
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

}  // namespace

int defaultSpeed()
{
    bool ok = false;
    const int speed = qEnvironmentVariableIntValue("MARVEX_E2E_SPEED", &ok);
    // A value out of range is not clamped: 0 and 601 both give 60, as does text that is not a
    // number.
    return ok && speed >= 1 && speed <= 600 ? speed : 60;
}

// At speed 20 the limit is 30 s + 35 s = 65 s, at speed 1 it is 635 s. The lower bound of 1 keeps
// the division from meeting zero.
MonitorRun::MonitorRun(const RunSetup &setup)
    // A ten-minute period at the run's pace, and 35 s for a loaded machine (at sixty: 45 s).
    : periodLimit_(duration_cast<milliseconds>(minutes(10)) / std::max(setup.speed, 1) + seconds(35))
{
    if (!root_.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    startSimulators(setup);
    prepareFolder(setup);
    startProgram(setup);
}

void MonitorRun::startSimulators(const RunSetup &setup)
{
    site_ = std::make_unique<SimProcess>(QStringLiteral(MARVEX_SIM_PATH), setup.siteArguments);
    adminPort_ = site_->portOfLine("admin ");
    // The ca.pem named here is the file startProgram() passes on as SSL_CERT_FILE, so the program
    // can verify the simulator's HTTPS certificate.
    bot_ = std::make_unique<SimProcess>(
        QStringLiteral(TELEGRAM_SIM_PATH),
        QStringList{QStringLiteral("--token"), QString::fromLatin1(kToken),
                    QStringLiteral("--ca-out"), in(root_, QStringLiteral("ca.pem")),
                    QStringLiteral("--chat"), QString::fromLatin1(kChatId)});
}

void MonitorRun::prepareFolder(const RunSetup &setup)
{
    const QString app = makeFolder(root_, QStringLiteral("app"));
    // A copy, not a link: the program keeps its settings in the folder of its own executable.
    if (!QFile::copy(programPath(), app + u'/' + kProgramName)) {
        throw std::runtime_error("cannot copy the program");
    }
    // The exact bytes are kept, line ends included, because tests later compare the file with them
    // byte for byte.
    for (const QString &line : setup.options) {
        optionsWritten_ += line.toUtf8() + "\r\n";
    }
    writeFile(app + QStringLiteral("/options.ini"), optionsWritten_);
    writeFile(
        app + QStringLiteral("/marvex-monitor.conf"),
        QStringLiteral("SiteHost=127.0.0.1:%1\nTelegramApiHost=127.0.0.1:%2\nTelegramBotToken=%3\n")
            .arg(site_->port())
            .arg(bot_->port())
            .arg(QString::fromLatin1(kToken))
            .toUtf8());
}

void MonitorRun::startProgram(const RunSetup &setup)
{
    ProcessSetup how;
    // The event log arrives on standard error, so without this awaitLog() and logTexts() would
    // have nothing to read.
    how.readStandardError = true;
    how.announcesPort = false;
    QProcessEnvironment &env = how.environment;
    for (const char *name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "MARVEX_SITE_HOST",
          "MARVEX_TELEGRAM_API_HOST", "MARVEX_TELEGRAM_BOT_TOKEN"}) {
        env.remove(QString::fromLatin1(name));
    }
    // FAKETIME_DONT_FAKE_MONOTONIC among them would leave Qt's timers at the real pace.
    for (const QString &name : env.keys()) {
        // keys() returns a separate list, so removing entries does not disturb the loop. This has
        // to come before the FAKETIME entries below are inserted, or it would drop them as well.
        if (name.startsWith(QStringLiteral("FAKETIME"))) {
            env.remove(name);
        }
    }
    env.insert(QStringLiteral("HOME"), makeFolder(root_, QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), makeFolder(root_, QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), makeFolder(root_, QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), makeFolder(root_, QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), makeFolder(root_, QStringLiteral("runtime")));
    env.insert(QStringLiteral("SSL_CERT_FILE"), in(root_, QStringLiteral("ca.pem")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A fixed zone keeps the working-hours checks independent of the machine's own zone and its
    // daylight saving changes.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MARVEX_FAKETIME_LIB));
    env.insert(QStringLiteral("FAKETIME_SHARED"), faketime_.variable());
    // With the defaults this gives "@2026-12-21 09:00:00 x60": the clock starts at that moment and
    // moves on, so ten real seconds later the program reads 09:10.
    env.insert(QStringLiteral("FAKETIME"),
               QStringLiteral("@%1 x%2").arg(setup.fakeStart).arg(setup.speed));
    // The preloaded clock comes ahead of the sanitizer runtime in the library list.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                   + QStringLiteral(":verify_asan_link_order=0"));
    program_ = std::make_unique<SimProcess>(in(root_, QStringLiteral("app/")) + kProgramName,
                                            QStringList{}, how);
}

bool MonitorRun::admin(const std::string &query)
{
    // The query goes into the address unencoded, so the caller passes it ready for a URL, as in
    // "count=5".
    const WebReply reply = fetch(adminPort_, {"GET", "/admin/set?" + query, {}, {}, 11});
    return reply.status == 200 && reply.body == "ok\n";
}

std::string MonitorRun::awaitLog(const std::string &text, milliseconds limit)
{
    return program_->takeLine(text, limit);
}

// The text fits only a ten-minute period with verbose logging on, as the tests' default options
// set; otherwise the wait runs to periodLimit_ and gives false.
bool MonitorRun::awaitTickEnd() { return !awaitLog("след проверка через 10 мин").empty(); }

std::string MonitorRun::awaitSiteRequest(const std::string &text, milliseconds limit)
{
    return site_->takeLine("request " + text, limit);
}

std::string MonitorRun::awaitMessage(const std::string &text, milliseconds limit)
{
    // The text must follow "text=" directly but need not be the whole message: waiting for a count
    // of 3 would also accept 30. Exact texts are checked through messages().
    return bot_->takeLine(std::string("message chat=") + kChatId + " text=" + text, limit);
}

std::vector<std::string> MonitorRun::logTexts()
{
    // "9:05:00 text" yields "text"; lines without a leading time, such as a sanitizer's, are left
    // out.
    static const QRegularExpression timed(QStringLiteral("^[0-9]{1,2}:[0-9]{2}:[0-9]{2} (.*)$"));
    std::vector<std::string> texts;
    for (const std::string &line : program_->lines()) {
        const QRegularExpressionMatch m = timed.match(QString::fromStdString(line));
        if (m.hasMatch()) {
            texts.push_back(m.captured(1).toStdString());
        }
    }
    return texts;
}

std::vector<std::string> MonitorRun::messages()
{
    const std::string prefix = std::string("message chat=") + kChatId + " text=";
    std::vector<std::string> texts;
    for (const std::string &line : bot_->lines()) {
        // Checked before after() is called, so a message with an empty text still counts.
        if (line.rfind(prefix, 0) == 0) {
            texts.push_back(after(line, prefix));
        }
    }
    return texts;
}

std::vector<std::string> MonitorRun::siteRequests()
{
    std::vector<std::string> requests;
    for (const std::string &line : site_->lines()) {
        const std::string request = after(line, "request ");
        // An empty result means the line was no request. The space before "/admin" ties the match
        // to the start of the target, as in "GET /admin/set?count=5".
        if (request.find(" /admin") == std::string::npos && !request.empty()) {
            requests.push_back(request);
        }
    }
    return requests;
}

std::vector<std::string> MonitorRun::sanitizerReports()
{
    std::vector<std::string> reports;
    for (const std::string &line : program_->lines()) {
        // The second pattern is for UndefinedBehaviorSanitizer, whose report lines say "runtime
        // error:" without naming a sanitizer.
        if (line.find("Sanitizer") != std::string::npos
            || line.find("runtime error:") != std::string::npos) {
            reports.push_back(line);
        }
    }
    return reports;
}

std::vector<std::string> MonitorRun::programFaults()
{
    std::vector<std::string> faults = sanitizerReports();
    // Call this before endProgram(), since a program that was ended on purpose would be listed as
    // a fault too.
    if (!program_->running()) {
        faults.push_back("the program is no longer running");
    }
    return faults;
}

QByteArray MonitorRun::optionsFileNow() const
{
    QFile file(in(root_, QStringLiteral("app/options.ini")));
    // The marker keeps a missing file from comparing equal to an options file that was written
    // empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace marvex::test
