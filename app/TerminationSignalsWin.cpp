#include "app/TerminationSignals.h"

#include <windows.h>

namespace marvex {

namespace {

const wchar_t kClassName[] = L"MarvexMonitorSessionEnd";
HWND g_window = nullptr;

// Windows ends a session by WM_ENDSESSION to every top-level window and may end the process as
// soon as the message is answered: the window is closed (and a pending save written) before
// the answer, on the GUI thread, while the message is being handled. A hidden top-level window
// of its own receives it even while the program's window is hidden behind the tray icon
// (message-only windows, like the tray icon's, are not told).
LRESULT CALLBACK sessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        auto *owner = reinterpret_cast<TerminationSignals *>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (wParam && owner) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);  // one close is enough
            emit owner->terminationRequested();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND createSessionWindow()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    ::RegisterClassW(&windowClass);  // fails harmlessly when a second object registers again
    return ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"marvex-monitor", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, instance, nullptr);
}

}  // namespace

// Without the window the session end goes unheard and the program ends as Windows ends it.
TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    g_window = createSessionWindow();
    if (g_window)
        ::SetWindowLongPtrW(g_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TerminationSignals::~TerminationSignals()
{
    if (g_window)
        ::DestroyWindow(g_window);
    g_window = nullptr;
}

// No pipe to drain: the window procedure emits the signal itself.
void TerminationSignals::drain()
{
}

}  // namespace marvex
