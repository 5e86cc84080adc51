// The end-to-end runs under Wine use it around the program:
//   wine-desktop ready  waits until Wine's desktop (explorer, with its tray) is up, so the
//                       program finds a tray and its windows are on a desktop others can see;
//   wine-desktop end    once a line arrives on its standard input, ends the session for
//                       marvex-monitor.exe the way Windows does: each top-level window of the
//                       program gets WM_QUERYENDSESSION, then WM_ENDSESSION. It stands in for
//                       the SIGTERM the Linux program gets. It is started early, at the real
//                       pace, as a Wine process started late on the fast clock may find no
//                       desktop.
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

int ready()
{
    // Asking for the desktop window is what starts Wine's explorer when it is not running.
    ::GetDesktopWindow();
    return awaitWindow([] { return ::FindWindowW(L"Shell_TrayWnd", nullptr); }) ? 0 : 2;
}

int end()
{
    ::GetDesktopWindow();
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
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&of));
    DWORD_PTR answer = 0;
    for (HWND hwnd : of.windows) {
        ::SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                              &answer);
    }
    for (HWND hwnd : of.windows) {
        ::SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                              &answer);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "ready") == 0) {
        return ready();
    }
    if (argc == 2 && std::strcmp(argv[1], "end") == 0) {
        return end();
    }
    return 1;
}
