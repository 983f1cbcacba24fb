// The note list column of the main window: refills for the sidebar filter, the list filters and
// the search text, the filter chips, the header menus and the search suggestions.

#include "apps/windows/appearance.h"
#include "apps/windows/glyphs.h"
#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "apps/windows/searchsuggestions.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "store/core/workerconnection.h"
#include "tasks/center/librarystamp.h"
#include "store/notes/notepages.h"
#include "store/search/suggestions.h"
#include "webclip/clipinbox.h"

#include <QActionGroup>
#include <QScopeGuard>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSet>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace velm::app {

namespace {

// The limit is applied by the library's search, before the filter terms are matched against the
// hits: of 200 hits with 150 outside the filters, 50 rows are listed.
constexpr int kSearchLimit = 200;
// listFilter finds sidebar rows by these two roles, read from column 0, so the sidebar's items
// have to carry their kind and id under the same numbers.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole + 2;

// The sidebar row kind that stands for a filter kind.
QString rowKindOf(store::Scope::Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind. The names have to equal those stored in the sidebar's items; savedSearch is the
    // one whose name differs from its enumerator.
    switch (kind) {
    case store::Scope::Kind::all:
        return QStringLiteral("all");
    case store::Scope::Kind::notebook:
        return QStringLiteral("notebook");
    case store::Scope::Kind::stack:
        return QStringLiteral("stack");
    case store::Scope::Kind::tag:
        return QStringLiteral("tag");
    case store::Scope::Kind::untagged:
        return QStringLiteral("untagged");
    case store::Scope::Kind::savedSearch:
        return QStringLiteral("search");
    case store::Scope::Kind::trash:
        return QStringLiteral("trash");
    }
    // Reached for a value outside the enumerators. An unset role also reads as an empty string, so
    // this result would match an item that carries no kind.
    return {};
}

// Of these kinds the sidebar can have several rows, so listFilter compares the id as well; for the
// other kinds the kind alone picks the row.
bool scopeHasId(store::Scope::Kind kind)
{
    return kind == store::Scope::Kind::notebook || kind == store::Scope::Kind::stack ||
           kind == store::Scope::Kind::tag || kind == store::Scope::Kind::savedSearch;
}

} // namespace

// Runs once the widgets, the button menus and the list's model exist: a view has no selection
// model before it has a model, and a later setModel would bring a new one without the connection
// made here.
void MainWindow::wireListAndSidebar()
{
    connect(searchTimer, &QTimer::timeout, this, &MainWindow::searchAside);
    connect(sidebar, &QTreeWidget::itemSelectionChanged, this, &MainWindow::sidebarSelectionChanged);
    connect(sidebar, &SidebarTree::shortcutDropped, this, &MainWindow::reorderShortcut);
    connect(sidebar, &SidebarTree::notesDropped, this, &MainWindow::dropNotes);
    connect(sidebar, &SidebarTree::tagDropped, this, &MainWindow::moveTag);
    connect(noteList, &QListView::customContextMenuRequested, this, &MainWindow::showNoteMenu);
    connect(sidebar, &QWidget::customContextMenuRequested, this, &MainWindow::showSidebarMenu);
    // The menus are refilled each time one is about to show, so their check marks and tags are
    // those of the moment. refreshListMenus passes on a failure to read the tags, which is why it
    // runs inside runCommand.
    for (QToolButton *button : {viewButton, filterButton, sortButton})
        connect(button->menu(), &QMenu::aboutToShow, this,
                [this] { runCommand(this, readFailureText(), [this] { refreshListMenus(); }); });

    connect(noteList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::updateForSelection);
    buildSelectionPanel();
}

// Qt keeps the current row and the selected rows apart: a Ctrl+click can deselect a row and leave
// it current. Such a row doesn't count here, and the answer is then empty.
QString MainWindow::currentNoteId() const
{
    const QModelIndex index = noteList->currentIndex();
    if (!index.isValid() || !noteList->selectionModel()->isSelected(index))
        return {};
    return index.data(NoteListModel::NoteIdRole).toString();
}

QStringList MainWindow::selectedNoteIds() const
{
    QModelIndexList indexes = noteList->selectionModel()->selectedIndexes();
    // The selection model gives its indexes in no promised order; sorted by row, the ids come out
    // as the list shows them from top to bottom.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList ids;
    for (const QModelIndex &index : indexes)
        ids.append(index.data(NoteListModel::NoteIdRole).toString());
    return ids;
}

