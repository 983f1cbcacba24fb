#include "paper/ui/pagesidebar.h"

#include "paper/model/drawing.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/editor.h"
#include "paper/ui/menus.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace velm::paperui {

namespace paper = velm::paper;

namespace {

constexpr int pageIdRole = Qt::UserRole;
// What the row's plain icon was drawn from, and what its icon shows.
constexpr int iconKeyRole = Qt::UserRole + 1;
constexpr int thumbnailRole = Qt::UserRole + 2;
enum RowIcon { plainPage = 0, pageThumbnail = 1, staleThumbnail = 2 };

QString translated(const char *text)
{
    return QCoreApplication::translate("velm::paperui::PaperPageSidebar", text);
}

int iconHeight(const paper::PaperPage &page)
{
    return int(std::trunc(page.size.height() / std::max(page.size.width(), 1.0) * 150));
}

QByteArray plainKey(const paper::PaperPage &page)
{
    return QByteArray::number(iconHeight(page)) + '|' + page.tint.value_or(QString()).toUtf8() + '|' +
           (page.bookmark ? '1' : '0');
}

// The page rectangle in its tint, the thumbnail scaled into it when there is one, the outline
// and the bookmark ribbon; 150 points wide at twice the resolution.
QPixmap pageIcon(const paper::PaperPage &page, const QImage &image)
{
    // A page always has a height; one too flat to show still gets a pixmap that is not null.
    const int h = std::max(iconHeight(page), 1);
    QPixmap pixmap(300, 2 * h);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF rect(0.5, 0.5, 149, h - 1);
    painter.fillRect(rect, paper::tintColor(page.tint.value_or(QString())));
    if (!image.isNull())
        painter.drawImage(rect, image);
    painter.setPen(QPen(QColor(0, 0, 0, 50), 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    if (page.bookmark) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(215, 38, 38));
        painter.drawPolygon(QPolygonF({QPointF(132, 0), QPointF(144, 0), QPointF(144, 18), QPointF(138, 13),
                                       QPointF(132, 18)}));
    }
    painter.end();
    return pixmap;
}

// A page row: the thumbnail with the number and label under it, as wide as the column lets it be,
// so that a row fits the sidebar at its usual widths and a long label is elided rather than
// pushing the thumbnail out of view.
class PageRowDelegate : public QStyledItemDelegate {
public:
    explicit PageRowDelegate(QListWidget *list) : QStyledItemDelegate(list), list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The list lays every row out again after most changes of a row, asking each one's size:
        // through the style that is a fraction of a millisecond a row, which a note of a thousand
        // pages paid after every stroke. A row's size follows from its text, its icon and the
        // column's width and font alone, so rows alike share one answer.
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const int room = list->viewport()->width() - 2 * list->spacing();
        const QSize iconSize = icon.actualSize(list->iconSize());
        if (room != sizedRoom || option.font != sizedFont || list->iconSize() != sizedIconSize) {
            sizes.clear();
            sizedRoom = room;
            sizedFont = option.font;
            sizedIconSize = list->iconSize();
        }
        const QString key = QString::number(iconSize.width()) + QLatin1Char('x') + QString::number(iconSize.height()) +
                            QLatin1Char('|') + index.data(Qt::DisplayRole).toString();
        if (const auto found = sizes.constFind(key); found != sizes.cend())
            return *found;
        const QSize size = plainSizeHint(option, index);
        if (sizes.size() >= 4096)
            sizes.clear();
        sizes.insert(key, size);
        return size;
    }

    // The size worked out through the style, every time.
    QSize plainSizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Never narrower than the thumbnail: the style centres it, giving up its own margins first.
        const int room = list->viewport()->width() - 2 * list->spacing();
        size.setWidth(std::max(list->iconSize().width(), std::min(size.width(), room)));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    }

private:
    QListWidget *list;
    mutable QHash<QString, QSize> sizes;
    mutable int sizedRoom = -1;
    mutable QFont sizedFont;
    mutable QSize sizedIconSize;
};

// Tells when the list's viewport is shown or resized, which changes the rows in view.
class ViewWatcher : public QObject {
public:
    ViewWatcher(QObject *parent, std::function<void()> onChange) : QObject(parent), onChange(std::move(onChange)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            onChange();
        return false;
    }

private:
    std::function<void()> onChange;
};

} // namespace

