// What a screen reader hears of a note's pictures, files, task rows, event cards, diagrams,
// tables of contents and dividers, and what it can do with them.
#include "accessiblefixture.h"

#include "calendar/eventprovider.h"
#include "document/ids.h"
#include "editor/companions/taskblocks.h"
#include "editor/companions/taskprovider.h"
#include "tasks/taskcommand.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryFile>

namespace tst_objectaccessible {

using namespace accessiblefixture;
using velm::editor::NoteEditor;

namespace {

// 2026-03-10 12:00 UTC.
constexpr qint64 kNow = 1773144000000;

// Checks what the child interfaces of a note's objects report and do, using providers that live in
// memory. MemoryTasks and MemoryCalendar answer lookups from hashes and write down the calls they
// get, and World fills them together with a set of file records. A test opens a note from JSON,
// attaches a World to its editor, reads role, name, description and action names from the child,
// or runs an action and then looks at the recorded calls. The editor keeps the providers by
// address, so the World is declared before the note and is destroyed after it.
class MemoryTasks : public velm::editor::TaskProvider {
public:
    QHash<QString, velm::payload::Task> tasks;
    QHash<QString, velm::editor::TaskIndicators> marks;
    QHash<QString, QString> noteTitles;
    QStringList details;
    QList<velm::tasks::TaskCommand::Kind> commands;

    std::optional<velm::payload::Task> task(const QString &taskId) override
    {
        // An id that is not in the hash gives no task at all, which the row shows as "Task
        // unavailable". That differs from a task in the Trash, which is found and has deletedAt
        // set.
        if (tasks.contains(taskId))
            return tasks.value(taskId);
        return std::nullopt;
    }
    std::optional<velm::store::TaskCommandResult> run(const velm::tasks::TaskCommand &command, QTextEdit *) override
    {
        // The kind is recorded before anything else, so commands that change no status here still
        // show up in the list.
        commands << command.kind;
        const QString id = command.ids.value(0);
        if (command.kind == velm::tasks::TaskCommand::Kind::complete)
            tasks[id].status = QStringLiteral("completed");
        else if (command.kind == velm::tasks::TaskCommand::Kind::reopen ||
                 command.kind == velm::tasks::TaskCommand::Kind::uncomplete)
            tasks[id].status = QStringLiteral("open");
        return velm::store::TaskCommandResult{};
    }
    bool isTrashedInNote(const QString &, const QString &) override { return false; }
    void showDetails(const QString &taskId) override { details << taskId; }
    void followUp(const QString &) override {}
    void openNote(const QString &) override {}
    velm::editor::TaskIndicators indicators(const QString &taskId) override { return marks.value(taskId); }
    std::optional<QString> noteTitle(const QString &noteId) override
    {
        if (noteTitles.contains(noteId))
            return noteTitles.value(noteId);
        return std::nullopt;
    }
    QString defaultZone() override { return QStringLiteral("UTC"); }
    // A fixed clock and a fixed zone keep words such as "Yesterday" and "overdue" the same on
    // whatever day and machine the tests run.
    qint64 now() override { return kNow; }
};

class MemoryCalendar : public velm::editor::EventProvider {
public:
    QHash<QString, velm::editor::EventLookup> events;
    QStringList opened;
    QStringList menus;

    velm::editor::EventLookup lookup(const QString &linkId) override
    {
        // An id without an entry gets a default lookup, which the card words as "Calendar event,
        // not available". A loading event needs an entry of its own with that state.
        return events.value(linkId, velm::editor::EventLookup{});
    }
    void insertEvent(QTextEdit *) override {}
    void openLink(const QString &url) override { opened << url; }
    void showMenu(const QString &linkId, QWidget *) override { menus << linkId; }
};

// The block id decides what kind of row a task gets. A row with this same block id is the task's
// home row; a row with another one is a reference, described with the title of the home note and
// offered fewer actions.
velm::payload::Task makeTask(const QByteArray &tag, const QString &title, const QString &status,
                       const QByteArray &homeBlock)
{
    velm::payload::Task task;
    task.id = QString::fromUtf8(id(tag));
    task.noteId = QString::fromUtf8(id("home note"));
    task.blockId = QString::fromUtf8(id(homeBlock));
    task.title = title;
    task.status = status;
    return task;
}

// Everything the object tests need around one editor: files, tasks and a calendar.
struct World {
    editorfixture::FakeResources resources;
    MemoryTasks tasks;
    MemoryCalendar calendar;
    QTemporaryFile presentFile;

