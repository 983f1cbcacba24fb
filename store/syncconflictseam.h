#pragma once

#include "sync/engine/repository.h"

#include <QString>
#include <optional>

namespace velm::store {

// One open sync conflict: an item changed here and on another device before they synced.
struct SyncConflict {
    QString id;
    sync::Kind kind = sync::Kind::note;
    QString itemId;
    std::optional<QString> device; // the other device's name
    QString detectedAt;            // ISO-8601 UTC text
    std::optional<QString> title;  // the item's title or name, when it has one
};

} // namespace velm::store