PaperPageSidebar::PaperPageSidebar(PaperEditor &shown, QWidget *parent, bool inSteps)
    : QWidget(parent), editor(&shown), fillsInSteps(inSteps)
{
    setAccessibleName(translated("Pages"));
    setObjectName(QStringLiteral("paperPageSidebar"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto *filters = new QHBoxLayout;
    filters->setSpacing(0);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    const auto filterButton = [&](const char *text) {
        auto *button = new QToolButton(this);
        button->setText(translated(text));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        filters->addWidget(button);
        return button;
    };
    allPagesButton = filterButton("All Pages");
    bookmarkedButton = filterButton("Bookmarked");
    allPagesButton->setChecked(true);
    layout->addLayout(filters);

    list = new QListWidget(this);
    list->setViewMode(QListView::ListMode);
    list->setIconSize(QSize(150, 225));
    list->setSpacing(4);
    list->setMovement(QListView::Snap);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAccessibleName(translated("Pages"));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setItemDelegate(new PageRowDelegate(list));
    // Rows take the column's width: laid out again when it changes.
    list->setResizeMode(QListView::Adjust);
    layout->addWidget(list, 1);

    addPageButton = new QPushButton(translated("Add Page"), this);
    addPageButton->setToolTip(translated("Add a page at the end"));
    layout->addWidget(addPageButton);

    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(150);

    connect(group, &QButtonGroup::buttonClicked, this, [this] {
        editor->bookmarkedOnly = bookmarkedButton->isChecked();
        rebuild();
    });
    connect(addPageButton, &QPushButton::clicked, this, [this] {
        const auto &pages = editor->session().document().paper().pages;
        if (!pages.empty())
            editor->setCurrentPage(pages.back().id);
        editor->addPage();
    });
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { editor->goToPage(item->data(pageIdRole).toString()); });
    connect(list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        QListWidgetItem *item = list->itemAt(position);
        if (!item)
            return;
        QMenu menu(this);
        fillPageMenu(menu, *editor, item->data(pageIdRole).toString(), this);
        menu.exec(list->viewport()->mapToGlobal(position));
    });
    connect(list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
                const auto &pages = editor->session().document().paper().pages;
                if (rebuilding || editor->bookmarkedOnly || start < 0 || start >= int(pages.size()))
                    return;
                const QString id = pages[std::size_t(start)].id;
                const int index = start < row ? row - 1 : row;
                QTimer::singleShot(0, this, [this, id, index] {
                    editor->movePage(id, index);
                    rebuild();
                });
            });
    connect(refreshTimer, &QTimer::timeout, this, [this] { rebuild(); });
    connect(editor, &PaperEditor::changed, this, [this] { refreshTimer->start(); });
    connect(editor, &PaperEditor::damaged, this, [this](const paper::PaperDamage &damage) {
        for (const QString &id : damage.pageIds())
            changedPages.insert(id);
        refreshTimer->start();
    });
    connect(editor, &PaperEditor::currentPageChanged, this, [this] { selectCurrent(); });
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleThumbnails(); });
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleThumbnails(); });
    list->viewport()->installEventFilter(new ViewWatcher(this, [this] { scheduleThumbnails(); }));
    editor->session().thumbnails().onReady = [this](const QString &pageId) { pictureReady(pageId); };

    rebuild();
}

PaperPageSidebar::~PaperPageSidebar()
{
    editor->session().thumbnails().onReady = {};
}