    World()
    {
        // A temporary file has a name only once it is open, so this comes before the records below
        // that copy the name. The flush puts the bytes on disk while the file stays open.
        presentFile.open();
        presentFile.write("bytes");
        presentFile.flush();
        // Makes one file record under the id for its tag. All records marked present share the one
        // temporary file, so the size given here is a stated number and has nothing to do with the
        // five bytes really written.
        const auto add = [this](const char *tag, const QString &fileName, const QString &mime, qint64 size,
                                bool present, int width = 0, int height = 0) {
            velm::editor::ResourceInfo info;
            info.id = QString::fromUtf8(id(tag));
            info.fileName = fileName;
            info.mimeType = mime;
            info.byteSize = size;
            info.pixelWidth = width;
            info.pixelHeight = height;
            // Without a path the file counts as not on this machine, which is what "not on this PC
            // yet" in the picture's description rests on.
            if (present)
                info.path = presentFile.fileName();
            resources.records.insert(info.id, info);
        };
        add("signature", QStringLiteral("sig.png"), QStringLiteral("image/png"), 100, true, 640, 480);
        add("gone picture", QStringLiteral("sunset.jpg"), QStringLiteral("image/jpeg"), 100, false, 800, 600);
        // There is no MIME type here, so "Word document" has to come from the file name. The size
        // 1536 is 1.5 times 1024 and reads "1.5 kB".
        add("report", QStringLiteral("report.docx"), QString(), 1536, true);
        // The MIME type says nothing useful, so the extension gives the wording "XYZ file".
        add("data", QStringLiteral("data.xyz"), QStringLiteral("application/octet-stream"), 10, true);
        // The opposite case: no file name, so the MIME type alone leads to "Audio", and 2048 bytes
        // read "2.0 kB".
        add("audio", QString(), QStringLiteral("audio/mpeg"), 2048, true);
        add("unknown", QString(), QStringLiteral("application/x-thing"), 5, true);

        velm::payload::Task waiting = makeTask("call", QStringLiteral("Call back"), QStringLiteral("waiting"), "call row");
        waiting.waitingOn = QStringLiteral("supplier");
        // The due day is the day before kNow, which makes the task both "overdue" and "due
        // Yesterday" in the expected description.
        waiting.due = velm::tasks::TaskDate{true, QStringLiteral("2026-03-09"), 0, QStringLiteral("UTC")};
        waiting.flagged = true;
        tasks.tasks.insert(waiting.id, waiting);
        // The first of the two marks is the one that adds "reminder" to the description.
        tasks.marks.insert(waiting.id, {true, false});
        // The first element fixes the type of the list and the other braces convert to it. Each
        // tag also names its home block, so "open" lives in the block "open row"; the tests have
        // to use that block to get a home row.
        for (const auto &[tag, status] : {std::pair{"done", "completed"}, {"canceled", "canceled"}, {"open", "open"}})
            tasks.tasks.insert(QString::fromUtf8(id(tag)),
                               makeTask(tag, QStringLiteral("Write"), QLatin1String(status), QByteArray(tag) + " row"));
        // The empty title is spoken as "Untitled task". The deletion time, one second before kNow,
        // adds "deleted" and takes the toggle action away.
        velm::payload::Task trashed = makeTask("trashed", QString(), QStringLiteral("open"), "trashed row");
        trashed.deletedAt = kNow - 1000;
        tasks.tasks.insert(trashed.id, trashed);
        tasks.noteTitles.insert(QString::fromUtf8(id("home note")), QStringLiteral("Home"));

        velm::editor::EventLookup loading;
        loading.state = velm::editor::EventLookup::loading;
        calendar.events.insert(QString::fromUtf8(id("loading")), loading);
        velm::editor::EventLookup found;
        found.state = velm::editor::EventLookup::found;
        found.event.title = QStringLiteral("Standup");
        // The two times are 3,600,000 ms apart, so the event lasts one hour.
        found.event.time = velm::calendar::EventTime::timed(1781000000000, 1781003600000);
        // This address is what makes "Join Meeting" appear among the card's actions, and it is the
        // string that openLink() later receives.
        found.event.conferenceUrl = QStringLiteral("https://meet.example.com/abc");
        found.calendarName = QStringLiteral("Work");
        calendar.events.insert(QString::fromUtf8(id("standup")), found);
    }

