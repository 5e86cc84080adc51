/*
 * Keeps a 32-byte key as base64 text in the desktop's password service, through libsecret's
 * blocking calls. find() looks for a session bus before it goes to lookup(), and findOrCreate()
 * goes on to store() when the answer is Absent. lookup() and store() each run their call under a
 * Watchdog, whose thread cancels it at the timeout, and turn a failure into a NoService result
 * with a reason in words.
 */
#include "settings/SecretServiceKeyStore.h"

#include <QFileInfo>
#include <QString>

#include <openssl/rand.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#undef signals  // Qt's keyword clashes with a member name in the GDBus headers
#include <libsecret/secret.h>

namespace marvex {

namespace {

constexpr int kKeySize = 32;
constexpr const char *kPurpose = "options-password";

// The zeroed attributes after "purpose" end the list. The static object lives until the program
// ends, so the returned pointer stays valid between calls.
const SecretSchema *keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.marvex.Monitor.Key";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Cancels a libsecret call that has not come back within the timeout; the sync calls honour
// their GCancellable from any thread.
class Watchdog {
public:
    Watchdog(GCancellable *cancellable, std::chrono::milliseconds timeout)
        : thread_([this, cancellable, timeout] {
              std::unique_lock lock(mutex_);
              // The predicate is tested before the wait as well, so a call that finishes before
              // this thread gets going is not missed.
              if (!done_.wait_for(lock, timeout, [this] { return finished_; }))
                  g_cancellable_cancel(cancellable);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        // Once the thread is joined no cancel can come any more, so the caller may release the
        // GCancellable.
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last: the thread starts during construction and uses the three members above.
    std::thread thread_;
};

struct Cancellable {
    GCancellable *ptr = g_cancellable_new();
    ~Cancellable() { g_object_unref(ptr); }
    Cancellable() = default;
    Cancellable(const Cancellable &) = delete;
    Cancellable &operator=(const Cancellable &) = delete;
};

QString describe(const GError *error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return QStringLiteral("служба паролей (Secret Service) не ответила вовремя");
    return QStringLiteral("служба паролей (Secret Service) недоступна: %1")
            .arg(QString::fromUtf8(error->message));
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds timeout)
    : timeout_(timeout)
{
}

bool SecretServiceKeyStore::SessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

KeyLookup SecretServiceKeyStore::find()
{
    if (!SessionBusConfigured())
        return KeyLookup::noService(
                QStringLiteral("нет сеанса D-Bus для службы паролей (Secret Service)"));
    return lookup();
}

// A damaged key or a failing service is returned as it is, since storing a new key then could
// replace the one that protects the saved password. Lookup and store have a timeout each, so with
// 5 seconds this can take about 10.
KeyLookup SecretServiceKeyStore::findOrCreate()
{
    KeyLookup found = find();
    if (found.outcome != KeyLookup::Outcome::Absent)
        return found;
    return store();
}

KeyLookup SecretServiceKeyStore::lookup()
{
    Cancellable cancellable;
    GError *error = nullptr;
    gchar *text = nullptr;
    {
        // The block ends the watchdog before the result is examined and before cancellable,
        // declared outside it, is released.
        Watchdog watchdog(cancellable.ptr, timeout_);
        text = secret_password_lookup_sync(keySchema(), cancellable.ptr, &error, "purpose",
                                           kPurpose, nullptr);
    }
    // Tested before text, because a null text without an error means that there is no such item.
    if (error) {
        KeyLookup failed = KeyLookup::noService(describe(error));
        g_error_free(error);
        return failed;
    }
    if (!text)
        return KeyLookup::absent();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    secret_password_free(text);
    // A whole key is 44 characters of base64 that decode to 32 bytes; other sizes count as damage,
    // not as Absent, so findOrCreate() does not overwrite the item.
    if (!decoded || decoded.decoded.size() != kKeySize)
        return KeyLookup::noService(
                QStringLiteral("ключ в службе паролей (Secret Service) повреждён"));
    return KeyLookup::found(decoded.decoded);
}

KeyLookup SecretServiceKeyStore::store()
{
    QByteArray key(kKeySize, Qt::Uninitialized);
    // The buffer has no defined content until this succeeds, so any result but 1 ends the attempt.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        return KeyLookup::noService(
                QStringLiteral("не удалось получить случайные данные для ключа"));
    const QByteArray text = key.toBase64();
    Cancellable cancellable;
    GError *error = nullptr;
    gboolean stored = FALSE;
    {
        Watchdog watchdog(cancellable.ptr, timeout_);
        // Stored under the same schema and attribute that lookup() asks for, so a later find()
        // gets this item; the null ends the attribute list.
        stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                            "Marvex Monitor: ключ пароля в options.ini",
                                            text.constData(), cancellable.ptr, &error,
                                            "purpose", kPurpose, nullptr);
    }
    if (error || !stored) {
        KeyLookup failed = KeyLookup::noService(
                error ? describe(error)
                      : QStringLiteral("служба паролей (Secret Service) не сохранила ключ"));
        if (error)
            g_error_free(error);
        return failed;
    }
    return KeyLookup::found(key);
}

}  // namespace marvex
