/*
 * Reads a library archive from a folder or a zip and merges it into a library. openSource picks
 * where the files come from, then Import reads "library.json" and works through it in a fixed
 * order: notebooks, tags, resources, signatures, notes, tasks, events and links. The notebook and
 * tag steps fill maps from archive ids to local ids, which the note step needs to place and tag
 * each note. Notes, resources and the items passed to importItem keep their archive ids, so a
 * repeated import recognises them. An unusable "library.json" ends the run before the library is
 * touched.
 */
#include "transfer/archive/library/libraryarchive.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/payload.h"
#include "importing/enex/noteblocks.h"
#include "importing/notejson.h"
#include "store/core/library.h"
#include "tasks/recurrence.h"
#include "transfer/archive/manifest.h"
#include "transfer/zip/zip.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <memory>

namespace velm::archive {

namespace {

using store::StoreError;

// Where the archive's files come from. Every path is checked before anything is opened: archives
// come from other people.
class Source {
public:
    // Sources are destroyed through a unique_ptr to this base, which needs the destructor to be
    // virtual.
    virtual ~Source() = default;
    // An open, read-only device, or nothing.
    virtual std::unique_ptr<QIODevice> open(const QString &path, qint64 maxBytes) = 0;

    // Nothing when the file can't be opened or holds more than maxBytes.
    std::optional<QByteArray> readAll(const QString &path, qint64 maxBytes)
    {
        const std::unique_ptr<QIODevice> device = open(path, maxBytes);
        if (!device)
            return std::nullopt;
        // Asks for one byte more than is allowed: with a limit of 10, getting 11 bytes proves the
        // file too long, while exactly 10 is accepted. This holds even if the file has grown since
        // open() looked at its size.
        QByteArray bytes = device->read(maxBytes + 1);
        if (bytes.size() > maxBytes)
            return std::nullopt;
        return bytes;
    }
};

// Serves files from a folder on disk. The root is kept in canonical form, with links and ".."
// resolved, because open() compares it as text with other canonical paths. It is empty when the
// folder doesn't exist, and then nothing opens.
class FolderSource : public Source {
public:
    explicit FolderSource(const QString &folder) : m_root(QFileInfo(folder).canonicalFilePath()) {}

    std::unique_ptr<QIODevice> open(const QString &path, qint64 maxBytes) override
    {
        const std::optional<QString> safe = safeRelativePath(path);
        if (!safe || m_root.isEmpty())
            return nullptr;
        const QFileInfo info(m_root + QLatin1Char('/') + *safe);
        if (!info.exists() || !info.isFile() || info.size() > maxBytes)
            return nullptr;
        // Exact comparison: on a file system that tells case apart, "Archive" beside "archive" is
        // another folder, and a link into it leads out of the archive.
        const QString canonical = info.canonicalFilePath();
        // The closing slash matters: with the root "/a/lib", the path "/a/library/x" begins with
        // the root's text but not with "/a/lib/".
        if (!canonical.startsWith(m_root + QLatin1Char('/')))
            return nullptr;
        // Opens the resolved path that was just compared, not the one that was asked for.
        auto file = std::make_unique<QFile>(canonical);
        if (!file->open(QIODevice::ReadOnly))
            return nullptr;
        return file;
    }

private:
    QString m_root;
};

// Serves files from a zip. The entries are listed once on construction, which may throw
// zip::ZipError, and each open() unpacks one whole entry into memory.
class ZipSource : public Source {
public:
    explicit ZipSource(const QString &zipPath) : m_path(zipPath)
    {
        const zip::Limits limits{5000, 4LL * 1024 * 1024 * 1024, 1024LL * 1024 * 1024};
        for (const zip::Entry &entry : zip::entries(zipPath, limits)) {
            // Of several entries with exactly the same name, the first one counts.
            if (entry.isFolder() || m_entries.contains(entry.name))
                continue;
            m_entries.insert(entry.name, entry);
            m_lowerNames.insert(entry.name.toLower(), entry.name);
        }
        if (m_entries.contains(QStringLiteral("library.json")))
            return;
        // A zip of the folder itself holds "Export/library.json" instead of "library.json". When
        // all entries share one top name, it becomes the prefix for every lookup, here "Export/".
        // Names starting with a dot and "__MACOSX", which macOS adds, don't count as tops. A loose
        // file beside the folder does count, and with two tops no prefix is set.
        QSet<QString> tops;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            const QString top = it.key().section(QLatin1Char('/'), 0, 0);
            if (!top.startsWith(QLatin1Char('.')) && top != u"__MACOSX")
                tops.insert(top);
        }
        if (tops.size() == 1 && m_entries.contains(*tops.cbegin() + QStringLiteral("/library.json")))
            m_prefix = *tops.cbegin() + QLatin1Char('/');
    }

