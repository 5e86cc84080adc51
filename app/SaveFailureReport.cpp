/*
 * Runs a save and uses the set of causes seen so far to choose between rethrowing, logging and
 * silence.
 */
#include "app/SaveFailureReport.h"

#include "app/ErrorReport.h"
#include "core/Ports.h"

#include <exception>

namespace marvex {

void SaveFailureReport::attempt(const std::function<void()> &save)
{
    try {
        save();
    } catch (const std::exception &error) {
        const QString cause = QString::fromUtf8(error.what());
        // Read before the insert below, which makes the set non-empty.
        const bool first = causes_.isEmpty();
        if (!causes_.contains(cause)) {
            causes_.insert(cause);
            log_.Log(QStringLiteral("Настройки не сохранены: ") + withFullStop(cause)
                     + QStringLiteral(" Попытки повторяются каждые 5 секунд."));
        }
        // Failures A, A, B in a row give: logged and rethrown, silence, logged only.
        if (first) {
            throw;
        }
        return;
    }
    if (!causes_.isEmpty()) {
        causes_.clear();
        log_.Log(QStringLiteral("Сохранение настроек восстановлено."));
    }
}

}  // namespace marvex
