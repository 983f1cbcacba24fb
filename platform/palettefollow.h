#pragma once

#include <functional>

class QColor;
class QWidget;

namespace velm::app::look {

// Runs draw now and again each time widget's palette changes. For what is drawn ahead in the
// palette's colours (an icon's pixmap, a label given a colour of its own): Qt repaints text in a
// new look by itself, but such drawings would keep the old look's colours until rebuilt.
void followPalette(QWidget *widget, std::function<void()> draw);

// Gives the widget's text the colour in every colour group, made readable on the grounds of the
// look it is shown in (platform::readableOn), now and after each look change.
void followTextColour(QWidget *widget, const QColor &colour);

} // namespace velm::app::look
