/*
 * Checks that a password survives being protected with a stored key, and that a line that cannot
 * be opened is told apart from a plain password. The protector gets either a real key file in a
 * temporary folder or one of the stub stores below, which hold a fixed key or refuse to give one.
 * The key file tests look at permissions, damage and the default path. The last test gets its
 * store from defaultKeyStore() and so depends on environment variables, which scope guards change
 * and put back.
 */
#include "core/Error.h"
#include "settings/posix/FileKeyStore.h"
#include "settings/PasswordProtector.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace marvex;
using namespace Qt::Literals::StringLiterals;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    // EXPECT and not ASSERT, whose bare return does not compile in a function with a result. If
    // stat fails, the zeroed st gives mode 0, which matches neither 0600 nor 0700 in the callers.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Sets or unsets a variable for one scope and puts back what was there.
class ScopedEnv {
public:
    // qgetenv gives an empty array both for an unset variable and for an empty one, so had_
    // remembers the difference. Both are read in the initializers, before the body changes the
    // variable.
    ScopedEnv(const char *name, const QByteArray &value, bool set = true)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (set) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A store with a 32-byte key made of one repeated character: 'a' and 'b' give two usable keys that
// differ.
class FixedKey : public KeyStore {
public:
    explicit FixedKey(char fill) : key_(32, fill) {}
    KeyLookup find() override { return KeyLookup::found(key_); }
    KeyLookup findOrCreate() override { return find(); }

private:
    QByteArray key_;
};

class NoKey : public KeyStore {
public:
    KeyLookup find() override { return KeyLookup::noService(u"ключ недоступен для проверки"_s); }
    KeyLookup findOrCreate() override { return find(); }
};

}  // namespace

TEST(PasswordProtector, RoundTripThroughAKeyFile)
{
    QTemporaryDir dir;
    FileKeyStore keys(dir.filePath(u"marvex-monitor/options.key"_s));
    PasswordProtector protector(keys);
    const QString password = u"пароль: P@ss w0rd 😀"_s;

    const QString line = protector.protect(password);
    EXPECT_TRUE(line.startsWith(u"mxp1:"_s)) << line.toStdString();
    EXPECT_TRUE(PasswordProtector::isProtected(line));
    EXPECT_FALSE(line.contains(u"P@ss"_s));
    EXPECT_NE(protector.protect(password), line) << "the nonce must be fresh for every save";
    EXPECT_EQ(protector.unprotect(line), password);

    // A second store on the same path acts as the next program start: it can get the key only from
    // the file.
    FileKeyStore nextStart(keys.path());
    EXPECT_EQ(PasswordProtector(nextStart).unprotect(line), password);

    EXPECT_EQ(protector.protect(QString()), QString());
}

TEST(PasswordProtector, PlainLinesAreThePasswordItself)
{
    NoKey keys;
    PasswordProtector protector(keys);
    // Each fails to count as a protected line in its own way: no prefix, nothing after it, text
    // that is not base64, valid base64 for just five bytes, and a space before the prefix.
    for (const QString &plain :
         {u"secret"_s, u""_s, u"mxp1:"_s, u"mxp1:not base64!"_s, u"mxp1:c2hvcnQ="_s,
          u" mxp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s}) {
        SCOPED_TRACE(plain.toStdString());
        EXPECT_FALSE(PasswordProtector::isProtected(plain));
        EXPECT_EQ(protector.unprotect(plain), plain);
    }
}

TEST(PasswordProtector, ProtectedLineThatCannotBeUnprotectedGivesNothing)
{
    FixedKey mine('a');
    FixedKey other('b');
    NoKey none;
    const QString line = PasswordProtector(mine).protect(u"secret"_s);
    // Shows that the line is good before the refusals below, which then come from the key or the
    // changed byte.
    ASSERT_EQ(PasswordProtector(mine).unprotect(line), u"secret"_s);

    EXPECT_EQ(PasswordProtector(other).unprotect(line), std::nullopt);
    EXPECT_EQ(PasswordProtector(none).unprotect(line), std::nullopt);

    QByteArray payload = QByteArray::fromBase64(line.mid(5).toLatin1());
    // mid(5) cut off the five characters of "mxp1:". Flipping one bit keeps the length and the
    // base64 form, so isProtected still accepts the line and the refusal has to come from
    // unprotecting it.
    payload[14] = char(payload[14] ^ 1);
    const QString tampered = u"mxp1:"_s + QString::fromLatin1(payload.toBase64());
    ASSERT_TRUE(PasswordProtector::isProtected(tampered));
    EXPECT_EQ(PasswordProtector(mine).unprotect(tampered), std::nullopt);

    EXPECT_FALSE(passwordUnreadableLogLine().isEmpty());
    EXPECT_FALSE(passwordUnreadableLogLine().contains(u"secret"_s));
}

// A file copied from a Windows desktop holds the line in that system's protected form; taken
// as a plain password it would be sent to the server.
TEST(PasswordProtector, WindowsProtectedLineIsProtectedButCannotBeUnprotectedHere)
{
    FixedKey mine('a');
    const QString windowsLine = u"mxw1:"_s + QString::fromLatin1(QByteArray(64, 'x').toBase64());
    EXPECT_TRUE(PasswordProtector::isProtected(windowsLine));
    EXPECT_EQ(PasswordProtector(mine).unprotect(windowsLine), std::nullopt);
    // Only a well-formed payload counts: anything else is somebody's plain password.
    EXPECT_EQ(PasswordProtector(mine).unprotect(u"mxw1:not base64!"_s), u"mxw1:not base64!"_s);
}

TEST(PasswordProtector, ProtectWithoutAKeyThrowsWithTheReason)
{
    NoKey none;
    try {
        PasswordProtector(none).protect(u"secret"_s);
        ADD_FAILURE() << "no error without a key";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(u"ключ недоступен для проверки"_s)) << e.what();
        EXPECT_FALSE(e.message().contains(u"secret"_s));
    }
}

