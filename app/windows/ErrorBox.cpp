#include "app/ErrorBox.h"

#include <windows.h>

namespace marvex {

// The system's own box. Its modal loop dispatches the thread's messages, Qt's timers among them;
// task-modal, so the program's windows wait for it as they would for its own dialog.
void showErrorBox(const QString &title, const QString &text)
{
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()),
                  reinterpret_cast<const wchar_t *>(title.utf16()),
                  MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace marvex
