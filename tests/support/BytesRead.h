#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace marvex::test {

// The bytes this process has read through the system so far (rchar of /proc/self/io), -1 where
// the system does not tell: a reader that must stop early shows it in the difference.
inline qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: ")) {
            return line.mid(7).toLongLong();
        }
    }
    return -1;
}

}  // namespace marvex::test
