#include "app/MonitorSession.h"

#include "app/MonitoringProblem.h"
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

std::unique_ptr<KeyStore> defaultUnlessGiven(KeyStore *given)
{
    return given ? nullptr : defaultKeyStore();
}

}  // namespace

QTime SystemClock::currentTime() const { return QTime::currentTime(); }

int QtMonitorTimer::interval() const { return timer_.isActive() ? timer_.interval() : 0; }

void QtMonitorTimer::setInterval(int ms)
{
    if (ms == interval()) {
        return;
    }
    if (ms <= 0) {
        timer_.stop();
        return;
    }
    timer_.start(ms);
}

struct MonitorSession::Connected {
    Connected(MonitorSession &session)
        : telegram(session.Http, session.window_.log, session.window_.chatId,
                   TelegramConfig{
                       session.connection_.TelegramApiHost, session.connection_.TelegramBotToken,
                       session.connection_.tokenUsable, session.connection_.tokenMalformed}),
          notifier(session.givenNotifier_ ? *session.givenNotifier_ : telegram),
          notice(notifier, session.window_.notices,
                 [&connection = session.connection_] { return connection.desktopNotifications; }),
          monitor(session.state_, session.Http, session.state_.FormFields,
                  session.connection_.SiteHost,
                  SiteMonitorPorts{session.window_.log, session.window_.tray, session.timer_,
                                   session.clock_, session.window_.controls, notice})
    {
    }

    TelegramNotifier telegram;
    Notifier &notifier;    // the caller's, else telegram: the start-up and test messages
    DesktopNotice notice;  // notifier, and a new count on the desktop too: the monitor's
    SiteMonitor monitor;
};

MonitorSession::MonitorSession(SessionOptions options, WindowPorts window, QTimer &timer1)
    : settingsDir_(std::move(options.settingsDir)), environment_(std::move(options.environment)),
      window_(std::move(window)), givenNotifier_(options.notifier),
      connection_(loadConnectionSettings(settingsDir_, environment_)),
      ownKeyStore_(defaultUnlessGiven(options.keyStore)),
      storedPassword_(options.keyStore ? *options.keyStore : *ownKeyStore_),
      Http(options.httpLimits), timer_(timer1), connected_(std::make_unique<Connected>(*this))
{
}

MonitorSession::~MonitorSession() = default;

void MonitorSession::reloadConnectionSettings()
{
    connection_ = loadConnectionSettings(settingsDir_, environment_);
    connected_ = std::make_unique<Connected>(*this);
}

// A check's or a message's connection would not be used again: the next request is minutes
// away, past HttpLimits::idle. It ends now rather than holding its socket and TLS context until
// then; also when the work ends with an error.
void MonitorSession::Timer1Timer()
{
    const auto closeAfter = qScopeGuard([this] { Http.closeConnection(); });
    connected_->monitor.Timer1Timer();
}

void MonitorSession::SendTelegram(const QString &text)
{
    const auto closeAfter = qScopeGuard([this] { Http.closeConnection(); });
    connected_->notifier.SendTelegram(text);
}

QString MonitorSession::monitoringProblem() const
{
    return monitoringProblemText(state_, connected_->monitor.siteConfigured(),
                                 connected_->monitor.lastSignInResult());
}

QString MonitorSession::optionsPath() const { return settingsDir_ + kOptionsFile; }

LoadedOptions MonitorSession::loadoptions()
{
    LoadedOptions loaded;
    OptionsFileRead read = readOptionsFile(optionsPath());
    loaded.problems = std::move(read.problems);
    loaded.values = interpretOptionsLines(read.lines);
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
