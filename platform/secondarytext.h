#pragma once

class QWidget;

namespace velm::app::look {

// Draws a widget's text in the theme's secondary colour: the "secondary" property for the style
// sheet and the placeholder-text role for painting, restyled at once when it is already polished.
void markSecondary(QWidget *widget);

} // namespace velm::app::look
