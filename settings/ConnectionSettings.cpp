/*
 * Builds the connection settings from a key=value file and the environment, then checks them. The
 * file is read first, a non-empty environment variable replaces what it gave, and the checks run
 * last, so they judge the final value whatever its source. Trouble with the file or a value does
 * not stop the load: it is added as text to the problems list in the settings object that the
 * steps share. A malformed host or token is also emptied, so what remains in those fields is
 * either well formed or empty.
 */
#include "settings/ConnectionSettings.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace marvex {

namespace {

const QString kHttpsPrefix = QStringLiteral("https://");

// Ties a file key and an environment variable to one member; the member pointer lets the parser
// and the environment step fill any field without a branch per key.
struct Setting {
    QString key;
    QString variable;
    QString ConnectionSettings::*field;
};

// A key with no row here is reported as unrecognised. The message in parseLines spells out the
// keys itself, so a new row needs a change there too.
const Setting kSettings[] = {
    {kSiteHostKey, QStringLiteral("MARVEX_SITE_HOST"), &ConnectionSettings::SiteHost},
    {kApiHostKey, QStringLiteral("MARVEX_TELEGRAM_API_HOST"), &ConnectionSettings::TelegramApiHost},
    {kTokenKey, QStringLiteral("MARVEX_TELEGRAM_BOT_TOKEN"), &ConnectionSettings::TelegramBotToken},
    {kNotificationsKey, QStringLiteral("MARVEX_DESKTOP_NOTIFICATIONS"),
     &ConnectionSettings::DesktopNotifications},
};

// The forms below are checked by hand: a regular expression would bring its compiler and JIT
// into every start for three short texts.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isNameChar(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isTokenChar(QChar c) { return isNameChar(c) || c == u'-'; }

bool isHostChar(QChar c) { return isNameChar(c) || c == u'.' || c == u'-'; }

// The dot admits an IPv6 address with an IPv4 tail, such as ::ffff:10.0.0.1.
bool isAddressChar(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':'
           || c == u'.';
}

// True for empty text, so callers that need at least one character must test for that themselves.
template <class Predicate>
bool allOf(QStringView text, Predicate predicate)
{
    return std::all_of(text.begin(), text.end(), predicate);
}

// Lines end in CR LF, a bare CR or a bare LF; the text after the last end is a line too.
QStringList splitLines(QString text)
{
    // CR LF has to be folded first: replacing CR alone would turn "a\r\nb" into three lines and
    // shift the numbers reported to the user.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(u'\r', u'\n')
        .split(u'\n');
}

// A host name (letters, digits and "_", with "." and "-" inside) or a bracketed IPv6 address;
// what follows it, if anything, is the rest.
bool takeHost(QStringView &text)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // A missing bracket gives -1 and "[]" gives 1, so both are refused. For "[::1]:80" close
        // is 4, "::1" is checked, and ":80" is left for the caller.
        if (close < 2 || !allOf(text.sliced(1, close - 1), isAddressChar)) {
            return false;
        }
        text = text.sliced(close + 1);
        return true;
    }
    // The first colon ends the name, so an IPv6 address without brackets does not get through:
    // "::1" has an empty name here, and "fe80::1" leaves "::1", which isHostAndPort refuses as a
    // port.
    const qsizetype colon = text.indexOf(u':');
    const QStringView name = colon < 0 ? text : text.first(colon);
    if (name.isEmpty() || !isNameChar(name.front()) || !isNameChar(name.back())
        || !allOf(name, isHostChar)) {
        return false;
    }
    // The view is moved only on success; a refused text is left as it was.
    text = text.sliced(name.size());
    return true;
}

const Setting *settingFor(const QString &key)
{
    for (const Setting &s : kSettings) {
        if (s.key == key) {
            return &s;
        }
    }
    return nullptr;
}

