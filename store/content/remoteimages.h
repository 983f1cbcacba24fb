#pragma once

#include "document/pastedimage.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace velm::store {

class Library;

// One queued download of a picture a note refers to by address. It is kept in the library's
// metadata under "remote-image/" and the id, so it survives a restart.
struct RemoteImageRequest {
    // The resource id the picture will be stored under.
    QString id;
    QString source;
    std::optional<QString> alt;
    std::optional<QString> noteId;
    int attempts = 0;
    // Epoch milliseconds; not fetched before.
    qint64 notBefore = 0;
    bool failed = false;
    qint64 createdAt = 0;

    QJsonObject toJson() const;
    // Nothing unless every required key is there with the right type.
    static std::optional<RemoteImageRequest> fromJson(const QJsonObject &object);
    // The picture as the editor's image resolver sees it: address and alternative text.
    velm::html::PastedImage pastedImage() const;

    friend bool operator==(const RemoteImageRequest &, const RemoteImageRequest &) = default;
};

inline const QString kRemoteImageKeyPrefix = QStringLiteral("remote-image/");

// Every readable request, oldest first (equal times in key order). Unreadable entries are
// skipped and left in place.
std::vector<RemoteImageRequest> remoteImageRequests(const Library &library);
// The earliest notBefore among the requests not given up.
std::optional<qint64> nextRemoteImageDue(const Library &library);

} // namespace velm::store
