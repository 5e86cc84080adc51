/*
 * Checks how edits to single keys are merged into the text of a connection settings file and how
 * the result reaches disk. Two tests work on bytes alone through updateConnectionText and compare
 * the whole text, so a lost comment or a changed line break shows up. The last test seeds a real
 * file, rewrites it with writeConnectionSettings and loads it again, which holds the writer and
 * the loader to one format.
 */
#include "settings/ConnectionSettingsWriter.h"

#include "core/Error.h"
#include "settings/ConnectionSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace marvex;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(ConnectionSettingsWriter, EditsKeysInPlaceAndKeepsEverythingElse)
{
    const QList<ConnectionEdit> site{{u"SiteHost"_s, u"new.local:81"_s}};
    struct Case {
        const char *what;
        QByteArray before;
        QList<ConnectionEdit> edits;
        QByteArray after;
    } const cases[] = {
        {"empty file", "", site, "SiteHost=new.local:81\n"},
        {"in place, comments and unknown lines kept",
         "# Marvex\n  SiteHost = old:80 \nFoo=bar\n\n# end\n", site,
         "# Marvex\nSiteHost=new.local:81\nFoo=bar\n\n# end\n"},
        {"CR LF kept, appended key too", "# c\r\nTelegramApiHost=tg\r\n", site,
         "# c\r\nTelegramApiHost=tg\r\nSiteHost=new.local:81\r\n"},
        {"no final break", "TelegramApiHost=tg", site,
         "TelegramApiHost=tg\nSiteHost=new.local:81\n"},
        {"later lines of the key go", "SiteHost=a\n#SiteHost=b\nSiteHost=c\n", site,
         "SiteHost=new.local:81\n#SiteHost=b\n"},
        {"a commented key is no key", "#SiteHost=x\n", site,
         "#SiteHost=x\nSiteHost=new.local:81\n"},
        {"several keys, non-ASCII comment",
         "# сервер\nTelegramBotToken=1:old\n",
         {{u"TelegramBotToken"_s, u"2:new"_s}, {u"DesktopNotifications"_s, u"0"_s}},
         "# сервер\nTelegramBotToken=2:new\nDesktopNotifications=0\n"},
        {"an empty value is written as such",
         "SiteHost=a\n",
         {{u"SiteHost"_s, QString()}},
         "SiteHost=\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(updateConnectionText(c.before, c.edits).toStdString(), c.after.toStdString());
    }
}

TEST(ConnectionSettingsWriter, ValueWithALineBreakIsRefused)
{
    // A break inside a value would start a new line: the first value would add a TelegramBotToken
    // key nobody asked to edit. A lone CR has to be refused just as LF is.
    for (const QString &value : {u"a\nTelegramBotToken=1:x"_s, u"a\rb"_s}) {
        EXPECT_THROW(updateConnectionText("", {{u"SiteHost"_s, value}}), Error);
    }
}

TEST(ConnectionSettingsWriter, FileIsOwnerOnlyAndReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"marvex-monitor.conf"_s);
    QFile seed(path);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("# mine\nSiteHost=old\n");
    seed.close();
    // ReadOther makes the mode 0604, so the 0600 check below can pass only if the write itself
    // narrows the access.
    ASSERT_TRUE(seed.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    writeConnectionSettings(
        path, {{u"SiteHost"_s, u"marvex.local:8080"_s}, {u"DesktopNotifications"_s, u"0"_s}});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    EXPECT_EQ(seed.readAll(),
              QByteArray("# mine\nSiteHost=marvex.local:8080\nDesktopNotifications=0\n"));

    // The loader gets the folder and finds the file by its name. The empty environment keeps the
    // variables of the test run out of the result.
    const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
    EXPECT_EQ(cs.SiteHost, u"marvex.local:8080"_s);
    EXPECT_FALSE(cs.desktopNotifications);
    for (const QString &problem : cs.problems) {
        EXPECT_FALSE(problem.contains(u"не распознана"_s)) << problem.toStdString();
    }
}

}  // namespace