    std::unique_ptr<QIODevice> open(const QString &path, qint64 maxBytes) override
    {
        const std::optional<QString> safe = safeRelativePath(path);
        if (!safe)
            return nullptr;
        // The prefix is added after the check, so safeRelativePath() judges the path just as the
        // archive states it. The exact name is tried first, and only then one that differs in
        // case.
        QString name = m_prefix + *safe;
        if (!m_entries.contains(name)) {
            const auto lower = m_lowerNames.constFind(name.toLower());
            if (lower == m_lowerNames.cend())
                return nullptr;
            name = *lower;
        }
        // operator[] would insert an empty entry for an unknown name, but name is a key here: it
        // was either found above or comes from m_lowerNames, which is filled along with m_entries.
        const zip::Entry &entry = m_entries[name];
        // Refuses by the size the entry declares, before anything is unpacked; zip::read() is
        // given the same limit.
        if (entry.size > maxBytes)
            return nullptr;
        try {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(zip::read(m_path, entry, maxBytes));
            buffer->open(QIODevice::ReadOnly);
            return buffer;
        } catch (const zip::ZipError &) {
            // A damaged entry looks like a missing one to callers, so it costs one note or
            // resource and not the whole import.
            return nullptr;
        }
    }

private:
    QString m_path;
    QString m_prefix;
    QHash<QString, zip::Entry> m_entries;
    QHash<QString, QString> m_lowerNames; // the last of names that differ only in case wins
};

// Decides by what is at the path, not by content: a folder of any name, or a file ending in "zip"
// in any case. All else, a missing path included, is notReadable. Whether there is a
// "library.json" shows only in Import::run().
std::unique_ptr<Source> openSource(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return std::make_unique<FolderSource>(path);
    if (info.isFile() && info.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) {
        try {
            return std::make_unique<ZipSource>(path);
        } catch (const zip::ZipError &) {
            throw LibraryReadError(LibraryReadError::notReadable);
        }
    }
    throw LibraryReadError(LibraryReadError::notReadable);
}

// 1 imported, 0 already there, -1 refused.
int importItem(store::Library &library, sync::Kind kind, const QJsonValue &value)
{
    // A value of the wrong type turns into an empty object or string, so whatever lacks a UUID as
    // its id is refused here without an exception.
    const QString id = value.toObject().value(QStringLiteral("id")).toString();
    if (!ids::isUuid(id))
        return -1;
    try {
        // Only an object payload counts as being there, so an id whose payload is gone still goes
        // on to applyRemoteItem().
        if (library.itemPayload(kind, id).payload.isObject())
            return 0;
        store::SyncItem item;
        item.kind = kind;
        item.id = id;
        item.payload = value;
        return library.applyRemoteItem(item) ? 1 : -1;
    } catch (const StoreError &) {
        return -1;
    }
}

// A single import run. It borrows the library and the source, which must outlive it, and its maps
// and report fill up as it goes, so each run needs a fresh object.
class Import {
public:
    Import(store::Library &library, Source &source) : m_library(library), m_source(source) {}

    ArchiveReport run()
    {
        const std::optional<QByteArray> bytes = m_source.readAll(QStringLiteral("library.json"), maxManifestBytes);
        if (!bytes)
            throw LibraryReadError(LibraryReadError::notReadable);
        const ReadResult read = readManifest(*bytes, QDateTime::currentMSecsSinceEpoch());
        // Asked before the test for a missing manifest, so that an archive of a newer format gets
        // its own error and not the general one.
        if (read.status == ReadStatus::newerFormat)
            throw LibraryReadError(LibraryReadError::newerFormat);
        if (!read.manifest)
            throw LibraryReadError(LibraryReadError::notReadable);
        const Manifest &manifest = *read.manifest;
        // The lists that exportArchive adds beside the manifest are taken from the raw JSON. If
        // this parse gives nothing, raw is an empty object and those lists count as empty.
        const QJsonObject raw = json::parse(*bytes, manifestNesting).value_or(QJsonValue()).toObject();

        // Stacks are matched by name without regard to case. Where "Work" and "work" both exist,
        // the first one listed is used.
        for (const store::Stack &stack : m_library.stacks()) {
            if (!m_stacks.contains(stack.name.toLower()))
                m_stacks.insert(stack.name.toLower(), stack.id);
        }
        importNotebooks(manifest.notebooks);
        importTags(manifest.tags);
        importResources(manifest.resources);
        // Comes after the resources because a signature names one by its id. A signature that is
        // already there returns 0 and is not counted.
        for (const QJsonValue &signature : raw.value(QStringLiteral("signatures")).toArray()) {
            if (importItem(m_library, sync::Kind::signature, signature) < 0)
                ++m_report.unreadable;
        }
        importNotes(manifest.notes);
        importTasks(raw);
        // The id must be a lowercase UUID here, which is stricter than the check in importItem.
        // Events and links that are refused don't show in the report.
        for (const QJsonValue &event : raw.value(QStringLiteral("localEvents")).toArray()) {
            if (ids::isLowercaseUuid(event.toObject().value(QStringLiteral("id")).toString()))
                importItem(m_library, sync::Kind::localEvent, event);
        }
        for (const QJsonValue &link : raw.value(QStringLiteral("localEventLinks")).toArray())
            importItem(m_library, sync::Kind::eventLink, link);
        return m_report;
    }

private:
    // The stack of that name, made when there is none; empty when it can't be made.
    QString stackFor(const QString &name)
    {
        const QString key = name.toLower();
        if (const auto it = m_stacks.constFind(key); it != m_stacks.cend())
            return *it;
        try {
            const QString id = m_library.createStack(name).id;
            // Remembered so that later notebooks with the same stack name share this stack. A
            // failure is not remembered, so the next such notebook tries again.
            m_stacks.insert(key, id);
            return id;
        } catch (const StoreError &) {
            return {};
        }
    }

