#include "platform/SingleInstance.h"

#include "platform/windows/AccountSid.h"

#include "platform/File.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace marvex {

QString SingleInstance::kernelObjectName(QString &problem)
{
    const std::optional<AccountSid> account = AccountSid::ofThisProcess(problem);
    const QString sid = account ? account->text() : QString();
    if (account && sid.isEmpty()) {
        problem = systemReason(int(::GetLastError()));
    }
    return sid.isEmpty() ? QString() : QStringLiteral("Local\\marvex-monitor-") + sid;
}

// The named event while this is the running instance; a later start sets it.
struct SingleInstance::Channel {
    ~Channel()
    {
        notifier.reset();
        if (event) {
            ::CloseHandle(event);
        }
    }

    HANDLE event = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
};

// The environment names no folder here: the event lives in the session's own namespace.
SingleInstance::SingleInstance(const QProcessEnvironment &, QObject *parent)
    : QObject(parent), channel_(std::make_unique<Channel>())
{
    socketPath_ = kernelObjectName(problem_);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Start SingleInstance::claim()
{
    if (socketPath_.isEmpty()) {
        return Start::First;
    }
    const std::wstring name = socketPath_.toStdWString();
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event) {
        // Someone else's object of that name (another account in this session): run unguarded.
        problem_ = QStringLiteral("%1: %2").arg(socketPath_, systemReason(int(::GetLastError())));
        return Start::First;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // The running one may bring its window to the front although this process has the focus.
        ::AllowSetForegroundWindow(ASFW_ANY);
        ::SetEvent(event);
        ::CloseHandle(event);
        return Start::AlreadyRunning;
    }
    channel_->event = event;
    channel_->notifier = std::make_unique<QWinEventNotifier>(event);
    connect(channel_->notifier.get(), &QWinEventNotifier::activated, this,
            &SingleInstance::showRequested);
    return Start::First;
}

}  // namespace marvex
