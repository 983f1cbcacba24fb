/*
 * Runs task commands against a library whose clock the tests move by hand, then checks the
 * results, the operations table and the stored note documents. A command goes through
 * executeTaskCommand with a counting dispatcher, which shows whether it really ran or was answered
 * from the log. Block changes that the caller's document does not already contain stay in a
 * pending operation, and resumePendingOperations later writes them into the note. The tests follow
 * that path from first run, replay and clash through superseding and rollback to resuming, and end
 * with reminders and the payload format.
 */
#include "clockedlibrary.h"
#include "taskdispatcher.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/tasks/taskoperations.h"
#include "tasks/taskcommand.h"
#include "tasks/taskerror.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>
#include <QUuid>

namespace tst_taskoperations {

using namespace velm;
using velm::store::TaskBlockChange;
using velm::tasks::TaskCommand;

namespace {

// Documents keep only lowercase UUIDs as task and block ids; short names read better in the tables.
QString u(const QString &name)
{
    // A version 5 UUID is computed from namespace and name, so u("t1") gives the same id in a data
    // table, in a helper and in a test body. That lets tests name ids without passing them around.
    // WithoutBraces matters because QUuid's default text form is wrapped in braces.
    static const QUuid space = QUuid::fromString(QStringLiteral("0190b5c8-0000-7000-8000-000000000000"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces);
}

QJsonObject paragraph(const QString &text)
{
    QJsonObject node{{"type", "paragraph"}};
    // Empty text leaves out the content key altogether instead of adding an empty text node. The
    // "empty note" row of resumeWritesTheDocuments depends on this form.
    if (!text.isEmpty())
        node["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}};
    return node;
}

QJsonObject documentOf(const QJsonArray &content)
{
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

// The task block comes second, after a plain paragraph, so the document already holds the block
// that a create command for the same ids would ask for.
QJsonObject taskDocument(const QString &taskId, const QString &blockId)
{
    return documentOf({paragraph(QStringLiteral("Before")), store::taskNode(taskId, blockId)});
}

} // namespace

// Qt Test calls init() before and cleanup() after each data row, so rows share no library, notes
// or dispatch count. The _data functions run before init(), so they must not touch the fixture or
// the note ids; their tables leave note ids empty and the test bodies fill them in.
class TaskOperationsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::ClockedLibrary> fixture;
    // Number of dispatcher runs since init(). A replayed or rejected command must leave it
    // unchanged.
    testing::DispatchCount count;
    QString note;
    QString other;

    store::Library &library() { return fixture->library(); }

    // With an empty operationId the store makes up a new id; passing the id of an earlier result
    // asks for a replay. The writes are note documents to be saved together with the command.
    store::TaskCommandResult run(const TaskCommand &command, const QString &operationId = {},
                                 const QList<store::NoteDocumentWrite> &writes = {})
    {
        return store::executeTaskCommand(library(), command, operationId, writes,
                                         testing::countingDispatcher(count));
    }
    // The id is u(id) and the block id u("blk-" + id), so a test can work out both from the short
    // name. An empty noteId means the note made in init().
    payload::Task newTask(const QString &id, const QString &noteId = {})
    {
        return payload::Task(noteId.isEmpty() ? note : noteId, u(QStringLiteral("blk-") + id),
                             QStringLiteral("Task ") + id, fixture->now, u(id));
    }
    // Two existing tasks whose blocks stand in the note's document.
    void existingTasks()
    {
        QJsonArray content{paragraph(QStringLiteral("Top"))};
        for (const QString &name : {QStringLiteral("t1"), QStringLiteral("t2")}) {
            const QString id = u(name);
            // The rows go in by plain SQL rather than through create commands, so the operations
            // table stays empty and count.runs stays 0. invalidOperationIds checks for exactly
            // those zeros.
            fixture->run(
                QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {id, note, u(QStringLiteral("blk-") + name), name, fixture->nowText(), fixture->nowText()});
            content.append(store::taskNode(id, u(QStringLiteral("blk-") + name)));
        }
        library().saveNoteContent(note, std::nullopt, testing::ClockedLibrary::prepared(documentOf(content)),
                                  false);
    }
    // Callers pick columns by position: 0 command, 1 entity_id, 2 payload, 3 state, 4 created_at,
    // 5 applied_at, 6 command_hash. New columns belong at the end, or those indexes shift. An
    // unknown id gives an empty list, on which value(n) returns an invalid QVariant instead of
    // failing.
    QVariantList operationRow(const QString &id)
    {
        const auto rows =
            store::queryRows(library().database(),
                             QStringLiteral("SELECT command, entity_id, payload, state, created_at, "
                                            "applied_at, command_hash FROM operations WHERE id = ?"),
                             {id});
        return rows.empty() ? QVariantList{} : rows.front();
    }
    // Reads the stored JSON back from the database and lists its blocks in order: a task block as
    // its block id, another block as its plain text. An empty paragraph therefore shows up as an
    // empty string.
    QStringList blockIdsOfDocument(const QString &noteId, QList<blocks::Block> *blocksOut = nullptr)
    {
        const auto prepared = store::documentFromJson(
            fixture
                ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                        {noteId})
                .toString()
                .toUtf8());
        QStringList ids;
        for (const blocks::Block &block : blocks::fromDocument(prepared->document)) {
            const QString id = store::taskBlockId(block);
            ids.append(id.isEmpty() ? block.plainText() : id);
            if (blocksOut)
                blocksOut->append(block);
        }
        return ids;
    }

private slots:
    void init()
    {
        // The fixture has to exist first, since library() dereferences it and both notes are
        // created through it.
        fixture = std::make_unique<testing::ClockedLibrary>();
        count = {};
        note = library().createNote(library().defaultNotebookId(), QStringLiteral("Plans")).id;
        other = library().createNote(library().defaultNotebookId(), QStringLiteral("Other")).id;
    }
    void cleanup() { fixture.reset(); }

    void operationIds_data()
    {
        QTest::addColumn<TaskCommand>("command");
        // A command that differs from the first one in a single respect and is sent under the same
        // operation id. For trash, both commands start with t1 and so have the same kind and first
        // task; only the hash can tell them apart.
        QTest::addColumn<TaskCommand>("clash");
        QTest::addColumn<QString>("mode");
        tasks::TaskPatch title;
        title.title = QStringLiteral("New title");
        tasks::TaskPatch otherTitle;
        otherTitle.title = QStringLiteral("Other title");
        // The note id stays empty here because init() has not created the note yet.
        const payload::Task created(QString(), u("blk-new"), QStringLiteral("New"), 0, u("t-new"));
        payload::Task renamed = created;
        renamed.title = QStringLiteral("Renamed");
        const QList<std::tuple<const char *, TaskCommand, TaskCommand>> commands{
            {"create", TaskCommand::create(created), TaskCommand::create(renamed)},
            {"createMany", TaskCommand::createMany({created}), TaskCommand::create(created)},
            {"update", TaskCommand::update(u("t1"), title), TaskCommand::update(u("t1"), otherTitle)},
            {"complete", TaskCommand::complete(u("t1")), TaskCommand::complete(u("t2"))},
            {"reopen", TaskCommand::reopen(u("t1")), TaskCommand::uncomplete(u("t1"))},
            {"trash", TaskCommand::trash({u("t1"), u("t2")}), TaskCommand::trash({u("t1")})},
            {"move", TaskCommand::move(u("t1"), QString(), 0), TaskCommand::move(u("t1"), QString(), 1)},
            {"snooze", TaskCommand::snooze(u("t1"), "r", 1000), TaskCommand::snooze(u("t1"), "r", 2000)},
            {"responseReceived", TaskCommand::responseReceived(u("t1")), TaskCommand::complete(u("t1"))},
        };
        for (const auto &[name, command, clash] : commands) {
            // Nine commands in three modes make 27 rows, such as "move replay".
            for (const char *mode : {"fresh", "replay", "clash"})
                QTest::addRow("%s %s", name, mode) << command << clash << QString::fromLatin1(mode);
        }
    }
    void operationIds()
    {
        QFETCH(TaskCommand, command);
        QFETCH(TaskCommand, clash);
        QFETCH(QString, mode);
        existingTasks();
        // The notes of the table's commands are only known here.
        for (TaskCommand *each : {&command, &clash}) {
            // Has to happen before the first run, because the row's stored hash is compared later
            // with command.commandHash() of this same object.
            for (payload::Task &task : each->tasks)
                task.noteId = note;
            if (each->kind == TaskCommand::Kind::move)
                each->noteId = other;
        }
        const auto first = run(command);
        QVERIFY(ids::isLowercaseUuid(first.operationId));
        // In the text form 8-4-4-4-12, index 14 is the first digit of the third group, which holds
        // the UUID version. Generated ids are version 7.
        QCOMPARE(first.operationId.at(14), QLatin1Char('7'));
        QCOMPARE(count.runs, 1);
        const QVariantList stored = operationRow(first.operationId);
        QCOMPARE(stored.value(0).toString(), command.kindName());
        // The log names only the first task of a command, so trashing t1 and t2 stores t1 here.
        QCOMPARE(stored.value(1).toString(), command.taskIds().value(0));
        QCOMPARE(stored.value(4).toString(), fixture->nowText());
        QCOMPARE(stored.value(6).toString(), command.commandHash());
        const QList<payload::Task> afterFirst = library().tasksByIds(command.taskIds());

        // Five seconds later, a replay or clash that wrote the row again with the current time
        // would no longer match the stored copy.
        fixture->now += 5000;
        if (mode == QLatin1String("fresh")) {
            if (command.kind == TaskCommand::Kind::create || command.kind == TaskCommand::Kind::createMany) {
                // A fresh id for the same new task fails in the dispatcher; nothing is logged.
                QVERIFY_THROWS_EXCEPTION(store::StoreError, run(command));
                // The one row is that of the first run.
                QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("1")), 1);
                return;
            }
            const auto second = run(command);
            QVERIFY(second.operationId != first.operationId);
            QCOMPARE(count.runs, 2);
            QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("1")), 2);
        } else if (mode == QLatin1String("replay")) {
            // A replay returns the first run's tasks and block changes without calling the
            // dispatcher. Reminders and notices come back empty, so the effects of the first run
            // are not announced twice, and the log row stays exactly as it was.
            const auto again = run(command, first.operationId);
            QCOMPARE(count.runs, 1);
            QCOMPARE(again.operationId, first.operationId);
            QCOMPARE(again.tasks, afterFirst);
            QCOMPARE(again.blockChanges, first.blockChanges);
            QVERIFY(again.reminders.isEmpty());
            QVERIFY(again.notices.isEmpty());
            QCOMPARE(operationRow(first.operationId), stored);
        } else {
            try {
                // Reusing the id for a different command must throw before the dispatcher is
                // called. The checks after the catch confirm that the count, the log row and the
                // tasks are the same as after the first run.
                run(clash, first.operationId);
                QFAIL("a clashing command ran");
            } catch (const tasks::TaskError &error) {
                QCOMPARE(error.code(), 7);
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("The operation ID was used for another command."));
            }
            QCOMPARE(count.runs, 1);
            QCOMPARE(operationRow(first.operationId), stored);
            QCOMPARE(library().tasksByIds(command.taskIds()), afterFirst);
        }
    }

    void invalidOperationIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("not a uuid") << "abc" << false;
        // The last group has 11 digits instead of 12, which makes 35 characters rather than 36.
        QTest::newRow("too short") << "0190b5c8-0000-7000-8000-00000000000" << false;
        // Ids handed in by a caller may be upper case, although generated ones are lowercase. The
        // id is returned and stored as given, not folded to lowercase, which the body checks by
        // looking up the row with the same text.
        QTest::newRow("upper case") << "0190B5C8-0000-7000-8000-0000000000AB" << true;
        QTest::newRow("lower case") << "0190b5c8-0000-7000-8000-0000000000ab" << true;
    }
    void invalidOperationIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        existingTasks();
        if (accepted) {
            QCOMPARE(run(TaskCommand::complete(u("t1")), id).operationId, id);
            QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("id = ?"), {id}), 1);
            return;
        }
        try {
            run(TaskCommand::complete(u("t1")), id);
            QFAIL("an invalid id was taken");
        } catch (const tasks::TaskError &error) {
            QCOMPARE(error.code(), 3);
        }
        // The id is checked before anything else happens: no dispatcher run and no log row.
        QCOMPARE(count.runs, 0);
        QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("1")), 0);
    }

    // When the stored hash is NULL, a replay is matched by command kind and entity_id instead.
    // Completing t1 again under the same id is accepted without another run, while completing t2
    // has the right kind but the wrong task and throws.
    void rowWithoutHashMatchesKindAndTask()
    {
        existingTasks();
        const QString id = run(TaskCommand::complete(u("t1"))).operationId;
        // No WHERE is needed, as the table holds just the one row written above.
        fixture->run(QStringLiteral("UPDATE operations SET command_hash = NULL"));
        run(TaskCommand::complete(u("t1")), id);
        QCOMPARE(count.runs, 1);
        QVERIFY_THROWS_EXCEPTION(tasks::TaskError, run(TaskCommand::complete(u("t2")), id));
    }

    void commandNamingNoTask()
    {
        // With no tasks there is nothing to name in entity_id and no block to insert, so the
        // operation is logged as applied at once.
        const auto result = run(TaskCommand::createMany({}));
        QCOMPARE(operationRow(result.operationId).value(1).toString(), QString(""));
        QCOMPARE(operationRow(result.operationId).value(3).toString(), QStringLiteral("applied"));
    }

    void createWithAndWithoutTheEditorsDocument()
    {
        const payload::Task task = newTask(QStringLiteral("n1"));
        store::NoteDocumentWrite write{
            note, testing::ClockedLibrary::prepared(taskDocument(task.id, task.blockId)), std::nullopt};
        // The document sent along already holds the task's block, so no change is left for later:
        // the operation is applied at the moment it is created, and its two times are equal.
        const auto withWrite = run(TaskCommand::create(task), {}, {write});
        QVERIFY(withWrite.blockChanges.isEmpty());
        const QVariantList applied = operationRow(withWrite.operationId);
        QCOMPARE(applied.value(3).toString(), QStringLiteral("applied"));
        QCOMPARE(applied.value(5), applied.value(4));
        // Compares the payload as exact text, so a renamed key, added whitespace or another key
        // order fails here.
        QCOMPARE(applied.value(2).toString(),
                 QStringLiteral(R"({"changes":[],"taskIds":[")") + u("n1") + QStringLiteral(R"("]})"));

        const payload::Task second = newTask(QStringLiteral("n2"));
        // No document comes with this command, so the block insertion is returned to the caller
        // and also kept in a pending operation. The 0 given to create() reappears as the index of
        // the insertion.
        const auto without = run(TaskCommand::create(second, 0));
        QCOMPARE(without.blockChanges,
                 (QList<TaskBlockChange>{TaskBlockChange::insertion(note, u("n2"), u("blk-n2"), 0)}));
        const QVariantList pending = operationRow(without.operationId);
        QCOMPARE(pending.value(3).toString(), QStringLiteral("pending"));
        // applied_at stays NULL for as long as the operation is pending.
        QVERIFY(pending.value(5).isNull());
        QCOMPARE(store::readOperationEdits(pending.value(2).toString().toUtf8()), without.blockChanges);
        QCOMPARE(library().pendingOperations().size(), 1);
        QCOMPARE(without.tasks.size(), 1);
        QCOMPARE(without.tasks.first().title, QStringLiteral("Task n2"));
    }

    // Two operations on the same block must not both stay pending, or resuming could insert a
    // block whose task has since been trashed. The newer command closes the older operation as
    // applied, stamped with the newer time, and its own removal becomes the pending one.
    void newerCommandSupersedesAPendingChange()
    {
        const payload::Task task = newTask(QStringLiteral("s1"));
        const QString older = run(TaskCommand::create(task)).operationId;
        fixture->now += 1000;
        // The block was never written, so the removal alone would count as done already.
        const auto newer = run(TaskCommand::trash({u("s1")}));
        QCOMPARE(operationRow(older).value(3).toString(), QStringLiteral("applied"));
        QCOMPARE(operationRow(older).value(5).toString(), fixture->nowText());
        QCOMPARE(newer.blockChanges, (QList<TaskBlockChange>{TaskBlockChange::removal(note, u("blk-s1"))}));
        QCOMPARE(operationRow(newer.operationId).value(3).toString(), QStringLiteral("pending"));
    }

    // The dispatcher below changes a task, records a block change and supersedes the older
    // operation before it throws, and a document write is passed in as well. None of that may
    // survive: the log, the older operation, the title and the document are all compared with
    // their earlier state.
    void aFailingCommandLeavesEverythingAsItWas()
    {
        const QString older = run(TaskCommand::create(newTask(QStringLiteral("f1")))).operationId;
        const QByteArray olderPayload = operationRow(older).value(2).toByteArray();
        const QString documentBefore =
            fixture
                ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note})
                .toString();
        const store::NoteDocumentWrite write{
            note, testing::ClockedLibrary::prepared(QStringLiteral("Edited")), std::nullopt};
        const auto failing = [](store::Library &library, const TaskCommand &,
                                store::TaskCommandContext &context) {
            store::execute(library.database(), QStringLiteral("UPDATE tasks SET title = 'changed'"));
            context.changes.append(TaskBlockChange::removal(QString(), u("blk-f1")));
            // Without a rollback this would take the older create operation out of the pending
            // state, which the check on its state below would catch.
            library.supersedePendingEdits({u("blk-f1")});
            throw tasks::TaskError(5);
        };
        try {
            store::executeTaskCommand(library(), TaskCommand::update(u("f1"), {}), {}, {write}, failing);
            QFAIL("the failure was lost");
        } catch (const tasks::TaskError &error) {
            QCOMPARE(error.code(), 5);
        }
        QCOMPARE(fixture->count(QStringLiteral("operations"), QStringLiteral("1")), 1);
        // The payload is compared as well as the state, since superseding concerns the edits
        // stored in it.
        QCOMPARE(operationRow(older).value(2).toByteArray(), olderPayload);
        QCOMPARE(operationRow(older).value(3).toString(), QStringLiteral("pending"));
        QCOMPARE(library().task(u("f1"))->title, QStringLiteral("Task f1"));
        QCOMPARE(
            fixture
                ->value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note})
                .toString(),
            documentBefore);
    }

    void resumeWritesTheDocuments_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QList<TaskBlockChange>>("changes");
        // Expected blocks in the form blockIdsOfDocument returns: block ids for task blocks, plain
        // text for the others.
        QTest::addColumn<QStringList>("blocks");
        const QJsonObject twoLines = documentOf({paragraph("a"), paragraph("b")});
        const QJsonObject withTask = documentOf({paragraph("a"), store::taskNode(u("old"), u("blk-old"))});
        // The note id is left empty and set in the test body, once init() has created the note.
        const auto insert = [](std::optional<qint32> index) {
            return TaskBlockChange::insertion(QString(), u("tn"), u("blk-tn"), index);
        };
        // A note with nothing but one empty paragraph has that paragraph replaced, so no blank
        // line remains next to the task.
        QTest::newRow("empty note") << documentOf({paragraph({})}) << QList{insert({})}
                                    << QStringList{u("blk-tn")};
        // Positions outside the document are clamped: -5 puts the block first, and 99 in a
        // document of two blocks puts it last. A missing position also appends.
        QTest::newRow("before the top")
            << twoLines << QList{insert(-5)} << QStringList{u("blk-tn"), "a", "b"};
        QTest::newRow("past the end") << twoLines << QList{insert(99)} << QStringList{"a", "b", u("blk-tn")};
        QTest::newRow("no position") << twoLines << QList{insert({})} << QStringList{"a", "b", u("blk-tn")};
        QTest::newRow("between") << twoLines << QList{insert(1)} << QStringList{"a", u("blk-tn"), "b"};
        // The block stands at index 1 and the change asks for 0. An existing block is neither
        // moved nor added a second time, which makes it harmless to repeat an insertion.
        QTest::newRow("already there")
            << withTask << QList{TaskBlockChange::insertion(QString(), u("old"), u("blk-old"), 0)}
            << QStringList{"a", u("blk-old")};
        QTest::newRow("remove") << withTask << QList{TaskBlockChange::removal(QString(), u("blk-old"))}
                                << QStringList{"a"};
        // A document never ends up without blocks here: removing the last one leaves an empty
        // paragraph, listed as "".
        QTest::newRow("remove the only block")
            << documentOf({store::taskNode(u("old"), u("blk-old"))})
            << QList{TaskBlockChange::removal(QString(), u("blk-old"))} << QStringList{""};
        // Changes are applied one after the other, each to the result of the one before. tn goes
        // to index 0, then tm goes to index 0 and pushes tn down, giving tm, tn, a, b.
        QTest::newRow("in order") << twoLines
                                  << QList{insert(0),
                                           TaskBlockChange::insertion(QString(), u("tm"), u("blk-tm"), 0)}
                                  << QStringList{u("blk-tm"), u("blk-tn"), "a", "b"};
    }
    void resumeWritesTheDocuments()
    {
        QFETCH(QJsonObject, document);
        QFETCH(QList<TaskBlockChange>, changes);
        QFETCH(QStringList, blocks);
        library().saveNoteContent(note, std::nullopt, testing::ClockedLibrary::prepared(document), false);
        for (TaskBlockChange &change : changes)
            change.noteId = note;
        const QString id = ids::newId();
        // The pending row is written by hand, so the test covers resuming alone and can use
        // changes that no single command would produce.
        fixture->run(QStringLiteral("INSERT INTO operations (id, entity, entity_id, command, payload, state, "
                                    "created_at) VALUES (?, 'task', '', 'create', ?, 'pending', ?)"),
                     {id, QString::fromUtf8(store::operationPayload({}, changes)), fixture->nowText()});
        // Moves the clock so that applied_at can only match if it was set by the resume and not
        // copied from created_at.
        fixture->now += 1000;
        const QSet<QString> rewritten = library().resumePendingOperations();
        QCOMPARE(blockIdsOfDocument(note), blocks);
        // The returned set names only notes whose document changed. For "already there" the note
        // is missing from it, yet the operation is still closed as applied.
        QCOMPARE(rewritten.contains(note), QTest::currentDataTag() != QByteArray("already there"));
        QCOMPARE(operationRow(id).value(3).toString(), QStringLiteral("applied"));
        QCOMPARE(operationRow(id).value(5).toString(), fixture->nowText());
        QVERIFY(library().pendingOperations().isEmpty());
    }

    void insertAfterAListItemContinuesIt()
    {
        const QJsonObject list{
            {"type", "bulletList"},
            {"content",
             QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph("item")}}}}}};
        blocks::BlockList blockList =
            blocks::fromDocument(testing::ClockedLibrary::prepared(documentOf({list})).document);
        // Without an index the block goes after the list item. It takes over the item's levels and
        // is marked as a continuation, so it stays inside the same list entry instead of starting
        // a new one.
        store::applyTaskBlockEdit(TaskBlockChange::insertion(note, u("t"), u("blk-t"), {}), blockList);
        QCOMPARE(blockList.size(), std::size_t(2));
        QCOMPARE(store::taskBlockId(blockList[1]), u("blk-t"));
        QCOMPARE(blockList[1].levels, blockList[0].levels);
        QVERIFY(blockList[1].continuation);
        QVERIFY(!blockList[1].checked);
        blocks::BlockList top;
        top.push_back(blockList[0]);
        // At index 0 there is no block before it to continue, so the task lands at the top level
        // even though a list item follows.
        store::applyTaskBlockEdit(TaskBlockChange::insertion(note, u("t"), u("blk-t"), 0), top);
        QVERIFY(top.front().levels.isEmpty());
        QVERIFY(!top.front().continuation);
    }

    // Sets up three pending insertions with different fates: one for a note that is held back, one
    // for a deleted note and one for a document that cannot be read.
    void resumeKeepsWhatItCannotWrite()
    {
        const auto pendingInsert = [&](const QString &noteId, const QString &taskId) {
            return run(TaskCommand::create(newTask(taskId, noteId))).operationId;
        };
        const QString open = pendingInsert(note, QStringLiteral("o1"));
        const QString gone = pendingInsert(other, QStringLiteral("g1"));
        const QString broken =
            library().createNote(library().defaultNotebookId(), QStringLiteral("Broken")).id;
        const QString unreadable = pendingInsert(broken, QStringLiteral("u1"));
        fixture->run(QStringLiteral("DELETE FROM notes WHERE id = ?"), {other});
        // This is valid JSON but not a document, so the failure lies in reading the content and
        // not in a missing note. Such an operation has to stay pending, or its insertion would be
        // lost.
        fixture->run(QStringLiteral(
                         "UPDATE note_documents SET document_json = '{\"type\":\"nope\"}' WHERE note_id = ?"),
                     {broken});

        // The argument lists notes to skip. Nothing is rewritten in this pass, so the returned set
        // is empty even though the operation of the deleted note is closed.
        QCOMPARE(library().resumePendingOperations({note}), QSet<QString>{});
        QCOMPARE(operationRow(open).value(3).toString(), QStringLiteral("pending")); // left alone
        QCOMPARE(operationRow(gone).value(3).toString(), QStringLiteral("applied")); // its note is gone
        QCOMPARE(operationRow(unreadable).value(3).toString(),
                 QStringLiteral("pending")); // tried again later
        // Without the skip list the held-back insertion is written now. The unreadable note is
        // tried again, fails again and remains the only pending operation.
        QCOMPARE(library().resumePendingOperations(), QSet<QString>{note});
        QCOMPARE(operationRow(open).value(3).toString(), QStringLiteral("applied"));
        QCOMPARE(library().pendingOperations().size(), 1);
        QCOMPARE(library().pendingOperations().first().id, unreadable);
    }

    void reopeningResumes()
    {
        // Asks SQLite for the file behind the main database, so that a second Library can be
        // opened on the same data.
        const QString path =
            fixture->value(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"))
                .toString();
        run(TaskCommand::create(newTask(QStringLiteral("r1"))));
        // Opening is enough to write the pending insertion; the test makes no resume call of its
        // own.
        const auto reopened = store::Library::open(path);
        QVERIFY(reopened->pendingOperations().isEmpty());
        QVERIFY(reopened->taskBlockIds(note).contains(u("blk-r1")));
    }

    void pastRemindersAreCanceled_data()
    {
        QTest::addColumn<TaskCommand>("command");
        // How far in the past the reminder lies, in milliseconds: 120000 is two minutes, 30000
        // half a minute.
        QTest::addColumn<qint64>("before");
        QTest::addColumn<bool>("canceled");
        // An update with an empty patch leaves the reminder as it was, so being two minutes late
        // is no reason to cancel it. Reopen and restore do cancel at the same age.
        QTest::newRow("kept reminder, earlier key")
            << TaskCommand::update(u("t1"), {}) << qint64(120000) << false;
        QTest::newRow("reopen considers every reminder")
            << TaskCommand::reopen(u("t1")) << qint64(120000) << true;
        QTest::newRow("restore considers every reminder")
            << TaskCommand::restore({u("t1")}) << qint64(120000) << true;
        // A reminder only 30 seconds late is still left to fire, even on reopen.
        QTest::newRow("within the last minute") << TaskCommand::reopen(u("t1")) << qint64(30000) << false;
    }
    void pastRemindersAreCanceled()
    {
        QFETCH(TaskCommand, command);
        QFETCH(qint64, before);
        QFETCH(bool, canceled);
        existingTasks();
        fixture->run(
            QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, generation, created_at, "
                           "updated_at) VALUES ('rem', ?, 'absolute', ?, 3, ?, ?)"),
            {u("t1"), time::isoUtc(fixture->now - before), fixture->nowText(), fixture->nowText()});
        const auto result = run(command);
        // A canceled reminder appears as a delivery row with the reminder's own generation, 3, and
        // its original time as fire_at. The clock is not moved in this test, so now - before gives
        // the same instant as in the insert above.
        QCOMPARE(
            fixture->count(QStringLiteral("reminder_deliveries"),
                           QStringLiteral("reminder_id = 'rem' AND generation = 3 AND state = 'canceled' AND "
                                          "fire_at = ? AND updated_at = ?"),
                           {time::isoUtc(fixture->now - before), fixture->nowText()}),
            canceled ? 1 : 0);
        // The reminder is reported in the result whether or not its delivery was canceled.
        QCOMPARE(result.reminders.size(), 1);
        QCOMPARE(result.notices, QStringList{QStringLiteral("Done: ") + command.kindName()});
    }

    void payloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<TaskBlockChange>>("changes");
        QTest::newRow("not json") << QByteArray("{") << QList<TaskBlockChange>{};
        QTest::newRow("not an object") << QByteArray("[1]") << QList<TaskBlockChange>{};
        // Bad elements are dropped one by one without rejecting the whole payload. The first lacks
        // a taskId, the second has an unknown kind and the third has a number as noteId, so only
        // the last removal remains.
        QTest::newRow("unusable elements skipped")
            << QByteArray(
                   R"({"changes":[{"kind":"insert","noteId":"n","blockId":"b"},{"kind":"move","noteId":"n",)"
                   R"("blockId":"b"},{"kind":"remove","noteId":3,"blockId":"b"},{"kind":"remove","noteId":"n",)"
                   R"("blockId":"b"}]})")
            << QList{TaskBlockChange::removal("n", "b")};
        // A position of the wrong type, "4" as a string, counts as absent, but the insertion
        // itself is kept. -2 is read unchanged; clamping happens only when the edit is applied to
        // a document.
        QTest::newRow("positions")
            << QByteArray(
                   R"({"changes":[{"kind":"insert","noteId":"n","taskId":"t","blockId":"b","position":4},)"
                   R"({"kind":"insert","noteId":"n","taskId":"t","blockId":"c","position":"4"},)"
                   R"({"kind":"insert","noteId":"n","taskId":"t","blockId":"d","position":-2}]})")
            << QList{TaskBlockChange::insertion("n", "t", "b", 4),
                     TaskBlockChange::insertion("n", "t", "c", {}),
                     TaskBlockChange::insertion("n", "t", "d", -2)};
    }
    void payloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QList<TaskBlockChange>, changes);
        QCOMPARE(store::readOperationEdits(payload), changes);
        // Writing the changes and reading them back must give the same list, including a missing
        // or negative position. The task id put into the payload does not affect the edits read
        // from it.
        QCOMPARE(store::readOperationEdits(store::operationPayload({u("t")}, changes)), changes);
    }
};

VELM_TEST_GUILESS_MAIN(TaskOperationsTest)

#include "tst_taskoperations.moc"

} // namespace tst_taskoperations
