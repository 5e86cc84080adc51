#include "settings/FileKeyStore.h"
#include "settings/PasswordProtector.h"
#include "settings/SecretServiceKeyStore.h"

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
        stop(keyringPid_);
        stop(busPid_);
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.isEmpty())
            GTEST_SKIP() << skipReason_.toStdString();
    }

    static QString dir(const QString &name) { return root_->filePath(name); }

private:
    static pid_t spawn(const QStringList &args, const QByteArray &input = {})
    {
        const QByteArray log = QFile::encodeName(dir(QFileInfo(args[0]).fileName() + u".log"_s));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<QByteArray> storage;
        std::vector<char *> argv;
        for (const QString &a : args)
            storage.push_back(QFile::encodeName(a));
        for (QByteArray &a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (rc == 0 && !input.isEmpty())
            (void)!::write(in[1], input.constData(), input.size());
        ::close(in[1]);
        return rc == 0 ? pid : -1;
    }

    static void stop(pid_t &pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    static bool waitFor(const std::function<bool()> &ready)
    {
        for (int i = 0; i < 100; ++i) {
            if (ready())
                return true;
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
                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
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

    static QString start()
    {
        const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (busDaemon.isEmpty() || keyring.isEmpty())
            return u"dbus-daemon or gnome-keyring-daemon is not installed"_s;
        for (const QString &sub : {u"home"_s, u"data"_s, u"config"_s, u"cache"_s, u"run"_s})
            QDir(root_->path()).mkdir(sub);
        QFile::setPermissions(dir(u"run"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", QFile::encodeName(dir(u"home"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir(u"data"_s)));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir(u"config"_s)));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir(u"cache"_s)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir(u"run"_s)));
        qunsetenv("DISPLAY");
        const QString socket = dir(u"run/test-bus"_s);
        busPid_ = spawn({busDaemon, u"--session"_s, u"--nofork"_s,
                         u"--address=unix:path="_s + socket});
        if (busPid_ < 0 || !waitFor([&] { return QFileInfo::exists(socket); }))
            return u"dbus-daemon did not start"_s;
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(u"unix:path="_s + socket));
        // --unlock reads the login keyring's password from standard input and creates the
        // keyring with it; with no input at all it creates none.
        keyringPid_ = spawn({keyring, u"--foreground"_s, u"--unlock"_s,
                             u"--components=secrets"_s},
                            "test-only-password");
        if (keyringPid_ < 0 || !waitFor(secretsNameOwned))
            return u"gnome-keyring-daemon did not take org.freedesktop.secrets"_s;
        return {};
    }

    static inline QTemporaryDir *root_ = nullptr;
    static inline QString skipReason_;
    static inline pid_t busPid_ = -1;
    static inline pid_t keyringPid_ = -1;
};

QByteArray lookupDirectly()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.marvex.Monitor.Key";
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    GError *error = nullptr;
    gchar *text = secret_password_lookup_sync(&schema, nullptr, &error, "purpose",
                                              "options-password", nullptr);
    if (error)
        g_error_free(error);
    const QByteArray value = text ? QByteArray(text) : QByteArray();
    secret_password_free(text);
    return value;
}

}  // namespace

// One test, in order: the keyring starts empty and the steps build on each other.
TEST_F(PrivateKeyring, KeyLivesInTheSecretServiceAndAnEarlierFileKeyStaysInUse)
{
    ASSERT_TRUE(SecretServiceKeyStore::SessionBusConfigured());

    // A key file from a run without the service: its passwords must stay readable.
    const QString keyFile = FileKeyStore::DefaultPath();
    const std::optional<QByteArray> fileKey = FileKeyStore(keyFile).key(true);
    ASSERT_TRUE(fileKey.has_value());
    EXPECT_EQ(DefaultKeyStore()->key(true), fileKey);
    EXPECT_TRUE(lookupDirectly().isEmpty()) << "the file key must not be replaced in the keyring";
    ASSERT_TRUE(QFile::remove(keyFile));

    SecretServiceKeyStore service;
    EXPECT_EQ(service.key(false), std::nullopt);
    EXPECT_TRUE(service.answered()) << service.failure().toStdString();

    const std::optional<QByteArray> key = service.key(true);
    ASSERT_TRUE(key.has_value()) << service.failure().toStdString();
    EXPECT_EQ(key->size(), 32);
    EXPECT_EQ(lookupDirectly(), key->toBase64());
    EXPECT_EQ(SecretServiceKeyStore().key(false), key);

    std::unique_ptr<KeyStore> preferred = DefaultKeyStore();
    const QString line = PasswordProtector(*preferred).protect(u"secret"_s);
    EXPECT_EQ(preferred->key(false), key);
    EXPECT_EQ(PasswordProtector(*DefaultKeyStore()).unprotect(line), u"secret"_s);
    EXPECT_FALSE(QFileInfo::exists(keyFile))
            << "with a Secret Service answering, no key file is made";
}
