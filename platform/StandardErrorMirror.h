#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

namespace marvex {

// The copy of every log line on standard error. It is best effort: a reader that is slow,
// gone or never there costs the line, never a wait and never the program. Lines that could not
// be written are counted and said in one line once writing works again.
class StandardErrorMirror {
public:
    explicit StandardErrorMirror(int fd);
    // Where lines are written by a thread of the mirror's own, the lines handed over are written
    // first: the reader must read them or go away.
    ~StandardErrorMirror();
    StandardErrorMirror(const StandardErrorMirror &) = delete;
    StandardErrorMirror &operator=(const StandardErrorMirror &) = delete;

    // The mirror of the process's standard error.
    static StandardErrorMirror &instance();

    // Thread-safe: Qt's own messages may come from any thread.
    void write(QString line);

    // Waits until the lines handed over have been written, for at most the limit; false when
    // some are still waiting for the reader. For the program's end, whose last lines (an
    // installer's switch refused, say) would otherwise go with the process.
    bool flush(std::chrono::milliseconds limit);

    // Qt's warnings and the like go the same way, so that none of them can block the program
    // on a standard error that no one reads either.
    static void mirrorQtMessages();

private:
    struct Writer;

    // The platform's way from write() to writeLine(): at once or through the writer.
    void pass(const QByteArray &bytes);
    // Writes the line, after the note of the lines lost before it; one caller at a time.
    void writeLine(const QByteArray &bytes);
    bool writeWhole(const QByteArray &bytes) const;

    int fd_;
    std::mutex mutex_;
    long skipped_ = 0;
    std::unique_ptr<Writer> writer_;
};

}  // namespace marvex
