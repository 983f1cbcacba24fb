#pragma once

#include "transfer/import/report.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace velm::store {
class Library;
struct Resource;
} // namespace velm::store

// Files, folders, zip archives and Evernote exports that the user brings in become notes. Runs
// synchronously on the caller's thread through the caller's library; one bad file never stops a
// run: what happened to each comes back in the report.
namespace velm::app::transfer {

// How far a run has come: the report so far, the files taken up and the files known of so far
// (the paths given and the files of every folder walked). Told between the run's transactions and
// while it waits for files being converted, never longer apart than a batch's time; answering
// false stops the run there, with what was committed kept and counted.
using ImportProgress = std::function<bool(const Report &report, int filesDone, int filesKnown)>;

// Every path by its kind; notebookId (empty: the default notebook) takes the single files, while
// folders, archives and Evernote exports fill notebooks of their own.
Report importFiles(store::Library &library, const QStringList &paths, const QString &notebookId,
                   const ImportProgress &progress = {});

// Dropped files come in as they are: attachment and image notes, never converted to text;
// Evernote exports still become their notes. Progress is told between files and between the notes
// of an export.
Report importAsAttachments(store::Library &library, const QStringList &paths, const QString &notebookId,
                           const ImportProgress &progress = {});

// Evernote exports, each into a notebook named after its file. Progress is told after each note
// is committed (filesDone counts the exports finished); answering false stops the run there.
Report importEnex(store::Library &library, const QStringList &paths, const ImportProgress &progress = {});

// Single-note JSON files into notebookId (empty: the default notebook), each as a new note with
// its tags, pin, times and location. A file that brings nothing in is named in failedFiles.
// Progress is told between files.
Report importNoteJson(store::Library &library, const QStringList &paths, const QString &notebookId,
                      const ImportProgress &progress = {});

// The document node that shows a stored file: an image node for images, else an attachment.
QJsonObject resourceNode(const store::Resource &resource);

// What a Notability package brought in: its Paper Note, the companion note that holds its PDFs
// and recordings (empty when none was made), the files stored in that note, and the items that
// couldn't be read.
struct NotabilityImported {
    QString noteId;
    QString filesNoteId;
    int files = 0;
    int unreadable = 0;
};

// Paper Notes are made above this library, so the program installs the Notability import here
// (library, package path, notebook id, default title). Until then a package fails to import, and
// the file import keeps it as an attachment instead.
using NotabilityImporter =
    std::function<NotabilityImported(store::Library &, const QString &, const QString &, const QString &)>;
NotabilityImporter &notabilityImport();

} // namespace velm::app::transfer