void parseLines(ConnectionSettings &cs, const QByteArray &bytes)
{
    const QString text = QStringDecoder(QStringConverter::Utf8).decode(bytes);
    const QStringList lines = splitLines(text);
    // The index counts blank and comment lines too, so i + 1 matches the line number an editor
    // shows.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Needs at least one character before the first "="; further "=" signs belong to the
        // value. Keys are matched with their exact case.
        const Setting *s = eq > 0 ? settingFor(line.left(eq).trimmed()) : nullptr;
        if (!s) {
            // The line itself is not shown: it may be a mistyped token.
            cs.problems << QStringLiteral("Строка %1 файла %2 не распознана: ожидается "
                                          "SiteHost=, TelegramApiHost=, TelegramBotToken= или "
                                          "DesktopNotifications=.")
                               .arg(i + 1)
                               .arg(shownPath(cs.filePath));
            continue;
        }
        // A repeated key overwrites the earlier one, even with an empty value.
        cs.*(s->field) = line.mid(eq + 1).trimmed();
    }
}

// The token is a secret: a file that others may read gives it away, so it says so.
void checkReaders(ConnectionSettings &cs, const struct stat &st)
{
    if (cs.TelegramBotToken.isEmpty() || !othersMayRead(st)) {
        return;
    }
    cs.problems << QStringLiteral("Файл %1 с токеном Telegram-бота могут читать другие "
                                  "пользователи: закройте к нему доступ командой chmod 600 %2.")
                       .arg(shownPath(cs.filePath), shellQuoted(cs.filePath));
}

void readFile(ConnectionSettings &cs)
{
    QByteArray bytes;
    struct stat st {};
    try {
        SettingsFileReader file(cs.filePath);
        // A refusal alone does not end the read; readable() decides that, so a file can be
        // reported and still be used.
        if (!file.refusal().isEmpty()) {
            cs.fileRefusal = file.refusal();
            cs.problems << file.refusal();
        }
        if (!file.readable()) {
            return;
        }
        bytes = file.readAll();
        st = file.status();
    } catch (const Error &e) {
        cs.problems << e.message();
        return;
    }
    parseLines(cs, bytes);
    // Needs the token parseLines has just stored, and runs before the environment is applied, so
    // it concerns the token held in the file.
    checkReaders(cs, st);
}

// A set but empty variable does not override: an empty export is taken as "not set".
void applyEnvironment(ConnectionSettings &cs, const QProcessEnvironment &env)
{
    for (const Setting &s : kSettings) {
        const QString value = overridingValue(s.key, env);
        if (!value.isEmpty()) {
            cs.*(s.field) = value;
        }
    }
}

}  // namespace

QString overridingVariable(const QString &key)
{
    const Setting *s = settingFor(key);
    return s ? s->variable : QString();
}

QString overridingValue(const QString &key, const QProcessEnvironment &env)
{
    const QString variable = overridingVariable(key);
    return variable.isEmpty() ? QString() : env.value(variable).trimmed();
}

bool isHostAndPort(const QString &text)
{
    QStringView rest(text);
    if (!takeHost(rest)) {
        return false;
    }
    if (rest.isEmpty()) {
        return true;
    }
    const QStringView digits = rest.sliced(1);
    // Five digits at most keep the number well inside an int: "99999" passes here and is refused
    // by the range below, while "00080" is accepted as 80.
    if (rest.front() != u':' || digits.isEmpty() || digits.size() > 5
        || !allOf(digits, isAsciiDigit)) {
        return false;
    }
    const int port = digits.toInt();
    return port >= 1 && port <= 65535;
}

bool isSiteAddress(const QString &text)
{
    return isHostAndPort(
        text.startsWith(kHttpsPrefix, Qt::CaseInsensitive) ? text.mid(kHttpsPrefix.size()) : text);
}

