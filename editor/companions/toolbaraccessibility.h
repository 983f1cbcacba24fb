#pragma once

class QToolBar;

namespace velm::editor::accessibility {

// Gives the tool bar's overflow button (Qt's "qt_toolbar_ext_button") the accessible name "More";
// nothing when the bar has none among its direct children.
void nameToolbarOverflow(QToolBar *toolBar);

} // namespace velm::editor::accessibility
