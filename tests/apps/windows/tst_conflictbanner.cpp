// The open note's conflict banner in the window: when it shows, what it says, and what its
// buttons do to the library through the sync service.
#include "windowtestbed.h"

#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "store/notes/preparation.h"
#include "sync/service/syncservice.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace tst_conflictbanner {

using namespace velm;
using namespace velm::app;

namespace {

// Makes the smallest document, one paragraph with one run of text, and takes the prepared note
// without asking whether there is one, so the text has to be one that can be prepared.
store::PreparedNote preparedText(const QString &text)
{
    const QJsonObject run{{"type", "text"}, {"text", text}};
    const QJsonObject paragraph{{"type", "paragraph"}, {"content", QJsonArray{run}}};
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
}

} // namespace

// The tests make a note, record a conflict straight in the library and then call openWindowOn, in
// this order, because the sync service reads the conflicts when it starts. Only
// conflictKeptBySaveShowsTheBanner records one later, and it has to tell the view so itself.
class TestConflictBanner : public testbed::WindowTestCase {
    Q_OBJECT

    std::unique_ptr<storage::SyncService> service;

    // The service is given a path and not the library object, so this must name the very file that
    // the current test's library was opened from; the number keeps the tests' files apart.
    QString libraryPath() const { return dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries)); }
    NoteView *view() const { return window->findChild<NoteView *>(); }
    // The banner is found through its text, as the label's parent. Null when there is no such
    // label, which shown() checks before it asks whether the banner is visible.
    QWidget *banner() const
    {
        QLabel *label = view()->findChild<QLabel *>(QStringLiteral("conflictText"));
        return label ? label->parentWidget() : nullptr;
    }
    // Finds a button by its object name; the names are also the values of the choice column in
    // settle_data.
    QPushButton *button(const char *name) const
    {
        return view()->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // The note as another device changed it, kept as a conflict of the note.
    void recordOtherVersion(const QString &noteId, const QString &title, const std::optional<QString> &device)
    {
        // The other version begins as a copy of the note's own payload and only the title is
        // changed, so it carries the same updatedAt as the note. shown() relies on this for the
        // time it expects. No device means that the other one is not known.
        store::SyncItem other = library->itemPayload(sync::Kind::note, noteId);
        QJsonObject payload = other.payload.toObject();
        payload.insert(QStringLiteral("title"), title);
        other.payload = payload;
        library->recordConflict(other, device);
    }

    // A window on the library, its sync service started as main starts it, showing the note.
    void openWindowOn(const QString &noteId, bool withService = true)
    {
        window = std::make_unique<MainWindow>(*library);
        if (withService) {
            service = std::make_unique<storage::SyncService>(std::nullopt);
            window->setSyncService(service.get(), libraryPath());
            // The spy is set up before the service starts, so the first signal can't be missed.
            QSignalSpy read(service.get(), &storage::SyncService::changed);
            service->start(window.get());
            QVERIFY(read.wait()); // the service reads the conflicts once the event loop runs
        }
        window->show();
        // Selected only after the conflicts were read, so the callers can check the banner at
        // once, without waiting.
        window->selectNote(noteId);
        QCOMPARE(view()->shownNoteId(), noteId);
    }

private slots:
    // An empty text means that the banner must stay hidden, and "-" stands for a device that isn't
    // known. {when} is filled in by the test, as it depends on the time of the run, the time zone
    // and the locale.
    void shown_data()
    {
        QTest::addColumn<QString>("conflictOn");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("withService");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::newRow("no conflict") << ""
                                     << "" << true << ""
                                     << "";
        // The name holds markup and a %2 on purpose: the tags must appear as characters, and the
        // %2 must not be taken for a place to fill in when the sentence is put together.
        QTest::newRow("named device, shown as it is")
            << "note"
            << "Ann's <b>PC</b> %2" << true
            << "This note was also changed on “Ann's <b>PC</b> %2” at {when}. That version is in its history."
            << "Replace this version with the one from Ann's <b>PC</b> %2; this one stays in the history";
        QTest::newRow("device not known")
            << "note"
            << "-" << true << "This note was also changed on another device at {when}. That version is in its history."
            << "Replace this version with the one from the other device; this one stays in the history";
        QTest::newRow("another note's conflict") << "other"
                                                 << "Laptop" << true << ""
                                                 << "";
        // An id alone is not enough to match: a conflict of another kind with the same id must
        // leave the note's banner hidden.
        QTest::newRow("a notebook with the note's id") << "notebook"
                                                       << "Laptop" << true << ""
                                                       << "";
        // The conflict is in the library here too, but the window learns of it through the
        // service, so without one nothing shows.
        QTest::newRow("no sync service") << "note"
                                         << "Laptop" << false << ""
                                         << "";
    }

    void shown()
    {
        QFETCH(QString, conflictOn);
        QFETCH(QString, device);
        QFETCH(bool, withService);
        QFETCH(QString, text);
        QFETCH(QString, tip);

        const QString id = library->createNote({}, QStringLiteral("Mine"), preparedText("ours")).id;
        const QString other = library->createNote({}, QStringLiteral("Other"), preparedText("x")).id;
        const std::optional<QString> name = device == u"-" ? std::nullopt : std::optional<QString>(device);
        if (conflictOn == u"note") {
            recordOtherVersion(id, QStringLiteral("Theirs"), name);
        } else if (conflictOn == u"other") {
            recordOtherVersion(other, QStringLiteral("Theirs"), name);
        } else if (conflictOn == u"notebook") {
            // Recorded by hand, since recordOtherVersion makes conflicts of notes only.
            store::SyncItem notebook;
            notebook.kind = sync::Kind::notebook;
            notebook.id = id;
            notebook.payload = QJsonObject{{"name", "Work"}};
            library->recordConflict(notebook, name);
        }
        openWindowOn(id, withService);

        QVERIFY(banner());
        QCOMPARE(banner()->isVisible(), !text.isEmpty());
        if (text.isEmpty())
            return;
        auto *label = view()->findChild<QLabel *>(QStringLiteral("conflictText"));
        // The text format is checked as well as the text, because a label that guesses its format
        // would read the tags in the device's name as markup while text() stays the same.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // When the other device changed it, as its version says: two devices of one name differ in it.
        const QString changedAt =
            library->itemPayload(sync::Kind::note, id).payload.toObject().value(QStringLiteral("updatedAt")).toString();
        // Makes sure the time can be read before it is dereferenced below. It comes from the note
        // itself, whose updatedAt the recorded version copied.
        QVERIFY(time::parseIsoUtc(changedAt));
        const QString when = QLocale().toString(QDateTime::fromMSecsSinceEpoch(*time::parseIsoUtc(changedAt)).toLocalTime(),
                                                QLocale::ShortFormat);
        // replace() and not arg(), which would take the %2 in the device's name for its own place
        // marker.
        QCOMPARE(label->text(), QString(text).replace(QStringLiteral("{when}"), when));
        QCOMPARE(button("useOtherVersion")->toolTip(), tip);

        // Another note without a conflict hides it; coming back shows it again.
        window->selectNote(other);
        // Checked without waiting: the conflicts are already read, so changing the note is enough
        // to decide.
        QVERIFY(!banner()->isVisible());
        window->selectNote(id);
        QVERIFY(banner()->isVisible());
    }

    // A version that says nothing of when it was changed: the banner names the device alone.
    void bannerWithoutTheOtherTime()
    {
        const QString id = library->createNote({}, QStringLiteral("Mine"), preparedText("ours")).id;
        store::SyncItem other = library->itemPayload(sync::Kind::note, id);
        QJsonObject payload = other.payload.toObject();
        // The field is taken out, not emptied. The sentence then has to lose its "at" as well, not
        // only the time.
        payload.remove(QStringLiteral("updatedAt"));
        other.payload = payload;
        library->recordConflict(other, QStringLiteral("Laptop"));
        openWindowOn(id);
        QCOMPARE(view()->findChild<QLabel *>(QStringLiteral("conflictText"))->text(),
                 QStringLiteral("This note was also changed on “Laptop”. That version is in its history."));
    }

    // A save that keeps the other version as a conflict shows the banner at once.
    void conflictKeptBySaveShowsTheBanner()
    {
        const QString id = library->createNote({}, QStringLiteral("Mine"), preparedText("ours")).id;
        // The window is opened before the conflict exists, so the service's first reading finds
        // none and the banner can appear only through the signal sent below.
        openWindowOn(id);
        QVERIFY(!banner()->isVisible());
        recordOtherVersion(id, QStringLiteral("Theirs"), QStringLiteral("Laptop"));
        emit view()->conflictKept();
        // The sync service reads the conflicts again on its own thread.
        QTRY_VERIFY(banner()->isVisible());
    }

    // "stored" is the title in the library and "shown" the one in the title field. They differ in
    // the first row: after keeping this version the library still says "Mine" while the typed
    // title stands in the field.
    void settle_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QString>("warning");
        QTest::newRow("keep this version") << "keepThisVersion"
                                           << "Mine"
                                           << "Mine edited" << true << "";
        QTest::newRow("use the other") << "useOtherVersion"
                                       << "Theirs"
                                       << "Theirs" << true << "";
        // Nothing is settled here: the conflict and its banner stay, but the typed title has been
        // stored, so both columns say "Mine edited".
        QTest::newRow("the other version is a deletion")
            << "useOtherVersion"
            << "Mine edited"
            << "Mine edited" << false
            << "That version refers to something not on this PC yet. Try again after the next sync.";
    }

    // The buttons settle the conflict in the library; an edit not yet stored goes in first.
    void settle()
    {
        QFETCH(QString, choice);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(bool, resolved);
        QFETCH(QString, warning);

        const QString id = library->createNote({}, QStringLiteral("Mine"), preparedText("ours")).id;
        if (warning.isEmpty()) {
            recordOtherVersion(id, QStringLiteral("Theirs"), QStringLiteral("Laptop"));
        } else {
            // A deletion is an item with a kind and an id but no payload.
            store::SyncItem deleted;
            deleted.kind = sync::Kind::note;
            deleted.id = id;
            library->recordConflict(deleted, QStringLiteral("Laptop"));
        }
        openWindowOn(id);
        QVERIFY(banner()->isVisible());

        // Typed through key events, as a user does it, and not set on the field. The check after
        // it makes sure that the edit is still unsaved when the button is clicked, which is the
        // case this test is about.
        auto *title = view()->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        title->setFocus();
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("Mine edited"));
        QVERIFY(view()->hasUnsavedEdits());

        QTest::mouseClick(button(choice.toLatin1().constData()), Qt::LeftButton);

        // The sync service settles it on its own thread and tells the window when it is done.
        const auto told = [] {
            // Gives the text of the first message box on screen, or an empty one when there is
            // none, so rows with and without a warning go through the same comparison.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    return box->text();
            return QString();
        };
        // Where no warning is expected this passes at once, perhaps before the service is done;
        // the waiting comparisons below then catch its result. They poll because the library, the
        // title field and the banner need not change at the same moment.
        QTRY_COMPARE(told(), warning);
        QTRY_COMPARE(library->noteSummary(id).title, stored);
        QTRY_COMPARE(title->text(), shown);
        QTRY_COMPARE(library->conflicts().empty(), resolved);
        QTRY_COMPARE(banner()->isVisible(), !resolved);
        // A box left open would be found by told() in a later row and taken for that row's
        // warning.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->close();
        if (choice == u"useOtherVersion" && resolved) {
            // The edit was stored before the other version replaced it, and stays in the history.
            bool kept = false;
            // The typed title can be in the history only if it was stored before the other version
            // took its place; had the click dropped the edit, the title field would look just the
            // same.
            for (const store::NoteRevision &revision : library->revisions(id))
                kept = kept || revision.title == u"Mine edited";
            QVERIFY(kept);
        }
    }
};

VELM_TEST_MAIN(TestConflictBanner)

#include "tst_conflictbanner.moc"

} // namespace tst_conflictbanner
