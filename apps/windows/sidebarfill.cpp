// The sidebar tree of the main window: its rows and counts, refills that keep the user's place,
// what choosing a row does, and reordering shortcuts by drag and drop.

#include "apps/windows/appearance.h"
#include "apps/windows/glyphs.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/sidebarrows.h"
#include "document/zones.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "store/core/workerconnection.h"
#include "store/notes/notepages.h"
#include "sync/service/syncservice.h"
#include "tasks/center/taskcenter.h"
#include "tasks/taskquery.h"
#include "webclip/clipinbox.h"

#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTreeWidgetItemIterator>

namespace velm::app {

namespace {

// Names a row across a refill, when the item pointers are gone. The id alone won't do: "all",
// "tasks" and "trash" have empty ids and differ only as "all/", "tasks/" and "trash/". A shortcut
// row carries the shortcut's own id, so it never shares a key with the row of the notebook or tag
// it points to.
QString keyOf(const QTreeWidgetItem *item)
{
    return item->data(0, sidebarrole::kind).toString() + QLatin1Char('/') +
           item->data(0, sidebarrole::id).toString();
}

// The count column is as wide as its widest count, which the header measures over every row each
// time a row changes: over a hundred rows changed at once, that held the window for tens of
// milliseconds. While this lives the column keeps its width; afterwards it is measured once.
class CountColumnHeld {
public:
    explicit CountColumnHeld(QTreeWidget *tree) : header(tree->header())
    {
        // Holds can nest: reloadSidebar keeps one while showSidebarCounts makes another. The inner
        // one finds the column already Fixed, leaves held false and restores nothing, so the
        // measuring waits for the outer one to end.
        held = header->sectionResizeMode(1) == QHeaderView::ResizeToContents;
        if (held)
            header->setSectionResizeMode(1, QHeaderView::Fixed);
    }
    ~CountColumnHeld()
    {
        if (held)
            header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    }
    // A copy would switch the column back to ResizeToContents while the first object still meant
    // to hold it.
    CountColumnHeld(const CountColumnHeld &) = delete;
    CountColumnHeld &operator=(const CountColumnHeld &) = delete;

private:
    QHeaderView *header;
    bool held = false;
};

} // namespace

// Draws at twice the logical size: 28 pixels at ratio 2 make a 14 by 14 icon, and the circle from
// 1.5 to 12.5 sits in its middle with room for the outline.
QIcon tagColorIcon(const QString &color)
{
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill(color);
    painter.setPen(QPen(fill.darker(130), 0.8));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    // Painting has to end before the pixmap is copied into the icon, since the painter is still
    // alive at the return.
    painter.end();
    return QIcon(pixmap);
}

// Rebuilds the whole tree: remembers the current row and the closed branches by kind and id,
// clears, reads the library afresh, adds the rows, then restores both. Every QTreeWidgetItem
// pointer held from before the call is invalid afterwards.
void MainWindow::reloadSidebar()
{
    if (syncService && !hostReloading)
        syncService->libraryChanged();
    if (clipInbox)
        clipInbox->writeNotebooks();
    // clear() and setCurrentItem() both change the current row. sidebarSelectionChanged returns at
    // once while this is set, so a refill doesn't act as if the user had chosen something.
    rebuilding = true;

    QString currentKind;
    QString currentId;
    if (QTreeWidgetItem *current = sidebar->currentItem()) {
        currentKind = current->data(0, sidebarrole::kind).toString();
        currentId = current->data(0, sidebarrole::id).toString();
    }
    // The closed branches are remembered, not the open ones, so a branch that is new since the
    // last fill starts open. Rows without children are left out; otherwise a notebook stack that
    // was empty before would come back closed once it got its first notebook.
    QSet<QString> collapsed;
    for (QTreeWidgetItemIterator it(sidebar); *it; ++it) {
        if ((*it)->childCount() > 0 && !(*it)->isExpanded())
            collapsed.insert(keyOf(*it));
    }

    // Lives to the end of the method, so it covers adding the rows as well as filling in their
    // counts.
    const CountColumnHeld countColumn(sidebar);
    sidebar->clear();
    const QColor textColour = palette().color(QPalette::Text);
    const QColor placeholder = palette().color(QPalette::PlaceholderText);
    const auto iconOf = [&textColour](char16_t code) { return look::glyphIcon(code, textColour, 16); };

    try {
        const QList<store::Notebook> notebooks = library->notebooks();
        const QList<store::Stack> stacks = library->stacks();
        const QList<store::Tag> tags = library->tags();
        const QList<store::SavedSearch> searches = library->savedSearches();
        const QList<store::Shortcut> shortcuts = library->shortcuts();

        QTreeWidgetItem *toSelect = nullptr;
        const auto addRow = [&](QTreeWidgetItem *parent, const QString &kind, const QString &id,
                                const QString &name, const QIcon &icon) {
            auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(sidebar);
            item->setText(0, name);
            item->setIcon(0, icon);
            item->setData(0, sidebarrole::kind, kind);
            item->setData(0, sidebarrole::id, id);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            // The kind is compared too, because several rows share an empty id. The first match is
            // kept.
            if (kind == currentKind && id == currentId && !toSelect)
                toSelect = item;
            return item;
        };
        const auto addSection = [&](const QString &kind, const QString &name) {
            auto *item = new QTreeWidgetItem(sidebar);
            item->setText(0, name);
            item->setData(0, sidebarrole::kind, kind);
            item->setData(0, sidebarrole::id, QString());
            // Leaving out ItemIsSelectable makes the heading unselectable. It must stay enabled,
            // as a disabled item in a QTreeWidget disables its children with it.
            item->setFlags(Qt::ItemIsEnabled);
            QFont font = item->font(0);
            font.setWeight(QFont::Weight(600));
            font.setPointSizeF(font.pointSizeF() * 0.9);
            item->setFont(0, font);
            item->setForeground(0, placeholder);
            return item;
        };

        addRow(nullptr, QStringLiteral("all"), {}, tr("All Notes"), iconOf(glyph::note));
        // The count of tasks due today comes with the other counts.
        addRow(nullptr, QStringLiteral("tasks"), {}, tr("Tasks"), iconOf(glyph::tasks));
        addRow(nullptr, QStringLiteral("calendar"), {}, tr("Calendar"), iconOf(glyph::calendar));

        QHash<QString, QString> notebookNames;
        for (const store::Notebook &notebook : notebooks)
            notebookNames.insert(notebook.id, notebook.name);
        QHash<QString, QString> stackNames;
        for (const store::Stack &stack : stacks)
            stackNames.insert(stack.id, stack.name);
        // Holds pointers into the tags list, as does the work list further down, so that list must
        // stay unchanged and alive until the tree is built.
        QHash<QString, const store::Tag *> tagById;
        for (const store::Tag &tag : tags)
            tagById.insert(tag.id, &tag);
        QHash<QString, QString> searchNames;
        for (const store::SavedSearch &saved : searches)
            searchNames.insert(saved.id, saved.name);
        const auto tagIcon = [&](const store::Tag &tag) {
            return tag.color.isEmpty() ? iconOf(glyph::tag) : tagColorIcon(tag.color);
        };

        // Created with the first shortcut that resolves to a name, so a library without usable
        // shortcuts shows no empty heading.
        QTreeWidgetItem *shortcutSection = nullptr;
        for (const store::Shortcut &shortcut : shortcuts) {
            QString name;
            QIcon icon;
            switch (shortcut.kind) {
            case store::ShortcutKind::note:
                // Caught here so that one shortcut to an unreadable note loses just its own row.
                // The outer handler would abandon the whole refill.
                try {
                    name = library->noteSummary(shortcut.entityId).title;
                    if (name.isEmpty())
                        name = tr("Untitled");
                } catch (const store::StoreError &) {
                    name.clear();
                }
                icon = iconOf(glyph::note);
                break;
            case store::ShortcutKind::notebook:
                name = notebookNames.value(shortcut.entityId);
                icon = iconOf(glyph::notebook);
                break;
            case store::ShortcutKind::stack:
                name = stackNames.value(shortcut.entityId);
                icon = iconOf(glyph::stack);
                break;
            case store::ShortcutKind::tag:
                // value() gives a null pointer for an unknown tag; the name then stays empty and
                // the row is skipped.
                if (const store::Tag *tag = tagById.value(shortcut.entityId)) {
                    name = tag->name;
                    icon = tagIcon(*tag);
                }
                break;
            case store::ShortcutKind::savedSearch:
                name = searchNames.value(shortcut.entityId);
                icon = iconOf(glyph::savedSearch);
                break;
            }
            // Covers targets that the lookups above didn't find. The shortcut itself stays in the
            // library and merely has no row.
            if (name.isEmpty())
                continue;
            if (!shortcutSection)
                shortcutSection = addSection(QStringLiteral("shortcuts"), tr("Shortcuts"));
            QTreeWidgetItem *item =
                addRow(shortcutSection, QStringLiteral("shortcut"), shortcut.id, name, icon);
            // The row's id is that of the shortcut, which moving needs. What it points to is kept
            // in these two roles, read when the row is chosen and when its menu is filled.
            item->setData(0, sidebarrole::targetKind, store::shortcutKindName(shortcut.kind));
            item->setData(0, sidebarrole::targetId, shortcut.entityId);
        }

        QTreeWidgetItem *notebookSection = addSection(QStringLiteral("notebooks"), tr("Notebooks"));
        for (const store::Stack &stack : stacks) {
            QTreeWidgetItem *stackRow = addRow(notebookSection, QStringLiteral("stack"), stack.id, stack.name,
                                               iconOf(glyph::stack));
            for (const store::Notebook &notebook : notebooks) {
                if (notebook.stackId == stack.id)
                    addRow(stackRow, QStringLiteral("notebook"), notebook.id, notebook.name,
                           iconOf(glyph::notebook));
            }
        }
        for (const store::Notebook &notebook : notebooks) {
            // A notebook that names a stack missing from the list would match no stack in the loop
            // above, so it is placed directly under the heading instead of vanishing.
            if (notebook.stackId.isEmpty() || !stackNames.contains(notebook.stackId))
                addRow(notebookSection, QStringLiteral("notebook"), notebook.id, notebook.name,
                       iconOf(glyph::notebook));
        }

        QTreeWidgetItem *tagSection = addSection(QStringLiteral("tags"), tr("Tags"));
        QHash<QString, QTreeWidgetItem *> placed;
        QList<const store::Tag *> work;
        for (const store::Tag &tag : tags)
            work.append(&tag);
        const auto placeTag = [&](const store::Tag &tag, QTreeWidgetItem *parent) {
            placed.insert(tag.id, addRow(parent, QStringLiteral("tag"), tag.id, tag.name, tagIcon(tag)));
        };
        // A row needs its parent's row to exist first, but the tags may come in any order, so they
        // are placed in passes. With C under B, B under A, and the list C, B, A, the first pass
        // places A, the second B and the third C.
        while (!work.isEmpty()) {
            QList<const store::Tag *> deferred;
            bool placedAny = false;
            for (const store::Tag *tag : work) {
                QTreeWidgetItem *parent = nullptr;
                // A parent id that matches no tag counts as no parent; waiting for its row would
                // never end.
                if (tag->parentId.isEmpty() || !tagById.contains(tag->parentId))
                    parent = tagSection;
                else
                    parent = placed.value(tag->parentId);
                if (!parent) {
                    deferred.append(tag);
                    continue;
                }
                placeTag(*tag, parent);
                placedAny = true;
            }
            // A pass that places nothing would repeat unchanged for ever. Besides the tags of the
            // cycle itself, those hanging below it are still deferred and also land at the top
            // level, hence the break with nothing left over.
            if (!placedAny) {
                // A parent cycle: those tags show at the top level.
                for (const store::Tag *tag : deferred)
                    placeTag(*tag, tagSection);
                break;
            }
            work = deferred;
        }
        QTreeWidgetItem *untagged = addRow(tagSection, QStringLiteral("untagged"), {}, tr("Untagged"),
                                           iconOf(glyph::tag));
        untagged->setForeground(0, placeholder);

        if (!searches.isEmpty()) {
            QTreeWidgetItem *searchSection = addSection(QStringLiteral("searches"), tr("Saved Searches"));
            for (const store::SavedSearch &saved : searches) {
                QTreeWidgetItem *item = addRow(searchSection, QStringLiteral("search"), saved.id, saved.name,
                                               iconOf(glyph::savedSearch));
                item->setToolTip(0, plainToolTip(saved.query));
            }
        }
        addRow(nullptr, QStringLiteral("trash"), {}, tr("Trash"), iconOf(glyph::trash));

        // While a count made aside is still awaited, the rows stay without numbers and the request
        // is noted instead, which makes countSidebarAside discard a result begun before this
        // refill. Otherwise countedSidebar, if it is set, saves a query.
        if (!sidebarCountsWaiting)
            showSidebarCounts(countedSidebar ? *countedSidebar : library->sidebarCounts());
        else
            sidebarCountsAskedAgain = true;

        sidebar->expandAll();
        // Must follow expandAll(), which would open these branches again.
        for (QTreeWidgetItemIterator it(sidebar); *it; ++it) {
            if (collapsed.contains(keyOf(*it)))
                (*it)->setExpanded(false);
        }
        // If the row that was current is gone, for example a deleted notebook, the first row, All
        // Notes, becomes current.
        sidebar->setCurrentItem(toSelect ? toSelect : sidebar->topLevelItem(0));

        QHash<QString, NoteListDelegate::TagInfo> tagInfo;
        for (const store::Tag &tag : tags)
            tagInfo.insert(tag.id, {tag.id, tag.name, tag.parentId, tag.color});
        // Lowered only after setCurrentItem(), so the restored row doesn't reach the filter
        // through sidebarSelectionChanged.
        rebuilding = false;
        listDelegate->setLookups(notebookNames, tagInfo);
        // The sidebar is rebuilt after every organising change; the open note's header names the
        // same notebooks and tags.
        if (noteView)
            noteView->updateTagBar();
    } catch (...) {
        // Left set, this flag would make the sidebar ignore every later choice. The exception
        // still goes on to the caller.
        rebuilding = false;
        throw;
    }
}

QString MainWindow::todayTaskCountText()
{
    // The count is the Today list's with every filter off, as the tasks window would show it. The
    // tasks are read in short steps after start, and the row shows no count until they are.
    if (!taskCenter || !taskCenter->library())
        return QString();
    // An unfilled table isn't counted. Filling is started here and the text stays empty for now,
    // so someone has to ask again once the table is filled.
    TaskTable &table = taskCenter->taskTable();
    if (!table.isFilled()) {
        taskCenter->fillTaskTableInSteps();
        return QString();
    }
    // Counted by the task center, which counts again only the tasks that changed; while it counts
    // every task on a worker the last count stays, and its viewCountsMade brings the new one.
    const std::optional<QList<qsizetype>> counts = taskCenter->viewCounts();
    // The list is indexed by view, and value() gives 0 for an index it doesn't have, so an empty
    // list of last counts leads to an empty text and not to a failed access.
    const qsizetype count = (counts ? *counts : taskCenter->lastViewCounts()).value(int(tasks::View::today));
    return count > 0 ? QString::number(count) : QString();
}

// Updates the one row without a refill, keeping the tree's items valid. The Tasks row is looked up
// by its kind among the top-level items; before the first fill there is none and nothing happens.
void MainWindow::refreshTaskCount()
{
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < sidebar->topLevelItemCount() && !row; ++i)
        if (sidebar->topLevelItem(i)->data(0, sidebarrole::kind).toString() == QLatin1String("tasks"))
            row = sidebar->topLevelItem(i);
    if (!row || !library)
        return;
    try {
        row->setText(1, todayTaskCountText());
    } catch (const std::exception &) {
        // A count that cannot be read is left out rather than shown stale.
        row->setText(1, QString());
    }
}

