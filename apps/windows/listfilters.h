#pragma once

#include <QStringList>

namespace velm::app {

// The note list's own filters, applied on top of the sidebar's.
struct ListFilters {
    bool pinned = false;
    bool withImages = false;
    bool withAttachments = false;
    bool paperNotes = false;
    QStringList tagIds; // in the order they were added, no duplicates

    bool active() const { return pinned || withImages || withAttachments || paperNotes || !tagIds.isEmpty(); }
    friend bool operator==(const ListFilters &, const ListFilters &) = default;
};

enum class ListStyle : int {
    list = 0,
    compact = 1,
    cards = 2,
};

} // namespace velm::app
