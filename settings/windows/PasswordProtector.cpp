#include "settings/PasswordProtector.h"

#include "core/Error.h"

#include <windows.h>
#include <dpapi.h>

// Line 3 of options.ini on Windows: "mxw1:" and base64 of a DPAPI blob in the user's scope, so
// only the same Windows account can read it back and no key of our own needs a place. The key
// store is not used here.
namespace marvex {

namespace {

constexpr QLatin1String kPrefix("mxw1:");
// The form the Linux build writes: protected too, yet with a key that is not on this machine.
constexpr QLatin1String kOtherPlatformPrefix("mxp1:");
// Binds a protected line to its use: a DPAPI blob made for something else cannot be swapped in.
const QByteArray kEntropy("marvex-monitor options.ini line 3");

std::optional<QByteArray> payload(const QString &line, QLatin1String prefix)
{
    if (!line.startsWith(prefix)) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(line.mid(prefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        return std::nullopt;
    }
    return decoded.decoded;
}

DATA_BLOB blob(const QByteArray &bytes)
{
    return DATA_BLOB{DWORD(bytes.size()),
                     reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()))};
}

class NoKeyStore : public KeyStore {
public:
    KeyLookup find() override { return KeyLookup::absent(); }
    KeyLookup findOrCreate() override { return KeyLookup::absent(); }
};

}  // namespace

std::unique_ptr<KeyStore> defaultKeyStore() { return std::make_unique<NoKeyStore>(); }

PasswordProtector::PasswordProtector(KeyStore &keys) : keys_(keys) {}

bool PasswordProtector::isProtected(const QString &line)
{
    return payload(line, kPrefix) || payload(line, kOtherPlatformPrefix);
}

QString PasswordProtector::protect(const QString &password)
{
    if (password.isEmpty()) {
        return {};
    }
    const QByteArray plain = password.toUtf8();
    DATA_BLOB in = blob(plain);
    DATA_BLOB entropy = blob(kEntropy);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        throw Error(QStringLiteral("Не удалось защитить пароль для файла настроек: "
                                   "ошибка Windows %1")
                        .arg(::GetLastError()));
    }
    const QByteArray sealed(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    ::LocalFree(out.pbData);
    return QString(kPrefix) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> PasswordProtector::unprotect(const QString &line)
{
    if (!isProtected(line)) {
        return line;
    }
    const std::optional<QByteArray> sealed = payload(line, kPrefix);
    if (!sealed) {
        return std::nullopt;
    }
    DATA_BLOB in = blob(*sealed);
    DATA_BLOB entropy = blob(kEntropy);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
        return std::nullopt;
    }
    const QByteArray plain(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return QString::fromUtf8(plain);
}

}  // namespace marvex
