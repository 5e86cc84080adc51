#include "app/MonitorSession.h"

#include "settings/SettingsFolder.h"

#include <QFileInfo>
#include <QTimer>
#include <utility>

namespace marvex {

namespace {

const QString kOptionsFile = QStringLiteral("options.ini");

std::unique_ptr<KeyStore> defaultUnlessGiven(KeyStore *given)
{
    return given ? nullptr : DefaultKeyStore();
}

}  // namespace

QTime SystemClock::currentTime() const { return QTime::currentTime(); }

int QtMonitorTimer::interval() const { return timer_.isActive() ? timer_.interval() : 0; }

void QtMonitorTimer::setInterval(int ms)
{
    if (ms == interval())
        return;
    if (ms <= 0) {
        timer_.stop();
        return;
    }
    timer_.start(ms);
}

MonitorSession::MonitorSession(SessionOptions options, WindowPorts window, QTimer &timer1)
    : settingsDir_(std::move(options.settingsDir)), log_(window.log),
      connection_(LoadConnectionSettings(settingsDir_, options.environment)),
      ownKeyStore_(defaultUnlessGiven(options.keyStore)),
      protector_(options.keyStore ? *options.keyStore : *ownKeyStore_), Http(options.httpLimits),
      telegram_(Http, window.log, std::move(window.chatId),
                TelegramConfig{connection_.TelegramApiHost, connection_.TelegramBotToken,
                               connection_.tokenUsable}),
      notifier_(options.notifier ? *options.notifier : telegram_), timer_(timer1),
      monitor_(
          state_, Http, state_.FormFields, connection_.SiteHost,
          SiteMonitorPorts{window.log, window.tray, timer_, clock_, window.controls, notifier_})
{
}

QString MonitorSession::optionsPath() const { return settingsDir_ + kOptionsFile; }

LoadedOptions MonitorSession::loadoptions()
{
    LoadedOptions loaded;
    if (!QFileInfo(optionsPath()).isFile())
        return loaded;
    loaded.values = InterpretOptionsLines(ReadOptionsLines(optionsPath()));
    if (loaded.values.lineCount >= 3)
        loaded.password = protector_.unprotect(loaded.values.passwordLine);
    return loaded;
}

void MonitorSession::saveoptions(const SavedOptions &fields)
{
    const QStringList lines{fields.chatId, fields.login, protector_.protect(fields.password),
                            QString::number(fields.periodIndex)};
    PrepareSettingsFolder(settingsDir_);
    WriteOptionsFile(optionsPath(), lines);
    if (QFileInfo::exists(optionsPath()))
        log_.Log(QStringLiteral("настройки сохранены в ") + optionsPath());
}

}  // namespace marvex
