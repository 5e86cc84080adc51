#include "settings/OptionsFile.h"

#include "monitor/Error.h"
#include "monitor/TextOps.h"
#include "settings/PosixFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>

namespace marvex {

namespace {

constexpr qsizetype kMaxLineLength = 4096;
const QByteArray kUtf8Mark("\xEF\xBB\xBF");
const QByteArray kUtf16LeMark("\xFF\xFE");
const QByteArray kUtf16BeMark("\xFE\xFF");

[[noreturn]] void throwReadError(const QString &path, int err)
{
    throw Error(QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, SystemReason(err)));
}

[[noreturn]] void throwWriteError(const QString &path, int err)
{
    throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, SystemReason(err)));
}

// A code page that Qt cannot convert with is taken as UTF-8, for reading and writing alike.
bool isUtf8(const QByteArray &codePage)
{
    if (QStringConverter::encodingForName(codePage.constData()) == QStringConverter::Utf8)
        return true;
    return !QStringEncoder(codePage.constData()).isValid();
}

QString decodeWithMark(const QByteArray &bytes, const QByteArray &codePage)
{
    constexpr auto keepBom = QStringConverter::Flag::ConvertInitialBom;
    if (bytes.startsWith(kUtf8Mark))
        return QStringDecoder(QStringConverter::Utf8, keepBom).decode(bytes.mid(kUtf8Mark.size()));
    if (bytes.startsWith(kUtf16LeMark))
        return QStringDecoder(QStringConverter::Utf16LE, keepBom).decode(bytes.mid(2));
    if (bytes.startsWith(kUtf16BeMark))
        return QStringDecoder(QStringConverter::Utf16BE, keepBom).decode(bytes.mid(2));
    if (isUtf8(codePage))
        return QStringDecoder(QStringConverter::Utf8, keepBom).decode(bytes);
    return QStringDecoder(codePage.constData(), keepBom).decode(bytes);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, std::min(i - start, kMaxLineLength));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start, kMaxLineLength);
    return lines;
}

// Character by character, so that each one the code page cannot hold becomes one "?", whatever
// substitute byte the converter itself would write. A character counts as held when its bytes
// decode back to it: the encoder's error flag misses some substitutions (and sticks once set).
QByteArray encodeLegacy(const QString &text, const QByteArray &codePage)
{
    constexpr auto flags = QStringConverter::Flag::Stateless;
    QStringEncoder encoder(codePage.constData(), flags);
    QStringDecoder decoder(codePage.constData(), flags);
    const QByteArray question = encoder.encode(QStringLiteral("?"));
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size()
                && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QStringView piece = QStringView(text).mid(i, len);
        const QByteArray bytes = encoder.encode(piece);
        const QString back = decoder.decode(bytes);
        if (encoder.hasError() || decoder.hasError() || back != piece) {
            out += question;
            encoder = QStringEncoder(codePage.constData(), flags);
            decoder = QStringDecoder(codePage.constData(), flags);
        } else {
            out += bytes;
        }
        i += len;
    }
    return out;
}

QByteArray readAll(const QString &path, bool &missing)
{
    QByteArray data;
    const int err = ReadWholeFile(QFile::encodeName(path), data);
    missing = err == ENOENT;
    if (err != 0 && !missing)
        throwReadError(path, err);
    return data;
}

}  // namespace

QStringList DecodeOptionsText(const QByteArray &bytes)
{
    return DecodeOptionsText(bytes, SystemCodePage());
}

QStringList DecodeOptionsText(const QByteArray &bytes, const QByteArray &codePage)
{
    QString text = decodeWithMark(bytes, codePage);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return splitLines(text);
}

QStringList ReadOptionsLines(const QString &path)
{
    return ReadOptionsLines(path, SystemCodePage());
}

QStringList ReadOptionsLines(const QString &path, const QByteArray &codePage)
{
    bool missing = false;
    const QByteArray bytes = readAll(path, missing);
    if (missing)
        return {};
    return DecodeOptionsText(bytes, codePage);
}

QByteArray EncodeOptionsText(const QStringList &lines)
{
    return EncodeOptionsText(lines, SystemCodePage());
}

QByteArray EncodeOptionsText(const QStringList &lines, const QByteArray &codePage)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    if (isUtf8(codePage))
        return kUtf8Mark + text.toUtf8();
    return encodeLegacy(text, codePage);
}

void WriteOptionsFile(const QString &path, const QStringList &lines)
{
    WriteOptionsFile(path, lines, SystemCodePage());
}

void WriteOptionsFile(const QString &path, const QStringList &lines, const QByteArray &codePage)
{
    const QByteArray bytes = EncodeOptionsText(lines, codePage);
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    if (const int err = WriteOwnerOnlyTemp(target, bytes, temp))
        throwWriteError(path, err);
    if (const int err = MoveIntoPlace(temp, target))
        throwWriteError(path, err);
}

OptionsValues InterpretOptionsLines(const QStringList &lines)
{
    OptionsValues v;
    const qsizetype n = lines.size();
    v.lineCount = static_cast<int>(n);
    if (n >= 1)
        v.chatId = lines[0];
    if (n >= 2)
        v.login = lines[1];
    if (n >= 3)
        v.passwordLine = lines[2];
    if (n >= 4) {
        const int index = LenientToInt(lines[3]);
        if (index >= 0 && index <= 5)
            v.periodIndex = index;
    }
    if (n >= 5)
        v.verboseLogging = lines[4] == QStringLiteral("1");
    if (n >= 6)
        v.workingHoursOff = lines[5] == QStringLiteral("0");
    return v;
}

}  // namespace marvex