    // Called after the note has been loaded, so the objects have to pick up providers that arrive
    // late. The note id equals the noteId given by makeTask(), which makes this note the home of
    // the tasks.
    void attach(NoteEditor &editor)
    {
        editor.setResourceProvider(&resources);
        editor.setTaskProvider(&tasks);
        editor.setEventProvider(&calendar);
        editor.setNoteId(QString::fromUtf8(id("home note")));
    }
};

QByteArray collapsedCard(const QByteArray &linkId)
{
    return R"({"type":"calendarEvent","attrs":{"linkId":")" + linkId + R"(","collapsed":true}})";
}

// Builds three steps: a linked one without text, a linked one with two lines, and one with text
// but no link. They cover the action names "Step 1" and "Two lines", and the step that gets no
// action.
QByteArray diagram(const QString &noteLink)
{
    return R"({"type":"processDiagram","content":[{"type":"processStep","attrs":{"note":")" + noteLink.toUtf8() +
           R"("}},{"type":"processStep","attrs":{"note":")" + noteLink.toUtf8() +
           R"("},"content":[{"type":"text","text":"Two\nlines"}]},{"type":"processStep","content":[{"type":"text","text":"Plain"}]}]})";
}

QString noteLink()
{
    return velm::ids::noteLink({QString::fromUtf8(id("linked note")), QString()});
}

// These four are Qt's names for the standard actions. Names such as "Show Details" are specific to
// the note's objects and are written out in the tables.
const QString press = QAccessibleActionInterface::pressAction();
const QString toggle = QAccessibleActionInterface::toggleAction();
const QString menu = QAccessibleActionInterface::showMenuAction();
const QString focus = QAccessibleActionInterface::setFocusAction();

} // namespace

class TestObjectAccessible : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void describesEachObject_data();
    void describesEachObject();
    void withoutProvidersObjectsSayLess_data();
    void withoutProvidersObjectsSayLess();
    void toggleCompletesTheTaskAndSaysSo();
    void runsTheOtherActions();
    void eventDetailsToggle();
    void linkedStepOpensItsNote();
    void showMenuSelectsTheObjectAndOpensItsMenu();
    void keyBindings();
};

void TestObjectAccessible::initTestCase()
{
    // Sizes are expected with a decimal point, as in "1.5 kB". With the locale of the machine a
    // comma could appear, so the default is set before any row runs.
    QLocale::setDefault(QLocale::c());
}

