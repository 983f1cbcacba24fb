#pragma once

class QLayout;
class QWidget;

namespace velm::app {

// Takes every item out of the layout (nested layouts emptied too); widgets are hidden at once and
// deleted later, so a rebuild may run from one of their own signals.
void clearLayout(QLayout *layout);

// Grows a window to the height its layout needs at its width, word-wrapped lines included, as far
// as the screen has room, now and whenever what it holds asks for other room; never shrinks it.
// Qt sizes a window for its contents once, when it first shows: a page put in later, or a line
// that grows longer, would be squeezed into the old height, its lines cut through.
void growWithContents(QWidget *window);

} // namespace velm::app