// Writes the counts into the existing rows, matched by kind and id. It runs both inside a refill
// and on its own when a count made aside arrives.
void MainWindow::showSidebarCounts(const store::SidebarCounts &counts)
{
    // Works as a serial number: countSidebarAside notes it before starting a thread and drops its
    // result if the number has moved on meanwhile.
    ++sidebarCountsShown;
    const CountColumnHeld countColumn(sidebar);
    for (QTreeWidgetItemIterator it(sidebar); *it; ++it) {
        const QString kind = (*it)->data(0, sidebarrole::kind).toString();
        const QString id = (*it)->data(0, sidebarrole::id).toString();
        // Ids without an entry give 0 from value(), and kinds not named below, such as shortcuts
        // and saved searches, keep this 0; both end up with an empty column.
        int count = 0;
        if (kind == QLatin1String("all"))
            count = counts.live;
        else if (kind == QLatin1String("trash"))
            count = counts.trash;
        else if (kind == QLatin1String("untagged"))
            count = counts.untagged;
        else if (kind == QLatin1String("notebook"))
            count = counts.byNotebook.value(id);
        else if (kind == QLatin1String("stack"))
            count = counts.byStack.value(id);
        else if (kind == QLatin1String("tag"))
            count = counts.byTag.value(id);
        else if (kind == QLatin1String("tasks")) {
            (*it)->setText(1, todayTaskCountText());
            // The text is already set; going on to the common line would blank it, as count is
            // still 0 here.
            continue;
        }
        // An empty column rather than "0".
        (*it)->setText(1, count > 0 ? QString::number(count) : QString());
    }
}