TEST(FileKeyStore, CreatesOwnerOnlyFolderAndFileOnceAndKeepsTheKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"data/marvex-monitor/options.key"_s);
    FileKeyStore keys(path);
    EXPECT_EQ(keys.find().outcome, KeyLookup::Outcome::Absent);
    EXPECT_FALSE(QFileInfo::exists(path)) << "a read must not create the key";

    const KeyLookup key = keys.findOrCreate();
    ASSERT_TRUE(key.isFound()) << key.reason.toStdString();
    EXPECT_EQ(key.key.size(), 32);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    // QDir::Hidden lists dot files too, so a temporary file left behind by the creation would show
    // here.
    EXPECT_EQ(QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden),
              QStringList{u"options.key"_s});

    // A new key made here would leave lines protected with the first one unreadable.
    EXPECT_EQ(FileKeyStore(path).findOrCreate().key, key.key);
    EXPECT_EQ(FileKeyStore(path).find().key, key.key);
}

TEST(FileKeyStore, DamagedOrUnreachableFileIsNoServiceWithAReason)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath(u"options.key"_s);
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Eight characters and a newline make the 9 bytes checked below; they decode to five bytes,
    // not the 32 of a key.
    f.write("c2hvcnQ=\n");
    f.close();
    const KeyLookup fromDamaged = FileKeyStore(damaged).findOrCreate();
    EXPECT_EQ(fromDamaged.outcome, KeyLookup::Outcome::NoService);
    EXPECT_TRUE(fromDamaged.reason.contains(damaged)) << fromDamaged.reason.toStdString();
    EXPECT_EQ(QFile(damaged).size(), 9) << "a damaged key file must not be replaced";

    // The path runs through a regular file, so no folder can be made there, even by root.
    const QString underFile = damaged + u"/sub/options.key"_s;
    const KeyLookup blocked = FileKeyStore(underFile).findOrCreate();
    EXPECT_EQ(blocked.outcome, KeyLookup::Outcome::NoService);
    EXPECT_TRUE(blocked.reason.contains(underFile)) << blocked.reason.toStdString();
}

TEST(FileKeyStore, DefaultPathFollowsXdgDataHome)
{
    struct Case {
        QString xdg, home, path;
    } const cases[] = {
        {u"/x/data"_s, u"/home/u"_s, u"/x/data/marvex-monitor/options.key"_s},
        {u""_s, u"/home/u"_s, u"/home/u/.local/share/marvex-monitor/options.key"_s},
        {u"relative/data"_s, u"/home/u"_s, u"/home/u/.local/share/marvex-monitor/options.key"_s},
    };
    for (const Case &c : cases) {
        QProcessEnvironment env;
        env.insert(u"HOME"_s, c.home);
        // An empty xdg leaves the variable out altogether, so the second case is an unset one. The
        // relative path in the third is ignored, as the XDG base directory rules ask.
        if (!c.xdg.isEmpty()) {
            env.insert(u"XDG_DATA_HOME"_s, c.xdg);
        }
        EXPECT_EQ(FileKeyStore::defaultPath(env), c.path);
    }
}

TEST(DefaultKeyStore, FallsBackToTheKeyFileWhenNoSecretServiceAnswers)
{
    QTemporaryDir dir;
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    // With no bus address set, GDBus looks for a socket named "bus" in this folder; a temporary
    // one keeps the user's real session bus out of the test.
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QString keyFile = dir.filePath(u"marvex-monitor/options.key"_s);

    for (const QByteArray &bus :
         {QByteArray("unix:path=/nonexistent/marvex-test-bus"), QByteArray()}) {
        SCOPED_TRACE(bus.isEmpty() ? "no session bus" : "a session bus that is not there");
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus, !bus.isEmpty());
        std::unique_ptr<KeyStore> keys = defaultKeyStore();
        const QString line = PasswordProtector(*keys).protect(u"secret"_s);
        EXPECT_TRUE(QFileInfo::exists(keyFile));
        std::unique_ptr<KeyStore> nextStart = defaultKeyStore();
        EXPECT_EQ(PasswordProtector(*nextStart).unprotect(line), u"secret"_s);
    }
}
