/*
 * Finds or makes the 32-byte password key in the Secret Service, with libsecret loaded at run time
 * and called through the pointers in Libsecret. find() checks the session bus and then the library
 * before lookup() may use a pointer; store() is reached from findOrCreate() after such a find()
 * has answered Absent. Each blocking call runs under a Watchdog that cancels it at the timeout.
 * Failures come back as NoService with a reason, which lets the caller turn to another store.
 */
#include "settings/posix/SecretServiceKeyStore.h"

#include <QFileInfo>
#include <QString>

#include "core/Error.h"
#include "core/posix/SharedLibrary.h"
#include "http/TlsBackend.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#undef signals  // Qt's keyword clashes with a member name in the GDBus headers
#include <libsecret/secret.h>

namespace marvex {

namespace {

constexpr int kKeySize = 32;
constexpr const char *kPurpose = "options-password";
constexpr const char *kLibrary = "libsecret-1.so.0";

// libsecret and the GLib it brings (GIO, GObject and theirs) are loaded at the first use, not
// at start: most starts read a plain or no password line and need no key at all.
struct Libsecret {
    // The types are taken from the libsecret and GLib headers, so a call through a pointer is
    // checked like a direct one. All pointers are null until load() binds them.
    decltype(&::secret_password_lookup_sync) lookup = nullptr;
    decltype(&::secret_password_store_sync) store = nullptr;
    decltype(&::secret_password_free) passwordFree = nullptr;
    decltype(&::g_cancellable_new) cancellableNew = nullptr;
    decltype(&::g_cancellable_cancel) cancel = nullptr;
    decltype(&::g_object_unref) unref = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    decltype(&::g_io_error_quark) ioErrorQuark = nullptr;
    QString missing;  // why it could not be loaded; empty when every function is there

    static const Libsecret &get()
    {
        // Loaded once, and the static's initialisation is guarded against threads that arrive
        // together. A failed load is kept as well, so the library is not tried again in this run.
        static const Libsecret lib = load();
        return lib;
    }

private:
    static Libsecret load()
    {
        Libsecret lib;
        SharedLibrary library(kLibrary);
        if (!library.isOpen()) {
            lib.missing = QStringLiteral("служба паролей (Secret Service) недоступна: не "
                                         "загружена библиотека %1")
                              .arg(QLatin1String(kLibrary));
            return lib;
        }
        library.bind(lib.lookup, "secret_password_lookup_sync");
        library.bind(lib.store, "secret_password_store_sync");
        library.bind(lib.passwordFree, "secret_password_free");
        library.bind(lib.cancellableNew, "g_cancellable_new");
        library.bind(lib.cancel, "g_cancellable_cancel");
        library.bind(lib.unref, "g_object_unref");
        library.bind(lib.errorFree, "g_error_free");
        library.bind(lib.ioErrorQuark, "g_io_error_quark");
        // One absent function is enough to set missing, and find() then turns the whole library
        // down, so a half-bound table is not called.
        if (const char *missing = library.firstMissing()) {
            lib.missing = QStringLiteral("служба паролей (Secret Service) недоступна: в "
                                         "библиотеке %1 нет %2")
                              .arg(QLatin1String(kLibrary), QLatin1String(missing));
        }
        return lib;
    }
};

const SecretSchema *keySchema()
{
    // Zeroed first, so that the entry after "purpose" has a null name, which ends the attribute
    // list.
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
              // The lock is held except while waiting, so finished_ cannot change between the test
              // of the predicate and the start of the wait.
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, timeout, [this] { return finished_; })) {
                  // Reached when the time has run out with finished_ still false; the blocked call
                  // then returns with a cancelled error, which describe() words as a late answer.
                  Libsecret::get().cancel(cancellable);
              }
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
        // Waits for the thread, which uses this object's members and the GCancellable; both must
        // outlive it.
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Must stay the last member: its thread starts at once and needs the mutex, the condition and
    // the flag already constructed.
    std::thread thread_;
};

// Owns one reference to a GCancellable. Creating one calls through Libsecret, so missing must have
// been found empty before.
struct Cancellable {
    GCancellable *ptr = Libsecret::get().cancellableNew();
    ~Cancellable() { Libsecret::get().unref(ptr); }
    Cancellable() = default;
    Cancellable(const Cancellable &) = delete;
    Cancellable &operator=(const Cancellable &) = delete;
};

