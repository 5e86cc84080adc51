#include "settings/ConnectionSettings.h"

#include "monitor/Error.h"
#include "settings/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace marvex {

namespace {

const QString kHttpsPrefix = QStringLiteral("https://");

struct Setting {
    QString key;
    QString variable;
    QString ConnectionSettings::*field;
};

const Setting kSettings[] = {
    {kSiteHostKey, QStringLiteral("MARVEX_SITE_HOST"), &ConnectionSettings::SiteHost},
    {kApiHostKey, QStringLiteral("MARVEX_TELEGRAM_API_HOST"), &ConnectionSettings::TelegramApiHost},
    {kTokenKey, QStringLiteral("MARVEX_TELEGRAM_BOT_TOKEN"), &ConnectionSettings::TelegramBotToken},
    {kNotificationsKey, QStringLiteral("MARVEX_DESKTOP_NOTIFICATIONS"),
     &ConnectionSettings::DesktopNotifications},
};

const Setting *settingFor(const QString &key)
{
    for (const Setting &s : kSettings)
        if (s.key == key)
            return &s;
    return nullptr;
}

void parseLines(ConnectionSettings &cs, const QByteArray &bytes)
{
    const QString text = QStringDecoder(QStringConverter::Utf8).decode(bytes);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        const Setting *s = eq > 0 ? settingFor(line.left(eq).trimmed()) : nullptr;
        if (!s) {
            // The line itself is not shown: it may be a mistyped token.
            cs.problems << QStringLiteral("Строка %1 файла %2 не распознана: ожидается "
                                          "SiteHost=, TelegramApiHost=, TelegramBotToken= или "
                                          "DesktopNotifications=.")
                               .arg(i + 1)
                               .arg(cs.filePath);
            continue;
        }
        cs.*(s->field) = line.mid(eq + 1).trimmed();
    }
}

// The token is a secret: a file that others may read gives it away, so it says so.
void checkReaders(ConnectionSettings &cs, const struct stat &st)
{
    if (cs.TelegramBotToken.isEmpty() || !OthersMayRead(st))
        return;
    cs.problems << QStringLiteral("Файл %1 с токеном Telegram-бота могут читать другие "
                                  "пользователи: закройте к нему доступ командой chmod 600 %2.")
                       .arg(cs.filePath, ShellQuoted(cs.filePath));
}

void readFile(ConnectionSettings &cs)
{
    QByteArray bytes;
    struct stat st {};
    try {
        SettingsFileReader file(cs.filePath);
        if (!file.refusal().isEmpty())
            cs.problems << file.refusal();
        if (!file.readable())
            return;
        bytes = file.readAll();
        st = file.status();
    } catch (const Error &e) {
        cs.problems << e.message();
        return;
    }
    parseLines(cs, bytes);
    checkReaders(cs, st);
}

// A set but empty variable does not override: an empty export is taken as "not set".
void applyEnvironment(ConnectionSettings &cs, const QProcessEnvironment &env)
{
    for (const Setting &s : kSettings) {
        const QString value = OverridingValue(s.key, env);
        if (!value.isEmpty())
            cs.*(s.field) = value;
    }
}

}  // namespace

QString OverridingVariable(const QString &key)
{
    const Setting *s = settingFor(key);
    return s ? s->variable : QString();
}

QString OverridingValue(const QString &key, const QProcessEnvironment &env)
{
    const QString variable = OverridingVariable(key);
    return variable.isEmpty() ? QString() : env.value(variable).trimmed();
}

