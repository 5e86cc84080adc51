/*
 * Runs the monitor's checks and the messages as jobs on the network thread, and loads and saves
 * options.ini on the caller's own. A job begins with a copy of the settings and the timer's
 * period; the monitor and the notifier then work against JobPorts, which posts log lines, events
 * and timer changes back to the window's thread. What is built from the connection settings sits
 * in Connected and is replaced as a whole on a reload, while the monitoring state and the HTTP
 * session stay.
 */
#include "app/MonitorSession.h"

#include "monitor/SiteMonitor.h"
#include "platform/File.h"
#include "settings/SettingsFolder.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <utility>

namespace marvex {

namespace {

const QString kOptionsFile = QStringLiteral("options.ini");

// Null when the caller gave a store; the constructor then binds storedPassword_ to the given one
// and never dereferences this result.
std::unique_ptr<KeyStore> defaultUnlessGiven(KeyStore *given)
{
    return given ? nullptr : defaultKeyStore();
}

}  // namespace

QTime SystemClock::currentTime() const { return QTime::currentTime(); }

// A stopped QTimer still returns its last period, so only the active check yields 0.
int QtMonitorTimer::interval() const { return timer_.isActive() ? timer_.interval() : 0; }

void QtMonitorTimer::setInterval(int ms)
{
    // Starting a running QTimer begins its period anew. Asked for 60000 while 60000 is running,
    // this returns and the next tick keeps its due time.
    if (ms == interval()) {
        return;
    }
    if (ms <= 0) {
        timer_.stop();
        return;
    }
    timer_.start(ms);
}

// Log lines and events are copied into the window thread's queue; the controls and the timer
// are values for the job's length: the window's input waits meanwhile, so the values stay what
// the controls hold, and the timer's changes reach the QTimer in the order they were made.
class MonitorSession::JobPorts : public LogSink,
                                 public MonitorEvents,
                                 public MonitorControls,
                                 public MonitorTimer {
public:
    explicit JobPorts(MonitorSession &session) : session_(session) {}

    // On the window's thread, before the job is handed over.
    void begin()
    {
        settings_ = session_.settings_;
        interval_ = session_.timer_.interval();
    }
    const MonitorSettings &settings() const { return settings_; }

    void Log(const QString &text) override
    {
        // The text is captured by value, because the call returns before the window's thread gets
        // to the line.
        toWindow([text](WindowPorts &window) { window.log.Log(text); });
    }
    void countChanged(const CountChange &change) override
    {
        toWindow([change](WindowPorts &window) { window.events.countChanged(change); });
    }
    void siteLost() override
    {
        toWindow([](WindowPorts &window) { window.events.siteLost(); });
    }
    void siteBack() override
    {
        toWindow([](WindowPorts &window) { window.events.siteBack(); });
    }
    void signInRefused() override
    {
        toWindow([](WindowPorts &window) { window.events.signInRefused(); });
    }
    void sessionReleased() override
    {
        toWindow([](WindowPorts &window) { window.events.sessionReleased(); });
    }
    void problemChanged(MonitoringProblem problem) override
    {
        toWindow([problem](WindowPorts &window) { window.events.problemChanged(problem); });
    }

    QString login() const override { return settings_.login; }
    QString password() const override { return settings_.password; }
    bool verboseLogging() const override { return settings_.verboseLogging; }
    bool workingHoursControl() const override { return settings_.workingHoursControl; }

    int interval() const override { return interval_; }
    void setInterval(int ms) override
    {
        // Kept here at once, so that interval() later in the same job gives the new period
        // although the QTimer may not have it yet.
        interval_ = ms;
        session_.network_.toWindow([&session = session_, ms] {
            // Tested on delivery, not when the change is asked for: a change already queued when
            // stopTimer() runs is dropped too, and the flag stays on the window's thread.
            if (!session.timerStopped_) {
                session.timer_.setInterval(ms);
            }
        });
    }

private:
    template <class Work>
    void toWindow(Work work)
    {
        session_.network_.toWindow([&window = session_.window_, work] { work(window); });
    }

    MonitorSession &session_;
    MonitorSettings settings_;
    int interval_ = 0;
};

struct MonitorSession::Connected {
    Connected(MonitorSession &session, MonitoringProblem reported)
        : telegram(
            session.Http, *session.jobPorts_,
            [&ports = *session.jobPorts_] { return ports.settings().chatId; },
            TelegramConfig{session.connection_.TelegramApiHost,
                           session.connection_.TelegramBotToken, session.connection_.tokenUsable,
                           session.connection_.tokenMalformed}),
          notifier(session.givenNotifier_ ? *session.givenNotifier_ : telegram),
          monitor(session.state_, session.Http, session.state_.FormFields,
                  session.connection_.SiteHost,
                  SiteMonitorPorts{*session.jobPorts_, *session.jobPorts_, *session.jobPorts_,
                                   session.clock_, *session.jobPorts_, notifier},
                  reported)
    {
    }

