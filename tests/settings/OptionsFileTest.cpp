/*
 * Pins down the options file from raw bytes to interpreted values: encoding and saving, decoding
 * and splitting into lines, the limits on reading, and what each line means. The work is mostly
 * done by tables of cases, with real files in a temporary folder wherever modes, encodings or
 * failures matter. Save tests compare exact bytes, read tests compare lists of lines, and
 * interpretation can be fed lines with no file at all. Some tests change state of the whole
 * process, namely the locale, a file-size limit and signal handling, and put it back at the end.
 */
#include "core/Error.h"
#include "settings/OptionsFile.h"
#include "tests/support/BytesRead.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace marvex;
using marvex::test::bytesReadSoFar;
using namespace Qt::Literals::StringLiterals;

namespace {

// A failed open is only recorded, because ASSERT_TRUE cannot be used in a function that returns a
// value. The caller then goes on with empty bytes.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// A failed ASSERT here leaves only this helper, and the calling test runs on. A new file gets its
// mode from the umask, so a test that depends on exact access must call chmod afterwards.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also fails if
// one of those is set.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

// Hidden entries are listed as well, so a temporary file left behind by a save is seen even if its
// name starts with a dot.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Three empty lines and a period index of 1. Each line ends in CR LF, the last one too, which
// gives 9 bytes in a legacy code page and 12 in UTF-8, where the three-byte mark comes first.
const QStringList kEmptySave = {QString(), QString(), QString(), QStringLiteral("1")};
const QByteArray kEmptySaveUtf8("\xEF\xBB\xBF\r\n\r\n\r\n1\r\n");
const QByteArray kEmptySaveLegacy("\r\n\r\n\r\n1\r\n");

}  // namespace

TEST(OptionsSave, EmptySaveIsByteExactInEachCodePage)
{
    struct Case {
        QByteArray codePage;
        QByteArray bytes;
    } const cases[] = {
        {"UTF-8", kEmptySaveUtf8},
        {"CP1251", kEmptySaveLegacy},
        {"windows-1251", kEmptySaveLegacy},
        {"KOI8-R", kEmptySaveLegacy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("options.ini"));
        writeOptionsFile(path, kEmptySave, c.codePage);
        // Hex makes a mismatch readable, since the mark and the line breaks would not show in
        // plain text.
        EXPECT_EQ(readBytes(path).toHex(' '), c.bytes.toHex(' '));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("options.ini")});
    }
}

