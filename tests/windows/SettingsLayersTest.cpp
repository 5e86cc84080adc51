/*
 * Checks the Windows side of the settings code against the real system: the name of the ANSI code
 * page, the bytes of the options file, the protected form of passwords, the choice of settings
 * folder and the line ends of the connection file. A test that touches files makes its own
 * temporary folder, so no files pass from one test to another. File contents are compared with
 * bytes spelled out in the test, because an encoder and a decoder that were wrong in the same way
 * would still agree with each other.
 */
#include "settings/ConnectionSettings.h"
#include "settings/ConnectionSettingsWriter.h"
#include "settings/OptionsFile.h"
#include "settings/PasswordProtector.h"
#include "settings/SettingsFolder.h"
#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <windows.h>

namespace marvex {
namespace {

TEST(SystemCodePage, IsTheAnsiCodePageByANameTheConverterKnows)
{
    // The expectation comes from the running machine, so the test takes a different branch on a
    // system whose ANSI code page is UTF-8.
    const QByteArray name = systemCodePage();
    const UINT acp = ::GetACP();
    // UTF-8 needs its own case because its code page number is 65001, which the name "UTF-8" does
    // not end with.
    if (acp == CP_UTF8) {
        EXPECT_EQ(name, "UTF-8");
    } else {
        // Only the number at the end is compared: for code page 1251 both "windows-1251" and
        // "cp1251" would pass.
        EXPECT_TRUE(name.endsWith(QByteArray::number(acp))) << name.constData();
    }
    // The right number is not enough; an encoder made from a name Qt does not know is invalid.
    EXPECT_TRUE(QStringEncoder(name.constData()).isValid());
}

// The named code pages need ICU inside the static Qt; without it every one of these would fall
// back to UTF-8 and the bytes would differ.
TEST(OptionsFileBytes, LegacyCodePagesAreWrittenAndReadByteForByte)
{
    struct Case {
        const char *codePage;
        QString text;
        QByteArray bytes;
    };
    // The last row mixes a character windows-1251 has, the euro sign at 0x88, with one it lacks,
    // the check mark, which must become a question mark. Its literal is split after \x88 because
    // the letter b is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"windows-1251", QStringLiteral("Привет"), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2\r\n")},
        {"windows-1252", QStringLiteral("café"), QByteArray("caf\xE9\r\n")},
        {"koi8-r", QStringLiteral("Да"), QByteArray("\xE4\xC1\r\n")},
        {"windows-1251", QStringLiteral("a€b✓"),
         QByteArray("a\x88"
                    "b?\r\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(encodeOptionsText({c.text}, c.codePage), c.bytes);
        // The loss cannot be undone, so the check mark is expected back as a question mark; the
        // other texts have none and must return unchanged. value(0) gives an empty string if no
        // line was decoded, so that case fails the comparison instead of reading past the list.
        EXPECT_EQ(decodeOptionsText(c.bytes, c.codePage).value(0),
                  QString(c.text).replace(QChar(0x2713), QLatin1Char('?')));
    }
}

TEST(OptionsFileOnDisk, ASaveReplacesTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    // The first save is longer than the second, 12 bytes against 6, so a save that wrote over the
    // old bytes without cutting the file would leave a tail.
    writeOptionsFile(path, {QStringLiteral("old"), QStringLiteral("lines")}, "windows-1251");
    writeOptionsFile(path, {QStringLiteral("Иван")}, "windows-1251");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xC8\xE2\xE0\xED\r\n"));
    EXPECT_EQ(readOptionsLines(path, "windows-1251"), QStringList{QStringLiteral("Иван")});
    // No helper file may stay beside the saved one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("options.ini")});
    // A missing file reads as no lines, which is the state before the first save.
    EXPECT_TRUE(readOptionsLines(dir.filePath(QStringLiteral("missing.ini"))).isEmpty());
}

// A folder in the file's place is said, not read; a file an editor holds open for writing is
// read all the same.
TEST(OptionsFileOnDisk, AFolderIsRefusedAFileOpenElsewhereIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("options.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const OptionsFileRead refused = readOptionsFile(folder, "windows-1251");
    EXPECT_TRUE(refused.lines.isEmpty());
    // This must be an ASSERT, since the next line indexes the list.
    ASSERT_EQ(refused.problems.size(), 1);
    EXPECT_TRUE(refused.problems[0].contains(QStringLiteral("это папка")))
        << refused.problems[0].toStdString();

    const QString path = dir.filePath(QStringLiteral("other.ini"));
    writeOptionsFile(path, {QStringLiteral("Иван"), QStringLiteral("login")}, "windows-1251");
    // The handle has write access, so an open that does not itself share writing is refused by
    // Windows. The handle must also be closed before the test ends, because it does not share
    // deletion and would keep the temporary folder from being removed.
    const HANDLE editor = ::CreateFileW(path.toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    const OptionsFileRead read = readOptionsFile(path, "windows-1251");
    ::CloseHandle(editor);
    EXPECT_TRUE(read.problems.isEmpty());
    EXPECT_EQ(read.lines, (QStringList{QStringLiteral("Иван"), QStringLiteral("login")}));
}

TEST(DpapiProtector, RoundTripAndTheFormsItCannotRead)
{
    std::unique_ptr<KeyStore> keys = defaultKeyStore();
    PasswordProtector protector(*keys);
    // Cyrillic, a character outside the 16-bit range and plain ASCII together show any loss of
    // text on the way through the blob.
    const QString password = QStringLiteral("пароль 🔑 secret");
    const QString line = protector.protect(password);
    ASSERT_TRUE(line.startsWith(QLatin1String("mxw1:"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_TRUE(PasswordProtector::isProtected(line));
    EXPECT_EQ(protector.unprotect(line), password);
    EXPECT_NE(protector.protect(password), line);  // a fresh blob each time
    EXPECT_EQ(protector.protect(QString()), QString());

    // The prefix "mxw1:" is five characters long; what follows is the base64 text.
    QByteArray blob = QByteArray::fromBase64(line.mid(5).toLatin1());
    // Flipping one bit keeps the length and the base64 form valid, so only opening the blob can
    // reveal the change.
    blob[blob.size() - 1] = char(blob[blob.size() - 1] ^ 1);
    const QString tampered = QStringLiteral("mxw1:") + QString::fromLatin1(blob.toBase64());
    const QString linuxForm =
        QStringLiteral("mxp1:") + QString::fromLatin1(QByteArray(40, 'k').toBase64());
    struct Case {
        QString line;
        bool isProtected;
        std::optional<QString> result;
    };
    // A line in a protected form that cannot be opened gives nullopt, so the caller can tell it
    // from a password. A line that merely begins with the prefix, with bad base64 or nothing after
    // it, counts as a plain password and comes back unchanged.
    const Case cases[] = {
        {tampered, true, std::nullopt},
        {linuxForm, true, std::nullopt},
        {QStringLiteral("plain password"), false, QStringLiteral("plain password")},
        {QStringLiteral("mxw1:not base64!"), false, QStringLiteral("mxw1:not base64!")},
        {QStringLiteral("mxw1:"), false, QStringLiteral("mxw1:")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(PasswordProtector::isProtected(c.line), c.isProtected);
        EXPECT_EQ(protector.unprotect(c.line), c.result);
    }
}

TEST(SettingsFolder, TheProgramFolderWhenWritableElseAppData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env;
    env.insert(QStringLiteral("APPDATA"), QStringLiteral("C:\\Users\\u\\AppData\\Roaming"));
    EXPECT_EQ(settingsFolder(dir.path(), env), dir.path() + QLatin1Char('/'));
    // Finding out whether the folder is writable must leave nothing behind, not even a hidden
    // file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The program folder "gone/bin" does not exist, so it cannot be written and APPDATA is used,
    // with forward slashes and a closing slash.
    EXPECT_EQ(settingsFolder(dir.filePath(QStringLiteral("gone/bin")), env),
              QStringLiteral("C:/Users/u/AppData/Roaming/marvex-monitor/"));
}

// As the installer puts it, and where an administrator (or Wine) could write: still the
// user's own folder, whatever the letter case of the path.
TEST(SettingsFolder, AProgramInProgramFilesKeepsItsSettingsInAppData)
{
    const QString programFiles = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
    ASSERT_FALSE(programFiles.isEmpty());
    QTemporaryDir dir(programFiles + QStringLiteral("/marvex-monitor-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid()) << "Program Files cannot be written here";
    QProcessEnvironment env;
    env.insert(QStringLiteral("APPDATA"), QStringLiteral("C:\\Users\\u\\AppData\\Roaming"));
    const QString appData = QStringLiteral("C:/Users/u/AppData/Roaming/marvex-monitor/");
    EXPECT_EQ(settingsFolder(dir.path(), env), appData);
    EXPECT_EQ(settingsFolder(QDir::toNativeSeparators(dir.path()).toLower(), env), appData);
    EXPECT_TRUE(isInstalledLayout(dir.path()));
    // "Program Files Old" begins with the same letters as "Program Files", so a bare prefix
    // comparison would wrongly accept it; the match has to end at a folder boundary.
    EXPECT_FALSE(isInstalledLayout(programFiles + QStringLiteral(" Old/marvex-monitor")));
    // The per-user install's folder.
    const QString localAppData = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    ASSERT_FALSE(localAppData.isEmpty());
    EXPECT_TRUE(isInstalledLayout(localAppData + QStringLiteral("/Programs/marvex-monitor")));
    EXPECT_FALSE(isInstalledLayout(localAppData + QStringLiteral("/marvex-monitor")));
}

TEST(SettingsFolder, PrepareMakesTheMissingFolderAndNamesAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("a/marvex-monitor/"));
    prepareSettingsFolder(folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // An ordinary file where a parent folder is needed makes creation fail whatever rights the
    // user has.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        prepareSettingsFolder(dir.filePath(QStringLiteral("file/sub")));
        ADD_FAILURE() << "no error for a folder under a file";
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        // The message is searched, not compared whole, so more text may stand around the path.
        EXPECT_NE(
            text.indexOf(QStringLiteral("Не удалось создать папку ")
                         + QDir::toNativeSeparators(dir.filePath(QStringLiteral("file/sub")))),
            -1)
            << e.what();
    }
}

// The connection settings a user opens in Notepad: a file the program makes has Windows line
// ends, one the user made keeps its own, and both read the same.
TEST(ConnectionSettingsFile, ANewFileHasCrLfAnOldOneKeepsItsLineEndsAndBothAreRead)
{
    const QList<ConnectionEdit> edits = {
        {QStringLiteral("SiteHost"), QStringLiteral("marvex.local")},
        {QStringLiteral("TelegramApiHost"), QStringLiteral("api.local")}};
    struct Case {
        const char *name;
        QByteArray before;  // empty: no file
        QByteArray after;
    };
    // The old files hold SiteHost but not TelegramApiHost, so each covers both a line replaced in
    // place and a line added at the end, while the user's comment stays.
    const Case cases[] = {
        {"new", {}, "SiteHost=marvex.local\r\nTelegramApiHost=api.local\r\n"},
        {"LF", "# mine\nSiteHost=old\n",
         "# mine\nSiteHost=marvex.local\nTelegramApiHost=api.local\n"},
        {"CR LF", "# mine\r\nSiteHost=old\r\n",
         "# mine\r\nSiteHost=marvex.local\r\nTelegramApiHost=api.local\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("marvex-monitor.conf"));
        if (!c.before.isEmpty()) {
            // Opened without the Text flag, so Qt does not turn LF into CR LF. The inner scope
            // closes the file, and so flushes it, before the writer reads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before);
        }
        writeConnectionSettings(path, edits);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), c.after.toStdString());
        // The environment passed in is empty, so variables set on the machine cannot change the
        // result.
        const ConnectionSettings read =
            loadConnectionSettings(dir.path() + u'/', QProcessEnvironment());
        EXPECT_EQ(read.SiteHost, QStringLiteral("marvex.local"));
        EXPECT_EQ(read.TelegramApiHost, QStringLiteral("api.local"));
    }
}

}  // namespace
}  // namespace marvex