namespace {

void checkSiteHost(ConnectionSettings &cs)
{
    if (cs.SiteHost.startsWith(kHttpsPrefix, Qt::CaseInsensitive)) {
        cs.SiteHost.replace(0, kHttpsPrefix.size(), kHttpsPrefix);
    }
    if (cs.SiteHost.isEmpty()) {
        cs.problems << QStringLiteral("Не задан адрес сайта Marvex: укажите SiteHost в файле %1 "
                                      "(или переменную MARVEX_SITE_HOST) либо в окне: меню "
                                      "«Параметры», пункт «Подключение...».")
                           .arg(shownPath(cs.filePath));
    } else if (!isSiteAddress(cs.SiteHost)) {
        cs.SiteHost.clear();
        cs.problems << QStringLiteral("Адрес сайта Marvex задан неверно: нужно только имя "
                                      "сервера и, при необходимости, порт (например "
                                      "marvex.local:8080), для защищённого соединения с "
                                      "https:// впереди; исправьте SiteHost в файле %1 "
                                      "(или переменную MARVEX_SITE_HOST).")
                           .arg(shownPath(cs.filePath));
    }
}

void checkApiHost(ConnectionSettings &cs)
{
    if (cs.TelegramApiHost.isEmpty()) {
        cs.TelegramApiHost = QStringLiteral("api.telegram.org");
    } else if (!isHostAndPort(cs.TelegramApiHost)) {
        // A malformed host does not fall back to the default, which stands in only for one that
        // was not set.
        cs.TelegramApiHost.clear();
        cs.problems << QStringLiteral("Адрес Telegram Bot API задан неверно: нужно только имя "
                                      "сервера и, при необходимости, порт (например "
                                      "api.telegram.org); исправьте TelegramApiHost в файле %1 "
                                      "(или переменную MARVEX_TELEGRAM_API_HOST). Сообщения в "
                                      "Telegram отправляться не будут.")
                           .arg(shownPath(cs.filePath));
    }
}

void checkToken(ConnectionSettings &cs)
{
    cs.tokenUsable = isWellFormedBotToken(cs.TelegramBotToken);
    if (cs.tokenUsable) {
        return;
    }
    if (cs.TelegramBotToken.isEmpty()) {
        cs.problems << QStringLiteral("Не задан токен Telegram-бота: укажите TelegramBotToken в "
                                      "файле %1 (или переменную MARVEX_TELEGRAM_BOT_TOKEN) либо "
                                      "в окне: меню «Параметры», пункт «Подключение...». "
                                      "Сообщения в Telegram отправляться не будут.")
                           .arg(shownPath(cs.filePath));
        return;
    }
    cs.TelegramBotToken.clear();
    // Once the token is emptied, this flag is what tells a malformed one from one that was never
    // given.
    cs.tokenMalformed = true;
    cs.problems << QStringLiteral("Токен Telegram-бота задан неверно: ожидаются цифры, двоеточие, "
                                  "затем латинские буквы, цифры, \"_\" и \"-\"; исправьте "
                                  "TelegramBotToken в файле %1 (или переменную "
                                  "MARVEX_TELEGRAM_BOT_TOKEN) либо в окне: меню «Параметры», "
                                  "пункт «Подключение...». Сообщения в Telegram отправляться "
                                  "не будут.")
                       .arg(shownPath(cs.filePath));
}

}  // namespace

bool isWellFormedBotToken(const QString &token)
{
    // Digits, a colon, then letters, digits, "_" and "-".
    const qsizetype colon = token.indexOf(u':');
    // The bounds come first because first() and sliced() need a valid position: "12:" stops at 3 <
    // 3. A second colon fails as a token character.
    return colon > 0 && colon + 1 < token.size()
           && allOf(QStringView(token).first(colon), isAsciiDigit)
           && allOf(QStringView(token).sliced(colon + 1), isTokenChar);
}

ConnectionSettings loadConnectionSettings(const QString &configDir, const QProcessEnvironment &env)
{
    ConnectionSettings cs;
    // Starts empty so that checkApiHost can tell that neither source set it.
    cs.TelegramApiHost.clear();
    cs.filePath = QDir(configDir).filePath(QStringLiteral("marvex-monitor.conf"));
    readFile(cs);
    applyEnvironment(cs, env);
    checkSiteHost(cs);
    checkApiHost(cs);
    checkToken(cs);
    // Only the exact text "0" turns notifications off; an empty value or "false" leaves them on.
    cs.desktopNotifications = cs.DesktopNotifications != QStringLiteral("0");
    return cs;
}

}  // namespace marvex
