/*
 * Builds the one-line Russian text for a failed request: the cause picks a phrase, and the error's
 * message and system text fill the brackets after it.
 */
#include "http/HttpSession.h"

namespace marvex {

QString transportFailureText(const TransportError &error)
{
    QString cause;
    // There is no default branch, so a new TransportCause value needs its own case here; without
    // one the phrase stays empty and the text begins with the bracket.
    switch (error.cause()) {
    case TransportCause::NameNotFound:
        cause = QStringLiteral("имя сервера не найдено в сети");
        break;
    case TransportCause::Refused:
        cause = QStringLiteral("в соединении отказано, на этом порту никто не принимает соединений");
        break;
    case TransportCause::TimedOut:
        cause = QStringLiteral("не отвечает, время ожидания истекло");
        break;
    case TransportCause::Closed:
        cause = QStringLiteral("сервер закрыл соединение, не ответив");
        break;
    case TransportCause::TlsNameMismatch:
        cause = QStringLiteral("сертификат сервера выдан на другое имя");
        break;
    case TransportCause::TlsUntrusted:
        cause = QStringLiteral("сертификату сервера нет доверия, он самоподписанный или выдан "
                               "неизвестным центром сертификации");
        break;
    case TransportCause::Other:
        cause = QStringLiteral("ошибка соединения");
        break;
    }
    // The program's own words only where they add to the system's, as the name of a host that
    // was not found does.
    const QString words = error.message().contains(error.systemText())
                              ? error.systemText()
                              : error.message() + QStringLiteral("; ") + error.systemText();
    // An error built without a system text carries its message as both, so the containment test
    // holds and the words appear once.
    return cause + QStringLiteral(" (") + words + QLatin1Char(')');
}

}  // namespace marvex
