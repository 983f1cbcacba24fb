#include "webclip/clipinbox.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "jobs/webimages.h"
#include "store/content/resourcefiles.h"
#include "store/core/environmentfailure.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/workerconnection.h"
#include "store/notes/notepages.h"
#include "store/notes/preparation.h"
#include "store/notes/readablenote.h"
#include "webclip/core/clipfolders.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velm::app {

namespace {

// The clip file's bytes, up to one byte over the clip cap. Only a regular file is read: a FIFO,
// device or link left in the inbox would block the reader or never end, so it is refused without
// being opened for what it points at.
QByteArray readClipFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("unreadable clip");
    const auto closeIt = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > velm::webclip::maxClipBytes)
        throw std::runtime_error("unreadable clip");
    const qsizetype cap = velm::webclip::maxClipBytes + 1;
    QByteArray bytes(qMin<qsizetype>(qsizetype(status.st_size), cap), Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since it was measured; read on up to the cap.
            if (bytes.size() >= cap)
                break;
            bytes.resize(qMin<qsizetype>(cap, bytes.size() + 65536));
        }
        const ssize_t got = ::read(descriptor, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("unreadable clip");
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    if (bytes.size() > velm::webclip::maxClipBytes)
        throw std::runtime_error("unreadable clip");
    return bytes;
}

QJsonObject imageNode(const QString &resourceId, const QMap<QString, QString> &attributes)
{
    const QString alt = velm::webclip::normalizeText(attributes.value(QStringLiteral("alt")), 500);
    QJsonValue width(QJsonValue::Null);
    if (attributes.contains(QStringLiteral("width"))) {
        if (const auto length = velm::webimages::pixelLength(attributes.value(QStringLiteral("width"))))
            width = *length;
    }
    QJsonObject attrs{
        {QStringLiteral("resourceId"), resourceId},
        {QStringLiteral("alt"), alt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(alt)},
        {QStringLiteral("displayWidth"), width},
        {QStringLiteral("alignment"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("wrap"), QJsonValue(QJsonValue::Null)},
    };
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")}, {QStringLiteral("attrs"), attrs}};
}

qint64 birthOrder(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born.toMSecsSinceEpoch() : info.lastModified().toMSecsSinceEpoch();
}

// The note's document with the pictures that have a resource, already read back the way the library
// reads it, so that storing it parses nothing; nothing when it isn't valid.
std::optional<store::ReadableNote> documentFor(const velm::webclip::Clip &clip, const QHash<QString, QString> &resources)
{
    const std::vector<velm::blocks::Block> blocks =
        clip.blocks([&resources](const QString &hash, const QMap<QString, QString> &attributes) -> std::optional<QJsonObject> {
            const auto found = resources.constFind(hash);
            if (found == resources.constEnd())
                return std::nullopt;
            return imageNode(*found, attributes);
        });
    return store::readableNoteOf(velm::blocks::toDocument(blocks));
}

const char *const documentNotValid = "the clip's document isn't valid";

// The number the library last gave a change of its notes, notebooks or tags (sync_changes'
// counter, which only grows): equal before and after a read, nothing that read depends on was
// written meanwhile.
qint64 changeMark(const store::Library &library)
{
    return store::queryValue(library.database(),
                             QStringLiteral("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = "
                                            "'sync_changes'), 0)"))
        .toLongLong();
}

} // namespace

// A clip taken apart: each picture worth storing with the resource id it will get, and the note's
// document naming those ids, so storing is all that is left. The document is made on a thread of
// its own while the pictures are stored: it needs only the ids, which are chosen up front.
struct UnpackedClip {
    struct Picture {
        qsizetype image = 0; // index into the clip's images
        QString resourceId;
        QString fileName;
    };
    std::shared_ptr<const velm::webclip::Clip> clip;
    std::vector<Picture> pictures;
    // Nothing when it isn't valid. Waited for by whoever lets the clip go.
    std::shared_future<std::optional<store::ReadableNote>> document;
    // Why the file can never become a note; empty when it can.
    QString failure;

    const store::ReadableNote &prepared() const
    {
        const std::optional<store::ReadableNote> &made = document.get();
        if (!made)
            throw std::runtime_error(documentNotValid);
        return *made;
    }
};

