/*
 * Puts the program's version, build date and library licences into one plain text and shows it in
 * a dialog of fixed size with a closing button. The constructor takes its words from the static
 * text(), which needs no window.
 */
#include "app/AboutDialog.h"

#include "app/ShownText.h"
#include "core/ProgramTitle.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace marvex {

QString AboutDialog::text()
{
    // The %1 in here stays open until the return, where qVersion() fills it with the Qt loaded at
    // run time, not the one compiled against.
    QString libraries = QStringLiteral(
        "Qt %1 — GNU LGPL 3.0\n"
        "OpenSSL — Apache License 2.0\n"
        "Boost — Boost Software License 1.0\n"
        "libpsl — MIT\n"
        "Список публичных суффиксов (Public Suffix List) — Mozilla Public License 2.0\n");
#ifdef Q_OS_WIN
    libraries += QStringLiteral("ICU — Unicode License\n");
#else
    libraries += QStringLiteral("libsecret — GNU LGPL 2.1\n");
#endif
    // Each half fills its own markers before the halves are joined. Joined first, both would hold
    // a %1, and one arg() call would put the version in both places.
    return kProgramTitle
           + QStringLiteral("\nВерсия %1, сборка от %2\n\nПрограмма использует библиотеки:\n")
                 .arg(QStringLiteral(MARVEX_VERSION), QStringLiteral(MARVEX_BUILD_DATE))
           + libraries.arg(QString::fromLatin1(qVersion()));
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    auto *label = new QLabel(this);
    setPlainText(label, text());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace marvex
