#include "platform/File.h"
#include "core/Error.h"

#include <QDir>
#include <QFile>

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

QByteArray SettingsFileReader::readAll()
{
    QByteArray all;
    for (;;) {
        const QByteArray chunk = read(65536);
        if (chunk.isEmpty()) {
            return all;
        }
        all += chunk;
    }
}

void replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    if (const int err = writeOwnerOnlyTemp(target, bytes, temp)) {
        throwWriteError(path, err);
    }
    if (const int err = moveIntoPlace(temp, target)) {
        throwWriteError(path, err);
    }
}

}  // namespace marvex
