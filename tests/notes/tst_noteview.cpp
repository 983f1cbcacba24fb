// The note view: showing a note, storing edits 400 ms after the last one, retrying failed stores,
// reloading without losing typing, and the states of notes that can't be edited.
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"

#include "editor/companions/findbar.h"
#include "editor/companions/formatbar.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/tablebands.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/json.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QMenu>
#include <QTextFrame>
#include <QTextTable>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QFocusEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_noteview {

using namespace velm;

namespace {

store::PreparedNote preparedText(const QString &body)
{
    QJsonArray content;
    for (const QString &line : body.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
}

QTimer *timerOf(app::NoteView &view, int interval)
{
    for (QTimer *timer : view.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->interval() == interval)
            return timer;
    return nullptr;
}

// Runs a timer's time-out now, as the event loop would when it expires.
bool expire(QTimer *timer)
{
    if (!timer || !timer->isActive())
        return false;
    timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

QString statusOf(app::NoteView &view)
{
    return view.findChild<QLabel *>(QStringLiteral("saveStatus"))->text();
}

QString storedText(store::Library &library, const QString &noteId)
{
    return library.note(noteId).summary.snippet;
}

QByteArray storedJson(store::Library &library, const QString &noteId)
{
    return json::compact(library.note(noteId).document.toJson());
}

QByteArray shownJson(editor::NoteEditor &editor)
{
    QString error;
    const std::optional<doc::Node> document = editor.document(&error);
    return document ? json::compact(document->toJson()) : error.toUtf8();
}

// Lines enough for a note past the size whose saves are prepared off the GUI thread.
QString longBody()
{
    QStringList lines;
    for (int i = 0; lines.size() * 60 < app::NoteView::backgroundSaveFrom + 6000; ++i)
        lines.append(QStringLiteral("Line %1 of a long note, written to be stored in the background.").arg(i));
    return lines.join(u'\n');
}

} // namespace

class TestNoteView : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<app::NoteView> view;
    int opened = 0;

    QString makeNote(const QString &title, const QString &body)
    {
        return library->createNote(QString(), title, preparedText(body)).id;
    }

    editor::NoteEditor *editor() { return view->editor(); }

    // Puts the caret at the end of the text and types there.
    void typeAtEnd(const QString &text)
    {
        editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor(), text);
    }

