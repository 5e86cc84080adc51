/*
 * Blocks in a parentless critical message box until it is closed.
 */
#include "app/ErrorBox.h"

#include <QMessageBox>

namespace marvex {

void ShowErrorBox(const QString &title, const QString &text)
{
    QMessageBox::critical(nullptr, title, text);
}

}  // namespace marvex