// Each row gives one object and all that is compared for it. The actions are compared as a list,
// so their order counts too. A description of "*" stands for any text that is not empty.
void TestObjectAccessible::describesEachObject_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("checked");

    const auto Graphic = int(QAccessible::Graphic);
    const auto Button = int(QAccessible::Button);
    const auto CheckBox = int(QAccessible::CheckBox);
    QTest::newRow("picture not on this PC") << picture(id("gone picture"), "Sunset") << false << Graphic
                                            << "Sunset" << "Picture, not on this PC yet"
                                            << QStringList{press, menu, focus} << false;
    // The third argument makes the picture a signature, which replaces the word "Picture" and,
    // with no caption, also supplies the name. The file is present, so the pixel size is spoken
    // instead of the note about a file that is not there.
    QTest::newRow("signature with its size") << picture(id("signature"), "", true) << false << Graphic << "Signature"
                                             << "Signature, 640 \u00d7 480 pixels" << QStringList{press, menu, focus}
                                             << false;
    // No record exists for this id. The result is the same as for a known picture whose file is
    // absent.
    QTest::newRow("picture unknown to the library") << picture(id("nowhere"), "") << false << Graphic << "Picture"
                                                    << "Picture, not on this PC yet"
                                                    << QStringList{press, menu, focus} << false;
    QTest::newRow("word document") << attachment(id("report"), "report.docx") << false << Button << "report.docx"
                                   << "Word document, 1.5 kB" << QStringList{press, menu, focus} << false;
    QTest::newRow("unknown extension") << attachment(id("data"), "data.xyz") << false << Button << "data.xyz"
                                       << "XYZ file, 10 bytes" << QStringList{press, menu, focus} << false;
    QTest::newRow("audio by its type") << attachment(id("audio"), "") << false << Button << "Attached file"
                                       << "Audio, 2.0 kB" << QStringList{press, menu, focus} << false;
    QTest::newRow("nothing known of the file") << attachment(id("unknown"), "README") << false << Button << "README"
                                               << "File, 5 bytes" << QStringList{press, menu, focus} << false;
    QTest::newRow("waiting task") << taskRow(id("call"), id("call row")) << false << CheckBox << "Task: Call back"
                                  << "Waiting on supplier, overdue, due Yesterday, flagged, reminder"
                                  << QStringList{toggle, "Show Details", "Edit Title", menu, focus} << false;
    // The only row that expects the checked state; a canceled task is finished too but stays
    // unchecked.
    QTest::newRow("completed task") << taskRow(id("done"), id("done row")) << false << CheckBox << "Task: Write"
                                    << "Completed" << QStringList{toggle, "Show Details", "Edit Title", menu, focus}
                                    << true;
    // A canceled task cannot be toggled, but its details and title remain open to change.
    QTest::newRow("canceled task") << taskRow(id("canceled"), id("canceled row")) << false << CheckBox
                                   << "Task: Write" << "Canceled" << QStringList{"Show Details", "Edit Title", menu, focus}
                                   << false;
    QTest::newRow("task in the Trash") << taskRow(id("trashed"), id("trashed row")) << false << CheckBox
                                       << "Task: Untitled task" << "Not completed, deleted"
                                       << QStringList{"Show Details", "Edit Title", menu, focus} << false;
    // The task's home block is "open row", so this block is only a reference. It says where the
    // task lives and offers neither the toggle nor editing of the title.
    QTest::newRow("reference row") << taskRow(id("open"), id("elsewhere")) << false << CheckBox << "Task: Write"
                                   << "Not completed, in Home" << QStringList{"Show Details", menu, focus} << false;
    // This is the home row of the same task, so the missing toggle and title editing come from the
    // read-only editor alone. Showing details changes nothing in the note and stays.
    QTest::newRow("read-only task") << taskRow(id("open"), id("open row")) << true << CheckBox << "Task: Write"
                                    << "Not completed" << QStringList{"Show Details", menu, focus} << false;
    // A task that cannot be found has no state to tick, so the role falls back from a check box to
    // static text.
    QTest::newRow("unavailable task") << taskRow(id("missing"), id("missing row")) << false
                                      << int(QAccessible::StaticText) << "Task unavailable" << ""
                                      << QStringList{menu, focus} << false;
    // The link is part of the note, so it can be removed before the calendar has answered. The
    // next row is read-only and loses that action.
    QTest::newRow("event loading") << eventCard(id("loading")) << false << int(QAccessible::Grouping)
                                   << "Calendar event, loading" << "" << QStringList{"Unlink Event", menu, focus}
                                   << false;
    QTest::newRow("event not found, read-only") << eventCard(id("unknown event")) << true
                                                << int(QAccessible::Grouping) << "Calendar event, not available" << ""
                                                << QStringList{menu, focus} << false;
    QTest::newRow("collapsed event") << collapsedCard(id("standup")) << false << int(QAccessible::Grouping)
                                     << "Calendar event: Standup" << "*"
                                     << QStringList{"Join Meeting", "Show Details", "Linked Notes", "Unlink Event",
                                                    menu, focus}
                                     << false;
    QTest::newRow("diagram") << diagram(noteLink()) << false << Graphic << "Process diagram" << "*"
                             << QStringList{press, "Open Linked Note: Step 1", "Open Linked Note: Two lines", menu,
                                            focus}
                             << false;
    // The only other block is the paragraph "before", so the table of contents has no heading to
    // list.
    QTest::newRow("contents without headings") << contents() << false << int(QAccessible::Grouping)
                                               << "Table of contents" << "No headings" << QStringList{menu, focus}
                                               << false;
    QTest::newRow("divider") << divider() << false << int(QAccessible::Separator) << "Divider" << ""
                             << QStringList{menu, focus} << false;
}

