#pragma once

#include "document/node.h"
#include "paper/model/paper.h"

#include <QByteArray>
#include <QImage>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace velm::store {
class Library;
}

// A stored Paper Note leaving the program: PNG pages, a PDF, a printout, a Notability package and
// the pictures the HTML export needs. Each takes the library and the note's stored document,
// never an open editor, draws through Materials, and reports a failure as a short translated
// text through the optional error pointer.
namespace velm::paperui {

class Materials;

// The note's paper when the document's only block is a paper that reads and has a page.
std::optional<velm::paper::Paper> paperOf(const velm::doc::Node &document);

// "export.paperPNGResolution": 150 or 300 dots per inch.
qint32 pngResolution();
void setPngResolution(qint32 resolution);

// One PDF page's size and orientation for a paper page, margins 0, in points.
QPageLayout pageLayout(const velm::paper::PaperPage &page);
// The page on white at scale pixels per point.
QImage renderPageImage(Materials &materials, const velm::paper::PaperPage &page, double scale);

// Files "<baseName> page N.png" in the folder, in page order; empty on failure, when the pages
// already written stay.
QStringList exportPng(velm::store::Library &library, const velm::doc::Node &document, const QString &folder,
                      const QString &baseName, qint32 resolution, QString *error = nullptr);
// Nothing is left at the path unless the whole PDF was written.
bool exportPdf(velm::store::Library &library, const QString &title, const velm::doc::Node &document,
               const QString &path, QString *error = nullptr);
// Asks for a printer first; false when there is nothing to print or the user cancels.
bool printPaper(velm::store::Library &library, const QString &title, const velm::doc::Node &document,
                QWidget *parent);
// The .note package of a stored Paper Note.
std::optional<QByteArray> notabilityExport(velm::store::Library &library, const QString &noteId,
                                           QString *error = nullptr);
// Picture resource ids page by page in drawing order, each once.
QStringList imageResourceIds(const velm::doc::Node &document);

} // namespace velm::paperui
