// The main window's location command on its own thread, its removal and the menu's location actions.
#include "apps/windows/mainwindow.h"
#include "notes/notelocation.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QMenu>
#include <QMenuBar>
#include <QSemaphore>
#include <QTest>

namespace velm::app {

namespace {

// A location source the test answers: locate() waits until the test releases it.
class HeldFixer : public LocationFixing {
public:
    // Starts with no permits, so locate() blocks until the test adds one. A permit added before
    // locate() gets here is kept, so the order of the two doesn't matter.
    QSemaphore release;
    QSemaphore entered;
    std::optional<LocationFix> fix;
    int error = LocationError::notFound;
    LocationFix locate() override
    {
        // Signalled before the wait: once the test has acquired this permit, the request is known
        // to be inside locate() and stays there until release.
        entered.release();
        release.acquire();
        // An empty fix selects the failure path, so a test for an error sets the code and leaves
        // fix alone.
        if (!fix)
            throw LocationError(error);
        return *fix;
    }
};

// Emits aboutToShow by name, so whatever is connected to it runs as if the menu were opening, yet
// no popup appears to block the test. Disabled actions are marked, as in "Remove Location (off)",
// so one list comparison covers texts, order and enabled state.
QStringList menuState(QMenu &menu)
{
    QMetaObject::invokeMethod(&menu, "aboutToShow");
    QStringList out;
    for (QAction *action : menu.actions())
        out << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    return out;
}

} // namespace

// Every test starts with openOnNote(), which gives it a new note, a window showing that note and a
// HeldFixer in place of the window's own location source.
class TestLocationCommands : public testbed::WindowTestCase {
    Q_OBJECT

    std::shared_ptr<HeldFixer> fixer;
    QString noteId;

    void openOnNote(bool trashed = false)
    {
        noteId = library->createNote(QString(), QStringLiteral("Walk")).id;
        if (trashed)
            library->trashNote(noteId);
        window = std::make_unique<MainWindow>(*library);
        // Shared with the window, so the test can still reach the semaphores after the window is
        // gone.
        fixer = std::make_shared<HeldFixer>();
        window->locationFixer = fixer;
        if (trashed)
            window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        window->selectNote(noteId);
        QCOMPARE(window->noteView->shownNoteId(), noteId);
    }
    LocationChip *chip() { return window->noteView->locationChip(); }

private slots:
    void addsTheLocation()
    {
        openOnNote();
        QMenu menu;
        window->addLocationActions(&menu);
        QCOMPARE(menuState(menu), (QStringList{"Add L&ocation", "Remove Location (off)"}));

        fixer->fix = LocationFix{-33.8688, 151.2093, 25, 1'700'000'000'000};
        window->addLocation(noteId);
        // From here until the release the request is held open, which lets the busy state be
        // checked without a race.
        QVERIFY(fixer->entered.tryAcquire(1, 5000));
        QVERIFY(chip()->isFinding());
        QVERIFY(window->isLocating());
        QCOMPARE(menuState(menu), (QStringList{"Add L&ocation (off)", "Remove Location (off)"}));
        // A second request while one runs is ignored.
        window->addLocation(noteId);
        // A second locate() would add another permit to entered; 50 ms gives it the chance to show
        // up.
        QVERIFY(!fixer->entered.tryAcquire(1, 50));

        fixer->release.release();
        // The macro keeps the event loop running while it waits, so a result handed over from the
        // other thread can be delivered.
        QTRY_VERIFY(!window->isLocating());
        QVERIFY(!chip()->isFinding());
        const auto stored = library->noteLocation(noteId);
        QVERIFY(stored);
        QCOMPARE(*stored, *payload::makeLocation(-33.8688, 151.2093, 25, 1'700'000'000'000, std::nullopt,
                                                 QStringLiteral("windows")));
        QCOMPARE(chip()->shownLocation(), stored);
        QCOMPARE(menuState(menu), (QStringList{"Replace with Current L&ocation", "Remove Location"}));

        window->removeLocation(noteId);
        QVERIFY(!library->noteLocation(noteId));
        QVERIFY(!chip()->shownLocation());
        QCOMPARE(menuState(menu), (QStringList{"Add L&ocation", "Remove Location (off)"}));
    }

