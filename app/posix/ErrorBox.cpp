#include "app/ErrorBox.h"

#include <QMessageBox>

namespace marvex {

// The text is an error's, often a server's words: shown as text, never as markup.
void showErrorBox(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace marvex
