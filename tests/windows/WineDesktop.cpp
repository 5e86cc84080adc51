// The end-to-end runs under Wine start it before the program, at the real pace, and keep it
// running beside the program:
//   wine-desktop end    waits until Wine's desktop (explorer, with its tray) is up, so the
//                       program finds a tray and its windows are on a desktop others can see,
//                       and prints "ready". It stays on that desktop until the program has its
//                       own windows there: Wine's server closes a desktop, and its explorer with
//                       it, one second after its last user other than explorer has gone, so on
//                       a loaded machine a program started after a process that only waited
//                       for the desktop found it gone and no explorer of its own in time
//                       ("no driver could be loaded"). Once a line arrives on its standard
//                       input, it ends the session for marvex-monitor.exe the way Windows does:
//                       all top-level windows of the program get WM_QUERYENDSESSION at once,
//                       and once all have answered, WM_ENDSESSION; once the program has ended,
//                       it prints "exit <code>", the program's exit code. It stands in for the
//                       SIGTERM the Linux program gets.
// Exit codes: 0 done, 1 usage, 2 nothing found in time.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Wine's clock may run fast here (the runs preload libfaketime), so the waits count attempts
// rather than time; each attempt also gives the desktop a moment to come up.
constexpr int kAttempts = 3000;
constexpr DWORD kPauseMs = 20;

template <typename Find>
HWND awaitWindow(Find find)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (HWND hwnd = find()) {
            return hwnd;
        }
        ::Sleep(kPauseMs);
    }
    return nullptr;
}

struct ProcessWindows {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param)
{
    auto *of = reinterpret_cast<ProcessWindows *>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == of->pid) {
        of->windows.push_back(hwnd);
    }
    return TRUE;
}

bool desktopReady()
{
    // Asking for the desktop window is what starts Wine's explorer when it is not running.
    ::GetDesktopWindow();
    return awaitWindow([] { return ::FindWindowW(L"Shell_TrayWnd", nullptr); }) != nullptr;
}

// Each answer counts down; the messages are sent without a time limit, as Wine's own session
// end sends them: a message sent with one is taken back from the program's queue when the limit
// passes unanswered, and on the fast clock a limit of seconds passes in a blink, so the program
// would never hear of the end. A window busy for good is the harness's limit to find.
struct Answers {
    std::size_t pending = 0;
    bool all = true;  // every window agreed to end
};

void CALLBACK answered(HWND, UINT message, ULONG_PTR data, LRESULT result)
{
    auto *answers = reinterpret_cast<Answers *>(data);
    --answers->pending;
    if (message == WM_QUERYENDSESSION && !result) {
        answers->all = false;
    }
}

// Tells every window at once, so that a thread busy in a request holds up none of the others
// (the program's own watch window makes that request give way), and waits for all answers or
// for the program's end. Returns whether every window answered yes.
bool tellAll(const std::vector<HWND> &windows, HANDLE process, UINT message, WPARAM wParam)
{
    Answers answers;
    for (HWND hwnd : windows) {
        if (::SendMessageCallbackW(hwnd, message, wParam, ENDSESSION_LOGOFF, answered,
                                   reinterpret_cast<ULONG_PTR>(&answers))) {
            ++answers.pending;
        }
    }
    while (answers.pending > 0) {
        const DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            return answers.all;  // ended before every window answered
        }
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&msg);
        }
    }
    return answers.all;
}

int end()
{
    if (!desktopReady()) {
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) {
        return 1;
    }
    // The program's own session-end window, by its class; the program's other windows are told too.
    const HWND own = awaitWindow([] { return ::FindWindowW(L"MarvexMonitorSessionEnd", nullptr); });
    if (!own) {
        return 2;
    }
    ProcessWindows of{0, {}};
    ::GetWindowThreadProcessId(own, &of.pid);
    const HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, of.pid);
    if (!process) {
        return 2;
    }
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&of));
    const bool agreed = tellAll(of.windows, process, WM_QUERYENDSESSION, 0);
    std::fprintf(stderr, "wine-desktop: %zu windows told of the end, %s\n", of.windows.size(),
                 agreed ? "all agreed" : "not all agreed");
    std::fflush(stderr);
    tellAll(of.windows, process, WM_ENDSESSION, agreed);
    // The program's exit code as Windows has it: Wine's server kills what is left of an ended
    // process's Unix side after a second of its clock, which on the fast clock is a blink, so
    // the Unix exit status may say SIGKILL for a program that ended well.
    DWORD code = 0;
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0
        || !::GetExitCodeProcess(process, &code)) {
        std::fprintf(stderr, "wine-desktop: no exit code: error %lu\n", ::GetLastError());
        return 2;
    }
    std::fprintf(stderr, "wine-desktop: the program ended with %lu\n",
                 static_cast<unsigned long>(code));
    std::fflush(stderr);
    std::printf("exit %lu\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    ::CloseHandle(process);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "end") == 0) {
        return end();
    }
    return 1;
}
