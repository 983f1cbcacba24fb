#pragma once

#include "store/calendar/calendartables.h"
#include "store/notes/editorsave.h"
#include "store/content/filetexts.h"
#include "store/content/paperjournal.h"
#include "store/notes/notebooks.h"
#include "store/notes/notes.h"
#include "store/notes/noteversions.h"
#include "store/notes/organizer.h"
#include "store/notes/preparation.h"
#include "store/search/querylanguage.h"
#include "store/search/search.h"
#include "store/core/storeerror.h"
#include "store/sync/syncitems.h"
#include "store/tasks/taskrecords.h"

#include "document/payloadlocation.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QIODevice;
class QLocale;
class QTimeZone;

namespace velm::tasks {
class TaskCommand;
}

namespace velm::store {

class ResourceFiles;
struct RemoteImageRequest;
struct HeldSearchRows;
struct DocumentText;

// The only gateway to a library's data: one object is one connection to one library database
// (the file in the data folder, or the in-memory working copy of an encrypted library). Every
// thread opens a Library of its own and never hands it to another thread.
class Library {
public:
    // Opens (and creates or migrates) the library at a file path or working-copy name. An empty
    // clock means the system clock. Throws StoreError; a failed open leaves no connection behind.
    static std::unique_ptr<Library> open(const QString &path, std::function<qint64()> clock = {});

    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // The clock's time as the ISO-8601 UTC text that every stored time uses.
    QString now() const;

    // Runs the body in a transaction and returns what it returns. The outermost level begins with
    // the write lock taken (so a body that reads and then writes waits for another connection's
    // writes instead of failing) and commits, or rolls back when the body throws; its failures
    // carry the driver's text alone. A nested level is a savepoint: when its body throws, exactly
    // its own writes are undone and the exception goes on, so an outer body that catches it never
    // commits half of an inner operation.
    template <typename Body> std::invoke_result_t<Body &> transaction(Body &&body)
    {
        return runInTransaction(false, body);
    }
    // The same, its outermost level begun, committed and rolled back by statements, whose failures
    // name the statement.
    template <typename Body> std::invoke_result_t<Body &> immediateTransaction(Body &&body)
    {
        return runInTransaction(true, body);
    }

    // Whether the store's own table (never a caller's text) holds a row with that id.
    bool rowExists(const QString &table, const QString &id) const;
    int userVersion() const;

    // Creates the schema of a new library or migrates an older one; refuses other versions.
    void prepareSchema(const QString &path);
    // Adds "My Notebook" as the default notebook unless a default notebook exists.
    void ensureDefaultNotebook();
    QString defaultNotebookId();

    // Repairs that every open runs once the schema and the default notebook are ready. The two
    // block repairs read only the notes marked in block_checks, and nothing when none is.
    void repairTaskBlocks();
    QSet<QString> resumePendingOperations(const QSet<QString> &notesToLeaveAlone = {});
    void repairCalendarBlocks();
    // Every write of a note document calls this after it has brought the note's task and calendar
    // block rows in step, inside its transaction: the note needs no repair at the next open.
    void markBlocksChecked(const QString &noteId);

    // Notes and lists: whole notes, list rows by scope, query text and sort, and backlinks.
    Note note(const QString &noteId) const;
    // The note without its document (empty) and its location (null): what showing a note whose
    // document its own view reads needs. A long Paper Note's document is megabytes to read.
    Note noteWithoutDocument(const QString &noteId) const;
    NoteSummary noteSummary(const QString &noteId) const;
    QList<NoteSummary> notes(const Scope &scope, const QString &query, NoteSort sort, bool ascending) const;
    QList<NoteSummary> scopeNotes(const Scope &scope) const;
    QList<NoteSummary> backlinks(const QString &noteId) const;
    QList<NoteSummary> noteSummaries(const QString &condition, const QList<QVariant> &values,
                                     const QString &order) const;
    CompiledQuery scopeCondition(const Scope &scope, const std::function<QueryContext()> &context) const;
    QueryContext queryContext() const;