TEST(OptionsSave, EachCharacterALegacyCodePageCannotHoldBecomesOneQuestionMark)
{
    // The emoji takes two UTF-16 units yet must give a single question mark, so "a日😀б" becomes a,
    // ?, ? and E1. The euro sign has a place in windows-1251 (88) but none in KOI8-R, so the same
    // word ends differently in the two.
    struct Case {
        QByteArray codePage;
        QString line;
        QByteArray bytes;
    } const cases[] = {
        {"CP1251", u"Жук€"_s, "\xC6\xF3\xEA\x88\r\n"},
        {"CP1251", u"a日😀б"_s, "a??\xE1\r\n"},
        {"KOI8-R", u"Жук€"_s, "\xF6\xD5\xCB?\r\n"},
        {"UTF-8", u"Жук日😀"_s,
         "\xEF\xBB\xBF\xD0\x96\xD1\x83\xD0\xBA\xE6\x97\xA5\xF0\x9F\x98\x80\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage.toStdString() + " " + c.line.toStdString());
        EXPECT_EQ(encodeOptionsText({c.line}, c.codePage).toHex(' '), c.bytes.toHex(' '));
    }
}

class SystemLocale : public testing::Test {
protected:
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied into a string before a test switches the locale.
    void SetUp() override { saved_ = std::setlocale(LC_CTYPE, nullptr); }
    void TearDown() override
    {
        ::unsetenv("LOCPATH");
        // LOCPATH has to be gone by now, or the saved locale would be looked up in the temporary
        // folder of the test.
        std::setlocale(LC_CTYPE, saved_.c_str());
    }

    // A windows-1251 locale built into a private folder: no root and no system locale needed.
    static bool makeCp1251Locale(const QString &folder)
    {
        const std::string command = "localedef -i ru_RU -f CP1251 '"
                                    + QFile::encodeName(folder).toStdString()
                                    + "/ru_RU.CP1251' >/dev/null 2>&1";
        // localedef can exit with a non-zero code for mere warnings and still write the locale. So
        // only a failure to start a shell counts here, and the LC_CTYPE file decides the rest.
        const int rc = std::system(command.c_str());
        return rc != -1 && QFile::exists(folder + QStringLiteral("/ru_RU.CP1251/LC_CTYPE"));
    }

    std::string saved_;
};

TEST_F(SystemLocale, SaveAndReadFollowLcCtype)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));

    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(systemCodePage(), QByteArray("UTF-8"));  // ASCII would turn Cyrillic into "?"

    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(systemCodePage(), QByteArray("UTF-8"));
    writeOptionsFile(path, kEmptySave);
    EXPECT_EQ(readBytes(path).toHex(' '), kEmptySaveUtf8.toHex(' '));

    QTemporaryDir locales;
    // The checks above need no built locale, so they have already run when the rest is skipped.
    if (!makeCp1251Locale(locales.path())) {
        GTEST_SKIP() << "localedef could not build ru_RU.CP1251 (package locales missing?)";
    }
    ::setenv("LOCPATH", QFile::encodeName(locales.path()).constData(), 1);
    // This must follow setenv, because LOCPATH is consulted when setlocale loads the locale.
    ASSERT_NE(std::setlocale(LC_CTYPE, "ru_RU.CP1251"), nullptr);
    EXPECT_EQ(systemCodePage(), QByteArray("CP1251"));

    writeOptionsFile(path, kEmptySave);
    EXPECT_EQ(readBytes(path).toHex(' '), kEmptySaveLegacy.toHex(' '));

    const QStringList cyrillic = {u"Жук"_s, u"логин"_s, QString(), QStringLiteral("2")};
    writeOptionsFile(path, cyrillic);
    // In windows-1251 each of the three letters is one byte, so with CR LF the first line is
    // exactly five bytes.
    EXPECT_EQ(readBytes(path).left(5).toHex(' '), QByteArray("\xC6\xF3\xEA\r\n").toHex(' '));
    EXPECT_EQ(readOptionsLines(path), cyrillic);

    // The same word as UTF-8 without a mark is six bytes, D0 96 D1 83 D0 BA. With no mark the
    // locale decides, so they come back as six windows-1251 characters.
    writeBytes(path, u"Жук"_s.toUtf8());
    EXPECT_EQ(readOptionsLines(path), QStringList{u"Р–СѓРє"_s});
}

TEST(OptionsRead, LineEnds)
{
    // CR LF counts as one break but LF CR as two, so "a\n\rb" has an empty line in the middle. A
    // break at the very end closes its line and opens no further one, and empty text has no lines
    // at all.
    struct Case {
        QByteArray text;
        QStringList lines;
    } const cases[] = {
        {"a\nb\n", {u"a"_s, u"b"_s}},
        {"a\rb\r", {u"a"_s, u"b"_s}},
        {"a\r\n\r\n", {u"a"_s, u""_s}},
        {"a\n\rb", {u"a"_s, u""_s, u"b"_s}},
        {"a\r\nb", {u"a"_s, u"b"_s}},
        {"a", {u"a"_s}},
        {"\r\n", {u""_s}},
        {"\n\n", {u""_s, u""_s}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toHex(' ').toStdString());
        EXPECT_EQ(decodeOptionsText(c.text, "UTF-8"), c.lines);
    }
}