void TestObjectAccessible::describesEachObject()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readOnly);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QStringList, actions);
    QFETCH(bool, checked);
    World world;
    // The leading paragraph makes the object block 1, so its offset is not 0 and an error that
    // mixes up block starts would show.
    Opened note(paragraph("before") + "," + content, false);
    world.attach(note.editor);
    note.editor.setReadOnly(readOnly);
    const QList<QAccessibleInterface *> objects = note.objects();
    // The message prints the blocks on one line with bars between them, followed by the block
    // count, so a wrong number of objects can be read from the log.
    QVERIFY2(objects.size() == 1, qPrintable(note.editor.document()->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('|')) + QString::number(note.editor.document()->blockCount())));
    QAccessibleInterface *object = objects.constFirst();
    QCOMPARE(int(object->role()), role);
    QCOMPARE(object->text(QAccessible::Name), name);
    if (description != QLatin1String("*"))
        QCOMPARE(object->text(QAccessible::Description), description);
    else
        QVERIFY(!object->text(QAccessible::Description).isEmpty());
    QCOMPARE(object->actionInterface()->actionNames(), actions);
    QCOMPARE(bool(object->state().checked), checked);
    // Checkable follows the role exactly: canceled, trashed and reference rows are still check
    // boxes even though they offer no toggle.
    QCOMPARE(bool(object->state().checkable), role == int(QAccessible::CheckBox));
    QVERIFY(object->state().focusable);
    QCOMPARE(object->parent(), note.iface());
    QCOMPARE(object->text(QAccessible::Value), QString());
    // The editor's text speaks the object with its name in it.
    QVERIFY2(note.text()->text(note.position(1), note.position(1) + 1).contains(
                 name.section(QLatin1Char(':'), -1).trimmed()),
             qPrintable(note.text()->text(note.position(1), note.position(1) + 1)));
}

void TestObjectAccessible::withoutProvidersObjectsSayLess_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("actions");
    // The name "Me" is stored in the note and survives without a provider, while pressing the
    // picture is no longer offered.
    QTest::newRow("picture") << picture(id("signature"), "Me") << "Me" << QStringList{menu, focus};
    QTest::newRow("task") << taskRow(id("open"), id("open row")) << "Task unavailable" << QStringList{menu, focus};
    // Unlinking only touches the note, so it stays available with no calendar attached.
    QTest::newRow("event") << eventCard(id("standup")) << "Calendar event, not available"
                           << QStringList{"Unlink Event", menu, focus};
}

void TestObjectAccessible::withoutProvidersObjectsSayLess()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QStringList, actions);
    Opened note(content, false);
    QAccessibleInterface *object = note.objects().value(0);
    QVERIFY(object);
    QCOMPARE(object->text(QAccessible::Name), name);
    QCOMPARE(object->actionInterface()->actionNames(), actions);
}

