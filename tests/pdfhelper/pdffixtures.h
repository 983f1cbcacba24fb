#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// PDF files for the PDF helper's tests, written by make_pdfs.py (by hand or through qpdf), and
// the poppler-utils programs (pdfinfo, pdftotext) whose readings the tests compare with.
namespace velm::testing {

// Writes a file of the given kind ("text", "security", "encrypt 4", "pages 12000", ...) to out.
// False, with a recorded failure, when the script or qpdf fails.
bool makePdf(const QString &kind, const QString &out);

// The standard output of a program run to its end; empty, with a recorded failure, when it fails.
QByteArray runTool(const QString &program, const QStringList &arguments);

struct PdfInfoPage {
    double width = 0;
    double height = 0;
    int rotation = 0;
};

// pdfinfo's page sizes and rotations of pages first to last (from 1).
QList<PdfInfoPage> pdfInfoPages(const QString &path, int first, int last, const QString &password = {});

struct BboxLine {
    QString text; // the line's words joined by single spaces
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The <line> elements of one page (from 1) as pdftotext -bbox-layout writes them.
QList<BboxLine> pdftotextLines(const QString &path, int page, const QString &password = {});

// pdftotext's text of one page (from 1), without trailing white space.
QString pdftotextPage(const QString &path, int page, const QString &password = {});

// The script's own path, for tests that run it with other arguments.
QString makePdfsScript();

} // namespace velm::testing
