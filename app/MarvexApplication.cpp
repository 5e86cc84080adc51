#include "app/MarvexApplication.h"

#include "app/ErrorReport.h"

#include <exception>

namespace marvex {

MarvexApplication::MarvexApplication(int &argc, char **argv) : QApplication(argc, argv) {}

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