    // Failing to set the stack loses only the grouping: the notebook stays and its notes are still
    // imported into it.
    void putInStack(const QString &notebookId, const std::optional<QString> &stack)
    {
        if (!stack)
            return;
        const QString stackId = stackFor(*stack);
        if (stackId.isEmpty())
            return;
        try {
            m_library.setNotebookStack(notebookId, stackId);
        } catch (const StoreError &) {
        }
    }

    // Matches each record by id, then by name without regard to case, and creates a notebook only
    // when both fail. If the archive's "Work" has id A and the library has "work" with id B,
    // m_notebooks gets A -> B and the notes of A go into B.
    void importNotebooks(const QList<NotebookRecord> &records)
    {
        QList<store::Notebook> notebooks = m_library.notebooks();
        for (const NotebookRecord &record : records) {
            // Points into notebooks, whose storage may move when it grows. The append below is
            // reached only while this is null.
            const store::Notebook *found = nullptr;
            for (const store::Notebook &notebook : std::as_const(notebooks)) {
                if (notebook.id == record.id) {
                    found = &notebook;
                    break;
                }
            }
            if (!found) {
                const QString name = record.name.toLower();
                for (const store::Notebook &notebook : std::as_const(notebooks)) {
                    if (notebook.name.toLower() == name) {
                        found = &notebook;
                        break;
                    }
                }
            }
            if (found) {
                m_notebooks.insert(record.id, found->id);
                // The archive's stack is used only when the local notebook has none, so grouping
                // done in the library stays.
                if (found->stackId.isEmpty())
                    putInStack(found->id, record.stack);
                continue;
            }
            store::Notebook created;
            try {
                created = m_library.createNotebook(record.name, QString());
            } catch (const StoreError &) {
                // Without an entry in m_notebooks, the notes of this notebook are later passed to
                // importNote() with an empty notebook id.
                ++m_report.unreadable;
                continue;
            }
            putInStack(created.id, record.stack);
            // Added to the list so that a later record with the same name finds this notebook
            // instead of making a second one.
            notebooks.append(created);
            m_notebooks.insert(record.id, created.id);
        }
    }

    // Works in two passes, because a child may be listed before its parent: the first finds a
    // local tag for each record, the second sets parents once all local ids are known.
    void importTags(const QList<TagRecord> &records)
    {
        QHash<QString, QString> existing; // id -> colour, before the import
        for (const store::Tag &tag : m_library.tags())
            existing.insert(tag.id, tag.color);
        for (const TagRecord &record : records) {
            try {
                QString localId;
                QString color;
                if (const auto it = existing.constFind(record.id); it != existing.cend()) {
                    localId = record.id;
                    color = *it;
                } else {
                    const store::Tag tag = m_library.tagNamed(enex::tagName(record.name));
                    localId = tag.id;
                    color = tag.color;
                }
                // Recorded before the colour is set, so that a failure there doesn't cost the
                // notes this tag. The archive's colour is used only where the local tag has none.
                m_tags.insert(record.id, localId);
                if (record.color && color.isEmpty())
                    m_library.setTagColor(localId, *record.color);
            } catch (const StoreError &) {
            }
        }
        for (const TagRecord &record : records) {
            const auto local = m_tags.constFind(record.id);
            // Tags that were there before the import keep their place. If record t1 was matched by
            // name to local tag t9, then t9 is in existing and is not moved.
            if (local == m_tags.cend() || existing.contains(*local) || !record.parentId)
                continue;
            const auto parent = m_tags.constFind(*record.parentId);
            if (parent == m_tags.cend())
                continue;
            try {
                m_library.moveTag(*local, *parent);
            } catch (const StoreError &) {
            }
        }
    }

