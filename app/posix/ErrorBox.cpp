#include "app/ErrorBox.h"

#include <QMessageBox>

namespace marvex {

void showErrorBox(const QString &title, const QString &text)
{
    QMessageBox::critical(nullptr, title, text);
}

}  // namespace marvex
