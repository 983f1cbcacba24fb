#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace velm::app {

// The library tree of the sidebar. Its rows, counts and drops come with the tree's own
// work; until then it is an empty tree that emits nothing.
class SidebarTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SidebarTree(QWidget *parent = nullptr);

signals:
    void notesDropped(const QStringList &noteIds, const QString &targetKind, const QString &targetId);
    void tagDropped(const QString &tagId, const QString &newParentId);
    void shortcutDropped(const QString &shortcutId, const QString &targetShortcutId);
};

} // namespace velm::app
