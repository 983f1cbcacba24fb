/*
 * Lays items out in wrapping rows, so that the height follows from the width. setGeometry and
 * heightForWidth both run arrange, one to place the items and one to measure, which keeps the
 * reported height in step with the rows placed at that width. The layout owns its items until
 * takeAt hands them out.
 */
#include "platform/flowlayout.h"

#include <QWidget>

#include <algorithm>

namespace velm::app {

FlowLayout::FlowLayout(QWidget *parent, int itemGap) : QLayout(parent), gap(itemGap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt gives null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items.size())
        return nullptr;
    // From here the caller owns the item.
    QLayoutItem *item = items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::count() const
{
    return int(items.size());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Width and height may come from different items: 80x20 and 50x30 give 80x30.
    for (const QLayoutItem *item : items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, false);
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), true);
}

int FlowLayout::arrange(const QRect &rect, bool measureOnly) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    int y = area.top();
    qsizetype index = 0;
    bool any = false;
    while (index < items.size()) {
        int x = area.left();
        int rowHeight = 0;
        QList<QPair<QLayoutItem *, QSize>> row;
        for (; index < items.size(); ++index) {
            QLayoutItem *item = items.at(index);
            // An empty item, such as a hidden widget's, takes neither room nor gap.
            if (item->isEmpty())
                continue;
            QSize size = item->sizeHint().boundedTo(item->maximumSize());
            // The item's minimum wins over the row's width: preferred 300, row 200 and minimum 250
            // give 250.
            size.setWidth(std::max({1, item->minimumSize().width(), std::min(size.width(), area.width())}));
            // The break leaves index on this item, so it opens the next row. In a width of 200
            // with gap 6, items of 100 and 95 need 201 and wrap. An item too wide for any row
            // still goes into an empty one, so the outer loop advances.
            if (!row.isEmpty() && x + size.width() > area.left() + area.width())
                break;
            row.append({item, size});
            x += size.width() + gap;
            rowHeight = std::max(rowHeight, size.height());
        }
        if (row.isEmpty())
            break;
        any = true;
        if (!measureOnly) {
            int left = area.left();
            for (const auto &[item, size] : row) {
                // Lower items are centred in the row: 20 high in a row of 30 sits 5 down.
                item->setGeometry(QRect(QPoint(left, y + (rowHeight - size.height()) / 2), size));
                left += size.width() + gap;
            }
        }
        y += rowHeight + gap;
    }
    // The last row's gap is taken off again: two rows of 20 with gap 6 reach 52 and give 46.
    const int height = any ? y - area.top() - gap : 0;
    return height + margins.top() + margins.bottom();
}

} // namespace velm::app
