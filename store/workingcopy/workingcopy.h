#pragma once

// The in-memory working copy of an encrypted library. The vault decrypts a
// snapshot and the changesets written after it; the copy rebuilds the database
// in SQLite's memdb VFS under a name that every Library connection of the
// process can open, and hands each committed change back to the vault's
// journal.

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_session;

namespace velm::store {

// Every in-memory database opened here is capped at 1.75 GiB.
inline constexpr qint64 kWorkingCopySizeLimit = 1879048192;

struct SequenceValue {
    QString name;
    qint64 seq = 0;
};

struct ChangesetEntry {
    QByteArray changeset;
    // The whole sqlite_sequence table right after the commit, by name. Sessions
    // never record that table, so AUTOINCREMENT counters travel beside the changes.
    std::vector<SequenceValue> sequences;
};

// A database image read a piece at a time where it lies, instead of copied whole: read fills into
// with size bytes from offset and answers false when it can't. Any number of threads may read at
// once; the bytes stay as they are for as long as the one who handed the reader out says.
struct ImageReader {
    qint64 size = 0;
    std::function<bool(qint64 offset, char *into, qsizetype size)> read;
};

// Hands a snapshot over in order, a piece at a time, to the sink it is given; it throws when the
// snapshot can't be had whole, and then nothing handed over so far may be used.
using SnapshotPieces = std::function<void(const std::function<void(QByteArrayView piece)> &sink)>;

// A snapshot begun at one moment and sealed later, off the writers' path, while the journal goes on
// taking changes made after that moment (WorkingCopyJournal::beginSnapshot).
class PendingSnapshot {
public:
    virtual ~PendingSnapshot();
    // Seals the image of the moment the snapshot was begun at and puts it in place of the older
    // snapshot and the changesets it covers; changesets appended meanwhile stay and follow it.
    // Called once, on a thread of its own. Throws; the journal then stays as it was, whole.
    virtual void seal(const ImageReader &image) = 0;
};

struct JournalContents {
    std::optional<QByteArray> snapshot;
    std::vector<ChangesetEntry> entries; // oldest first
    bool snapshotWanted = false;
};

// Implemented by the vault. Every operation reports failure by throwing an
// exception derived from std::exception whose text says what went wrong.
class WorkingCopyJournal {
public:
    virtual ~WorkingCopyJournal();
    virtual void appendChangeset(const ChangesetEntry &entry) = 0;
    // Replaces the previous snapshot and every changeset stored before it.
    virtual void writeSnapshot(const QByteArray &image) = 0;
    // The same for an image read in pieces, which stays unchanged until the call returns. By
    // default it is read whole and handed to writeSnapshot.
    virtual void writeSnapshotFrom(const ImageReader &image);
    virtual bool wantsSnapshot() = 0;
    // Begins a snapshot of the database as it is now (with these sqlite_sequence values), to be
    // sealed later while further changesets are appended; nothing when this journal can't, and
    // then writeSnapshotFrom is called at once. By default it can't. Throws when the beginning
    // couldn't be recorded.
    virtual std::unique_ptr<PendingSnapshot> beginSnapshot(const std::vector<SequenceValue> &sequences);
    // The image as it was before a schema migration.
    virtual void writeSchemaBackup(const QByteArray &image, int userVersion) = 0;
    // The error text when handing over changes failed; empty once writing works again.
    virtual void reportWriteState(const std::optional<QString> &problem) = 0;
};

// Implemented by the vault: how the encrypted library's resource files are
// named, sealed and opened.
class BlobCipher {
public:
    virtual ~BlobCipher();
    // Same hash, same name; the first two characters name the subfolder.
    virtual QString storedName(const QString &sha256Hex) = 0;
    // -1 when the length is too large to seal.
    virtual qint64 sealedSize(qint64 plainLength) = 0;
    virtual QByteArray seal(const QString &sha256Hex, const QByteArray &plain) = 0;
    // Throws when the bytes can't be opened or don't belong to the hash.
    virtual QByteArray open(const QString &sha256Hex, const QByteArray &sealed) = 0;
};

class SerializedImage;

// One moment's image of a working copy, while writes go on (WorkingCopy::withImage). Any number of
// threads may use it at once.
struct HeldImage {
    ImageReader image;
    // Column 0 of every row of one statement over the image. Throws WorkingCopyError.
    std::function<QStringList(const QString &sql)> query;
    // The integrity check of checkSnapshotIntegrity over the image. Throws WorkingCopyError
    // "integrity check failed".
    std::function<void()> checkIntegrity;
};

// What holding an image cost: the most bytes kept for it at once, and how many writes waited.
struct HeldImageUse {
    qint64 mostKept = 0;
    int waitedWrites = 0;
};

// What an image may keep of the writes made while it is held before writes wait for it.
inline constexpr qint64 kHeldImageKeptLimit = qint64(64) << 20;

class WorkingCopyError : public std::runtime_error {
public:
    explicit WorkingCopyError(const QString &message, int sqliteCode = 0);
    // SQLite's result code where SQLite failed, else 0.
    int sqliteCode() const { return code_; }

private:
    int code_ = 0;
};

// What the journal's write state is told when a change can't be handed over, in the words shown to
// the user: the disk only when the failure was the disk's.
inline constexpr char kDiskFullText[] = "the disk is full";
inline constexpr char kNotRecordedText[] = "Velmora couldn't record the change";
// Those words for a failed write: kDiskFullText for SQLITE_FULL, kNotRecordedText for any other
// WorkingCopyError and for failures without words of their own (out of memory), and the journal's
// own text for what the journal threw.
QString journalProblemText(const std::exception &error);

class WorkingCopy {
public:
    // Builds the copy from the snapshot and replays the changesets; registers it last,
    // so a copy that failed to open is never visible. Throws WorkingCopyError.
    static std::shared_ptr<WorkingCopy> open(JournalContents contents,
                                             std::shared_ptr<WorkingCopyJournal> journal,
                                             std::shared_ptr<BlobCipher> cipher, QString resourceFolder);
    // The same with the snapshot handed over in pieces in place of the contents' snapshot, so
    // that the image is held once, in the copy.
    static std::shared_ptr<WorkingCopy> open(const SnapshotPieces &snapshot, JournalContents contents,
                                             std::shared_ptr<WorkingCopyJournal> journal,
                                             std::shared_ptr<BlobCipher> cipher, QString resourceFolder);
    // The live copy registered under a database name, or nothing.
    static std::shared_ptr<WorkingCopy> find(const QString &name);

