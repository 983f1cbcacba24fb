#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace velm::store {
class Library;
}

namespace velm::app {

// The report's first line.
QString accessibilityReportHeader();

// One section of the report: lets the window lay out, appends an empty line, the title line and
// the element lines of the widget's accessible tree, then one "NO NAME: " line per element that
// needs a name and has none. Returns how many such elements it found. A widget without an
// accessible interface gives the title and nothing under it.
int accessibilitySection(QStringList &lines, const QString &title, QWidget *widget);

// Opens the program's windows in several states and writes what a screen reader finds in each
// to "accessibility.txt" in the folder, with the picture "accessibility-main.png". Returns the
// number of controls without a name plus each file that couldn't be written; the store's errors
// reach the caller.
int accessibilityReport(store::Library &library, const QString &sampleNoteId, const QString &folder);

} // namespace velm::app
