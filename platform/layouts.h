#pragma once

class QLayout;

namespace velm::app {

// Takes every item out of the layout (nested layouts emptied too); widgets are hidden at once and
// deleted later, so a rebuild may run from one of their own signals.
void clearLayout(QLayout *layout);

} // namespace velm::app
