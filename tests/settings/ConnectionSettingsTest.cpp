/*
 * Checks how loadConnectionSettings combines marvex-monitor.conf with environment variables, and
 * which problem lines it reports. Most tests write a file into a temporary folder or fill a
 * QProcessEnvironment, load, and compare the returned fields and the problems list. The
 * environment is passed in as an object, so the variables of the test process play no part.
 * isWellFormedBotToken and isHostAndPort are also called directly, with the same tables that go
 * through the loader. Settings a test is not about are given valid values where the number of
 * problems matters, since each missing one adds a line.
 */
#include "settings/ConnectionSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace marvex;
using namespace Qt::Literals::StringLiterals;

namespace {

// Well formed, so tests about other settings get no line about the token.
const QString kToken = u"123456789:AAH-x_9Zq"_s;

// Owner-only, as the file that holds the token should be.
void writeConf(const QTemporaryDir &dir, const QByteArray &text, mode_t mode = 0600)
{
    const QString path = dir.filePath(u"marvex-monitor.conf"_s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    // The mode given when a file is created is reduced by the umask; chmod sets exactly the bits
    // the case asks for.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A case-sensitive search for part of a line, for tests that do not fix the whole wording.
bool anyProblemContains(const ConnectionSettings &cs, const QString &text)
{
    for (const QString &p : cs.problems) {
        if (p.contains(text)) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(ConnectionSettings, FileThenNonEmptyEnvironmentOverrides)
{
    QTemporaryDir dir;
    // Also covers the tolerated layout: a comment, an empty line, blanks around the name and the
    // value, and a CRLF among LF endings. SiteHost must still come out as "marvex.local:8080".
    writeConf(dir, "# Marvex\n\n  SiteHost = marvex.local:8080 \r\nTelegramBotToken="
                       + kToken.toUtf8() + "\nTelegramApiHost=tg.example\n");
    struct Case {
        const char *what;
        QStringList env;  // NAME=value
        QString site, api, token;
    } const cases[] = {
        {"file only", {}, u"marvex.local:8080"_s, u"tg.example"_s, kToken},
        {"environment wins",
         {u"MARVEX_SITE_HOST=10.0.0.5"_s, u"MARVEX_TELEGRAM_API_HOST=api.telegram.org"_s,
          u"MARVEX_TELEGRAM_BOT_TOKEN=1:b"_s},
         u"10.0.0.5"_s,
         u"api.telegram.org"_s,
         u"1:b"_s},
        {"empty variables do not override",
         {u"MARVEX_SITE_HOST="_s, u"MARVEX_TELEGRAM_BOT_TOKEN="_s},
         u"marvex.local:8080"_s,
         u"tg.example"_s,
         kToken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env;
        for (const QString &kv : c.env) {
            // Splits at the first '=' only, so a value could contain more of them;
            // "MARVEX_SITE_HOST=" gives a variable that is set but empty.
            env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        }
        // The folder is passed with a trailing slash here and without one in the other tests;
        // filePath must come out the same, with a single slash.
        const ConnectionSettings cs = loadConnectionSettings(dir.path() + u'/', env);
        EXPECT_EQ(cs.SiteHost, c.site);
        EXPECT_EQ(cs.TelegramApiHost, c.api);
        EXPECT_EQ(cs.TelegramBotToken, c.token);
        EXPECT_TRUE(cs.tokenUsable);
        EXPECT_EQ(cs.problems, QStringList());
        EXPECT_EQ(cs.filePath, dir.filePath(u"marvex-monitor.conf"_s));
    }
}

TEST(ConnectionSettings, MissingFileGivesDefaultsAndOneLinePerMissingSetting)
{
    QTemporaryDir dir;
    // A missing file is no problem in itself. The API host has a default, so only the site address
    // and the token are reported, in that order.
    const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
    EXPECT_TRUE(cs.SiteHost.isEmpty());
    EXPECT_EQ(cs.TelegramApiHost, u"api.telegram.org"_s);
    EXPECT_FALSE(cs.tokenUsable);
    EXPECT_FALSE(cs.tokenMalformed) << "no token is not a malformed one";
    ASSERT_EQ(cs.problems.size(), 2) << cs.problems.join(u'\n').toStdString();
    EXPECT_EQ(cs.problems[0],
              u"Не задан адрес сайта Marvex: укажите SiteHost в файле "_s + cs.filePath
                  + u" (или переменную MARVEX_SITE_HOST) либо в окне: меню «Параметры», пункт "
                    "«Подключение...»."_s);
    EXPECT_EQ(cs.problems[1],
              u"Не задан токен Telegram-бота: укажите TelegramBotToken в файле "_s + cs.filePath
                  + u" (или переменную MARVEX_TELEGRAM_BOT_TOKEN) либо в окне: меню «Параметры», "
                    "пункт «Подключение...». Сообщения в Telegram отправляться не будут."_s);
}

TEST(ConnectionSettings, TokenForm)
{
    // The expected form is ASCII digits, a colon, then at least one Latin letter, digit, '_' or
    // '-'. The last case uses Arabic-Indic digits, which a Unicode-aware digit test would accept.
    struct Case {
        QString token;
        bool usable;
    } const cases[] = {
        {u"123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"_s, true},
        {u"1:a"_s, true},
        {u"42:a_b-C9"_s, true},
        {u":abc"_s, false},
        {u"abc:def"_s, false},
        {u"123:"_s, false},
        {u"123"_s, false},
        {u"123:ab/../x"_s, false},
        {u"123:ab?c=1"_s, false},
        {u"123:ab cd"_s, false},
        {u"123:ab\tc"_s, false},
        {u"١٢٣:abc"_s, false},
    };
    // Kept out of the table because the file cannot carry it: the line would end at the newline
    // and leave the valid token 123:abc. A pattern ending in '$' could let this one through.
    EXPECT_FALSE(isWellFormedBotToken(u"123:abc\n"_s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_EQ(isWellFormedBotToken(c.token), c.usable);
        QTemporaryDir dir;
        QProcessEnvironment env;
        // With the site host given, the only problem left can be the token.
        env.insert(u"MARVEX_SITE_HOST"_s, u"marvex"_s);
        writeConf(dir, "TelegramBotToken=" + c.token.toUtf8() + "\n");
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), env);
        EXPECT_EQ(cs.tokenUsable, c.usable);
        // Each token here is non-empty, so one that is not usable counts as malformed, unlike a
        // token that is missing.
        EXPECT_EQ(cs.tokenMalformed, !c.usable);
        if (c.usable) {
            EXPECT_TRUE(cs.problems.isEmpty());
            continue;
        }
        ASSERT_EQ(cs.problems.size(), 1);
        EXPECT_EQ(cs.problems[0],
                  u"Токен Telegram-бота задан неверно: ожидаются цифры, двоеточие, затем латинские "
                  "буквы, цифры, \"_\" и \"-\"; исправьте TelegramBotToken в файле "_s
                      + cs.filePath
                      + u" (или переменную MARVEX_TELEGRAM_BOT_TOKEN) либо в окне: меню "
                        "«Параметры», пункт «Подключение...». Сообщения в Telegram отправляться "
                        "не будут."_s);
        // A rejected token is dropped from the settings, not merely flagged.
        EXPECT_TRUE(cs.TelegramBotToken.isEmpty());
        const QString shown = c.token.trimmed();
        // One or two characters could occur in the message by chance, so the search starts at
        // three.
        if (shown.size() > 2) {
            EXPECT_FALSE(cs.problems[0].contains(shown)) << "the token must never be logged";
        }
    }
}

TEST(ConnectionSettings, HostsMustBeHostAndPortOnly)
{
    // Accepted are a name, an IPv4 address or a bracketed IPv6 address, with an optional port from
    // 1 to 65535. A scheme, path, query, fragment or user part is refused, and so is a line break,
    // which could add a header to a request.
    struct Case {
        QString host;
        bool valid;
    } const cases[] = {
        {u"marvex"_s, true},
        {u"marvex.local"_s, true},
        {u"marvex-1.corp.example:8080"_s, true},
        {u"192.168.0.10:80"_s, true},
        {u"[::1]:8443"_s, true},
        {u"host_name"_s, true},
        {u"http://marvex"_s, false},
        {u"marvex/path"_s, false},
        {u"marvex?x=1"_s, false},
        {u"marvex#frag"_s, false},
        {u"user:pw@marvex"_s, false},
        {u"evil.com@marvex"_s, false},
        {u"mar vex"_s, false},
        {u"marvex:0"_s, false},
        {u"marvex:65536"_s, false},
        {u"marvex:"_s, false},
        {u"-marvex"_s, false},
        {u"marvex\r\nHost: x"_s, false},
        {u"марвекс"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        EXPECT_EQ(isHostAndPort(c.host), c.valid);

        QTemporaryDir dir;
        QProcessEnvironment env;
        // Both hosts get the same value, so a refused one must give exactly two problems, one per
        // setting, and leave both fields empty.
        env.insert(u"MARVEX_SITE_HOST"_s, c.host);
        env.insert(u"MARVEX_TELEGRAM_API_HOST"_s, c.host);
        env.insert(u"MARVEX_TELEGRAM_BOT_TOKEN"_s, kToken);
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), env);
        EXPECT_EQ(cs.SiteHost, c.valid ? c.host.trimmed() : QString());
        EXPECT_EQ(cs.TelegramApiHost, c.valid ? c.host.trimmed() : QString());
        EXPECT_EQ(cs.problems.size(), c.valid ? 0 : 2);
        if (!c.valid) {
            EXPECT_TRUE(anyProblemContains(cs, u"SiteHost"_s));
            EXPECT_TRUE(anyProblemContains(cs, u"TelegramApiHost"_s));
        }
    }
}

TEST(ConnectionSettings, UnknownOrMalformedLinesAreReportedWithoutTheirText)
{
    QTemporaryDir dir;
    writeConf(dir, "SiteHots=marvex\nTelegramBotToken 123:abc\nSiteHost=marvex\n");
    QProcessEnvironment env;
    env.insert(u"MARVEX_TELEGRAM_BOT_TOKEN"_s, kToken);
    const ConnectionSettings cs = loadConnectionSettings(dir.path(), env);
    EXPECT_EQ(cs.SiteHost, u"marvex"_s);
    ASSERT_EQ(cs.problems.size(), 2) << cs.problems.join(u'\n').toStdString();
    // Lines are counted from 1, and the number stands in for the text of the line.
    EXPECT_TRUE(cs.problems[0].contains(u"Строка 1 "_s));
    EXPECT_TRUE(cs.problems[1].contains(u"Строка 2 "_s));
    // A line without '=' may well hold a token, as this one does, so its text must not be
    // repeated.
    EXPECT_FALSE(anyProblemContains(cs, u"123:abc"_s));
}

// A file someone else may have written is not read at all; one that others may read while it
// holds the token is read, with a line that says how to close it. The token is never shown.
TEST(ConnectionSettings, FileOthersCanChangeIsNotReadAndOneOthersCanReadIsNamed)
{
    // Serves as both user and group id; it must differ from the ids of the user who runs the test.
    constexpr uid_t kOtherUid = 12345;
    struct Case {
        const char *what;
        mode_t mode;
        bool otherIds;  // a group of others; and another owner when the file is not read
        bool withToken;
        bool read;
        QString line;  // the start of the one line about the file, or empty for none
    } const cases[] = {
        {"owner only", 0600, false, true, true, {}},
        {"others may read, with the token", 0644, false, true, true,
         u"Файл %1 с токеном Telegram-бота могут читать другие пользователи: закройте к нему "
         "доступ командой chmod 600 %1."_s},
        {"another group may read, with the token", 0640, true, true, true, u"Файл %1 с токеном"_s},
        {"others may read, no token in it", 0644, false, false, true, {}},
        {"others may write", 0602, false, true, false,
         u"Файл %1 не прочитан: его могут изменять другие пользователи; закройте доступ "
         "командой chmod 600 %1 и перезапустите программу."_s},
        {"another user's file", 0600, true, true, false,
         u"Файл %1 не прочитан: он принадлежит другому пользователю"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves out just this case, so the ones that need no other ids are still checked for an
        // ordinary user.
        if (c.otherIds && ::geteuid() != 0) {
            continue;  // giving a file to other ids needs root, as CI runs
        }

        QTemporaryDir dir;
        writeConf(dir,
                  "SiteHost=planted.example\n"
                      + (c.withToken ? "TelegramBotToken=" + kToken.toUtf8() + "\n" : ""),
                  c.mode);
        const QString path = dir.filePath(u"marvex-monitor.conf"_s);
        // A file of the user's in another group, or another user's file.
        if (c.otherIds) {
            // The group always changes, the owner only when the file is expected to be refused:
            // the 0640 case stays the user's own file in another group.
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.read ? ::geteuid() : kOtherUid,
                              kOtherUid),
                      0);
        }
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
        // The environment is empty, so a host can come only from the file. A refused file gives
        // nothing at all, not even the harmless SiteHost.
        EXPECT_EQ(cs.SiteHost, c.read ? u"planted.example"_s : QString());
        EXPECT_EQ(cs.tokenUsable, c.read && c.withToken);
        QStringList aboutFile;
        for (const QString &p : cs.problems) {
            EXPECT_FALSE(p.contains(kToken)) << "the token must never be logged";
            // Lines about missing settings also mention the path, but further on; only those that
            // start with it are about the file itself.
            if (p.startsWith(u"Файл "_s + path)) {
                aboutFile << p;
            }
        }
        if (c.line.isEmpty()) {
            EXPECT_TRUE(aboutFile.isEmpty()) << aboutFile.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(aboutFile.size(), 1) << cs.problems.join(u'\n').toStdString();
        // arg replaces every %1, so the path is filled in both at the start and in the chmod
        // command. Some cases give only the beginning of the line, hence startsWith.
        EXPECT_TRUE(aboutFile[0].startsWith(c.line.arg(path))) << aboutFile[0].toStdString();
    }
}

TEST(ConnectionSettings, FolderOrSpecialFileInPlaceOfTheFileIsNamed)
{
    struct Case {
        const char *what;
        // Creates the object at the path and returns 0 on success. The lambdas capture nothing, so
        // they convert to this plain function pointer.
        int (*make)(const char *path);
        QString reason;
    } const cases[] = {
        {"a folder", [](const char *p) { return ::mkdir(p, 0700); }, u"это папка, а не файл."_s},
        {"a FIFO", [](const char *p) { return ::mkfifo(p, 0600); },
         u"это не обычный файл (канал, сокет или устройство)."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"marvex-monitor.conf"_s);
        ASSERT_EQ(c.make(QFile::encodeName(path).constData()), 0);
        // Opening a FIFO for reading normally waits for a writer, so the loader must look at the
        // file type first; otherwise this test would hang.
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
        // QStringList::contains compares whole lines, so the wording is fixed here, while the
        // lines about missing settings may stand beside it.
        EXPECT_TRUE(cs.problems.contains(u"Файл %1 не прочитан: "_s.arg(path) + c.reason))
            << cs.problems.join(u'\n').toStdString();
    }
}

// Only SiteHost may name https; the Bot API is always https and takes a host alone.
TEST(ConnectionSettings, SiteHostMayCarryAnHttpsPrefix)
{
    struct Case {
        QString given;
        QString site;  // empty: refused
    } const cases[] = {
        {u"https://marvex.local"_s, u"https://marvex.local"_s},
        {u"https://marvex.local:8443"_s, u"https://marvex.local:8443"_s},
        {u"HTTPS://[::1]:8443"_s, u"https://[::1]:8443"_s},
        {u"https://"_s, {}},
        {u"https://marvex/path"_s, {}},
        {u"https://user@marvex"_s, {}},
        {u"http://marvex"_s, {}},
        {u"https:marvex"_s, {}},
        {u"https://https://marvex"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        QTemporaryDir dir;
        QProcessEnvironment env;
        env.insert(u"MARVEX_SITE_HOST"_s, c.given);
        env.insert(u"MARVEX_TELEGRAM_API_HOST"_s, c.given);
        env.insert(u"MARVEX_TELEGRAM_BOT_TOKEN"_s, kToken);
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), env);
        EXPECT_EQ(cs.SiteHost, c.site);
        // The API host is refused in each case and reported too, but "TelegramApiHost" does not
        // contain "SiteHost", so this search sees only the site's own line.
        EXPECT_EQ(anyProblemContains(cs, u"SiteHost"_s), c.site.isEmpty());
        // A refused value leaves the field empty; it does not fall back to the default
        // api.telegram.org, which applies when nothing is given.
        EXPECT_TRUE(cs.TelegramApiHost.isEmpty());
    }
}
