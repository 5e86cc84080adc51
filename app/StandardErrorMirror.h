#pragma once

#include <QString>
#include <mutex>

namespace marvex {

// The copy of every log line on standard error. It is best effort: a reader that is slow,
// gone or never there costs the line, never a wait and never the program. Lines that could not
// be written are counted and said in one line once writing works again.
class StandardErrorMirror {
public:
    explicit StandardErrorMirror(int fd) : fd_(fd) {}

    // The mirror of the process's standard error.
    static StandardErrorMirror &instance();

    // Thread-safe: Qt's own messages may come from any thread.
    void write(QString line);

    // Qt's warnings and the like go the same way, so that none of them can block the program
    // on a standard error that no one reads either.
    static void mirrorQtMessages();

private:
    bool writeWhole(const QByteArray &bytes) const;

    int fd_;
    std::mutex mutex_;
    long skipped_ = 0;
};

}  // namespace marvex