    ~WorkingCopy();
    WorkingCopy(const WorkingCopy &) = delete;
    WorkingCopy &operator=(const WorkingCopy &) = delete;

    // Writes a snapshot when one is due, once a snapshot being sealed meanwhile is in place; a
    // failure leaves the copy dirty and is rethrown.
    void flush();
    void requestSnapshot();
    void setWritesPaused(bool paused);
    bool writesPaused() const { return paused_.load(); }
    // The serialized database as it is now.
    QByteArray snapshot();
    // The serialized database as it is now, in SQLite's own memory: copied once, never a second
    // time into a QByteArray. Throws WorkingCopyError.
    std::shared_ptr<SerializedImage> image();
    // Column 0 of every row of one statement over the database as it is now. Throws WorkingCopyError.
    QStringList query(const QString &sql);
    // The database's bytes read where it keeps them, never copied whole: they stay as they are
    // while writes stay paused, which nothing may undo while the reader is used, and the reader
    // is valid while the copy lives. Throws WorkingCopyError when writes are not paused.
    ImageReader pausedReader();
    // Runs use over the database as it was when called, while writes of every connection go on:
    // a write keeps what it replaces of that image first, and the image is read from those kept
    // bytes and the unchanged live ones, never copied whole. Once keptLimit bytes are kept, writes
    // wait until use returns. Throws WorkingCopyError when the bytes can't be read; what use
    // throws passes through.
    HeldImageUse withImage(const std::function<void(const HeldImage &image)> &use,
                           qint64 keptLimit = kHeldImageKeptLimit);
    // The integrity check of checkSnapshotIntegrity over the database as it is now, on a
    // connection of its own. Throws WorkingCopyError "integrity check failed".
    void checkIntegrity();

    const QString &name() const { return name_; }
    // Commits handed to the copy so far, by every connection. Read without a lock, so that looking
    // for other connections' writes never waits for one going on.
    qint64 commitCount() const { return commits_.load(); }
    const std::shared_ptr<BlobCipher> &cipher() const { return cipher_; }
    const QString &resourceFolder() const { return resourceFolder_; }

    // Serialises writers of every connection; recursive because recordChanges,
    // flush and requestSnapshot take it again on the writer's thread.
    std::recursive_mutex &lock() { return lock_; }
    // A session recording every table of the connection's "main" database, or null. Tables the
    // session can't record (those with generated columns) are left out of it, and a transaction
    // that changes one is written as a snapshot.
    static sqlite3_session *startSession(sqlite3 *connection);
    // Deletes a session made by startSession and sets it to null.
    static void endSession(sqlite3_session *&session);
    // Hands what the connection committed to the journal and replaces the session.
    // Called with the lock held. A failure makes the next write a snapshot and is
    // reported through the journal's write state; the commit itself stands.
    // Whether the transaction was counted as a commit (commitCount): all but those that changed
    // nothing.
    bool recordChanges(sqlite3 *connection, sqlite3_session *&session) noexcept;
    // Forgets what a rolled-back transaction recorded, so that rows another
    // connection changes afterwards don't reappear in this connection's next changeset.
    void discardChanges(sqlite3 *connection, sqlite3_session *&session) noexcept;

private:
    WorkingCopy() = default;
    void writeSnapshotLocked();
    // Called with the lock held. A snapshot the journal asked for is sealed from a held image on
    // the copy's own thread, while writes go on; where the journal can't, it is written now.
    void beginSealLocked();
    // Waits until a snapshot being sealed is in place or given up. Called with the lock held.
    void waitForSeal();
    void reportProblem(const std::exception &error) noexcept;
    void reportRecovered() noexcept;

