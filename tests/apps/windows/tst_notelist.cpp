/*
 * Drives a real MainWindow over a small library on disk and checks what the sidebar, note list,
 * filter chips, menus and buttons show as rows are chosen, searches run, notes change and clips
 * arrive. Each test and each data row gets a fresh Sample library and window from init, and
 * cleanup destroys the window before the library it was built on. Changes are made through the
 * window, on its library directly, or through a second connection to the same file. Work done on
 * threads is taken up by the event loop, so those tests wait for the worker, change something, and
 * only then let the loop run.
 */
#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "apps/windows/sidebarrows.h"
#include "document/ids.h"
#include "notes/notelist.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "sidebarfixture.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "tests/testmain.h"
#include "webclip/clipinbox.h"
#include "webclip/core/clipfolders.h"

#include <QApplication>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QJsonArray>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QSqlDriver>
#include <QTest>

#include <sqlite3.h>

namespace velm::app {

namespace {

using Kind = store::Scope::Kind;

// The sample fills drafts by position in braces, so the order of these fields is part of their
// use: a new field belongs at the end, with a default.
struct NoteDraft {
    QString title;
    QString body;
    QString notebookId;
    QStringList tagIds;
    // Fixed times keep sort orders independent of the clock. Written in UTC at one fixed width,
    // they sort as text in the same order as in time.
    QString updatedAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    QString createdAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    bool pinned = false;
    // A trashed draft has no time of its own for that: its updatedAt also becomes the row's
    // deleted_at.
    bool trashed = false;
};

// A library on disk with notes written as the note operations store them.
class ListLibrary {
public:
    // Opening a path in an empty temporary folder makes a new library each time, and the same path
    // lets tests open a second connection to it.
    ListLibrary() { library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3"))); }

    // Stores a draft and returns its new id. The body becomes a document with one paragraph per
    // line, which goes through the store's own preparation to get its snippet, schema version and
    // final JSON. Writing the rows directly is what lets a draft choose its times, pin and trash
    // state.
    QString note(const NoteDraft &given)
    {
        QJsonArray content;
        for (const QString &line : given.body.split(u'\n')) {
            // An empty line becomes a paragraph without a content key, not one holding an empty
            // text. An empty body splits into one empty line, so it still gives one paragraph.
            QJsonObject paragraph{{"type", "paragraph"}};
            if (!line.isEmpty())
                paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
            content.append(paragraph);
        }
        QString error;
        const auto prepared =
            store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}}, &error);
        // A refused document is a mistake in the fixture, not a test result, so the whole program
        // stops here instead of failing some later comparison.
        if (!prepared)
            qFatal("fixture document refused: %s", qPrintable(error));
        const QString id = ids::newId();
        const QSqlDatabase &db = library->database();
        // The note, its document, its tags and its index entry are written in one transaction, so
        // another connection doesn't see a note half made.
        library->transaction([&] {
            // A draft without a notebook goes to the default one. A note outside the Trash binds a
            // null QVariant, which is stored as NULL; a trashed one binds its updatedAt.
            store::execute(
                db,
                QStringLiteral("INSERT INTO notes (id, notebook_id, title, snippet, "
                               "document_schema_version, created_at, updated_at, deleted_at, is_pinned, "
                               "body_kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'text')"),
                {id, given.notebookId.isEmpty() ? library->defaultNotebookId() : given.notebookId,
                 given.title, prepared->snippet, prepared->schemaVersion, given.createdAt, given.updatedAt,
                 given.trashed ? QVariant(given.updatedAt) : QVariant(), given.pinned ? 1 : 0});
            store::execute(db,
                           QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) "
                                          "VALUES (?, ?, ?)"),
                           {id, QString::fromUtf8(prepared->documentJson), given.updatedAt});
            for (const QString &tagId : given.tagIds)
                store::execute(db, QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
                               {id, tagId});
            // Comes after the inserts: it is given only the id, so the title, document and tags
            // must already be in the tables.
            library->reindexNote(id);
        });
        // Tests find notes by title through this map. A second draft with the same title would
        // replace the first one's id, so sample titles must differ.
        byTitle.insert(given.title, id);
        return id;
    }

    // Declared before the library so that it is destroyed after it: the database is closed before
    // its folder is removed, which matters on Windows, where an open file can't be deleted.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    QHash<QString, QString> byTitle;
};

// Stack "Projects" holding notebook "Alpha"; notebook "Beta" outside any stack; tags
// Work > Meetings and "Other"; a saved search for pinned notes; one note in the Trash.
struct Sample : ListLibrary {
    // Parents are made before what hangs from them: the stack's id goes into Alpha, and Work's id
    // into Meetings. Beta and Other get an empty parent.
    Sample()
    {
        projects = library->createStack(QStringLiteral("Projects")).id;
        alpha = library->createNotebook(QStringLiteral("Alpha"), projects).id;
        beta = library->createNotebook(QStringLiteral("Beta"), {}).id;
        work = library->createTag(QStringLiteral("Work"), {}).id;
        meetings = library->createTag(QStringLiteral("Meetings"), work).id;
        other = library->createTag(QStringLiteral("Other"), {}).id;
        pinnedSearch =
            library->createSavedSearch(QStringLiteral("Pinned ones"), QStringLiteral("is:pinned")).id;
        // The drafts' times give a different order for each field. Newest edited first is
        // Groceries, Budget review, Roadmap, Ideas; newest created first is Budget review, Ideas,
        // Groceries, Roadmap. A list sorted by the wrong field therefore shows.
        note({"Budget review",
              "quarterly budget numbers",
              alpha,
              {meetings},
              "2024-03-01T00:00:00.000Z",
              "2024-01-05T00:00:00.000Z"});
        // The one pinned note, and the one live note without a tag or the word "budget". Many
        // expected lists rest on that, so changing it here changes them too.
        note({"Roadmap",
              "plans for the year",
              alpha,
              {},
              "2024-02-01T00:00:00.000Z",
              "2024-01-01T00:00:00.000Z",
              true});
        note({"Groceries",
              "milk and budget bread",
              beta,
              {other},
              "2024-04-01T00:00:00.000Z",
              "2024-01-03T00:00:00.000Z"});
        note({"Ideas",
              "budget of ideas",
              beta,
              {work},
              "2024-01-15T00:00:00.000Z",
              "2024-01-04T00:00:00.000Z"});
        // Holds the word "budget" and has no tags, so a search or an Untagged list that let
        // trashed notes through would show it.
        note({"Old draft",
              "budget draft",
              beta,
              {},
              "2024-01-10T00:00:00.000Z",
              "2024-01-02T00:00:00.000Z",
              false,
              true});
    }
    QString projects, alpha, beta, work, meetings, other, pinnedSearch;
};

// Reads what the view would display, for the rows the model holds now. While a long list has only
// its first page, this gives only that page.
QStringList titlesOf(const NoteListModel *model)
{
    QStringList titles;
    for (int row = 0; row < model->rowCount(); ++row)
        titles.append(model->index(row).data(Qt::DisplayRole).toString());
    return titles;
}

// Counts the statements that read a note list's order on one connection.
struct OrderReads {
    // Starts counting on the given connection. SQLite keeps one trace callback per connection, so
    // this replaces another one set there. It is handed this object's address, so the object must
    // stay in place while tracing is on.
    explicit OrderReads(const QSqlDatabase &db)
    {
        const QVariant handle = db.driver()->handle();
        // Qt's SQLite driver returns a QVariant holding a sqlite3 pointer. constData gives the
        // address of that stored pointer, hence the cast to a pointer to a pointer.
        connection = *static_cast<sqlite3 *const *>(handle.constData());
        sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &OrderReads::seen, this);
    }
    // Turns tracing off, so that no later statement calls back into a destroyed counter. The
    // connection must still be open here.
    ~OrderReads() { sqlite3_trace_v2(connection, 0, nullptr, nullptr); }
    // Called by SQLite as a traced statement starts to run. For this event the third argument is
    // the prepared statement and the context is the counter.
    static int seen(unsigned, void *context, void *statement, void *)
    {
        // Gives the statement's text as prepared, with its placeholders, so the comparison doesn't
        // depend on the bound values.
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
        // Recognizes the order query by the start of its text. This string has to follow the
        // store's wording exactly, or the reads go uncounted.
        if (sql && QByteArray(sql).startsWith("SELECT n.seq FROM notes n WHERE"))
            ++static_cast<OrderReads *>(context)->count;
        return 0;
    }
    sqlite3 *connection = nullptr;
    int count = 0;
};

// Works on a copy, so the caller's list keeps its order. Used where a test cares which notes are
// listed but not in what order; the expected lists are written in sorted order for it.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Counts the ancestors: a top-level row has depth 0, a row directly under a heading depth 1.
int depthOf(QTreeWidgetItem *item)
{
    int depth = 0;
    for (QTreeWidgetItem *parent = item->parent(); parent; parent = parent->parent())
        ++depth;
    return depth;
}