QString describe(const GError *error)
{
    // Compares domain and code by hand, because the G_IO_ERROR macro would call g_io_error_quark()
    // directly and so need GIO at link time. The error must not be null.
    if (error->domain == Libsecret::get().ioErrorQuark() && error->code == G_IO_ERROR_CANCELLED) {
        return QStringLiteral("служба паролей (Secret Service) не ответила вовремя");
    }
    return QStringLiteral("служба паролей (Secret Service) недоступна: %1")
        .arg(QString::fromUtf8(error->message));
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds timeout) : timeout_(timeout)
{
}

bool SecretServiceKeyStore::sessionBusConfigured()
{
    // An address in the environment is enough; otherwise the usual socket is looked for, such as
    // /run/user/1000/bus when XDG_RUNTIME_DIR is /run/user/1000.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

KeyLookup SecretServiceKeyStore::find()
{
    if (!sessionBusConfigured()) {
        return KeyLookup::noService(
            QStringLiteral("нет сеанса D-Bus для службы паролей (Secret Service)"));
    }
    // Comes after the bus check, so a session without a bus does not load the library at all.
    if (!Libsecret::get().missing.isEmpty()) {
        return KeyLookup::noService(Libsecret::get().missing);
    }
    return lookup();
}

KeyLookup SecretServiceKeyStore::findOrCreate()
{
    KeyLookup found = find();
    // Found and NoService both end here. A service that is late or holds a damaged key may still
    // have the key of the saved password, so a new one is made on a clear Absent alone.
    if (found.outcome != KeyLookup::Outcome::Absent) {
        return found;
    }
    return store();
}

KeyLookup SecretServiceKeyStore::lookup()
{
    Cancellable cancellable;
    GError *error = nullptr;
    gchar *text = nullptr;
    {
        // Lives for this one call. The closing brace stops its thread, after which error and text
        // are read and cancellable can be released.
        Watchdog watchdog(cancellable.ptr, timeout_);
        text = Libsecret::get().lookup(keySchema(), cancellable.ptr, &error, "purpose", kPurpose,
                                       nullptr);
    }
    // Must precede the test of text, which is null after a failure too; taken for Absent, a
    // failure would lead findOrCreate() to store a new key.
    if (error) {
        KeyLookup failed = KeyLookup::noService(describe(error));
        Libsecret::get().errorFree(error);
        return failed;
    }
    if (!text) {
        return KeyLookup::absent();
    }
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text), QByteArray::AbortOnBase64DecodingErrors);
    // The text is libsecret's memory and needs its own free function; decoded is a separate copy
    // and stays valid.
    Libsecret::get().passwordFree(text);
    // Text that is not strict base64 fails here, and so does a key of another length, such as 24
    // characters that decode to 16 bytes.
    if (!decoded || decoded.decoded.size() != kKeySize) {
        return KeyLookup::noService(
            QStringLiteral("ключ в службе паролей (Secret Service) повреждён"));
    }
    return KeyLookup::found(decoded.decoded);
}

KeyLookup SecretServiceKeyStore::store()
{
    QByteArray key(kKeySize, Qt::Uninitialized);
    // Reaching the backend may throw; the error becomes a NoService result here, so the caller can
    // still fall back to another store.
    try {
        if (!tlsBackend().randomBytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize)) {
            return KeyLookup::noService(
                QStringLiteral("не удалось получить случайные данные для ключа"));
        }
    } catch (const Error &e) {
        return KeyLookup::noService(e.message());
    }
    const QByteArray text = key.toBase64();
    Cancellable cancellable;
    GError *error = nullptr;
    gboolean stored = FALSE;
    {
        Watchdog watchdog(cancellable.ptr, timeout_);
        // The key goes in as text because the call takes a null-ended string, which raw key bytes
        // could cut short at a zero.
        stored = Libsecret::get().store(
            keySchema(), SECRET_COLLECTION_DEFAULT, "Marvex Monitor: ключ пароля в options.ini",
            text.constData(), cancellable.ptr, &error, "purpose", kPurpose, nullptr);
    }
    // The call can also return false without setting error, so both are tested, and the reason is
    // taken from error only when there is one.
    if (error || !stored) {
        KeyLookup failed = KeyLookup::noService(
            error ? describe(error)
                  : QStringLiteral("служба паролей (Secret Service) не сохранила ключ"));
        if (error) {
            Libsecret::get().errorFree(error);
        }
        return failed;
    }
    // Returns the raw bytes, the same value that lookup() later gets by decoding the stored text.
    return KeyLookup::found(key);
}

}  // namespace marvex