    void failures_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        // The expected text for this row comes from the error itself, while the two rows below
        // spell theirs out and so pin the wording.
        QTest::newRow("denied") << int(LocationError::denied)
                                << LocationError(LocationError::denied).message();
        QTest::newRow("not found") << int(LocationError::notFound)
                                   << QStringLiteral(
                                          "Your location couldn't be found. Try again in a moment.");
        QTest::newRow("unavailable") << int(LocationError::unavailable)
                                     << QStringLiteral("Location isn't available on this PC.");
    }

    void failures()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        openOnNote();
        fixer->error = error;
        // In place before the request starts, so it is ready for the message box whenever that
        // opens.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->addLocation(noteId);
        // No wait for entered is needed: the permit stays in the semaphore until locate() takes
        // it.
        fixer->release.release();
        QTRY_VERIFY(!window->isLocating());
        QTRY_COMPARE(driver.texts, QStringList{text});
        QCOMPARE(driver.titles, QStringList{"Location"});
        QVERIFY(!chip()->isFinding());
        QVERIFY(!library->noteLocation(noteId));
    }

    // The store refuses when the note is gone by the time the fix arrives.
    void storeRefusal()
    {
        openOnNote();
        fixer->fix = LocationFix{10, 10, 10, 1'700'000'000'000};
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->addLocation(noteId);
        QVERIFY(fixer->entered.tryAcquire(1, 5000));
        // Both calls run while the fix is held back, so the note existed when the request began
        // and is gone when the location is to be stored.
        library->trashNote(noteId);
        library->deleteNoteForever(noteId);
        fixer->release.release();
        QTRY_VERIFY(!window->isLocating());
        QTRY_COMPARE(driver.texts, QStringList{"Couldn't add the location: No such note."});
    }

    void trashedNoteMenu()
    {
        openOnNote(true);
        QMenu menu;
        window->addLocationActions(&menu);
        QCOMPARE(menuState(menu), (QStringList{"Add L&ocation (off)", "Remove Location (off)"}));
        QVERIFY(chip()->isHidden());
    }

    // A fix that arrives after the window closed changes nothing and reaches nothing.
    // The window's Note menu carries the two location actions, and choosing the first one starts
    // the request for the open note.
    void noteMenuHoldsTheLocationActions()
    {
        openOnNote();
        QMenu *noteMenu = nullptr;
        // The text is compared with its ampersand, because QAction::text() keeps the mnemonic
        // marker.
        for (QAction *action : window->menuBar()->actions())
            if (action->menu() && action->text() == QLatin1String("&Note"))
                noteMenu = action->menu();
        QVERIFY(noteMenu);
        const QStringList state = menuState(*noteMenu);
        QVERIFY2(state.contains(QStringLiteral("Add L&ocation")), qPrintable(state.join(u'|')));
        QVERIFY(state.contains(QStringLiteral("Remove Location (off)")));

        fixer->fix = LocationFix{51.5, -0.12, 10, 1'700'000'000'000};
        for (QAction *action : noteMenu->actions())
            if (action->text() == QLatin1String("Add L&ocation"))
                action->trigger();
        QVERIFY(fixer->entered.tryAcquire(1, 5000));
        QVERIFY(window->isLocating());
        fixer->release.release();
        QTRY_VERIFY(!window->isLocating());
        QVERIFY(library->noteLocation(noteId).has_value());
    }

    void windowClosedMeanwhile()
    {
        openOnNote();
        fixer->fix = LocationFix{10, 10, 10, 1'700'000'000'000};
        window->addLocation(noteId);
        QVERIFY(fixer->entered.tryAcquire(1, 5000));
        // The window is destroyed while the request is still waiting in locate(); the release
        // below then lets it finish with no window left.
        window.reset();
        fixer->release.release();
        // Gives the released request time to end and its events time to arrive, so a late write
        // would be there for the last check to catch.
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QVERIFY(!library->noteLocation(noteId));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestLocationCommands)
#include "tst_locationcommands.moc"