    void refuseStores(bool refuse)
    {
        store::execute(library->database(),
                       refuse ? QStringLiteral("ALTER TABLE note_documents RENAME TO held")
                              : QStringLiteral("ALTER TABLE held RENAME TO note_documents"));
    }

private slots:
    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        resources = std::make_unique<app::ResourceLibrary>(*library);
        view = std::make_unique<app::NoteView>(*library, resources.get());
        view->resize(700, 500);
        view->show();
    }

    void cleanup()
    {
        view.reset();
        resources.reset();
        library.reset();
    }

    void typingIsStoredOnceAfterTheLastEdit()
    {
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        view->showNote(id);
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Milk"));
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        QTimer *saveTimer = timerOf(*view, 400);
        QVERIFY(saveTimer);
        for (const QChar c : QStringLiteral(" and eggs")) {
            typeAtEnd(c);
            // Each keystroke starts the wait again; nothing is stored meanwhile.
            QVERIFY(saveTimer->isActive());
            QVERIFY(saveTimer->isSingleShot());
            QCOMPARE(saved.count(), 0);
        }
        QCOMPARE(statusOf(*view), QStringLiteral("Editing"));
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk"));
        QVERIFY(expire(saveTimer));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.first().first().value<store::NoteSummary>().id, id);
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk and eggs"));
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
        QVERIFY(!view->hasUnsavedEdits());

        // Nothing pending: true, and the status stays as it was.
        QVERIFY(view->save());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
    }

    void titleEditsAreStored()
    {
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        view->showNote(id);
        auto *title = view->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        title->setFocus();
        title->end(false);
        QTest::keyClicks(title, QStringLiteral(" B"));
        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(library->noteSummary(id).title, QStringLiteral("Plan B"));
    }

    // In a narrow window a long title shows its beginning whenever it isn't being typed in: as the
    // note opens, and after typing at its end and leaving with Return or Tab; leaving for another
    // window keeps the caret where typing stopped.
    void aLongTitleShowsItsBeginning()
    {
        view->resize(260, 400);
        const QString longTitle = QStringLiteral("Shopping list for the whole long weekend away");
        const QString id = makeNote(longTitle, QStringLiteral("Milk"));
        view->showNote(id);
        auto *title = view->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        QVERIFY(title->fontMetrics().horizontalAdvance(longTitle) > title->width());
        QCOMPARE(title->cursorPosition(), 0);

        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        title->setFocus(Qt::MouseFocusReason);
        title->end(false);
        QTest::keyClicks(title, QStringLiteral(" trip"));
        QFocusEvent toAnotherWindow(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(title, &toAnotherWindow);
        QCOMPARE(title->cursorPosition(), int(title->text().size()));

        QTest::keyClick(title, Qt::Key_Return);
        QVERIFY(!title->hasFocus());
        QCOMPARE(title->cursorPosition(), 0);
        QCOMPARE(title->text(), longTitle + QStringLiteral(" trip"));

        title->setFocus(Qt::MouseFocusReason);
        title->end(false);
        QTest::keyClick(title, Qt::Key_Tab);
        QVERIFY(!title->hasFocus());
        QCOMPARE(title->cursorPosition(), 0);
    }

    void failedStoreIsRetried()
    {
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        view->showNote(id);
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        typeAtEnd(QStringLiteral("!"));
        refuseStores(true);
        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(statusOf(*view), QStringLiteral("Not saved — will retry"));
        QVERIFY(view->hasUnsavedEdits());
        QCOMPARE(saved.count(), 0);
        QTimer *retry = timerOf(*view, 3000);
        QVERIFY(retry && retry->isActive() && retry->isSingleShot());

        refuseStores(false);
        QVERIFY(expire(retry));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk!"));
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
        QVERIFY(!timerOf(*view, 3000)->isActive());
    }

    // A change that reached the note from another device while the user typed at the same place:
    // their typing stands in the merge, and the other version is kept whole as a conflict (and in
    // the note's history).
    void outsideChangeWhileTyping()
    {
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        view->showNote(id);
        typeAtEnd(QStringLiteral(" and eggs"));
        store::SyncItem received = library->itemPayloadOf(sync::Kind::note, id);
        QJsonObject payload = received.payload.toObject();
        payload.insert(QStringLiteral("document"),
                       preparedText(QStringLiteral("Milk and bread")).document.toJson());
        received.payload = payload;
        QVERIFY(library->applyRemoteItem(received));
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk and bread"));
        QSignalSpy kept(view.get(), &app::NoteView::conflictKept);

        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(kept.count(), 1);
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Milk and eggs"));
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk and eggs"));
        const auto conflicts = library->conflicts();
        QCOMPARE(conflicts.size(), size_t(1));
        QCOMPARE(conflicts.front().itemId, id);
        const QString theirs = QString::fromUtf8(preparedText(QStringLiteral("Milk and bread")).documentJson);
        QCOMPARE(store::queryValue(
                     library->database(),
                     QStringLiteral("SELECT json_extract(payload, '$.document') FROM sync_conflicts"))
                     .toString(),
                 theirs);
        QCOMPARE(
            store::queryValue(library->database(),
                              QStringLiteral("SELECT document_json FROM note_revisions WHERE note_id = ? AND "
                                             "reason = 'conflict'"),
                              {id})
                .toString(),
            theirs);

        // A reload shows the typing and leaves nothing to save; the next save stands on the
        // merged version and keeps no further conflict.
        view->reload();
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Milk and eggs"));
        QVERIFY(!view->hasUnsavedEdits());
        typeAtEnd(QStringLiteral("!"));
        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(kept.count(), 1);
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk and eggs!"));
        QCOMPARE(store::queryValue(library->database(),
                                   QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {id})
                     .toInt(),
                 0);
    }

    // A save that merges with a version from elsewhere shows the merge at once, and the caret
    // stays on its character though text arrived before it; typing goes on there.
    void mergedSaveKeepsTheCaret()
    {
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk\nBread"));
        view->showNote(id);
        QTextCursor cursor = editor()->textCursor();
        cursor.setPosition(7); // Milk / Br|ead
        editor()->setTextCursor(cursor);
        QTest::keyClicks(editor(), QStringLiteral("X"));
        store::SyncItem received = library->itemPayloadOf(sync::Kind::note, id);
        QJsonObject payload = received.payload.toObject();
        payload.insert(QStringLiteral("document"), preparedText(QStringLiteral("Fresh milk\nBread")).document.toJson());
        received.payload = payload;
        QVERIFY(library->applyRemoteItem(received));
        QSignalSpy kept(view.get(), &app::NoteView::conflictKept);

        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(kept.count(), 0);
        QVERIFY(library->conflicts().empty());
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Fresh milk\nBrXead"));
        QCOMPARE(editor()->textCursor().position(), 14);
        QCOMPARE(storedJson(*library, id), shownJson(*editor()));

        QTest::keyClicks(editor(), QStringLiteral("Y"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Fresh milk\nBrXYead"));
        view->reload();
        QCOMPARE(storedText(*library, id), QStringLiteral("Fresh milk BrXYead"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Fresh milk\nBrXYead"));
        QCOMPARE(storedJson(*library, id), shownJson(*editor()));
        QVERIFY(library->conflicts().empty());
    }

    // The user types at the end of a paragraph while a pass, on the sync worker's own connection,
    // writes another device's edit of the same paragraph. The save merges word by word: an edit
    // elsewhere in the paragraph joins the typing; one at the same place leaves the typing
    // standing and the other version kept whole. What the view shows is what is stored, and a
    // reload shows it again.
    void aPassEditsTheParagraphBeingTyped_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a word typed over there")
            << "We meet on tuesday at noon\nBring the slides" << "We meet on tuesday at noon sharp\nBring the slides"
            << false;
        QTest::newRow("words typed at the same place there")
            << "We meet on monday at noon today\nBring the slides"
            << "We meet on monday at noon sharp\nBring the slides" << true;
        QTest::newRow("the paragraph rewritten there")
            << "Lunch is cancelled\nBring the slides"
            << "Lunch is cancelled\nWe meet on monday at noon sharp\nBring the slides" << false;
    }
    void aPassEditsTheParagraphBeingTyped()
    {
        QFETCH(QString, theirs);
        QFETCH(QString, shown);
        QFETCH(bool, kept);
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("We meet on monday at noon\nBring the slides"));
        view->showNote(id);
        editor()->setFocus();
        QTest::keyClick(editor(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(editor(), Qt::Key_End);
        QTest::keyClicks(editor(), QStringLiteral(" sharp"));

        {
            const auto worker = store::Library::open(library->database().databaseName());
            store::SyncItem received = worker->itemPayloadOf(sync::Kind::note, id);
            QJsonObject payload = received.payload.toObject();
            payload.insert(QStringLiteral("document"), preparedText(theirs).document.toJson());
            received.payload = payload;
            QVERIFY(worker->applyRemoteItem(received));
        }
        QSignalSpy keptSpy(view.get(), &app::NoteView::conflictKept);
        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
        QCOMPARE(editor()->toPlainText(), shown);
        QCOMPARE(storedJson(*library, id), shownJson(*editor()));
        QCOMPARE(keptSpy.count(), kept ? 1 : 0);
        QCOMPARE(library->conflicts().size(), size_t(kept ? 1 : 0));
        if (kept)
            QVERIFY(store::queryValue(library->database(), QStringLiteral("SELECT payload FROM sync_conflicts"))
                        .toString()
                        .contains(QStringLiteral("today")));

        const QByteArray before = shownJson(*editor());
        view->reload();
        QCOMPARE(editor()->toPlainText(), shown);
        QCOMPARE(shownJson(*editor()), before);
        QCOMPARE(storedJson(*library, id), before);
        QVERIFY(!view->hasUnsavedEdits());
    }

    void reloadStoresTypingFirst_data()
    {
        QTest::addColumn<bool>("editorFocused");
        QTest::newRow("caret in the editor") << true;
        QTest::newRow("focus elsewhere") << false;
    }

    void reloadStoresTypingFirst()
    {
        QFETCH(bool, editorFocused);
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk\nBread"));
        view->showNote(id);
        view->activateWindow();
        QTextCursor cursor = editor()->textCursor();
        cursor.setPosition(4);
        editor()->setTextCursor(cursor);
        QTest::keyClicks(editor(), QStringLiteral("y"));
        if (editorFocused)
            editor()->setFocus();
        else
            view->findChild<QLineEdit *>(QStringLiteral("noteTitle"))->setFocus();
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);

        view->reload();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(library->note(id).summary.snippet, QStringLiteral("Milky Bread"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("Milky\nBread"));
        QCOMPARE(editor()->textCursor().position(), 5);
        QVERIFY(!view->hasUnsavedEdits());
        QVERIFY(!timerOf(*view, 400)->isActive());
        if (QApplication::focusWidget())
            QCOMPARE(editor()->hasFocus(), editorFocused);
    }

    // A long note's save is prepared on a worker from a snapshot, so the window isn't held while
    // the document is made; what it stores is what the editor showed at the snapshot, an edit
    // made meanwhile is stored by the next save, showing another note or closing the view waits
    // for it, and a store that fails says so and is retried.
    void longNotesAreStoredFromASnapshot_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("typing") << QStringLiteral("typing");
        QTest::newRow("another note shown") << QStringLiteral("another note");
        QTest::newRow("view closed") << QStringLiteral("closed");
        QTest::newRow("store refuses") << QStringLiteral("refused");
    }

    void longNotesAreStoredFromASnapshot()
    {
        QFETCH(QString, meanwhile);
        const QString id = makeNote(QStringLiteral("Long"), longBody());
        const QString other = makeNote(QStringLiteral("Other"), QStringLiteral("b"));
        view->showNote(id);
        QVERIFY(editor()->QTextEdit::document()->characterCount() >= app::NoteView::backgroundSaveFrom);
        const QByteArray loaded = storedJson(*library, id);
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        typeAtEnd(QStringLiteral("!"));
        const QByteArray atSnapshot = shownJson(*editor());
        QVERIFY(expire(timerOf(*view, 400)));
        // Still being prepared: nothing stored, and the note still counts as edited. The worker's
        // result is taken in by the event loop, which hasn't run yet.
        QCOMPARE(saved.count(), 0);
        QCOMPARE(storedJson(*library, id), loaded);
        QVERIFY(view->hasUnsavedEdits());
        // Refused only now: with the table gone, reading the stored note fails as well.
        if (meanwhile == u"refused")
            refuseStores(true);

        if (meanwhile == u"another note") {
            view->showNote(other);
            QCOMPARE(view->shownNoteId(), other);
            QCOMPARE(storedJson(*library, id), atSnapshot);
            QCOMPARE(editor()->toPlainText(), QStringLiteral("b"));
            return;
        }
        if (meanwhile == u"closed") {
            view.reset();
            QCOMPARE(storedJson(*library, id), atSnapshot);
            return;
        }
        if (meanwhile == u"refused") {
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(*view), QStringLiteral("Not saved — will retry"), 60000);
            QCOMPARE(saved.count(), 0);
            QVERIFY(view->hasUnsavedEdits());
            QTimer *retry = timerOf(*view, 3000);
            QVERIFY(retry && retry->isActive());
            refuseStores(false);
            QVERIFY(expire(retry));
            QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
            QCOMPARE(storedJson(*library, id), atSnapshot);
            QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
            QVERIFY(!view->hasUnsavedEdits());
            return;
        }
        if (meanwhile == u"typing")
            typeAtEnd(QStringLiteral("?"));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QCOMPARE(storedJson(*library, id), atSnapshot);
        if (meanwhile == u"nothing") {
            QVERIFY(!view->hasUnsavedEdits());
            QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
            return;
        }
        // The later edit is saved next, with no further key: its own autosave may already have
        // come while the first save was in flight, or be on its way.
        QVERIFY(view->hasUnsavedEdits());
        QCOMPARE(statusOf(*view), QStringLiteral("Editing"));
        if (QTimer *next = timerOf(*view, 400); next->isActive())
            QVERIFY(expire(next));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
        QCOMPARE(storedJson(*library, id), shownJson(*editor()));
        QVERIFY(storedJson(*library, id).contains("background.!?"));
        QVERIFY(!view->hasUnsavedEdits());
    }

    // A version from elsewhere arrives while a long note's save is prepared and the user types
    // on: the snapshot is merged with it and stored, and the typing since is merged into the
    // editor and stored by the next save; nothing is lost. Typing that meets the received change
    // wins there, and the received version is then kept as a conflict.
    void outsideChangeWhileALongSaveIsPrepared_data()
    {
        QTest::addColumn<bool>("typeAtStart");
        QTest::newRow("typing apart") << false;
        QTest::newRow("typing where the change arrived") << true;
    }
    void outsideChangeWhileALongSaveIsPrepared()
    {
        QFETCH(bool, typeAtStart);
        const QString id = makeNote(QStringLiteral("Long"), longBody());
        view->showNote(id);
        QJsonObject changed = library->note(id).document.toJson();
        QJsonArray content = changed.value(QStringLiteral("content")).toArray();
        QJsonObject first = content.first().toObject();
        const QString firstLine =
            first.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
        first.insert(QStringLiteral("content"),
                     QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("Changed elsewhere ") + firstLine}}});
        content.replace(0, first);
        changed.insert(QStringLiteral("content"), content);

        typeAtEnd(QStringLiteral("!"));
        store::SyncItem received = library->itemPayloadOf(sync::Kind::note, id);
        QJsonObject payload = received.payload.toObject();
        payload.insert(QStringLiteral("document"), changed);
        received.payload = payload;
        QVERIFY(library->applyRemoteItem(received));
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        QSignalSpy kept(view.get(), &app::NoteView::conflictKept);
        QVERIFY(expire(timerOf(*view, 400)));
        if (typeAtStart) {
            editor()->moveCursor(QTextCursor::Start);
            QTest::keyClicks(editor(), QStringLiteral("Mine "));
        } else {
            typeAtEnd(QStringLiteral("?"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        // The snapshot and the received version merged cleanly.
        const QString stored = library->note(id).summary.snippet;
        QVERIFY2(stored.startsWith(QStringLiteral("Changed elsewhere")), qPrintable(stored));
        QCOMPARE(kept.count(), typeAtStart ? 1 : 0);
        QCOMPARE(library->conflicts().size(), size_t(typeAtStart ? 1 : 0));
        if (typeAtStart) {
            // What was stored, the received change included, is what was kept.
            QVERIFY(store::queryValue(library->database(),
                                      QStringLiteral("SELECT json_extract(payload, '$.document') FROM sync_conflicts"))
                        .toString()
                        .contains(QStringLiteral("Changed elsewhere")));
            QVERIFY(editor()->toPlainText().startsWith(QStringLiteral("Mine ")));
        } else {
            QVERIFY(editor()->toPlainText().startsWith(QStringLiteral("Changed elsewhere Line 0 ")));
        }
        QVERIFY(editor()->toPlainText().endsWith(typeAtStart ? QStringLiteral("background.!")
                                                             : QStringLiteral("background.!?")));
        QVERIFY(view->hasUnsavedEdits());
        if (QTimer *next = timerOf(*view, 400); next->isActive())
            QVERIFY(expire(next));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
        QCOMPARE(kept.count(), typeAtStart ? 1 : 0);
        QCOMPARE(storedJson(*library, id), shownJson(*editor()));
        QVERIFY(!view->hasUnsavedEdits());
    }

    void switchingNotesStoresThePreviousOne()
    {
        const QString first = makeNote(QStringLiteral("One"), QStringLiteral("a"));
        const QString second = makeNote(QStringLiteral("Two"), QStringLiteral("b"));
        view->showNote(first);
        typeAtEnd(QStringLiteral("x"));
        view->showNote(second);
        QCOMPARE(storedText(*library, first), QStringLiteral("ax"));
        QCOMPARE(storedText(*library, second), QStringLiteral("b"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("b"));
        QVERIFY(!timerOf(*view, 400)->isActive());
    }

    // The find bar belongs to the note it searched: opening another note closes it and its
    // highlights.
    void findBarClosesWhenAnotherNoteOpens()
    {
        const QString first = makeNote(QStringLiteral("One"), QStringLiteral("apple pie"));
        const QString second = makeNote(QStringLiteral("Two"), QStringLiteral("apple tart"));
        view->showNote(first);
        QTest::keyClick(editor(), Qt::Key_Home);
        view->findBar()->openBar(false);
        QTest::keyClicks(view->findBar()->findChild<QLineEdit *>(), QStringLiteral("apple"));
        QCOMPARE(view->findBar()->countText(), QStringLiteral("1 of 1"));
        QCOMPARE(editor()->extraSelections().size(), 1);
        view->showNote(second);
        QVERIFY(view->findBar()->isHidden());
        QVERIFY(editor()->extraSelections().isEmpty());
        QVERIFY(view->formatBar()->isVisible());
    }

    // The library refuses every write to notes (as a full disk or a read-only file would) while
    // the user switches to another note: the typing stays on screen and unsaved, the view stays on
    // its note and says so, and once the library takes writes again the retry stores it.
    void switchingWhileStoresFailKeepsTheTyping_data()
    {
        QTest::addColumn<bool>("toEmpty");
        QTest::newRow("to another note") << false;
        QTest::newRow("to no note") << true;
    }

    void switchingWhileStoresFailKeepsTheTyping()
    {
        QFETCH(bool, toEmpty);
        const QString first = makeNote(QStringLiteral("One"), QStringLiteral("a"));
        const QString second = makeNote(QStringLiteral("Two"), QStringLiteral("b"));
        view->showNote(first);
        typeAtEnd(QStringLiteral("xyz"));
        store::execute(library->database(),
                       QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes "
                                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
        QSignalSpy shown(view.get(), &app::NoteView::paperShown);

        view->showNote(toEmpty ? QString() : second);
        QCOMPARE(view->shownNoteId(), first);
        QCOMPARE(editor()->toPlainText(), QStringLiteral("axyz"));
        QVERIFY(view->hasUnsavedEdits());
        QCOMPARE(statusOf(*view), QStringLiteral("Not saved — will retry"));
        QCOMPARE(shown.count(), 0);
        QCOMPARE(storedText(*library, first), QStringLiteral("a"));
        // Asking again while the library still refuses changes nothing either.
        view->showNote(second);
        QCOMPARE(view->shownNoteId(), first);
        QCOMPARE(editor()->toPlainText(), QStringLiteral("axyz"));

        // More typing goes on the same note and is kept with the rest.
        typeAtEnd(QStringLiteral("!"));
        store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse"));
        QVERIFY(expire(timerOf(*view, 400)));
        QCOMPARE(storedText(*library, first), QStringLiteral("axyz!"));
        QVERIFY(!view->hasUnsavedEdits());

        view->showNote(second);
        QCOMPARE(view->shownNoteId(), second);
        QCOMPARE(editor()->toPlainText(), QStringLiteral("b"));
    }

    void notesThatCantBeEdited_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("bannerText");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("editable");
        QTest::newRow("ordinary") << "text" << QString() << QString() << true;
        QTest::newRow("in the Trash") << "trash"
                                      << "This note is in the Trash."
                                      << "Restore" << false;
        QTest::newRow("gone") << "gone"
                              << "This note can't be opened." << QString() << false;
        QTest::newRow("paper") << "paper"
                               << "This is a Paper Note. Paper Notes open in a later version of Velmora; their pages "
                                  "are kept as they are."
                               << QString() << false;
        QTest::newRow("no note") << "none" << QString() << QString() << false;
    }

    void notesThatCantBeEdited()
    {
        QFETCH(QString, state);
        QFETCH(QString, bannerText);
        QFETCH(QString, button);
        QFETCH(bool, editable);
        QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        if (state == u"trash")
            library->trashNote(id);
        else if (state == u"gone")
            id = QStringLiteral("018f0000-0000-7000-8000-00000000dead");
        else if (state == u"none")
            id.clear();
        else if (state == u"paper")
            store::execute(library->database(),
                           QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"), {id});
        QSignalSpy shown(view.get(), &app::NoteView::paperShown);
        QSignalSpy restore(view.get(), &app::NoteView::restoreRequested);
        view->showNote(id);
        QCOMPARE(shown.count(), 1);

        auto *banner = view->findChild<QWidget *>(QStringLiteral("banner"));
        QCOMPARE(banner->isVisible(), !bannerText.isEmpty());
        if (!bannerText.isEmpty())
            QCOMPARE(banner->findChild<QLabel *>()->text(), bannerText);
        auto *restoreButton = banner->findChild<QPushButton *>();
        QCOMPARE(restoreButton->isVisible(), !button.isEmpty());
        if (!button.isEmpty()) {
            QCOMPARE(restoreButton->text(), button);
            restoreButton->click();
            QCOMPARE(restore.count(), 1);
            QCOMPARE(restore.first().first().toString(), id);
        }

        auto *title = view->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        QCOMPARE(title->isVisible(), state != u"none");
        QCOMPARE(!editor()->isReadOnly(), editable);
        QCOMPARE(!title->isReadOnly(), editable);
        QCOMPARE(view->formatBar()->isVisible(), editable);
        // Typing into a note that can't be edited stores nothing.
        editor()->insertPlainText(QStringLiteral("x"));
        QCOMPARE(view->hasUnsavedEdits(), editable);
        QVERIFY(view->save());
    }

    void aTableMadeAgainIsStoredWhole_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("saved meanwhile") << false;
        // As when a sync pass brings a change of the note shown.
        QTest::newRow("reloaded meanwhile") << true;
    }

    // A table command that makes every band of a large table again lets the window paint
    // between bands; a save that comes meanwhile (the autosave's, or another's) stores nothing of
    // the table half made, a reload leaves the note being made as it is, and the note is stored
    // whole once the command has ended.
    void aTableMadeAgainIsStoredWhole()
    {
        QFETCH(bool, reload);
        const int bandRows = std::exchange(editor::tableBandRows, 4);
        const int minRows = std::exchange(editor::bandedTableMinRows, 8);
        const int delay = std::exchange(editor::tableProgressDelayMs, 0);
        const int slice = std::exchange(editor::tableProgressSliceMs, 0);
        QJsonArray rows;
        for (int r = 0; r < 40; ++r) {
            QJsonArray cells;
            for (int c = 0; c < 3; ++c) {
                const QJsonObject paragraph{
                    {"type", "paragraph"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("r%1c%2").arg(r).arg(c)}}}}};
                cells.append(QJsonObject{{"type", "tableCell"}, {"content", QJsonArray{paragraph}}});
            }
            rows.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
        }
        const QJsonObject table{{"type", "table"}, {"content", rows}};
        const QString id = library->createNote(
            QString(), QStringLiteral("Table"),
            *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{table}}})).id;
        view->showNote(id);
        const QByteArray original = storedJson(*library, id);
        QTextTable *band = nullptr;
        for (QTextFrame *frame : editor()->QTextEdit::document()->rootFrame()->childFrames())
            band = band ? band : qobject_cast<QTextTable *>(frame);
        QVERIFY(band);
        QVERIFY(editor::BandedTable(band).isBanded());
        QMenu menu;
        editor()->tableMenu(menu, band, band->cellAt(1, 1));
        QAction *insert = nullptr;
        for (QAction *action : menu.actions())
            insert = action->text() == QStringLiteral("Insert Column Right") ? action : insert;
        QVERIFY(insert);
        QTimer *saveTimer = timerOf(*view, 400);
        QVERIFY(saveTimer);
        bool running = false;
        int stops = 0;
        QList<QByteArray> storedMeanwhile;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            if (!running)
                return;
            ++stops;
            if (reload) {
                view->reload();
            } else {
                expire(saveTimer);
                view->save();
            }
            storedMeanwhile.append(storedJson(*library, id));
        });
        probe.start();
        running = true;
        insert->trigger();
        running = false;
        probe.stop();
        editor::tableBandRows = bandRows;
        editor::bandedTableMinRows = minRows;
        editor::tableProgressDelayMs = delay;
        editor::tableProgressSliceMs = slice;
        QVERIFY(stops > 0);
        for (const QByteArray &stored : std::as_const(storedMeanwhile))
            QCOMPARE(stored, original);
        QVERIFY(view->hasUnsavedEdits());
        QVERIFY(view->save());
        const QByteArray stored = storedJson(*library, id);
        QVERIFY(stored != original);
        QCOMPARE(stored, shownJson(*editor()));
    }

    void checkpointsGoToTheHistory_data()
    {
        QTest::addColumn<bool>("largePaste");
        QTest::addColumn<QString>("reason");
        QTest::newRow("large paste") << true << "large_paste";
        QTest::newRow("destructive change") << false << "destructive_change";
    }

    void checkpointsGoToTheHistory()
    {
        QFETCH(bool, largePaste);
        QFETCH(QString, reason);
        const QString id = makeNote(QStringLiteral("Plan"), QStringLiteral("Milk"));
        view->showNote(id);
        const auto withReason = [&] {
            QList<QJsonObject> documents;
            for (const store::NoteRevision &revision : library->revisions(id))
                if (revision.reason == reason && revision.title == u"Plan")
                    documents.append(library->revision(revision.id).document.toJson());
            return documents;
        };
        QCOMPARE(withReason().size(), 0);
        const store::PreparedNote earlier = preparedText(QStringLiteral("Earlier"));
        emit editor()->checkpointRequested(earlier.document, largePaste);
        QCOMPARE(withReason(), QList<QJsonObject>{earlier.document.toJson()});
        QCOMPARE(storedText(*library, id), QStringLiteral("Milk"));
    }
};

VELM_TEST_MAIN(TestNoteView)

#include "tst_noteview.moc"

} // namespace tst_noteview
