/*
 * Checks what the library does when a deletion arrives through sync: which items leave, which stay
 * although the deletion is accepted, and what happens to the rows around them. A test fills a
 * fresh library through its own methods and raw SQL, passes a deletion to applyDeletion inside a
 * transaction, then reads the tables and itemPayloadOf to see the outcome. Three tests are driven
 * by rows that name a setup and the expected result. The last test takes another path: it calls
 * adoptRemoteDefaultNotebook and checks which notebook ends up as the default.
 */
#include "clockedlibrary.h"

#include "document/ids.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_receiveddeletions {

using namespace velm::store;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;

namespace {

// A deletion is an item whose payload is Undefined, which is different from a JSON null. The tests
// look for the same mark in itemPayloadOf to tell that an item has left the synced set.
SyncItem deletion(Kind kind, const QString &id)
{
    return SyncItem{kind, id, QJsonValue(QJsonValue::Undefined), {}};
}

// True means the deletion was handled, not that anything was removed: the tests expect true for
// items that stay as well. Whether the row went must be checked separately with present().
bool applied(ClockedLibrary &fx, const SyncItem &item)
{
    return fx->transaction([&] { return fx->applyDeletion(item); });
}

// Works only for tables with an id column. It looks at the bare row, so an item in the Trash still
// counts as present.
bool present(ClockedLibrary &fx, const char *table, const QString &id)
{
    return fx.count(QString::fromLatin1(table), QStringLiteral("id = ?"), {id}) == 1;
}

// Callers that don't care about the notebook pass a null QString; those that do pass its id, as
// the rows about a notebook holding a note need.
QString noteIn(ClockedLibrary &fx, const QString &notebookId)
{
    return fx
        ->createNote(notebookId, QStringLiteral("Kept"), ClockedLibrary::prepared(QStringLiteral("text")))
        .id;
}

// A task of the note with a reminder, a delivery and history.
QString taskWithEverything(ClockedLibrary &fx, const QString &noteId)
{
    fx.task(noteId, QStringLiteral("Call"));
    // The id is looked up by note, so the note passed in should have no other task, or the lookup
    // could yield the wrong one.
    const QString taskId =
        fx.value(QStringLiteral("SELECT id FROM tasks WHERE note_id = ?"), {noteId}).toString();
    const QString reminderId = velm::ids::newId();
    fx.run(QStringLiteral(
               "INSERT INTO reminders (id, task_id, kind, absolute_at, created_at, updated_at) VALUES "
               "(?, ?, 'absolute', ?, ?, ?)"),
           {reminderId, taskId, fx.nowText(), fx.nowText(), fx.nowText()});
    // The delivery refers to the reminder and not to the task, so removing a task has to reach it
    // through the reminder.
    fx.run(QStringLiteral(
               "INSERT INTO reminder_deliveries (reminder_id, generation, fire_at, state, updated_at) "
               "VALUES (?, 1, ?, 'delivered', ?)"),
           {reminderId, fx.nowText(), fx.nowText()});
    fx->recordTaskActivity(taskId, QStringLiteral("created"), QString(), fx.nowText());
    return taskId;
}

} // namespace

// Qt Test calls the private slots and feeds a test from the slot of the same name ending in _data.
// Tests build their own ClockedLibrary, so no row sees what another left behind. As Q_OBJECT
// stands in a .cpp file, the .moc include at the end is required for the build.
class ReceivedDeletionsTest : public QObject {
    Q_OBJECT

private slots:
    void keptOrRemoved_data();
    void keptOrRemoved();
    void trashedNoteGoesWithItsTasks();
    void trashedSignatureFreesItsFile_data();
    void trashedSignatureFreesItsFile();
    void tagChildrenStay();
    void attachmentGoesOnceUnused_data();
    void attachmentGoesOnceUnused();
    void defaultNotebookGivesWay_data();
    void defaultNotebookGivesWay();
};

// The setup string selects a branch in keptOrRemoved, so a new row needs a matching branch there.
// Rows with false describe deletions that are accepted yet leave the item in place: a live note
// stays, for instance, while the same note in the Trash goes.
void ReceivedDeletionsTest::keptOrRemoved_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("removed");

    QTest::newRow("empty notebook") << "notebook" << true;
    QTest::newRow("notebook with a note in the Trash") << "notebookWithTrashedNote" << false;
    QTest::newRow("empty default notebook") << "defaultNotebook" << false;
    QTest::newRow("stack") << "stack" << true;
    QTest::newRow("reminder") << "reminder" << true;
    QTest::newRow("live note") << "liveNote" << false;
    QTest::newRow("note in the Trash") << "trashedNote" << true;
    QTest::newRow("live signature") << "liveSignature" << false;
    QTest::newRow("resource in a note") << "resource" << false;
    QTest::newRow("task") << "task" << false;
    QTest::newRow("series") << "series" << false;
    QTest::newRow("local event") << "localEvent" << false;
    QTest::newRow("event link") << "eventLink" << false;
}

