/*
 * Runs a library's move as sync passes with checks around them. run() first syncs with the source,
 * then checks the destination's descriptor, syncs with the destination under the migration's own
 * target and reads the copy back; without a destination it checks instead that the source's items
 * are in the library. The order matters, because the source pass can change the library's id and
 * items, which the later steps rely on.
 */
#include "sync/migration/migrationengine.h"

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/repository.h"
#include "sync/pass/syncengine.h"
#include "sync/transport/storageerror.h"

#include <QLoggingCategory>
#include <QSet>

namespace velm::sync {

Q_LOGGING_CATEGORY(migrationLog, "velm.sync")

namespace migration {

const QString descriptorPath = QStringLiteral("velm.json");
const QString blobsFolder = QStringLiteral("blobs");
const QString itemsFolder = QStringLiteral("items");

const char *errorText(int kind)
{
    return kind == MigrationError::anotherLibrary ? "anotherLibrary" : "verificationFailed";
}

// Turns "blobs/ab12" into "ab12". Without a slash lastIndexOf gives -1, so the whole text comes
// back.
QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace migration

MigrationError::MigrationError(int kind, const QString &detail, int count)
    : std::runtime_error(migration::errorText(kind)), m_kind(kind), m_detail(detail), m_count(count)
{}

MigrationEngine::MigrationEngine(store::Library *library, StorageProvider *source, StorageProvider *destination,
                                 const QString &migrationId, bool addToExisting, Progress progress,
                                 std::optional<QString> deviceName)
    : m_library(library), m_source(source), m_destination(destination),
      m_target(QStringLiteral("migration-") + migrationId), m_addToExisting(addToExisting),
      m_progress(std::move(progress)), m_deviceName(std::move(deviceName))
{}

void MigrationEngine::report(MigrationPhase phase, int done, int total) const
{
    if (m_progress)
        m_progress(phase, done, total);
}

// One full sync pass, blocking. It pulls as well as pushes, so the source also gets the library's
// waiting changes, and what a destination already holds is taken into the library.
void MigrationEngine::syncWith(StorageProvider *provider, const QString &target)
{
    SyncOptions options;
    options.target = target;
    options.mode = SyncOptions::pullAndPush;
    options.deviceName = m_deviceName;
    options.documentSchema = currentDocumentSchema;
    options.progress = [this](const SyncProgress &progress) {
        report(progress.phase == 0 ? MigrationPhase::pulling : MigrationPhase::copying, progress.done, progress.total);
    };
    SyncEngine engine(m_library, provider, options);
    engine.run();
}

// A destination without a descriptor passes. A library that has no id yet matches no descriptor,
// so it is refused like a different library.
void MigrationEngine::checkDestination()
{
    const std::optional<RemoteFile> file = m_destination->read(migration::descriptorPath);
    if (!file)
        return;
    int reason = 0;
    const std::optional<RepositoryDescriptor> descriptor =
        readDescriptor(file->bytes, currentDocumentSchema, &reason);
    if (!descriptor) {
        if (reason == 1)
            throw SyncError(SyncError::newerVersion);
        throw StorageError(StorageError::corrupt, migration::descriptorPath);
    }
    const std::optional<QString> libraryId = m_library->syncMeta(QStringLiteral("library.id"));
    if (!libraryId || *libraryId != descriptor->libraryId)
        throw MigrationError(MigrationError::anotherLibrary, QString(), 0);
}

MigrationSummary MigrationEngine::run()
{
    qCInfo(migrationLog, "MIGRATION_STARTED");
    MigrationSummary summary;

    // Under "primary" this pass sets library.id to that of the source's repository, which is the
    // id checkDestination compares below.
    if (m_source) {
        report(MigrationPhase::pulling, 0, 0);
        syncWith(m_source, QStringLiteral("primary"));
    }

    if (!m_destination) {
        if (m_source) {
            report(MigrationPhase::verifying, 0, 0);
            summary = checkSourceAgainstLibrary();
        }
        qCInfo(migrationLog, "MIGRATION_VALIDATION_COMPLETED");
        return summary;
    }

    // A pullAndPush pass joins a repository whatever library id it carries, so the check has to
    // come before it.
    if (!m_addToExisting)
        checkDestination();
    // The copy starts from nothing, so a run after a failed one proves everything again.
    m_library->clearSyncTarget(m_target);
    // Listed after the source pass, so that what it brought in is proved too, and before the copy,
    // so items which that pass newly takes in from the destination aren't on the list.
    const std::vector<store::SyncItemRef> items = m_library->allSyncItems();
    const int total = int(items.size());
    report(MigrationPhase::copying, 0, total);
    syncWith(m_destination, m_target);
    report(MigrationPhase::verifying, 0, total);
    summary = verifyCopy(items);
    qCInfo(migrationLog, "MIGRATION_VALIDATION_COMPLETED");
    return summary;
}

// Reads each item back from the destination and compares it with the library as it stands now, so
// an item edited after it was copied counts as differing. All items are looked at before anything
// is thrown for them, and the error tells only the first trouble in the order missing, differing,
// attachments: with 2 missing and 3 differing it reports 2 items missing.
MigrationSummary MigrationEngine::verifyCopy(const std::vector<store::SyncItemRef> &items)
{
    MigrationSummary summary;
    QSet<QString> present;
    // Attachments are proved by name from this one listing; their bytes aren't read back.
    for (const RemoteEntry &entry : m_destination->list(migration::blobsFolder))
        present.insert(migration::lastSegment(entry.path));

    QSet<QString> expected;
    int missing = 0;
    int differing = 0;
    const int total = int(items.size());
    int position = 0;
    for (const store::SyncItemRef &ref : items) {
        ++position;
        const store::SyncItem local = m_library->itemPayload(ref.kind, ref.id);
        // An item deleted here needs no copy and isn't counted, though progress still moves on for
        // it.
        if (!local.payload.isUndefined()) {
            ++summary.items;
            for (const QString &file : local.files)
                expected.insert(file);
            const std::optional<RemoteFile> file = m_destination->read(itemPath(ref.kind, ref.id));
            if (!file) {
                ++missing;
                qCWarning(migrationLog, "MIGRATION_ITEM_FAILED missing %s", qUtf8Printable(kindName(ref.kind)));
            } else {
                const std::optional<ItemEnvelope> copy = readItem(file->bytes, ref.kind, ref.id);
                // A copy that readItem can't make out counts as differing, not as missing.
                if (copy && itemHash(copy->payload) == itemHash(local.payload)) {
                    ++summary.verifiedItems;
                } else {
                    ++differing;
                    qCWarning(migrationLog, "MIGRATION_ITEM_FAILED differs %s", qUtf8Printable(kindName(ref.kind)));
                }
            }
        }
        report(MigrationPhase::verifying, position, total);
    }

    int missingAttachments = 0;
    for (const QString &hash : std::as_const(expected)) {
        if (!present.contains(hash))
            ++missingAttachments;
    }
    summary.attachments = int(expected.size()) - missingAttachments;

    if (missing > 0)
        throw MigrationError(MigrationError::verificationFailed, QStringLiteral("items missing"), missing);
    if (differing > 0)
        throw MigrationError(MigrationError::verificationFailed, QStringLiteral("items differing"), differing);
    if (missingAttachments > 0)
        throw MigrationError(MigrationError::verificationFailed, QStringLiteral("attachments missing"),
                             missingAttachments);
    return summary;
}

// Asks less than verifyCopy: a local item of the same kind and id is enough, whatever its content,
// since the library stays behind as the copy in use.
MigrationSummary MigrationEngine::checkSourceAgainstLibrary()
{
    MigrationSummary summary;
    int notHere = 0;
    for (const RemoteEntry &entry : m_source->listEveryItem()) {
        const std::optional<std::pair<Kind, QString>> item = parseItemPath(entry.path);
        if (!item)
            continue;
        const std::optional<RemoteFile> file = m_source->read(entry.path);
        // A file that is listed but reads as absent is passed over and counted nowhere.
        if (!file)
            continue;
        // An item this version can't read (another device's newer one, say) is still an item
        // that leaving the storage would leave behind, unless this PC has it.
        const std::optional<ItemEnvelope> envelope = readItem(file->bytes, item->first, item->second);
        ++summary.items;
        const store::SyncItem local = m_library->itemPayload(item->first, item->second);
        // A tombstone, the same content, or a local item that has moved on since are all in order:
        // only an item the library lacks is lost by leaving the storage.
        if ((envelope && envelope->payload.isUndefined()) || !local.payload.isUndefined())
            ++summary.verifiedItems;
        else
            ++notHere;
    }
    // Attachments the library lacks are merely left out of this count; they don't fail the run.
    for (const RemoteEntry &entry : m_source->list(migration::blobsFolder)) {
        if (m_library->hasFile(migration::lastSegment(entry.path)))
            ++summary.attachments;
    }
    if (notHere > 0)
        throw MigrationError(MigrationError::verificationFailed, QStringLiteral("items not on this PC"), notHere);
    return summary;
}

} // namespace velm::sync
