/*
 * Merges edited keys into the text of a key=value settings file and saves the result.
 * writeConnectionSettings reads the file, picks the edits to make, runs both through
 * updateConnectionText and hands the new bytes to an atomic replace. The merge itself touches no
 * disk, so a rejected value throws before the file is changed.
 */
#include "settings/ConnectionSettingsWriter.h"

#include "core/Error.h"
#include "platform/File.h"

#include <QSet>

namespace marvex {

namespace {

// The key of a key=value line, empty for a comment, a blank line or a line without a key.
QString keyOfLine(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.startsWith(u'#')) {
        return {};
    }
    // The split is at the first "=", so a value may hold more of them: "A=b=c" has the key "A". A
    // line that starts with "=" has no key.
    const qsizetype eq = text.indexOf(u'=');
    return eq > 0 ? text.left(eq).trimmed() : QString();
}

const ConnectionEdit *editFor(const QList<ConnectionEdit> &edits, const QString &key)
{
    for (const ConnectionEdit &edit : edits) {
        if (edit.key == key) {
            return &edit;
        }
    }
    return nullptr;
}

QByteArray lineOf(const ConnectionEdit &edit)
{
    return edit.key.toUtf8() + '=' + edit.value.toUtf8();
}

}  // namespace

QByteArray updateConnectionText(const QByteArray &text, const QList<ConnectionEdit> &edits,
                                const QByteArray &newFileLineEnd)
{
    for (const ConnectionEdit &edit : edits) {
        if (edit.value.contains(u'\n') || edit.value.contains(u'\r')) {
            throw Error(
                QStringLiteral("Значение %1 не может содержать перевод строки.").arg(edit.key));
        }
    }

    QList<QByteArray> lines = text.split('\n');
    const bool endedWithBreak = text.endsWith('\n');
    // A closing break makes split() return one extra empty piece, which would come out as an added
    // blank line.
    if (endedWithBreak) {
        lines.removeLast();
    }
    const QByteArray lineEnd = text.isEmpty()                 ? newFileLineEnd
                               : lines.first().endsWith('\r') ? QByteArrayLiteral("\r\n")
                                                              : QByteArrayLiteral("\n");

    QByteArray out;
    QSet<QString> written;
    // With the edits A=9 and C=4, the lines A=1, B=2, A=3 become A=9, B=2, and the loop after this
    // one appends C=4.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool last = i == lines.size() - 1;
        const QByteArray end = last && !endedWithBreak ? QByteArray() : QByteArray("\n");
        const ConnectionEdit *edit = editFor(edits, keyOfLine(line));
        if (!edit) {
            out += line + end;
            continue;
        }
        if (written.contains(edit->key)) {
            continue;
        }
        written.insert(edit->key);
        // split() cuts at "\n" alone, so a CR LF line still carries its "\r", and the new line has
        // to get it back.
        out += lineOf(*edit) + (line.endsWith('\r') ? "\r" : "") + end;
    }
    for (const ConnectionEdit &edit : edits) {
        if (written.contains(edit.key)) {
            continue;
        }
        // Without this break an appended key would run on from a last line that has none.
        if (!out.isEmpty() && !out.endsWith('\n')) {
            out += lineEnd;
        }
        out += lineOf(edit) + lineEnd;
        written.insert(edit.key);
    }
    return out;
}

ConnectionSave writeConnectionSettings(const QString &path, const QList<ConnectionEdit> &edits)
{
    ConnectionSave save;
    QByteArray text;
    QList<ConnectionEdit> made;
    {
        // The reader goes out of scope before the replace below, since an open handle can block
        // replacing a file on Windows.
        SettingsFileReader file(path);
        save.refusal = file.refusal();
        if (file.readable()) {
            text = file.readAll();
        }
    }
    for (const ConnectionEdit &edit : edits) {
        if (edit.changed || !save.refusal.isEmpty()) {
            made.append(edit);
        }
    }
    if (made.isEmpty() && save.refusal.isEmpty()) {
        return save;
    }
    replaceFileAtomically(path, updateConnectionText(text, made, nativeLineEnd()));
    save.written = true;
    return save;
}

}  // namespace marvex
