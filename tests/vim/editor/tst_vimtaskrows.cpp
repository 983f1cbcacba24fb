// Task rows under Vim's yank and put: a yanked row carries its task record the way a copy does,
// and a put makes the task a paste would, over an in-memory task provider.
#include "vimeditorfixture.h"

#include "document/ids.h"
#include "document/parse.h"
#include "editor/companions/taskblocks.h"
#include "editor/companions/taskprovider.h"
#include "editor/core/text/textproperty.h"
#include "tasks/taskcommand.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace tst_vimtaskrows {

using namespace velm;
using tasks::TaskCommand;
using vimfixture::VimSession;

namespace {

constexpr qint64 kNow = 1781000000000; // 2026-06-09

// Tasks in memory, keeping the commands it ran.
class MemoryTasks : public editor::TaskProvider {
public:
    // Stands in for the store, keyed by task id. A test can remove an entry to make the store
    // forget a task that a row or register still names.
    QHash<QString, payload::Task> tasks;
    // Grows with each run() in call order, so a test that wants only the commands of one key must
    // clear it just before that key.
    QList<TaskCommand> commands;

    std::optional<payload::Task> task(const QString &taskId) override
    {
        // value() on a missing key would hand back a default-built task, which looks like a
        // record, so absence is checked first and reported as nullopt.
        if (tasks.contains(taskId))
            return tasks.value(taskId);
        return std::nullopt;
    }
    // Logs any kind of command but applies only the two create kinds to the map. The result is a
    // default one and not nullopt, whatever the command was.
    std::optional<store::TaskCommandResult> run(const TaskCommand &command, QTextEdit *) override
    {
        commands.append(command);
        // Created tasks go into the map so that a later task() finds them; a task with an id
        // already there replaces the old one.
        if (command.kind == TaskCommand::Kind::create || command.kind == TaskCommand::Kind::createMany)
            for (const payload::Task &task : command.tasks)
                tasks.insert(task.id, task);
        return store::TaskCommandResult();
    }
    bool isTrashedInNote(const QString &, const QString &) override { return false; }
    void showDetails(const QString &) override {}
    void followUp(const QString &) override {}
    void openNote(const QString &) override {}
    editor::TaskIndicators indicators(const QString &) override { return {}; }
    std::optional<QString> noteTitle(const QString &) override { return std::nullopt; }
    QString defaultZone() override { return QStringLiteral("Europe/Berlin"); }
    qint64 now() override { return kNow; }