// Reads and dismisses the next message box as soon as it is up; nothing once the context is gone.
void catchNextBox(QObject *context, QString &text)
{
    // Must be called before the action that raises the box. That action blocks in the box's own
    // event loop, and the timer fires inside it. The text is held by reference, so the caller's
    // string must outlive the timer.
    QTimer::singleShot(0, context, [&text] {
        // If no message box is up when the timer fires, the text stays as it was, so a test that
        // expects a message fails on an empty string.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            // Ends the box's event loop, so the call that raised it returns and the test goes on.
            box->done(QMessageBox::Ok);
        }
    });
}

// Gives the chips' texts in layout order. Layout items without a widget, such as spacers, and
// widgets that aren't tool buttons are skipped.
QStringList chipTexts(QWidget *chipBar)
{
    QStringList texts;
    QLayout *layout = chipBar->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *button = qobject_cast<QToolButton *>(layout->itemAt(i)->widget()))
            texts.append(button->text());
    }
    return texts;
}

// Compares the whole text and returns the first match, or null when the menu has none; most
// callers use the result without a check, so a renamed entry ends the test in a crash.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class TestNoteList : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;
    // Declared before the window so that it is destroyed after it: the window works on this
    // library for as long as it lives.
    std::unique_ptr<Sample> sample;
    std::unique_ptr<MainWindow> window;

    // The new window is built before the old one, if there is one, is destroyed. Tests that need
    // the old window gone first, for instance to have settings read afresh, reset it themselves.
    void open() { window = std::make_unique<MainWindow>(*sample->library); }

    // Chooses a sidebar row as a click would, by making it current. Choosing the row that is
    // already current changes nothing, so tests move to another row first. A missing row fails the
    // test but returns only from this helper.
    void chooseRow(QTreeWidgetItem *item)
    {
        QVERIFY(item);
        window->sidebar->setCurrentItem(item);
    }

    // Selects exactly these rows. Clearing the selection model also drops the current index, and
    // selecting doesn't set a new one, so what follows acts on the selection alone.
    void selectRows(const QList<int> &rows)
    {
        QItemSelectionModel *selection = window->noteList->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(window->listModel->index(row), QItemSelectionModel::Select);
    }