TEST(OptionsRead, MarkDecidesEncodingElseCodePage)
{
    const QByteArray zhuk = u"Жук"_s.toUtf8();
    QByteArray utf16le("\xFF\xFE");
    QByteArray utf16be("\xFE\xFF");
    // Both byte orders are built by hand: Ж is U+0416, which goes in as 16 04 for little endian
    // and as 04 16 for big endian.
    for (QChar qc : u"Жук\r\nx"_s) {
        const char16_t ch = qc.unicode();
        utf16le += char(ch & 0xFF);
        utf16le += char(ch >> 8);
        utf16be += char(ch >> 8);
        utf16be += char(ch & 0xFF);
    }
    // A NUL ends the text, so lines after it are lost as well. In UTF-16 only a whole zero unit
    // counts, not the zero high byte of "a". The lengths are spelled out for these cases because
    // QByteArray would otherwise stop at the first zero byte of the literal.
    struct Case {
        const char *what;
        QByteArray bytes;
        QStringList lines;
    } const cases[] = {
        {"UTF-8 with mark",
         "\xEF\xBB\xBF" + zhuk + "\r\n" + u"логин"_s.toUtf8(),
         {u"Жук"_s, u"логин"_s}},
        {"UTF-8 without mark", zhuk, {u"Р–СѓРє"_s}},
        {"windows-1251", "\xC6\xF3\xEA", {u"Жук"_s}},
        {"UTF-16 LE", utf16le, {u"Жук"_s, u"x"_s}},
        {"UTF-16 BE", utf16be, {u"Жук"_s, u"x"_s}},
        {"mark only", "\xEF\xBB\xBF", {}},
        {"NUL in the middle", QByteArray("abc\0def\r\nghi", 12), {u"abc"_s}},
        {"NUL unit in UTF-16",
         QByteArray("\xFF\xFE"
                    "a\0\0\0b\0",
                    8),
         {u"a"_s}},
        {"NUL first", QByteArray("\0abc", 4), {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        // CP1251 is only the fallback here: a mark in the file overrides it, and UTF-8 without a
        // mark is read as windows-1251.
        EXPECT_EQ(readOptionsLines(path, "CP1251"), c.lines);
    }
}

TEST(OptionsRead, LinesAreCutAt4096Units)
{
    const QString longLine(5000, u'x');
    // The 904 units beyond the limit are dropped and do not spill into a line of their own, so "b"
    // is still the second line. The last line is exactly 4096 units long and must stay whole.
    const QStringList lines =
        decodeOptionsText((longLine + u"\r\nb\r\n"_s + QString(4096, u'y')).toUtf8(), "UTF-8");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString(4096, u'x'));
    EXPECT_EQ(lines[1], u"b"_s);
    EXPECT_EQ(lines[2], QString(4096, u'y'));
}

TEST(OptionsRead, MissingFileHasNoLinesAndUnreadableOneThrowsNamingFileAndReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    const OptionsFileRead missing = readOptionsFile(path);
    EXPECT_TRUE(missing.lines.isEmpty());
    EXPECT_TRUE(missing.problems.isEmpty()) << "a missing file is not a problem";

    if (::geteuid() == 0) {
        return;  // root reads a 0000 file
    }
    writeBytes(path, "1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    try {
        readOptionsFile(path);
        ADD_FAILURE() << "no error for a file that cannot be opened";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(path)) << e.what();
        // The expected reason comes from strerror, so the check does not depend on the language of
        // the system messages.
        EXPECT_TRUE(e.message().contains(QString::fromLocal8Bit(std::strerror(EACCES))))
            << e.what();
    }
}

// Seen and not read: a folder, a special file, a file someone else may have written. Each is
// one log line naming the file; nothing of it is taken, and opening never blocks on a FIFO.
TEST(OptionsRead, FileThatIsThereButNotReadGivesOneLineAndNoLines)
{
    // chown takes a bare number, so no account with this id has to exist.
    constexpr uid_t kOtherUid = 12345;
    struct Case {
        const char *what;
        std::function<void(const QByteArray &)> make;
        QString line;  // after "Файл <path> не прочитан: "
    } const cases[] = {
        {"a folder", [](const QByteArray &p) { ASSERT_EQ(::mkdir(p, 0700), 0); },
         u"это папка, а не файл."_s},
        {"a FIFO", [](const QByteArray &p) { ASSERT_EQ(::mkfifo(p, 0600), 0); },
         u"это не обычный файл (канал, сокет или устройство)."_s},
        {"others may write",
         [](const QByteArray &p) {
             writeBytes(QFile::decodeName(p), "1\r\n");
             // Mode 0646 gives write access to others but not to the group, so the refusal must
             // come from the bit for others.
             ASSERT_EQ(::chmod(p, 0646), 0);
         },
         u"его могут изменять другие пользователи; закройте доступ командой chmod 600 %1 и "
         "перезапустите программу."_s},
        {"another user's file",
         [](const QByteArray &p) {
             writeBytes(QFile::decodeName(p), "1\r\n");
             ASSERT_EQ(::chown(p, kOtherUid, kOtherUid), 0) << "giving a file away needs root";
         },
         u"он принадлежит другому пользователю, и его содержимое могло быть подменено."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("options.ini"));
        c.make(QFile::encodeName(path));
        const OptionsFileRead read = readOptionsFile(path);
        EXPECT_TRUE(read.lines.isEmpty());
        // The line that advises chmod holds a %1 of its own, so the path is put in twice: once in
        // the common start and once in the ending of the case.
        EXPECT_EQ(read.problems,
                  QStringList{u"Файл %1 не прочитан: "_s.arg(path) + c.line.arg(path)});
        // The same file is a reported problem for readOptionsFile but an exception for
        // readOptionsLines, so callers of the latter must be ready to catch.
        EXPECT_THROW(readOptionsLines(path), Error);
    }
}

