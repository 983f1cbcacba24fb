#pragma once

#include <QString>
#include <QStringList>

// What one file import run brought into the library, for the caller to show.
namespace velm::app::transfer {

struct Report {
    int notes = 0;                 // notes made, attachment notes included
    int files = 0;                 // files stored as resources
    int tasks = 0;                 // tasks made (only Evernote exports carry them)
    int unreadable = 0;            // items whose file was opened but that failed to come in
    bool damaged = false;          // an Evernote export ended early or is damaged
    QStringList failedFiles;       // names of paths that brought nothing in, in the order met
    QStringList keptAsAttachments; // names of files that came in as attachments instead
    QStringList keptAsPlainText;   // Markdown files too long to read as Markdown
    QStringList cutFolders;        // folders whose walk stopped at the cap of files
    int filesLeft = 0;             // files those walks met but didn't read
    QString lastNoteId;            // the last note made, for the caller to select
    bool cancelled = false;        // the caller stopped the run: what it counts is what came in

    // One line: the counts, then what went wrong. The failed files are the caller's to name.
    QString summary() const;
};

} // namespace velm::app::transfer
