#pragma once

#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeWidget>

class QMimeData;

namespace velm::app {

// The library tree of the sidebar. The main window builds its rows; the tree decides which drags
// it starts and which drops it takes, draws where a drop would land, and reports accepted drops.
// It never changes the library itself.
class SidebarTree : public QTreeWidget {
    Q_OBJECT
public:
    // The drag formats that meet here: notes from the note list, a tag, a shortcut.
    static const QString noteIdsMimeType;
    static const QString tagMimeType;
    static const QString shortcutMimeType;

    explicit SidebarTree(QWidget *parent = nullptr);

    QStringList mimeTypes() const override;

    // The row a drop would land on as it is drawn now; none while nothing is dragged over a row.
    QTreeWidgetItem *dropTargetItem() const { return dropTarget.isValid() ? itemFromIndex(dropTarget) : nullptr; }

signals:
    void notesDropped(const QStringList &noteIds, const QString &kind, const QString &id);
    void tagDropped(const QString &tagId, const QString &parentId);
    void shortcutDropped(const QString &shortcutId, const QString &beforeId);

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static QString itemKind(const QTreeWidgetItem *item);
    bool acceptsDrop(const QMimeData *data, const QTreeWidgetItem *target) const;
    void setDropTarget(QTreeWidgetItem *item, bool line);

    QPersistentModelIndex dropTarget;
    bool dropLine = false;
};

} // namespace velm::app
