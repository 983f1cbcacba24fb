#include "notes/resourcelibrary.h"

#include "store/library.h"

#include <QBuffer>

namespace velm::app {

namespace {

editor::ResourceInfo infoOf(const store::Resource &resource)
{
    editor::ResourceInfo info;
    info.id = resource.id;
    info.kind = resource.kind;
    info.fileName = resource.filename;
    info.mimeType = resource.mimeType;
    info.byteSize = resource.byteSize;
    info.pixelWidth = resource.pixelWidth;
    info.pixelHeight = resource.pixelHeight;
    return info;
}

} // namespace

ResourceLibrary::ResourceLibrary(store::Library &library) : library(&library) {}

void ResourceLibrary::startRemoteImages() {}

bool ResourceLibrary::allowsRemoteImage(const QString &)
{
    return false;
}

void ResourceLibrary::fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                                        const QString &)
{
    // Nothing downloads yet, so every image is given up at once and stays a link to its address.
    QHash<QString, velm::html::PastedImage> given;
    for (const auto &[id, image] : images) {
        failed.insert(id, image);
        given.insert(id, image);
    }
    if (!given.isEmpty())
        emit resourceEvents.remoteImagesFailed(given);
}

void ResourceLibrary::forgetFailedRemoteImages(const QSet<QString> &ids)
{
    for (const QString &id : ids)
        failed.remove(id);
}

std::optional<editor::ResourceInfo> ResourceLibrary::resource(const QString &)
{
    return std::nullopt;
}

std::optional<editor::ResourceInfo> ResourceLibrary::importFile(const QString &path)
{
    try {
        return infoOf(library->addFile(path));
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

std::optional<editor::ResourceInfo>
ResourceLibrary::importData(const QByteArray &bytes, const QString &fileName, const QString &fallbackName)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return infoOf(library->addResource(buffer, fileName, fallbackName, QString(), QString()));
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

void ResourceLibrary::open(const QString &) {}

void ResourceLibrary::saveAs(const QString &, QWidget *) {}

std::optional<QString> ResourceLibrary::exportCopy(const QString &, QWidget *)
{
    return std::nullopt;
}

editor::TextState ResourceLibrary::textState(const QString &)
{
    return editor::TextState::none;
}

void ResourceLibrary::copyText(const QString &, QWidget *) {}

void ResourceLibrary::retryImport(const QString &) {}

} // namespace velm::app