    void importResources(const QList<ResourceRecord> &records)
    {
        for (const ResourceRecord &record : records) {
            // A resource with this id is left as it is, and it counts neither as imported nor as
            // kept.
            if (m_library.resource(record.id))
                continue;
            const std::unique_ptr<QIODevice> device = m_source.open(record.file, maxResourceBytes);
            if (!device) {
                ++m_report.unreadable;
                continue;
            }
            try {
                // The archive's id is passed on because note documents and signatures refer to
                // resources by it.
                m_library.addResource(*device, record.filename, QString(), record.id, record.role.value_or(QString()));
                ++m_report.resources;
            } catch (const StoreError &) {
                ++m_report.unreadable;
            }
        }
    }

    void importNotes(const QList<NoteRecord> &records)
    {
        for (const NoteRecord &record : records) {
            try {
                // Called for its exception, not its result: returning means the note is there, and
                // notFound means it can be imported. Any other store error is passed on and ends
                // the import.
                m_library.noteSummary(record.id);
                ++m_report.kept;
                continue;
            } catch (const StoreError &error) {
                if (error.code() != StoreError::notFound)
                    throw;
            }
            // A file that can't be read gives an empty result, so a missing file and one that
            // doesn't parse take the same way out below.
            const std::optional<QByteArray> bytes = m_source.readAll(record.file, maxNoteFileBytes);
            const importing::NoteFileResult file =
                bytes ? importing::readNoteJson(*bytes) : importing::NoteFileResult();
            if (!file.note) {
                ++m_report.unreadable;
                continue;
            }
            const store::PreparedNote prepared = store::prepareNote(file.note->document);
            const QJsonValue location = file.note->location ? payload::locationValue(*file.note->location) : QJsonValue();
            try {
                // Title, times, pin and notebook come from the record in "library.json"; the note
                // file supplies the document and the location.
                m_library.importNote(m_notebooks.value(record.notebookId), record.title, prepared, record.createdAt,
                                     record.updatedAt, record.isPinned, location, record.id, record.deletedAt);
            } catch (const StoreError &error) {
                if (error.code() == StoreError::alreadyExists)
                    ++m_report.kept;
                else
                    ++m_report.unreadable;
                continue;
            }
            QStringList tagIds;
            for (const QString &tagId : record.tagIds) {
                // Two archive tags can lead to one local tag: if t1 and t2 both map to t9, the
                // note gets t9 once. Tags that were not imported are left out.
                const auto local = m_tags.constFind(tagId);
                if (local != m_tags.cend() && !tagIds.contains(*local))
                    tagIds.append(*local);
            }
            if (!tagIds.isEmpty()) {
                // A note whose tags can't be set is still in the library, so it is counted as
                // imported.
                try {
                    m_library.setNoteTags(record.id, tagIds);
                } catch (const StoreError &) {
                }
            }
            ++m_report.notes;
        }
    }

    // Gathers the three lists first and hands them to the store in one call. Entries that can't be
    // read are left out without being counted. A failure of the call itself adds 1 to unreadable,
    // however many tasks were in it.
    void importTasks(const QJsonObject &raw)
    {
        QList<payload::Task> tasks;
        QList<payload::Reminder> reminders;
        QList<tasks::Series> series;
        for (const QJsonValue &value : raw.value(QStringLiteral("tasks")).toArray()) {
            if (auto task = payload::readTask(value))
                tasks.append(*task);
        }
        for (const QJsonValue &value : raw.value(QStringLiteral("reminders")).toArray()) {
            if (auto reminder = payload::readReminder(value))
                reminders.append(*reminder);
        }
        for (const QJsonValue &value : raw.value(QStringLiteral("series")).toArray()) {
            // A series has to pass twice, first as a payload and then as a tasks::Series; failing
            // either leaves it out.
            if (const auto record = payload::readSeries(value)) {
                if (auto one = tasks::Series::fromJson(*record))
                    series.append(*one);
            }
        }
        try {
            m_report.tasks = m_library.importTasks(tasks, reminders, series);
        } catch (const StoreError &) {
            ++m_report.unreadable;
        }
    }

    store::Library &m_library;
    Source &m_source;
    ArchiveReport m_report;
    QHash<QString, QString> m_stacks;    // lower-cased name -> stack id
    QHash<QString, QString> m_notebooks; // archive id -> local id
    QHash<QString, QString> m_tags;      // archive id -> local id
};

} // namespace

ArchiveReport importArchive(store::Library &library, const QString &path)
{
    // Held here for the whole run, since Import keeps only a reference. If openSource throws, no
    // Import has been made yet.
    const std::unique_ptr<Source> source = openSource(path);
    return Import(library, *source).run();
}

} // namespace velm::archive
