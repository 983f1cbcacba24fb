#include "webclip/clipinbox.h"

#include "document/blockconversion.h"
#include "jobs/webimages.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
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
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::app {

namespace {

// The clip file's bytes, up to one byte over the clip cap. Only a regular file is read: a FIFO,
// device or link left in the inbox would block the GUI thread or never end, so it is refused
// without being opened for what it points at.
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

} // namespace

ClipInbox::ClipInbox(store::Library *openLibrary, const QString &folder, QObject *parent)
    : QObject(parent), library(openLibrary), dataFolder(folder)
{
    timer.setSingleShot(true);
    timer.setInterval(150);
    connect(&timer, &QTimer::timeout, this, &ClipInbox::scan);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { timer.start(); });
}

ClipInbox::~ClipInbox() = default;

void ClipInbox::start()
{
    if (dataFolder.isEmpty())
        return;
    if (libraryIsEncrypted(dataFolder)) {
        // Clips and host manifests in the clear don't belong beside an encrypted library: what
        // waits is taken once, then the folder goes and nothing more is watched for.
        scan();
        QDir(clipsFolder(dataFolder)).removeRecursively();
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
    const auto done = qScopeGuard([this] { scanning = false; });
    do {
        rescan = false;
        // System entries too (FIFOs, devices, dangling links): they can't be clips, and listing them
        // lets them go to the failure folder instead of waiting for ever.
        QFileInfoList files = QDir(clipInboxFolder(dataFolder))
                                  .entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Hidden,
                                                 QDir::NoSort);
        std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return birthOrder(a) < birthOrder(b);
        });
        for (const QFileInfo &file : files)
            takeClip(file.absoluteFilePath());
    } while (rescan);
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

void ClipInbox::takeClip(const QString &path)
{
    try {
        if (!library)
            throw std::runtime_error("no library");
        const velm::webclip::ParseResult result = velm::webclip::parse(readClipFile(path));
        if (!result.clip)
            throw std::runtime_error("refused clip");
        const std::optional<QString> title = makeNote(*result.clip, *library);
        QFile::remove(path);
        if (title)
            emit clipped(result.clip->noteID, *title, !result.clip->tags.isEmpty());
        return;
    } catch (const std::exception &) {
        // Set aside below.
    }
    const QString failedFolder = clipFailedFolder(dataFolder);
    QDir().mkpath(failedFolder);
    const QString target = failedFolder + u'/' + QFileInfo(path).fileName();
    ::unlink(QFile::encodeName(target).constData());
    // The entry itself moves, whatever it is; a link is not followed.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        ::unlink(QFile::encodeName(path).constData());
    emit failed();
}

std::optional<QString> ClipInbox::makeNote(const velm::webclip::Clip &clip, store::Library &library)
{
    try {
        library.noteSummary(clip.noteID);
        // Stored before: the clipper delivered the same clip again.
        return std::nullopt;
    } catch (const store::StoreError &error) {
        if (error.code() != store::StoreError::notFound)
            throw;
    }

    const QSet<QString> wanted = clip.referencedImageHashes();
    QHash<QString, QString> resources;
    for (const velm::webclip::ClipImage &image : clip.images) {
        if (!wanted.contains(image.hash) || resources.contains(image.hash))
            continue;
        QBuffer device;
        device.setData(image.data);
        if (!device.open(QIODevice::ReadOnly))
            continue;
        if (store::describeFile(device).kind != QLatin1StringView("image"))
            continue;
        device.seek(0);
        QString extension = image.mimeType.section(u'/', 1).toLower();
        if (extension.isEmpty())
            extension = QStringLiteral("png");
        try {
            const store::Resource stored =
                library.addResource(device, QStringLiteral("image.") + extension, QString(), QString(), QString());
            resources.insert(image.hash, stored.id);
        } catch (const store::StoreError &) {
            // The note is made without this picture.
        }
    }

    const std::vector<velm::blocks::Block> blocks =
        clip.blocks([&resources](const QString &hash, const QMap<QString, QString> &attributes) -> std::optional<QJsonObject> {
            const auto found = resources.constFind(hash);
            if (found == resources.constEnd())
                return std::nullopt;
            return imageNode(*found, attributes);
        });
    const velm::doc::Node document = velm::blocks::toDocument(blocks);
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document.toJson());
    if (!prepared)
        throw std::runtime_error("the clip's document isn't valid");

    QString notebookId;
    if (clip.notebookID) {
        for (const store::Notebook &notebook : library.notebooks()) {
            if (notebook.id == *clip.notebookID) {
                notebookId = notebook.id;
                break;
            }
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString title = clip.displayTitle();

    // The note and its tags are one change: a crash between them must not leave an untagged note
    // whose clip file then counts as stored.
    const store::NoteSummary summary = library.transaction([&] {
        const store::NoteSummary imported = library.importNote(notebookId, title, *prepared, now, now, false,
                                                               QJsonValue(QJsonValue::Null), clip.noteID);
        QStringList tagIds;
        for (const QString &name : clip.tags) {
            try {
                const QString id = library.tagNamed(name).id;
                if (!tagIds.contains(id))
                    tagIds << id;
            } catch (const store::StoreError &) {
                // A name the store doesn't allow (a comma, say) is left out.
            }
        }
        if (!tagIds.isEmpty())
            library.setNoteTags(imported.id, tagIds);
        return imported;
    });
    return summary.title;
}

} // namespace velm::app
