#include "settings/OptionsFile.h"

#include "core/Error.h"
#include "core/TextOps.h"
#include "platform/File.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <limits>
#include <memory>
#include <cerrno>

namespace marvex {

namespace {

constexpr qsizetype kMaxLineLength = 4096;
constexpr qsizetype kUsedLines = 6;
constexpr qsizetype kReadChunk = 65536;
const QByteArray kUtf8Mark("\xEF\xBB\xBF");
const QByteArray kUtf16LeMark("\xFF\xFE");
const QByteArray kUtf16BeMark("\xFE\xFF");

// A code page that Qt cannot convert with is taken as UTF-8, for reading and writing alike.
bool isUtf8(const QByteArray &codePage)
{
    if (QStringConverter::encodingForName(codePage.constData()) == QStringConverter::Utf8) {
        return true;
    }
    return !QStringEncoder(codePage.constData()).isValid();
}

// The decoder that the start of the file asks for, and how many bytes of mark it skips.
std::unique_ptr<QStringDecoder> decoderFor(const QByteArray &head, const QByteArray &codePage,
                                           qsizetype &markSize)
{
    constexpr auto keepBom = QStringConverter::Flag::ConvertInitialBom;
    const auto make = [keepBom](auto encoding) {
        return std::make_unique<QStringDecoder>(encoding, keepBom);
    };
    markSize = 0;
    if (head.startsWith(kUtf8Mark)) {
        markSize = kUtf8Mark.size();
        return make(QStringConverter::Utf8);
    }
    if (head.startsWith(kUtf16LeMark) || head.startsWith(kUtf16BeMark)) {
        markSize = 2;
        return make(head.startsWith(kUtf16LeMark) ? QStringConverter::Utf16LE
                                                  : QStringConverter::Utf16BE);
    }
    if (isUtf8(codePage)) {
        return make(QStringConverter::Utf8);
    }
    return make(codePage.constData());
}

// The reading rules applied to decoded text as it comes, piece by piece: text ends at a NUL,
// CR LF / CR / LF end a line, a final break starts no line, each line keeps 4096 characters.
// Once maxLines lines have ended nothing more is wanted, so a reader can stop there.
class LineCollector {
public:
    explicit LineCollector(qsizetype maxLines) : maxLines_(maxLines) {}

    // False once the text is complete: a NUL came, or the last wanted line ended.
    bool feed(const QString &text)
    {
        for (qsizetype i = 0; i < text.size() && !done_;) {
            const QChar c = text[i];
            if (afterCr_ && c == u'\n') {
                afterCr_ = false;
                ++i;
                continue;
            }
            afterCr_ = false;
            if (c == QChar(0)) {
                done_ = true;
            } else if (c == u'\r' || c == u'\n') {
                endLine();
                afterCr_ = c == u'\r';
                ++i;
            } else {
                i = takeRun(text, i);
            }
        }
        return !done_;
    }

    QStringList finish()
    {
        if (!current_.isEmpty() && lines_.size() < maxLines_) {
            lines_ << current_;
        }
        current_.clear();
        return std::move(lines_);
    }

private:
    qsizetype takeRun(const QString &text, qsizetype from)
    {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n'
               && text[end] != QChar(0)) {
            ++end;
        }
        const qsizetype room = kMaxLineLength - current_.size();
        current_ += QStringView(text).mid(from, std::min(end - from, room));
        return end;
    }

    void endLine()
    {
        lines_ << current_;
        current_.clear();
        done_ = lines_.size() >= maxLines_;
    }

    qsizetype maxLines_;
    QStringList lines_;
    QString current_;
    bool afterCr_ = false;
    bool done_ = false;
};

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
        const qsizetype len =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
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

}  // namespace

QStringList decodeOptionsText(const QByteArray &bytes)
{
    return decodeOptionsText(bytes, systemCodePage());
}

QStringList decodeOptionsText(const QByteArray &bytes, const QByteArray &codePage)
{
    qsizetype markSize = 0;
    const std::unique_ptr<QStringDecoder> decoder = decoderFor(bytes, codePage, markSize);
    LineCollector lines(std::numeric_limits<qsizetype>::max());
    lines.feed(decoder->decode(QByteArrayView(bytes).sliced(markSize)));
    return lines.finish();
}

OptionsFileRead readOptionsFile(const QString &path)
{
    return readOptionsFile(path, systemCodePage());
}

// In pieces, and no further than the lines the settings use: a huge file costs neither memory
// nor the reading of what follows them.
OptionsFileRead readOptionsFile(const QString &path, const QByteArray &codePage)
{
    OptionsFileRead result;
    SettingsFileReader file(path, SettingsFileReader::kReadInPieces);
    if (!file.refusal().isEmpty()) {
        result.problems << file.refusal();
    }
    if (!file.readable()) {
        return result;
    }
    QByteArray chunk = file.read(kReadChunk);
    qsizetype markSize = 0;
    const std::unique_ptr<QStringDecoder> decoder = decoderFor(chunk, codePage, markSize);
    LineCollector lines(kUsedLines);
    bool wanted = lines.feed(decoder->decode(QByteArrayView(chunk).sliced(markSize)));
    while (wanted && !(chunk = file.read(kReadChunk)).isEmpty()) {
        wanted = lines.feed(decoder->decode(chunk));
    }
    result.lines = lines.finish();
    return result;
}

QStringList readOptionsLines(const QString &path)
{
    return readOptionsLines(path, systemCodePage());
}

QStringList readOptionsLines(const QString &path, const QByteArray &codePage)
{
    OptionsFileRead read = readOptionsFile(path, codePage);
    if (!read.problems.isEmpty()) {
        throw Error(read.problems.join(u' '));
    }
    return std::move(read.lines);
}

QByteArray encodeOptionsText(const QStringList &lines)
{
    return encodeOptionsText(lines, systemCodePage());
}

QByteArray encodeOptionsText(const QStringList &lines, const QByteArray &codePage)
{
    QString text;
    for (const QString &line : lines) {
        text += line + QStringLiteral("\r\n");
    }
    if (isUtf8(codePage)) {
        return kUtf8Mark + text.toUtf8();
    }
    return encodeLegacy(text, codePage);
}

void writeOptionsFile(const QString &path, const QStringList &lines)
{
    writeOptionsFile(path, lines, systemCodePage());
}

void writeOptionsFile(const QString &path, const QStringList &lines, const QByteArray &codePage)
{
    replaceFileAtomically(path, encodeOptionsText(lines, codePage));
}

OptionsValues interpretOptionsLines(const QStringList &lines)
{
    OptionsValues v;
    const qsizetype n = lines.size();
    v.lineCount = static_cast<int>(n);
    if (n >= 1) {
        v.chatId = lines[0];
    }
    if (n >= 2) {
        v.login = lines[1];
    }
    if (n >= 3) {
        v.passwordLine = lines[2];
    }
    if (n >= 4) {
        const int index = lenientToInt(lines[3]);
        if (index >= 0 && index <= 5) {
            v.periodIndex = index;
        }
    }
    if (n >= 5) {
        v.verboseLogging = lines[4] == QStringLiteral("1");
    }
    if (n >= 6) {
        v.workingHoursOff = lines[5] == QStringLiteral("0");
    }
    return v;
}

}  // namespace marvex
