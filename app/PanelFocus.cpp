/*
 * Collapses and expands a panel through its fixed height and enabled state, moving the keyboard
 * focus along.
 */
#include "app/PanelFocus.h"

#include <QWidget>

namespace marvex {

void collapsePanel(QWidget *panel, int height, QWidget *focusInstead)
{
    // Asked before disabling, since that may itself take the focus off a control inside.
    const bool focusInside = panel->isAncestorOf(panel->window()->focusWidget());
    panel->setFixedHeight(height);
    panel->setEnabled(false);
    if (focusInside || panel->isAncestorOf(panel->window()->focusWidget())) {
        focusInstead->setFocus(Qt::OtherFocusReason);
    }
}

void expandPanel(QWidget *panel, int height, QWidget *firstField)
{
    // A disabled widget cannot take the focus, so enabling comes before setFocus.
    panel->setEnabled(true);
    panel->setFixedHeight(height);
    firstField->setFocus(Qt::OtherFocusReason);
}

}  // namespace marvex
