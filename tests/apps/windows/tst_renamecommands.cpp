// Renaming notebooks, stacks and tags, restoring notes and versions, and saving the search.
#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace velm::app {

// Each test builds its data in the library first, opens a main window on it, and then calls the
// window's command directly. A dialog the command opens is handled by a DialogDriver, set up
// before the call with one step per expected dialog; it also records the titles and texts it
// meets. The results are then read back from the library, and in places from the window, so a test
// covers both what the user was told and what was stored. The _data slots supply the rows that the
// slot of the same name fetches by column name.
class TestRenameCommands : public testbed::WindowTestCase {
    Q_OBJECT

    void openWindow() { window = std::make_unique<MainWindow>(*library); }

    // Looks a name up by id, so a rename is checked on the very item it was asked for and not on
    // another with the same name.
    template <typename Item> static QString nameIn(const QList<Item> &items, const QString &id)
    {
        for (const Item &item : items) {
            if (item.id == id)
                return item.name;
        }
        // An item that is gone gives an empty string, which fails the comparison against any of
        // the names expected here.
        return {};
    }

private slots:
    void rename_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored");
        // The spaces around the typed answers are part of the test: "  Trips  " must be stored as
        // "Trips".
        QTest::newRow("notebook") << "notebook"
                                  << "  Trips  " << true << "Rename Notebook"
                                  << "Trips";
        // With accept false the answer is never typed; the prompt is cancelled and the old name
        // has to stay.
        QTest::newRow("notebook, cancelled") << "notebook"
                                             << "Trips" << false << "Rename Notebook"
                                             << "Old";
        QTest::newRow("stack") << "stack"
                               << " Shelf" << true << "Rename Stack"
                               << "Shelf";
        // An answer that is blank after trimming is accepted in the prompt but changes nothing, so
        // "Old" is still stored.
        QTest::newRow("stack, blank") << "stack"
                                      << "   " << true << "Rename Stack"
                                      << "Old";
        QTest::newRow("tag") << "tag"
                             << "Errand " << true << "Rename Tag"
                             << "Errand";
        QTest::newRow("tag, cancelled") << "tag"
                                        << "Errand" << false << "Rename Tag"
                                        << "Old";
    }

    void rename()
    {
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        QFETCH(bool, accept);
        QFETCH(QString, title);
        QFETCH(QString, stored);
        const QString old = QStringLiteral("Old");
        QString id;
        if (kind == QLatin1String("notebook"))
            id = library->createNotebook(old, {}).id;
        else if (kind == QLatin1String("stack"))
            id = library->createStack(old).id;
        else
            id = library->createTag(old, {}).id;
        openWindow();
        QString shown;
        // The prompt's text is read before the answer replaces it, which lets the end of the test
        // check that the old name was offered for editing.
        DialogDriver driver({[&](QWidget *dialog) {
            shown = qobject_cast<QInputDialog *>(dialog)->textValue();
            (accept ? answering(answer) : cancelling())(dialog);
        }});
        if (kind == QLatin1String("notebook")) {
            window->renameNotebook(id);
            QCOMPARE(nameIn(library->notebooks(), id), stored);
        } else if (kind == QLatin1String("stack")) {
            window->renameStack(id);
            QCOMPARE(nameIn(library->stacks(), id), stored);
        } else {
            window->renameTag(id);
            QCOMPARE(nameIn(library->tags(), id), stored);
        }
        // Comparing the whole list also proves that one dialog was shown and no more: a blank name
        // is dropped without a message.
        QCOMPARE(driver.titles, QStringList{title});
        QCOMPARE(shown, old);
    }

    void renameTagToAnExistingName()
    {
        const QString id = library->createTag(QStringLiteral("Old"), {}).id;
        library->createTag(QStringLiteral("Work"), {});
        openWindow();
        // The first step answers the prompt, the second closes the message that follows. "work"
        // differs from the existing "Work" in case alone, so the clash has to be found without
        // regard to case.
        DialogDriver driver({answering(QStringLiteral("work")), clicking(QStringLiteral("OK"))});
        window->renameTag(id);
        // Title 1 belongs to the second dialog, the message, while text 0 is already that
        // message's text: the two lists don't run in step here.
        QCOMPARE(driver.titles.value(1), QStringLiteral("Rename Tag"));
        // The message quotes the name as typed, "work", and not the stored spelling "Work".
        QCOMPARE(driver.texts.value(0), QStringLiteral("There's already a tag named “work”."));
        QCOMPARE(nameIn(library->tags(), id), QStringLiteral("Old"));
    }

    // A notebook deleted while its prompt is open: the refusal is shown.
    void renameShowsTheStoresRefusal()
    {
        const QString id = library->createNotebook(QStringLiteral("Old"), {}).id;
        openWindow();
        DialogDriver driver({[&](QWidget *dialog) {
                                 // The deletion happens inside the prompt's step, after the
                                 // command has found the notebook and before the answer is
                                 // accepted, so the rename itself is what meets the missing
                                 // notebook.
                                 library->deleteNotebook(id, 0);
                                 answering(QStringLiteral("New"))(dialog);
                             },
                             clicking(QStringLiteral("OK"))});
        window->renameNotebook(id);
        // Just the opening sentence and the blank line are fixed; the reason after them may vary.
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The notebook couldn't be renamed.\n\n")),
                 qPrintable(driver.texts.join('|')));
    }

    void restoreSelectedNotes()
    {
        QStringList ids;
        for (int i = 0; i < 3; ++i) {
            ids.append(library->createNote({}, QStringLiteral("Note %1").arg(i)).id);
            library->trashNote(ids.last());
        }
        openWindow();
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        window->noteList->selectAll();
        // The empty list names no note, so the command has to work on the list's selection, here
        // all three notes.
        window->restoreNotes({});
        QCOMPARE(library->sidebarCounts().trash, 0);
        QCOMPARE(window->listModel->rowCount(), 0);
    }

    void saveVersionTwice()
    {
        const QString id = library->createNote({}, QStringLiteral("Note")).id;
        // Counted beforehand because the test doesn't rely on how many revisions a new note starts
        // with.
        const qsizetype before = library->revisions(id).size();
        openWindow();
        DialogDriver driver({clicking(QStringLiteral("OK")), clicking(QStringLiteral("OK"))});
        window->saveVersion(id);
        const qsizetype afterFirst = library->revisions(id).size();
        window->saveVersion(id);
        QCOMPARE(library->revisions(id).size(), afterFirst);
        // The first save may add a revision or find the text already kept: with 1 before, both 1
        // and 2 pass. What must hold is that the second save leaves the number alone.
        QVERIFY(afterFirst <= before + 1);
        // The second save finds the version already kept.
        QCOMPARE(driver.texts.last(), QStringLiteral("This version is already saved."));
        QCOMPARE(driver.titles.last(), QStringLiteral("Save a Version"));
    }

    void restoreVersion_data()
    {
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<QString>("text");
        // The empty text stands for no message: value(0) on an empty list gives an empty string
        // too.
        QTest::newRow("restored") << false << QString();
        QTest::newRow("in the Trash") << true << QStringLiteral("Restore the note from the Trash first.");
    }

    void restoreVersion()
    {
        QFETCH(bool, trashed);
        QFETCH(QString, text);
        const QString id = library->createNote({}, QStringLiteral("First title")).id;
        // The revision is taken between the two titles, so it holds "First title" while the note
        // goes on to "Second title". The title read at the end therefore tells whether the restore
        // took place.
        const auto revision = library->addRevision(id, QStringLiteral("manual"));
        QVERIFY(revision);
        library->saveNote(id, QStringLiteral("Second title"), std::nullopt);
        if (trashed)
            library->trashNote(id);
        openWindow();
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        const bool restored = window->restoreVersion(id, revision->id);
        QCOMPARE(restored, !trashed);
        QCOMPARE(driver.texts.value(0), text);
        QCOMPARE(library->noteSummary(id).title,
                 trashed ? QStringLiteral("Second title") : QStringLiteral("First title"));
    }

    void saveSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("asked");
        QTest::newRow("saved") << " tag:work budget " << true << true;
        QTest::newRow("cancelled") << "budget" << false << true;
        // A blank search must not even open the prompt, so accept has no effect in this row.
        QTest::newRow("blank search") << "   " << true << false;
    }

    void saveSearch()
    {
        QFETCH(QString, query);
        QFETCH(bool, accept);
        QFETCH(bool, asked);
        openWindow();
        window->searchField->setText(query);
        QString offered;
        DialogDriver driver({[&](QWidget *dialog) {
            offered = qobject_cast<QInputDialog *>(dialog)->textValue();
            (accept ? answering(QStringLiteral("Budget")) : cancelling())(dialog);
        }});
        window->saveSearch();
        QCOMPARE(driver.titles.isEmpty(), !asked);
        if (asked)
            QCOMPARE(offered, query.trimmed());
        const QList<store::SavedSearch> searches = library->savedSearches();
        // One search is expected when the prompt was shown and accepted, otherwise none.
        QCOMPARE(searches.size(), asked && accept ? 1 : 0);
        if (!searches.isEmpty()) {
            QCOMPARE(searches.first().query, query.trimmed());
            // After saving, the window shows the saved search itself, and the typed query is
            // cleared from the field.
            QCOMPARE(window->filter.kind, store::Scope::Kind::savedSearch);
            QCOMPARE(window->searchField->text(), QString());
        }
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestRenameCommands)
#include "tst_renamecommands.moc"
