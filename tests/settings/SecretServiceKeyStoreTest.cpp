/*
 * Runs the Secret Service key store against a real gnome-keyring-daemon on a private D-Bus session
 * bus, inside a temporary home. The suite starts both daemons once and its tests share them, along
 * with the environment variables that point at them; if either cannot start, the tests are
 * skipped. run() plays one program start, loading and saving an options file, and the results are
 * checked through separate stores or straight through libsecret. Outages are made by unsetting the
 * bus address or by stopping the daemon process, each undone when its guard leaves scope.
 */
#include "settings/posix/FileKeyStore.h"
#include "settings/OptionsFile.h"
#include "settings/StoredPassword.h"
#include "settings/PasswordProtector.h"
#include "settings/posix/SecretServiceKeyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#undef signals
#include <libsecret/secret.h>

using namespace marvex;
using namespace Qt::Literals::StringLiterals;

extern char **environ;

namespace {

// A private session bus with GNOME Keyring on it, in a home of its own, for this process only.
class PrivateKeyring : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new QTemporaryDir;
        skipReason_ = start();
    }

    static void TearDownTestSuite()
    {
        // The keyring goes before the bus it is connected to, and the folder last: stop() waits
        // for each process to exit, so neither is still using its files.
        stop(keyringPid_);
        stop(busPid_);
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.isEmpty()) {
            GTEST_SKIP() << skipReason_.toStdString();
        }
    }

    static QString dir(const QString &name) { return root_->filePath(name); }

    // The keyring daemon still holds its bus name but answers nothing (stopped, swapped out,
    // deadlocked), until the guard goes.
    class Unresponsive {
    public:
        // SIGSTOP cannot be caught and leaves the bus connection open. The SIGCONT has to follow
        // before the suite ends: a stopped process does not act on SIGTERM, and the waitpid in
        // stop() would wait forever.
        Unresponsive() { ::kill(keyringPid_, SIGSTOP); }
        ~Unresponsive() { ::kill(keyringPid_, SIGCONT); }
        Unresponsive(const Unresponsive &) = delete;
        Unresponsive &operator=(const Unresponsive &) = delete;
    };

