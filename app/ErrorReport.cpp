#include "app/ErrorReport.h"

#include "app/ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

namespace marvex {

QString withFullStop(const QString &message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.')) {
        return message;
    }
    return message + QLatin1Char('.');
}

QString applicationTitle(const QString &programFileName)
{
    QString title = programFileName.section(QLatin1Char('.'), 0, 0).toLower();
    if (!title.isEmpty()) {
        title[0] = title[0].toUpper();
    }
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
        applicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    showErrorBox(title, withFullStop(message));
    reportsOpenOrDue().remove(message);
}

}  // namespace

void reportError(const QString &message)
{
    if (reportsOpenOrDue().contains(message)) {
        return;
    }
    reportsOpenOrDue().insert(message);
    showBox(message);
}

void reportErrorLater(const QString &message)
{
    if (reportsOpenOrDue().contains(message)) {
        return;
    }
    reportsOpenOrDue().insert(message);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { showBox(message); }, Qt::QueuedConnection);
}

}  // namespace marvex
