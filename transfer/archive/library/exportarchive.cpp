/*
 * Writes a library out as a folder: one JSON file for each readable note under "notes", resource
 * bytes under "resources", and a "library.json" that lists them. Stacks and tags are read first
 * because notebook records and note files need their names. Notes and signatures then yield the
 * ids of the resources to write, and only resources that were really written are listed. The note
 * and resource files are flushed together before "library.json" is committed, so that file marks a
 * complete archive. A note or resource that can't be read is counted and passed over, while a
 * failed write of a note file or of "library.json" throws and ends the export.
 */
#include "transfer/archive/library/libraryarchive.h"

#include "document/json.h"
#include "document/payloadlocation.h"
#include "document/timecodec.h"
#include "importing/notejson.h"
#include "platform/diskflush.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "transfer/archive/manifest.h"
#include "transfer/zip/zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <set>

namespace velm::archive {

namespace {

using store::StoreError;

// Never returns, so callers need no return after it. The fail lambda in writeThenMove relies on
// this to stop at the first step that goes wrong.
[[noreturn]] void failedWrite(const QString &path, const QString &reason)
{
    throw StoreError(StoreError::databaseFailure, QStringLiteral("Couldn't write %1: %2").arg(path, reason));
}

// Unbuffered, so a short write (a full disk, a size limit) shows in write()'s count: a buffered
// save file can lose the error of its last flush and commit a cut file.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    // Until commit() the bytes sit in a temporary file, which QSaveFile drops when it is destroyed
    // uncommitted, so a failure leaves no half-written file at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()
        || !file.commit())
        failedWrite(path, file.errorString());
}

// A note file is written beside its place and moved into it, as a save file is, but without the save
// file's flush to disk: thousands of flushes were most of an export's time. The folder is new and
// only "library.json" makes it an archive, so the whole file system is flushed once before that is
// committed (flushWrittenFiles).
void writeThenMove(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".partial");
    QFile file(temporary);
    // The reason is already a string of its own when this runs, so closing the file can't change
    // it. The temporary file is removed so that a failure leaves no ".partial" behind.
    const auto fail = [&](const QString &reason) {
        file.close();
        QFile::remove(temporary);
        failedWrite(path, reason);
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    // Closed before the move, and error() is asked afterwards because close() returns nothing.
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
    std::error_code error;
    // The error_code overload doesn't throw on a failed move, so the temporary file is still
    // removed and the caller gets a StoreError like any other.
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (error)
        fail(QString::fromStdString(error.message()));
}

// Must run after the last note and resource file and before "library.json" is committed. The other
// way round, a power cut could leave a list that names files whose bytes never reached the disk.
void flushWrittenFiles(const QString &folder)
{
    if (!platform::flushFileSystemOf(folder))
        failedWrite(folder, QStringLiteral("the files couldn't be flushed to the disk"));
}

// Empty text means that there is no time: a note with an empty deletedAt gets a record without a
// deletion time.
std::optional<qint64> readableTime(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return time::parseIsoUtc(text);
}

// The payloads of one kind as the store keeps them, by id in code-unit order; gone items and
// payloads that are not objects are left out.
QList<QJsonObject> payloadsOf(const store::Library &library, const std::vector<store::SyncItemRef> &items,
                              sync::Kind kind)
{
    QStringList ids;
    for (const store::SyncItemRef &item : items) {
        if (item.kind == kind)
            ids.append(item.id);
    }
    // QString's own comparison ignores the locale, so the same items come out in the same order on
    // every machine.
    std::sort(ids.begin(), ids.end());
    QList<QJsonObject> payloads;
    for (const QString &id : std::as_const(ids)) {
        const QJsonValue payload = library.itemPayload(kind, id).payload;
        if (payload.isObject())
            payloads.append(payload.toObject());
    }
    return payloads;
}

QJsonArray toArray(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const QJsonObject &object : objects)
        array.append(object);
    return array;
}

} // namespace

// Gives a single path component. Separators are replaced first, so "a/b.png" reaches
// zip::safeName() as "a_b.png" and can't add a folder level.
QString archiveFileName(const QString &fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    name = zip::safeName(name.trimmed());
    // With an empty name the path would end at the resource's folder, which can't be opened as a
    // file.
    if (name.isEmpty() || name == u"_")
        return QStringLiteral("Attachment");
    constexpr qsizetype longest = 150;
    if (name.size() <= longest)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Keeps the extension when a long name is cut. In a name of 200 UTF-16 units with its last dot
    // at 196, ".png" takes 4, so the first 146 units stay and the result has 150. The dot counts
    // among the 16. A dot at the very start, or a longer tail, is not taken as an extension, and
    // the name is cut at 150.
    if (dot > 0 && name.size() - dot <= 16) {
        const QString extension = name.mid(dot);
        return name.left(longest - extension.size()) + extension;
    }
    return name.left(longest);
}

