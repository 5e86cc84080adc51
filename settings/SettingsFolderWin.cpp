#include "settings/SettingsFolder.h"

#include "monitor/Error.h"
#include "settings/PosixFile.h"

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

// A copy in Program Files is an installed one whoever runs it: an administrator's elevated
// start (or Wine, where every folder can be written) would otherwise keep one user's settings,
// the stored password among them, in the machine's shared program folder.
bool isInstalledLayout(const QString &programDir)
{
    const QString dir = QDir::cleanPath(QDir::fromNativeSeparators(programDir)) + QLatin1Char('/');
    for (const KNOWNFOLDERID &id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        PWSTR path = nullptr;
        const bool known = SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path));
        const QString base =
            known ? QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)))
                  : QString();
        ::CoTaskMemFree(path);
        if (!base.isEmpty() && dir.startsWith(base + QLatin1Char('/'), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool programFolderHoldsSettings(const QString &dir)
{
    return !isInstalledLayout(dir) && writable(dir);
}

// %APPDATA%, the roaming profile folder; the place Windows gives a program's per-user settings.
QString xdgBaseFolder(const QProcessEnvironment &env, const QString &, const QString &)
{
    const QString appData = env.value(QStringLiteral("APPDATA"));
    if (!appData.isEmpty() && !QDir::isRelativePath(appData)) {
        return QDir::fromNativeSeparators(appData);
    }
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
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
    throw Error(QStringLiteral("Не удалось создать папку %1: %2").arg(dir, reason));
}

}  // namespace marvex
