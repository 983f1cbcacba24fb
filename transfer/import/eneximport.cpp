#include "transfer/import/fileimport.h"
#include "transfer/import/importparts.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/payload.h"
#include "importing/enex/noteblocks.h"
#include "importing/enex/reader.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace velm::app::transfer {

namespace {

constexpr qint64 largestResource = Q_INT64_C(262144000);
constexpr qint64 largestContent = Q_INT64_C(67108864);

struct TaskSet {
    QList<payload::Task> tasks;
    QList<payload::Reminder> reminders;
    QList<enex::TaskPlacement> placements;
};

TaskSet enexTasks(const enex::Note &note, const QString &noteId, qint64 now)
{
    TaskSet set;
    for (const enex::Task &source : note.tasks) {
        const QString title = payload::normalizeTitle(source.title);
        if (title.isEmpty())
            continue;
        const qint64 created = source.created.value_or(now);
        payload::Task task(noteId, ids::newId(), title, created, ids::newId());
        task.status = source.completed ? QStringLiteral("completed") : QStringLiteral("open");
        task.due = source.due;
        task.flagged = source.flagged;
        task.createdAt = created;
        task.updatedAt = source.updated.value_or(created);
        if (source.completed)
            task.completedAt = source.updated.value_or(now);
        if (!source.completed) {
            for (const qint64 at : source.reminders) {
                // A reminder that has already passed would only ring at once on import.
                if (at <= now)
                    continue;
                payload::Reminder reminder;
                reminder.id = ids::newId();
                reminder.taskId = task.id;
                reminder.kind = tasks::ReminderKind::absolute;
                reminder.at = at;
                set.reminders.append(reminder);
            }
        }
        set.placements.append(enex::TaskPlacement{source.groupId, task.id, task.blockId});
        set.tasks.append(task);
    }
    return set;
}

void importNote(store::Library &library, const enex::Note &note, const QString &notebookId, Report &report)
{
    QList<QString> notImported = note.notImported;
    QHash<QString, enex::StoredFile> storedFiles;
    QList<QString> storedHashes;
    for (const enex::Resource &resource : note.resources) {
        if (storedFiles.contains(resource.md5))
            continue;
        try {
            const store::Resource stored = library.addFile(resource.path);
            storedFiles.insert(resource.md5,
                               enex::StoredFile{stored.id, stored.kind == QLatin1String("image"), stored.filename});
            storedHashes.append(resource.md5);
            ++report.files;
        } catch (const store::StoreError &) {
            notImported.append(resource.fileName.value_or(QFileInfo(resource.path).fileName()));
        }
    }
    report.unreadable += (note.contentTooLarge ? 1 : 0) + int(notImported.size());

    const QString noteId = ids::newId();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const TaskSet taskSet = enexTasks(note, noteId, now);
    const velm::blocks::BlockList blocks =
        enex::noteBlocks(note, storedFiles, storedHashes, taskSet.placements, notImported);
    store::PreparedNote prepared;
    try {
        prepared = store::prepareNote(velm::blocks::toDocument(blocks));
    } catch (const std::exception &) {
        ++report.unreadable;
        return;
    }
    const qint64 created = note.created.value_or(now);
    const qint64 updated = note.updated.value_or(created);
    const std::optional<payload::NoteLocation> location = note.location(created);
    library.importNote(notebookId, note.title, prepared, created, updated, false,
                       location ? payload::locationValue(*location) : QJsonValue(QJsonValue::Null), noteId);
    if (!taskSet.tasks.isEmpty()) {
        try {
            report.tasks += library.importTasks(taskSet.tasks, taskSet.reminders, {});
        } catch (const std::exception &) {
            // The note stands without its tasks rather than not at all.
        }
    }
    detail::tagNoteByNames(library, noteId, note.tags);
    ++report.notes;
    report.lastNoteId = noteId;
}

// Thrown out of the reader's hand-over when the caller stops the run between two notes: the
// reader holds nothing that needs more than unwinding, and the note before was committed.
struct StoppedBetweenNotes {};

// The folder the reader made for each of the note's resources, with the file in it.
void removeDecodedFiles(const enex::Note &note, const QString &root)
{
    const QString top = QDir(root).canonicalPath();
    for (const enex::Resource &resource : note.resources) {
        QDir own = QFileInfo(resource.path).absoluteDir();
        if (own.canonicalPath() != top && QFileInfo(own.canonicalPath()).absolutePath() == top)
            own.removeRecursively();
        else
            QFile::remove(resource.path);
    }
}

} // namespace

Report importEnex(store::Library &library, const QStringList &paths, const ImportProgress &progress)
{
    Report report;
    const int known = int(paths.size());
    // Never told inside a transaction (an export inside a folder's batch): the caller may run its
    // events, and none of them may write into a batch that could still be rolled back.
    const auto goOn = [&](int done) {
        return !progress || library.transactionDepth() > 0 || progress(report, done, known);
    };
    for (qsizetype index = 0; index < paths.size(); ++index) {
        if (!goOn(int(index))) {
            report.cancelled = true;
            break;
        }
        const QString &path = paths.at(index);
        const QString name = QFileInfo(path).fileName();
        QTemporaryDir folder;
        if (!folder.isValid()) {
            report.failedFiles.append(name);
            continue;
        }
        // Each note is stored as soon as the reader hands it over and its decoded files go with it,
        // so neither memory nor the temporary folder grows with the export.
        QString notebookId;
        bool notebookFailed = false;
        const auto makeNotebook = [&] {
            if (!notebookId.isEmpty() || notebookFailed)
                return;
            try {
                notebookId = detail::notebookFor(library, QFileInfo(path).completeBaseName());
            } catch (const store::StoreError &) {
                notebookFailed = true;
            }
        };
        enex::ReadResult read;
        try {
            read = enex::read(path, folder.path(), largestResource, largestContent, [&](enex::Note &&note) {
                makeNotebook();
                if (!notebookFailed) {
                    // One transaction a note: a kill or a crash part way leaves the note with all
                    // its files, tasks and tags or not at all, and one commit replaces the dozen
                    // its steps would make on their own. A failure inside it is counted and the
                    // rest of the note still commits, as when each step committed by itself.
                    Report counted = report;
                    try {
                        library.transaction([&] {
                            try {
                                importNote(library, note, notebookId, counted);
                            } catch (const store::StoreError &) {
                                ++counted.unreadable;
                            }
                        });
                        report = counted;
                    } catch (const store::StoreError &) {
                        ++report.unreadable;
                    }
                }
                removeDecodedFiles(note, folder.path());
                if (!goOn(int(index)))
                    throw StoppedBetweenNotes();
            });
        } catch (const StoppedBetweenNotes &) {
            // What was committed stays and is counted; the notebook holds it.
            report.cancelled = true;
            break;
        }
        // An export cut or broken before its first note ended is still an export: it is damaged,
        // not foreign. Nothing of it came in, so it leaves no notebook either.
        if (read.status == enex::ReadStatus::damaged) {
            report.damaged = true;
            continue;
        }
        if (read.status != enex::ReadStatus::ok) {
            report.failedFiles.append(name);
            continue;
        }
        if (!read.complete)
            report.damaged = true;
        // An export without notes still fills its (empty) notebook.
        makeNotebook();
        if (notebookFailed)
            report.failedFiles.append(name);
    }
    return report;
}

} // namespace velm::app::transfer