namespace {

// Calls back once the watched widget's first paint has been handled, from the event loop.
class AfterFirstPaint : public QObject {
public:
    // Being a child of the watched widget, this object goes away with it even if no paint ever
    // comes.
    AfterFirstPaint(QWidget *watched, std::function<void()> then) : QObject(watched), then(std::move(then))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the widget does, so the callback can't run directly.
        // Queued, it runs after control is back in the event loop, with the paint done. Removing
        // the filter keeps later paints from queuing it again.
        if (event->type() == QEvent::Paint && then) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Moved to a local first, so the callback stays whole even if this object is
                    // destroyed while it runs.
                    const std::function<void()> call = std::move(then);
                    deleteLater();
                    call();
                },
                Qt::QueuedConnection);
        }
        // Returning false lets the paint go on to the widget.
        return false;
    }

private:
    std::function<void()> then;
};

} // namespace

void MainWindow::countSidebarAfterFirstPaint()
{
    // Counting a large library takes longer than everything else the first window shows, so the
    // sidebar paints its rows first and the counts follow at once; so does the rest of a long note
    // list's order. A window started minimised
    // counts when it is first painted.
    new AfterFirstPaint(sidebar->viewport(), [this] {
        // Cleared before the reading starts, so the rest of the order is asked for once from here.
        if (listOrderWaiting) {
            listOrderWaiting = false;
            readRestOfOrderAside();
        }
        countSidebarAside();
    });
}

