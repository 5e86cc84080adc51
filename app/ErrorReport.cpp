#include "app/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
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

void ReportError(const QString &message)
{
    static QSet<QString> open;
    if (open.contains(message))
        return;
    open.insert(message);
    const QString title =
        ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QMessageBox::critical(nullptr, title, WithFullStop(message));
    open.remove(message);
}

}  // namespace marvex
