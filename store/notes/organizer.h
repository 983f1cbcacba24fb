#pragma once

// Records of the sidebar's small services: shortcuts, saved searches, counts and task links.

#include <QHash>
#include <QString>
#include <optional>

namespace velm::store {

enum class ShortcutKind : qint32 {
    note = 0,
    notebook = 1,
    stack = 2,
    tag = 3,
    savedSearch = 4,
};

// The stored name of a kind ("note" … "saved_search"); empty for any other value.
QString shortcutKindName(ShortcutKind kind);
// Exact, case-sensitive; nothing for an unknown name.
std::optional<ShortcutKind> shortcutKindFromName(const QString &name);

struct Shortcut {
    QString id;
    ShortcutKind kind = ShortcutKind::note;
    QString entityId;
    int position = 0;
    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};

struct SavedSearch {
    QString id;
    QString name;
    QString query; // as the user typed it
    QString createdAt;
    QString updatedAt;
    friend bool operator==(const SavedSearch &, const SavedSearch &) = default;
};

struct SidebarCounts {
    int live = 0;
    int trash = 0;
    int untagged = 0;
    QHash<QString, int> byNotebook;
    QHash<QString, int> byStack;
    QHash<QString, int> byTag; // a tag counts the live notes carrying it or any tag below it, once each
};

struct TaskLinkInfo {
    QString title;
    bool completed = false;
};

// A stored file as the library knows it.
struct Resource {
    QString id;
    QString sha256;
    QString filename;
    QString mimeType;
    QString kind; // "image", "pdf" or "file"
    qint64 byteSize = 0;
    int pixelWidth = 0; // 0 when no size was found
    int pixelHeight = 0;
    QString role; // empty for ordinary pictures and attachments; "ink" for ink chunks
    QString createdAt;
    friend bool operator==(const Resource &, const Resource &) = default;
};

} // namespace velm::store