    QString name_;
    std::shared_ptr<WorkingCopyJournal> journal_;
    std::shared_ptr<BlobCipher> cipher_;
    QString resourceFolder_;
    sqlite3 *database_ = nullptr;
    std::recursive_mutex lock_;
    bool dirty_ = false;
    bool problemReported_ = false;
    std::atomic<bool> paused_ = false;
    std::atomic<qint64> commits_ = 0;
    int schemaCookie_ = 0;
    std::vector<sqlite3 *> resyncConnections_;
    // The seal under way, if any: its thread is started and joined with the lock held.
    std::mutex sealMutex_;
    std::condition_variable sealDone_;
    bool sealing_ = false;
    std::thread sealer_;
};

// Whether a database name is a working copy's ("file:/velmora-workingcopy-...").
bool isWorkingCopyName(const QString &name);

// Adds a connection that opens working-copy names through the program's own
// driver to Qt's registry under connectionName; the caller sets the database
// name and options and opens it as with any other QSqlDatabase.
QSqlDatabase addWorkingCopyDatabase(const QString &connectionName);

// Fingerprints of every ordinary table (name, "rows:sha256") by which two images
// holding the same data compare equal. Throws WorkingCopyError.
std::vector<std::pair<QString, QString>> checkSnapshot(const QByteArray &image);
// The same digests made the long way, every row converted to a UTF-16 text and the sorted texts
// joined into one; what checkSnapshot's quicker reading of the rows is compared with.
std::vector<std::pair<QString, QString>> checkSnapshotAsTexts(const QByteArray &image);
// The integrity check that checkSnapshot starts with, without the digests: enough for an image
// whose copy is then compared byte for byte. Throws WorkingCopyError "integrity check failed".
void checkSnapshotIntegrity(const QByteArray &image);
// Column 0 of every row of one statement over an image. Throws WorkingCopyError.
QStringList snapshotQuery(const QByteArray &image, const QString &sql);
// The serialized bytes of a plain library file. Throws WorkingCopyError.
QByteArray snapshotOfFile(const QString &path);

// An image as SQLite serialized it, kept in SQLite's own memory: a library's bytes are not
// copied a second time to become a QByteArray. The bytes are lent out and stay valid while it lives.
class SerializedImage {
public:
    SerializedImage(unsigned char *data, qint64 size) : data_(data), size_(size) {}
    ~SerializedImage();
    SerializedImage(const SerializedImage &) = delete;
    SerializedImage &operator=(const SerializedImage &) = delete;

    // Never written through: copying it copies the bytes.
    QByteArray bytes() const { return QByteArray::fromRawData(reinterpret_cast<const char *>(data_), qsizetype(size_)); }
    // checkSnapshotIntegrity on the image where it lies; nothing may read the bytes meanwhile.
    // Throws WorkingCopyError.
    void checkIntegrity();
    // Column 0 of every row of one statement over the image where it lies, as snapshotQuery
    // without its copy; nothing may read the bytes meanwhile. Throws WorkingCopyError.
    QStringList query(const QString &sql);

private:
    unsigned char *data_;
    qint64 size_;
};

// A plain library file's write lock, held on a connection of its own: other connections go on
// reading, while a write waits for its busy timeout and then fails instead of landing in a file
// that is about to be replaced. Released when destroyed.
class LibraryFileLock {
public:
    // Throws WorkingCopyError "the library can't be read" or "the library is being written".
    static std::unique_ptr<LibraryFileLock> take(const QString &path);
    ~LibraryFileLock();
    LibraryFileLock(const LibraryFileLock &) = delete;
    LibraryFileLock &operator=(const LibraryFileLock &) = delete;

    // The serialized bytes of the file as the lock holds it. Throws WorkingCopyError.
    QByteArray snapshot();
    // The same bytes, not copied out of SQLite's memory.
    std::unique_ptr<SerializedImage> image();

private:
    LibraryFileLock() = default;
    sqlite3 *database_ = nullptr;
};

} // namespace velm::store
