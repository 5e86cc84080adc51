/*
 * Implements the settings' file primitives on the Win32 API. Functions that touch files return 0
 * or an error code, which SystemReason turns into text. A save takes two calls in order:
 * WriteOwnerOnlyTemp writes and flushes the bytes under a new name beside the target, then
 * MoveIntoPlace renames that file over it.
 */
#include "settings/PosixFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <windows.h>

// The callers tell a missing file by ENOENT; Windows' own code for it has the same value.
static_assert(ENOENT == ERROR_FILE_NOT_FOUND);

namespace marvex {

namespace {

std::wstring widePath(const QByteArray &path)
{
    return QFile::decodeName(path).toStdWString();
}

// Closes the handle on every way out of a scope; copying is barred because two owners would close
// it twice.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

bool writeAll(HANDLE h, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
        // takes two full pieces and a half one.
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(h, bytes.constData() + done, chunk, &put, nullptr))
            return false;
        done += put;
    }
    return true;
}

}  // namespace

// Windows' own wording, in the language of the user's Windows.
QString SystemReason(int err)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text, hence the cast and the LocalFree below.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(err), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, length).trimmed()
                            : QStringLiteral("ошибка %1").arg(err);
    ::LocalFree(text);
    return reason;
}

int WriteOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp = target + '.'
                + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        // CREATE_NEW fails on a name already taken instead of opening that file, and the loop then
        // draws another number.
        Handle file(::CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS)
                continue;
            return int(err);
        }
        if (!writeAll(file.h, bytes) || !::FlushFileBuffers(file.h)) {
            // The code is taken before CloseHandle, which may change it. The file is open without
            // sharing, so it must be closed before it can be deleted.
            const DWORD err = ::GetLastError();
            ::CloseHandle(file.h);
            // Keeps the destructor from closing the handle a second time.
            file.h = INVALID_HANDLE_VALUE;
            ::DeleteFileW(widePath(temp).c_str());
            return int(err);
        }
        tempName = temp;
        return 0;
    }
    return ERROR_FILE_EXISTS;
}

int ReadWholeFile(const QByteArray &path, QByteArray &data)
{
    // Full sharing lets other programs write, rename or delete the file while it is being read.
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // A missing folder also means a missing file, so both reach the caller as ENOENT.
        return err == ERROR_PATH_NOT_FOUND ? ENOENT : int(err);
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr))
            return int(::GetLastError());
        // A successful read of 0 bytes marks the end: 70000 bytes arrive as 65536, 4464 and 0.
        if (got == 0)
            return 0;
        data.append(buffer, got);
    }
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
int MoveIntoPlace(const QByteArray &temp, const QByteArray &target)
{
    if (::MoveFileExW(widePath(temp).c_str(), widePath(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    // Saved before the temporary file is deleted, as that call can replace the last error.
    const DWORD err = ::GetLastError();
    ::DeleteFileW(widePath(temp).c_str());
    return int(err);
}

}  // namespace marvex