    // Search rows: rewrites the note's full-text row inside the caller's transaction.
    void reindexNote(const QString &noteId);

    // Note changes: creating, importing and saving notes, the Trash, moves, pins and tags. Each
    // keeps the note's document, references, search row and versions in step; a document the
    // store's own parser refuses is never stored (StoreError invalidInput).
    NoteSummary createNote(const QString &notebookId, const QString &title,
                           const std::optional<PreparedNote> &prepared = std::nullopt);
    // searchRow false: the caller writes the note's search row itself once it has stored the rest.
    void createNoteWithId(const QString &noteId, const QString &notebookId, const QString &title,
                          const PreparedNote &prepared, const QString &createdAt, const QString &updatedAt,
                          bool searchRow = true);
    NoteSummary importNote(const QString &notebookId, const QString &title, const PreparedNote &prepared,
                           qint64 createdAt, qint64 updatedAt, bool pinned, const QJsonValue &location,
                           const QString &noteId, std::optional<qint64> deletedAt = std::nullopt);
    NoteSummary saveNote(const QString &noteId, const std::optional<QString> &title,
                         const std::optional<PreparedNote> &prepared);
    // keepModified: the change is the program's own housekeeping, not an edit, so the note keeps its
    // modified time and no editing revision is recorded.
    NoteSummary saveNoteContent(const QString &noteId, const std::optional<QString> &title,
                                const std::optional<PreparedNote> &prepared, bool editingCheck,
                                bool keepModified = false);
    // An editor's save against the outside version its content started from: stored plainly,
    // merged with what arrived meanwhile, or stored with the arrival kept as a conflict.
    EditorSave saveFromEditor(const QString &noteId, const std::optional<QString> &title,
                              const std::optional<PreparedNote> &prepared, int outsideVersion,
                              bool keepModified = false);
    // Any other rewrite of a note's document goes through the same rule when it read one.
    void writeNoteDocument(const NoteDocumentWrite &write);
    // Runs inside the caller's transaction.
    void updateNoteReferences(const QString &noteId, const PreparedNote &prepared);
    void trashNote(const QString &noteId);
    void restoreNote(const QString &noteId);
    void deleteNoteForever(const QString &noteId);
    int emptyTrash();
    // selection is the store's own SQL that yields note ids inside an IN list ("?" or a
    // sub-select), never a caller's text. Runs inside the caller's transaction.
    int purgeNotes(const QString &selection, const QList<QVariant> &values);
    void moveNote(const QString &noteId, const QString &notebookId);
    void setPinned(const QString &noteId, bool pinned);
    void setNoteTags(const QString &noteId, const QStringList &tagIds);
    void tagNotes(const QString &tagId, const QStringList &noteIds);
    void untagNote(const QString &tagId, const QStringList &noteIds);

    // Note versions: the one writer of versions, the check the saves run while a note is edited,
    // thinning by age and count, and the history: saving on request, listing, reading, restoring.
    std::optional<NoteRevision> recordRevision(const QString &noteId, const QString &title,
                                               const QString &documentJson, qint32 schemaVersion,
                                               const QString &reason, const QString &contentAt,
                                               const QString &createdAt, bool skipEmpty);
    void recordEditingRevision(const QString &noteId, qint64 now);
    void pruneRevisions(const QString &noteId, qint64 reference);
    void markResourcesOrphaned(const QStringList &resourceIds);
    std::optional<NoteRevision> addRevision(const QString &noteId, const QString &reason,
                                            const std::optional<QString> &title = std::nullopt,
                                            const std::optional<PreparedNote> &prepared = std::nullopt,
                                            std::optional<qint64> contentAt = std::nullopt);
    NoteSummary restoreRevision(const QString &revisionId);
    RevisionContent revision(const QString &revisionId) const;
    std::vector<NoteRevision> revisions(const QString &noteId) const;

