#pragma once

#include "editor/core/resourcerecord.h"

#include <QObject>

#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app {

// The editor's stored files. Reading attachments from the library and fetching remote
// images are not built yet: no resource is known and no remote image is fetched.
class ResourceLibrary : public QObject {
    Q_OBJECT
public:
    explicit ResourceLibrary(store::Library &library);

    std::optional<editor::ResourceRecord> resource(const QString &id) const;
    void startRemoteImages();

signals:
    void thumbnailMade(const QString &resourceId);
};

} // namespace velm::app