QString archiveName(const QString &parentFolder, const QDateTime &when)
{
    const QString name = QStringLiteral("Velmora Library ") + when.toString(QStringLiteral("yyyy-MM-dd HHmm"));
    const QDir parent(parentFolder);
    QString candidate = parent.filePath(name);
    // isSymLink() is asked too, because exists() follows a link and is false when its target is
    // gone. exportArchive refuses both cases, so a name accepted here must pass both tests.
    // Nothing is created, so the name is not reserved.
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = parent.filePath(name + QLatin1Char(' ') + QString::number(number));
    return candidate;
}

// The notes are named even at zero, the other counts only above it. With 3 notes, 1 task and 2
// kept this gives "3 notes, 1 task. 2 were already in your library and were kept as they are."
// Each added clause brings its own leading ". " and no closing dot, which the last line supplies.
QString ArchiveReport::summary() const
{
    QStringList parts;
    parts << (notes == 1 ? QStringLiteral("1 note") : QStringLiteral("%1 notes").arg(notes));
    if (resources > 0)
        parts << (resources == 1 ? QStringLiteral("1 image and attachments")
                                 : QStringLiteral("%1 images and attachments").arg(resources));
    if (tasks > 0)
        parts << (tasks == 1 ? QStringLiteral("1 task") : QStringLiteral("%1 tasks").arg(tasks));
    QString text = parts.join(QStringLiteral(", "));
    if (kept > 0)
        text += QStringLiteral(". %1 were already in your library and were kept as they are").arg(kept);
    if (unreadable > 0)
        text += QStringLiteral(". %1 couldn't be read and were left out").arg(unreadable);
    if (damaged)
        text += QStringLiteral(". The file ends early or is damaged: only what comes before that was imported");
    return text + QLatin1Char('.');
}

