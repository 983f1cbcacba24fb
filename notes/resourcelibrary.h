#pragma once

#include "editor/core/resourceprovider.h"

#include <QObject>

#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app {

// The editor's stored files. Files are imported into the library; showing, opening and
// exporting stored files and fetching remote images are not built yet: no stored file is
// handed out, and a remote image is given up at once (the editor turns it into a link).
class ResourceLibrary : public QObject, public editor::ResourceProvider {
    Q_OBJECT
public:
    explicit ResourceLibrary(store::Library &library);

    void startRemoteImages();

    editor::ResourceEvents &events() override { return resourceEvents; }
    bool allowsRemoteImage(const QString &url) override;
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                           const QString &noteId) override;
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override { return failed; }
    void forgetFailedRemoteImages(const QSet<QString> &ids) override;
    std::optional<editor::ResourceInfo> resource(const QString &id) override;
    std::optional<editor::ResourceInfo> importFile(const QString &path) override;
    std::optional<editor::ResourceInfo> importData(const QByteArray &bytes, const QString &fileName,
                                                   const QString &fallbackName) override;
    void open(const QString &id) override;
    void saveAs(const QString &id, QWidget *parent) override;
    std::optional<QString> exportCopy(const QString &id, QWidget *parent) override;
    editor::TextState textState(const QString &id) override;
    void copyText(const QString &id, QWidget *parent) override;
    void retryImport(const QString &id) override;

signals:
    void thumbnailMade(const QString &resourceId);

private:
    store::Library *library;
    editor::ResourceEvents resourceEvents;
    QHash<QString, velm::html::PastedImage> failed;
};

} // namespace velm::app
