/*
 * Keeps a tree view's first column stretched over whatever room the other columns leave. A helper
 * object sets the header up once, then follows the model's changes, expanded branches and the
 * tree's resize and show events. These lead to one deferred pass, which gives each further column
 * a width between a lower bound taken from its header and its widest, and narrows them from the
 * last one when the titles need more room.
 */
#include "tasks/center/titlecolumn.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace velm::app {

namespace {

class TitleRoom : public QObject {
public:
    TitleRoom(QTreeView *tree, QList<int> widest) : QObject(tree), tree(tree), widest(std::move(widest))
    {
        tree->header()->setStretchLastSection(false);
        // The rows in sight are measured, not a long list's every row.
        tree->header()->setResizeContentsPrecision(0);
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= this->widest.size(); ++column)
            tree->header()->setSectionResizeMode(column, QHeaderView::Interactive);
        tree->installEventFilter(this);
        // Only the model the tree has at this moment is followed, so it must be set before this
        // object is made.
        if (QAbstractItemModel *model = tree->model()) {
            connect(model, &QAbstractItemModel::modelReset, this, &TitleRoom::later);
            connect(model, &QAbstractItemModel::layoutChanged, this, &TitleRoom::later);
            connect(model, &QAbstractItemModel::rowsInserted, this, &TitleRoom::later);
            connect(model, &QAbstractItemModel::dataChanged, this, &TitleRoom::later);
        }
        connect(tree, &QTreeView::expanded, this, &TitleRoom::later);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == tree && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            later();
        // False lets the tree handle the event itself as well.
        return false;
    }

private:
    // Once per turn of the event loop, however many rows changed.
    void later()
    {
        if (pending)
            return;
        pending = true;
        QTimer::singleShot(0, this, [this] {
            pending = false;
            fit();
        });
    }

    void fit()
    {
        if (!tree)
            return;
        QHeaderView *header = tree->header();
        // The view's own measure of its shown rows (the tree's override is protected, the
        // item view's is not).
        const QAbstractItemView *view = tree;
        const int columns = int(widest.size());
        QList<int> least(columns);
        QList<int> wanted(columns);
        int total = 0;
        for (int i = 0; i < columns; ++i) {
            const int column = i + 1;
            // A widest width below the header's own hint wins, so the lower bound never exceeds
            // the upper one.
            least[i] = std::min(widest.at(i), header->sectionSizeHint(column));
            wanted[i] =
                std::clamp(view->sizeHintForColumn(column), least.at(i), std::max(least.at(i), widest.at(i)));
            total += wanted.at(i);
        }
        // With room 500, a title of 300, wanted widths 100, 80, 60 and 50 as the least of each, 40
        // is lacking: the last column gives 10, the one before it 30, and the first keeps its 100.
        const int room = tree->viewport()->width();
        const int title = std::max(view->sizeHintForColumn(0), header->sectionSizeHint(0));
        // The columns read least when cut give first: the last ones, then back towards the title.
        for (int i = columns - 1; i >= 0 && title + total > room; --i) {
            const int give = std::min(wanted.at(i) - least.at(i), title + total - room);
            wanted[i] -= give;
            total -= give;
        }
        for (int i = 0; i < columns; ++i)
            if (header->sectionSize(i + 1) != wanted.at(i))
                header->resizeSection(i + 1, wanted.at(i));
    }

    QPointer<QTreeView> tree;
    // Entry i belongs to column i + 1, as the title has no entry.
    QList<int> widest;
    bool pending = false;
};

} // namespace

void giveTitleItsRoom(QTreeView *tree, const QList<int> &widest)
{
    // The tree is the parent and deletes the object with itself.
    new TitleRoom(tree, widest);
}

} // namespace velm::app