// The time passed as now dates the archive and stands in for note times that can't be read. A
// throw after the folders are made leaves them in place without "library.json".
ArchiveReport exportArchive(store::Library &library, const QString &folderPath, qint64 now)
{
    const QFileInfo target(folderPath);
    if (target.exists() || target.isSymLink())
        throw StoreError(StoreError::alreadyExists, QStringLiteral("That folder is there already."));
    const QDir root(folderPath);
    // mkpath() makes missing parents too, so folderPath itself comes into being here.
    if (!root.mkpath(QStringLiteral("notes")) || !root.mkpath(QStringLiteral("resources")))
        throw StoreError(StoreError::databaseFailure, QStringLiteral("Couldn't make %1.").arg(folderPath));

    ArchiveReport report;
    Manifest manifest;
    manifest.createdAt = now;

    // A notebook record carries the name of its stack, not the id, because the import matches
    // stacks by name. A stackId without a stack leaves the field unset.
    QHash<QString, QString> stackNames;
    for (const store::Stack &stack : library.stacks())
        stackNames.insert(stack.id, stack.name);
    for (const store::Notebook &notebook : library.notebooks()) {
        NotebookRecord record{notebook.id, notebook.name, std::nullopt};
        if (const auto it = stackNames.constFind(notebook.stackId); it != stackNames.cend())
            record.stack = *it;
        manifest.notebooks.append(record);
    }
    // Note files hold tag names while the records in "library.json" hold tag ids, so the names are
    // kept for the note loop.
    QHash<QString, QString> tagNames;
    for (const store::Tag &tag : library.tags()) {
        TagRecord record{tag.id, tag.name, std::nullopt, std::nullopt};
        if (!tag.parentId.isEmpty())
            record.parentId = tag.parentId;
        if (!tag.color.isEmpty())
            record.color = tag.color;
        manifest.tags.append(record);
        tagNames.insert(tag.id, tag.name);
    }

    // A set, so a resource used by several notes is written once, and resources are listed in id
    // order.
    std::set<QString> resourceIds;
    QList<store::NoteSummary> summaries =
        library.notes(store::Scope{store::Scope::Kind::all, {}}, {}, store::NoteSort::updated, false);
    // Notes in the trash are exported as well. Their deletedAt goes into the record, and the
    // import hands it back to the store.
    summaries += library.notes(store::Scope{store::Scope::Kind::trash, {}}, {}, store::NoteSort::updated, false);
    for (const store::NoteSummary &summary : std::as_const(summaries)) {
        store::Note note;
        try {
            note = library.note(summary.id);
        } catch (const StoreError &) {
            // Skipped before a file or record is made, so "library.json" never lists a note that
            // couldn't be read.
            ++report.unreadable;
            continue;
        }
        const auto created = readableTime(note.summary.createdAt);
        const auto updated = readableTime(note.summary.updatedAt);
        QStringList tags;
        for (const QString &tagId : summary.tagIds) {
            // A tag id without a known name is left out of the note file, though record.tagIds
            // below keeps the full list.
            if (const auto it = tagNames.constFind(tagId); it != tagNames.cend())
                tags.append(*it);
        }
        std::sort(tags.begin(), tags.end());

        importing::NoteFile file;
        file.title = note.summary.title;
        file.document = note.document;
        file.createdAt = created;
        file.updatedAt = updated;
        file.isPinned = note.summary.pinned;
        file.tags = tags;
        file.location = payload::locationFromValue(note.location);
        // The same string is used to write the file and to fill record.file, so the two can't
        // differ. It is relative to the archive's root, so the folder can be moved.
        const QString relative = QStringLiteral("notes/%1.json").arg(summary.id);
        writeThenMove(root.filePath(relative), importing::writeNoteJson(file));

        NoteRecord record;
        record.id = summary.id;
        record.notebookId = summary.notebookId;
        record.title = note.summary.title;
        // The note file takes the optional times as they are, while the record falls back to now
        // when a time is empty or unreadable.
        record.createdAt = created.value_or(now);
        record.updatedAt = updated.value_or(now);
        record.deletedAt = readableTime(summary.deletedAt);
        record.isPinned = note.summary.pinned;
        record.tagIds = summary.tagIds;
        record.file = relative;
        manifest.notes.append(record);

        // Run for the resource ids it finds in the document. A resource that neither a note nor a
        // signature names is not exported.
        const store::PreparedNote prepared = store::prepareNote(note.document);
        resourceIds.insert(prepared.resourceIds.cbegin(), prepared.resourceIds.cend());
        resourceIds.insert(prepared.signatureResourceIds.cbegin(), prepared.signatureResourceIds.cend());
        ++report.notes;
    }

    const std::vector<store::SyncItemRef> items = library.allSyncItems();
    const QList<QJsonObject> signatures = payloadsOf(library, items, sync::Kind::signature);
    for (const QJsonObject &signature : signatures)
        resourceIds.insert(signature.value(QStringLiteral("resourceId")).toString());
    // A signature without a resourceId has added an empty string, which would otherwise be looked
    // up as a resource.
    resourceIds.erase(QString());

    QSet<QString> written;
    for (const QString &id : resourceIds) {
        const std::optional<store::Resource> resource = library.resource(id);
        // An id the library doesn't know is passed over without being counted as unreadable.
        if (!resource)
            continue;
        // Each resource has a folder named by its id, so two files both called "scan.pdf" don't
        // overwrite each other.
        const QString folder = QStringLiteral("resources/%1").arg(id);
        const QString relative = QStringLiteral("resources/%1/%2").arg(id, archiveFileName(resource->filename));
        const std::optional<QByteArray> bytes = library.resourceFiles()->read(resource->sha256);
        // The folder is made only once the bytes are in hand, so missing content leaves no empty
        // folder. Unlike a note file, a resource that can't be written is counted and the export
        // goes on.
        bool ok = bytes.has_value() && root.mkpath(folder);
        if (ok) {
            QFile out(root.filePath(relative));
            ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
                 && out.write(*bytes) == bytes->size();
        }
        if (!ok) {
            ++report.unreadable;
            continue;
        }
        // The record keeps the resource's own filename for the import to restore; only the path
        // uses the cleaned one.
        ResourceRecord record{id, resource->filename, resource->sha256, qint64(bytes->size()), relative, std::nullopt};
        if (!resource->role.isEmpty())
            record.role = resource->role;
        manifest.resources.append(record);
        written.insert(id);
        ++report.resources;
    }

    QJsonObject object = manifestObject(manifest);
    QList<QJsonObject> keptSignatures;
    for (const QJsonObject &signature : signatures) {
        // A signature whose resource was not written is dropped, so none in the archive points at
        // a file that isn't there.
        if (written.contains(signature.value(QStringLiteral("resourceId")).toString()))
            keptSignatures.append(signature);
    }
    if (!keptSignatures.isEmpty())
        object.insert(QStringLiteral("signatures"), toArray(keptSignatures));
    const QList<QJsonObject> tasks = payloadsOf(library, items, sync::Kind::task);
    // These lists are written even when empty, while "signatures" appears only when it has
    // entries. The import reads a missing list as an empty one.
    object.insert(QStringLiteral("tasks"), toArray(tasks));
    object.insert(QStringLiteral("reminders"), toArray(payloadsOf(library, items, sync::Kind::reminder)));
    object.insert(QStringLiteral("series"), toArray(payloadsOf(library, items, sync::Kind::series)));
    object.insert(QStringLiteral("localEvents"), toArray(payloadsOf(library, items, sync::Kind::localEvent)));
    object.insert(QStringLiteral("localEventLinks"), toArray(payloadsOf(library, items, sync::Kind::eventLink)));
    flushWrittenFiles(folderPath);
    writeAtomically(root.filePath(QStringLiteral("library.json")), json::pretty(object));

    // Counts the tasks alone, not their reminders or series.
    report.tasks = qint32(tasks.size());
    return report;
}

} // namespace velm::archive
