/*
 * Replaces a file so that its readers find either the old content or the new, and reads files
 * whole, with failures reported as errno values. A save calls WriteOwnerOnlyTemp first and hands
 * the name it got to MoveIntoPlace. The data is synced before the rename and the directory after
 * it.
 */
#include "settings/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

// write() may take part of the bytes, so done advances by what was taken: of 100 bytes with 60
// taken, 40 are left for the next pass. On false, errno holds the reason.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += put;
    }
    return true;
}

// The directory entry of the rename must reach the disk too, or a power loss may bring back
// the old file (or none) after the save was reported.
bool syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    // close() may change errno, and the caller reports the value fsync() left.
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// "options.ini" gives ".", "/options.ini" gives "/", and "/etc/marvex/options.ini" gives
// "/etc/marvex".
QByteArray parentDirectory(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

}  // namespace

QString SystemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

int WriteOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName)
{
    // Beside the target, so that the later rename stays in one directory; mkostemp() writes the
    // chosen name over the X's in this buffer.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Owner-only whatever the umask: these files hold the login, the protected password or its key.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes)
            && ::fsync(fd) == 0;
    const int writeErr = errno;
    // close() can report a late write error, so it must succeed too; an earlier failure keeps its
    // own errno.
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : writeErr;
        ::unlink(temp.constData());
        return err;
    }
    tempName = temp;
    return 0;
}

}  // namespace marvex

namespace marvex {

// Appends to data without clearing it; after a read error the part already read stays there.
int ReadWholeFile(const QByteArray &path, QByteArray &data)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (got == 0)
            break;
        data.append(buffer, got);
    }
    ::close(fd);
    return 0;
}

int MoveIntoPlace(const QByteArray &temp, const QByteArray &target)
{
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return err;
    }
    // When this sync fails, an errno is returned although target already has the new content.
    return syncDirectory(parentDirectory(target)) ? 0 : errno;
}

}  // namespace marvex