    // What the note changes ask of the task, calendar and file-text tables. They run inside the
    // caller's transaction; selection is as for purgeNotes.
    void syncTaskBlocks(const QString &noteId, const QList<TaskBlockRef> &tasks, const QString &now);
    void syncCalendarBlocks(const QString &noteId, const QStringList &linkIds);
    void trashNoteTasks(const QString &noteId, const QString &now);
    void restoreNoteTasks(const QString &noteId, const QString &now);
    void purgeNoteTasks(const QString &selection, const QList<QVariant> &values);
    QStringList calendarLinksOfNotes(const QString &selection, const QList<QVariant> &values) const;
    void updateCalendarLinkNote(const QString &linkId, const QString &now);
    void forgetFileTexts(const QStringList &resourceIds);

    // Connected calendar accounts and their calendars, with the user's selection and each
    // calendar's incremental-fetch position. None of it syncs.
    QList<calendar::Connection> calendarConnections() const;
    void saveCalendarConnection(const calendar::Connection &connection);
    void setCalendarConnectionStatus(const calendar::Connection &connection);
    void removeCalendarConnection(const QString &connectionId, bool removeEvents);
    QList<calendar::CalendarInfo> calendars(const QString &connectionId) const;
    void replaceCalendars(const QString &connectionId, const QList<calendar::CalendarInfo> &calendars);
    void setCalendarSelected(const QString &connectionId, const QString &calendarId, bool selected);
    std::optional<QString> calendarCursor(const QString &connectionId, const QString &calendarId) const;
    std::optional<qint64> calendarCursorWindowEnd(const QString &connectionId, const QString &calendarId) const;
    // Inside the caller's transaction: deletes the events, or only marks those a note still shows.
    void removeFetchedEvents(const QList<QString> &keys, const QString &time);

    // Fetched events: one fetch of one calendar stored at once, lookups, the agenda and search.
    void applyCalendarChanges(const calendar::EventChanges &changes, const QString &connectionId,
                              const QString &calendarId, const std::optional<QString> &cursor, bool keepCursor,
                              const std::optional<qint64> &windowEnd);
    QList<calendar::Event> calendarEvents(const QString &connectionId, const QString &calendarId) const;
    std::optional<calendar::Event> fetchedEvent(const QString &key) const;
    std::optional<calendar::Event> eventByKey(const QString &key) const;
    QList<calendar::Event> agenda(qint64 from, qint64 to, const QTimeZone &zone, bool includeLocalEvents) const;
    QList<calendar::Event> searchEvents(const QString &text, int limit) const;

    // The built-in calendar's events, changed only through commands that run once per operation id.
    calendar::Event createLocalEvent(const payload::LocalEvent &draft, const QString &id,
                                     const QString &operationId);
    calendar::Event updateLocalEvent(const QString &eventId, const payload::LocalEvent &draft,
                                     std::optional<qint64> expectedRevision, const QString &operationId);
    calendar::Event deleteLocalEvent(const QString &eventId, const QString &operationId);
    calendar::Event restoreLocalEvent(const QString &eventId, const QString &operationId);
    calendar::Event runLocalEventCommand(const LocalEventChange &change, const QString &operationId);
    std::optional<payload::LocalEvent> localEvent(const QString &id) const;

    // Links that put events into notes; their owners follow the blocks that show them.
    CalendarLink addCalendarLink(const QString &eventKey, const QString &noteId, const QString &linkId,
                                 const std::optional<NoteDocumentWrite> &write = std::nullopt);
    QList<CalendarLink> calendarLinks(const QStringList &linkIds) const;
    QHash<QString, int> linkedNoteCounts(const QStringList &eventKeys) const;
    QStringList notesForEvent(const QString &eventKey) const;
    NoteSummary createMeetingNote(const calendar::Event &event, const QString &notebookId,
                                  const QString &creationKey, const QTimeZone &zone, const QLocale &locale);
    // The external key and local event id of a link to the event key.
    std::pair<QVariant, QVariant> linkTarget(const QString &eventKey) const;

