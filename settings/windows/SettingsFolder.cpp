#include "settings/SettingsFolder.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace marvex {

namespace {

// The folder's access list decides, and only a real attempt reads it right (Program Files is
// not read-only by its attributes, yet an ordinary user cannot create a file there).
bool writable(const QString &dir)
{
    const QString probe = QDir(dir).filePath(QStringLiteral(".marvex-monitor-write-test"));
    const HANDLE h = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(probe).utf16()), GENERIC_WRITE,
        0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(h);
    return true;
}

}  // namespace

bool programFolderHoldsSettings(const QString &dir)
{
    return !isInstalledLayout(dir) && writable(dir);
}

void prepareSettingsFolder(const QString &folder)
{
    const QString dir = QDir::cleanPath(folder);
    if (QFileInfo(dir).isDir()) {
        return;
    }
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::CreateDirectoryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(dir).utf16()),
                           nullptr)
        || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        return;
    }
    const QString reason = systemReason(int(::GetLastError()));
    throw Error(QStringLiteral("Не удалось создать папку %1: %2").arg(shownPath(dir), reason));
}

}  // namespace marvex
