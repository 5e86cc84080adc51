#include "app/ErrorReport.h"

#include "app/ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

namespace marvex {

QString WithFullStop(const QString &message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

QString ApplicationTitle(const QString &programFileName)
{
    QString title = programFileName.section(QLatin1Char('.'), 0, 0).toLower();
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

namespace {

QSet<QString> &reportsOpenOrDue()
{
    static QSet<QString> messages;
    return messages;
}

void showBox(const QString &message)
{
    const QString title =
        ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    ShowErrorBox(title, WithFullStop(message));
    reportsOpenOrDue().remove(message);
}

}  // namespace

void ReportError(const QString &message)
{
    if (reportsOpenOrDue().contains(message))
        return;
    reportsOpenOrDue().insert(message);
    showBox(message);
}

void ReportErrorLater(const QString &message)
{
    if (reportsOpenOrDue().contains(message))
        return;
    reportsOpenOrDue().insert(message);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { showBox(message); }, Qt::QueuedConnection);
}

}  // namespace marvex
