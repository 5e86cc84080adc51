#include "platform/SingleInstance.h"

#include "platform/windows/AccountSid.h"

#include "platform/File.h"

#include <QThread>
#include <QWinEventNotifier>

#include <windows.h>

namespace marvex {

namespace {

// The running instance's second event, set by a start that asks it to end.
std::wstring quitEventName(const QString &name)
{
    return (name + QStringLiteral("-quit")).toStdWString();
}

}  // namespace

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
        quitNotifier.reset();
        for (HANDLE h : {event, quitEvent}) {
            if (h) {
                ::CloseHandle(h);
            }
        }
    }

    HANDLE event = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
    HANDLE quitEvent = nullptr;
    std::unique_ptr<QWinEventNotifier> quitNotifier;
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
    // Without it the program still runs; an installer then finds it running and says so.
    channel_->quitEvent = ::CreateEventW(nullptr, FALSE, FALSE, quitEventName(socketPath_).c_str());
    if (channel_->quitEvent) {
        channel_->quitNotifier = std::make_unique<QWinEventNotifier>(channel_->quitEvent);
        connect(channel_->quitNotifier.get(), &QWinEventNotifier::activated, this,
                &SingleInstance::quitRequested);
    }
    return Start::First;
}

// The instance's first event lives as long as the process that made it: when it can no longer
// be opened, the running instance has ended.
SingleInstance::Quit SingleInstance::requestQuit(std::chrono::milliseconds limit)
{
    if (socketPath_.isEmpty()) {
        return Quit::Unchecked;
    }
    const std::wstring name = socketPath_.toStdWString();
    const auto running = [&name] {
        HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (event) {
            ::CloseHandle(event);
        }
        return event != nullptr || ::GetLastError() != ERROR_FILE_NOT_FOUND;
    };
    HANDLE quit = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, quitEventName(socketPath_).c_str());
    if (!quit) {
        if (!running()) {
            return Quit::NotRunning;
        }
        problem_ = QStringLiteral("%1: %2").arg(socketPath_, systemReason(int(::GetLastError())));
        return Quit::StillRunning;
    }
    ::SetEvent(quit);
    ::CloseHandle(quit);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return Quit::StillRunning;
        }
        QThread::msleep(50);
    }
    return Quit::Ended;
}

}  // namespace marvex
