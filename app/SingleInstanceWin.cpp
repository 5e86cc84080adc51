/*
 * Keeps one copy per user and logon session by means of a named event. The constructor builds the
 * name from the account's SID; claim() then creates the event and either listens on it or, when it
 * existed already, signals it and reports a running copy. Without a name or an event the start
 * counts as First, with the reason left in problem_.
 */
#include "app/SingleInstance.h"

#include "settings/PosixFile.h"

#include <QWinEventNotifier>

#include <windows.h>
#include <sddl.h>

namespace marvex {

namespace {

QString accountSid(QString &problem)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        problem = SystemReason(int(::GetLastError()));
        return {};
    }
    // The SID itself is stored behind the TOKEN_USER in the same buffer, so the struct's size
    // alone would not do.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    QString sid;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        wchar_t *text = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            ::LocalFree(text);
        }
    }
    if (sid.isEmpty())
        problem = SystemReason(int(::GetLastError()));
    ::CloseHandle(token);
    return sid;
}

}  // namespace

QString SingleInstance::ObjectName(QString &problem)
{
    const QString sid = accountSid(problem);
    return sid.isEmpty() ? QString() : QStringLiteral("Local\\marvex-monitor-") + sid;
}

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    name_ = ObjectName(problem_);
}

SingleInstance::~SingleInstance()
{
    // The notifier waits on the event's handle, so it must go before the handle is closed.
    delete notifier_;
    if (event_)
        ::CloseHandle(event_);
}

SingleInstance::Start SingleInstance::claim()
{
    if (name_.isEmpty())
        return Start::First;
    const std::wstring name = name_.toStdWString();
    event_ = ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event_) {
        // Someone else's object of that name (another account in this session): run unguarded.
        problem_ = QStringLiteral("%1: %2").arg(name_, SystemReason(int(::GetLastError())));
        return Start::First;
    }
    // CreateEventW returns a valid handle for an existing event too; only the last error tells the
    // cases apart, so no other API call may come between.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // The running one may bring its window to the front although this process has the focus.
        ::AllowSetForegroundWindow(ASFW_ANY);
        ::SetEvent(event_);
        ::CloseHandle(event_);
        event_ = nullptr;
        return Start::AlreadyRunning;
    }
    notifier_ = new QWinEventNotifier(event_);
    connect(notifier_, &QWinEventNotifier::activated, this, &SingleInstance::showRequested);
    return Start::First;
}

}  // namespace marvex
