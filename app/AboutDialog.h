#pragma once

#include <QDialog>
#include <QString>

namespace marvex {

// "О программе": the version that runs, when it was built, and the libraries it carries with
// their licences, as plain text the user can select and copy.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // The dialog's text.
    static QString text();
};

}  // namespace marvex