// Pieces of the file and what the rules make of the whole text agree, whatever falls on a
// boundary between pieces: a long line, a character split in two, CR and LF split apart.
TEST(OptionsRead, FileReadInPiecesGivesTheSixLinesOfTheWholeText)
{
    // The sizes are chosen around multiples of 65536 bytes. This line runs over three such blocks
    // and five bytes into the fourth.
    const QByteArray longLine(3 * 65536 + 5, 'x');
    QByteArray straddling(65535, 'a');
    straddling += u"Ж"_s.toUtf8() + "\r\nb";
    // After 65535 filler bytes CR is the last byte of the first 65536 and LF opens the next. If
    // the state were lost in between, an empty line would appear before "d".
    QByteArray crLfSplit(65535, 'c');
    crLfSplit += "\r\nd\r\n";
    QByteArray utf16("\xFF\xFE");
    for (int i = 0; i < 40000; ++i) {
        utf16 += QByteArray("z\0", 2);
    }
    utf16 += QByteArray("\r\0q\0", 4);
    struct Case {
        const char *what;
        QByteArray bytes;
    } const cases[] = {
        {"a line longer than a piece", longLine + "\r\nb\r\n" + longLine + "\n" + longLine},
        {"a character across pieces", "\xEF\xBB\xBF" + straddling},
        {"CR and LF in two pieces", crLfSplit},
        {"UTF-16 across pieces", utf16},
        {"more than six lines", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8"},
        {"NUL after a piece", longLine + QByteArray("\0\r\nb", 4)},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        // Sets the mode explicitly, so that a loose umask cannot get the file refused as writable
        // by others.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        // Decoding all the bytes at once gives the expected result. Only its first six lines are
        // compared, since reading a file stops there.
        const QStringList whole = decodeOptionsText(c.bytes, "UTF-8");
        EXPECT_EQ(readOptionsFile(path, "UTF-8").lines, whole.mid(0, 6));
    }
}

TEST(OptionsRead, ReadingStopsAfterTheSixthLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1\r\nuser\r\npw\r\n3\r\n1\r\n0\r\n");
    const QByteArray filler(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) {
        f.write(filler);
    }
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);

    // The counter covers the whole process, so it is taken right before and right after the call.
    // Any other reading placed between the two would be added to the result.
    const qint64 before = bytesReadSoFar();
    ASSERT_GE(before, 0) << "/proc/self/io is not there";
    const OptionsFileRead read = readOptionsFile(path, "UTF-8");
    const qint64 read_bytes = bytesReadSoFar() - before;
    EXPECT_EQ(read.lines, (QStringList{u"1"_s, u"user"_s, u"pw"_s, u"3"_s, u"1"_s, u"0"_s}));
    EXPECT_LT(read_bytes, 1 << 20) << "the 64 MiB after the six lines were read";
}

