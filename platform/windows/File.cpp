#include "platform/File.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace marvex {

namespace {

std::wstring widePath(const QByteArray &path) { return QFile::decodeName(path).toStdWString(); }

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

bool writeAll(HANDLE h, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(h, bytes.constData() + done, chunk, &put, nullptr)) {
            return false;
        }
        done += put;
    }
    return true;
}

}  // namespace

// Windows' own wording, in the language of the user's Windows.
QByteArray nativeLineEnd() { return QByteArrayLiteral("\r\n"); }

QString systemReason(int err)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(err), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, length).trimmed()
                            : QStringLiteral("ошибка %1").arg(err);
    ::LocalFree(text);
    return reason;
}

int writeOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp =
            target + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        Handle file(::CreateFileW(widePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS) {
                continue;
            }
            return int(err);
        }
        if (!writeAll(file.h, bytes) || !::FlushFileBuffers(file.h)) {
            const DWORD err = ::GetLastError();
            ::CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            ::DeleteFileW(widePath(temp).c_str());
            return int(err);
        }
        tempName = temp;
        return 0;
    }
    return ERROR_FILE_EXISTS;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
int moveIntoPlace(const QByteArray &temp, const QByteArray &target)
{
    if (::MoveFileExW(widePath(temp).c_str(), widePath(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    const DWORD err = ::GetLastError();
    ::DeleteFileW(widePath(temp).c_str());
    return int(err);
}

// The settings live in the user's own folders (beside the program or in %APPDATA%), which
// Windows' default ACLs keep from other users; the mode bits a stat reports here say nothing
// about that.
bool othersMayWrite(const struct stat &) { return false; }

bool othersMayRead(const struct stat &) { return false; }

namespace {

[[noreturn]] void throwReadError(const QString &path, DWORD err)
{
    throw Error(QStringLiteral("Не удалось прочитать файл %1: %2")
                    .arg(shownPath(path), systemReason(int(err))));
}

}  // namespace

// Opened with every sharing mode, so that an editor holding the file open does not stop the start.
SettingsFileReader::SettingsFileReader(const QString &path, qint64 maxSize)
    : path_(path), maxSize_(maxSize)
{
    const std::wstring name = path.toStdWString();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        refusal_ = folderInPlaceOfFileText(path);
        return;
    }
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            missing_ = true;
            return;
        }
        throwReadError(path, err);
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        refusal_ = specialFileText(path);
        return;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(file);
        throwReadError(path, err);
    }
    if (maxSize >= 0 && size.QuadPart > maxSize) {
        ::CloseHandle(file);
        refusal_ = tooLargeFileText(path, maxSize);
        return;
    }
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd_ < 0) {
        ::CloseHandle(file);
        throwReadError(path, ERROR_TOO_MANY_OPEN_FILES);
    }
    ::fstat(fd_, &st_);
}

SettingsFileReader::~SettingsFileReader()
{
    if (fd_ >= 0) {
        ::_close(fd_);
    }
}

QByteArray SettingsFileReader::read(qsizetype max)
{
    QByteArray data(max, Qt::Uninitialized);
    qsizetype done = 0;
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    while (fd_ >= 0 && done < max) {
        DWORD got = 0;
        if (!::ReadFile(file, data.data() + done, DWORD(std::min<qsizetype>(max - done, 1 << 20)),
                        &got, nullptr)) {
            throwReadError(path_, ::GetLastError());
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    data.truncate(done);
    return data;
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

// A copy in Program Files is an installed one whoever runs it: an administrator's elevated
// start (or Wine, where every folder can be written) would otherwise keep one user's settings,
// the stored password among them, in the machine's shared program folder. So is one in the
// user's own Programs folder (%LOCALAPPDATA%\Programs, the per-user install): its settings go
// where those of a machine install go, and outlive an uninstall or a change of install mode.
bool isInstalledLayout(const QString &programDir)
{
    const QString dir = QDir::cleanPath(QDir::fromNativeSeparators(programDir)) + QLatin1Char('/');
    const auto known = [](const KNOWNFOLDERID &id) {
        PWSTR path = nullptr;
        const bool found = SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path));
        const QString folder =
            found ? QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)))
                  : QString();
        ::CoTaskMemFree(path);
        return folder;
    };
    const QString localAppData = known(FOLDERID_LocalAppData);
    // Programs under the local application data is the per-user Program Files' default place,
    // and the one Wine knows (it has no FOLDERID_UserProgramFiles).
    for (const QString &base :
         {known(FOLDERID_ProgramFiles), known(FOLDERID_ProgramFilesX86),
          known(FOLDERID_UserProgramFiles),
          localAppData.isEmpty() ? QString() : localAppData + QStringLiteral("/Programs")}) {
        if (!base.isEmpty() && dir.startsWith(base + QLatin1Char('/'), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

}  // namespace marvex
