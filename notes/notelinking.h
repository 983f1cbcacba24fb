#pragma once

#include "editor/core/atoms/resourceprovider.h"
#include "store/notes/notes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace velm::store {
class Library;
}

namespace velm::app {

// The notes the editor offers as link targets, read from the library at most every five
// seconds so that typing in the link picker doesn't query on each key.
class LibraryNoteLinking : public editor::NoteLinking {
public:
    // An empty clock means the system clock (epoch milliseconds).
    explicit LibraryNoteLinking(store::Library &library, std::function<qint64()> clock = {});

    // The note being edited, never offered.
    QString currentNoteId;

    QList<editor::NoteLinkCandidate> findNotes(const QString &filter) override;
    std::optional<QString> noteTitle(const QString &noteId) override;

private:
    store::Library *library;
    QList<store::NoteSummary> cached;
    QHash<QString, QString> notebookNames;
    qint64 loadedAt = 0;
    std::function<qint64()> clock;
};

} // namespace velm::app