    // Tasks, reminders, series and a task's history as lists; the reminder delivery log. tail is
    // the store's own SQL after "FROM tasks ", never a caller's text.
    QList<payload::Task> queryTasks(const QString &tail, const QList<QVariant> &values) const;
    QList<payload::Task> tasks() const;
    QList<payload::Task> tasksByIds(const QStringList &ids) const;
    std::optional<payload::Task> task(const QString &id) const;
    QList<payload::Task> orphanedTasks() const;
    QList<payload::Reminder> allReminders() const;
    QList<payload::Reminder> taskReminders(const QString &taskId) const;
    QList<tasks::Series> allSeries() const;
    std::optional<tasks::Series> series(const QString &seriesId) const;
    QList<TaskActivity> taskActivity(const QString &taskId) const;
    QList<ReminderDelivery> reminderDeliveries() const;
    void recordReminderDeliveries(const QList<ReminderDelivery> &deliveries);

    // The row writers of tasks, reminders, series and task history. They run inside the caller's
    // transaction; moment is the caller's one stored time text.
    void insertTask(const payload::Task &task, const QString &generatedFrom = {});
    void writeTask(const payload::Task &task, const QString &moment);
    void trashTask(const QString &taskId, const QString &reason, const QString &moment);
    void recordTaskActivity(const QString &taskId, const QString &action, const QString &operationId,
                            const QString &moment, const QStringList &fields = {});
    void insertReminder(const payload::Reminder &reminder, const QString &moment);
    void writeReminder(const payload::Reminder &reminder, const QString &moment);
    void upsertSeries(const tasks::Series &series, const QString &moment);
    // Whether the task's history holds nothing but its creation and undo/redo of it.
    bool taskUnchanged(const QString &taskId) const;
    // Not in the Trash; a missing note is not live.
    bool isLiveNote(const QString &noteId) const;
    // The note that holds tasks made outside any note, made again when it is gone or in the Trash;
    // made is told whether it was made just now.
    QString tasksInboxNote(bool *made = nullptr);
    // Brings in tasks, reminders and series from outside without overwriting stored ones; answers
    // how many tasks it stored.
    int importTasks(const QList<payload::Task> &tasks, const QList<payload::Reminder> &reminders,
                    const QList<tasks::Series> &series);

    // The operations log: every task command runs once per operation id, and the block changes
    // it asks of note documents stay pending until a stored document shows them.
    TaskCommandResult runTaskCommand(const tasks::TaskCommand &command, const QString &operationId,
                                     const QList<NoteDocumentWrite> &writes = {});
    QList<PendingOperation> pendingOperations() const;
    void setOperationEdits(const QString &operationId, const QList<TaskBlockChange> &changes);
    QSet<QString> supersedePendingEdits(const QSet<QString> &blockIds);
    void dropNoteEdits(const QString &noteId);
    void dropAppliedEdits(const QString &noteId, const QSet<QString> &blockIds);
    void cancelPastDeliveries(const QStringList &taskIds, const std::optional<QSet<QString>> &earlierKeys,
                              qint64 moment);
    QSet<QString> alertKeysOf(const QStringList &taskIds) const;
    QSet<QString> taskBlockIds(const QString &noteId) const;
    void writeNoteDocuments(const QList<NoteDocumentWrite> &writes);
    void reindexNotes(const QSet<QString> &noteIds);
    // One note's share of resuming: its pending changes written into its stored document.
    bool applyPendingEdits(const QString &noteId, const QList<TaskBlockChange> &changes);

    // Shortcuts, saved searches, the library's own key/value metadata, sidebar counts and task links.
    QList<Shortcut> shortcuts() const;
    Shortcut addShortcut(ShortcutKind kind, const QString &entityId);
    void removeShortcut(ShortcutKind kind, const QString &entityId);
    void moveShortcut(const QString &shortcutId, const QString &beforeId);
    QList<SavedSearch> savedSearches() const;
    SavedSearch createSavedSearch(const QString &name, const QString &query);
    SavedSearch updateSavedSearch(const QString &id, const std::optional<QString> &name,
                                  const std::optional<QString> &query);
    void deleteSavedSearch(const QString &id);
    // A null text for an absent key; an empty text for a key that holds one.
    QString meta(const QString &key) const;
    // A null value deletes the key; any other value, the empty text included, is kept.
    void setMeta(const QString &key, const QString &value);
    void setMetas(const QList<std::pair<QString, QString>> &pairs);
    QList<std::pair<QString, QString>> metaRange(const QString &prefix) const;
    SidebarCounts sidebarCounts() const;
    std::optional<TaskLinkInfo> taskLinkInfo(const QString &taskId) const;

