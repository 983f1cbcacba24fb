#pragma once

#include "editor/core/atoms/resourceprovider.h"
#include "jobs/remoteimagefetcher.h"
#include "store/content/remoteimages.h"

#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
struct Resource;
} // namespace velm::store

namespace velm::storage {
class RemoteImageRunner;
struct RemoteImageOutcome;
} // namespace velm::storage

namespace velm::app {

// Whether a file is a program or script that is never handed to the desktop to open: its last
// suffix, lower-cased, is on the refused list.
bool isBlockedAttachment(const QString &fileName);
// A file name that is safe on every file system: forbidden and control characters become "_",
// trailing dots and spaces go, device names get a "_" in front, nothing empty or hidden.
QString safeExportName(const QString &fileName);

// The editor's stored files over one library: looking them up, importing files and pasted bytes,
// the text extracted from them, copies handed out to other programs, and the pictures notes
// refer to by address. GUI thread only.
class ResourceLibrary : public editor::ResourceProvider {
public:
    explicit ResourceLibrary(store::Library &library);
    ~ResourceLibrary() override;
    ResourceLibrary(const ResourceLibrary &) = delete;
    ResourceLibrary &operator=(const ResourceLibrary &) = delete;

    editor::ResourceEvents &events() override { return *resourceEvents; }
    std::optional<editor::ResourceInfo> resource(const QString &id) override;
    std::optional<editor::ResourceInfo> importFile(const QString &path) override;
    std::optional<editor::ResourceInfo> importData(const QByteArray &bytes, const QString &fileName,
                                                   const QString &fallbackName) override;
    editor::TextState textState(const QString &id) override;
    void copyText(const QString &id, QWidget *parent) override;
    void retryImport(const QString &id) override;

    // Copies handed to other programs (resourcecopies.cpp).
    void open(const QString &id) override;
    void saveAs(const QString &id, QWidget *parent) override;
    std::optional<QString> exportCopy(const QString &id, QWidget *parent) override;

    // Pictures that notes refer to by address (resourceremoteimages.cpp).
    bool allowsRemoteImage(const QString &url) override;
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                           const QString &noteId) override;
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override;
    void forgetFailedRemoteImages(const QSet<QString> &ids) override;
    void startRemoteImages();
    void applyOutcomes(const std::vector<storage::RemoteImageOutcome> &outcomes);

    // A thumbnail of the content with that SHA-256 was written.
    void thumbnailMade(const QString &sha256);

    // The message of the last import that failed.
    const QString &lastImportError() const { return lastError; }
    // The folder under which copies for other programs are written; the user's temporary folder
    // unless a test chooses another.
    static QString &temporaryRoot();
    // How the picture fetcher of the next ResourceLibrary made is set up; the defaults unless a
    // test lets it reach a server of its own.
    static storage::RemoteImageFetcherOptions &remoteImageOptions();

private:
    editor::ResourceInfo resourceInfo(const store::Resource &resource) const;
    void showAddFailure(const QString &name);
    void loadRemoteImageState();
    bool encrypted() const;
    std::optional<QString> copyTarget(const editor::ResourceInfo &info, QWidget *parent);
    bool writeCopy(const editor::ResourceInfo &info, QIODevice &target);
    void removeDecryptedCopies();
    static void removeLeftoverDecryptedCopies();

    store::Library *library;
    QHash<QString, editor::ResourceInfo> cache;
    QString lastError;
    std::unique_ptr<editor::ResourceEvents> resourceEvents;
    std::unique_ptr<storage::RemoteImageFetcher> fetcher;
    std::unique_ptr<storage::RemoteImageRunner> runner;
    QHash<QString, store::RemoteImageRequest> failed;
    bool remoteStateLoaded = false;
    // Decrypted copies this object wrote; removed when it goes.
    QSet<QString> decryptedCopies;
};

} // namespace velm::app
