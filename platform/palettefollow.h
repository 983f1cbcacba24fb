#pragma once

#include <functional>

class QWidget;

namespace velm::app::look {

// Runs draw now and again each time widget's palette changes. For what is drawn ahead in the
// palette's colours (an icon's pixmap, a label given a colour of its own): Qt repaints text in a
// new look by itself, but such drawings would keep the old look's colours until rebuilt.
void followPalette(QWidget *widget, std::function<void()> draw);

} // namespace velm::app::look
