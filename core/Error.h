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
};

// Asking for a cookie of an empty store (or of no cookie of the site) is an index error.
class IndexError : public Error {
public:
    using Error::Error;
};

}  // namespace marvex