namespace {

UnpackedClip unpack(velm::webclip::Clip clip)
{
    UnpackedClip unpacked;
    const QSet<QString> wanted = clip.referencedImageHashes();
    QHash<QString, QString> planned;
    for (qsizetype i = 0; i < qsizetype(clip.images.size()); ++i) {
        const velm::webclip::ClipImage &image = clip.images[size_t(i)];
        if (!wanted.contains(image.hash) || planned.contains(image.hash))
            continue;
        QBuffer device;
        device.setData(image.data);
        if (!device.open(QIODevice::ReadOnly))
            continue;
        // The declared type alone doesn't make a picture.
        if (store::describeFile(device).kind != QLatin1StringView("image"))
            continue;
        QString extension = image.mimeType.section(u'/', 1).toLower();
        if (extension.isEmpty())
            extension = QStringLiteral("png");
        UnpackedClip::Picture picture{i, velm::ids::newId(), QStringLiteral("image.") + extension};
        planned.insert(image.hash, picture.resourceId);
        unpacked.pictures.push_back(std::move(picture));
    }
    unpacked.clip = std::make_shared<const velm::webclip::Clip>(std::move(clip));
    unpacked.document = std::async(std::launch::async, [clip = unpacked.clip, planned = std::move(planned)] {
                            return documentFor(*clip, planned);
                        }).share();
    return unpacked;
}

// Stores an unpacked clip as one change: the pictures, the note and its tags all land or none does,
// so a clip that has to wait leaves nothing behind, and a crash can't leave an untagged note whose
// file then counts as stored. Nothing when the note exists already; throws on failure.
std::optional<QString> storeUnpacked(const UnpackedClip &unpacked, store::Library &library)
{
    if (!unpacked.failure.isEmpty())
        throw std::runtime_error(unpacked.failure.toStdString());
    const velm::webclip::Clip &clip = *unpacked.clip;
    return library.transaction([&]() -> std::optional<QString> {
        try {
            library.noteSummary(clip.noteID);
            // Stored before: the clipper delivered the same clip again. A clip that could never
            // have become a note is still set aside.
            unpacked.prepared();
            return std::nullopt;
        } catch (const store::StoreError &error) {
            if (error.code() != store::StoreError::notFound)
                throw;
        }

        QHash<QString, QString> resources;
        bool allStored = true;
        for (const UnpackedClip::Picture &picture : unpacked.pictures) {
            const velm::webclip::ClipImage &image = clip.images[size_t(picture.image)];
            QBuffer device;
            device.setData(image.data);
            device.open(QIODevice::ReadOnly);
            try {
                library.transaction([&] {
                    library.addResource(device, picture.fileName, QString(), picture.resourceId, QString());
                });
                resources.insert(image.hash, picture.resourceId);
            } catch (const store::StoreError &error) {
                // A full disk is the machine's trouble: the clip waits rather than lose its picture.
                if (store::isEnvironmentFailure(error))
                    throw;
                allStored = false;
            }
        }
        // A picture the store refused is left out of the note: only then is the document made again.
        std::optional<store::ReadableNote> remade;
        if (!allStored) {
            remade = documentFor(clip, resources);
            if (!remade)
                throw std::runtime_error(documentNotValid);
        }
        const store::ReadableNote &prepared = remade ? *remade : unpacked.prepared();

        QString notebookId;
        if (clip.notebookID) {
            for (const store::Notebook &notebook : library.notebooks()) {
                if (notebook.id == *clip.notebookID) {
                    notebookId = notebook.id;
                    break;
                }
            }
        }
        QStringList tagIds;
        for (const QString &name : clip.tags) {
            try {
                const QString id = library.tagNamed(name).id;
                if (!tagIds.contains(id))
                    tagIds << id;
            } catch (const store::StoreError &error) {
                if (store::isEnvironmentFailure(error))
                    throw;
                // A name the store doesn't allow (a comma, say) is left out.
            }
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Tagged as it is stored, so that its search row is written once.
        const QString importedId = store::importReadableNote(library, notebookId, clip.displayTitle(),
                                                             prepared, now, now, clip.noteID, tagIds);
        return library.noteSummary(importedId).title;
    });
}

} // namespace

// One thread for the inbox's whole life. When another connection reaches the window's library, the
// thread opens its own as soon as it starts and keeps it: the first clip doesn't wait for the open,
// and every clip after it finds the connection's statements compiled and its pages cached. The
// connection belongs to the thread and closes on it.
class ClipWorker {
public:
    // A job gets the worker's connection (nothing when it couldn't be opened) and whether the
    // library is one the worker stores into at all.
    using Job = std::function<void(store::Library *own, bool storesHere)>;