TEST(OptionsInterpret, Lines4To6)
{
    struct Case {
        QString line;
        int period;     // line 4
        bool verbose;   // line 5
        bool hoursOff;  // line 6
    } const cases[] = {
        {u"5"_s, 5, false, false},    {u"6"_s, -1, false, false},  {u"-1"_s, -1, false, false},
        {u""_s, 0, false, false},     {u"3x"_s, 3, false, false},  {u"$2"_s, 2, false, false},
        {u" 1"_s, 1, false, false},   {u"1 "_s, 1, false, false},  {u"0"_s, 0, false, true},
        {u"1"_s, 1, true, false},     {u"0x5"_s, 5, false, false}, {u"-3x"_s, 3, false, false},
        {u"true"_s, 0, false, false}, {u"00"_s, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("line \"" + c.line.toStdString() + "\"");
        const QStringList base = {u"chat"_s, u"login"_s, u"pw"_s};
        EXPECT_EQ(interpretOptionsLines(base + QStringList{c.line}).periodIndex, c.period);
        const OptionsValues five = interpretOptionsLines(base + QStringList{u"1"_s, c.line});
        EXPECT_EQ(five.verboseLogging, c.verbose);
        EXPECT_FALSE(five.workingHoursOff);
        const OptionsValues six = interpretOptionsLines(base + QStringList{u"1"_s, u""_s, c.line});
        EXPECT_EQ(six.workingHoursOff, c.hoursOff);
        EXPECT_FALSE(six.verboseLogging);
    }
}

TEST(OptionsInterpret, OnlyLinesTheFileHasApply)
{
    const OptionsValues two = interpretOptionsLines({u"123"_s, u"user"_s});
    EXPECT_EQ(two.lineCount, 2);
    EXPECT_EQ(two.chatId, u"123"_s);
    EXPECT_EQ(two.login, u"user"_s);
    EXPECT_TRUE(two.passwordLine.isEmpty());
    // A missing fourth line gives -1, while one that is present but empty gives 0, as the table
    // above expects.
    EXPECT_EQ(two.periodIndex, -1);

    const OptionsValues none = interpretOptionsLines({});
    EXPECT_EQ(none.lineCount, 0);
    EXPECT_EQ(none.periodIndex, -1);
    EXPECT_FALSE(none.verboseLogging);
    EXPECT_FALSE(none.workingHoursOff);
}

TEST(OptionsSave, SixLineFileIsReadAndASaveLeavesFourLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    writeBytes(path, "42\r\nuser\r\nsecret\r\n5\r\n1\r\n0\r\n");
    const OptionsValues v = interpretOptionsLines(readOptionsLines(path, "UTF-8"));
    EXPECT_EQ(v.lineCount, 6);
    EXPECT_EQ(v.periodIndex, 5);
    EXPECT_TRUE(v.verboseLogging);
    EXPECT_TRUE(v.workingHoursOff);

    writeOptionsFile(path, {v.chatId, v.login, v.passwordLine, QString::number(v.periodIndex)},
                     "UTF-8");
    EXPECT_EQ(readBytes(path), QByteArray("\xEF\xBB\xBF"
                                          "42\r\nuser\r\nsecret\r\n5\r\n"));
    EXPECT_EQ(modeOf(path), mode_t(0600)) << "a save makes the file owner-only, whatever it was";
    const OptionsValues after = interpretOptionsLines(readOptionsLines(path, "UTF-8"));
    EXPECT_EQ(after.lineCount, 4);
    EXPECT_FALSE(after.verboseLogging);
    EXPECT_FALSE(after.workingHoursOff);
}

TEST(OptionsSave, FailureThrowsNamingFileAndReasonAndKeepsOldFile)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("gone/options.ini"));
    try {
        writeOptionsFile(missingFolder, kEmptySave, "UTF-8");
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(missingFolder)) << e.what();
        EXPECT_TRUE(e.message().contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
            << e.what();
    }

    // A full disk, by a file-size limit: the write fails part way and the old file must survive.
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    writeOptionsFile(path, kEmptySave, "UTF-8");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails with
    // EFBIG, which the save can turn into an Error.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    try {
        // The first line alone is 10000 bytes in UTF-8, well over the limit of 4096, so the save
        // cannot complete.
        writeOptionsFile(path, {QString(10000, u'x'), QString(), QString(), u"1"_s}, "UTF-8");
    } catch (const Error &e) {
        thrown = true;
        EXPECT_TRUE(e.message().contains(path)) << e.what();
        EXPECT_TRUE(e.message().contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(readBytes(path), kEmptySaveUtf8);
    // A single entry shows that the failed save also removed whatever temporary file it had made.
    EXPECT_EQ(entries(dir.path()), QStringList{u"options.ini"_s});
}

TEST(OptionsSave, SaveKilledAtAnyMomentLeavesOldOrNewCompleteFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    // Large lines, so that a save takes many pages and a kill can land inside one.
    const QStringList first = {QString(300000, u'a'), u"login"_s, QString(), u"1"_s};
    // Each б takes two bytes in UTF-8, so this text is larger than the first, about 400000 bytes
    // against 300000. A mix of the two can match neither.
    const QStringList second = {QString(200000, u'б'), u"другой"_s, u"pw"_s, u"3"_s};
    const QByteArray firstBytes = encodeOptionsText(first, "UTF-8");
    const QByteArray secondBytes = encodeOptionsText(second, "UTF-8");
    writeOptionsFile(path, first, "UTF-8");

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int changes = 0;
    QByteArray previous = firstBytes;
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves until it is killed, starting with the second text because the file holds
        // the first. If a save throws, it leaves through _exit, which runs no destructors, so the
        // child does not delete the temporary folder the parent still uses.
        if (child == 0) {
            try {
                for (unsigned i = 0;; ++i) {
                    writeOptionsFile(path, i % 2 ? first : second, "UTF-8");
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::usleep(delayUs(random));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Death by signal proves that the child was still saving when it was killed. A save that
        // threw would show up here as a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";
        const QByteArray now = readBytes(path);
        ASSERT_TRUE(now == firstBytes || now == secondBytes)
            << "round " << round << ": " << now.size() << " bytes";
        // Counts rounds that ended with other contents than the round before. Without this the
        // test could pass with every child killed before its first save took effect.
        changes += now != previous;
        previous = now;
    }
    EXPECT_GT(changes, 0) << "no save completed: the kills never hit a running save loop";
}
