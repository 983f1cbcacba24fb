#include "transfer/import/fileimport.h"
#include "transfer/import/importparts.h"

#include "document/payloadlocation.h"
#include "importing/enex/noteblocks.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace velm::app::transfer {

namespace detail {

void tagNoteByNames(store::Library &library, const QString &noteId, const QStringList &names)
{
    QStringList tagIds;
    for (const QString &name : names) {
        try {
            const QString tagId = library.tagNamed(enex::tagName(name)).id;
            if (!tagIds.contains(tagId))
                tagIds.append(tagId);
        } catch (const store::StoreError &) {
            // An empty or unusable name: the note comes in without that tag.
        }
    }
    if (!tagIds.isEmpty())
        library.setNoteTags(noteId, tagIds);
}

QString storeNoteFile(store::Library &library, const importing::NoteFile &note, const QString &notebookId,
                      Report &report)
{
    store::PreparedNote prepared;
    try {
        prepared = store::prepareNote(note.document);
    } catch (const std::exception &) {
        throw store::StoreError(store::StoreError::invalidContent, QStringLiteral("It couldn't be converted."));
    }
    const qint64 created = note.createdAt.value_or(QDateTime::currentMSecsSinceEpoch());
    const qint64 updated = note.updatedAt.value_or(created);
    const QJsonValue location =
        note.location ? payload::locationValue(*note.location) : QJsonValue(QJsonValue::Null);
    // An empty id: the note is a copy, never a stand-in for a note the library may already hold.
    const QString id =
        library.importNote(notebookId, note.title, prepared, created, updated, note.isPinned, location, QString())
            .id;

    tagNoteByNames(library, id, note.tags);
    ++report.notes;
    report.lastNoteId = id;
    return id;
}

} // namespace detail

Report importNoteJson(store::Library &library, const QStringList &paths, const QString &notebookId,
                      const ImportProgress &progress)
{
    Report report;
    for (qsizetype index = 0; index < paths.size(); ++index) {
        if (progress && library.transactionDepth() == 0 && !progress(report, int(index), int(paths.size()))) {
            report.cancelled = true;
            break;
        }
        const QString &path = paths.at(index);
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > detail::maxNoteFileBytes) {
            report.failedFiles.append(name);
            continue;
        }
        // A file that grows while it is read still stops at the cap.
        const QByteArray bytes = detail::readAtMost(file, detail::maxNoteFileBytes + 1);
        const importing::NoteFileResult read =
            bytes.size() > detail::maxNoteFileBytes ? importing::NoteFileResult() : importing::readNoteJson(bytes);
        if (!read.note) {
            report.failedFiles.append(name);
            continue;
        }
        // The note and its tags commit together: a run stopped or killed here leaves it whole or
        // not at all, and the report counts it only once it is in.
        Report counted = report;
        try {
            library.transaction([&] { detail::storeNoteFile(library, *read.note, notebookId, counted); });
            report = counted;
        } catch (const store::StoreError &) {
            report.failedFiles.append(name);
        }
    }
    return report;
}

} // namespace velm::app::transfer