void ReceivedDeletionsTest::keptOrRemoved()
{
    QFETCH(QString, setup);
    QFETCH(bool, removed);
    ClockedLibrary fx;
    const QString now = fx.nowText();
    // Branches either insert their row under this fresh id or replace it with the id of something
    // they create.
    QString id = velm::ids::newId();
    // The stack branch relies on this default; the other branches set their own kind. The table
    // name has no usable default, so a branch must set it.
    Kind kind = Kind::stack;
    const char *table = "";
    QString notebookOfStack;

    if (setup == u"notebook" || setup == u"notebookWithTrashedNote") {
        id = fx.notebook(QStringLiteral("Old"));
        kind = Kind::notebook;
        table = "notebooks";
        // The note in the Trash is the only one in the notebook, and it is enough to keep the
        // notebook.
        if (setup == u"notebookWithTrashedNote")
            fx->trashNote(noteIn(fx, id));
    } else if (setup == u"defaultNotebook") {
        id = fx->defaultNotebookId();
        kind = Kind::notebook;
        table = "notebooks";
    } else if (setup == u"stack") {
        fx.run(QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, 'S', ?, ?)"),
               {id, now, now});
        // The stack is given a notebook so that the end of the test can check that the notebook
        // outlives it.
        notebookOfStack = fx.notebook(QStringLiteral("In stack"));
        fx.run(QStringLiteral("UPDATE notebooks SET stack_id = ? WHERE id = ?"), {id, notebookOfStack});
        table = "stacks";
    } else if (setup == u"reminder") {
        // The helper returns the task's id, so the reminder under test is found through its task.
        const QString taskId = taskWithEverything(fx, noteIn(fx, QString()));
        id = fx.value(QStringLiteral("SELECT id FROM reminders WHERE task_id = ?"), {taskId}).toString();
        kind = Kind::reminder;
        table = "reminders";
    } else if (setup == u"liveNote" || setup == u"trashedNote") {
        id = noteIn(fx, QString());
        if (setup == u"trashedNote")
            fx->trashNote(id);
        kind = Kind::note;
        table = "notes";
    } else if (setup == u"liveSignature") {
        const QString resourceId = velm::ids::newId();
        fx.resource(resourceId);
        // No deleted_at is given, which makes this a live signature; trashedSignatureFreesItsFile
        // covers one that has it set.
        fx.run(QStringLiteral("INSERT INTO signatures (id, name, resource_id, width, height, created_at, "
                              "updated_at) VALUES (?, 'Me', ?, 10, 5, ?, ?)"),
               {id, resourceId, now, now});
        kind = Kind::signature;
        table = "signatures";
    } else if (setup == u"resource") {
        fx.resource(id);
        fx.run(QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
               {noteIn(fx, QString()), id});
        kind = Kind::resource;
        table = "resources";
    } else if (setup == u"task") {
        id = taskWithEverything(fx, noteIn(fx, QString()));
        kind = Kind::task;
        table = "tasks";
    } else if (setup == u"series") {
        fx.run(QStringLiteral("INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_zone, "
                              "created_at, updated_at) VALUES (?, "
                              "'{\"frequency\":\"daily\",\"interval\":1,\"mode\":\"schedule\"}', 'date', "
                              "'2025-06-01', 'UTC', ?, ?)"),
               {id, now, now});
        kind = Kind::series;
        table = "task_series";
    } else if (setup == u"localEvent" || setup == u"eventLink") {
        fx.run(
            QStringLiteral("INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                           "created_at, updated_at) VALUES (?, 'Day', 1, '2025-06-01', '2025-06-02', "
                           "'2025-06-01T00:00:00.000Z', ?, ?)"),
            {id, now, now});
        kind = Kind::localEvent;
        table = "local_events";
        if (setup == u"eventLink") {
            // The link needs an existing event, so the event's id is saved before id is reused for
            // the link, which becomes the item under test.
            const QString eventId = id;
            id = velm::ids::newId();
            fx.run(QStringLiteral(
                       "INSERT INTO calendar_links (id, note_id, local_event_id, created_at) VALUES (?, "
                       "?, ?, ?)"),
                   {id, noteIn(fx, QString()), eventId, now});
            kind = Kind::eventLink;
            table = "calendar_links";
        }
    }

    // Proves that the setup worked. Without it, a row expecting removal would pass even if nothing
    // had been inserted.
    QVERIFY(present(fx, table, id));
    QVERIFY(applied(fx, deletion(kind, id)));
    QCOMPARE(present(fx, table, id), !removed);
    // The table and the payload must agree: for "trashedNote" the row is gone and the payload
    // Undefined, for "liveNote" the row is there and the payload still defined.
    QCOMPARE(fx->itemPayloadOf(kind, id).payload.isUndefined(), removed);
    // Filled by the stack branch only. The notebook must stay and lose its reference to the stack.
    if (!notebookOfStack.isEmpty()) {
        QVERIFY(present(fx, "notebooks", notebookOfStack));
        QVERIFY(fx.value(QStringLiteral("SELECT stack_id FROM notebooks WHERE id = ?"), {notebookOfStack})
                    .isNull());
    }
}

