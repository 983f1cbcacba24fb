/*
 * Writes a one-page PDF report, stores it in a note beside two plain notes, lets the background
 * jobs work through them, and pictures the note and two searches in the main window.
 * textScreenshots runs these steps in that order; the jobs are drained before the window opens, so
 * the pictures don't catch them half done. The JSON builders and createSampleNote turn plain
 * values into stored notes, and the signature pictures use them too.
 */
#include "harness/textshots.h"

#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "harness/jobdrain.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtGlobal>

#include <memory>

namespace velm::app {

namespace {

QFont reportFont(int pixels, QFont::Weight weight)
{
    // Qt's own matching picks the stand-in where the face is missing.
    QFont font(QStringLiteral("Segoe UI"));
    // The PDF is drawn at 72 units to the inch, so a pixel size here equals a point size on the
    // page.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

QJsonObject paragraphNode(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                       {QStringLiteral("content"), QJsonArray{sampleText(text)}}};
}

// Refers to the stored file by its id, so the file has to be in the library before the note is
// built.
QJsonObject attachmentNode(const store::Resource &file)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), file.id},
                                                             {QStringLiteral("filename"), file.filename}}}};
}

QString createSampleNote(store::Library &library, const QString &notebookId, const QString &title,
                         const QJsonArray &blocks)
{
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}});
    return library.createNote(notebookId, title, prepared).id;
}

std::unique_ptr<MainWindow> openListWindow(store::Library &library, const LookFunction &look)
{
    auto window = std::make_unique<MainWindow>(library);
    window->setListStyle(ListStyle::list);
    look(*window);
    window->resize(1360, 860);
    window->show();
    QApplication::processEvents();
    return window;
}

bool writeInspectionPdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch and without margins, one unit is a point and the A4 page is about 595 by
    // 842 units, which the fixed coordinates below count on.
    writer.setResolution(72);
    writer.setTitle(QStringLiteral("Quay 7 inspection report"));

    QPainter painter;
    // Fails when the file can't be opened for writing.
    if (!painter.begin(&writer))
        return false;
    const QColor blue(31, 78, 121);
    painter.fillRect(QRectF(0, 0, 595, 110), blue);
    painter.setPen(Qt::white);
    painter.setFont(reportFont(26, QFont::Bold));
    painter.drawText(QPointF(48, 68), QStringLiteral("Quay 7 inspection report"));

    painter.setPen(QColor(34, 34, 34));
    painter.setFont(reportFont(13, QFont::Normal));
    const char *const lines[] = {
        "Harbour authority, north basin. Inspected on 14 November by the port engineer.",
        "",
        "Bollards 14 to 19 need new paint; bollard 17 has a crack at its base and is",
        "taken out of use until it is replaced. The fenders on berth 3 are worn but",
        "safe for another season.",
        "",
        "Mooring rings: all present, two bent (berths 5 and 6).",
        "Ladders: the rung at berth 2 is loose.",
        "Lighting: lamp posts 4 and 9 are out.",
    };
    double y = 160;
    for (const char *line : lines) {
        painter.drawText(QPointF(48, y), QString::fromUtf8(line));
        y += 20;
    }

    painter.setPen(QPen(QBrush(blue), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(48, 380, 499, 40));
    for (int i = 0; i < 6; ++i) {
        // Boxes 72 wide start every 81.5 units, leaving gaps of 9.5; the last runs from 463.5 to
        // 535.5, short of the frame's right edge at 547.
        const QRectF box(56 + 81.5 * i, 430, 72, 120);
        painter.fillRect(box, QColor(220, 233, 245));
        painter.drawRect(box);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Berth %1").arg(i + 1));
    }

    painter.setPen(QColor(102, 102, 102));
    painter.drawText(QPointF(48, 800), QStringLiteral("Signed: ") + QStringLiteral("A. Nordqvist") +
                                           QStringLiteral(", port engineer"));
    // Ends the painting explicitly, so the page is finished while the writer still exists and the
    // outcome reaches the caller.
    return painter.end();
}

int textScreenshots(store::Library &library, const QString &databasePath, const QString &folder,
                    const LookFunction &look)
{
    const QString pdfPath =
        QDir(qEnvironmentVariable("VELMORA_DATA_DIR")).filePath(QStringLiteral("Quay 7 inspection.pdf"));
    if (!writeInspectionPdf(pdfPath)) {
        QFile::remove(pdfPath);
        return 1;
    }
    int failures = 0;
    store::Resource pdf;
    try {
        pdf = library.addFile(pdfPath);
    } catch (...) {
        // The temporary PDF is removed on this path too, and the store's error still reaches the
        // caller.
        QFile::remove(pdfPath);
        throw;
    }
    QFile::remove(pdfPath);

    const QString harbour = library.createNotebook(QStringLiteral("Harbour"), QString()).id;
    const QString paperwork = createSampleNote(
        library, harbour, QStringLiteral("Quay 7 paperwork"),
        {QJsonObject{{QStringLiteral("type"), QStringLiteral("heading")},
                     {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("level"), 1}}},
                     {QStringLiteral("content"), QJsonArray{sampleText(QStringLiteral("Quay 7 paperwork"))}}},
         paragraphNode(QStringLiteral("The engineer's report from Thursday's walk, as she sent it. The repairs go in "
                                      "next year's budget.")),
         attachmentNode(pdf),
         paragraphNode(QStringLiteral("Ask the harbour master which berths stay open while the work is done."))});
    // This note has "bollard" in its own text, while the paperwork note has it only in the
    // attached PDF, so the first search covers both kinds of match.
    createSampleNote(library, harbour, QStringLiteral("Paint order"),
               {paragraphNode(QStringLiteral("Yellow for every bollard on the north basin: 40 litres, arriving Friday."))});
    // Contains neither search term, so it gives the searches something to leave out.
    createSampleNote(library, library.defaultNotebookId(), QStringLiteral("Groceries"),
               {paragraphNode(QStringLiteral("Bread, coffee, lemons"))});

    drainJobsOnThread(databasePath, "text screenshots");

    const store::JobCounts counts = store::jobCounts(library, QString());
    // Unfinished jobs, failed jobs and a missing thumbnail add one failure together, and the
    // pictures are still taken.
    if (counts.queued + counts.running > 0 || counts.failed > 0 ||
        !store::hasThumbnail(library.thumbnailsFolder(), pdf.sha256)) {
        qWarning("text screenshots: jobs queued %d, running %d, done %d, failed %d", counts.queued, counts.running,
                 counts.done, counts.failed);
        ++failures;
    }

    const std::unique_ptr<MainWindow> window = openListWindow(library, look);
    window->selectNote(paperwork);
    QApplication::processEvents();
    const auto picture = [&](const char *fileName) {
        if (!savePicture(*window, folder, QString::fromLatin1(fileName)))
            ++failures;
    };
    picture("text-pdf-card.png");
    window->setSearchText(QStringLiteral("bollard"));
    QApplication::processEvents();
    picture("text-search.png");
    // These words stand together only in the PDF, in its line on mooring rings, so a match depends
    // on the file's text having been read.
    window->setSearchText(QStringLiteral("mooring rings"));
    QApplication::processEvents();
    picture("text-search-phrase.png");
    window->close();
    return failures;
}

} // namespace velm::app