    explicit ClipWorker(store::Library &library)
        : connection(library), thread([this] { run(); })
    {
    }
    ~ClipWorker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void post(Job job)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

private:
    void run()
    {
        const bool storesHere = connection.reachable();
        std::unique_ptr<store::Library> own;
        if (storesHere)
            own = connection.open();
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // Jobs still queued are dropped: their answers would go to an inbox that is gone.
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // A library busy when the thread started (or at the last clip) may be open by now.
            if (storesHere && !own)
                own = connection.open();
            job(own.get(), storesHere);
        }
    }

    const store::WorkerConnection connection;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread; // last: it starts once everything it reads is ready
};

// A clip's end as the window needs to hear it.
struct ClipInbox::Stored {
    Outcome outcome = Outcome::waiting;
    QString noteId;
    // Set when the clip made a new note (not when the note was there already).
    std::optional<QString> title;
    bool hasTags = false;
    // For a new note with tags, the sidebar's counts read on the worker right after it was stored
    // (a library of 100,000 notes takes the window a long while to count); for a new note while
    // the window lists the library's notes, that list's order read then too (reading the order of
    // 100,000 notes would hold the window as long). Both with the change mark they hold for.
    std::optional<store::SidebarCounts> counts;
    std::optional<store::NoteListing> listing;
    std::optional<QList<qint64>> order;
    qint64 mark = -1;
};

ClipInbox::ClipInbox(store::Library *openLibrary, const QString &folder, QObject *parent)
    : QObject(parent), library(openLibrary), dataFolder(folder)
{
    timer.setSingleShot(true);
    timer.setInterval(150);
    connect(&timer, &QTimer::timeout, this, &ClipInbox::scan);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { timer.start(); });
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(2000);
    connect(&retryTimer, &QTimer::timeout, this, &ClipInbox::scan);
}

ClipInbox::~ClipInbox()
{
    // Waits for the clip in hand, if any; the answer it posts here is dropped with this object.
    worker.reset();
}

void ClipInbox::start()
{
    if (dataFolder.isEmpty())
        return;
    if (libraryIsEncrypted(dataFolder)) {
        // Clips and host manifests in the clear don't belong beside an encrypted library: what
        // waits is taken once, then the folder goes and nothing more is watched for.
        removeFolderWhenDone = true;
        scan();
        if (!scanning)
            finishScan();
        return;
    }
    const QString inbox = clipInboxFolder(dataFolder);
    QDir().mkpath(inbox);
    if (watcher.directories().isEmpty())
        watcher.addPath(inbox);
    writeNotebooks();
    timer.start();
}

void ClipInbox::scan()
{
    if (dataFolder.isEmpty() || !library)
        return;
    if (scanning) {
        rescan = true;
        return;
    }
    scanning = true;
    heldBack = false;
    retryTimer.stop();
    listInbox();
    takeNext();
}

void ClipInbox::listInbox()
{
    rescan = false;
    // System entries too (FIFOs, devices, dangling links): they can't be clips, and listing them
    // lets them go to the failure folder instead of waiting for ever.
    QFileInfoList files = QDir(clipInboxFolder(dataFolder))
                              .entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Hidden,
                                             QDir::NoSort);
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return birthOrder(a) < birthOrder(b); });
    pending.clear();
    for (const QFileInfo &file : files)
        pending << file.absoluteFilePath();
}

void ClipInbox::takeNext()
{
    if (pending.isEmpty() && rescan)
        listInbox();
    if (pending.isEmpty()) {
        finishScan();
        return;
    }
    const QString path = pending.takeFirst();
    if (!worker)
        worker = std::make_unique<ClipWorker>(*library);
    worker->post([this, path, listing = followed](store::Library *own, bool storesHere) {
        UnpackedClip unpacked = unpackClip(path);
        std::optional<Stored> stored;
        if (storesHere) {
            // A library that couldn't be opened just now keeps the clip waiting.
            stored = own ? storeFile(path, unpacked, *own) : Stored{};
            // Every clip's note changes the counts (All Notes, its notebook), tags or not.
            if (own && stored->outcome == Outcome::taken && stored->title) {
                try {
                    const qint64 before = changeMark(*own);
                    std::optional<store::SidebarCounts> counts = own->sidebarCounts();
                    std::optional<QList<qint64>> order;
                    if (listing)
                        order = store::noteOrder(*own, *listing);
                    if (changeMark(*own) == before) {
                        stored->counts = std::move(counts);
                        stored->listing = listing;
                        stored->order = std::move(order);
                        stored->mark = before;
                    }
                } catch (const store::StoreError &) {
                    // The window counts and lists for itself.
                }
            }
            // The clip's bytes are let go here rather than on the window's thread.
            unpacked = UnpackedClip();
        }
        auto shared = std::make_shared<UnpackedClip>(std::move(unpacked));
        // This object outlives the job: its destructor waits for the worker.
        QMetaObject::invokeMethod(
            this,
            [this, path, stored, shared] {
                const Outcome outcome = stored ? report(path, *stored) : storeClip(path, *shared);
                if (outcome == Outcome::waiting) {
                    // The library can't take clips just now; the rest keep their order and wait too.
                    heldBack = true;
                    pending.clear();
                    rescan = false;
                }
                takeNext();
            },
            Qt::QueuedConnection);
    });
}