// Here gone means that the resource has no payload any more, not that its row is deleted. A
// version in the history doesn't hold it in the synced set, whereas a note or a signature does.
void ReceivedDeletionsTest::attachmentGoesOnceUnused_data()
{
    QTest::addColumn<QString>("use");
    QTest::addColumn<bool>("gone");
    QTest::newRow("unused") << "none" << true;
    QTest::newRow("in a note") << "note" << false;
    QTest::newRow("a signature's picture") << "signature" << false;
    QTest::newRow("only in a version in the history") << "revision" << true;
}

// An attachment another device deleted leaves the synced set here too, unless this library still
// shows it; its file stays either way.
void ReceivedDeletionsTest::attachmentGoesOnceUnused()
{
    QFETCH(QString, use);
    QFETCH(bool, gone);
    ClockedLibrary fx;
    const QString id = velm::ids::newId();
    fx.resource(id);
    const QString now = fx.nowText();
    if (use == u"note") {
        fx.run(QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
               {noteIn(fx, QString()), id});
    } else if (use == u"signature") {
        fx.run(QStringLiteral("INSERT INTO signatures (id, name, resource_id, width, height, created_at, "
                              "updated_at) VALUES (?, 'Me', ?, 10, 5, ?, ?)"),
               {velm::ids::newId(), id, now, now});
    } else if (use == u"revision") {
        const auto version = fx->addRevision(noteIn(fx, QString()), QStringLiteral("manual"));
        // Must come before version is dereferenced below.
        QVERIFY(version);
        fx.run(QStringLiteral("INSERT INTO revision_resources (revision_id, resource_id) VALUES (?, ?)"),
               {version->id, id});
    }
    // Remembered so that the row can be shown to name the same file content after the deletion.
    const QString sha256 = fx.value(QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {id}).toString();
    QVERIFY(!fx->itemPayloadOf(Kind::resource, id).payload.isUndefined());

    QVERIFY(applied(fx, deletion(Kind::resource, id)));
    QCOMPARE(fx->itemPayloadOf(Kind::resource, id).payload.isUndefined(), gone);
    // Expected whatever the value of gone, which is why the line above reads the payload instead
    // of the row.
    QVERIFY(present(fx, "resources", id));
    QCOMPARE(fx.value(QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {id}).toString(), sha256);
    // Applied once more, as a pass does with a deletion it postponed: nothing changes.
    QVERIFY(applied(fx, deletion(Kind::resource, id)));
    QCOMPARE(fx->itemPayloadOf(Kind::resource, id).payload.isUndefined(), gone);
}

