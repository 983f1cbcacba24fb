#pragma once

#include "harness/screenshots.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace velm::store {
class Library;
struct Resource;
}

namespace velm::app {

class MainWindow;

// {"type": "paragraph", "content": [{"type": "text", "text": text}]}.
QJsonObject paragraphNode(const QString &text);

// {"type": "attachment", "attrs": {"resourceId": the file's id, "filename": the name it was stored under}}.
QJsonObject attachmentNode(const store::Resource &file);

// A note of the blocks ({"type": "doc", "content": blocks}) in the notebook; answers its id.
QString createSampleNote(store::Library &library, const QString &notebookId, const QString &title,
                         const QJsonArray &blocks);

// A main window over the library with the plain note list, given the look, at 1360 x 860, shown
// and after one event pass.
std::unique_ptr<MainWindow> openListWindow(store::Library &library, const LookFunction &look);

// Draws the one-page A4 inspection report of quay 7 (title "Quay 7 inspection report") as a PDF
// at the path; false when painting couldn't begin or didn't end cleanly.
bool writeInspectionPdf(const QString &path);

// Stores the inspection report as the attachment of "Quay 7 paperwork" (with "Paint order" and
// "Groceries" beside it), lets the background jobs read its text and make its thumbnail on a
// thread of their own, and takes the main window with the note, with the search "bollard" (a
// note and the PDF) and with "mooring rings" (the PDF alone): "text-pdf-card.png",
// "text-search.png", "text-search-phrase.png". Returns 1 at once when the report can't be written;
// else one for jobs left undone, failed or without the thumbnail, plus one per picture that
// can't be saved. The store's errors reach the caller.
int textScreenshots(store::Library &library, const QString &databasePath, const QString &folder,
                    const LookFunction &look);

} // namespace velm::app
