// Every settings file of the program read through the one checked reader, each faced with what
// another user or a mistake can put in its place: a FIFO, a link to /dev/zero, a 1 GiB file,
// another user's file, a file anyone may write. None blocks, none is read into memory, none is
// taken; and a save of the connection settings over one keeps nothing of it.
#include "core/Error.h"
#include "settings/ConnectionSettings.h"
#include "settings/ConnectionSettingsWriter.h"
#include "settings/OptionsFile.h"
#include "platform/File.h"
#include "settings/posix/FileKeyStore.h"
#include "tests/support/BytesRead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace marvex;
using marvex::test::bytesReadSoFar;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr uid_t kNobody = 65534;
// What a planted file says: the next start would send the token to this host.
const QByteArray kPlanted = "TelegramApiHost=planted.example\nSiteHost=planted.example\n";

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct Hostile {
    const char *what;
    std::function<void(const QString &path)> make;
    QString reason;  // after "Файл <path> не прочитан: "
};

const QString kSpecial = u"это не обычный файл (канал, сокет или устройство)."_s;

std::vector<Hostile> hostileFiles()
{
    return {
        {"a FIFO",
         [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         kSpecial},
        {"a link to /dev/zero",
         [](const QString &p) {
             ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0);
         },
         kSpecial},
        {"a 1 GiB file",
         [](const QString &p) {
             writeFile(p, kPlanted, 0600);
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), qint64(1) << 30), 0);
         },
         u"он больше 64 КБ, а файл настроек занимает несколько строк."_s},
        {"another user's file",
         [](const QString &p) {
             writeFile(p, kPlanted, 0600);
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kNobody, kNobody), 0)
                 << "giving a file away needs root";
         },
         u"он принадлежит другому пользователю, и его содержимое могло быть подменено."_s},
        {"mode 0666", [](const QString &p) { writeFile(p, kPlanted, 0666); },
         u"его могут изменять другие пользователи; закройте доступ командой chmod 600 %1 и "
         "перезапустите программу."_s},
    };
}

QString refusalLine(const QString &path, const QString &reason)
{
    return u"Файл %1 не прочитан: "_s.arg(path)
           + (reason.contains(u"%1"_s) ? reason.arg(path) : reason);
}

TEST(SettingsFileReader, EachSettingsFileRefusesWhatIsNotTheUsersOwnSmallFile)
{
    for (const Hostile &h : hostileFiles()) {
        SCOPED_TRACE(h.what);
        QTemporaryDir dir;

        // options.ini: read in pieces and only up to its sixth line, so a large file of the
        // user's own is no reason to refuse it; the zeros after its lines end its text.
        const QString options = dir.filePath(u"options.ini"_s);
        h.make(options);
        qint64 before = bytesReadSoFar();
        const OptionsFileRead read = readOptionsFile(options, "UTF-8");
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        if (QByteArray(h.what) == "a 1 GiB file") {
            EXPECT_EQ(read.lines, QString::fromLatin1(kPlanted.trimmed()).split(u'\n'));
            EXPECT_TRUE(read.problems.isEmpty());
        } else {
            EXPECT_TRUE(read.lines.isEmpty());
            EXPECT_EQ(read.problems, QStringList{refusalLine(options, h.reason)});
        }

        const QString conf = dir.filePath(u"marvex-monitor.conf"_s);
        h.make(conf);
        before = bytesReadSoFar();
        const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        EXPECT_EQ(cs.fileRefusal, refusalLine(conf, h.reason));
        EXPECT_TRUE(cs.problems.contains(cs.fileRefusal));
        EXPECT_TRUE(cs.SiteHost.isEmpty());
        EXPECT_EQ(cs.TelegramApiHost, u"api.telegram.org"_s);

        const QString key = dir.filePath(u"options.key"_s);
        h.make(key);
        before = bytesReadSoFar();
        const KeyLookup lookup = FileKeyStore(key).find();
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        EXPECT_EQ(lookup.outcome, KeyLookup::Outcome::NoService);
        const QString keyReason =
            h.reason.startsWith(u"он больше"_s)
                ? u"он больше 1 КБ, а файл настроек занимает несколько строк."_s
                : h.reason;
        EXPECT_EQ(lookup.reason, refusalLine(key, keyReason));
        EXPECT_TRUE(lookup.key.isEmpty());
    }
}

// A file that grows past the bound after it was opened is not read past it either.
TEST(SettingsFileReader, ReadsNoMoreThanTheBoundWhenTheFileGrowsMeanwhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"marvex-monitor.conf"_s);
    writeFile(path, "SiteHost=a\n", 0600);
    SettingsFileReader reader(path, 16);
    ASSERT_TRUE(reader.readable());
    writeFile(path, QByteArray(1 << 20, 'x'), 0600);
    EXPECT_THROW(reader.readAll(), Error);
}

// The save reads the file there through the same reader. A refused file is replaced whole by the
// dialog's values: its planted lines would otherwise become the user's own, owner-only settings.
TEST(SettingsFileReader, SaveOverARefusedFileKeepsNothingOfIt)
{
    const QList<ConnectionEdit> edits{
        {kSiteHostKey, u"marvex.local:8080"_s, true},
        {kTokenKey, u"123:abc"_s, true},
        {kApiHostKey, u"api.telegram.org"_s, false},
        {kNotificationsKey, u"1"_s, false},
    };
    const QByteArray fresh = "SiteHost=marvex.local:8080\nTelegramBotToken=123:abc\n"
                             "TelegramApiHost=api.telegram.org\nDesktopNotifications=1\n";
    for (const Hostile &h : hostileFiles()) {
        SCOPED_TRACE(h.what);
        QTemporaryDir dir;
        const QString conf = dir.filePath(u"marvex-monitor.conf"_s);
        h.make(conf);
        const qint64 before = bytesReadSoFar();
        const ConnectionSave save = writeConnectionSettings(conf, edits);
        EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
        EXPECT_TRUE(save.written);
        EXPECT_EQ(save.refusal, refusalLine(conf, h.reason));

        QFile written(conf);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), fresh);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(conf).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());

        const ConnectionSettings cs = loadConnectionSettings(dir.path(), QProcessEnvironment());
        EXPECT_TRUE(cs.fileRefusal.isEmpty());
        EXPECT_EQ(cs.SiteHost, u"marvex.local:8080"_s);
        EXPECT_EQ(cs.TelegramApiHost, u"api.telegram.org"_s);
    }
    // /dev/zero itself is untouched: the link was replaced, not followed.
    struct stat zero {};
    ASSERT_EQ(::stat("/dev/zero", &zero), 0);
    EXPECT_TRUE(S_ISCHR(zero.st_mode));
}

// A file of the user's own is merged as before: only the changed values are written.
TEST(SettingsFileReader, SaveOverTheUsersOwnFileChangesOnlyWhatChanged)
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(u"marvex-monitor.conf"_s);
    writeFile(conf, "# mine\nSiteHost=old.local\nTelegramApiHost=tg.local\n", 0600);
    const ConnectionSave unchanged =
        writeConnectionSettings(conf, {{kSiteHostKey, u"old.local"_s, false}});
    EXPECT_FALSE(unchanged.written);
    const ConnectionSave save = writeConnectionSettings(
        conf, {{kSiteHostKey, u"new.local"_s, true}, {kApiHostKey, u"tg.local"_s, false}});
    EXPECT_TRUE(save.written);
    EXPECT_TRUE(save.refusal.isEmpty());
    QFile written(conf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(),
              QByteArray("# mine\nSiteHost=new.local\nTelegramApiHost=tg.local\n"));
}

}  // namespace
