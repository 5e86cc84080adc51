/*
 * Checks where the program keeps its settings: beside its own folder, or in marvex-monitor under
 * the user's config folder. Most tests build a program folder inside a temporary directory, give
 * settingsFolder a made-up environment and compare the returned path, trailing slash included. The
 * last two call prepareSettingsFolder and look at the folder or the error it leaves. Two tests
 * depend on the effective uid: one skips for root, the other for everyone else, so a single run
 * covers only one of them.
 */
#include "settings/SettingsFolder.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace marvex {
namespace {

// Starts from an empty environment rather than the system's, so the XDG_CONFIG_HOME and HOME of
// whoever runs the tests cannot leak into a result.
QProcessEnvironment environmentWith(std::initializer_list<std::pair<const char *, QString>> vars)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : vars) {
        env.insert(QString::fromLatin1(name), value);
    }
    return env;
}

// A failed ASSERT here returns from this helper only; the calling test is marked as failed but
// goes on.
void touch(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Permission bits with setuid, setgid and sticky. A failed stat gives 0, which matches none of the
// modes expected below, so a missing folder fails the comparison.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString in(const QString &name) const { return dir.filePath(name); }
    QProcessEnvironment env() const
    {
        // The two variables point to different folders, so the returned path shows which one was
        // used. Neither folder is created here.
        return environmentWith({{"XDG_CONFIG_HOME", in(QStringLiteral("config"))},
                                {"HOME", in(QStringLiteral("home"))}});
    }
    QString userFolder() const { return in(QStringLiteral("config/marvex-monitor/")); }

    QTemporaryDir dir;
};

struct LayoutCase {
    const char *name;
    const char *programDir;
    const char *desktopFile;  // made before the decision, or null
    bool besideProgram;
};

TEST_F(SettingsFolderTest, InstalledLayoutGoesToTheUserFolderUnpackedStaysBeside)
{
    const LayoutCase cases[] = {
        {"unpacked folder", "marvex", nullptr, true},
        {"installed by the package", "usr/bin", "usr/share/applications/marvex-monitor.desktop",
         false},
        {"installed under a prefix", "opt/m/bin", "opt/m/share/applications/marvex-monitor.desktop",
         false},
        {"a bin folder of the user's own", "tools/bin", nullptr, true},
        {"another program's menu entry", "other/bin", "other/share/applications/x.desktop", true},
        {"menu entry beside a folder not named bin", "flat/app",
         "flat/share/applications/marvex-monitor.desktop", true},
    };
    // All cases share one temporary directory, so each has a top folder of its own; a menu entry
    // made for one case would otherwise still be there for the next.
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = in(QString::fromLatin1(c.programDir));
        ASSERT_TRUE(QDir().mkpath(program));
        if (c.desktopFile) {
            touch(in(QString::fromLatin1(c.desktopFile)));
        }
        const QString expected = c.besideProgram ? program + QLatin1Char('/') : userFolder();
        EXPECT_EQ(settingsFolder(program, env()), expected);
        // A trailing slash on the program folder must change neither the decision nor the result:
        // usr/bin and usr/bin/ give the same path.
        EXPECT_EQ(settingsFolder(program + QLatin1Char('/'), env()), expected);
    }
}

TEST_F(SettingsFolderTest, FolderThatCannotBeWrittenGoesToTheUserFolder)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write into any folder; the installed layout decides there";
    }
    const QString program = in(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(program));
    // Read and search stay allowed, so writing is the one thing the owner lacks.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_EQ(settingsFolder(program, env()), userFolder());
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Another account that may change the program's folder could plant a marvex-monitor.conf there.
TEST_F(SettingsFolderTest, ProgramFolderThatIsNotTheUsersAloneGoesToTheUserFolder)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another uid needs root, as CI runs";
    }
    constexpr uid_t kOtherUid = 12345;
    struct Case {
        const char *name;
        mode_t mode;
        bool otherOwner;
        gid_t group;  // the folder's group; root's own private group is 0
        bool besideProgram;
    } const cases[] = {
        {"the user's, 0755", 0755, false, 0, true},
        {"the user's, 0700", 0700, false, 0, true},
        {"group-writable, the user's private group", 0775, false, 0, true},
        {"group-writable, another group", 0775, false, 12345, false},
        {"others may write", 0757, false, 0, false},
        {"others may write, sticky like /tmp", 01777, false, 0, false},
        {"another user's, 0755", 0755, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the folder name. A slash in it would make nested folders, so
        // "sticky like /tmp" turns into "sticky like _tmp".
        const QString program =
            in(QString::fromLatin1(c.name).replace(QLatin1Char('/'), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(program));
        const QByteArray name = QFile::encodeName(program);
        ASSERT_EQ(::chown(name.constData(), c.otherOwner ? kOtherUid : 0, c.group), 0);
        // mkpath is subject to the umask; chmod sets the exact mode the case names, such as 0775
        // or 01777.
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        EXPECT_EQ(settingsFolder(program, env()),
                  c.besideProgram ? program + QLatin1Char('/') : userFolder());
    }
}

TEST_F(SettingsFolderTest, UserFolderFollowsXdgConfigHome)
{
    const QString home = in(QStringLiteral("home"));
    // Both variables are set here, and the absolute XDG_CONFIG_HOME wins over HOME.
    EXPECT_EQ(userConfigFolder(
                  environmentWith({{"XDG_CONFIG_HOME", QStringLiteral("/x/cfg")}, {"HOME", home}})),
              QStringLiteral("/x/cfg/marvex-monitor/"));
    EXPECT_EQ(userConfigFolder(environmentWith({{"HOME", home}})),
              home + QStringLiteral("/.config/marvex-monitor/"));
    EXPECT_EQ(userConfigFolder(environmentWith({{"XDG_CONFIG_HOME", QString()}, {"HOME", home}})),
              home + QStringLiteral("/.config/marvex-monitor/"));
    // A relative value is to be ignored, as the XDG rules say.
    EXPECT_EQ(userConfigFolder(
                  environmentWith({{"XDG_CONFIG_HOME", QStringLiteral("cfg")}, {"HOME", home}})),
              home + QStringLiteral("/.config/marvex-monitor/"));
}

TEST_F(SettingsFolderTest, MissingFolderIsMadeOwnerOnlyExistingOneIsLeftAsItIs)
{
    // Neither a nor a/b exists yet, so the parents have to be made too; the mode is checked on the
    // last folder alone.
    const QString fresh = in(QStringLiteral("a/b/marvex-monitor/"));
    prepareSettingsFolder(fresh);
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    EXPECT_EQ(modeOf(fresh), 0700u);

    const QString existing = in(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(existing));
    // 0755 is set explicitly so that the umask has no say, and because it differs from 0700:
    // tightening an existing folder would show.
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);
    prepareSettingsFolder(existing);
    EXPECT_EQ(modeOf(existing), 0755u);
}

TEST_F(SettingsFolderTest, FolderThatCannotBeMadeIsAnErrorNamingIt)
{
    touch(in(QStringLiteral("file")));
    // The parent is a regular file, so creating a folder under it fails for root as well, which a
    // read-only parent would not ensure.
    const QString blocked = in(QStringLiteral("file/marvex-monitor"));
    try {
        prepareSettingsFolder(blocked);
        FAIL() << "no error";
    } catch (const Error &error) {
        // Compares only the start of the message, which leaves room for text after the path.
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Не удалось создать папку ") + blocked))
            << error.message().toStdString();
    }
}

}  // namespace
}  // namespace marvex