    // Flattens the logged creates into one list: a create of one task followed by a createMany of
    // two gives three entries in that order.
    QList<payload::Task> created() const
    {
        QList<payload::Task> list;
        for (const TaskCommand &command : commands)
            if (command.kind == TaskCommand::Kind::create || command.kind == TaskCommand::Kind::createMany)
                list += command.tasks;
        return list;
    }
};

QJsonObject paragraph(const QString &text)
{
    return {{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

// The task ids and block ids of the editor's task rows, top to bottom.
QList<editor::TaskAtomIds> rowsOf(editor::NoteEditor *noteEditor)
{
    QList<editor::TaskAtomIds> rows;
    // The call is qualified because NoteEditor has a document() of its own, which returns the
    // saved note and hides the QTextDocument one.
    for (QTextBlock block = noteEditor->QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const blocks::Block record = editor::readBlock(block.blockFormat());
        if (editor::isTaskRecord(record))
            rows.append(editor::atomIds(record.node));
    }
    return rows;
}

} // namespace

class TestVimTaskRows : public QObject {
    Q_OBJECT

    MemoryTasks provider;
    QString note;
    payload::Task stored;

    // Sets the note id and provider before the document, then resets the controller, whose mode
    // and cursor would otherwise date from before the load.
    void load(VimSession &session)
    {
        session.editor->setNoteId(note);
        session.editor->setTaskProvider(&provider);
        // The task row is the second of three lines, so a single j from the top reaches it. It
        // holds only ids; the title lives in the provider's record.
        const QJsonArray content{paragraph("Above"), editor::taskAtom(stored.id, stored.blockId), paragraph("Below")};
        session.editor->loadDocument(*doc::parse(QJsonObject{{"type", "doc"}, {"content", content}}).document);
        session.controller->resetMode();
        session.controller->syncFromEditorCursor();
    }

private slots:
    // Qt Test calls this before each test function and each data row, so tasks created or removed
    // by one row don't leak into the next.
    void init()
    {
        provider = MemoryTasks();
        note = ids::newId();
        stored = payload::Task(note, ids::newId(), QStringLiteral("Water the plants"), kNow);
        provider.tasks.insert(stored.id, stored);
    }

    void yankCarriesTheTaskRecord()
    {
        VimSession session;
        load(session);
        // "Above\n" then the row's line.
        const velm::vim::VimRegister reg = session.buffer().copyRich({6, 2}, true);
        // The pointer form of any_cast gives null when the register holds another type or nothing,
        // so the check below fails cleanly where the reference form would throw.
        const auto *payload = std::any_cast<editor::VimFragment>(&reg.rich);
        QVERIFY(payload);
        const QJsonObject records = payload->fragment.value("tasks").toObject();
        // Comparing the whole key list also proves that no other task came along with the yank.
        QCOMPARE(records.keys(), QStringList{stored.id});
        const std::optional<payload::Task> carried = payload::readTask(records.value(stored.id));
        QVERIFY(carried);
        QCOMPARE(carried->title, stored.title);
        QCOMPARE(carried->blockId, stored.blockId);
    }

    // Which task a put row names: the same one after a cut, a new one after a copy, made from the
    // register's record when the store no longer has it.
    void putMakesTasksAsPasteDoes_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("forget");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("newTask");
        // j moves to the task row, yy yanks it and p puts it below, which leaves two rows and one
        // new task.
        QTest::addRow("yank and put") << "jyyp" << false << 2 << true;
        QTest::addRow("yank and put above") << "jyyP" << false << 2 << true;
        // dd takes the only row away and p brings it back, so one row remains and it must still
        // name the stored task.
        QTest::addRow("cut and put") << "jddp" << false << 1 << false;
        QTest::addRow("put of a task the store lost") << "jyyp" << true << 2 << true;
    }

    void putMakesTasksAsPasteDoes()
    {
        QFETCH(QString, keys);
        QFETCH(bool, forget);
        QFETCH(int, rows);
        QFETCH(bool, newTask);
        VimSession session;
        load(session);
        // Types all but the put, for example "jyy" of "jyyp", so that the provider can be changed
        // between filling the register and using it.
        session.type(keys.left(keys.size() - 1));
        if (forget)
            provider.tasks.remove(stored.id);
        // Drops whatever the yank or cut sent, so created() reports only what the put itself asked
        // for.
        provider.commands.clear();
        session.type(keys.right(1));

        const QList<editor::TaskAtomIds> shown = rowsOf(session.editor);
        QCOMPARE(int(shown.size()), rows);
        const QList<payload::Task> created = provider.created();
        // After a cut nothing is created, and the row keeps both its task id and its block id.
        if (!newTask) {
            QVERIFY(created.isEmpty());
            QCOMPARE(shown.front().taskId, stored.id);
            QCOMPARE(shown.front().blockId, stored.blockId);
            return;
        }
        QCOMPARE(int(created.size()), 1);
        const payload::Task &made = created.front();
        QVERIFY(made.id != stored.id);
        QCOMPARE(made.title, stored.title);
        QCOMPARE(made.noteId, note);
        // The put row names the new task by its own block; the other row still names the old one.
        QSet<QString> taskIds;
        QSet<QString> blockIds;
        for (const editor::TaskAtomIds &row : shown) {
            taskIds.insert(row.taskId);
            blockIds.insert(row.blockId);
        }
        // Sets ignore order, so the same check serves p and P. It also shows that the two rows
        // have different ids, since equal ones would collapse into one entry.
        QCOMPARE(taskIds, (QSet<QString>{stored.id, made.id}));
        QCOMPARE(blockIds, (QSet<QString>{stored.blockId, made.blockId}));
    }
};

VELM_TEST_MAIN(TestVimTaskRows)

#include "tst_vimtaskrows.moc"

} // namespace tst_vimtaskrows
