/*
 * Checks how provideLibraries and ExtractLibrary write embedded resources as .dll files into an
 * application folder. Each test gets a fresh temporary folder and a fake log window, prepares the
 * folder, makes the call, and then compares file contents, the folder listing and the logged
 * lines. Failures are visible only as log lines, one per library, and one failing library must not
 * stop the ones after it.
 */
#include "app/LibraryProvisioning.h"
#include "tests/support/FakeWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <ostream>

// Has to be in QString's own global namespace for gtest to find it by argument-dependent lookup.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace marvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QString kFailed = QStringLiteral("ошибка dll файлов");

// The name plus ".dll" gives the file name, and the path points into the Qt resources of the test
// binary. The names are in alphabetical order, so a sorted folder listing matches the list.
const QList<EmbeddedLibrary> kTestLibs = {
    {QStringLiteral("alpha"), QStringLiteral(":/testlibs/ALPHA")},
    {QStringLiteral("beta"), QStringLiteral(":/testlibs/BETA")},
    {QStringLiteral("gamma"), QStringLiteral(":/testlibs/GAMMA")},
};

// A file that cannot be opened yields a marker instead of an empty array, so a missing file is not
// mistaken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<unreadable>");
    }
    return file.readAll();
}

// Returns void because gtest's fatal assertions require it; a failure leaves this helper but not
// the calling test.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class ProvisionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    // Ends with a separator, as the file name is appended directly.
    QString appDir() const { return tmp.path() + QLatin1Char('/'); }
    QString fileOf(const EmbeddedLibrary &lib) const
    {
        return appDir() + lib.name + QStringLiteral(".dll");
    }
    // Hidden entries are included so that a leftover dot file would be noticed too.
    QStringList entries() const
    {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir tmp;
    test::FakeWindow log;
};

TEST_F(ProvisionTest, MissingFilesAreWrittenByteForByte)
{
    provideLibraries(appDir(), kTestLibs, log);

    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre(QStringLiteral("alpha.dll"), QStringLiteral("beta.dll"),
                                       QStringLiteral("gamma.dll")));
    for (const EmbeddedLibrary &lib : kTestLibs) {
        const QByteArray expected = readAll(lib.resourcePath);
        ASSERT_FALSE(expected.isEmpty()) << lib.resourcePath.toStdString();
        EXPECT_EQ(readAll(fileOf(lib)), expected) << lib.name.toStdString();
    }
}

TEST_F(ProvisionTest, PresentFilesAreNeverTouchedOnlyTheMissingOneIsWritten)
{
    // Far in the past and in whole seconds, so any rewrite would show as a newer time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    struct Present {
        QString path;
        QByteArray content;
    };
    const QList<Present> present = {
        {fileOf(kTestLibs[0]), QByteArray()},  // empty
        {fileOf(kTestLibs[2]), QByteArray("another version")},
    };
    for (const Present &p : present) {
        writeAll(p.path, p.content);
        QFile file(p.path);
        // ReadWrite without Truncate keeps the content. The time is set after writing, because a
        // write would move it to the present.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    provideLibraries(appDir(), kTestLibs, log);

    EXPECT_THAT(log.lines, IsEmpty());
    for (const Present &p : present) {
        EXPECT_EQ(readAll(p.path), p.content) << p.path.toStdString();
        EXPECT_EQ(QFileInfo(p.path).lastModified(), old) << p.path.toStdString();
    }
    // Only beta was absent, so only it is filled from its resource; the empty alpha.dll counted as
    // present.
    EXPECT_EQ(readAll(fileOf(kTestLibs[1])), readAll(kTestLibs[1].resourcePath));
}

TEST_F(ProvisionTest, AFolderOfThatNameCountsAsMissingAndFails)
{
    // A folder cannot be opened as a file for writing, so beta fails while alpha and gamma, on
    // either side of it, are still written.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("beta.dll")));

    provideLibraries(appDir(), kTestLibs, log);

    EXPECT_THAT(log.lines, ElementsAre(kFailed));
    EXPECT_TRUE(QFileInfo(fileOf(kTestLibs[1])).isDir());
    EXPECT_EQ(readAll(fileOf(kTestLibs[0])), readAll(kTestLibs[0].resourcePath));
    EXPECT_EQ(readAll(fileOf(kTestLibs[2])), readAll(kTestLibs[2].resourcePath));
}

TEST_F(ProvisionTest, AMissingResourceFailsWithoutCreatingTheFile)
{
    // The bad entry comes first, which shows that the next library is still provided and that no
    // empty absent.dll is left behind.
    const QList<EmbeddedLibrary> libs = {
        {QStringLiteral("absent"), QStringLiteral(":/testlibs/NOSUCH")},
        kTestLibs[0],
    };

    provideLibraries(appDir(), libs, log);

    EXPECT_THAT(log.lines, ElementsAre(kFailed));
    EXPECT_THAT(entries(), ElementsAre(QStringLiteral("alpha.dll")));
}

TEST_F(ProvisionTest, ExtractingOverALongerFileTruncatesIt)
{
    // The test shows truncation only while the gamma resource is shorter than 4096 bytes; without
    // truncation, trailing 'x' bytes would remain.
    writeAll(fileOf(kTestLibs[2]), QByteArray(4096, 'x'));

    // Called directly, since provideLibraries leaves a file that exists alone.
    ExtractLibrary(appDir(), kTestLibs[2], log);

    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_EQ(readAll(fileOf(kTestLibs[2])), readAll(kTestLibs[2].resourcePath));
}

// A folder below a regular file cannot be written even by root, so this case holds everywhere.
TEST_F(ProvisionTest, AnUnwritableFolderLogsOneLinePerLibraryInOrder)
{
    writeAll(tmp.path() + QStringLiteral("/file"), QByteArray("plain file"));
    const QString beneathFile = tmp.path() + QStringLiteral("/file/");

    provideLibraries(beneathFile, kTestLibs, log);

    EXPECT_THAT(log.lines, ElementsAre(kFailed, kFailed, kFailed));
    EXPECT_THAT(entries(), ElementsAre(QStringLiteral("file")));
}

TEST_F(ProvisionTest, AReadOnlyFolderLogsOneLinePerLibrary)
{
    const QString dir = tmp.path() + QStringLiteral("/ro");
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("ro")));
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), 0500), 0);
    {
        // Root is not bound by these permissions, so a trial file decides whether the test can
        // mean anything for this user.
        QFile probe(dir + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            chmod(QFile::encodeName(dir).constData(), 0700);
            GTEST_SKIP() << "permissions do not stop writes for this user (root)";
        }
    }

    provideLibraries(dir + QLatin1Char('/'), kTestLibs, log);
    // Write permission is restored before the checks, so the temporary folder can be emptied even
    // if a file was created in it.
    chmod(QFile::encodeName(dir).constData(), 0700);

    EXPECT_THAT(log.lines, ElementsAre(kFailed, kFailed, kFailed));
    EXPECT_THAT(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), IsEmpty());
}

TEST_F(ProvisionTest, TheLinuxBuildCarriesNoLibraries)
{
    const QList<EmbeddedLibrary> libs = embeddedLibraries();
    EXPECT_TRUE(libs.isEmpty());

    // An empty list must be a quiet no-op: nothing logged, nothing created.
    provideLibraries(appDir(), libs, log);

    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_THAT(entries(), IsEmpty());
}

}  // namespace
}  // namespace marvex

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
