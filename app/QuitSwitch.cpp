#include "app/QuitSwitch.h"

#include "platform/SingleInstance.h"
#include "platform/StandardErrorMirror.h"

#include <chrono>
#include <cstring>

namespace marvex {

namespace {

// Ending aborts a request in progress at once and writes one small file; a copy that has not
// ended by then is stuck, and the installer says so rather than wait on.
constexpr std::chrono::seconds kWait{30};

}  // namespace

std::optional<int> runQuitSwitch(int argc, char **argv)
{
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::strcmp(argv[i], "--quit") == 0;
    }
    if (!given) {
        return std::nullopt;
    }
    SingleInstance instance;
    switch (instance.requestQuit(kWait)) {
    case SingleInstance::Quit::NotRunning:
    case SingleInstance::Quit::Ended:
        return 0;
    case SingleInstance::Quit::StillRunning:
        StandardErrorMirror::instance().write(
            QStringLiteral("Программа не завершилась за %1 с%2")
                .arg(kWait.count())
                .arg(instance.problem().isEmpty() ? QString()
                                                  : QStringLiteral(": ") + instance.problem()));
        return 1;
    case SingleInstance::Quit::Unchecked:
        break;
    }
    StandardErrorMirror::instance().write(
        QStringLiteral("Не удалось проверить, запущена ли программа: ") + instance.problem());
    return 2;
}

}  // namespace marvex