// Reads the remaining note order on a thread with its own connection and hands it to the list
// model in the window's thread. If the result can't be trusted to match the library, the order is
// read again on the window's connection, which is slower for the user but current.
void MainWindow::readRestOfOrderAside()
{
    const std::optional<store::NoteListing> listing = listModel->restToRead();
    if (!listing || orderReading)
        return;
    const auto readHere = [this] { runCommand(this, readFailureText(), [this] { listModel->readRestOfOrder(); }); };
    // A hundred thousand notes' order holds the window for tens of milliseconds.
    const auto connection = std::make_shared<store::WorkerConnection>(*library);
    // Without a second connection there is nothing to gain from a thread, so the window reads the
    // order itself.
    if (!connection->reachable()) {
        readHere();
        return;
    }
    struct Read {
        std::optional<QList<qint64>> order;
        qint64 mark = 0;
    };
    // Shared by the thread and the finished handler. It needs no lock, because the thread writes
    // it before ending and the handler reads it after finished.
    const auto read = std::make_shared<Read>();
    QThread *thread = QThread::create([connection, read, listing = *listing] {
        try {
            if (const std::unique_ptr<store::Library> own = connection->open()) {
                // Equal marks before and after mean no change fell into the reading. With 41
                // before and 42 after, the order could mix two states, so read->order stays empty
                // and the window reads instead.
                const qint64 before = changeMark(*own);
                QList<qint64> order = store::noteOrder(*own, listing);
                if (changeMark(*own) == before) {
                    read->order = std::move(order);
                    read->mark = before;
                }
            }
        } catch (const std::exception &) {
            // Read on the window's connection instead, whose failure is reported.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora note order"));
    // While this is set, another call returns early, so two threads never read the order side by
    // side.
    orderReading = thread;
    // With this window as the context, the handler runs in the window's thread and isn't called
    // once the window is destroyed.
    connect(thread, &QThread::finished, this, [this, read, listing = *listing, readHere] {
        orderReading = nullptr;
        // Read in the meantime, or another list asked for since: nothing is left to take.
        if (listModel->restToRead() != listing)
            return;
        bool unchanged = false;
        try {
            // A change can also fall between the thread's last look and this moment, so its mark
            // is compared with the window's own connection. If that comparison throws, unchanged
            // stays false and the order is read here.
            unchanged = read->order && changeMark(*library) == read->mark;
        } catch (const std::exception &) {
        }
        if (!unchanged) {
            readHere();
            return;
        }
        // The order is moved out of the shared result, which is empty afterwards; this handler is
        // the last to use it.
        runCommand(this, readFailureText(), [this, read] { listModel->takeRestOfOrder(std::move(*read->order)); });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Counts on a thread and shows the result only if nothing has overtaken it. sidebarCountsWaiting
// stays set through repeated tries, so refills meanwhile leave the numbers to this method; each
// way out clears it.
void MainWindow::countSidebarAside(int tries)
{
    const auto countHere = [this] {
        sidebarCountsWaiting = false;
        runCommand(this, readFailureText(), [this] { showSidebarCounts(library->sidebarCounts()); });
    };
    // Counting a large library holds the window for tens of milliseconds: it is counted aside, a
    // few times over at most while the library keeps changing, and here when that can't be done.
    const auto connection = std::make_shared<store::WorkerConnection>(*library);
    // If every count is overtaken by a refill, tries 0, 1 and 2 run on threads and the call with 3
    // counts here, so a busy library can't postpone the numbers without end. A call made while a
    // thread is still counting also counts here, and showing that makes the thread's result
    // outdated.
    if (sidebarCounting || tries > 2 || !connection->reachable()) {
        countHere();
        return;
    }
    // Lowered before the thread starts, so a refill at any time during the count raises it again
    // and is noticed in the handler.
    sidebarCountsAskedAgain = false;
    const quint64 shownBefore = sidebarCountsShown;
    const auto counted = std::make_shared<std::optional<store::SidebarCounts>>();
    QThread *thread = QThread::create([connection, counted] {
        try {
            if (const std::unique_ptr<store::Library> own = connection->open())
                *counted = own->sidebarCounts();
        } catch (const std::exception &) {
            // Counted on the window's connection instead, whose failure is reported.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora sidebar counts"));
    sidebarCounting = thread;
    connect(thread, &QThread::finished, this, [this, counted, shownBefore, tries, countHere] {
        sidebarCounting = nullptr;
        if (sidebarCountsShown != shownBefore) {
            // Newer counts were shown meanwhile, read after whatever asked for them.
            sidebarCountsWaiting = false;
            return;
        }
        // Empty when the connection gave no library or the reading threw.
        if (!*counted) {
            countHere();
            return;
        }
        // A refill asked for counts while the thread was reading, so these may predate the change
        // behind it and are not shown.
        if (sidebarCountsAskedAgain) {
            countSidebarAside(tries + 1);
            return;
        }
        sidebarCountsWaiting = false;
        showSidebarCounts(**counted);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Turns the current row into a filter or opens a window. Section headings match none of the kinds
// and leave the list as it is.
void MainWindow::sidebarSelectionChanged()
{
    QTreeWidgetItem *item = sidebar->currentItem();
    if (rebuilding || !item)
        return;
    const QString kind = item->data(0, sidebarrole::kind).toString();
    const QString id = item->data(0, sidebarrole::id).toString();
    using Kind = store::Scope::Kind;
    // A row stands for its whole scope, so the search text is cleared before the new filter is
    // set.
    const auto filterTo = [this](Kind scopeKind, const QString &scopeId) {
        searchField->clear();
        setFilter(store::Scope{scopeKind, scopeId});
    };

    if (kind == QLatin1String("all")) {
        filterTo(Kind::all, {});
    } else if (kind == QLatin1String("untagged")) {
        filterTo(Kind::untagged, {});
    } else if (kind == QLatin1String("trash")) {
        filterTo(Kind::trash, {});
    } else if (kind == QLatin1String("notebook")) {
        filterTo(Kind::notebook, id);
    } else if (kind == QLatin1String("stack")) {
        filterTo(Kind::stack, id);
    } else if (kind == QLatin1String("tag")) {
        filterTo(Kind::tag, id);
    } else if (kind == QLatin1String("search")) {
        filterTo(Kind::savedSearch, id);
    } else if (kind == QLatin1String("shortcut")) {
        const std::optional<store::ShortcutKind> target =
            store::shortcutKindFromName(item->data(0, sidebarrole::targetKind).toString());
        // A kind name this code doesn't know makes the row do nothing.
        if (!target)
            return;
        const QString targetId = item->data(0, sidebarrole::targetId).toString();
        switch (*target) {
        case store::ShortcutKind::note:
            searchField->clear();
            // The filter is left alone if the note is already in the list. From the trash, or when
            // the note has no row, the list goes to All Notes first so that it can be selected
            // there.
            if (filter.kind == Kind::trash || listModel->rowOf(targetId) < 0)
                setFilter(store::Scope{Kind::all, {}});
            selectNote(targetId);
            break;
        case store::ShortcutKind::notebook:
            filterTo(Kind::notebook, targetId);
            break;
        case store::ShortcutKind::stack:
            filterTo(Kind::stack, targetId);
            break;
        case store::ShortcutKind::tag:
            filterTo(Kind::tag, targetId);
            break;
        case store::ShortcutKind::savedSearch:
            filterTo(Kind::savedSearch, targetId);
            break;
        }
    } else if (kind == QLatin1String("tasks") || kind == QLatin1String("calendar")) {
        // These rows open their windows; the list's own row becomes current again.
        if (kind == QLatin1String("tasks"))
            tasksWindow();
        else
            calendarWindow();
        // Deferred to the event loop, because the tree is still handling the change of its current
        // row. Setting the same filter again is what brings its row back.
        QTimer::singleShot(0, this, [this] { setFilter(filter); });
    }
}

// Takes the ids of the dragged and the target shortcut. Dropping a row on itself, or dragging an
// id that isn't in the list, moves nothing.
void MainWindow::reorderShortcut(const QString &draggedId, const QString &targetId)
{
    try {
        const QList<store::Shortcut> shortcuts = library->shortcuts();
        if (!shortcuts.isEmpty()) {
            qsizetype dragged = -1;
            qsizetype target = -1;
            for (qsizetype i = 0; i < shortcuts.size(); ++i) {
                if (shortcuts.at(i).id == draggedId)
                    dragged = i;
                if (shortcuts.at(i).id == targetId)
                    target = i;
            }
            if (dragged >= 0 && draggedId != targetId) {
                QString anchor = targetId;
                // Moving down needs the row after the target as anchor. In A, B, C, D, dragging A
                // onto C passes D, and dragging A onto D passes an empty id, as nothing follows.
                // Moving up uses the target itself: D onto B passes B.
                if (target >= 0 && dragged < target)
                    anchor = target + 1 < shortcuts.size() ? shortcuts.at(target + 1).id : QString();
                library->moveShortcut(draggedId, anchor);
            }
        }
    } catch (const std::exception &error) {
        app::showError(this, tr("The shortcut couldn't be moved."), error);
    }
    // Runs after a failure too, so the tree shows the stored order whatever the drop did to its
    // rows.
    refillSidebar();
}

} // namespace velm::app
