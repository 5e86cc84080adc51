#include "app/MarvexApplication.h"

#include "app/ErrorReport.h"

#include <QThreadPool>

#include <exception>

namespace marvex {

MarvexApplication::MarvexApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Qt's painter hands the rows of a tall fill (a scroll bar's line, say) to the global thread
    // pool, which would start a thread per core at the first frame for a few microseconds of
    // work; nothing else of the program uses that pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

bool MarvexApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        reportErrorLater(error);
    }
    return false;
}

}  // namespace marvex
