#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QByteArray;

namespace velm::app {

// Draws the pages of one PDF through the PDF helper on a thread of its own, for as long as its
// owner keeps it: the file is opened once, and the page asked for last is drawn first, so pages
// scrolled past wait behind those in view. The callbacks run on the worker's thread; the owner
// turns them into queued calls. Deleting the worker never waits for a render in progress: its
// picture is dropped, and the thread stops the helper and removes the file by itself.
class PdfPageWorker {
public:
    // (page count, error text): 0 pages and a sentence when the file can't be shown.
    using OpenedCallback = std::function<void(int, const QString &)>;
    // (page, picture): a null picture when the helper couldn't draw the page.
    using PageCallback = std::function<void(int, const QImage &)>;

    // Throws std::system_error when no thread can be started.
    PdfPageWorker(const QString &path, bool deleteFileAfter, OpenedCallback opened, PageCallback page);
    ~PdfPageWorker();
    PdfPageWorker(const PdfPageWorker &) = delete;
    PdfPageWorker &operator=(const PdfPageWorker &) = delete;

    // A 0-based page at a size in device pixels; a page waits in the queue at most once, at the
    // size it was asked for last.
    void request(int page, const QSize &size);

    struct State;

private:
    std::shared_ptr<State> state;
};

// One page of a PDF file as a picture; null on any failure. Blocks for as long as the helper's
// time limits allow, so it belongs on a background thread.
QImage renderPdfPage(const QString &path, int page, const QSize &size);

// Where a temporary copy for the helper may go: the cache folder, or, for a file whose library
// encrypts its files, only memory: a private folder under $XDG_RUNTIME_DIR, none when there is no
// such folder.
enum class TemporaryPdfPlace { cache, memory };

// A new temporary copy of the bytes for the helper to open, or an empty text when it can't be
// written. The caller removes it with removeTemporaryPdf.
QString writeTemporaryPdf(const QByteArray &bytes, TemporaryPdfPlace place = TemporaryPdfPlace::cache);
// Removes a copy and, for one kept in memory, its private folder.
void removeTemporaryPdf(const QString &path);
// The private folders a crashed run left in memory; at start, those of programs no longer running.
void sweepTemporaryPdfs();

// The helper program the page worker and renderPdfPage start; empty (the default) means VelmoraPdf
// beside the running program. Automated runs point it elsewhere.
void setPdfHelperProgram(const QString &program);
QString pdfHelperProgram();

} // namespace velm::app
