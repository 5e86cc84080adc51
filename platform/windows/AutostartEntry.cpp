/*
 * Switches the program's start at sign-in on and off through one string value under the current
 * user's Run key. The environment parameter plays no part in choosing the value, and a failed
 * change is thrown as an Error that names it.
 */
#include "platform/AutostartEntry.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QDir>

#include <windows.h>

namespace marvex {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"marvex-monitor";

}  // namespace

// Windows starts at sign-in what the user's Run key names: the value is the entry.
QString autostartEntryPath(const QProcessEnvironment &)
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromWCharArray(kRunKey)
           + QLatin1Char('\\') + QString::fromWCharArray(kValueName);
}

bool autostartEnabled(const QProcessEnvironment &)
{
    // With no buffers given this asks only whether the value exists as a string; the command in it
    // is not compared with the present program path.
    return ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                          nullptr)
           == ERROR_SUCCESS;
}

void setAutostart(bool on, const QString &programPath, const QProcessEnvironment &env)
{
    LSTATUS status = ERROR_SUCCESS;
    if (on) {
        // Quoted, so that a folder with blanks (Program Files) still starts.
        const std::wstring command =
            (QLatin1Char('"') + QDir::toNativeSeparators(programPath) + QStringLiteral("\" ")
             + QLatin1String(kStartInTraySwitch))
                .toStdWString();
        // The size is in bytes and includes the closing zero: a command of 10 characters takes 22.
        status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, command.c_str(),
                                   DWORD((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
        // Switching off what is already off counts as done.
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
        }
    }
    if (status != ERROR_SUCCESS) {
        throw Error(QStringLiteral("Не удалось изменить параметр реестра %1: %2")
                        .arg(autostartEntryPath(env), systemReason(int(status))));
    }
}

}  // namespace marvex