// The note has to be trashed first, since a live note survives a received deletion (see the
// "liveNote" setup). A second note with the same set of rows shows that the removal doesn't spread
// beyond the first.
void ReceivedDeletionsTest::trashedNoteGoesWithItsTasks()
{
    ClockedLibrary fx;
    const QString noteId = noteIn(fx, QString());
    const QString taskId = taskWithEverything(fx, noteId);
    const QString otherNote = noteIn(fx, QString());
    const QString otherTask = taskWithEverything(fx, otherNote);
    // The conflict is inserted without resolved_at, so it is open until the deletion closes it.
    fx.run(QStringLiteral(
               "INSERT INTO sync_conflicts (id, kind, item_id, detected_at) VALUES (?, 'note', ?, ?)"),
           {velm::ids::newId(), noteId, fx.nowText()});
    fx->trashNote(noteId);
    // Trashing the note marks its task as deleted but keeps the row; the deletion below is what
    // removes it.
    QCOMPARE(fx.count(QStringLiteral("tasks"), QStringLiteral("id = ? AND deleted_at IS NOT NULL"), {taskId}),
             1);

    // Moves the clock so that the resolved_at compared below can only come from applying the
    // deletion, not from the setup or from trashing the note.
    fx.setNow(QStringLiteral("2025-06-02T08:00:00.000Z"));
    QVERIFY(applied(fx, deletion(Kind::note, noteId)));

    QVERIFY(!present(fx, "notes", noteId));
    QVERIFY(!present(fx, "tasks", taskId));
    QCOMPARE(fx.count(QStringLiteral("reminders"), QStringLiteral("task_id = ?"), {taskId}), 0);
    QCOMPARE(fx.count(QStringLiteral("task_activity"), QStringLiteral("task_id = ?"), {taskId}), 0);
    // The condition "1" matches every row. Two deliveries were written, one per task, and one is
    // left.
    QCOMPARE(fx.count(QStringLiteral("reminder_deliveries"), QStringLiteral("1")), 1);
    QCOMPARE(fx.value(QStringLiteral("SELECT resolved_at FROM sync_conflicts WHERE item_id = ?"), {noteId})
                 .toString(),
             fx.nowText());
    // Another note's task and everything of it stay.
    QVERIFY(present(fx, "tasks", otherTask));
    QCOMPARE(fx.count(QStringLiteral("reminders"), QStringLiteral("task_id = ?"), {otherTask}), 1);
    QCOMPARE(fx.count(QStringLiteral("task_activity"), QStringLiteral("task_id = ?"), {otherTask}), 1);
}

// Orphaned means that orphaned_at is set on the resource. Unlike in attachmentGoesOnceUnused, a
// version in the history counts as a use here: it keeps the file from being marked.
void ReceivedDeletionsTest::trashedSignatureFreesItsFile_data()
{
    QTest::addColumn<QString>("alsoUsedBy"); // "", "note", "version", "signature"
    QTest::addColumn<bool>("orphaned");

    QTest::newRow("used by nothing else") << "" << true;
    QTest::newRow("shown in a note") << "note" << false;
    QTest::newRow("kept in a version") << "version" << false;
    QTest::newRow("another signature's picture") << "signature" << false;
}

void ReceivedDeletionsTest::trashedSignatureFreesItsFile()
{
    QFETCH(QString, alsoUsedBy);
    QFETCH(bool, orphaned);
    ClockedLibrary fx;
    const QString now = fx.nowText();
    const QString resourceId = velm::ids::newId();
    fx.resource(resourceId);
    const QString signatureId = velm::ids::newId();
    // A null QVariant for deletedAt gives a live signature, a time gives one in the Trash. Both
    // share the one resource.
    const auto addSignature = [&](const QString &id, const QVariant &deletedAt) {
        fx.run(QStringLiteral("INSERT INTO signatures (id, name, resource_id, width, height, created_at, "
                              "updated_at, deleted_at) VALUES (?, 'Me', ?, 10, 5, ?, ?, ?)"),
               {id, resourceId, now, now, deletedAt});
    };
    addSignature(signatureId, now);
    if (alsoUsedBy == u"note") {
        fx.run(QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
               {noteIn(fx, QString()), resourceId});
    } else if (alsoUsedBy == u"version") {
        const QString noteId = noteIn(fx, QString());
        const auto version = fx->addRevision(noteId, QStringLiteral("manual"));
        QVERIFY(version);
        fx.run(QStringLiteral("INSERT INTO revision_resources (revision_id, resource_id) VALUES (?, ?)"),
               {version->id, resourceId});
    } else if (alsoUsedBy == u"signature") {
        // A live signature with the same picture, which must keep the resource in use after the
        // trashed one is gone.
        addSignature(velm::ids::newId(), QVariant());
    }

    QVERIFY(applied(fx, deletion(Kind::signature, signatureId)));
    QVERIFY(!present(fx, "signatures", signatureId));
    // The resource row is read, not expected to vanish: a null orphaned_at means still in use. For
    // "used by nothing else" the left side is true, for the other rows false.
    QCOMPARE(
        !fx.value(QStringLiteral("SELECT orphaned_at FROM resources WHERE id = ?"), {resourceId}).isNull(),
        orphaned);
}

