#pragma once

class QWidget;

namespace marvex {

// A collapsed settings panel is a thin strip whose fields no one sees: none of its controls may
// hold or take the keyboard focus, or keys typed then would change a setting unseen. A focus
// that was inside goes to focusInstead.
void collapsePanel(QWidget *panel, int height, QWidget *focusInstead);

// The panel's controls take the focus again, and the first field has it.
void expandPanel(QWidget *panel, int height, QWidget *firstField);

}  // namespace marvex
