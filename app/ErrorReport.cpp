/*
 * Turns errors into modal boxes, at most one at a time per cause. Both routes, immediate and
 * queued, enter the cause in one shared set before showBox runs, and showBox takes it out once the
 * box is closed. The set has no lock, so reports must all come from one thread.
 */
#include "app/ErrorReport.h"

#include "app/ErrorBox.h"
#include "core/Error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

namespace marvex {

QString withFullStop(const QString &message)
{
    // Compared by character code: "failed!" (0x21) stays as it is, "failed?" (0x3F) gets the stop.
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

// The causes of the boxes open or due.
QSet<QString> &reportsOpenOrDue()
{
    static QSet<QString> causes;
    return causes;
}

void showBox(const QString &message, const QString &cause)
{
    const QString title =
        applicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    showErrorBox(title, withFullStop(message));
    reportsOpenOrDue().remove(cause);
}

void report(const QString &message, const QString &cause)
{
    if (reportsOpenOrDue().contains(cause)) {
        return;
    }
    // Entered before the box opens, since its event loop can run code that reports the same cause
    // again.
    reportsOpenOrDue().insert(cause);
    showBox(message, cause);
}

void reportLater(const QString &message, const QString &cause)
{
    if (reportsOpenOrDue().contains(cause)) {
        return;
    }
    reportsOpenOrDue().insert(cause);
    // The lambda holds copies, as the caller's exception may be gone when it runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message, cause] { showBox(message, cause); },
        Qt::QueuedConnection);
}

QString causeOf(const std::exception &error)
{
    // An Error's own cause lets reports with differing texts count as one.
    const auto *own = dynamic_cast<const Error *>(&error);
    return own ? own->cause() : QString::fromUtf8(error.what());
}

}  // namespace

void reportError(const QString &message) { report(message, message); }

void reportError(const std::exception &error)
{
    report(QString::fromUtf8(error.what()), causeOf(error));
}

void reportErrorLater(const QString &message) { reportLater(message, message); }

void reportErrorLater(const std::exception &error)
{
    reportLater(QString::fromUtf8(error.what()), causeOf(error));
}

}  // namespace marvex
