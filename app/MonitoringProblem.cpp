#include "app/MonitoringProblem.h"

#include "monitor/SiteMonitor.h"

namespace marvex {

QString monitoringProblemText(const MonitorState &state, bool siteConfigured,
                              const QString &lastSignInResult)
{
    if (!siteConfigured) {
        return QStringLiteral("Мониторинг не работает: не задан сервер Marvex "
                              "(меню «Параметры», пункт «Подключение...»)");
    }
    if (state.LoggedIn == 0 && lastSignInResult == kWrongLoginText) {
        return QStringLiteral("Мониторинг не работает: сайт не принял логин и пароль "
                              "(раздел Настройки)");
    }
    if (state.FailCount >= 2) {
        return QStringLiteral("Мониторинг не работает: нет связи с сайтом Marvex");
    }
    return {};
}

}  // namespace marvex
