#pragma once

#include "tests/tools/SimProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace marvex::test {

// An Xvfb of the test program's own, which picks a free display itself (-displayfd), made the
// display the program's Qt uses; null, with the reason on stderr, when it gave none.
inline std::unique_ptr<SimProcess> startPrivateDisplay(const ProcessSetup &setup)
{
    auto display = std::make_unique<SimProcess>(
        QStringLiteral("Xvfb"),
        QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")},
        setup);
    const std::string number = display->takeLine("", std::chrono::seconds(20));
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb gave no display\n");
        return nullptr;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    qputenv("QT_QPA_PLATFORM", "xcb");
    return display;
}

}  // namespace marvex::test