void PaperPageSidebar::rebuild()
{
    rebuilding = true;
    refreshTimer->stop();

    const bool fixed = !editor->editable() || editor->bookmarkedOnly;
    list->setDragEnabled(!fixed);
    list->setDragDropMode(fixed ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    addPageButton->setVisible(!fixed);

    const auto &pages = editor->session().document().paper().pages;
    const std::vector<const paper::PaperPage *> shown = editor->visiblePages();
    if (filled >= 0) {
        // A fill going on for the same pages goes on: the rows it made whose page changed are
        // read again now, the others come with it.
        bool same = qsizetype(shown.size()) == fillPages.size() && int(pages.size()) == fillPageCount;
        for (std::size_t row = 0; same && row < shown.size(); ++row)
            same = shown[row]->id == fillPages.at(qsizetype(row));
        if (same) {
            for (const QString &id : std::as_const(changedPages)) {
                const int row = rowOfPage.value(id, -1);
                if (row >= 0 && row < filled)
                    refreshRow(row, *shown[std::size_t(row)], fillPositions.value(id), fillPageCount);
            }
            changedPages.clear();
            rebuilding = false;
            selectCurrent();
            scheduleThumbnails();
            return;
        }
        filled = -1;
        rowPages.clear();
        rowOfPage.clear();
    }
    // A row's number, text and icon change only with its page or with the rows' order; an edit
    // that moved no page damages the pages it changed, and only their rows are read again. A
    // stroke on a note of a thousand pages must not walk a thousand rows.
    bool sameRows = qsizetype(shown.size()) == rowPages.size() && list->count() == rowPages.size();
    for (std::size_t row = 0; sameRows && row < shown.size(); ++row)
        sameRows = shown[row]->id == rowPages.at(qsizetype(row));
    // A drag moves rows in the list before their page moves: such rows are laid out afresh.
    for (auto it = changedPages.cbegin(); sameRows && it != changedPages.cend(); ++it) {
        const int row = rowOfPage.value(*it, -1);
        sameRows = row < 0 || list->item(row)->data(pageIdRole).toString() == *it;
    }
    if (sameRows) {
        QHash<QString, int> positions;
        for (const QString &id : std::as_const(changedPages)) {
            if (rowOfPage.contains(id))
                positions.insert(id, -1);
        }
        for (int i = 0; i < int(pages.size()) && !positions.isEmpty(); ++i) {
            const auto found = positions.find(pages[std::size_t(i)].id);
            if (found != positions.end() && *found < 0)
                *found = i;
        }
        for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
            const int row = rowOfPage.value(it.key());
            refreshRow(row, *shown[std::size_t(row)], it.value(), int(pages.size()));
        }
    } else {
        // Every row is read again, a slice at a time: a thousand rows are more than the window
        // may wait for at once. The rows at the top, shown first, come first.
        fillPageCount = int(pages.size());
        fillPositions.clear();
        fillPositions.reserve(fillPageCount);
        for (int i = 0; i < fillPageCount; ++i)
            fillPositions.insert(pages[std::size_t(i)].id, i);
        fillPages.clear();
        fillPages.reserve(qsizetype(shown.size()));
        for (const paper::PaperPage *page : shown)
            fillPages.append(page->id);
        while (list->count() > int(shown.size()))
            delete list->takeItem(list->count() - 1);
        rowPages.clear();
        rowPages.reserve(qsizetype(shown.size()));
        rowOfPage.clear();
        rowOfPage.reserve(qsizetype(shown.size()));
        pictured.clear();
        filled = 0;
        changedPages.clear();
        rebuilding = false;
        fillSome();
        return;
    }
    changedPages.clear();

    rebuilding = false;
    selectCurrent();
    scheduleThumbnails();
}

void PaperPageSidebar::fillSome()
{
    if (filled < 0)
        return;
    const auto &pages = editor->session().document().paper().pages;
    const std::vector<const paper::PaperPage *> shown = editor->visiblePages();
    // The pages changed since the fill began and no rebuild came yet: it begins again.
    if (qsizetype(shown.size()) != fillPages.size() || int(pages.size()) != fillPageCount) {
        filled = -1;
        rebuild();
        return;
    }
    rebuilding = true;
    const bool first = filled == 0;
    const QString &current = editor->currentPageId();
    bool madeCurrent = false;
    QElapsedTimer slice;
    slice.start();
    const qint64 sliceMs = fillsInSteps ? 8 : std::numeric_limits<qint64>::max();
    int last = int(shown.size());
    if (fillsInSteps && rowsPerSlice > 0)
        last = std::min(last, filled + rowsPerSlice);
    while (filled < last && slice.elapsed() < sliceMs) {
        const int row = filled;
        const paper::PaperPage &page = *shown[std::size_t(row)];
        if (page.id != fillPages.at(row)) {
            rebuilding = false;
            filled = -1;
            rebuild();
            return;
        }
        refreshRow(row, page, fillPositions.value(page.id), fillPageCount);
        rowPages.append(page.id);
        rowOfPage.insert(page.id, row);
        if (list->item(row)->data(thumbnailRole).toInt() != plainPage)
            pictured.insert(row);
        madeCurrent = madeCurrent || page.id == current;
        ++filled;
    }
    rebuilding = false;
    const bool done = filled >= int(shown.size());
    if (done) {
        filled = -1;
        fillPositions.clear();
        fillPages.clear();
    } else if (!fillQueued) {
        fillQueued = true;
        QTimer::singleShot(0, this, [this] {
            fillQueued = false;
            fillSome();
        });
    }
    // The current page's row is selected once it is there; later slices leave the list where the
    // user may have scrolled it meanwhile. The rows coming into view get their pictures through
    // the scroll range they change.
    if (madeCurrent || (done && list->selectedItems().isEmpty()))
        selectCurrent();
    if (first || done)
        scheduleThumbnails();
}

