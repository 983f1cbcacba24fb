/*
 * Handles drag and drop for the sidebar tree and paints the mark that shows where a drop would
 * land. acceptsDrop() is the one judge of format and target row: dragMoveEvent() asks it for
 * feedback, and dropEvent() asks it again before emitting a signal. The pending target is kept by
 * setDropTarget() and read by paintEvent(), so each path that ends or refuses a drag has to clear
 * it.
 */
#include "notes/sidebartree.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPainter>
#include <QTreeWidgetItemIterator>

namespace velm::app {

namespace {

// Both values are read from column 0 of a row. Code that builds rows must store them under these
// same roles, or the row can neither be dragged nor take a drop.
constexpr int kindRole = Qt::UserRole + 1;
constexpr int idRole = Qt::UserRole + 2;

QString itemId(const QTreeWidgetItem *item)
{
    return item ? item->data(0, idRole).toString() : QString();
}

} // namespace

const QString SidebarTree::noteIdsMimeType = QStringLiteral("application/x-velmora-note-ids");
const QString SidebarTree::tagMimeType = QStringLiteral("application/x-velmora-tag");
const QString SidebarTree::shortcutMimeType = QStringLiteral("application/x-velmora-shortcut");

SidebarTree::SidebarTree(QWidget *parent) : QTreeWidget(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    // Qt's own indicator is off because paintEvent() draws the line or box instead.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

QString SidebarTree::itemKind(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kindRole).toString() : QString();
}

QStringList SidebarTree::mimeTypes() const
{
    // Qt's item model asks for this list too. A new drag format has to be added here, in
    // dragEnterEvent() and in acceptsDrop().
    return {noteIdsMimeType, tagMimeType, shortcutMimeType};
}

QMimeData *SidebarTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    // Without mime data Qt starts no drag, so a multiple selection and rows other than tags and
    // shortcuts stay put.
    if (items.size() != 1)
        return nullptr;
    const QTreeWidgetItem *item = items.first();
    const QString kind = itemKind(item);
    QString type;
    if (kind == QLatin1String("tag"))
        type = tagMimeType;
    else if (kind == QLatin1String("shortcut"))
        type = shortcutMimeType;
    else
        return nullptr;
    // Ownership passes to the caller. The plain text carries the row's label for targets that
    // don't know the private format.
    auto *data = new QMimeData;
    data->setData(type, itemId(item).toUtf8());
    data->setText(item->text(0));
    return data;
}

bool SidebarTree::acceptsDrop(const QMimeData *data, const QTreeWidgetItem *target) const
{
    // There is no target when the pointer is over the empty space below the rows.
    if (!data || !target)
        return false;
    const QString kind = itemKind(target);
    if (data->hasFormat(noteIdsMimeType))
        return kind == QLatin1String("notebook") || kind == QLatin1String("tag") ||
               kind == QLatin1String("trash");
    if (data->hasFormat(tagMimeType)) {
        if (kind == QLatin1String("tags"))
            return true;
        if (kind != QLatin1String("tag"))
            return false;
        // A tag can't go below itself: refused over the tag and over everything under it.
        const QString dragged = QString::fromUtf8(data->data(tagMimeType));
        // Finds the dragged tag's row, then climbs from the target to the root. With A above B
        // above C, dragging A over C climbs C, B, A and is refused, while dragging C over A is
        // allowed. An id with no row in the tree is not refused. The cast is needed because the
        // iterator takes only a non-const tree.
        for (QTreeWidgetItemIterator it(const_cast<SidebarTree *>(this)); *it; ++it) {
            const QTreeWidgetItem *item = *it;
            if (itemKind(item) != QLatin1String("tag") || itemId(item) != dragged)
                continue;
            for (const QTreeWidgetItem *up = target; up; up = up->parent())
                if (up == item)
                    return false;
        }
        return true;
    }
    if (data->hasFormat(shortcutMimeType))
        return kind == QLatin1String("shortcut") || kind == QLatin1String("shortcuts");
    return false;
}