void TestObjectAccessible::toggleCompletesTheTaskAndSaysSo()
{
    World world;
    Opened note(paragraph("x") + "," + taskRow(id("open"), id("open row")), false);
    world.attach(note.editor);
    QAccessibleInterface *row = note.objects().value(0);
    QVERIFY(row);
    QVERIFY(!row->state().checked);
    // Makes sure no real assistive client is active, so the only events collected are those after
    // the switch below.
    QVERIFY(!QAccessible::isActive());
    // The update handler is a plain function pointer, so the lambda cannot capture anything and
    // the list has to be static. It is cleared because a static keeps its content between runs.
    static QList<QAccessibleInterface *> checkedChanges;
    checkedChanges.clear();
    QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        // Other events, and state changes that leave the tick alone, are let through unrecorded;
        // only a change of the checked state counts.
        if (event->type() == QAccessible::StateChanged &&
            static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().checked)
            checkedChanges << event->accessibleInterface();
    });
    setClientActive(true);
    row->actionInterface()->doAction(toggle);
    // The handler and the active state belong to the whole process. They are put back before the
    // comparisons, because a failed comparison returns at once and would leave them set for the
    // next test.
    QAccessible::installUpdateHandler(nullptr);
    setClientActive(false);
    QCOMPARE(world.tasks.commands, QList{velm::tasks::TaskCommand::Kind::complete});
    // Exactly one event, and it comes from the row itself and not from the editor.
    QCOMPARE(checkedChanges, QList{row});
    // The status is read back through the provider, where run() has changed it to completed.
    QVERIFY(row->state().checked);
    QCOMPARE(row->text(QAccessible::Description), QStringLiteral("Completed"));
}

void TestObjectAccessible::runsTheOtherActions()
{
    World world;
    Opened note(attachment(id("report"), "report.docx") + "," + taskRow(id("open"), id("open row")) + "," +
                    eventCard(id("standup")),
                false);
    world.attach(note.editor);
    // The list is a copy: index 0 is the file, 1 the task row and 2 the event card. It keeps these
    // places after the card has been unlinked.
    const QList<QAccessibleInterface *> objects = note.objects();
    QCOMPARE(objects.size(), 3);
    objects.at(1)->actionInterface()->doAction(QStringLiteral("Show Details"));
    QCOMPARE(world.tasks.details, QStringList{QString::fromUtf8(id("open"))});
    objects.at(2)->actionInterface()->doAction(QStringLiteral("Join Meeting"));
    QCOMPARE(world.calendar.opened, QStringList{QStringLiteral("https://meet.example.com/abc")});
    objects.at(2)->actionInterface()->doAction(QStringLiteral("Linked Notes"));
    QCOMPARE(world.calendar.menus, QStringList{QString::fromUtf8(id("standup"))});
    // A name that is not offered does nothing.
    objects.at(0)->actionInterface()->doAction(QStringLiteral("Unlink Event"));
    QCOMPARE(note.objects().size(), 3);
    objects.at(2)->actionInterface()->doAction(QStringLiteral("Unlink Event"));
    QCOMPARE(note.objects().size(), 2);
    // The pointer may still be asked here because no events have been processed since the card was
    // dropped. After that it would be deleted.
    QVERIFY(!objects.at(2)->isValid());
    // Focusing a task row puts the caret on it.
    objects.at(1)->actionInterface()->doAction(focus);
    QCOMPARE(note.editor.textCursor().position(), note.position(1));
    // Focus only places the caret, whereas the menu action selects the object's character.
    QVERIFY(!note.editor.textCursor().hasSelection());
}

