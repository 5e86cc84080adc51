/*
 * Reads the account's SID from the process token and keeps its own copy of the bytes, which text()
 * turns into the string form. Failures are reported as the name of the call followed by the
 * system's reason.
 */
#include "platform/windows/AccountSid.h"

#include "platform/File.h"

#include <sddl.h>

namespace marvex {

std::optional<AccountSid> AccountSid::ofThisProcess(QString &failure)
{
    const auto failed = [&failure](const char *call) {
        failure =
            QString::fromLatin1(call) + QStringLiteral(": ") + systemReason(int(::GetLastError()));
        return std::nullopt;
    };
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return failed("OpenProcessToken");
    }
    // The SID is stored behind the TOKEN_USER structure in the same buffer, hence the extra room
    // for the longest one.
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = ::GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    const DWORD err = ::GetLastError();
    ::CloseHandle(token);
    if (!known) {
        ::SetLastError(err);
        return failed("GetTokenInformation");
    }
    const PSID sid = reinterpret_cast<TOKEN_USER *>(user)->User.Sid;
    AccountSid account;
    // User.Sid points into the local buffer, so the bytes must be copied before returning.
    account.bytes_.resize(::GetLengthSid(sid));
    if (!::CopySid(DWORD(account.bytes_.size()), account.bytes_.data(), sid)) {
        return failed("CopySid");
    }
    return account;
}

QString AccountSid::text() const
{
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(const_cast<unsigned char *>(bytes_.data()), &text)) {
        return {};
    }
    const QString sid = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace marvex
