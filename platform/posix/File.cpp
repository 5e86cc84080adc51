/*
 * Saves files by way of a temporary one and reads files only after checking their type, owner,
 * access bits and size. A save takes two calls in order: writeOwnerOnlyTemp puts the bytes on the
 * disk beside the target and hands out the temporary name, and moveIntoPlace renames that over the
 * target; both return 0 or an errno value. SettingsFileReader opens first and then judges the open
 * descriptor, so the checks and the later read concern the same file. It throws Error when a
 * system call fails and keeps a refusal text when the file itself is not acceptable.
 */
#include "platform/File.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvex {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return false;
        }
        // write() may take less than asked: of 10 bytes it may take 4, and the next turn starts at
        // offset 4 with 6 left.
        done += put;
    }
    return true;
}

// The directory entry of the rename must reach the disk too, or a power loss may bring back
// the old file (or none) after the save was reported.
bool syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // close() may overwrite errno, which moveIntoPlace returns as the reason when this fails.
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Gives "/a" for "/a/b", "/" for "/b" and "." for a bare "b".
QByteArray parentDirectory(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return QByteArrayLiteral(".");
    }
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

}  // namespace

QByteArray nativeLineEnd() { return QByteArrayLiteral("\n"); }

QString systemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

int writeOwnerOnlyTemp(const QByteArray &target, const QByteArray &bytes, QByteArray &tempName)
{
    // In the target's own directory, because rename() cannot cross file systems. mkostemp() writes
    // the chosen name over the X's, so temp holds the real name afterwards.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Owner-only whatever the umask: these files hold the login, the protected password or its key.
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeErr = errno;
    // A failing close() counts as a failed write too; its errno is used only when the earlier
    // steps succeeded, as their error came first.
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : writeErr;
        ::unlink(temp.constData());
        return err;
    }
    tempName = temp;
    return 0;
}

namespace {

// The group of st is the user's private one: named as the user, the user's primary group,
// with no member listed besides the user.
bool isPrivateGroup(gid_t gid)
{
    const passwd *user = ::getpwuid(::geteuid());
    const group *grp = ::getgrgid(gid);
    if (!user || !grp || user->pw_gid != gid || std::strcmp(user->pw_name, grp->gr_name) != 0) {
        return false;
    }
    // The list ends with a null pointer; an empty one also passes.
    for (char **member = grp->gr_mem; *member; ++member) {
        if (std::strcmp(*member, user->pw_name) != 0) {
            return false;
        }
    }
    return true;
}

// With mode 0664 the answer for writing depends on whether the group is private; with 0666 it is
// true at once.
bool othersMay(const struct stat &st, mode_t groupBit, mode_t otherBit)
{
    if (st.st_mode & otherBit) {
        return true;
    }
    return (st.st_mode & groupBit) && !isPrivateGroup(st.st_gid);
}

}  // namespace

bool othersMayWrite(const struct stat &st) { return othersMay(st, S_IWGRP, S_IWOTH); }

bool othersMayRead(const struct stat &st) { return othersMay(st, S_IRGRP, S_IROTH); }

namespace {

[[noreturn]] void throwReadError(const QString &path, int err)
{
    throw Error(QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, systemReason(err)));
}

QString refusalFor(const QString &path, const struct stat &st, qint64 maxSize)
{
    if (S_ISDIR(st.st_mode)) {
        return folderInPlaceOfFileText(path);
    }
    if (!S_ISREG(st.st_mode)) {
        return specialFileText(path);
    }
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("Файл %1 не прочитан: он принадлежит другому пользователю, и "
                              "его содержимое могло быть подменено.")
            .arg(path);
    }
    if (othersMayWrite(st)) {
        return QStringLiteral("Файл %1 не прочитан: его могут изменять другие пользователи; "
                              "закройте доступ командой chmod 600 %2 и перезапустите программу.")
            .arg(path, shellQuoted(path));
    }
    // A negative maxSize means no limit; a file of exactly maxSize bytes is accepted.
    if (maxSize >= 0 && st.st_size > maxSize) {
        return tooLargeFileText(path, maxSize);
    }
    return {};
}

}  // namespace

SettingsFileReader::SettingsFileReader(const QString &path, qint64 maxSize)
    : path_(path), maxSize_(maxSize)
{
    // O_NONBLOCK: a FIFO named like the file must not hold up the start; it is refused below.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a name that does not exist counts as missing; a denied open, for example, throws.
        if (errno == ENOENT) {
            missing_ = true;
            return;
        }
        throwReadError(path, errno);
    }
    if (::fstat(fd, &st_) != 0) {
        const int err = errno;
        ::close(fd);
        throwReadError(path, err);
    }
    refusal_ = refusalFor(path, st_, maxSize);
    if (!refusal_.isEmpty()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SettingsFileReader::~SettingsFileReader()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QByteArray SettingsFileReader::read(qsizetype max)
{
    QByteArray data(max, Qt::Uninitialized);
    qsizetype done = 0;
    // Stops at max or at the end of the file, whichever comes first; without a descriptor the
    // result is empty.
    while (fd_ >= 0 && done < max) {
        const ssize_t got = ::read(fd_, data.data() + done, size_t(max - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throwReadError(path_, errno);
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    data.truncate(done);
    return data;
}

int moveIntoPlace(const QByteArray &temp, const QByteArray &target)
{
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return err;
    }
    // The rename has already happened here, so an error from this step does not mean that the old
    // file is still in place.
    return syncDirectory(parentDirectory(target)) ? 0 : errno;
}

QString xdgBaseFolder(const QProcessEnvironment &env, const QString &variable,
                      const QString &homeFallback)
{
    const QString base = env.value(variable);
    // A relative value is passed over like an empty one.
    if (!base.isEmpty() && !QDir::isRelativePath(base)) {
        return base;
    }
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty()) {
        home = QDir::homePath();
    }
    return home + QLatin1Char('/') + homeFallback;
}

bool isInstalledLayout(const QString &programDir)
{
    // For /usr/bin this looks for the entry in /usr/share/applications.
    const QDir bin(programDir);
    return bin.dirName() == QStringLiteral("bin")
           && QFileInfo(
                  bin.filePath(QStringLiteral("../share/applications/marvex-monitor.desktop")))
                  .isFile();
}

}  // namespace marvex
