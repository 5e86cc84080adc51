#include "platform/TerminationSignals.h"

#include "core/RequestGate.h"

#include <thread>

#include <windows.h>

namespace marvex {

namespace {

const wchar_t kClassName[] = L"MarvexMonitorSessionEnd";
const wchar_t kWatchClassName[] = L"MarvexMonitorSessionEndWatch";
HWND g_window = nullptr;
HWND g_watchWindow = nullptr;
std::thread g_watcher;

// Windows ends a session by WM_ENDSESSION to every top-level window and may end the process as
// soon as the message is answered: the window is closed (and a pending save written) before
// the answer, on the GUI thread, while the message is being handled. A hidden top-level window
// of its own receives it even while the program's window is hidden behind the tray icon
// (message-only windows, like the tray icon's, are not told).
LRESULT CALLBACK sessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        auto *owner =
            reinterpret_cast<TerminationSignals *>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (wParam && owner) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);  // one close is enough
            abortAllRequests();  // whatever the close would start gives way too
            emit owner->terminationRequested();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// The GUI thread cannot hear the session end while it waits in a request; this window, on a
// thread of its own, is asked too and makes the request give way, as the signal handler does on
// Linux, so the GUI thread gets to the close in time. An end called off lets requests run again.
LRESULT CALLBACK watchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        abortAllRequests();
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wParam) {
            abortAllRequests();
        } else {
            allowRequests();
        }
        return 0;
    }
    if (message == WM_CLOSE) {
        ::DestroyWindow(hwnd);
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND createWindow(const wchar_t *className, WNDPROC procedure)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    ::RegisterClassW(&windowClass);  // fails harmlessly when a second object registers again
    return ::CreateWindowExW(WS_EX_TOOLWINDOW, className, L"marvex-monitor", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, instance, nullptr);
}

// Returns once the watching window exists (or could not be made).
void startWatcher()
{
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_watcher = std::thread([ready] {
        g_watchWindow = createWindow(kWatchClassName, watchWindowProc);
        ::SetEvent(ready);
        if (!g_watchWindow) {
            return;
        }
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&msg);
        }
    });
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
}

void stopWatcher()
{
    if (g_watchWindow) {
        ::PostMessageW(g_watchWindow, WM_CLOSE, 0, 0);
    }
    if (g_watcher.joinable()) {
        g_watcher.join();
    }
    g_watchWindow = nullptr;
}

}  // namespace

// Without the window the session end goes unheard and the program ends as Windows ends it.
TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    g_window = createWindow(kClassName, sessionWindowProc);
    if (g_window) {
        ::SetWindowLongPtrW(g_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    startWatcher();
}

TerminationSignals::~TerminationSignals()
{
    stopWatcher();
    if (g_window) {
        ::DestroyWindow(g_window);
    }
    g_window = nullptr;
    allowRequests();
}

// No pipe to drain: the window procedure emits the signal itself.
void TerminationSignals::drain() {}

}  // namespace marvex
