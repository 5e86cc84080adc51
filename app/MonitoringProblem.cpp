/*
 * Maps each monitoring problem to one fixed Russian sentence and keeps no state between calls.
 */
#include "app/MonitoringProblem.h"

namespace marvex {

QString monitoringProblemText(MonitoringProblem problem)
{
    switch (problem) {
    case MonitoringProblem::NoServer:
        return QStringLiteral("Мониторинг не работает: не задан сервер Marvex "
                              "(меню «Параметры», пункт «Подключение...»)");
    case MonitoringProblem::WrongLogin:
        return QStringLiteral("Мониторинг не работает: сайт не принял логин и пароль "
                              "(раздел Настройки)");
    case MonitoringProblem::NoConnection:
        return QStringLiteral("Мониторинг не работает: нет связи с сайтом Marvex");
    // Leaves the switch for the empty return below, which also covers a value outside the
    // enumeration; with no default label, compilers can warn about an unhandled enumerator.
    case MonitoringProblem::None:
        break;
    }
    return {};
}

}  // namespace marvex