    TelegramNotifier telegram;
    // Declared between the other two because it may refer to telegram and is itself handed to
    // monitor.
    Notifier &notifier;  // the caller's, else telegram
    SiteMonitor monitor;
};

// The initializers rely on the order of the members: connection_ and Http must exist before
// Connected is built from them, and JobPorts, which only stores the reference to this session,
// before Connected as well.
MonitorSession::MonitorSession(SessionOptions options, WindowPorts window, QTimer &timer1)
    : settingsDir_(std::move(options.settingsDir)), environment_(std::move(options.environment)),
      window_(std::move(window)), givenNotifier_(options.notifier),
      connection_(loadConnectionSettings(settingsDir_, environment_)),
      ownKeyStore_(defaultUnlessGiven(options.keyStore)),
      storedPassword_(options.keyStore ? *options.keyStore : *ownKeyStore_),
      Http(options.httpLimits), clock_(options.clock ? *options.clock : systemClock_),
      timer_(timer1), jobPorts_(std::make_unique<JobPorts>(*this)),
      connected_(std::make_unique<Connected>(*this, MonitoringProblem::None))
{
}

// Defined here, where JobPorts and Connected are complete types, as their unique_ptr members need
// for deletion.
MonitorSession::~MonitorSession() = default;

// On the window's thread, between jobs: the new monitor tells at once what it finds changed.
void MonitorSession::reloadConnectionSettings()
{
    // Read before the old monitor goes; handed to the new one as the problem already reported.
    const MonitoringProblem reported = connected_->monitor.reportedProblem();
    connection_ = loadConnectionSettings(settingsDir_, environment_);
    connected_ = std::make_unique<Connected>(*this, reported);
    // With no job under way this runs on the window's thread, so toWindow makes the resulting
    // calls directly, before the reload returns.
    connected_->monitor.reportProblem();
}

// Not to be entered while busy(): begin() would overwrite the copies that the job under way is
// reading. Capturing job by reference works because run() returns only after the job has ended.
void MonitorSession::runJob(const std::function<void()> &job)
{
    jobPorts_->begin();
    network_.run([this, &job] {
        // A check's or a message's connection would not be used again: the next request is
        // minutes away, past HttpLimits::idle. It ends now rather than holding its socket and
        // TLS context until then; also when the work ends with an error.
        const auto closeAfter = qScopeGuard([this] { Http.closeConnection(); });
        job();
    });
}

void MonitorSession::Timer1Timer()
{
    runJob([this] { connected_->monitor.Timer1Timer(); });
}

void MonitorSession::checkOnRequest()
{
    runJob([this] { connected_->monitor.checkOnRequest(); });
}

void MonitorSession::SendTelegram(const QString &text)
{
    runJob([this, &text] { connected_->notifier.SendTelegram(text); });
}

void MonitorSession::stopTimer()
{
    timerStopped_ = true;
    timer_.setInterval(0);
}

QString MonitorSession::optionsPath() const { return settingsDir_ + kOptionsFile; }

LoadedOptions MonitorSession::loadoptions()
{
    LoadedOptions loaded;
    OptionsFileRead read = readOptionsFile(optionsPath());
    loaded.problems = std::move(read.problems);
    loaded.values = interpretOptionsLines(read.lines);
    // The password is the third line. A file of two lines leaves password at nullopt without
    // adding a problem; a third line that cannot be opened adds one.
    if (loaded.values.lineCount >= 3) {
        loaded.password = storedPassword_.load(loaded.values.passwordLine);
        if (!loaded.password) {
            loaded.problems << passwordUnreadableLogLine();
        }
    }
    return loaded;
}

void MonitorSession::saveoptions(const SavedOptions &fields)
{
    // The order is the file's format: loadoptions() expects the protected password third, after
    // chat id and login.
    const QStringList lines{fields.chatId, fields.login,
                            storedPassword_.lineToSave(fields.password),
                            QString::number(fields.periodIndex)};
    prepareSettingsFolder(settingsDir_);
    writeOptionsFile(optionsPath(), lines);
    if (QFileInfo::exists(optionsPath())) {
        window_.log.Log(QStringLiteral("настройки сохранены в ") + shownPath(optionsPath()));
    }
}

}  // namespace marvex