void ClipInbox::finishScan()
{
    scanning = false;
    if (heldBack) {
        retryTimer.start();
        return;
    }
    if (removeFolderWhenDone) {
        removeFolderWhenDone = false;
        QDir(clipsFolder(dataFolder)).removeRecursively();
    }
}

void ClipInbox::writeNotebooks()
{
    if (dataFolder.isEmpty() || !library || libraryIsEncrypted(dataFolder))
        return;
    std::vector<ClipNotebook> entries;
    try {
        for (const store::Notebook &notebook : library->notebooks())
            entries.push_back({notebook.id, notebook.name, notebook.isDefault});
    } catch (const store::StoreError &) {
        // The clipper keeps offering the list it has.
        return;
    }
    writeClipNotebooks(std::move(entries), dataFolder);
}

UnpackedClip ClipInbox::unpackClip(const QString &path)
{
    try {
        velm::webclip::ParseResult result = velm::webclip::parse(readClipFile(path));
        if (!result.clip) {
            UnpackedClip refused;
            refused.failure = QStringLiteral("refused clip");
            return refused;
        }
        return unpack(std::move(*result.clip));
    } catch (const std::exception &error) {
        UnpackedClip unreadable;
        unreadable.failure = QString::fromUtf8(error.what());
        return unreadable;
    }
}

void ClipInbox::takeClip(const QString &path)
{
    UnpackedClip unpacked = unpackClip(path);
    storeClip(path, unpacked);
}

ClipInbox::Stored ClipInbox::storeFile(const QString &path, const UnpackedClip &unpacked, store::Library &library)
{
    Stored stored;
    try {
        stored.title = storeUnpacked(unpacked, library);
        QFile::remove(path);
        stored.outcome = Outcome::taken;
        stored.noteId = unpacked.clip->noteID;
        stored.hasTags = !unpacked.clip->tags.isEmpty();
    } catch (const std::exception &error) {
        // Only a clip that can never become a note is set aside.
        stored.outcome = store::isEnvironmentFailure(error) ? Outcome::waiting : Outcome::setAside;
    }
    return stored;
}

ClipInbox::Outcome ClipInbox::storeClip(const QString &path, UnpackedClip &unpacked)
{
    // Without a library the clip just waits.
    if (!library)
        return Outcome::waiting;
    return report(path, storeFile(path, unpacked, *library));
}

ClipInbox::Outcome ClipInbox::report(const QString &path, const Stored &stored)
{
    if (stored.outcome == Outcome::taken && stored.title) {
        // Counts read before a change made since (on this thread or any other) are not handed on.
        reportedCounts.reset();
        if (stored.counts && library) {
            try {
                if (changeMark(*library) == stored.mark)
                    reportedCounts = stored.counts;
            } catch (const store::StoreError &) {
            }
        }
        // The order is checked when the window asks for it, after its own last save.
        reported = &stored;
        const auto forget = qScopeGuard([this] {
            reported = nullptr;
            reportedCounts.reset();
        });
        emit clipped(stored.noteId, *stored.title, stored.hasTags);
    }
    if (stored.outcome != Outcome::setAside)
        return stored.outcome;
    const QString failedFolder = clipFailedFolder(dataFolder);
    QDir().mkpath(failedFolder);
    const QString target = failedFolder + u'/' + QFileInfo(path).fileName();
    ::unlink(QFile::encodeName(target).constData());
    // The entry itself moves, whatever it is; a link is not followed.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        ::unlink(QFile::encodeName(path).constData());
    emit failed();
    return Outcome::setAside;
}

std::optional<QList<qint64>> ClipInbox::orderAfterClip(const store::NoteListing &listing) const
{
    if (!reported || !reported->order || reported->listing != listing || !library)
        return std::nullopt;
    try {
        if (changeMark(*library) != reported->mark)
            return std::nullopt;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
    return reported->order;
}

std::optional<QString> ClipInbox::makeNote(const velm::webclip::Clip &clip, store::Library &library)
{
    return storeUnpacked(unpack(clip), library);
}

} // namespace velm::app