private slots:
    // Sends settings to a temporary folder. It has to run before the first QSettings is made,
    // since init clears the settings and would otherwise clear those of the person running the
    // tests.
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.filePath("settings"));
    }

    void init()
    {
        // Removes what an earlier test saved, such as the list style, before the new window reads
        // it.
        QSettings().clear();
        // Preferences is one object for the whole run, so a sort order set by an earlier test is
        // put back to newest edited first before the window opens.
        Preferences::instance().setValue(Preferences::noteSort, QStringLiteral("updated"));
        Preferences::instance().setValue(Preferences::sortAscending, false);
        sample = std::make_unique<Sample>();
        open();
    }

    void cleanup()
    {
        // The window goes first, as it still uses the library.
        window.reset();
        sample.reset();
    }

    // The ids exist only once the sample is made, so rows name them and the test looks them up.
    // The expected titles are in sorted order.
    void sidebarRowListsItsNotes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("idName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("all") << "all"
                             << ""
                             << "All Notes" << QStringList{"Budget review", "Groceries", "Ideas", "Roadmap"};
        QTest::newRow("notebook") << "notebook"
                                  << "alpha"
                                  << "Alpha" << QStringList{"Budget review", "Roadmap"};
        QTest::newRow("stack") << "stack"
                               << "projects"
                               << "Projects" << QStringList{"Budget review", "Roadmap"};
        // A tag lists its descendants' notes too: Ideas carries Work itself, while Budget review
        // carries only Meetings, which is under Work.
        QTest::newRow("tag with descendants") << "tag"
                                              << "work"
                                              << "Work" << QStringList{"Budget review", "Ideas"};
        QTest::newRow("child tag") << "tag"
                                   << "meetings"
                                   << "Meetings" << QStringList{"Budget review"};
        // Old draft has no tags either, but it is in the Trash and so isn't listed here.
        QTest::newRow("untagged") << "untagged"
                                  << ""
                                  << "Untagged" << QStringList{"Roadmap"};
        QTest::newRow("saved search") << "search"
                                      << "pinnedSearch"
                                      << "Pinned ones" << QStringList{"Roadmap"};
        QTest::newRow("trash") << "trash"
                               << ""
                               << "Trash" << QStringList{"Old draft"};
    }

    void sidebarRowListsItsNotes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, idName);
        QFETCH(QString, title);
        QFETCH(QStringList, notes);
        // Kinds without an id, such as Trash, have an empty name. It isn't in this map, so value
        // gives an empty string for it.
        const QHash<QString, QString> ids{{"alpha", sample->alpha},
                                          {"projects", sample->projects},
                                          {"work", sample->work},
                                          {"meetings", sample->meetings},
                                          {"pinnedSearch", sample->pinnedSearch}};
        // Start somewhere else so that choosing the row is a change.
        chooseRow(rowOf(window->sidebar, "notebook", sample->beta));
        // A search left in the field would narrow the next list, so choosing a row must empty it.
        // The text also starts the typing pause, and that pending search must not refill the list
        // afterwards.
        window->searchField->setText(QStringLiteral("budget"));
        chooseRow(rowOf(window->sidebar, kind, ids.value(idName)));
        QCOMPARE(window->searchField->text(), QString());
        QCOMPARE(sorted(titlesOf(window->listModel)), notes);
        QCOMPARE(window->listTitle->text(), title);
        // New Note is off in the Trash, and everywhere while the note view can't show a new note.
        QCOMPARE(window->newNoteButton->isEnabled(),
                 kind != QLatin1String("trash") && window->canMakeNotes());
        // A note is shown: the one kept from before when it is listed, else the first.
        QVERIFY(window->noteList->currentIndex().isValid());
    }

    // A notebook shortcut filters the list to that notebook; a note shortcut goes to All Notes and
    // selects the note.
    void shortcutRowsFilterOrSelect()
    {
        auto &library = *sample->library;
        library.addShortcut(store::ShortcutKind::notebook, sample->alpha);
        library.addShortcut(store::ShortcutKind::note, sample->byTitle.value("Groceries"));
        // A shortcut whose notebook went away (as a sync can leave it).
        store::execute(
            library.database(),
            QStringLiteral("INSERT INTO shortcuts (id, entity_type, entity_id, position, created_at) "
                           "VALUES ('gone', 'notebook', 'no-such-notebook', 9, '2024-01-01T00:00:00.000Z')"));
        // The shortcuts were added behind the window's back, so the sidebar shows them only after
        // it is rebuilt.
        window->reloadSidebar();

        QTreeWidgetItem *section = rowOf(window->sidebar, "shortcuts");
        QVERIFY(section);
        QCOMPARE(section->childCount(), 2); // the missing notebook is left out
        QCOMPARE(section->child(0)->text(0), QStringLiteral("Alpha"));

        // Groceries isn't listed in the Trash, so the note shortcut chosen next has to change the
        // filter before it can select the note.
        chooseRow(rowOf(window->sidebar, "trash"));
        chooseRow(section->child(1));
        QCOMPARE(window->filter.kind, Kind::all);
        QCOMPARE(window->currentNoteId(), sample->byTitle.value("Groceries"));

        chooseRow(section->child(0));
        QCOMPARE(window->filter.kind, Kind::notebook);
        // The current row moves from the shortcut to the notebook's own row further down the tree.
        QCOMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "notebook", sample->alpha));
    }

    // The window main shows reads only its list's first page of order before its first paint, and
    // the rest after it, ending with the list a window reading everything at once shows.
    void longListFirstPageBeforeTheFirstPaint()
    {
        QTemporaryDir dir;
        auto library = store::Library::open(dir.filePath(QStringLiteral("long.sqlite3")));
        // More than one page, so that a list holding only its first page differs from the whole
        // one.
        const int count = NoteListModel::kPageSize + 40;
        library->transaction([&] {
            for (int i = 0; i < count; ++i)
                library->createNote(library->defaultNotebookId(), QStringLiteral("Note %1").arg(i));
        });
        // Reads everything as it opens and so gives the reference for titles, order and the note
        // shown.
        MainWindow whole(*library);
        const QStringList expected = titlesOf(whole.listModel);
        QCOMPARE(expected.size(), count);

        // Not shown yet, so nothing has been painted and the list must hold exactly one page,
        // already in its final order.
        MainWindow later(*library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
        QCOMPARE(later.listModel->rowCount(), NoteListModel::kPageSize);
        QCOMPARE(titlesOf(later.listModel), expected.mid(0, NoteListModel::kPageSize));
        QCOMPARE(later.noteList->currentIndex().row(), 0);
        later.resize(1000, 700);
        later.show();
        // The paint happens in the event loop some time after show, so the row count is polled.
        QTRY_COMPARE(later.listModel->rowCount(), count);
        QCOMPARE(titlesOf(later.listModel), expected);
        // The remaining rows must go in below without moving the current row or changing the note
        // that is open.
        QCOMPARE(later.noteList->currentIndex().row(), 0);
        QCOMPARE(later.currentNoteId(), whole.currentNoteId());
    }

    // The rest of a long list's order is read on a thread of its own. A note a second connection
    // writes after it was read is listed all the same: the order is read again on the window's
    // connection; with nothing written, what the thread read is taken.
    void restOfOrderReadAside_data()
    {
        QTest::addColumn<bool>("written");
        QTest::newRow("nothing written meanwhile") << false;
        QTest::newRow("a note written meanwhile") << true;
    }

    void restOfOrderReadAside()
    {
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.sqlite3"));
        auto library = store::Library::open(path);
        const int count = NoteListModel::kPageSize + 40;
        library->transaction([&] {
            for (int i = 0; i < count; ++i)
                library->createNote(library->defaultNotebookId(), QStringLiteral("Note %1").arg(i));
        });
        // This window is never shown, so no paint sets off the rest of the reading; the test
        // starts it itself two lines on.
        MainWindow later(*library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
        QCOMPARE(later.listModel->rowCount(), NoteListModel::kPageSize);
        later.readRestOfOrderAside();
        QVERIFY2(later.orderReading, "the order was not read aside");
        // Read, but not yet taken up: the window's event loop has not run since.
        later.orderReading->wait();
        if (written) {
            // Commits after the worker has read and before the window looks at the result. What
            // the worker read then lacks this note and can't be used.
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->createNote(other->defaultNotebookId(), QStringLiteral("Written meanwhile"));
        }
        QTRY_VERIFY(later.listModel->orderComplete());
        QCOMPARE(later.listModel->rowCount(), count + (written ? 1 : 0));
        // Opened only now, so that its list includes the note the second connection may have
        // written.
        MainWindow whole(*library);
        QCOMPARE(titlesOf(later.listModel), titlesOf(whole.listModel));
    }

    // The window main shows first paints its sidebar before counting: no counts until then, and
    // after it the counts the window that counts with its rows shows, on every row, with a note
    // that carries a tag and the tag above it counted once.
    void countsAfterTheFirstPaint()
    {
        // Budget review already carries Meetings, which is under Work. With Work added it matches
        // twice, and Work's count must still be 2: Ideas and Budget review.
        sample->library->tagNotes(sample->work, {sample->byTitle.value("Budget review")});
        // Maps each row, keyed as "kind/id", to the text of its count column. Comparing two such
        // maps checks that the rows are the same as well as their counts.
        const auto countsOf = [](QTreeWidget *tree) {
            QMap<QString, QString> counts;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                counts.insert((*it)->data(0, sidebarrole::kind).toString() + '/' +
                                  (*it)->data(0, sidebarrole::id).toString(),
                              (*it)->text(1));
            return counts;
        };
        // The tag was added directly in the library, so a new window is opened to count it.
        open();
        const QMap<QString, QString> plain = countsOf(window->sidebar);
        QCOMPARE(plain.value("tag/" + sample->work), QStringLiteral("2")); // Ideas, and Budget review once
        QCOMPARE(plain.value("stack/" + sample->projects), QStringLiteral("2"));

        MainWindow later(*sample->library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
        // The same keys with every count blank: before its first paint the window must already
        // have all its rows and lack only the numbers.
        QMap<QString, QString> empty = plain;
        for (QString &count : empty)
            count.clear();
        QCOMPARE(countsOf(later.sidebar), empty);
        later.resize(1000, 700);
        later.show();
        QTRY_COMPARE(countsOf(later.sidebar), plain);

        // Later rebuilds count with their rows.
        sample->library->trashNote(sample->byTitle.value("Groceries"));
        // Groceries leaves Beta for the Trash: the Trash goes from 1 to 2 and Beta from 2 to 1.
        // They are compared right after the rebuild, without waiting for the event loop.
        later.reloadSidebar();
        QCOMPARE(rowOf(later.sidebar, "trash")->text(1), QStringLiteral("2"));
        QCOMPARE(rowOf(later.sidebar, "notebook", sample->beta)->text(1),
                 QString::number(plain.value("notebook/" + sample->beta).toInt() - 1));
    }

    // The first counts are read on a thread of their own while the window stays free. A note
    // trashed by a second connection after they were read is counted: when the sidebar was
    // rebuilt before they came, what was read aside is read again; when newer counts were shown
    // meanwhile (as an import's are), those stay.
    void countsReadAsideAreReadAgainAfterAChange_data()
    {
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("sidebar rebuilt") << true;
        QTest::newRow("newer counts shown") << false;
    }

    void countsReadAsideAreReadAgainAfterAChange()
    {
        QFETCH(bool, rebuilt);
        MainWindow later(*sample->library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
        QCOMPARE(rowOf(later.sidebar, "trash")->text(1), QString());
        // The window isn't shown, so the test starts the count a first paint would start.
        later.countSidebarAside();
        QVERIFY2(later.sidebarCounting, "the counts were not read aside");
        // Read, but not yet taken up: the window's event loop has not run since.
        later.sidebarCounting->wait();
        {
            std::unique_ptr<store::Library> other =
                store::Library::open(sample->dir.filePath(QStringLiteral("velmora.sqlite3")));
            other->trashNote(sample->byTitle.value("Groceries"));
        }
        // Counted after the second connection's change: three live notes and two in the Trash. Had
        // the window taken what the worker read, it would show 4 and 1.
        const store::SidebarCounts now = sample->library->sidebarCounts();
        if (rebuilt)
            later.reloadSidebar();
        else
            later.showSidebarCounts(now);
        // The reading is cleared once its result has been dealt with, including a second reading
        // if one was needed.
        QTRY_VERIFY(!later.sidebarCounting);
        // Gives the event loop a little longer, so that an outdated result arriving late would
        // still be caught by the comparisons below.
        QTest::qWait(20);
        QCOMPARE(rowOf(later.sidebar, "trash")->text(1), QString::number(now.trash));
        QCOMPARE(rowOf(later.sidebar, "all")->text(1), QString::number(now.live));
        QCOMPARE(rowOf(later.sidebar, "notebook", sample->beta)->text(1),
                 QString::number(now.byNotebook.value(sample->beta)));
    }

    // The count column keeps its width while a hundred counts go in, and is as wide as its widest
    // count once they are in: here a second connection adds notes as the window counts, so the
    // counts come out wider than the column was.
    void countColumnFitsTheWidestCountOnceCounted_data()
    {
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("counted after the first paint") << false;
        QTest::newRow("sidebar rebuilt") << true;
    }

    void countColumnFitsTheWidestCountOnceCounted()
    {
        QFETCH(bool, rebuilt);
        MainWindow later(*sample->library, nullptr, MainWindow::FirstCounts::afterFirstPaint);
        later.resize(1000, 700);
        QHeaderView *header = later.sidebar->header();
        {
            // The window has built its rows but not counted yet. The 1200 added notes take All
            // Notes from 4 to 1204, so a column measured too early would be too narrow.
            std::unique_ptr<store::Library> other =
                store::Library::open(sample->dir.filePath(QStringLiteral("velmora.sqlite3")));
            other->transaction([&] {
                for (int i = 0; i < 1200; ++i)
                    other->createNote(sample->beta, QStringLiteral("Added %1").arg(i));
            });
        }
        later.show();
        // Column widths are only settled on a window that has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&later));
        QTRY_VERIFY(!later.sidebarCountsWaiting);
        if (rebuilt)
            later.reloadSidebar();
        const store::SidebarCounts counts = sample->library->sidebarCounts();
        QCOMPARE(rowOf(later.sidebar, "all")->text(1), QString::number(counts.live));
        // The resize mode may differ while counts go in, but it has to be back to fitting the
        // contents afterwards, or later changes would be cut off.
        QCOMPARE(header->sectionResizeMode(1), QHeaderView::ResizeToContents);
        // QTreeView makes this method protected, while its base class has it public; the cast
        // reaches it, and the virtual call still runs the tree view's version.
        const int widest = static_cast<QAbstractItemView *>(later.sidebar)->sizeHintForColumn(1);
        // Checks that the measure is usable before the column is compared with it: a cell with
        // margins must be wider than its bare digits.
        QVERIFY(widest > later.sidebar->fontMetrics().horizontalAdvance(QString::number(counts.live)));
        // The header resizes its sections from the event loop, so the width is polled.
        QTRY_COMPARE(header->sectionSize(1), widest);
    }

    // A search typed in the field is found through a worker's connection and shown when it comes,
    // unless what it was asked for changed meanwhile: a second connection renaming a note into
    // the matches, or the field's text changed. Then the list is searched again as it stands.
    void searchFoundAsideShowsOnlyWhatIsCurrent_data()
    {
        QTest::addColumn<bool>("renamedElsewhere");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<QStringList>("expected");
        // "quarterly" stands in Budget review's text. Renaming Roadmap to "Quarterly roadmap" adds
        // a second match by title, whatever the case of the letter, and "milk" is found only in
        // Groceries.
        QTest::newRow("as asked") << false << QStringLiteral("quarterly") << QStringList{"Budget review"};
        QTest::newRow("renamed by another connection")
            << true << QStringLiteral("quarterly") << QStringList{"Budget review", "Quarterly roadmap"};
        QTest::newRow("field changed") << false << QStringLiteral("milk") << QStringList{"Groceries"};
    }

    void searchFoundAsideShowsOnlyWhatIsCurrent()
    {
        QFETCH(bool, renamedElsewhere);
        QFETCH(QString, shownText);
        QFETCH(QStringList, expected);
        // Opened before the search: a library's first open by another connection may store things.
        std::unique_ptr<store::Library> other =
            store::Library::open(sample->dir.filePath(QStringLiteral("velmora.sqlite3")));
        open();
        {
            // With signals blocked, setting the text doesn't start a search of its own, so the one
            // started by hand below is the only one running.
            const QSignalBlocker quiet(window->searchField);
            window->searchField->setText(QStringLiteral("quarterly"));
        }
        window->searchAside();
        QCOMPARE(window->searchesAside.size(), 1);
        // Found, but not yet taken up: the window's event loop has not run since.
        window->searchesAside.first()->wait();
        if (renamedElsewhere) {
            other->saveNote(sample->byTitle.value("Roadmap"), QStringLiteral("Quarterly roadmap"), std::nullopt);
        }
        {
            // The field changes without a signal, so the window can notice it only by comparing
            // the text when it takes up the result. In the other rows the text is set to what it
            // already was.
            const QSignalBlocker quiet(window->searchField);
            window->searchField->setText(shownText);
        }
        // Becomes empty once no search is outstanding, and by then the list must show the final
        // result.
        QTRY_VERIFY(window->searchesAside.isEmpty());
        QStringList shown = titlesOf(window->listModel);
        shown.sort();
        QCOMPARE(shown, expected);
    }

    void sidebarShowsSectionsCountsAndNesting()
    {
        QTreeWidget *tree = window->sidebar;
        QStringList topKinds;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            topKinds.append(tree->topLevelItem(i)->data(0, sidebarrole::kind).toString());
        // There is no Shortcuts section here, as the sample has no shortcuts; it appears once
        // there is one to show.
        QCOMPARE(topKinds,
                 (QStringList{"all", "tasks", "calendar", "notebooks", "tags", "searches", "trash"}));

        // Four live notes and one in the Trash. Work counts Ideas and, through Meetings, Budget
        // review.
        QCOMPARE(rowOf(tree, "all")->text(1), QStringLiteral("4"));
        QCOMPARE(rowOf(tree, "trash")->text(1), QStringLiteral("1"));
        QCOMPARE(rowOf(tree, "tag", sample->work)->text(1), QStringLiteral("2"));
        QCOMPARE(rowOf(tree, "calendar")->text(1), QString());
        // Enabled but not selectable: a heading only groups rows and can't be chosen as a list.
        QCOMPARE(rowOf(tree, "notebooks")->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));

        QTreeWidgetItem *alpha = rowOf(tree, "notebook", sample->alpha);
        QCOMPARE(alpha->parent(), rowOf(tree, "stack", sample->projects));
        QCOMPARE(rowOf(tree, "notebook", sample->beta)->parent(), rowOf(tree, "notebooks"));
        // The default notebook has no notes: an empty count column, not "0".
        QCOMPARE(rowOf(tree, "notebook", sample->library->defaultNotebookId())->text(1), QString());
        QTreeWidgetItem *tags = rowOf(tree, "tags");
        // Untagged isn't a tag of the store but a row the sidebar adds, and it stays last under
        // the heading.
        QCOMPARE(tags->child(tags->childCount() - 1)->data(0, sidebarrole::kind).toString(),
                 QStringLiteral("untagged"));
    }

    void nestedTagsShowToTheirDepth_data()
    {
        QTest::addColumn<int>("levels");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("sixteen") << 16;
    }

    void nestedTagsShowToTheirDepth()
    {
        QFETCH(int, levels);
        QString parent;
        QStringList chain;
        // Names sort against the nesting so that children come before parents in store order.
        for (int level = 0; level < levels; ++level) {
            // Names run z99, z98 and so on, down to z84 at sixteen levels. The first tag gets an
            // empty parent and so sits at the top.
            parent = sample->library->createTag(QStringLiteral("z%1").arg(99 - level), parent).id;
            chain.append(parent);
        }
        window->reloadSidebar();
        QTreeWidgetItem *tags = rowOf(window->sidebar, "tags");
        for (int level = 0; level < levels; ++level) {
            QTreeWidgetItem *item = rowOf(window->sidebar, "tag", chain.at(level));
            QVERIFY(item);
            // The heading is at depth 0, so the first tag is at 1 and the sixteenth at 16.
            QCOMPARE(depthOf(item), depthOf(tags) + 1 + level);
        }
    }

    // Two tags that are each other's parent can't be reached from the top of the tree. They must
    // still be shown, and building the tree must come to an end.
    void tagsInACycleShowAtTheTop()
    {
        auto &library = *sample->library;
        const QString a = library.createTag(QStringLiteral("Cycle A"), {}).id;
        const QString b = library.createTag(QStringLiteral("Cycle B"), a).id;
        // Cycle B was made under Cycle A; this puts Cycle A under Cycle B and closes the loop. It
        // is written straight to the table, past the library's own tag operations.
        store::execute(library.database(), QStringLiteral("UPDATE tags SET parent_id = ? WHERE id = ?"),
                       {b, a});
        window->reloadSidebar();
        QTreeWidgetItem *tags = rowOf(window->sidebar, "tags");
        const int count = tags->childCount();
        // The looped tags come after the ordinary ones and before Untagged, although their names
        // sort ahead of Other and Work.
        QCOMPARE(tags->child(count - 3)->data(0, sidebarrole::id).toString(), a);
        QCOMPARE(tags->child(count - 2)->data(0, sidebarrole::id).toString(), b);
        QCOMPARE(tags->child(count - 1)->data(0, sidebarrole::kind).toString(), QStringLiteral("untagged"));
    }

    void refillKeepsCurrentRowAndCollapsedSections()
    {
        chooseRow(rowOf(window->sidebar, "tag", sample->meetings));
        rowOf(window->sidebar, "stack", sample->projects)->setExpanded(false);
        // Rebuilding replaces the tree's items, so pointers from before may not be used; rows are
        // looked up again by kind and id.
        window->reloadSidebar();
        QCOMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "tag", sample->meetings));
        QVERIFY(!rowOf(window->sidebar, "stack", sample->projects)->isExpanded());
        QVERIFY(rowOf(window->sidebar, "tags")->isExpanded());

        sample->library->deleteTag(sample->meetings);
        window->reloadSidebar();
        // With its tag deleted the current row can't be restored, and All Notes takes its place.
        QCOMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "all"));
    }

    // Filters combine with "and". A chip's text ends in two spaces and a cross, and Clear comes
    // last whenever there is a filter.
    void filtersAndChipsCombine_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QStringList>("tagNames");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("pinned") << true << QStringList{} << QStringList{"Roadmap"}
                                << QStringList{"Pinned  ✕", "Clear"};
        QTest::newRow("one tag") << false << QStringList{"Work"} << QStringList{"Budget review", "Ideas"}
                                 << QStringList{"Work  ✕", "Clear"};
        // Budget review carries only Meetings, yet meets both filters, as Work covers its
        // descendants. The chips are in name order, not in the order the filters were given.
        QTest::newRow("two tags need both")
            << false << QStringList{"Work", "Meetings"} << QStringList{"Budget review"}
            << QStringList{"Meetings  ✕", "Work  ✕", "Clear"};
        // Roadmap is the only pinned note and has no tags, so nothing is left and the empty
        // message is checked.
        QTest::newRow("pinned and tag")
            << true << QStringList{"Work"} << QStringList{} << QStringList{"Pinned  ✕", "Work  ✕", "Clear"};
        QTest::newRow("none") << false << QStringList{}
                              << QStringList{"Budget review", "Groceries", "Ideas", "Roadmap"}
                              << QStringList{};
    }

    void filtersAndChipsCombine()
    {
        QFETCH(bool, pinned);
        QFETCH(QStringList, tagNames);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, chips);
        const QHash<QString, QString> tagIds{{"Work", sample->work}, {"Meetings", sample->meetings}};
        ListFilters filters;
        filters.pinned = pinned;
        for (const QString &name : tagNames)
            filters.tagIds.append(tagIds.value(name));
        // A child of a hidden window is never visible, so the window must be shown before the chip
        // bar's visibility means anything.
        window->show();
        window->setListFilters(filters);
        QCOMPARE(sorted(titlesOf(window->listModel)), notes);
        QCOMPARE(chipTexts(window->chipBar), chips);
        QCOMPARE(window->chipBar->isVisible(), !chips.isEmpty());
        if (notes.isEmpty())
            QCOMPARE(window->emptyLabel->text(), QStringLiteral("No notes match the filters."));
    }

    void chipsRemoveTheirFilter()
    {
        ListFilters filters;
        filters.pinned = true;
        filters.tagIds = {sample->other};
        window->show();
        window->setListFilters(filters);
        // Searches the bar afresh on each call, because changing a filter changes the chips and a
        // button kept from before might be gone.
        auto chipNamed = [this](const QString &text) {
            QLayout *layout = window->chipBar->layout();
            for (int i = 0; i < layout->count(); ++i) {
                auto *button = qobject_cast<QToolButton *>(layout->itemAt(i)->widget());
                if (button && button->text() == text)
                    return button;
            }
            // The lambda's return type is deduced, and all its returns must agree; a plain nullptr
            // would have another type than the button.
            return static_cast<QToolButton *>(nullptr);
        };
        QVERIFY(chipNamed("Pinned  ✕"));
        // The tooltip is written as rich text so that names in it show literally.
        QTextDocument shownToolTip;
        // Turned back into plain text, so the comparison is with what the reader sees and not with
        // the markup.
        shownToolTip.setHtml(chipNamed("Pinned  ✕")->toolTip());
        QCOMPARE(shownToolTip.toPlainText(), QStringLiteral("Remove the filter “Pinned”"));
        chipNamed("Pinned  ✕")->click();
        // Pinned and Other together match nothing; with Pinned gone, Other leaves Groceries.
        QCOMPARE(chipTexts(window->chipBar), (QStringList{"Other  ✕", "Clear"}));
        QCOMPARE(titlesOf(window->listModel), QStringList{"Groceries"});
        chipNamed("Clear")->click();
        QVERIFY(!window->chipBar->isVisible());
        QCOMPARE(window->listModel->rowCount(), 4);
    }

    void anotherSidebarFilterDropsListFilters()
    {
        chooseRow(rowOf(window->sidebar, "notebook", sample->alpha));
        ListFilters filters;
        filters.withImages = true;
        window->setListFilters(filters);
        // Setting the filter it already has must keep the list filters; only a move to a different
        // one drops them.
        window->setFilter(window->filter);
        QVERIFY(window->listFlags.withImages);
        chooseRow(rowOf(window->sidebar, "notebook", sample->beta));
        QVERIFY(!window->listFlags.active());
        QVERIFY(!window->chipBar->isVisible());
    }

    void tagTermsAreQuoted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("term");
        QTest::newRow("plain") << "Plain"
                               << "tag:\"Plain\"";
        // say "hi" \ there  ->  tag:"say \"hi\" \\ there"
        QTest::newRow("quote and backslash") << "say \"hi\" \\ there"
                                             << "tag:\"say \\\"hi\\\" \\\\ there\"";
    }

    void tagTermsAreQuoted()
    {
        QFETCH(QString, name);
        QFETCH(QString, term);
        // Tag names refuse double quotes; stored data may still hold them.
        const QString id = sample->library->createTag(QStringLiteral("placeholder"), {}).id;
        // Puts the name in place with SQL, as createTag would refuse the quotes.
        store::execute(sample->library->database(), QStringLiteral("UPDATE tags SET name = ? WHERE id = ?"),
                       {name, id});
        ListFilters filters;
        filters.paperNotes = true;
        // An id with no tag behind it adds no term, so the query below holds only the paper term
        // and one tag term.
        filters.tagIds = {id, QStringLiteral("no-such-tag")};
        window->setListFilters(filters);
        QCOMPARE(window->listFilterQuery(), QStringLiteral("is:paper ") + term);
    }

    void searchTextFindsNotes_data()
    {
        QTest::addColumn<QString>("rowKind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pinnedOnly");
        QTest::addColumn<QStringList>("notes");
        // Started from Alpha, the search also finds Groceries and Ideas in Beta: text in the field
        // searches all notebooks.
        QTest::newRow("word across notebooks")
            << "notebook"
            << "budget" << false << QStringList{"Budget review", "Groceries", "Ideas"};
        // Within quotes the words must stand side by side. "budget" alone would also find Budget
        // review and Ideas.
        QTest::newRow("quoted phrase") << "all"
                                       << "\"budget bread\"" << false << QStringList{"Groceries"};
        QTest::newRow("operator") << "all"
                                  << "budget tag:Work" << false << QStringList{"Budget review", "Ideas"};
        QTest::newRow("pinned filter") << "all"
                                       << "year" << true << QStringList{"Roadmap"};
        // Roadmap is the only pinned note and lacks the word, so no note meets both conditions.
        QTest::newRow("pinned filter drops hits") << "all"
                                                  << "budget" << true << QStringList{};
        // From the Trash a search stays in the Trash, and the live notes with the same word are
        // left out.
        QTest::newRow("trash only") << "trash"
                                    << "budget" << false << QStringList{"Old draft"};
    }

    void searchTextFindsNotes()
    {
        QFETCH(QString, rowKind);
        QFETCH(QString, text);
        QFETCH(bool, pinnedOnly);
        QFETCH(QStringList, notes);
        chooseRow(rowOf(window->sidebar, rowKind,
                        rowKind == QLatin1String("notebook") ? sample->alpha : QString()));
        // Set after the row is chosen, since a move to another row drops the list filters.
        if (pinnedOnly) {
            ListFilters filters;
            filters.pinned = true;
            window->setListFilters(filters);
        }
        window->show();
        window->setSearchText(text);
        QCOMPARE(sorted(titlesOf(window->listModel)), notes);
        // Hits may come from any notebook, so rows name theirs even when the search began inside
        // one.
        QVERIFY(window->listDelegate->showsNotebookNames());
        QVERIFY(window->saveSearchButton->isVisible());
        if (notes.isEmpty())
            QCOMPARE(window->emptyLabel->text(), QStringLiteral("No Matching Notes"));

        // Without a search, rows in a single notebook's list no longer need its name, while those
        // of All Notes and the Trash keep it.
        window->setSearchText({});
        QCOMPARE(window->listDelegate->showsNotebookNames(), rowKind != QLatin1String("notebook"));
        QVERIFY(!window->saveSearchButton->isVisible());
    }

    void failedSearchIsReported()
    {
        // A library whose search index is gone: the store's search fails.
        store::execute(sample->library->database(), QStringLiteral("DROP TABLE notes_fts"));
        QString box;
        // Set up beforehand, because setSearchText doesn't return while the error box is open.
        catchNextBox(window.get(), box);
        window->show();
        window->setSearchText(QStringLiteral("budget"));
        QVERIFY2(box.startsWith(QStringLiteral("The notes couldn't be listed.")), qPrintable(box));
        // After a failure the list is emptied, so notes from before aren't mistaken for matches.
        QCOMPARE(window->listModel->rowCount(), 0);
        QCOMPARE(window->emptyLabel->text(), QStringLiteral("No Matching Notes"));
    }

    void typingRefillsOnceAfterThePause()
    {
        window->show();
        QSignalSpy resets(window->listModel, &QAbstractItemModel::modelReset);
        // Five keystrokes, each of which changes the text. The list still holds its four notes
        // right after them, because the search waits for a pause.
        QTest::keyClicks(window->searchField, QStringLiteral("ideas"));
        QCOMPARE(window->listModel->rowCount(), 4);
        QVERIFY(window->searchTimer->isActive());
        QTRY_COMPARE(titlesOf(window->listModel), QStringList{"Ideas"});
        // One reset for the whole word: each keystroke restarts the wait instead of adding a
        // search.
        QCOMPARE(resets.count(), 1);

        // Text set by the program is searched at once and leaves no pending timer that would
        // refill the list again.
        window->setSearchText(QStringLiteral("roadmap"));
        QCOMPARE(titlesOf(window->listModel), QStringList{"Roadmap"});
        QVERIFY(!window->searchTimer->isActive());
    }

    // Roadmap is pinned and comes first in each row, whatever the field and direction. By creation
    // time it would be last among the newest, and by title last from a to z.
    void sortOrdersKeepPinnedFirst_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("updated newest")
            << 0 << false << QStringList{"Roadmap", "Groceries", "Budget review", "Ideas"};
        QTest::newRow("updated oldest")
            << 0 << true << QStringList{"Roadmap", "Ideas", "Budget review", "Groceries"};
        QTest::newRow("created newest")
            << 1 << false << QStringList{"Roadmap", "Budget review", "Ideas", "Groceries"};
        QTest::newRow("title a to z")
            << 2 << true << QStringList{"Roadmap", "Budget review", "Groceries", "Ideas"};
        QTest::newRow("title z to a")
            << 2 << false << QStringList{"Roadmap", "Ideas", "Groceries", "Budget review"};
    }

    void sortOrdersKeepPinnedFirst()
    {
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        QFETCH(QStringList, order);
        window->setSort(store::NoteSort(sort), ascending);
        QCOMPARE(titlesOf(window->listModel), order);
        // In the order of the store's sort numbers, so the number indexes the name kept in the
        // preferences.
        const QStringList names{"updated", "created", "title"};
        QCOMPARE(Preferences::instance().value(Preferences::noteSort).toString(), names.at(sort));
        // A new window reads the same order back.
        window.reset();
        open();
        QCOMPARE(titlesOf(window->listModel), order);
    }

    void sortPreferenceFromElsewhereRefills()
    {
        // Preferences are set one at a time, as another part of the program would. The list must
        // follow by itself, so nothing here asks for a reload.
        Preferences::instance().setValue(Preferences::sortAscending, true);
        Preferences::instance().setValue(Preferences::noteSort, QStringLiteral("title"));
        QCOMPARE(titlesOf(window->listModel),
                 (QStringList{"Roadmap", "Budget review", "Groceries", "Ideas"}));
        Preferences::instance().setValue(Preferences::noteSort, QStringLiteral("created"));
        Preferences::instance().setValue(Preferences::sortAscending, false);
        QCOMPARE(titlesOf(window->listModel),
                 (QStringList{"Roadmap", "Budget review", "Ideas", "Groceries"}));
    }

    // Clips mixed in a seeded order with edits from the window and from another connection, pins,
    // trash, deletes and a change of notebook: after each clip the list shows exactly what a full
    // reload shows. The window takes the order the inbox's worker read, and a clip with nothing
    // else changed since the last refill only inserts its row.
    void clipsListAsAFullReloadWould_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        const char *names[] = {"updated", "created", "title"};
        // Each of the three sort fields in both directions gives six data rows.
        for (int sort = 0; sort < 3; ++sort) {
            for (const bool ascending : {false, true})
                QTest::addRow("%s %s", names[sort], ascending ? "ascending" : "descending") << sort << ascending;
        }
    }
    void clipsListAsAFullReloadWould()
    {
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        window->setSort(store::NoteSort(sort), ascending);
        // The inbox gets a data folder of its own, apart from the library's, so only the clips
        // written below are found in it.
        QTemporaryDir data;
        window->startClipInbox(data.path());
        auto other = store::Library::open(sample->dir.filePath(QStringLiteral("velmora.sqlite3")));
        QSignalSpy resets(window->listModel, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(window->listModel, &QAbstractItemModel::rowsInserted);
        int clips = 0;
        bool handed = false;
        // Watches only the window's own connection. Order reads made by the inbox's worker or by
        // the second connection aren't counted.
        OrderReads orderReads(sample->library->database());
        // Counts the finished clips, and notes whether the inbox has an order to give for the
        // state of the library the list was last filled from.
        connect(window->clipInbox, &ClipInbox::clipped, this, [&] {
            ++clips;
            handed = window->listedFromLibrary &&
                     window->clipInbox->orderAfterClip(*window->listedFromLibrary).has_value();
        });

        // A fixed seed that differs for each data row: 0 to 5 is added for the sort and direction.
        // A failing sequence therefore repeats exactly on the next run; adding or removing a
        // random draw changes everything after it.
        QRandomGenerator random(quint32(20261217 + sort * 2 + int(ascending)));
        // Titles that tie, differ only in case, or are empty, so that ties fall to the note ids.
        const QStringList titles{"apple", "Apple", "banana", "", "Zebra", "zebra", "mango", "Mango"};
        // The empty entry is a clip that names no notebook, which the store puts in the default
        // one.
        const QStringList notebooks{sample->alpha, sample->beta, QString()};
        // Read again at each step, because notes are added, trashed and deleted along the way.
        const auto liveNotes = [&] {
            QStringList ids;
            for (const store::NoteSummary &note : sample->library->notes({}, {}, store::NoteSort::updated, false))
                ids << note.id;
            return ids;
        };
        // True while nothing but clips and the window's own refills has touched the notes. Only
        // then must a clip go in as a single inserted row.
        bool quiet = true;
        int quietClips = 0;
        for (int step = 0; step < 36; ++step) {
            // Gives 0 to 8: the first four are clips, the other five are the edits in the switch
            // below.
            const int action = random.bounded(9);
            const QStringList live = liveNotes();
            const QString someNote = live.isEmpty() ? QString() : live.at(random.bounded(int(live.size())));
            if (action <= 3) {
                // Cleared so that the signals counted below belong to this clip alone.
                resets.clear();
                inserts.clear();
                const QString noteId = ids::newId();
                const QString notebook = notebooks.at(random.bounded(int(notebooks.size())));
                const QJsonObject clip{{"version", 1},
                                       {"noteID", noteId},
                                       {"mode", "article"},
                                       {"url", "https://example.com/a"},
                                       {"title", titles.at(random.bounded(int(titles.size())))},
                                       {"html", "<p>Clipped text</p>"},
                                       {"images", QJsonArray()},
                                       {"tags", QJsonArray()},
                                       {"notebookID", notebook},
                                       {"capturedAt", "2026-12-16T19:00:00Z"}};
                // Written atomically, so the inbox can't pick up half a file. The file carries the
                // note's id as its name.
                QVERIFY(writeFileAtomically(clipInboxFolder(data.path()) + u'/' + noteId + QStringLiteral(".json"),
                                            QJsonDocument(clip).toJson(QJsonDocument::Compact)));
                const int before = clips;
                handed = false;
                orderReads.count = 0;
                window->handleUrl(QStringLiteral("velmora://clip"));
                // The clip is handled on a worker, so its arrival is polled, with a long limit for
                // slow machines.
                QTRY_COMPARE_WITH_TIMEOUT(clips, before + 1, 30000);
                // The window used the order the worker had read: one was on offer, and the
                // window's connection didn't read the order itself.
                QVERIFY(handed);
                QCOMPARE(orderReads.count, 0);
                if (quiet) {
                    ++quietClips;
                    // The new note belongs in the list when all notes are shown or when it went
                    // into the shown notebook. A clip without a notebook counts as one for the
                    // default notebook.
                    const bool listed = window->filter.kind == Kind::all ||
                                        (notebook.isEmpty() ? sample->library->defaultNotebookId() : notebook) ==
                                            window->filter.id;
                    // No reset, and one inserted row or none: a clip for another notebook must
                    // leave the list alone.
                    QCOMPARE(resets.size(), 0);
                    QCOMPARE(inserts.size(), listed ? 1 : 0);
                }
                QStringList shown;
                QStringList shownTitles;
                for (int row = 0; row < window->listModel->rowCount(); ++row) {
                    shown << window->listModel->index(row).data(NoteListModel::IdRole).toString();
                    shownTitles << window->listModel->index(row).data(Qt::DisplayRole).toString();
                }
                QStringList full;
                QStringList fullTitles;
                for (const store::NoteSummary &note :
                     sample->library->notes(window->filter, {}, store::NoteSort(sort), ascending)) {
                    full << note.id;
                    // The model displays a note without a title as "Untitled", so the expected
                    // titles do the same.
                    fullTitles << (note.title.isEmpty() ? NoteListModel::tr("Untitled") : note.title);
                }
                QCOMPARE(shown, full);
                QCOMPARE(shownTitles, fullTitles);
                // The list has just been found equal to the library, so the next clip starts from
                // a known state again.
                quiet = true;
                continue;
            }
            if (someNote.isEmpty())
                continue;
            const QString title = titles.at(random.bounded(int(titles.size())));
            // The edits below can leave the list behind the library, so the next clip may have to
            // refill it instead of inserting a row. Changing the filter sets this back.
            quiet = false;
            switch (action) {
            case 4: // saved in the window: its row changes in place, the list is not refilled
                window->listModel->updateNote(sample->library->saveNote(someNote, title, std::nullopt));
                break;
            case 5: // written elsewhere (sync, another program)
                other->saveNote(someNote, title, std::nullopt);
                break;
            case 6:
                other->setPinned(someNote, random.bounded(2) == 0);
                break;
            case 7:
                other->trashNote(someNote);
                // About half of the trashed notes are removed for good, so the list meets both
                // notes that moved and notes that no longer exist.
                if (random.bounded(2) == 0)
                    other->deleteNoteForever(someNote);
                break;
            case 8: // another notebook, or all notes again: a refill of the window's own
                window->setFilter(window->filter.kind == Kind::all ? store::Scope{Kind::notebook, sample->beta}
                                                                   : store::Scope{});
                // The window has just filled its list from the library, so the next clip can be
                // inserted on its own.
                quiet = true;
                break;
            }
        }
        // Makes sure the seeded sequence held at least one such clip; without one, the insert
        // checks above would never have run.
        QVERIFY(quietClips > 0);
    }

    // Every clip's note is counted at once, in All Notes and in its notebook, whether or not the
    // clip brought tags that refill the tree.
    void clipsAreCounted_data()
    {
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<bool>("tagged");
        QTest::newRow("no tags, a notebook") << "beta" << false;
        QTest::newRow("no tags, no notebook") << "" << false;
        QTest::newRow("tags") << "beta" << true;
    }
    void clipsAreCounted()
    {
        QFETCH(QString, notebook);
        QFETCH(bool, tagged);
        const QString notebookId = notebook.isEmpty() ? QString() : sample->beta;
        QTemporaryDir data;
        window->startClipInbox(data.path());
        int clips = 0;
        connect(window->clipInbox, &ClipInbox::clipped, this, [&] { ++clips; });
        // A missing row gives a text that can't equal a number, so the comparison fails with a
        // readable reason.
        const auto shownCount = [&](const char *kind, const QString &id) {
            QTreeWidgetItem *row = rowOf(window->sidebar, kind, id);
            return row ? row->text(1) : QStringLiteral("no row");
        };
        // Where the clip's note is expected: the clip's own notebook, or the default one when it
        // names none.
        const QString into = notebookId.isEmpty() ? sample->library->defaultNotebookId() : notebookId;
        // Two clips, so that counts are also checked when the row already shows one and when the
        // tag "web" already exists.
        for (int n = 0; n < 2; ++n) {
            const QString noteId = ids::newId();
            const QJsonObject clip{{"version", 1},
                                   {"noteID", noteId},
                                   {"mode", "article"},
                                   {"url", "https://example.com/a"},
                                   {"title", "Clipped"},
                                   {"html", "<p>Clipped text</p>"},
                                   {"images", QJsonArray()},
                                   {"tags", tagged ? QJsonArray{"web"} : QJsonArray()},
                                   {"notebookID", notebookId},
                                   {"capturedAt", "2026-12-16T19:00:00Z"}};
            QVERIFY(writeFileAtomically(clipInboxFolder(data.path()) + u'/' + noteId + QStringLiteral(".json"),
                                        QJsonDocument(clip).toJson(QJsonDocument::Compact)));
            window->handleUrl(QStringLiteral("velmora://clip"));
            QTRY_COMPARE_WITH_TIMEOUT(clips, n + 1, 30000);
            const store::SidebarCounts counts = sample->library->sidebarCounts();
            QCOMPARE(shownCount("all", {}), QString::number(counts.live));
            QCOMPARE(shownCount("notebook", into), QString::number(counts.byNotebook.value(into)));
        }
    }

    // The Tasks row opens a window of its own instead of a list, so the sidebar must go back to
    // the row whose notes are still shown.
    void tasksRowGivesTheListItsRowBack()
    {
        chooseRow(rowOf(window->sidebar, "notebook", sample->alpha));
        const QStringList listed = titlesOf(window->listModel);
        chooseRow(rowOf(window->sidebar, "tasks"));
        QVERIFY(window->tasksWindowRef && window->tasksWindowRef->isVisible());
        // Polled, as the current row may be put back only after the choice that opened the Tasks
        // window has been handled.
        QTRY_COMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "notebook", sample->alpha));
        QCOMPARE(titlesOf(window->listModel), listed);
        QCOMPARE(window->filter.kind, Kind::notebook);
    }

    // Open in Note from the Tasks window: the list shows the note that is open, highlighted, and the
    // sidebar the list that holds it.
    void openInNoteShowsTheNoteInTheList_data()
    {
        QTest::addColumn<QString>("shownNotebook");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("staysOnNotebook");
        QTest::newRow("from another notebook") << "beta" << "Roadmap" << false;
        QTest::newRow("from its own notebook") << "alpha" << "Roadmap" << true;
    }
    void openInNoteShowsTheNoteInTheList()
    {
        QFETCH(QString, shownNotebook);
        QFETCH(QString, title);
        QFETCH(bool, staysOnNotebook);
        const QString notebookId = shownNotebook == QLatin1String("alpha") ? sample->alpha : sample->beta;
        chooseRow(rowOf(window->sidebar, "notebook", notebookId));
        QVERIFY(window->listModel->rowCount() > 0);
        window->selectNote(window->listModel->index(0).data(NoteListModel::IdRole).toString());
        const QString noteId = sample->byTitle.value(title);
        // Emitted by hand in place of the Tasks window, so the test needs neither that window nor
        // a real task.
        emit window->taskCenter->openNoteRequested(noteId, ids::newId());
        // The note view changes at once, while the list may still be on its way; the same check
        // after the wait shows that the arriving list didn't open another note.
        QCOMPARE(window->noteView->shownNoteId(), noteId);
        // From another notebook the list of all notes follows, its order read on a worker.
        QTRY_COMPARE(window->currentNoteId(), noteId);
        QCOMPARE(window->noteView->shownNoteId(), noteId);
        QVERIFY(window->listModel->rowOf(noteId) >= 0);
        // Roadmap is in Alpha, so from Alpha the list can stay as it is. From Beta it can't hold
        // the note, and All Notes takes its place.
        if (staysOnNotebook) {
            QCOMPARE(window->filter.kind, Kind::notebook);
            QCOMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "notebook", notebookId));
        } else {
            QCOMPARE(window->filter.kind, Kind::all);
            QCOMPARE(window->sidebar->currentItem(), rowOf(window->sidebar, "all"));
        }
    }

    void selectionSurvivesRefills()
    {
        const QString ideas = sample->byTitle.value("Ideas");
        window->selectNote(ideas);
        window->setSort(store::NoteSort::title, true);
        QCOMPARE(window->currentNoteId(), ideas);
        window->setListStyle(ListStyle::cards);
        QCOMPARE(window->currentNoteId(), ideas);
        // Heights may differ from row to row with cards, so the view must measure each row instead
        // of using the first one's height for all.
        QVERIFY(!window->noteList->uniformItemSizes());
        QCOMPARE(QSettings().value("list/style").toString(), QStringLiteral("cards"));

        sample->library->trashNote(ideas);
        window->reloadNoteList();
        // When the current note leaves the list by a plain reload, nothing is selected in its
        // place.
        QCOMPARE(window->currentNoteId(), QString());
        QVERIFY(!window->noteList->selectionModel()->hasSelection());
    }

    void storedStyleIsRead_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("style");
        // The numbers are the list style's values, which are also the positions of its entries in
        // the view menu. A stored name that isn't known gives 0.
        QTest::newRow("compact") << "compact" << 1;
        QTest::newRow("cards") << "cards" << 2;
        QTest::newRow("unknown") << "grid" << 0;
    }

    void storedStyleIsRead()
    {
        QFETCH(QString, stored);
        QFETCH(int, style);
        QSettings().setValue("list/style", stored);
        // The style is read as a window opens, so the one from init is closed and a new one made.
        window.reset();
        open();
        QCOMPARE(window->listDelegate->listStyle(), style);
        window->refreshListMenus();
        const QList<QAction *> entries = window->viewButton->menu()->actions();
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries.at(style)->isChecked());
    }

    // The action unpins only when all the selected notes are pinned; a mixed selection is pinned
    // as a whole.
    void pinningTheSelection_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("pinnedAfter");
        QTest::newRow("one unpinned") << QStringList{"Ideas"} << true;
        QTest::newRow("one pinned") << QStringList{"Roadmap"} << false;
        QTest::newRow("mixed") << QStringList{"Roadmap", "Ideas", "Groceries"} << true;
    }

    void pinningTheSelection()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, pinnedAfter);
        QList<int> rows;
        for (const QString &title : titles)
            rows.append(window->listModel->rowOf(sample->byTitle.value(title)));
        selectRows(rows);
        // Called directly, so the button's text can be checked without running the event loop.
        window->updateSelectionPanel();
        QCOMPARE(window->pinButton->text(), pinnedAfter ? QStringLiteral("Pin") : QStringLiteral("Unpin"));
        window->togglePinSelection();
        for (const QString &title : titles)
            QCOMPARE(sample->library->noteSummary(sample->byTitle.value(title)).pinned, pinnedAfter);
    }

    void failedPinStopsAndIsReported()
    {
        const QString ideas = sample->byTitle.value("Ideas");
        const QString groceries = sample->byTitle.value("Groceries");
        selectRows({window->listModel->rowOf(ideas), window->listModel->rowOf(groceries)});
        // The notes are changed in the order of this list, which needn't be the order in which the
        // rows were selected, so the second one is taken from here.
        const QStringList selected = window->selectedNoteIds();
        // The library refuses to change the second note.
        store::execute(
            sample->library->database(),
            QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.notes WHEN OLD.id = '%1' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(selected.at(1)));
        QString box;
        catchNextBox(window.get(), box);
        window->togglePinSelection();
        QVERIFY2(box.startsWith(QStringLiteral("The notes couldn't be pinned.")), qPrintable(box));
        // Notes pinned before the failure stay pinned; the run stops but doesn't undo them.
        QVERIFY(sample->library->noteSummary(selected.at(0)).pinned);
        QVERIFY(!sample->library->noteSummary(selected.at(1)).pinned);
        // The list is refilled and shows the note that did change as pinned.
        QVERIFY(window->listModel->summaryAt(window->listModel->rowOf(selected.at(0))).pinned);
    }

    void taggingTheSelection()
    {
        const QStringList titles{"Roadmap", "Groceries"};
        selectRows({window->listModel->rowOf(sample->byTitle.value(titles.at(0))),
                    window->listModel->rowOf(sample->byTitle.value(titles.at(1)))});
        const QStringList ids = window->selectedNoteIds();
        auto *tagsButton = window->findChild<QToolButton *>(QStringLiteral("selectionTagsButton"));
        QVERIFY(tagsButton);
        // The menu shows the tags' state as it was when filled, so it is filled again after each
        // change.
        window->fillTagsMenu(tagsButton);
        QAction *work = actionNamed(tagsButton->menu(), "Work");
        QVERIFY(work && !work->isChecked());
        work->trigger();
        for (const QString &id : ids)
            QVERIFY(sample->library->noteSummary(id).tagIds.contains(sample->work));

        // Tagging may refill the list and lose the selection, so the same notes are selected again
        // by id.
        selectRows({window->listModel->rowOf(ids.at(0)), window->listModel->rowOf(ids.at(1))});
        window->fillTagsMenu(tagsButton);
        work = actionNamed(tagsButton->menu(), "Work");
        // Checked once all the selected notes carry the tag; triggering it then takes the tag off
        // them.
        QVERIFY(work->isChecked());
        work->trigger();
        for (const QString &id : ids)
            QVERIFY(!sample->library->noteSummary(id).tagIds.contains(sample->work));

        QString box;
        catchNextBox(window.get(), box);
        // The store refuses a tag that doesn't exist, which gives a failure to report.
        window->setTagOnNotes(ids, QStringLiteral("no-such-tag"), false);
        QVERIFY2(box.startsWith(QStringLiteral("The tags couldn't be changed.")), qPrintable(box));
    }

    void trashingTheSelection_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("currentRow");
        // The list is Roadmap, Groceries, Budget review, Ideas. Trashing row 1 leaves three, and
        // the next note moves up to be current at row 1. Trashing rows 1 to 3 leaves only row 0.
        QTest::newRow("one") << QList<int>{1} << 3 << 1;
        QTest::newRow("last three") << QList<int>{1, 2, 3} << 1 << 0;
    }

    void trashingTheSelection()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, rowsLeft);
        QFETCH(int, currentRow);
        selectRows(rows);
        const QStringList ids = window->selectedNoteIds();
        window->trashSelection();
        QCOMPARE(window->listModel->rowCount(), rowsLeft);
        QCOMPARE(window->noteList->currentIndex().row(), currentRow);
        for (const QString &id : ids)
            QVERIFY(!sample->library->noteSummary(id).deletedAt.isEmpty());
        // The sample starts with one trashed note, and the count must follow without a rebuild
        // asked for here.
        QCOMPARE(rowOf(window->sidebar, "trash")->text(1), QString::number(1 + ids.size()));

        // In the Trash there is nothing to move there.
        chooseRow(rowOf(window->sidebar, "trash"));
        selectRows({0});
        // Moving notes from the Trash to the Trash does nothing: the row count stays the same.
        window->trashSelection();
        QCOMPARE(window->listModel->rowCount(), 1 + int(ids.size()));
    }

    void shortcutsToggleAndReorder()
    {
        auto &library = *sample->library;
        window->toggleShortcut(int(store::ShortcutKind::notebook), sample->alpha);
        window->toggleShortcut(int(store::ShortcutKind::tag), sample->work);
        window->toggleShortcut(int(store::ShortcutKind::stack), sample->projects);
        QVERIFY(window->hasShortcut(int(store::ShortcutKind::tag), sample->work));
        const auto order = [&library] {
            QStringList ids;
            for (const store::Shortcut &shortcut : library.shortcuts())
                ids.append(shortcut.entityId);
            return ids;
        };
        const QStringList start = order();
        // A copy from before the moves. Only its ids are used below, so it doesn't matter that its
        // order goes out of date.
        const QList<store::Shortcut> shortcuts = library.shortcuts();
        // Dropping a shortcut on itself changes nothing.
        window->reorderShortcut(shortcuts.at(0).id, shortcuts.at(0).id);
        QCOMPARE(order(), start);
        // Dragged down, the first lands after its target: A B C becomes B C A.
        window->reorderShortcut(shortcuts.at(0).id, shortcuts.at(2).id);
        QCOMPARE(order(), (QStringList{start.at(1), start.at(2), start.at(0)}));
        // Dragged up, it lands before its target: with A dropped on B, B C A becomes A B C again.
        window->reorderShortcut(shortcuts.at(0).id, shortcuts.at(1).id);
        QCOMPARE(order(), (QStringList{start.at(0), start.at(1), start.at(2)}));

        window->toggleShortcut(int(store::ShortcutKind::tag), sample->work);
        QVERIFY(!window->hasShortcut(int(store::ShortcutKind::tag), sample->work));
        QCOMPARE(rowOf(window->sidebar, "shortcuts")->childCount(), 2);
    }

    void sortMenuFollowsTheField()
    {
        window->setSort(store::NoteSort::title, true);
        window->refreshListMenus();
        QMenu *menu = window->sortButton->menu();
        QVERIFY(actionNamed(menu, "A to Z")->isChecked());
        // Going from a title sort to a date also changes the direction: A to Z is ascending, while
        // a date starts with the newest.
        actionNamed(menu, "Date Edited")->trigger();
        QCOMPARE(window->sortField, 0);
        QCOMPARE(window->sortAscending, false);
        window->refreshListMenus();
        // The direction entries are worded for the field: dates have newest and oldest first,
        // titles have A to Z.
        QVERIFY(actionNamed(menu, "Newest First")->isChecked());
        QVERIFY(!actionNamed(menu, "Oldest First")->isChecked());
    }

    void filterMenuTogglesFilters()
    {
        window->refreshListMenus();
        QMenu *menu = window->filterButton->menu();
        QVERIFY(!actionNamed(menu, "Clear Filters")->isEnabled());
        QMenu *tagged = actionNamed(menu, "Tagged")->menu();
        QVERIFY(tagged->isEnabled());
        actionNamed(tagged, "Other")->trigger();
        QCOMPARE(window->listFlags.tagIds, QStringList{sample->other});
        window->refreshListMenus();
        // Looked up again, because refreshing the menus may have replaced the submenu.
        tagged = actionNamed(menu, "Tagged")->menu();
        QVERIFY(actionNamed(tagged, "Other")->isChecked());
        QVERIFY(actionNamed(menu, "Clear Filters")->isEnabled());
        // The same entry takes the filter off again, since triggering it toggles.
        actionNamed(tagged, "Other")->trigger();
        QVERIFY(window->listFlags.tagIds.isEmpty());

        // Without tags the submenu is there but off.
        for (const QString &id : {sample->meetings, sample->work, sample->other})
            sample->library->deleteTag(id);
        // The tags were deleted directly in the library, so the menus have to be refreshed to
        // notice.
        window->refreshListMenus();
        QVERIFY(!actionNamed(window->filterButton->menu(), "Tagged")->menu()->isEnabled());
    }

    void emptyStatesSayWhy_data()
    {
        QTest::addColumn<QString>("rowKind");
        QTest::addColumn<QString>("text");
        QTest::newRow("trash") << "trash"
                               << "Deleted notes appear here.";
        QTest::newRow("plain") << "notebook"
                               << "No Notes";
    }

    void emptyStatesSayWhy()
    {
        QFETCH(QString, rowKind);
        QFETCH(QString, text);
        // Removes the live notes and the trashed one alike, so both data rows find their list
        // empty.
        store::execute(sample->library->database(), QStringLiteral("DELETE FROM notes"));
        window->reloadSidebar();
        // Needed for the visibility checks below: in a hidden window neither the list nor the
        // label counts as visible.
        window->show();
        chooseRow(
            rowOf(window->sidebar, rowKind, rowKind == QLatin1String("notebook") ? sample->beta : QString()));
        QVERIFY(!window->noteList->isVisible());
        QVERIFY(window->emptyLabel->isVisible());
        QCOMPARE(window->emptyLabel->text(), text);
    }
};

} // namespace velm::app

// The moc output is included after this because the class with Q_OBJECT is declared in this source
// file and not in a header.
VELM_TEST_MAIN(velm::app::TestNoteList)
#include "tst_notelist.moc"