void PaperPageSidebar::refreshRow(int row, const paper::PaperPage &page, int index, int pageCount)
{
    ++rowsRefreshed;
    QListWidgetItem *item = list->item(row);
    if (!item) {
        item = new QListWidgetItem;
        item->setFlags(item->flags() | Qt::ItemIsDragEnabled);
        list->addItem(item);
    }
    const bool samePage = item->data(pageIdRole).toString() == page.id;
    if (!samePage)
        item->setData(pageIdRole, page.id);
    const QString number = QString::number(index + 1);
    const QString text = page.label ? QStringLiteral("%1  %2").arg(number, *page.label) : number;
    if (item->text() != text)
        item->setText(text);
    const QString description = PaperEditor::describePage(page, index, pageCount);
    if (item->toolTip() != description) {
        item->setData(Qt::AccessibleTextRole, description);
        item->setToolTip(description);
    }
    if (!samePage || changedPages.contains(page.id) || item->data(iconKeyRole).toByteArray() != plainKey(page)) {
        // A row that showed its page keeps the old picture until the rows in view are drawn
        // again, right after: drawing here would hold up the rebuild by a page's rendering.
        if (samePage && item->data(thumbnailRole).toInt() == pageThumbnail)
            item->setData(thumbnailRole, int(staleThumbnail));
        else
            setRowIcon(item, page, false);
    }
}

QSize PaperPageSidebar::rowSize(int row, bool plain) const
{
    const auto *delegate = static_cast<const PageRowDelegate *>(list->itemDelegate());
    const QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.font = list->font();
    option.decorationSize = list->iconSize();
    option.decorationPosition = QStyleOptionViewItem::Top;
    return plain ? delegate->plainSizeHint(option, index) : delegate->sizeHint(option, index);
}

void PaperPageSidebar::selectCurrent()
{
    const QString &current = editor->currentPageId();
    // The row the last rebuild gave the page, else the first row that shows it.
    const int known = rowOfPage.value(current, -1);
    for (int i = -1; i < list->count(); ++i) {
        const int row = i < 0 ? known : i;
        QListWidgetItem *item = row < 0 ? nullptr : list->item(row);
        if (!item || item->data(pageIdRole).toString() != current)
            continue;
        {
            const QSignalBlocker blocker(list);
            list->setCurrentRow(row);
        }
        list->scrollToItem(item, QAbstractItemView::EnsureVisible);
        return;
    }
    list->clearSelection();
}

QIcon PaperPageSidebar::thumbnail(const paper::PaperPage &page)
{
    paper::PaperSession &session = editor->session();
    if (!session.thumbnails().contains(page.id))
        session.loadPageInk(page.id, false);
    return QIcon(pageIcon(page, session.thumbnails().thumbnail(page)));
}

QIcon PaperPageSidebar::plainIcon(const paper::PaperPage &page)
{
    const QByteArray key = plainKey(page);
    auto found = plainIcons.constFind(key);
    if (found == plainIcons.cend())
        found = plainIcons.insert(key, QIcon(pageIcon(page, QImage())));
    return *found;
}

bool PaperPageSidebar::setRowIcon(QListWidgetItem *item, const paper::PaperPage &page, bool withThumbnail)
{
    if (withThumbnail) {
        paper::PaperSession &session = editor->session();
        if (!session.thumbnails().contains(page.id))
            session.loadPageInk(page.id, false);
        // A page that is drawn on a worker leaves the row as it is, its old picture or the plain
        // page, until the new picture is kept.
        const QImage image = session.thumbnails().request(page);
        if (image.isNull() && session.thumbnails().drawing(page.id)) {
            awaited.insert(page.id);
            return false;
        }
        awaited.remove(page.id);
        item->setIcon(QIcon(pageIcon(page, image)));
    } else {
        item->setIcon(plainIcon(page));
    }
    item->setData(iconKeyRole, plainKey(page));
    item->setData(thumbnailRole, int(withThumbnail ? pageThumbnail : plainPage));
    if (withThumbnail)
        pictured.insert(list->row(item));
    else
        pictured.remove(list->row(item));
    return true;
}

void PaperPageSidebar::pictureReady(const QString &pageId)
{
    if (!awaited.remove(pageId))
        return;
    const paper::PaperPage *page = paper::findPage(editor->session().document().paper(), pageId);
    if (!page)
        return;
    const auto update = [&](int row) {
        QListWidgetItem *item = list->item(row);
        if (item && item->data(pageIdRole).toString() == pageId && item->data(thumbnailRole).toInt() != pageThumbnail)
            setRowIcon(item, *page, true);
    };
    // The row the last rebuild gave the page, else every row that shows it.
    const int known = rowOfPage.value(pageId, -1);
    if (known >= 0 && known < list->count() && list->item(known)->data(pageIdRole).toString() == pageId) {
        update(known);
        return;
    }
    for (int row = 0; row < list->count(); ++row)
        update(row);
}

