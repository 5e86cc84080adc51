/*
 * Words the refusals of a settings file, reads such a file whole within its bound, and saves one
 * by way of a temporary file. The save has two steps, each returning an errno that becomes an
 * Error here.
 */
#include "platform/File.h"
#include "core/Error.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>

namespace marvex {

namespace {

[[noreturn]] void throwWriteError(const QString &path, int err)
{
    throw Error(
        QStringLiteral("Не удалось записать файл %1: %2").arg(shownPath(path), systemReason(err)));
}

}  // namespace

QString shownPath(const QString &path) { return QDir::toNativeSeparators(path); }

QString folderInPlaceOfFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это папка, а не файл.").arg(shownPath(path));
}

QString specialFileText(const QString &path)
{
    return QStringLiteral("Файл %1 не прочитан: это не обычный файл (канал, сокет или "
                          "устройство).")
        .arg(shownPath(path));
}

QString tooLargeFileText(const QString &path, qint64 maxSize)
{
    return QStringLiteral("Файл %1 не прочитан: он больше %2 КБ, а файл настроек занимает "
                          "несколько строк.")
        .arg(path)
        .arg(maxSize / 1024);
}

QByteArray SettingsFileReader::readAll()
{
    QByteArray all;
    const qint64 bound = maxSize_ < 0 ? std::numeric_limits<qsizetype>::max() : maxSize_;
    for (;;) {
        // With a bound of 65536, a first chunk of 65536 bytes leaves room 0 and the next read asks
        // for 1 byte: none means the file ends exactly at the bound, one means it has grown past
        // it.
        const qint64 room = bound - all.size();
        // One byte past the bound tells a file that grew from one that ends there.
        const QByteArray chunk = read(qsizetype(std::min<qint64>(65536, room + 1)));
        if (chunk.isEmpty()) {
            return all;
        }
        // Tested before the append, so the result never holds more than the bound.
        if (chunk.size() > room) {
            throw Error(tooLargeFileText(path_, maxSize_));
        }
        all += chunk;
    }
}

void replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    // A failure here throws before the move, with the old file still in place.
    if (const int err = writeOwnerOnlyTemp(target, bytes, temp)) {
        throwWriteError(path, err);
    }
    if (const int err = moveIntoPlace(temp, target)) {
        throwWriteError(path, err);
    }
}

}  // namespace marvex
