#pragma once

#include <QString>

#include <stdexcept>

namespace velm::store {
class Library;
}

// Notability packages as Paper Notes. Paper Notes can't be made from them yet: the import throws,
// and the file import keeps the package as an attachment instead.
namespace velm::paperui {

struct NotabilityImport {
    QString noteId;
    QString companionNoteId; // empty when the package held no PDFs or recordings
    int files = 0;
    int unreadable = 0;
};

NotabilityImport importNotability(store::Library &library, const QString &path, const QString &notebookId,
                                  const QString &defaultTitle);

} // namespace velm::paperui
