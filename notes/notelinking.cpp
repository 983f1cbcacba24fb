/*
 * Offers the editor its link targets and their titles. Searches filter a list kept in memory and
 * reloaded once it is too old, while a single title is read from the library at each call.
 */
#include "notes/notelinking.h"

#include "store/core/library.h"
#include "store/search/notematch.h"

#include <QCoreApplication>
#include <QDateTime>

namespace velm::app {

namespace {

constexpr qint64 reloadAfterMs = 5000;
constexpr int candidateLimit = 50;

QString shownTitle(const QString &title)
{
    return title.isEmpty() ? QCoreApplication::translate("velm::app::LibraryNoteLinking", "Untitled") : title;
}

} // namespace

LibraryNoteLinking::LibraryNoteLinking(store::Library &library, std::function<qint64()> clock)
    : library(&library), clock(clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); })
{}

QList<editor::NoteLinkCandidate> LibraryNoteLinking::findNotes(const QString &filter)
{
    const qint64 now = clock();
    // loadedAt starts at 0, so with epoch time the first search loads. A list exactly 5000 ms old
    // is still used; at 5001 ms it is read again.
    if (now - loadedAt > reloadAfterMs) {
        try {
            cached = library->scopeNotes(store::Scope{});
            notebookNames.clear();
            for (const store::Notebook &notebook : library->notebooks())
                notebookNames.insert(notebook.id, notebook.name);
        } catch (const store::StoreError &) {
            // Not retried for five seconds, like a good load.
            cached.clear();
        }
        loadedAt = now;
    }
    QList<editor::NoteLinkCandidate> candidates;
    for (const store::NoteSummary &note :
         store::matchNotes(cached, filter, currentNoteId, candidateLimit, notebookNames))
        candidates.append({note.id, shownTitle(note.title), notebookNames.value(note.notebookId)});
    return candidates;
}

// Nothing when the library can't give the note; an untitled note still gets the "Untitled" text,
// so the two can be told apart.
std::optional<QString> LibraryNoteLinking::noteTitle(const QString &noteId)
{
    try {
        return shownTitle(library->noteSummary(noteId).title);
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

} // namespace velm::app
