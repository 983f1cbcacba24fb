// The main window when the library fails under it, with names from other devices, and with the
// commands that are not available yet.
#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "apps/windows/sidebarrows.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/center/taskcenter.h"
#include "webclip/core/clipfolders.h"
#include "windowtestbed.h"

#include "sidebarfixture.h"
#include "tests/testmain.h"
#include "tests/tooltips.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QTest>

namespace velm::app {

namespace {

// Dismisses every message box while it lives and keeps their texts, so a command that reports more
// than once never blocks the test.
class BoxCatcher {
public:
    BoxCatcher()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    QStringList texts;

private:
    QTimer timer;
};

using testing::shownToolTip;

// What a menu entry or button shows: "&&" is a literal "&", a single "&" marks the next letter.
QString shownLabel(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                shown += QLatin1Char('&');
            ++i;
            if (i < text.size() && text.at(i) != QLatin1Char('&'))
                shown += text.at(i);
            continue;
        }
        shown += text.at(i);
    }
    return shown;
}

} // namespace

class TestWindowFailures : public testbed::WindowTestCase {
    Q_OBJECT

    void breakTable(const QString &table)
    {
        store::execute(library->database(), QStringLiteral("ALTER TABLE %1 RENAME TO %1_gone").arg(table));
    }

    QToolButton *selectionTagsButton() const
    {
        return window->selectionPanel->findChild<QToolButton *>(QStringLiteral("selectionTagsButton"));
    }