// A note that isn't in the list leaves the selection as it is.
void MainWindow::selectNote(const QString &noteId)
{
    const int row = listModel->rowOf(noteId);
    if (row >= 0)
        makeCurrentRow(row);
}

void MainWindow::makeCurrentRow(int row)
{
    // The view's own setCurrentIndex follows the modifier keys held: with Ctrl down (Ctrl+N, Ctrl+Delete)
    // it would toggle the row instead of selecting it.
    noteList->selectionModel()->setCurrentIndex(listModel->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect);
}

// Runs when the search timer fires. The search is done on a thread of its own and its result
// handed to reloadNoteList through foundAside; with no text, no reachable library or a failed
// read, reloadNoteList does the whole work on the window's thread.
void MainWindow::searchAside()
{
    // Stored first, as the reload does: the note being written is searched as it stands.
    noteView->save();
    // Trimmed here and again when the result arrives, so blanks typed at either end in the
    // meantime don't make it out of date.
    const QString text = searchField->text().trimmed();
    const auto connection = library ? std::make_shared<store::WorkerConnection>(*library) : nullptr;
    std::optional<LibraryStamp> stamp;
    QString filterQuery;
    if (connection && connection->reachable() && !text.isEmpty()) {
        try {
            // Taken before the thread starts: a change to the library during the search then makes
            // the later stamp differ, and the hits are dropped instead of being listed.
            stamp = LibraryStamp::of(*library);
            filterQuery = listFilterQuery();
        } catch (const std::exception &) {
            // The stamp may already be set when reading the tags for the filter query fails.
            // Without the reset the search would go on with an empty query, as if no filter were
            // on.
            stamp.reset();
        }
    }
    if (!stamp) {
        reloadNoteList();
        return;
    }
    // Ranking the matches of a large library holds the window for a hundred milliseconds or more:
    // they are found through a worker's connection, and the list takes them while the search, the
    // filter and the library are still what they were asked for; else it searches here, as any
    // other reload does.
    store::Scope scope;
    // A search is narrowed to the trash or not at all: with a notebook or tag chosen in the
    // sidebar the scope keeps its default kind. reloadNoteList builds its scope the same way, and
    // the two have to agree.
    if (filter.kind == store::Scope::Kind::trash)
        scope.kind = store::Scope::Kind::trash;
    // reloadNoteList raises the same counter. A search asked for as number 5 is ignored once a
    // reload has made it 6, however late its thread ends.
    const quint64 asked = ++listGeneration;
    // Shared by the worker, which fills it, and the finished handler, which reads it. No lock is
    // needed, as the handler runs after the worker's function has returned. It stays empty if the
    // search failed.
    const auto found = std::make_shared<std::optional<FoundAside>>();
    // The captures are copies and the window isn't among them, so the worker touches no widget and
    // not the window's own library object.
    QThread *thread = QThread::create([connection, found, text, scope, filterQuery] {
        try {
            const std::unique_ptr<store::Library> own = connection->open();
            if (!own)
                return;
            FoundAside result;
            // With no filter query the set stays empty; reloadNoteList looks at the query and not
            // at the set to know whether to filter.
            if (!filterQuery.isEmpty())
                for (const store::NoteSummary &note : own->notes(scope, filterQuery, store::NoteSort::updated, false))
                    result.allowed.insert(note.id);
            result.hits = own->search(text, scope, kSearchLimit);
            *found = std::move(result);
        } catch (const std::exception &) {
            // Searched again here, where a failure is reported.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora search"));
    searchesAside.append(thread);
    // With the window as receiver this runs on the window's thread, where the widgets and the
    // library may be used. The thread leaves searchesAside first, even when its result is no
    // longer wanted.
    connect(thread, &QThread::finished, this, [this, thread, found, asked, text, filterQuery, stamp] {
        searchesAside.removeAll(thread);
        if (asked != listGeneration)
            return; // a newer search or list was asked for since
        bool current = false;
        try {
            // The search field can hold newer text before any reload has raised the counter, so
            // the inputs are compared too. The test of the result comes first and the library is
            // read last, after the cheaper checks have passed.
            current = *found && searchField->text().trimmed() == text && listFilterQuery() == filterQuery &&
                      LibraryStamp::of(*library) == *stamp;
        } catch (const std::exception &) {
        }
        if (!current) {
            reloadNoteList();
            return;
        }
        // A borrowed pointer: the handler's own share of the result keeps it alive during the
        // reload. The guard clears it however the reload ends, so a later reload can't pick up old
        // hits.
        foundAside = &**found;
        const auto done = qScopeGuard([this] { foundAside = nullptr; });
        reloadNoteList();
    });
    // The thread is its own receiver here, so it is deleted even if the window, the receiver of
    // the other connection, is gone by then.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Fills the list for the current filter, list filters, sort and search text, then brings the empty
// label, the selection, the note view and the suggestions into line with it. With an empty
// selectId the note that is current now stays selected if it is still listed.
void MainWindow::reloadNoteList(const QString &selectId)
{
    // Whatever a search aside finds after this is older than this list.
    ++listGeneration;
    noteView->save();
    // Read before the model is refilled, since the refill can take the current index away.
    const QString keep = selectId.isEmpty() ? currentNoteId() : selectId;
    const QString text = searchField->text().trimmed();

    // The names are left out while the list shows a single notebook. A search text brings them
    // back, because a search isn't limited to the chosen notebook.
    listDelegate->setShowNotebookNames(!(filter.kind == store::Scope::Kind::notebook && text.isEmpty()));
    QList<store::NoteSummary> rows;
    QHash<QString, QString> fileNames;
    QHash<QString, QString> resourceIds;
    // A list of notes (not of search results) can be long: the model reads its rows as they show.
    bool fromLibrary = false;
    // Set for a list of notes and left empty for a search or after a failure, so it also says
    // whether listedFromLibrary describes what is shown.
    std::optional<store::NoteListing> listing;
    try {
        const QString filterQuery = listFilterQuery();
        if (text.isEmpty()) {
            listing = store::NoteListing{filter, filterQuery, store::NoteSort(sortField), sortAscending};
            // After a clip the inbox's worker may have read this order already: reading it here
            // would hold the window as long as a whole refill.
            std::optional<QList<qint64>> handed;
            if (clipOrderOffered && clipInbox && !listOrderWaiting)
                handed = clipInbox->orderAfterClip(*listing);
            // The import's order is taken only if it was read for this very scope, query and sort;
            // an order for another listing would put the rows in the wrong places. It replaces one
            // from the clip inbox when both are there.
            if (importOrderOffered && importOrderOffered->order && importOrderOffered->listing == *listing)
                handed = importOrderOffered->order;
            // A ready order saves reading it here. Failing that, while an order is still awaited,
            // one page of notes fills the list for the time being; otherwise the full order is
            // read now.
            if (handed)
                listModel->setOrder(*library, std::move(*handed));
            else if (listOrderWaiting)
                listModel->setFirstNotes(*library, filter, filterQuery, store::NoteSort(sortField), sortAscending,
                                         NoteListModel::kPageSize);
            else
                listModel->setNotes(*library, filter, filterQuery, store::NoteSort(sortField), sortAscending);
            fromLibrary = true;
        } else {
            store::Scope scope;
            if (filter.kind == store::Scope::Kind::trash)
                scope.kind = store::Scope::Kind::trash;
            QSet<QString> allowed;
            std::vector<store::SearchHit> hits;
            // searchAside has just checked that text, filter query and library are unchanged, so
            // its hits stand for what the other branch would read.
            if (foundAside) {
                allowed = foundAside->allowed;
                hits = foundAside->hits;
            } else {
                if (!filterQuery.isEmpty()) {
                    // The sort passed here has no effect on the result, as only the ids are kept.
                    const QList<store::NoteSummary> selected =
                        library->notes(scope, filterQuery, store::NoteSort::updated, false);
                    allowed.reserve(selected.size());
                    for (const store::NoteSummary &note : selected)
                        allowed.insert(note.id);
                }
                hits = library->search(text, scope, kSearchLimit);
            }
            // The rows keep the order in which the search gave its hits; nothing sorts them
            // afterwards.
            for (const store::SearchHit &hit : hits) {
                // The query is tested and not the set: a filter that no note meets leaves the set
                // empty, and then each hit has to be skipped instead of let through.
                if (!filterQuery.isEmpty() && !allowed.contains(hit.summary.id))
                    continue;
                store::NoteSummary row = hit.summary;
                row.snippet = hit.snippet;
                // A hit with a resource id was found in an attached file. Both maps are keyed by
                // the note's id, and a file without a name is shown under a general word.
                if (!hit.resourceId.isEmpty()) {
                    fileNames.insert(row.id, hit.fileName.isEmpty() ? tr("Attachment") : hit.fileName);
                    resourceIds.insert(row.id, hit.resourceId);
                }
                rows.append(row);
            }
        }
    } catch (const std::exception &error) {
        // A failure can come halfway through, so everything gathered is dropped and an empty list
        // is shown. The method goes on after the message, so that the label, the selection and the
        // note view match that empty list.
        fromLibrary = false;
        listing.reset();
        rows.clear();
        fileNames.clear();
        resourceIds.clear();
        app::showError(this, tr("The notes couldn't be listed."), error);
    }

    if (!fromLibrary)
        listModel->setNotes(rows, fileNames, resourceIds);
    listedFromLibrary = listing;
    // Told on each refill, with an empty value for a search or a failed list, so the inbox doesn't
    // go on following a listing that is no longer shown.
    if (clipInbox)
        clipInbox->followList(listing);
    saveSearchButton->setVisible(!text.isEmpty());

    const bool empty = listModel->rowCount() == 0;
    noteList->setVisible(!empty);
    emptyLabel->setVisible(empty);
    if (empty) {
        // The order decides the message: a search in the trash with filters on says that nothing
        // matches, not that deleted notes appear here.
        if (!text.isEmpty())
            emptyLabel->setText(tr("No Matching Notes"));
        else if (listFlags.active())
            emptyLabel->setText(tr("No notes match the filters."));
        else if (filter.kind == store::Scope::Kind::trash)
            emptyLabel->setText(tr("Deleted notes appear here."));
        else
            emptyLabel->setText(tr("No Notes"));
    }

    const int row = listModel->rowOf(keep);
    if (row >= 0) {
        makeCurrentRow(row);
    } else {
        // This clears the current index as well as the selection, which openFirstRow relies on.
        // The note view is then brought to the front and emptied, so it doesn't show a note the
        // list lacks.
        noteList->selectionModel()->clear();
        noteSide->setCurrentWidget(noteView);
        noteView->showNote(QString());
    }
    refreshSuggestions();
}

void MainWindow::setListStyle(ListStyle style)
{
    listStyle = int(style);
    listDelegate->setListStyle(listStyle);
    // Uniform sizes let the view measure one row and use that for the rest, which would be wrong
    // for cards, whose heights differ.
    noteList->setUniformItemSizes(style != ListStyle::cards);
    const QString value = style == ListStyle::compact ? QStringLiteral("compact")
                          : style == ListStyle::cards ? QStringLiteral("cards")
                                                      : QStringLiteral("list");
    QSettings().setValue(QStringLiteral("list/style"), value);
    // Row heights change with the style even when the rows do not.
    noteList->doItemsLayout();
    reloadNoteList();
}

void MainWindow::setSort(store::NoteSort sort, bool ascending)
{
    sortField = int(sort);
    sortAscending = ascending;
    const QString value = sort == store::NoteSort::created ? QStringLiteral("created")
                          : sort == store::NoteSort::title ? QStringLiteral("title")
                                                           : QStringLiteral("updated");
    Preferences &preferences = Preferences::instance();
    // Raised around both writes, so that code told of the preference changes can tell these from a
    // change made elsewhere. Between the two writes the preferences hold the new field with the
    // old direction.
    writingSort = true;
    preferences.setValue(Preferences::noteSort, value);
    preferences.setValue(Preferences::sortAscending, ascending);
    writingSort = false;
    reloadNoteList();
}

// Lists the scope and then opens its first note if none is current; listFilter alone leaves the
// note view empty in that case.
void MainWindow::setFilter(const store::Scope &scope)
{
    listFilter(scope);
    openFirstRow();
}

void MainWindow::listFilter(const store::Scope &scope)
{
    // Choosing the same scope again keeps the list filters; moving to another one drops them. This
    // has to be worked out before filter is overwritten.
    const bool differs = scope.kind != filter.kind || scope.id != filter.id;
    if (differs && listFlags.active()) {
        listFlags = ListFilters{};
        rebuildFilterChips();
        runCommand(this, readFailureText(), [this] { refreshListMenus(); });
    }
    filter = scope;

    const QString kind = rowKindOf(scope.kind);
    // The first row that matches in tree order is taken. If none does, the sidebar's selection and
    // the list's title stay as they were, while the list is still refilled for the scope.
    for (QTreeWidgetItemIterator it(sidebar); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (item->data(0, kKindRole).toString() != kind)
            continue;
        if (scopeHasId(scope.kind) && item->data(0, kIdRole).toString() != scope.id)
            continue;
        // setCurrentItem sends itemSelectionChanged at once, which is connected to
        // sidebarSelectionChanged; the flag marks the change as made by the program.
        rebuilding = true;
        sidebar->setCurrentItem(item);
        rebuilding = false;
        listTitle->setText(item->text(0));
        break;
    }

    const bool trash = scope.kind == store::Scope::Kind::trash;
    newNoteButton->setEnabled(!trash && canMakeNotes());
    if (auto *paper = findChild<QToolButton *>(QStringLiteral("newPaperNoteButton")))
        paper->setEnabled(!trash);

    reloadNoteList();
}

void MainWindow::openFirstRow()
{
    // The refill keeps a note current if the new list has it too, so moving from all notes to that
    // note's own notebook leaves it open instead of jumping to the first row.
    if (listModel->rowCount() > 0 && !noteList->currentIndex().isValid())
        makeCurrentRow(0);
    updateMenuState();
}

void MainWindow::setListFilters(const ListFilters &filters)
{
    // Stored first, because the chips, the menus and the refill all read listFlags.
    listFlags = filters;
    rebuildFilterChips();
    runCommand(this, readFailureText(), [this] { refreshListMenus(); });
    reloadNoteList();
}

// Works on a copy and hands it to setListFilters, so chips, menus and list change together. Both
// the chip of a tag and its entry in the Tagged menu end here.
void MainWindow::toggleTagFilter(const QString &tagId)
{
    ListFilters filters = listFlags;
    if (filters.tagIds.contains(tagId, Qt::CaseSensitive))
        filters.tagIds.removeAll(tagId);
    else
        filters.tagIds.append(tagId);
    setListFilters(filters);
}

// Builds the list filters as search terms joined by spaces: pinned notes with images give
// "is:pinned has:image", and no filter gives an empty string. Throws if tags are chosen and can't
// be read.
QString MainWindow::listFilterQuery() const
{
    QStringList terms;
    if (listFlags.pinned)
        terms.append(QStringLiteral("is:pinned"));
    if (listFlags.withImages)
        terms.append(QStringLiteral("has:image"));
    if (listFlags.withAttachments)
        terms.append(QStringLiteral("has:attachment"));
    if (listFlags.paperNotes)
        terms.append(QStringLiteral("is:paper"));
    if (!listFlags.tagIds.isEmpty()) {
        // Walking the library's tags and not the chosen ids gives the same terms whichever tag was
        // picked first, which matters as searchAside compares whole queries. A chosen id whose tag
        // no longer exists adds no term.
        for (const store::Tag &tag : library->tags()) {
            if (listFlags.tagIds.contains(tag.id))
                terms.append(QStringLiteral("tag:") + store::quoteQueryTerm(tag.name));
        }
    }
    return terms.join(QLatin1Char(' '));
}

void MainWindow::rebuildFilterChips()
{
    QLayout *layout = chipBar->layout();
    // takeAt hands over the layout item but not the widget in it, so each is disposed of
    // separately. The widget is deleted later, since this often runs inside the click of the very
    // chip being removed; hiding it takes it off the bar at once.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    const auto addChip = [this, layout](const QString &label, const std::function<void()> &remove) {
        auto *chip = new QToolButton(chipBar);
        chip->setText(literalLabel(label) + QStringLiteral("  \u2715"));
        chip->setToolTip(plainToolTip(tr("Remove the filter “%1”").arg(label)));
        chip->setAccessibleName(tr("Remove filter %1").arg(label));
        chip->setAutoRaise(true);
        chip->setStyleSheet(QStringLiteral(
            "QToolButton { border: 1px solid palette(mid); border-radius: 10px; padding: 1px 8px; }"));
        connect(chip, &QToolButton::clicked, this, remove);
        layout->addWidget(chip);
    };
    // The click handler outlives this call, so it copies the pointer to the flag and reads
    // listFlags when clicked, which keeps filters changed since then.
    const auto flagChip = [this, &addChip](bool on, const QString &label, bool ListFilters::*flag) {
        if (!on)
            return;
        addChip(label, [this, flag] {
            ListFilters filters = listFlags;
            filters.*flag = false;
            setListFilters(filters);
        });
    };
    flagChip(listFlags.pinned, tr("Pinned"), &ListFilters::pinned);
    flagChip(listFlags.withImages, tr("With Images"), &ListFilters::withImages);
    flagChip(listFlags.withAttachments, tr("With Attachments"), &ListFilters::withAttachments);
    flagChip(listFlags.paperNotes, tr("Paper Notes"), &ListFilters::paperNotes);

    if (!listFlags.tagIds.isEmpty()) {
        QList<store::Tag> tags;
        try {
            tags = library->tags();
        } catch (const std::exception &) {
            // The chips of tags are left out; the list's own refill reports the library's failure.
        }
        for (const store::Tag &tag : tags) {
            if (!listFlags.tagIds.contains(tag.id))
                continue;
            const QString tagId = tag.id;
            addChip(tag.name, [this, tagId] { toggleTagFilter(tagId); });
        }
    }

    if (listFlags.active()) {
        auto *clear = new QToolButton(chipBar);
        clear->setText(tr("Clear"));
        clear->setAutoRaise(true);
        connect(clear, &QToolButton::clicked, this, [this] { setListFilters(ListFilters{}); });
        layout->addWidget(clear);
    }
    // The stretch goes in last and pushes the chips to the leading edge; the loop above removes it
    // again on the next rebuild. The cast needs chipBar to have been given a horizontal box
    // layout.
    static_cast<QHBoxLayout *>(layout)->addStretch();
    chipBar->setVisible(listFlags.active());
}

void MainWindow::setSearchText(const QString &text)
{
    searchField->setText(text);
    // Stopped after the text is set, so that a wait started by the change is ended too and the
    // list isn't filled a second time.
    searchTimer->stop();
    reloadNoteList();
}

void MainWindow::search(const QString &text)
{
    searchField->setFocus(Qt::OtherFocusReason);
    searchField->setText(text);
    // setText doesn't send textEdited, so it is sent by hand and whatever follows typing reacts as
    // if the text had been typed.
    emit searchField->textEdited(text);
    searchTimer->stop();
    reloadNoteList();
}

// Rebuilds the three menus from the current state and sets the filter button's icon. It runs
// before a menu shows and also after the filters change, as the icon is visible with the menus
// closed.
void MainWindow::refreshListMenus()
{
    QMenu *viewMenu = viewButton->menu();
    QMenu *filterMenu = filterButton->menu();
    QMenu *sortMenu = sortButton->menu();
    // Clearing a menu removes its actions but not the groups, which are children of the menu;
    // without this they would pile up with each refill.
    for (QMenu *menu : {viewMenu, filterMenu, sortMenu})
        qDeleteAll(menu->findChildren<QActionGroup *>(QString(), Qt::FindDirectChildrenOnly));

    viewMenu->clear();
    auto *styles = new QActionGroup(viewMenu);
    const QList<std::pair<QString, ListStyle>> styleEntries{
        {tr("List"), ListStyle::list}, {tr("Compact"), ListStyle::compact}, {tr("Cards"), ListStyle::cards}};
    for (const auto &[text, style] : styleEntries) {
        QAction *action = viewMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(int(style) == listStyle);
        styles->addAction(action);
        // Setting a check mark from code doesn't send triggered, so filling the menu can't start a
        // reload.
        connect(action, &QAction::triggered, this, [this, style = style] { setListStyle(style); });
    }

    filterMenu->clear();
    const QList<std::pair<QString, bool ListFilters::*>> flagEntries{
        {tr("Pinned"), &ListFilters::pinned},
        {tr("With Images"), &ListFilters::withImages},
        {tr("With Attachments"), &ListFilters::withAttachments},
        {tr("Paper Notes"), &ListFilters::paperNotes}};
    for (const auto &[text, flag] : flagEntries) {
        QAction *action = filterMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(listFlags.*flag);
        connect(action, &QAction::triggered, this, [this, flag = flag] {
            ListFilters filters = listFlags;
            filters.*flag = !(filters.*flag);
            setListFilters(filters);
        });
    }
    // clear() leaves submenus alive, so the one submenu is kept and refilled.
    if (!taggedMenu)
        taggedMenu = new QMenu(tr("Tagged"), filterMenu);
    taggedMenu->clear();
    // Clearing the filter menu took this entry out, so the kept submenu has to be added again on
    // each refill.
    filterMenu->addMenu(taggedMenu);
    // The other menus are still built when the tags can't be read; the failure goes to the caller after.
    QList<store::Tag> tags;
    std::exception_ptr tagFailure;
    try {
        tags = library->tags();
    } catch (const std::exception &) {
        tagFailure = std::current_exception();
    }
    taggedMenu->setEnabled(!tags.isEmpty());
    for (const store::Tag &tag : tags) {
        QAction *action = taggedMenu->addAction(literalLabel(tag.name));
        action->setCheckable(true);
        action->setChecked(listFlags.tagIds.contains(tag.id));
        const QString tagId = tag.id;
        connect(action, &QAction::triggered, this, [this, tagId] { toggleTagFilter(tagId); });
    }
    filterMenu->addSeparator();
    QAction *clear = filterMenu->addAction(tr("Clear Filters"));
    clear->setEnabled(listFlags.active());
    connect(clear, &QAction::triggered, this, [this] { setListFilters(ListFilters{}); });

    const QPalette &colours = palette();
    filterButton->setIcon(listFlags.active()
                              ? look::glyphIcon(glyph::filterOn, look::accentColour(colours), 16)
                              : look::glyphIcon(glyph::filter, colours.color(QPalette::Text), 16));

    sortMenu->clear();
    auto *fields = new QActionGroup(sortMenu);
    const QList<std::pair<QString, store::NoteSort>> fieldEntries{
        {tr("Date Edited"), store::NoteSort::updated},
        {tr("Date Created"), store::NoteSort::created},
        {tr("Title"), store::NoteSort::title}};
    for (const auto &[text, field] : fieldEntries) {
        QAction *action = sortMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(int(field) == sortField);
        fields->addAction(action);
        // Picking a field also sets its usual direction: titles from A to Z, dates with the newest
        // first. Picking the current field again therefore undoes a reversed direction.
        connect(action, &QAction::triggered, this,
                [this, field = field] { setSort(field, field == store::NoteSort::title); });
    }
    sortMenu->addSeparator();
    const bool byTitle = sortField == int(store::NoteSort::title);
    auto *directions = new QActionGroup(sortMenu);
    // The first entry is the field's usual direction. By title, "A to Z" is ascending; by date,
    // "Newest First" is descending, so the flags swap along with the labels.
    const QList<std::pair<QString, bool>> directionEntries{
        {byTitle ? tr("A to Z") : tr("Newest First"), byTitle},
        {byTitle ? tr("Z to A") : tr("Oldest First"), !byTitle}};
    for (const auto &[text, ascending] : directionEntries) {
        QAction *action = sortMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(sortAscending == ascending);
        directions->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, ascending = ascending] { setSort(store::NoteSort(sortField), ascending); });
    }
    // Thrown at the very end, once all three menus and the icon are done; callers have to be ready
    // for it, which is why they use runCommand.
    if (tagFailure)
        std::rethrow_exception(tagFailure);
}

void MainWindow::refreshSuggestions()
{
    const QString text = searchField->text();
    // Text set by the program brings up no suggestions. As each reload ends here, this also closes
    // a popup left over from text that has since been cleared.
    if (!suggestionPopup->userTyped() || text.trimmed().isEmpty()) {
        suggestionPopup->hide();
        return;
    }
    store::SuggestionSource source;
    // The notes offered come from the rows the list model holds, so they follow the refill that
    // has just been made.
    for (const store::NoteSummary &row : listModel->summaries())
        source.notes.append({row.id, row.title});
    try {
        // Each kind is added as it is read: if the notebooks can't be read, the notes and tags
        // gathered before them are still offered.
        for (const store::Tag &tag : library->tags())
            source.tagNames.append(tag.name);
        for (const store::Notebook &notebook : library->notebooks())
            source.notebookNames.append(notebook.name);
        for (const store::Stack &stack : library->stacks())
            source.stackNames.append(stack.name);
        for (const store::SavedSearch &saved : library->savedSearches())
            source.savedSearches.append({saved.name, saved.query});
    } catch (const std::exception &) {
        // Suggestions go on with what was read.
    }
    suggestionPopup->setSuggestions(store::querySuggestions(text, source));
}

} // namespace velm::app
