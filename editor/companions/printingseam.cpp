// Printing and PDF export lay the document out as Qt's text engine does, without the page
// header and the stored pictures that the editor's own printing adds.
#include "editor/companions/printing.h"

#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace velm::editor {

void printWithDialog(QWidget *parent, QTextDocument *document, const QString &title, ResourceProvider *)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title.isEmpty() ? QStringLiteral("Untitled") : title);
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    document->print(&printer);
}

bool exportPdf(const QString &path, QTextDocument *document, const QString &title, ResourceProvider *)
{
    // Written beside the target first, so a failed export leaves an existing file as it was.
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(partial);
        printer.setDocName(title.isEmpty() ? QStringLiteral("Untitled") : title);
        document->print(&printer);
    }
    if (QFileInfo(partial).size() <= 0) {
        QFile::remove(partial);
        return false;
    }
    QFile::remove(path);
    return QFile::rename(partial, path);
}

} // namespace velm::editor