void SidebarTree::dragEnterEvent(QDragEnterEvent *event)
{
    // Judges the format only. Refusing here would stop the move events, and the row under the
    // pointer is judged with each of those.
    const QMimeData *data = event->mimeData();
    if (data->hasFormat(noteIdsMimeType) || data->hasFormat(tagMimeType) || data->hasFormat(shortcutMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SidebarTree::dragMoveEvent(QDragMoveEvent *event)
{
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    const QMimeData *data = event->mimeData();
    if (!acceptsDrop(data, target)) {
        setDropTarget(nullptr, false);
        event->ignore();
        return;
    }
    const bool notes = data->hasFormat(noteIdsMimeType);
    // acceptsDrop() has let only three formats through, so what is neither notes nor a tag is a
    // shortcut.
    if (!notes && !data->hasFormat(tagMimeType)) {
        // A shortcut lands before the row under the line; over the header that is the first one.
        QTreeWidgetItem *lineTarget = target;
        // An empty header takes the drop but has no row to draw a line at, so nothing is marked.
        if (itemKind(target) == QLatin1String("shortcuts"))
            lineTarget = target->childCount() > 0 ? target->child(0) : nullptr;
        setDropTarget(lineTarget, true);
    } else {
        setDropTarget(target, false);
    }
    // Notes dropped on a tag keep their place and gain the tag.
    const Qt::DropAction action =
        notes && itemKind(target) == QLatin1String("tag") ? Qt::CopyAction : Qt::MoveAction;
    // The answer holds for the whole row, which lets Qt leave out further move events inside it.
    const QRect answer = visualItemRect(target);
    event->setDropAction(action);
    event->accept(answer);
    // The base class scrolls near the edges but would judge the drop by its own rules.
    QTreeWidget::dragMoveEvent(event);
    // Set again because the base class may have changed the action or ignored the event.
    event->setDropAction(action);
    event->accept(answer);
}

void SidebarTree::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget(nullptr, false);
    QTreeWidget::dragLeaveEvent(event);
}

void SidebarTree::dropEvent(QDropEvent *event)
{
    // Cleared before the check, so a refused drop leaves no mark behind either.
    setDropTarget(nullptr, false);
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    const QMimeData *data = event->mimeData();
    if (!acceptsDrop(data, target)) {
        event->ignore();
        return;
    }
    // A copy, whatever was dragged: the source never removes its own row; the main window
    // rebuilds the tree after the change.
    event->setDropAction(Qt::CopyAction);
    event->accept();

    // The base class is not called from here on: it would move rows by itself.
    const QString kind = itemKind(target);
    const QString id = itemId(target);
    if (data->hasFormat(noteIdsMimeType)) {
        QStringList noteIds;
        // Malformed JSON yields an empty array and so no signal. From ["a", 5, "b"] only a and b
        // are reported.
        const QJsonArray array = QJsonDocument::fromJson(data->data(noteIdsMimeType)).array();
        for (const QJsonValue &value : array)
            if (value.isString())
                noteIds.append(value.toString());
        if (!noteIds.isEmpty())
            emit notesDropped(noteIds, kind, id);
    } else if (data->hasFormat(tagMimeType)) {
        const QString dragged = QString::fromUtf8(data->data(tagMimeType));
        // An empty parent id means the tag was dropped on the header and belongs to no other tag.
        if (dragged != id)
            emit tagDropped(dragged, kind == QLatin1String("tags") ? QString() : id);
    } else {
        const QString dragged = QString::fromUtf8(data->data(shortcutMimeType));
        if (dragged == id)
            return;
        // Same rule as the line drawn in dragMoveEvent(): over the header the shortcut goes before
        // the first child. A header without children passes its own id.
        const QString beforeId =
            kind == QLatin1String("shortcuts") && target->childCount() > 0 ? itemId(target->child(0)) : id;
        emit shortcutDropped(dragged, beforeId);
    }
}

void SidebarTree::setDropTarget(QTreeWidgetItem *item, bool line)
{
    // A persistent index follows its row when others are inserted or removed and turns invalid
    // when the row goes, where a kept item pointer would dangle after a rebuild.
    const QPersistentModelIndex index =
        item ? QPersistentModelIndex(indexFromItem(item, 0)) : QPersistentModelIndex();
    // Move events come in quick succession; repaint only when the mark really changes.
    if (index == dropTarget && line == dropLine)
        return;
    dropTarget = index;
    dropLine = line;
    viewport()->update();
}

void SidebarTree::paintEvent(QPaintEvent *event)
{
    // The rows are painted first so that the mark lies on top of them.
    QTreeWidget::paintEvent(event);
    if (!dropTarget.isValid())
        return;
    const QTreeWidgetItem *item = itemFromIndex(dropTarget);
    if (!item)
        return;
    const QRect rect = visualItemRect(item);
    const QColor colour = palette().color(QPalette::Highlight);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = viewport()->width();
    if (dropLine) {
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        const QPointF start(rect.left() + 8, rect.top() + 1);
        painter.drawLine(start, QPointF(width - 8, rect.top() + 1));
        painter.setBrush(colour);
        painter.drawEllipse(start, 3, 3);
        return;
    }
    // The box spans the whole row, not only the indented part of a nested item.
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    QColor fill = colour;
    fill.setAlphaF(0.22f);
    painter.setBrush(fill);
    // In a viewport 200 wide, a row at 40 with height 24 gets a box from 4.5 to 195.5 across and
    // from 41.5 to 62.5 down, so the outline stays inside the row.
    painter.drawRoundedRect(QRectF(4.5, rect.top() + 1.5, width - 9, rect.height() - 3), 5, 5,
                            Qt::AbsoluteSize);
}

} // namespace velm::app