private:
    static pid_t spawn(const QStringList &args, const QByteArray &input = {})
    {
        const QByteArray log = QFile::encodeName(dir(QFileInfo(args[0]).fileName() + u".log"_s));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        // O_CLOEXEC closes both pipe ends in the child at exec, while the copy made on descriptor
        // 0 stays open. If the child kept the write end, it would never see the end of its own
        // input.
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The actions run in order, so descriptor 1 is already the log when 2 becomes its copy.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<QByteArray> storage;
        std::vector<char *> argv;
        for (const QString &a : args) {
            storage.push_back(QFile::encodeName(a));
        }
        for (QByteArray &a : storage) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        // posix_spawn returns its error number, with 0 for success. The input is a few bytes,
        // which the pipe buffers, so the write does not wait for the child to read; closing the
        // write end afterwards marks the end of input.
        if (rc == 0 && !input.isEmpty()) {
            (void)!::write(in[1], input.constData(), input.size());
        }
        ::close(in[1]);
        return rc == 0 ? pid : -1;
    }

    static void stop(pid_t &pid)
    {
        // Covers a daemon that never started or was already stopped. The check matters, because
        // kill with -1 signals every process the user may signal.
        if (pid <= 0) {
            return;
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    static bool waitFor(const std::function<bool()> &ready)
    {
        // Up to 100 tries with 100 ms between them: about ten seconds, plus the time spent in
        // ready() itself.
        for (int i = 0; i < 100; ++i) {
            if (ready()) {
                return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    static bool secretsNameOwned()
    {
        GError *error = nullptr;
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_error_free(error);
            return false;
        }
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
        g_object_unref(bus);
        if (!reply) {
            g_error_free(error);
            return false;
        }
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // Gives an empty string on success, or the reason to skip. The order matters: folders and
    // variables first, then the bus, then its address, then the keyring, which needs that address
    // to take its name.
    static QString start()
    {
        const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (busDaemon.isEmpty() || keyring.isEmpty()) {
            return u"dbus-daemon or gnome-keyring-daemon is not installed"_s;
        }
        for (const QString &sub : {u"home"_s, u"data"_s, u"config"_s, u"cache"_s, u"run"_s}) {
            QDir(root_->path()).mkdir(sub);
        }
        QFile::setPermissions(dir(u"run"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // From here on the daemons and the stores in this process look in the temporary folders
        // and not in the user's own; the variables stay set after the suite.
        qputenv("HOME", QFile::encodeName(dir(u"home"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir(u"data"_s)));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir(u"config"_s)));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir(u"cache"_s)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir(u"run"_s)));
        qunsetenv("DISPLAY");
        // Not named "bus": GDBus looks for that name in XDG_RUNTIME_DIR when no address is set,
        // and under NoSessionBus it would then still find this one.
        const QString socket = dir(u"run/test-bus"_s);
        // --nofork, like --foreground below, keeps the daemon in the process whose pid spawn()
        // returned, so stop() can signal it and wait for it.
        busPid_ =
            spawn({busDaemon, u"--session"_s, u"--nofork"_s, u"--address=unix:path="_s + socket});
        if (busPid_ < 0 || !waitFor([&] { return QFileInfo::exists(socket); })) {
            return u"dbus-daemon did not start"_s;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(u"unix:path="_s + socket));
        // --unlock reads the login keyring's password from standard input and creates the
        // keyring with it; with no input at all it creates none.
        keyringPid_ = spawn({keyring, u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s},
                            "test-only-password");
        if (keyringPid_ < 0 || !waitFor(secretsNameOwned)) {
            return u"gnome-keyring-daemon did not take org.freedesktop.secrets"_s;
        }
        return {};
    }

    static inline QTemporaryDir *root_ = nullptr;
    static inline QString skipReason_;
    static inline pid_t busPid_ = -1;
    static inline pid_t keyringPid_ = -1;
};

// Name and attribute must match those of the items the store writes, or the direct calls find
// nothing. The zeroed rest of the attributes ends the list with a null name.
const SecretSchema &keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.marvex.Monitor.Key";
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return schema;
}

// Reads the key around the store under test. A missing item and an error both give an empty array,
// so a comparison with a real key fails.
QByteArray lookupDirectly()
{
    GError *error = nullptr;
    gchar *text = secret_password_lookup_sync(&keySchema(), nullptr, &error, "purpose",
                                              "options-password", nullptr);
    if (error) {
        g_error_free(error);
    }
    const QByteArray value = text ? QByteArray(text) : QByteArray();
    secret_password_free(text);
    return value;
}

// Each test starts with no key in the keyring and no key file.
class KeyringTest : public PrivateKeyring {
protected:
    void SetUp() override
    {
        PrivateKeyring::SetUp();
        // GTEST_SKIP in the base returns only from the base's SetUp. Without this check the code
        // below would go on, and when the daemons are not installed start() has returned before
        // changing HOME, so the key file removed would be the user's own.
        if (IsSkipped()) {
            return;
        }
        clearDirectly();
        QFile::remove(FileKeyStore::defaultPath());
        ASSERT_TRUE(work_.isValid());
    }

    QString optionsPath() const { return work_.filePath(u"options.ini"_s); }

    // One start of the program: read options.ini, maybe edit fields, save. The password field
    // is what the load gave, unless the user types one.
    struct Run {
        QString chatId;                   // typed into the chat id field when not empty
        std::optional<QString> password;  // typed into the password field when set
    };
    std::optional<QString> run(const Run &r)
    {
        std::unique_ptr<KeyStore> keys = defaultKeyStore();
        StoredPassword stored(*keys);
        QStringList lines = readOptionsFile(optionsPath()).lines;
        while (lines.size() < 4) {
            lines << QString();
        }
        const std::optional<QString> loaded = stored.load(lines[2]);
        QString field = loaded.value_or(QString());
        if (r.password) {
            field = *r.password;
            // A failed load leaves the field empty too, so the text alone cannot tell an untouched
            // field from one the user cleared.
            stored.edited();
        }
        if (!r.chatId.isEmpty()) {
            lines[0] = r.chatId;
        }
        writeOptionsFile(optionsPath(), {lines[0], lines[1], stored.lineToSave(field), lines[3]});
        return loaded;
    }

    QString storedLine3() const { return readOptionsLines(optionsPath()).value(2); }

    static void clearDirectly();

    QTemporaryDir work_;
};

// The keyring gone for one run: a session without a D-Bus session bus.
class NoSessionBus {
public:
    NoSessionBus() : address_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // No note of whether the variable was set is needed: start() set it before a test could run.
    ~NoSessionBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", address_); }
    NoSessionBus(const NoSessionBus &) = delete;
    NoSessionBus &operator=(const NoSessionBus &) = delete;

private:
    QByteArray address_;
};

void KeyringTest::clearDirectly()
{
    GError *error = nullptr;
    secret_password_clear_sync(&keySchema(), nullptr, &error, "purpose", "options-password",
                               nullptr);
    if (error) {
        g_error_free(error);
    }
}

}  // namespace

TEST_F(KeyringTest, KeyIsMadeInTheSecretServiceAndNoKeyFileBesideIt)
{
    ASSERT_TRUE(SecretServiceKeyStore::sessionBusConfigured());
    SecretServiceKeyStore service;
    EXPECT_EQ(service.find().outcome, KeyLookup::Outcome::Absent)
        << service.find().reason.toStdString();

    const KeyLookup key = service.findOrCreate();
    ASSERT_TRUE(key.isFound()) << key.reason.toStdString();
    EXPECT_EQ(key.key.size(), 32);
    // The stored secret is the base64 text of the 32 bytes, since libsecret's password calls carry
    // null-terminated text and a raw key may hold a zero byte.
    EXPECT_EQ(lookupDirectly(), key.key.toBase64());
    EXPECT_EQ(SecretServiceKeyStore().find().key, key.key);

    const QString line = PasswordProtector(*defaultKeyStore()).protect(u"secret"_s);
    EXPECT_EQ(PasswordProtector(service).unprotect(line), u"secret"_s);
    EXPECT_EQ(PasswordProtector(*defaultKeyStore()).unprotect(line), u"secret"_s);
    EXPECT_FALSE(QFileInfo::exists(FileKeyStore::defaultPath()))
        << "with a Secret Service answering, no key file is made";

    NoSessionBus gone;
    const KeyLookup none = SecretServiceKeyStore().find();
    EXPECT_EQ(none.outcome, KeyLookup::Outcome::NoService);
    EXPECT_FALSE(none.reason.isEmpty());
}

// With the keyring, without it (only the chat id changed), with it again.
TEST_F(KeyringTest, PasswordThatCannotBeUnprotectedIsKeptByteForByteUntilTyped)
{
    run({u"1"_s, u"пароль"_s});
    const QString protectedLine = storedLine3();
    ASSERT_TRUE(PasswordProtector::isProtected(protectedLine));
    {
        NoSessionBus gone;
        EXPECT_EQ(run({u"2"_s, std::nullopt}), std::nullopt);
        EXPECT_EQ(readOptionsLines(optionsPath()).value(0), u"2"_s);
        EXPECT_EQ(storedLine3(), protectedLine) << "the save of another field wiped line 3";
        EXPECT_FALSE(QFileInfo::exists(FileKeyStore::defaultPath()));
    }
    EXPECT_EQ(run({u"3"_s, std::nullopt}), u"пароль"_s);

    // Typed anew while the keyring is away: the new password is what is stored.
    {
        NoSessionBus gone;
        QFile::remove(FileKeyStore::defaultPath());
        writeOptionsFile(optionsPath(), {u"4"_s, QString(), protectedLine, u"1"_s});
        EXPECT_EQ(run({QString(), u"новый"_s}), std::nullopt);
        EXPECT_NE(storedLine3(), protectedLine);
        // Still no bus: the password opens with the key file that the run before had to create.
        EXPECT_EQ(run({}), u"новый"_s);
    }
}

// Saved while no Secret Service answered (the file's key), then read and saved with one: the
// password opens with either key, moves to the Secret Service's key (made there if it has
// none yet), and the key file stays.
TEST_F(KeyringTest, PasswordProtectedWithTheFileKeyOpensAndMovesToTheServiceKey)
{
    const QString keyFile = FileKeyStore::defaultPath();
    for (const bool serviceHadAKey : {true, false}) {
        SCOPED_TRACE(serviceHadAKey ? "the Secret Service held a key" : "it held none yet");
        clearDirectly();
        QFile::remove(keyFile);
        if (serviceHadAKey) {
            ASSERT_TRUE(SecretServiceKeyStore().findOrCreate().isFound());
        }
        {
            NoSessionBus gone;
            run({u"1"_s, u"пароль"_s});
        }
        FileKeyStore file(keyFile);
        const KeyLookup fileKey = file.find();
        ASSERT_TRUE(fileKey.isFound());
        SecretServiceKeyStore service;
        EXPECT_EQ(PasswordProtector(file).unprotect(storedLine3()), u"пароль"_s);
        // The file's key alone opens the line at this point, so the next run can succeed only by
        // trying that key as well as the service's.
        EXPECT_EQ(PasswordProtector(service).unprotect(storedLine3()), std::nullopt);

        EXPECT_EQ(run({u"2"_s, std::nullopt}), u"пароль"_s) << "only one of the two keys was tried";
        EXPECT_EQ(PasswordProtector(service).unprotect(storedLine3()), u"пароль"_s)
            << "the next save must protect with the Secret Service's key";
        EXPECT_EQ(FileKeyStore(keyFile).find().key, fileKey.key)
            << "the file key was deleted or replaced";
        EXPECT_EQ(run({u"3"_s, std::nullopt}), u"пароль"_s);
    }
}

// A keyring that takes the bus name and never answers costs each call its limit and no more;
// the password stays in the file as it was, and once the keyring answers again it opens.
TEST_F(KeyringTest, KeyringThatStopsAnsweringIsGivenUpAtTheLimitAndUsedWhenItAnswersAgain)
{
    run({u"1"_s, u"пароль"_s});
    const QString protectedLine = storedLine3();
    const QByteArray key = SecretServiceKeyStore().find().key;
    ASSERT_EQ(key.size(), 32);
    {
        Unresponsive stopped;
        // 300 ms keeps this call short; run() below goes through defaultKeyStore() and so uses the
        // limit that applies there.
        const KeyLookup late = SecretServiceKeyStore(std::chrono::milliseconds(300)).find();
        EXPECT_EQ(late.outcome, KeyLookup::Outcome::NoService);
        EXPECT_EQ(late.reason, u"служба паролей (Secret Service) не ответила вовремя"_s);

        EXPECT_EQ(run({u"2"_s, std::nullopt}), std::nullopt);
        EXPECT_EQ(storedLine3(), protectedLine) << "the save of another field wiped line 3";
    }
    EXPECT_EQ(SecretServiceKeyStore().find().key, key);
    EXPECT_EQ(run({u"3"_s, std::nullopt}), u"пароль"_s);
}
