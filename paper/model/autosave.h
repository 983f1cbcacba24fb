#pragma once

#include "paper/model/document.h"
#include "paper/model/ops.h"
#include "paper/model/storage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velm::paper {

// Keeps the edits of one open Paper Note in two layers: every local edit goes to the note's
// journal within a fraction of a second, and the whole paper is saved as the note's new base a
// little later, which also cuts the journal it covers. A save that merged another device's
// change rebases the document and re-applies what the save did not cover. GUI thread only.
class PaperAutosave : public QObject {
public:
    // Milliseconds.
    struct Timing {
        qint32 journalDelay = 100;
        qint32 saveDelay = 400;
        qint32 longestWait = 2000;
    };

    // The document and the persistence must outlive the autosave. lastSeq is the last sequence
    // number found in the note's journal.
    PaperAutosave(const QString &noteId, PaperDocument &document, PaperPersistence &persistence, int revision,
                  qint64 lastSeq, Timing timing, QObject *parent = nullptr);
    // Writes the journal entries still waiting, so an owner that never reached flush (a throw on
    // its close path) loses no edit; saves no base. A failure is logged, never thrown.
    ~PaperAutosave() override;
    PaperAutosave(const PaperAutosave &) = delete;
    PaperAutosave &operator=(const PaperAutosave &) = delete;

    // Marks the document unsaved and moves the save to saveDelay from now, but no later than
    // longestWait after the first unsaved change.
    void schedule();
    // Saves now when something is unsaved and no save runs.
    void save();
    // The timers' save: the same, but written on a worker thread when the persistence offers it,
    // so that the window's thread only takes the document's snapshot. Its outcome is taken back
    // on this thread through the event loop; a failed one is retried as a failed save is.
    void saveInBackground();
    // Whether a save runs on a worker now.
    bool savingInBackground() const { return bool(m_inFlight); }
    // Writes the waiting journal entries now; a failure keeps them for the next write.
    void flushJournal();
    // Writes the journal and saves until nothing is unsaved (at most three saves); whether
    // nothing is left unsaved.
    bool flush();
    // For an owner that is closing and would rather not wait for the last save: writes the
    // journal, takes the snapshot and hands back that save, to be run on a worker that may outlive
    // this autosave, its document and the owner. The autosave then counts as saved; should the
    // save fail, the journal written here still holds every edit, for the next open to replay.
    // Nothing when nothing is unsaved, when the journal could not be written or when no worker can
    // save: the owner flushes then, as before.
    std::optional<PaperPersistence::WorkerSave> handOverSave();
    // After the owner reloaded the note from the library.
    void setRevision(int revision) { m_revision = revision; }
    // The text of the last failed journal write or save; empty after a successful save.
    QString lastError() const { return m_lastError; }

    // Called after every successful save.
    std::function<void()> onSaved;

    int revision() const { return m_revision; }
    qint64 seq() const { return m_seq; }
    bool dirty() const { return m_dirty; }
    int saveCount() const { return m_saveCount; }
    // The journal entries not yet written, their texts made now.
    std::vector<JournalEntry> pending() const;
    const QTimer &journalTimer() const { return m_journalTimer; }
    const QTimer &saveTimer() const { return m_saveTimer; }

private:
    // The operations of one change not yet covered by a save, the first of them under firstSeq and
    // each next one under the next number. The list is the change's own, shared with its undo
    // command: a nudge of a full page is thousands of operations, and keeping each of them again,
    // even as its id and values only, was the larger part of what the autosave cost that nudge.
    struct Unsaved {
        qint64 firstSeq = 0;
        ops::OpList ops;
        // Leading operations a save covered already.
        std::size_t from = 0;
    };

    // Operations of one change still to be journalled, the first under firstSeq. Their texts are
    // made when the journal is written, a fraction of a second after the edit, not while the edit
    // is being made: a nudge of a full page is thousands of entries.
    struct Waiting {
        qint64 firstSeq = 0;
        ops::OpList ops;
    };

    struct InFlight;

    void onChange(const PaperDocument::Change &change);
    void startSave(bool onWorker);
    bool startOnWorker(const std::shared_ptr<const DocumentSnapshot> &snapshot, std::optional<qint64> upTo,
                       qint64 savedSeq, bool edited);
    // Takes the worker's outcome, waiting for it when it is not there yet; only for the save
    // numbered so, when a number is given.
    void finishInFlight(std::optional<quint64> number = std::nullopt);
    void saveFailed(bool edited, const QString &error);
    void saveSucceeded(const PaperPersistence::SaveOutcome &outcome, qint64 savedSeq);
    void afterSave(const PaperPersistence::SaveOutcome &outcome, qint64 savedSeq);

    QString m_noteId;
    PaperDocument &m_document;
    PaperPersistence &m_persistence;
    Timing m_timing;
    int m_revision = 0;
    qint64 m_seq = 0;
    bool m_dirty = false;
    // A change of the user's (or one merged in) since the last save, not just housekeeping.
    bool m_edited = false;
    QString m_lastError;
    int m_saveCount = 0;
    std::vector<Waiting> m_pending;
    std::vector<Unsaved> m_unsaved;
    QHash<QString, std::optional<QString>> m_placedAbove;
    QElapsedTimer m_sinceFirstChange;
    QTimer m_journalTimer;
    QTimer m_saveTimer;
    int m_subscription = 0;
    bool m_saving = false;
    std::unique_ptr<InFlight> m_inFlight;
    quint64 m_workerSaves = 0;
};

} // namespace velm::paper