    // Notebooks, stacks and the tag forest. Names are stored trimmed; refusals are StoreErrors
    // with fixed texts. The default notebook always comes first and is never deleted.
    QList<Notebook> notebooks() const;
    Notebook createNotebook(const QString &name, const QString &stackId);
    Notebook renameNotebook(const QString &notebookId, const QString &name);
    Notebook setNotebookStack(const QString &notebookId, const QString &stackId);
    // Moves the notebook's notes to the Trash of the default notebook and deletes the notebook;
    // refuses when its live notes are no longer the number the user was shown.
    int deleteNotebook(const QString &notebookId, int expectedLiveNotes);
    int notebookNoteCount(const QString &notebookId) const;
    QList<Stack> stacks() const;
    Stack createStack(const QString &name);
    Stack renameStack(const QString &stackId, const QString &name);
    void deleteStack(const QString &stackId);
    QList<Tag> tags() const;
    Tag createTag(const QString &name, const QString &parentId);
    // The tag whose name has the same key, or a new top-level tag.
    Tag tagNamed(const QString &name);
    Tag renameTag(const QString &tagId, const QString &name);
    Tag moveTag(const QString &tagId, const QString &parentId);
    // A blank colour clears it.
    Tag setTagColor(const QString &tagId, const QString &color);
    // The tag's children move up to its parent; its notes lose it.
    void deleteTag(const QString &tagId);

    // The search box: ranked full-text matches for plain words and phrases, the compiled query
    // language for anything else; at most limit hits.
    std::vector<SearchHit> search(const QString &query, const Scope &scope, int limit);

    // The sync surface. The change queue holds each changed item once, at the position of its
    // latest change; readers keep their own position and never remove rows. A target is one
    // storage the library syncs with ("primary", "secondary", "migration-..."): what was
    // exchanged with it, the merge bases of its notes and its metadata keys (target + ".").
    SyncChanges changesSince(qint64 afterSeq, int limit) const;
    qint64 lastChangeSeq() const;
    // The position of the item's entry in the change queue; 0 when it has none. Every change of
    // the item gives it a later one.
    qint64 changeSeq(sync::Kind kind, const QString &itemId) const;
    void markChanged(sync::Kind kind, const QString &itemId);
    std::vector<SyncItemRef> allSyncItems() const;
    void markSynced(const QString &target, sync::Kind kind, const QString &itemId, const SyncedItem &synced,
                    const std::optional<SyncItem> &payload);
    std::optional<SyncedItem> syncedItem(const QString &target, sync::Kind kind, const QString &itemId) const;
    // Keyed by stored kind name, "/" and item id.
    QHash<QString, SyncedItem> syncedItems(const QString &target) const;
    std::optional<QJsonValue> syncBase(const QString &target, sync::Kind kind, const QString &itemId) const;
    std::optional<QString> syncMeta(const QString &key) const;
    void setSyncMeta(const QString &key, const std::optional<QString> &value);
    void clearSyncTarget(const QString &target);
    void moveSyncTarget(const QString &from, const QString &to);
    void forgetRemoteRevisions(const QString &target);

    // An item as it syncs: its JSON payload read from the library's rows (undefined when the item
    // is gone) and the stored files it needs. Reads only, inside the caller's transaction if any.
    SyncItem itemPayload(sync::Kind kind, const QString &itemId) const;
    SyncItem itemPayloadOf(sync::Kind kind, const QString &itemId) const;
    // The note's payload as itemPayload gives it, in its two parts; nothing when the note is gone.
    std::optional<NotePayloadParts> notePayloadParts(const QString &noteId) const;
    // The payload's members but "document" when the note's stored document is exactly that UTF-8
    // text; nothing when it isn't, or the note is gone.
    std::optional<QJsonObject> notePayloadRestIfDocument(const QString &noteId,
                                                         QByteArrayView documentJson) const;

