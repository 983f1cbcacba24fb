#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace velm::app {

// A word-wrapped plain-text heading, semi-bold at the given pixel size. Every heading of the storage
// windows is made with it; what it shows may come from elsewhere, so it is never read as markup.
QLabel *headingLabel(const QString &text, QWidget *parent, int pixelSize);
// A word-wrapped plain-text label; a muted one is disabled, so it is drawn in the disabled text
// colour of whichever look is in effect.
QLabel *wrappedLabel(const QString &text, QWidget *parent, bool muted);

} // namespace velm::app
