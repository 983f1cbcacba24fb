#pragma once

#include "document/node.h"
#include "exporting/htmlpage.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace velm::html {

// How many threads writeNoteUtf8 draws a Paper Note's pages on: one a core, at most eight.
int pageWorkers();

// The whole page of a note: a document whose only block is a paper is a Paper Note and becomes
// its pages; every other document goes through exportPage.
QString exportNote(const velm::doc::Node &document, const PageOptions &options);
// The same page as UTF-8, the bytes of its file. A Paper Note's pages are written straight into
// them, through options.pageDrawingUtf8 when set.
QByteArray exportNoteUtf8(const velm::doc::Node &document, const PageOptions &options);
// exportNoteUtf8's bytes written to device, a Paper Note page by page as each is drawn, so that
// no more than a few pages are held at a time. False from the first write the device refuses, with
// the rest left unwritten; what the options' functions throw passes through.
// A Paper Note whose pages options.pageDrawingJobs can draw has them drawn on workers threads
// (none: on this one), with the same bytes; the options' functions are still called on this
// thread only.
bool writeNoteUtf8(QIODevice &device, const velm::doc::Node &document, const PageOptions &options,
                   int workers = pageWorkers());

// A Paper Note's pages, each a section at its own size that prints on a sheet of its own. Each
// page is drawn by options.pageDrawing when that can draw it, else by the writer's own SVG.
QString exportPaperPages(const velm::doc::Node &paper, const PageOptions &options);
QByteArray exportPaperPagesUtf8(const velm::doc::Node &paper, const PageOptions &options);

} // namespace velm::html