    // Received items: stored files for sync, applying what another device or an archive sent
    // (kind by kind, deletions only where they lose nothing), and the conflicts that keep the
    // other version of an item changed on both sides.
    std::optional<QByteArray> fileBytes(const QString &sha256) const;
    bool hasFile(const QString &sha256) const;
    void putFileBytes(const QByteArray &bytes, const QString &sha256);
    QStringList fileHashes() const;
    bool isResourceUsed(const QString &resourceId) const;
    bool isResourceInNotes(const QString &resourceId) const;
    bool fileMissing(const SyncItem &item) const;
    LibraryStats libraryStats() const;
    bool applyRemoteItem(const SyncItem &item);
    // prepared: a note's document as receivedDocument(item.payload) makes it, made ahead (on
    // another thread, say); made here when null.
    std::optional<bool> applyRemoteItemIfUnchanged(const SyncItem &item, const QString &expectedHash,
                                                   const std::optional<PreparedNote> *prepared = nullptr);
    bool applyItem(const SyncItem &item, const std::optional<PreparedNote> *prepared = nullptr);
    // A received note's document prepared and read back the way the library reads it; nothing
    // when it is missing or unreadable. Touches no connection, so any thread may call it.
    static std::optional<PreparedNote> receivedDocument(const QJsonObject &payload);
    bool applyTag(const QString &id, const QJsonObject &payload);
    bool applyDeletion(const SyncItem &item);
    void adoptRemoteDefaultNotebook(const QString &target);
    bool applyNote(const QString &noteId, const QJsonObject &payload);
    void replaceNoteContent(const QString &noteId, const QString &title, const PreparedNote &prepared);
    void applyReceivedTask(payload::Task task, std::optional<QString> deletedWith);
    void applyReceivedReminder(payload::Reminder reminder);
    void applyReceivedSeries(payload::Series series);
    void forgetFileText(const QString &sha256);
    void recordConflict(const SyncItem &version, const std::optional<QString> &device);
    std::vector<SyncConflict> conflicts() const;
    bool useConflictVersion(const QString &conflictId);
    void resolveConflicts(sync::Kind kind, const QString &itemId);
    std::optional<bool> storeMergedNote(const SyncItem &merged, const QString &expectedHash,
                                        const SyncItem &remote, int overlaps,
                                        const std::optional<QString> &device);

    // Resource files: a file becomes a resources row naming its content-addressed file.
    Resource addResource(QIODevice &device, const QString &fileName, const QString &fallbackName,
                         const QString &id, const QString &role);
    Resource addFile(const QString &path);
    std::optional<Resource> resource(const QString &id) const;
    void queueFileJobs(const QString &resourceId);

    // Paper Notes (paperjournal.cpp): the journal of edits since the last whole save, the whole
    // save that drops the entries it covers, duplicates, and sealed ink chunks read through a
    // cache of the most recently used ones.
    void appendPaperJournal(const QString &noteId, const std::vector<PaperJournalEntry> &entries);
    std::vector<PaperJournalEntry> paperJournal(const QString &noteId) const;
    // keepModified as for saveNoteContent: the save holds only storage housekeeping.
    EditorSave savePaperNote(const QString &noteId, const PreparedNote &prepared, int outsideVersion,
                             std::optional<qint64> journalSeq, bool keepModified = false);
    NoteSummary duplicatePaperNote(const QString &noteId, const std::optional<QString> &title);
    SealedInkChunk sealInkChunk(const std::vector<QByteArray> &entries);
    std::optional<std::vector<QByteArray>> inkChunk(const QString &id);

    // Note locations: where a note was written, kept as compact JSON in the note's own row.
    NoteSummary setNoteLocation(const QString &noteId, const std::optional<payload::NoteLocation> &location);
    std::optional<payload::NoteLocation> noteLocation(const QString &noteId) const;