void ReceivedDeletionsTest::tagChildrenStay()
{
    ClockedLibrary fx;
    const QString parent = fx.tag(QStringLiteral("Work"));
    const QString child = fx.tag(QStringLiteral("Meetings"));
    fx.run(QStringLiteral("UPDATE tags SET parent_id = ? WHERE id = ?"), {parent, child});
    const QString noteId = noteIn(fx, QString());
    fx->setNoteTags(noteId, {parent});
    // The note is found by its tag first, so the empty result at the end is due to the deletion.
    QCOMPARE(fx->search(QStringLiteral("tag:Work"), Scope{}, 10).size(), size_t(1));

    QVERIFY(applied(fx, deletion(Kind::tag, parent)));
    QVERIFY(!present(fx, "tags", parent));
    // The child still holds the removed parent's id and isn't moved to the top level. This differs
    // from a stack, whose notebooks have stack_id cleared.
    QCOMPARE(fx.value(QStringLiteral("SELECT parent_id FROM tags WHERE id = ?"), {child}).toString(), parent);
    // The note had only this tag, so no link may remain.
    QCOMPARE(fx.count(QStringLiteral("note_tags"), QStringLiteral("note_id = ?"), {noteId}), 0);
    QCOMPARE(fx->search(QStringLiteral("tag:Work"), Scope{}, 10).size(), size_t(0));
}

// The default is replaced in one case only: it is untouched, was never synced, and notebooks were
// exchanged with the target being adopted from. The other rows break one of these conditions each.
void ReceivedDeletionsTest::defaultNotebookGivesWay_data()
{
    QTest::addColumn<QString>("localUse"); // what the local default has
    QTest::addColumn<int>("exchanged");    // notebooks exchanged with the target
    QTest::addColumn<bool>("replaced");

    QTest::newRow("untouched default, two from the storage") << "" << 2 << true;
    QTest::newRow("untouched default, nothing from the storage") << "" << 0 << false;
    QTest::newRow("default holds a note") << "note" << 2 << false;
    QTest::newRow("default has a shortcut") << "shortcut" << 2 << false;
    QTest::newRow("default synced before") << "synced" << 2 << false;
    QTest::newRow("from another target only") << "otherTarget" << 0 << false;
}

void ReceivedDeletionsTest::defaultNotebookGivesWay()
{
    QFETCH(QString, localUse);
    QFETCH(int, exchanged);
    QFETCH(bool, replaced);
    ClockedLibrary fx;
    const QString localDefault = fx->defaultNotebookId();
    // Records a notebook as exchanged with the given target. The test adopts from "primary", so an
    // entry for "secondary" must not count.
    const auto markSynced = [&](const QString &target, const QString &id) {
        fx.run(QStringLiteral("INSERT INTO sync_items (target, kind, item_id, hash, synced_at) VALUES (?, "
                              "'notebook', ?, 'x', ?)"),
               {target, id, fx.nowText()});
    };
    if (localUse == u"note")
        noteIn(fx, localDefault);
    else if (localUse == u"shortcut")
        fx->addShortcut(ShortcutKind::notebook, localDefault);
    else if (localUse == u"synced")
        markSynced(QStringLiteral("primary"), localDefault);
    else if (localUse == u"otherTarget")
        markSynced(QStringLiteral("secondary"), fx.notebook(QStringLiteral("Elsewhere")));

    // Made at one instant: the smaller id wins.
    QStringList ids;
    // The clock isn't moved inside the loop, so the notebooks get equal times and only their ids
    // can decide between them.
    for (int i = 0; i < exchanged; ++i) {
        const QString id = fx.notebook(QStringLiteral("From storage %1").arg(i));
        markSynced(QStringLiteral("primary"), id);
        ids.append(id);
    }
    // A later notebook, exchanged too, never comes first.
    if (exchanged > 0) {
        fx.setNow(QStringLiteral("2025-06-01T13:00:00.000Z"));
        markSynced(QStringLiteral("primary"), fx.notebook(QStringLiteral("Later")));
    }
    // Puts the expected winner first. The later notebook is left out of ids, so the comparison
    // below fails if it is chosen.
    std::sort(ids.begin(), ids.end());

    fx->adoptRemoteDefaultNotebook(QStringLiteral("primary"));

    const QString nowDefault = fx->defaultNotebookId();
    // Holds for both outcomes: the switch may leave neither two defaults nor none.
    QCOMPARE(fx.count(QStringLiteral("notebooks"), QStringLiteral("is_default = 1")), 1);
    if (replaced) {
        // front() needs a non-empty list, so a row with replaced set to true must have exchanged
        // above zero.
        QCOMPARE(nowDefault, ids.front());
        // The old default is removed altogether, not just stripped of its flag.
        QVERIFY(!present(fx, "notebooks", localDefault));
    } else {
        QCOMPARE(nowDefault, localDefault);
    }
}

VELM_TEST_GUILESS_MAIN(ReceivedDeletionsTest)

#include "tst_receiveddeletions.moc"

} // namespace tst_receiveddeletions
