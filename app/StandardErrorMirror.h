#pragma once

#include <QString>

namespace marvex {

// The copy of every log line on standard error. It is best effort: a reader that is slow,
// gone or never there costs the line, never a wait and never the program. Lines that could not
// be written are counted and said in one line once writing works again.
class StandardErrorMirror {
public:
    explicit StandardErrorMirror(int fd) : fd_(fd) {}

    // The mirror of the process's standard error.
    static StandardErrorMirror &instance();

    void write(QString line);

private:
    bool writeWhole(const QByteArray &bytes) const;

    int fd_;
    long skipped_ = 0;
};

}  // namespace marvex
