/*
 * Answers the editor's questions about stored files from one store::Library and remembers what it
 * looked up in cache. resource and both imports build their answer with resourceInfo and put it
 * there, and thumbnailMade searches the same cache to tell the editor which ids have a new
 * thumbnail. The state of extracted text is asked of the library each time, since it changes while
 * extraction runs. Store errors are caught in the methods that serve the editor and end as an
 * empty result, a message or nothing.
 */
#include "notes/resourcelibrary.h"

#include "editor/core/clipboard/appclipboard.h"
#include "jobs/remoteimages.h"
#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "transfer/files/filekinds.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QMessageBox>

namespace velm::app {

// The runner is given a plain pointer to the fetcher, so the fetcher is made first. resourceEvents
// is the receiver of the connection, so the lambda isn't called once that object is gone.
ResourceLibrary::ResourceLibrary(store::Library &library)
    : library(&library), resourceEvents(std::make_unique<editor::ResourceEvents>())
{
    fetcher = std::make_unique<storage::RemoteImageFetcher>(remoteImageOptions());
    runner = std::make_unique<storage::RemoteImageRunner>(library, fetcher.get());
    QObject::connect(
        runner.get(), &storage::RemoteImageRunner::outcomes, resourceEvents.get(),
        [this](const std::vector<storage::RemoteImageOutcome> &outcomes) { applyOutcomes(outcomes); });
    removeLeftoverDecryptedCopies();
}

// The order matters: the runner is stopped and released while the fetcher it was given and the
// receiver of its signal still exist.
ResourceLibrary::~ResourceLibrary()
{
    runner->stop();
    failed.clear();
    runner.reset();
    fetcher.reset();
    removeDecryptedCopies();
    resourceEvents.reset();
}

// False without a file store, so a true answer also means that resourceFiles() isn't null;
// writeCopy counts on that.
bool ResourceLibrary::encrypted() const
{
    const store::ResourceFiles *files = library->resourceFiles();
    return files && files->cipher();
}

editor::ResourceInfo ResourceLibrary::resourceInfo(const store::Resource &resource) const
{
    editor::ResourceInfo info;
    info.id = resource.id;
    info.kind = resource.kind;
    info.fileName = resource.filename;
    info.mimeType = resource.mimeType;
    info.byteSize = resource.byteSize;
    info.pixelWidth = resource.pixelWidth;
    info.pixelHeight = resource.pixelHeight;
    if (const store::ResourceFiles *files = library->resourceFiles()) {
        info.path = files->pathOf(resource.sha256);
        // Under a cipher the file at path can't be shown as it is, so an image also carries its
        // decrypted bytes. They stay in memory with the cache entry; a failed read leaves them
        // empty.
        if (files->cipher() && resource.kind == QLatin1String("image"))
            info.data = files->read(resource.sha256).value_or(QByteArray());
    }
    info.thumbnailPath = store::shardedPath(library->thumbnailsFolder(), resource.sha256);
    return info;
}

// An id that isn't found isn't cached, so a resource that is added later turns up at the next
// call.
std::optional<editor::ResourceInfo> ResourceLibrary::resource(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    if (const auto hit = cache.constFind(id); hit != cache.constEnd())
        return *hit;
    try {
        const std::optional<store::Resource> row = library->resource(id);
        if (!row)
            return std::nullopt;
        editor::ResourceInfo info = resourceInfo(*row);
        cache.insert(id, info);
        return info;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

std::optional<editor::ResourceInfo> ResourceLibrary::importFile(const QString &path)
{
    try {
        editor::ResourceInfo info = resourceInfo(library->addFile(path));
        cache.insert(info.id, info);
        return info;
    } catch (const store::StoreError &error) {
        // Set before showAddFailure, which reads lastError for its message.
        lastError = QString::fromUtf8(error.what());
        showAddFailure(QFileInfo(path).fileName());
        return std::nullopt;
    }
}

std::optional<editor::ResourceInfo>
ResourceLibrary::importData(const QByteArray &bytes, const QString &fileName, const QString &fallbackName)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        editor::ResourceInfo info =
            resourceInfo(library->addResource(buffer, fileName, fallbackName, QString(), QString()));
        cache.insert(info.id, info);
        return info;
    } catch (const store::StoreError &error) {
        lastError = QString::fromUtf8(error.what());
        showAddFailure(fileName.isEmpty() ? fallbackName : fileName);
        return std::nullopt;
    }
}

void ResourceLibrary::showAddFailure(const QString &name)
{
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Velmora"),
                         QObject::tr("“%1” couldn't be added: %2").arg(name, lastError), QMessageBox::Ok);
}

editor::TextState ResourceLibrary::textState(const QString &id)
{
    try {
        const std::optional<store::Resource> row = library->resource(id);
        if (!row)
            return editor::TextState::none;
        const std::optional<store::FileText> text = library->fileText(id);
        if (!text)
            return editor::TextState::none;
        switch (text->state) {
        case store::FileTextState::pending:
            return editor::TextState::reading;
        case store::FileTextState::ready:
            return editor::TextState::ready;
        case store::FileTextState::failed:
            return editor::TextState::failed;
        case store::FileTextState::none:
            break;
        }
        // Only a file that gets its text extracted at all can have come out without text.
        return velm::files::classify(row->kind, QString(), row->filename, row->mimeType)
                   ? editor::TextState::noText
                   : editor::TextState::none;
    } catch (const store::StoreError &) {
        return editor::TextState::none;
    }
}

void ResourceLibrary::copyText(const QString &id, QWidget *parent)
{
    QString name;
    // A store failure leaves this empty, so it ends in the same message as a file without text; if
    // the row wasn't read either, the message says "this file".
    std::optional<store::FileText> text;
    try {
        if (const std::optional<store::Resource> row = library->resource(id)) {
            name = row->filename;
            text = library->fileText(id);
        }
    } catch (const store::StoreError &) {
    }
    const QString label = name.isEmpty() ? QObject::tr("this file") : QObject::tr("“%1”").arg(name);
    QString message;
    if (!text || text->state == store::FileTextState::none)
        message = QObject::tr("No text was found in %1.").arg(label);
    else if (text->state == store::FileTextState::pending)
        message = QObject::tr("Velmora is still reading %1. Try again in a moment.").arg(label);
    else if (text->state == store::FileTextState::failed)
        message = QObject::tr("The text in %1 couldn't be read.").arg(label);
    else {
        editor::AppClipboard::setText(text->text);
        return;
    }
    QMessageBox::information(parent, QStringLiteral("Velmora"), message, QMessageBox::Ok);
}

// A failed retry shows nothing; textState goes on giving whatever state the library holds.
void ResourceLibrary::retryImport(const QString &id)
{
    try {
        library->retryTextExtraction(id);
    } catch (const store::StoreError &) {
    }
}

// Resources with the same content share a hash, so one thumbnail can concern several ids; they go
// out together in one signal. Ids that aren't in cache aren't named.
void ResourceLibrary::thumbnailMade(const QString &sha256)
{
    QStringList ids;
    // Every string ends with the empty string, so without this check each cached entry with a
    // thumbnail path would match.
    if (sha256.isEmpty())
        return;
    for (auto it = cache.cbegin(); it != cache.cend(); ++it)
        if (!it->thumbnailPath.isEmpty() && it->thumbnailPath.endsWith(sha256))
            ids.append(it.key());
    if (!ids.isEmpty())
        emit resourceEvents->arrived(ids);
}

} // namespace velm::app