bool IsHostAndPort(const QString &text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[A-Za-z0-9_](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?|\\[[0-9A-Fa-f:.]+\\])(?::(["
                       "0-9]{1,5}))?")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    if (m.capturedLength(1) == 0)
        return true;
    const int port = m.captured(1).toInt();
    return port >= 1 && port <= 65535;
}

bool IsSiteAddress(const QString &text)
{
    return IsHostAndPort(
        text.startsWith(kHttpsPrefix, Qt::CaseInsensitive) ? text.mid(kHttpsPrefix.size()) : text);
}

namespace {

void checkSiteHost(ConnectionSettings &cs)
{
    if (cs.SiteHost.startsWith(kHttpsPrefix, Qt::CaseInsensitive))
        cs.SiteHost.replace(0, kHttpsPrefix.size(), kHttpsPrefix);
    if (cs.SiteHost.isEmpty()) {
        cs.problems << QStringLiteral("Не задан адрес сайта Marvex: укажите SiteHost в файле %1 "
                                      "(или переменную MARVEX_SITE_HOST) либо в окне: меню "
                                      "«Параметры», пункт «Подключение...».")
                           .arg(cs.filePath);
    } else if (!IsSiteAddress(cs.SiteHost)) {
        cs.SiteHost.clear();
        cs.problems << QStringLiteral("Адрес сайта Marvex задан неверно: нужно только имя "
                                      "сервера и, при необходимости, порт (например "
                                      "marvex.local:8080), для защищённого соединения с "
                                      "https:// впереди; исправьте SiteHost в файле %1 "
                                      "(или переменную MARVEX_SITE_HOST).")
                           .arg(cs.filePath);
    }
}

void checkApiHost(ConnectionSettings &cs)
{
    if (cs.TelegramApiHost.isEmpty()) {
        cs.TelegramApiHost = QStringLiteral("api.telegram.org");
    } else if (!IsHostAndPort(cs.TelegramApiHost)) {
        cs.TelegramApiHost.clear();
        cs.problems << QStringLiteral("Адрес Telegram Bot API задан неверно: нужно только имя "
                                      "сервера и, при необходимости, порт (например "
                                      "api.telegram.org); исправьте TelegramApiHost в файле %1 "
                                      "(или переменную MARVEX_TELEGRAM_API_HOST). Сообщения в "
                                      "Telegram отправляться не будут.")
                           .arg(cs.filePath);
    }
}

void checkToken(ConnectionSettings &cs)
{
    cs.tokenUsable = IsWellFormedBotToken(cs.TelegramBotToken);
    if (cs.tokenUsable)
        return;
    if (cs.TelegramBotToken.isEmpty()) {
        cs.problems << QStringLiteral("Не задан токен Telegram-бота: укажите TelegramBotToken в "
                                      "файле %1 (или переменную MARVEX_TELEGRAM_BOT_TOKEN). "
                                      "Сообщения в Telegram отправляться не будут.")
                           .arg(cs.filePath);
        return;
    }
    cs.TelegramBotToken.clear();
    cs.tokenMalformed = true;
    cs.problems << QStringLiteral("Токен Telegram-бота задан неверно: ожидаются цифры, двоеточие, "
                                  "затем латинские буквы, цифры, \"_\" и \"-\"; исправьте "
                                  "TelegramBotToken в файле %1 (или переменную "
                                  "MARVEX_TELEGRAM_BOT_TOKEN). Сообщения в Telegram отправляться "
                                  "не будут.")
                       .arg(cs.filePath);
}

}  // namespace

bool IsWellFormedBotToken(const QString &token)
{
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+:[A-Za-z0-9_-]+")));
    return form.match(token).hasMatch();
}

ConnectionSettings LoadConnectionSettings(const QString &configDir, const QProcessEnvironment &env)
{
    ConnectionSettings cs;
    cs.TelegramApiHost.clear();
    cs.filePath = QDir(configDir).filePath(QStringLiteral("marvex-monitor.conf"));
    readFile(cs);
    applyEnvironment(cs, env);
    checkSiteHost(cs);
    checkApiHost(cs);
    checkToken(cs);
    cs.desktopNotifications = cs.DesktopNotifications != QStringLiteral("0");
    return cs;
}

}  // namespace marvex