void TestObjectAccessible::eventDetailsToggle()
{
    World world;
    Opened note(collapsedCard(id("standup")), false);
    world.attach(note.editor);
    QAccessibleInterface *card = note.objects().value(0);
    QVERIFY(card);
    const QString collapsedDescription = card->text(QAccessible::Description);
    QVERIFY(card->actionInterface()->actionNames().contains(QStringLiteral("Show Details")));
    card->actionInterface()->doAction(QStringLiteral("Show Details"));
    QVERIFY(card->actionInterface()->actionNames().contains(QStringLiteral("Hide Details")));
    QVERIFY(!card->actionInterface()->actionNames().contains(QStringLiteral("Show Details")));
    // Expanding adds to the end of the description, so what was spoken for the collapsed card
    // stays in front.
    QVERIFY(card->text(QAccessible::Description).startsWith(collapsedDescription));
    QVERIFY(collapsedDescription.contains(QLatin1String("Work")));
    // The choice is the note's: it survives saving and reloading.
    const auto saved = note.editor.document(nullptr);
    QVERIFY(saved);
    NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    reloaded.setEventProvider(&world.calendar);
    QAccessibleInterface *again = QAccessible::queryAccessibleInterface(&reloaded);
    QAccessibleInterface *reloadedCard = nullptr;
    // This editor is not wrapped by the fixture, so the card is found by hand: it is the child
    // with no QObject behind it, and the note holds only one such object.
    for (int i = 0; i < again->childCount(); ++i)
        if (!again->child(i)->object())
            reloadedCard = again->child(i);
    QVERIFY(reloadedCard);
    QVERIFY(reloadedCard->actionInterface()->actionNames().contains(QStringLiteral("Hide Details")));
}

void TestObjectAccessible::linkedStepOpensItsNote()
{
    Opened note(diagram(noteLink()), false);
    // No World is attached: opening a linked note goes out as a signal of the editor and needs no
    // provider.
    QSignalSpy activated(&note.editor, &NoteEditor::linkActivated);
    QAccessibleInterface *object = note.objects().value(0);
    QVERIFY(object);
    // The step without a link has no action, but its text must still be heard in the description.
    QVERIFY(object->text(QAccessible::Description).contains(QLatin1String("Plain")));
    object->actionInterface()->doAction(QStringLiteral("Open Linked Note: Two lines"));
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), noteLink());
    note.editor.setReadOnly(true);
    // The same interface is asked again, so the list of actions has to follow the editor's current
    // state and not the one at its creation.
    QVERIFY(!object->actionInterface()->actionNames().contains(press));
}

void TestObjectAccessible::showMenuSelectsTheObjectAndOpensItsMenu()
{
    Opened note(paragraph("x") + "," + divider());
    // Returning true for the context menu event keeps a real menu from opening, which would block
    // the test. The watch is declared after the note and so goes first; Qt drops a destroyed event
    // filter by itself.
    struct MenuWatch : QObject {
        int menus = 0;
        QPoint at;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ContextMenu) {
                ++menus;
                at = static_cast<QContextMenuEvent *>(event)->pos();
                return true;
            }
            return false;
        }
    } watch;
    note.editor.installEventFilter(&watch);
    QAccessibleInterface *rule = note.objects().value(0);
    QVERIFY(rule);
    rule->actionInterface()->doAction(menu);
    // The selection covers the divider's single character, so a menu that works on the selection
    // acts on this object.
    QCOMPARE(note.editor.textCursor().selectionStart(), note.position(1));
    QCOMPARE(note.editor.textCursor().selectionEnd(), note.position(1) + 1);
    QVERIFY(rule->state().selected);
    // The menu request is queued and not sent from inside doAction(), so the screen reader's call
    // returns first. Nothing has arrived until the events are processed below.
    QCOMPARE(watch.menus, 0);
    QCoreApplication::processEvents();
    QCOMPARE(watch.menus, 1);
    const QRect global = rule->rect();
    // The position in the event is relative to the viewport, while rect() is in screen
    // coordinates, so it is mapped before the two are compared.
    QVERIFY(global.contains(note.editor.viewport()->mapToGlobal(watch.at)));
}

void TestObjectAccessible::keyBindings()
{
    Opened note(divider(), false);
    QAccessibleActionInterface *actions = note.objects().value(0)->actionInterface();
    // The menu has a key that works on the selected object. Focus has none and answers with an
    // empty list.
    QCOMPARE(actions->keyBindingsForAction(menu), QStringList{QStringLiteral("Shift+F10")});
    QCOMPARE(actions->keyBindingsForAction(focus), QStringList());
}

VELM_TEST_MAIN(TestObjectAccessible)

#include "tst_objectaccessible.moc"

} // namespace tst_objectaccessible
