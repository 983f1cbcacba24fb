#pragma once

class QString;
class QWidget;

namespace velm::paperui {

class PaperEditor;

// A screen reader's view of the paper canvas: pages as groupings of elements, each element a
// graphic (handwriting, a shape, a picture) or a static text (a text box or sticky note).
namespace accessibility {

// Installs the factory of the canvas's interfaces once per process; later calls do nothing.
void install();

} // namespace accessibility

// Asks for a page's new title and renames the page when the user accepts; does nothing for a
// page the note no longer has or on a read-only note.
void renamePageDialog(PaperEditor &editor, const QString &pageId, QWidget *parent);

} // namespace velm::paperui