    QMenu *moveMenu() const
    {
        for (QToolButton *button : window->selectionPanel->findChildren<QToolButton *>()) {
            if (button->text() == QStringLiteral("Move to Notebook"))
                return button->menu();
        }
        return nullptr;
    }

private slots:
    // Each place where the window reads the library on its own is an edge: a table gone from under it is
    // reported in the window's failure box and the window goes on.
    void missingTableIsReportedAtEachEdge_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("sentence");
        const QString unread = QStringLiteral("The library couldn't be read.");
        QTest::newRow("Filter menu") << "filter"
                                     << "tags" << unread;
        QTest::newRow("View menu") << "view"
                                   << "tags" << unread;
        QTest::newRow("Sort menu") << "sort"
                                   << "tags" << unread;
        QTest::newRow("Tags menu") << "tags"
                                   << "tags" << unread;
        QTest::newRow("Move menu") << "move"
                                   << "notebooks" << unread;
        QTest::newRow("sidebar refill") << "refill"
                                        << "saved_searches" << unread;
        QTest::newRow("palette change") << "palette"
                                        << "shortcuts" << unread;
        QTest::newRow("shortcut reorder") << "reorder"
                                          << "shortcuts" << QStringLiteral("The shortcut couldn't be moved.");
    }

    void missingTableIsReportedAtEachEdge()
    {
        QFETCH(QString, edge);
        QFETCH(QString, table);
        QFETCH(QString, sentence);
        library->createTag(QStringLiteral("Work"), {});
        window = std::make_unique<MainWindow>(*library);
        breakTable(table);

        BoxCatcher boxes;
        if (edge == QLatin1String("filter"))
            emit window->filterButton->menu()->aboutToShow();
        else if (edge == QLatin1String("view"))
            emit window->viewButton->menu()->aboutToShow();
        else if (edge == QLatin1String("sort"))
            emit window->sortButton->menu()->aboutToShow();
        else if (edge == QLatin1String("tags"))
            emit selectionTagsButton()->menu()->aboutToShow();
        else if (edge == QLatin1String("move"))
            emit moveMenu()->aboutToShow();
        else if (edge == QLatin1String("refill"))
            emit window->noteView->organized();
        else if (edge == QLatin1String("palette")) {
            QPalette palette = window->palette();
            palette.setColor(QPalette::Text, QColor(10, 20, 30));
            window->setPalette(palette);
        } else if (edge == QLatin1String("reorder"))
            window->reorderShortcut(QStringLiteral("a"), QStringLiteral("b"));

        QTRY_VERIFY(!boxes.texts.isEmpty());
        QVERIFY2(boxes.texts.first().startsWith(sentence + QStringLiteral("\n\n")),
                 qPrintable(boxes.texts.first()));
        QVERIFY2(boxes.texts.first().contains(table), qPrintable(boxes.texts.first()));
        QVERIFY(!window->rebuilding);
    }

    // A library that can't be read while the window is built is for start-up to report; the window
    // lets the failure through instead of showing half a library.
    void unreadableLibraryStopsTheWindow()
    {
        breakTable(QStringLiteral("saved_searches"));
        QVERIFY_THROWS_EXCEPTION(store::StoreError, MainWindow window(*library));
    }

    // Rebuilding the list menus, as every opening of them does, keeps one Tagged submenu.
    void menuRebuildsKeepOneSubmenu()
    {
        library->createTag(QStringLiteral("Work"), {});
        window = std::make_unique<MainWindow>(*library);
        QMenu *filterMenu = window->filterButton->menu();
        for (int i = 0; i < 50; ++i)
            emit filterMenu->aboutToShow();
        const QList<QMenu *> submenus = filterMenu->findChildren<QMenu *>();
        QCOMPARE(submenus.size(), 1);
        QCOMPARE(submenus.first()->actions().size(), 1);
        QVERIFY(filterMenu->actions().contains(submenus.first()->menuAction()));
    }

    void namesShowAsPlainText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("bold") << "<b>Bold</b>";
        QTest::newRow("image") << "<img src=file:///etc/passwd>x";
        QTest::newRow("ampersand") << "R&D";
        QTest::newRow("entity") << "&lt;b&gt; & more";
    }

    void namesShowAsPlainText()
    {
        QFETCH(QString, name);
        const store::Notebook notebook = library->createNotebook(name, {});
        const store::Tag tag = library->createTag(name, {});
        const store::SavedSearch saved = library->createSavedSearch(name, name);
        window = std::make_unique<MainWindow>(*library);

        window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook.id});
        QCOMPARE(window->listTitle->textFormat(), Qt::PlainText);
        QCOMPARE(window->listTitle->text(), name);

        QTreeWidgetItem *searchRow = rowOf(window->sidebar, QStringLiteral("search"), saved.id);
        QVERIFY(searchRow);
        QCOMPARE(shownToolTip(searchRow->toolTip(0)), name);

        window->toggleTagFilter(tag.id);
        QToolButton *chip = nullptr;
        for (QToolButton *button : window->chipBar->findChildren<QToolButton *>()) {
            if (shownLabel(button->text()).startsWith(name))
                chip = button;
        }
        QVERIFY2(chip, "no chip shows the tag's name");
        QVERIFY(shownToolTip(chip->toolTip()).contains(QStringLiteral("“") + name + QStringLiteral("”")));

        emit window->filterButton->menu()->aboutToShow();
        QMenu *tagged = window->filterButton->menu()->findChild<QMenu *>();
        QVERIFY(tagged);
        QCOMPARE(tagged->actions().size(), 1);
        QCOMPARE(shownLabel(tagged->actions().first()->text()), name);

        emit moveMenu()->aboutToShow();
        QStringList notebookEntries;
        for (QAction *action : moveMenu()->actions())
            notebookEntries.append(shownLabel(action->text()));
        QVERIFY(notebookEntries.contains(name));
    }

    // Commands that are not built yet say so or are off; none of them acts as if it had worked.
    void unavailableCommandsSaySo()
    {
        window = std::make_unique<MainWindow>(*library);
        // Without a sync service there is no storage to choose: the library stays on this PC.
        QCOMPARE(window->runStorageSetup(), StorageSetup::configured);
        // Settings opens, with the pages this window's services give.
        QVERIFY(window->settingsButton->isEnabled());
        // New Note is off only in the Trash.
        QVERIFY(window->newNoteButton->isEnabled());
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        QVERIFY(!window->newNoteButton->isEnabled());
        window->setFilter(store::Scope{});
        QVERIFY(window->newNoteButton->isEnabled());

        // A link that names no note and a path that doesn't exist change nothing and claim nothing.
        const int notes = int(library->notes(store::Scope{}, {}, store::NoteSort::updated, false).size());
        window->handleUrl(QStringLiteral("velmora://note/0190"));
        window->importFiles({QStringLiteral("/no/such/folder/a.txt")});
        emit window->noteView->noteLinkRequested(QStringLiteral("velmora://note/0190"));
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        QCOMPARE(int(library->notes(store::Scope{}, {}, store::NoteSort::updated, false).size()), notes);
    }

    // The note view's "organized" refills the sidebar and the list; the task center's change the list.
    void noteViewAndTaskCenterRefill()
    {
        window = std::make_unique<MainWindow>(*library);
        const store::Notebook added = library->createNotebook(QStringLiteral("Added later"), {});
        QVERIFY(!rowOf(window->sidebar, QStringLiteral("notebook"), added.id));
        emit window->noteView->organized();
        QVERIFY(rowOf(window->sidebar, QStringLiteral("notebook"), added.id));

        QCOMPARE(window->listModel->rowCount(), 0);
        const QString noteId = library->createNote(added.id, QStringLiteral("From a task")).id;
        emit window->taskCenter->notesChanged({noteId});
        QCOMPARE(window->listModel->rowCount(), 1);
        QCOMPARE(window->listModel->summaryAt(0).id, noteId);
    }

    // The note view's restore request and the panel's Restore bring notes back from the Trash and
    // refill the sidebar's counts and the list.
    void restoringFromTheTrash()
    {
        const QString first = library->createNote({}, QStringLiteral("First")).id;
        const QString second = library->createNote({}, QStringLiteral("Second")).id;
        library->trashNote(first);
        library->trashNote(second);
        window = std::make_unique<MainWindow>(*library);
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        QCOMPARE(window->listModel->rowCount(), 2);

        emit window->noteView->restoreRequested(first);
        QVERIFY(library->noteSummary(first).deletedAt.isEmpty());
        QCOMPARE(window->listModel->rowCount(), 1);
        QCOMPARE(rowOf(window->sidebar, QStringLiteral("all"))->text(1), QStringLiteral("1"));

        window->noteList->selectionModel()->select(window->listModel->index(0), QItemSelectionModel::Select);
        window->restoreNotes({});
        QVERIFY(library->noteSummary(second).deletedAt.isEmpty());
        QCOMPARE(window->listModel->rowCount(), 0);
        QCOMPARE(rowOf(window->sidebar, QStringLiteral("trash"))->text(1), QString());
    }

    // The clipper's notebook list is written when the inbox starts and follows every sidebar refill.
    void clipNotebookListFollowsTheSidebar()
    {
        const QString folder = dir.filePath(QStringLiteral("data%1").arg(libraries));
        window = std::make_unique<MainWindow>(*library);
        window->startClipInbox(folder);
        const auto listed = [&folder] {
            QFile file(clipNotebooksFile(folder));
            QStringList names;
            if (!file.open(QIODevice::ReadOnly))
                return names;
            for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array())
                names.append(entry[QStringLiteral("name")].toString());
            return names;
        };
        QStringList expected;
        for (const store::Notebook &notebook : library->notebooks())
            expected.append(notebook.name);
        QCOMPARE(listed(), expected);

        library->createNotebook(QStringLiteral("Clippings"), {});
        QCOMPARE(listed(), expected);
        emit window->noteView->organized();
        QVERIFY(listed().contains(QStringLiteral("Clippings")));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestWindowFailures)
#include "tst_windowfailures.moc"