void PaperPageSidebar::scheduleThumbnails()
{
    if (thumbnailsQueued)
        return;
    thumbnailsQueued = true;
    QTimer::singleShot(0, this, [this] {
        thumbnailsQueued = false;
        showThumbnailsInView();
    });
}

void PaperPageSidebar::drawPendingThumbnails()
{
    // The rows found by the last pass, in its order; a row that no longer shows the page it was
    // found with is left to the next pass.
    const auto &pages = editor->session().document().paper().pages;
    QElapsedTimer slice;
    slice.start();
    constexpr qint64 sliceMs = 8;
    bool drew = false;
    while (!pendingThumbnails.isEmpty()) {
        if (drew && slice.elapsed() >= sliceMs) {
            if (!pendingQueued) {
                pendingQueued = true;
                QTimer::singleShot(0, this, [this] {
                    pendingQueued = false;
                    drawPendingThumbnails();
                });
            }
            return;
        }
        const std::pair<int, QString> next = pendingThumbnails.takeFirst();
        const int row = next.first;
        const QString &pageId = next.second;
        QListWidgetItem *item = list->item(row);
        if (!item || item->data(pageIdRole).toString() != pageId || item->data(thumbnailRole).toInt() == pageThumbnail)
            continue;
        const auto found = std::find_if(pages.begin(), pages.end(),
                                        [&](const paper::PaperPage &page) { return page.id == pageId; });
        if (found == pages.end())
            continue;
        setRowIcon(item, *found, true);
        drew = true;
    }
}

void PaperPageSidebar::showThumbnailsInView()
{
    if (!list->isVisible() || list->count() == 0)
        return;
    const QRect view = list->viewport()->rect();
    // A screen more on each side is drawn ahead of a scroll; rows further away let go of their
    // pictures, so scrolling through a long note does not keep every page's picture.
    const QRect near = view.adjusted(0, -view.height(), 0, view.height());
    const QRect kept = view.adjusted(0, -4 * view.height(), 0, 4 * view.height());
    const auto &pages = editor->session().document().paper().pages;
    QHash<QString, const paper::PaperPage *> byId;
    for (const paper::PaperPage &page : pages)
        byId.insert(page.id, &page);
    const auto pageOf = [&](QListWidgetItem *item) { return byId.value(item->data(pageIdRole).toString()); };
    // The rows stand in one column, top to bottom, and a row's place is as dear as laying it out:
    // the first row near the view is searched for, and only the rows from there to the view's
    // end, and the rows holding pictures, are looked at.
    int low = 0;
    int high = list->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        ++rowsLookedAt;
        if (list->visualItemRect(list->item(middle)).bottom() < near.top())
            low = middle + 1;
        else
            high = middle;
    }
    // A thumbnail is a page's ink read and drawn: they are made a slice of time at a time, the
    // rows in view before those a screen away, and the next slice follows when this one is over.
    std::vector<std::pair<QListWidgetItem *, const paper::PaperPage *>> inView;
    std::vector<std::pair<QListWidgetItem *, const paper::PaperPage *>> nearView;
    for (int row = low; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        ++rowsLookedAt;
        const QRect rect = list->visualItemRect(item);
        if (rect.top() > near.bottom())
            break;
        const paper::PaperPage *page = pageOf(item);
        if (page && item->data(thumbnailRole).toInt() != pageThumbnail && rect.intersects(near))
            (rect.intersects(view) ? inView : nearView).emplace_back(item, page);
    }
    inView.insert(inView.end(), nearView.begin(), nearView.end());
    pendingThumbnails.clear();
    for (const auto &[item, page] : inView)
        pendingThumbnails.append({list->row(item), page->id});
    drawPendingThumbnails();
    for (const int row : QSet<int>(pictured)) {
        QListWidgetItem *item = list->item(row);
        if (!item) {
            pictured.remove(row);
            continue;
        }
        ++rowsLookedAt;
        const paper::PaperPage *page = pageOf(item);
        if (page && item->data(thumbnailRole).toInt() != plainPage && !list->visualItemRect(item).intersects(kept))
            setRowIcon(item, *page, false);
    }
}

} // namespace velm::paperui
