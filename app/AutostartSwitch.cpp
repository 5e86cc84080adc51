#include "app/AutostartSwitch.h"

#include "platform/AutostartEntry.h"
#include "platform/StandardErrorMirror.h"
#include "core/Error.h"

#include <QCoreApplication>

#include <cstring>

// The entry's icon, for a copy that is not installed, is the image the program carries; Qt
// resources in a static library are registered only when asked for by name.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace marvex {

namespace {

constexpr char kSwitch[] = "--autostart=";

// The switch's value, or nothing when no argument is the switch.
const char *switchValue(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kSwitch, sizeof kSwitch - 1) == 0) {
            return argv[i] + sizeof kSwitch - 1;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<int> runAutostartSwitch(int &argc, char **argv)
{
    const char *value = switchValue(argc, argv);
    if (!value) {
        return std::nullopt;
    }
    const bool on = std::strcmp(value, "on") == 0;
    if (!on && std::strcmp(value, "off") != 0) {
        StandardErrorMirror::instance().write(
            QStringLiteral("Неизвестное значение ключа --autostart: «%1» (нужно on или off).")
                .arg(QString::fromLocal8Bit(value)));
        return 2;
    }
    // Only for the program's own path: no display is needed, nor opened.
    const QCoreApplication app(argc, argv);
    initResources();
    try {
        setAutostart(on, QCoreApplication::applicationFilePath());
    } catch (const Error &e) {
        StandardErrorMirror::instance().write(e.message());
        return 1;
    }
    return 0;
}

bool takeTraySwitch(int &argc, char **argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kStartInTraySwitch) == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (found) {
        argc = kept;
        argv[argc] = nullptr;
    }
    return found;
}

}  // namespace marvex
