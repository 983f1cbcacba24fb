#pragma once

#include <QString>

class QTextDocument;
class QWidget;

namespace velm::editor {

class ResourceProvider;

// Prints a note's document under its title ("Untitled" when empty) after the print dialog;
// nothing is printed when the dialog is cancelled.
void printWithDialog(QWidget *parent, QTextDocument *document, const QString &title,
                     ResourceProvider *resources);

// Writes the document as a PDF file; false when the file can't be written.
bool exportPdf(const QString &path, QTextDocument *document, const QString &title,
               ResourceProvider *resources);

} // namespace velm::editor