    const QSqlDatabase &database() const { return m_connection; }
    const QString &connectionName() const { return m_connectionName; }
    ResourceFiles *resourceFiles() const { return m_files.get(); }

    // Extracted texts, thumbnails and the remote-image queue of stored files (filetexts.cpp,
    // remoteimages.cpp).
    QString thumbnailsFolder() const;
    std::optional<FileText> fileText(const QString &resourceId) const;
    bool retryTextExtraction(const QString &resourceId);
    void saveRemoteImageRequests(const std::vector<RemoteImageRequest> &requests);
    void removeRemoteImageRequest(const QString &id);
    int transactionDepth() const { return m_depth; }

private:
    Library();
    friend class BatchedSearchRows;
    friend void reindexStoredNote(Library &library, const QString &noteId, const PreparedNote &stored);

    struct Level {
        int depth = 0; // the depth at entry; 0 for the outermost level
        bool immediate = false;
        bool depthRestored = false;
        std::size_t heldRows = 0; // how far the held search rows' undo reached at entry
    };
    Level beginLevel(bool immediate);
    void finishLevel(Level &level);
    void abandonLevel(Level &level) noexcept;

    template <typename Body> std::invoke_result_t<Body &> runInTransaction(bool immediate, Body &body)
    {
        Level level = beginLevel(immediate);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
                body();
                finishLevel(level);
            } else {
                std::invoke_result_t<Body &> result = body();
                finishLevel(level);
                return static_cast<std::invoke_result_t<Body &> &&>(result);
            }
        } catch (...) {
            abandonLevel(level);
            throw;
        }
    }

    std::optional<EditorSave> mergeWithOutsideBase(const QString &noteId, const std::optional<QString> &title,
                                                   const std::optional<PreparedNote> &prepared,
                                                   const QString &storedTitle, const QString &storedJson,
                                                   int storedVersion);
    // Keeps the note's received version as a conflict before the editor's content replaces it.
    void keepReceivedAsConflict(const QString &noteId);
    // A received note whose document has been prepared and read back.
    bool writeReceivedNote(const QString &noteId, const QJsonObject &payload, const PreparedNote &prepared);

    void runMigrationStep(int target, const QStringList &statements);
    // Repairs the task (or calendar) block rows of the marked notes with fill, then clears the marks.
    void repairMarkedBlocks(bool taskBlocks,
                            const std::function<void(const QString &, const PreparedNote &)> &fill);

    std::vector<SearchHit> rankedSearch(const QList<QString> &terms, const QString &text, const Scope &scope,
                                        int limit);
    void bestFileSnippet(SearchHit &hit, const QList<QString> &terms);
    void cacheInkChunk(const QString &sha256, const std::vector<QByteArray> &entries);
    // Inside a transaction while a BatchedSearchRows is open: holds the note's row for the commit
    // (text null: the row reads the stored document back) and answers true.
    bool holdSearchRow(const QString &noteId, const DocumentText *text);
    // Writes the held rows inside the outermost level, before it commits; none stays held.
    void writeHeldSearchRows();

    QSqlDatabase m_connection;
    std::unique_ptr<ResourceFiles> m_files;
    QString m_connectionName;
    std::function<qint64()> m_clock;
    int m_depth = 0;
    // Decoded ink chunks by SHA-256 text, and their keys least recently used first (at most 32).
    QHash<QString, std::vector<QByteArray>> m_inkChunks;
    QList<QString> m_inkChunkOrder;
    // Open BatchedSearchRows scopes, and the search rows held for the outermost level's commit.
    int m_batchedSearchRows = 0;
    std::unique_ptr<HeldSearchRows> m_heldSearchRows;
};

// Opens the Qt connection with the program's pragmas; an invalid connection (and the error text)
// when that fails. The connection stays registered under the name either way.
QSqlDatabase openDatabase(const QString &path, const QString &connectionName, bool readOnly, QString *error);

} // namespace velm::store
