#include "settings/PasswordProtector.h"

#include "core/Error.h"
#include "http/TlsBackend.h"

namespace marvex {

namespace {

constexpr QLatin1String kPrefix("mxp1:");
// The form the Windows build writes (its system's per-user protection): protected, but only
// that system can open it.
constexpr QLatin1String kWindowsPrefix("mxw1:");
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds a protected line to its use: the same key protecting something else cannot be swapped in.
const QByteArray kAssociatedData("marvex-monitor options.ini line 3");

std::optional<QByteArray> decodePayload(const QString &line)
{
    if (!line.startsWith(kPrefix)) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(line.mid(kPrefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    return decoded.decoded;
}

bool isWindowsForm(const QString &line)
{
    if (!line.startsWith(kWindowsPrefix)) {
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(line.mid(kWindowsPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && !decoded.decoded.isEmpty();
}

}  // namespace

PasswordProtector::PasswordProtector(KeyStore &keys) : keys_(keys) {}

bool PasswordProtector::isProtected(const QString &line)
{
    return decodePayload(line).has_value() || isWindowsForm(line);
}

QString PasswordProtector::protect(const QString &password)
{
    if (password.isEmpty()) {
        return {};
    }
    const KeyLookup key = keys_.findOrCreate();
    if (!key.isFound() || key.key.size() != kKeySize) {
        const QString why =
            key.reason.isEmpty() ? QStringLiteral("ключ шифрования недоступен") : key.reason;
        throw Error(QStringLiteral("Не удалось защитить пароль для файла настроек: %1").arg(why));
    }
    std::optional<QByteArray> sealed;
    try {
        sealed = tlsBackend().seal(key.key, kAssociatedData, password.toUtf8());
    } catch (const Error &e) {
        throw Error(
            QStringLiteral("Не удалось защитить пароль для файла настроек: %1").arg(e.message()));
    }
    if (!sealed) {
        throw Error(QStringLiteral("Не удалось защитить пароль для файла настроек: "
                                   "ошибка шифрования OpenSSL"));
    }
    return QString(kPrefix) + QString::fromLatin1(sealed->toBase64());
}

// The tag of GCM tells the key that protected the line: a wrong key fails to open it.
std::optional<QString> PasswordProtector::unprotect(const QString &line)
{
    if (isWindowsForm(line)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> payload = decodePayload(line);
    if (!payload) {
        return line;
    }
    const QList<QByteArray> keys = keys_.heldKeys();
    if (keys.isEmpty()) {
        return std::nullopt;
    }
    // A backend that cannot be loaded opens nothing; its reason has gone out as a warning.
    const TlsBackend *backend = nullptr;
    try {
        backend = &tlsBackend();
    } catch (const Error &) {
        return std::nullopt;
    }
    // A key of another size opens nothing: the backend refuses it.
    for (const QByteArray &key : keys) {
        if (const std::optional<QByteArray> plain = backend->open(key, kAssociatedData, *payload)) {
            return QString::fromUtf8(*plain);
        }
    }
    return std::nullopt;
}

}  // namespace marvex
