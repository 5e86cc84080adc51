#pragma once

#include <QString>
#include <stdexcept>

namespace marvex {

// The one general error type of the program: every failure that a caller may report carries a
// message text, read with message(). The error report of the window shows exactly that text.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }

    // Which step failed and how, for the error report, which shows one box per cause: the text
    // of a failure can vary from one try to the next (a server's status line), its cause not.
    // Without one the text itself is the cause.
    QString cause() const { return cause_.isEmpty() ? message() : cause_; }
    void setCause(const QString &cause) { cause_ = cause; }

private:
    QString cause_;
};

// Asking for a cookie of an empty store (or of no cookie of the site) is an index error.
class IndexError : public Error {
public:
    using Error::Error;
};

}  // namespace marvex
