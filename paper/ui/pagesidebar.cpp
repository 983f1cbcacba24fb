#include "paper/ui/pagesidebar.h"

#include "paper/model/drawing.h"
#include "paper/model/session.h"
#include "paper/ui/editor.h"
#include "paper/ui/menus.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCoreApplication>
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

PaperPageSidebar::PaperPageSidebar(PaperEditor &shown, QWidget *parent) : QWidget(parent), editor(&shown)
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

    rebuild();
}

PaperPageSidebar::~PaperPageSidebar() = default;

void PaperPageSidebar::rebuild()
{
    rebuilding = true;
    refreshTimer->stop();

    const bool fixed = !editor->editable() || editor->bookmarkedOnly;
    list->setDragEnabled(!fixed);
    list->setDragDropMode(fixed ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    addPageButton->setVisible(!fixed);

    const auto &pages = editor->session().document().paper().pages;
    const int pageCount = int(pages.size());
    QHash<QString, int> positions;
    positions.reserve(pageCount);
    for (int i = 0; i < pageCount; ++i)
        positions.insert(pages[std::size_t(i)].id, i);

    const std::vector<const paper::PaperPage *> shown = editor->visiblePages();
    while (list->count() > int(shown.size()))
        delete list->takeItem(list->count() - 1);

    for (int row = 0; row < int(shown.size()); ++row) {
        const paper::PaperPage &page = *shown[std::size_t(row)];
        const int index = positions.value(page.id);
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
    changedPages.clear();

    rebuilding = false;
    selectCurrent();
    scheduleThumbnails();
}

void PaperPageSidebar::selectCurrent()
{
    const QString &current = editor->currentPageId();
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        if (item->data(pageIdRole).toString() != current)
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

void PaperPageSidebar::setRowIcon(QListWidgetItem *item, const paper::PaperPage &page, bool withThumbnail)
{
    item->setIcon(withThumbnail ? thumbnail(page) : plainIcon(page));
    item->setData(iconKeyRole, plainKey(page));
    item->setData(thumbnailRole, int(withThumbnail ? pageThumbnail : plainPage));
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
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        const paper::PaperPage *page = byId.value(item->data(pageIdRole).toString());
        if (!page)
            continue;
        const QRect rect = list->visualItemRect(item);
        const int shows = item->data(thumbnailRole).toInt();
        if (shows != pageThumbnail && rect.intersects(near))
            setRowIcon(item, *page, true);
        else if (shows != plainPage && !rect.intersects(kept))
            setRowIcon(item, *page, false);
    }
}

} // namespace velm::paperui
