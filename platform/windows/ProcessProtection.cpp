#include "platform/ProcessProtection.h"

#include "platform/windows/AccountSid.h"

#include "platform/File.h"

#include <vector>

#include <windows.h>
#include <aclapi.h>

// From werapi.h, which in this MinGW does not compile on its own (it lacks HREPORT); the
// function is kernel32's.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD kWerNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP

namespace marvex {

namespace {

// What the user's other programs need of this one: to list it, wait for it and end it (a task
// manager, an installer closing it). Reading or writing its memory, starting a thread in it and
// taking copies of its handles are not granted: each would hand them the password. SYSTEM keeps
// everything, as in the process's default security.
constexpr DWORD kUserAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

QString failedCall(const char *call, DWORD err)
{
    return QString::fromLatin1(call) + QStringLiteral(": ") + systemReason(int(err));
}

// The process's own handle keeps every right whatever its security says; every other opener,
// the user's own programs included, gets what the security grants. The owner may still change
// it (WRITE_DAC), which a program that means to can do first, and the threads keep the default
// security of the user's objects: this keeps out the casual reader of another process's memory
// and the dump taken from outside, not a program bent on this one.
QString restrictProcessAccess()
{
    QString failure;
    std::optional<AccountSid> account = AccountSid::ofThisProcess(failure);
    if (!account) {
        return failure;
    }
    const PSID userSid = account->sid();

    alignas(SID) unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize)) {
        return failedCall("CreateWellKnownSid", ::GetLastError());
    }

    const DWORD aclSize = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(userSid)
                          + ::GetLengthSid(systemSid);
    std::vector<DWORD> storage((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto *acl = reinterpret_cast<PACL>(storage.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION)) {
        return failedCall("InitializeAcl", ::GetLastError());
    }
    if (!::AddAccessAllowedAce(acl, ACL_REVISION, kUserAccess, userSid)
        || !::AddAccessAllowedAce(acl, ACL_REVISION, PROCESS_ALL_ACCESS, systemSid)) {
        return failedCall("AddAccessAllowedAce", ::GetLastError());
    }
    const DWORD set = ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    return set == ERROR_SUCCESS ? QString() : failedCall("SetSecurityInfo", set);
}

// A crash ends the process on the spot: Windows Error Reporting, which would otherwise write
// its memory into a report or start a postmortem debugger (AeDebug) that takes a dump, never
// sees it.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS *info)
{
    ::TerminateProcess(::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// The per-user exclusion from error reporting (WerAddExcludedApplication) is not used: it is a
// lasting registry entry that names every program of that file name and outlives this copy,
// which promises to keep everything beside itself. The process's error mode is not changed
// either: every program it starts (the browser for the mailbox) would inherit it.
QStringList closeProcessMemory()
{
    QStringList failed;
    const QString access = restrictProcessAccess();
    if (!access.isEmpty()) {
        failed << access;
    }
    ::SetUnhandledExceptionFilter(endWithoutReport);
    // Crashes that no filter sees (a fail-fast exit) still go to error reporting: its report
    // is to hold no heap, where the secrets are.
    const HRESULT flags = ::WerSetFlags(kWerNoHeap);
    if (FAILED(flags)) {
        failed << failedCall("WerSetFlags", DWORD(flags));
    }
    return failed;
}

// Windows raises no signal on a write to a closed pipe: the write fails and is counted.
void ignoreBrokenPipes() {}

}  // namespace marvex
