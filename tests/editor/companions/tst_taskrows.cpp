// Task rows in a real note editor over an in-memory task provider: what each row state draws,
// how often the provider is asked, the title editor under real keys, the check circle under the
// mouse, the row commands, checklist conversions, changes from elsewhere, saving, copy and paste.
#include "editor/companions/taskblocks.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/parse.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tasks/taskcommand.h"
#include "platform/colorscheme.h"
#include "tests/contrast.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace tst_taskrows {

using namespace velm;
using editor::NoteEditor;
using editor::TaskBlocks;
using tasks::TaskCommand;

namespace {

// The time of day matters too: it is 12:13 in Berlin and 19:13 in Tokyo, and the tests that move
// the clock past a midnight count from there.
constexpr qint64 kNow = 1781000000000; // 2026-06-09

// A change as the store would report it: a row for this task now belongs in the note. Leaving the
// index out means that no place is given.
store::TaskBlockChange insertion(const QString &noteId, const QString &taskId, const QString &blockId,
                                 std::optional<qint32> index = std::nullopt)
{
    return {store::TaskBlockChange::Kind::insert, noteId, taskId, blockId, index};
}

// The row to take out is named by its block id alone, so the task id stays empty.
store::TaskBlockChange removal(const QString &noteId, const QString &blockId)
{
    return {store::TaskBlockChange::Kind::remove, noteId, QString(), blockId, std::nullopt};
}

// Tasks in memory; counts lookups and keeps the commands it ran.
class MemoryTasks : public editor::TaskProvider {
public:
    // Keyed by task id. Tests read it to see what a command did, and write to it to prepare a
    // state.
    QHash<QString, payload::Task> tasks;
    // Counts requests by task id, those for unknown ids included, which shows how well the rows
    // keep what they were told.
    QHash<QString, int> lookups;
    // Commands in the order they ran, so first() is the oldest and last() is often the one an undo
    // sent.
    QList<TaskCommand> commands;
    // A missing entry and an empty title mean different things: a reference row shows "Reference"
    // for a note that isn't here and "In Untitled" for one whose title is empty.
    QHash<QString, QString> noteTitles;
    editor::TaskIndicators marks;
    bool refuse = false;
    QString openedNoteFor;

    std::optional<payload::Task> task(const QString &taskId) override
    {
        ++lookups[taskId];
        if (tasks.contains(taskId))
            return tasks.value(taskId);
        return std::nullopt;
    }

    // Applies a command to the hash the way a store would, so the rows can be checked against the
    // outcome. Kinds without a case are recorded but change nothing, and apart from a move the
    // result is empty.
    std::optional<store::TaskCommandResult> run(const TaskCommand &command, QTextEdit *) override
    {
        if (refuse)
            return std::nullopt;
        commands.append(command);
        store::TaskCommandResult result;
        // An empty id rather than a failure when the command names no task.
        const QString id = command.ids.value(0);
        switch (command.kind) {
        // The command carries complete tasks, so making one or many is the same insertion.
        case TaskCommand::Kind::create:
        case TaskCommand::Kind::createMany:
            for (const payload::Task &task : command.tasks)
                tasks.insert(task.id, task);
            break;
        case TaskCommand::Kind::update:
            tasks[id] = command.patch.applyTo(tasks.value(id));
            break;
        case TaskCommand::Kind::complete:
            tasks[id].status = QStringLiteral("completed");
            break;
        // Both lead back to the open status. They are kept apart in the record, because undoing a
        // completion must send uncomplete and not reopen.
        case TaskCommand::Kind::reopen:
        case TaskCommand::Kind::uncomplete:
            tasks[id].status = QStringLiteral("open");
            break;
        // Reports the two row changes that go with a move. The removal is built before the note id
        // is overwritten, since it has to name the old note, and the insertion after, since it
        // names the new one.
        case TaskCommand::Kind::move: {
            payload::Task &task = tasks[id];
            result.blockChanges.append(removal(task.noteId, task.blockId));
            task.noteId = command.noteId;
            result.blockChanges.append(
                insertion(task.noteId, task.id, task.blockId, command.position));
            break;
        }
        // The task is gone afterwards, as its title lives on in the checklist item.
        case TaskCommand::Kind::convertToChecklist:
            tasks.remove(id);
            break;
        default:
            break;
        }
        return result;
    }

    bool isTrashedInNote(const QString &, const QString &) override { return false; }
    void showDetails(const QString &) override {}
    void followUp(const QString &) override {}
    void openNote(const QString &taskId) override { openedNoteFor = taskId; }
    editor::TaskIndicators indicators(const QString &) override { return marks; }
    std::optional<QString> noteTitle(const QString &noteId) override
    {
        if (noteTitles.contains(noteId))
            return noteTitles.value(noteId);
        return std::nullopt;
    }
    // The zone and the clock come from fields, so a test can change them between two paints.
    QString defaultZone() override { return zone; }
    qint64 now() override { return clock; }
    QString zone = QStringLiteral("Europe/Berlin");
    qint64 clock = kNow;

    QList<TaskCommand::Kind> kinds() const
    {
        QList<TaskCommand::Kind> list;
        for (const TaskCommand &command : commands)
            list.append(command.kind);
        return list;
    }
};

// Records what a painter draws: texts with their pen and font, and circles with pen and brush.
struct Drawn {
    // Either "text" or "circle". A circle has an empty text and keeps the default for italic and
    // strike-out.
    QString kind;
    QString text;
    QColor pen;
    Qt::PenStyle penStyle = Qt::SolidLine;
    Qt::BrushStyle brushStyle = Qt::NoBrush;
    QColor brush;
    bool italic = false;
    bool struckOut = false;
};

// A paint engine that draws nothing and lists what it was told to draw. It claims every feature,
// so QPainter hands over the calls rather than emulating parts of them in another form.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    // QPainter reports only what changed, marked by flags, so pen and brush are remembered here
    // until the next change.
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & DirtyPen)
            pen = state.pen();
        if (state.state() & DirtyBrush)
            brush = state.brush();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // The font comes with the text item, while the colour is that of the pen in force at this
    // moment.
    void drawTextItem(const QPointF &, const QTextItem &item) override
    {
        drawn.append({"text", item.text(), pen.color(), pen.style(), Qt::NoBrush, QColor(), item.font().italic(),
                      item.font().strikeOut()});
    }
    void drawEllipse(const QRectF &) override
    {
        drawn.append({"circle", QString(), pen.color(), pen.style(), brush.style(), brush.color()});
    }
    // Shapes drawn as paths, polygons or pixmaps leave no entry, so a list of drawn items holds
    // texts and circles and nothing else.
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    QPen pen;
    QBrush brush;
    QList<Drawn> drawn;
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingEngine engine;
    // The base class declares this const but wants a pointer that can be written through, so the
    // constness is cast away from the device's own engine.
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&engine); }

protected:
    // Describes a surface of 600 by 40 pixels at 96 dots per inch with a pixel ratio of 1. Fixed
    // values make text widths independent of the screen the test runs on.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return 600;
        case PdmHeight:
            return 40;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt asks for the ratio in this scaled integer form as well, so it has to agree with
            // the plain value above.
            return 1 * QPaintDevice::devicePixelRatioFScale();
        default:
            // Covers the remaining questions, such as the size in millimetres, with a fixed number
            // other than zero.
            return 1000;
        }
    }
};

using velm::testing::contrast;

// The colour most of the region shows, and the highest contrast any of its pixels has with it.
std::pair<QColor, double> shownIn(const QImage &image, const QRect &region, const QColor &background)
{
    // 1 is the contrast of a colour with itself, so a region without pixels, or one filled with
    // the background, gives 1. The first half of the result is just the background that was passed
    // in.
    double best = 1;
    // Clipped to the picture, because reading a pixel outside it is an error. The loops include
    // bottom() and right(), which in QRect are the last row and column inside.
    const QRect inside = region & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return {background, best};
}

// Finds the ground colour by counting pixels: behind a line of text the background covers more of
// them than the strokes do. A region outside the picture gives black, and between equal counts the
// hash's order decides.
QColor mostIn(const QImage &image, const QRect &region)
{
    QHash<QRgb, int> counts;
    const QRect inside = region & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor::fromRgb(most);
}

// An empty text leaves the content out altogether, so the result is an empty paragraph and not a
// paragraph with an empty text node.
QJsonObject paragraph(const QString &text)
{
    QJsonObject node{{"type", "paragraph"}};
    if (!text.isEmpty())
        node.insert("content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}});
    return node;
}

QJsonObject taskNode(const QString &taskId, const QString &blockId)
{
    return editor::taskAtom(taskId, blockId);
}

// The parse result is used without a check, so the content must form a valid document.
doc::Node documentOf(const QJsonArray &content)
{
    return *doc::parse(QJsonObject{{"type", "doc"}, {"content", content}}).document;
}

// A checklist ("taskList") of items, each {text, checked}, an item may hold a nested paragraph.
QJsonObject checklist(const QList<QPair<QString, bool>> &items, const QString &nested = QString())
{
    QJsonArray content;
    for (int i = 0; i < items.size(); ++i) {
        // The nested text, if given, goes into the first item only, as a bullet list under its own
        // paragraph. It therefore sits at two levels, the task item's and the bullet's.
        QJsonArray inner{paragraph(items[i].first)};
        if (i == 0 && !nested.isEmpty())
            inner.append(QJsonObject{{"type", "bulletList"},
                                     {"content", QJsonArray{QJsonObject{{"type", "listItem"},
                                                                        {"content", QJsonArray{paragraph(nested)}}}}}});
        content.append(QJsonObject{{"type", "taskItem"}, {"attrs", QJsonObject{{"checked", items[i].second}}},
                                   {"content", inner}});
    }
    return QJsonObject{{"type", "taskList"}, {"content", content}};
}

// What a paragraph stands for is stored in its block format, so a plain text block is enough to
// read it back.
blocks::Block recordOf(const QTextBlock &block)
{
    return editor::readBlock(block.blockFormat());
}

// Each paragraph as "text" or "task:<title or state>".
QStringList shape(NoteEditor &editor, MemoryTasks &provider)
{
    // Reads the provider's hash directly and not through task(), so calling this doesn't disturb
    // the lookup counts.
    QStringList lines;
    // The base class is named because NoteEditor has a document() of its own, which builds a saved
    // document instead of giving the text document.
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const blocks::Block record = recordOf(block);
        if (editor::isTaskRecord(record)) {
            const QString id = editor::atomIds(record.node).taskId;
            // A row whose task the provider doesn't know, such as a new one without a title yet,
            // shows as "task:?".
            lines.append(provider.tasks.contains(id) ? "task:" + provider.tasks.value(id).title : "task:?");
        } else {
            lines.append(block.text());
        }
    }
    return lines;
}

// What the editor's copy put on the clipboard.
std::unique_ptr<QMimeData> copyOf(NoteEditor &editor, bool cut = false)
{
    if (cut)
        editor.cut();
    else
        editor.copy();
    // This object belongs to the clipboard and goes away when something else is copied, so every
    // format is copied into one that the caller owns.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    auto copy = std::make_unique<QMimeData>();
    for (const QString &format : data->formats())
        copy->setData(format, data->data(format));
    return copy;
}

// Puts nothing but the fragment format on the clipboard, so the paste can't take plain text or
// HTML instead. The clipboard takes ownership of the data.
void pasteFragment(NoteEditor &editor, const QByteArray &bytes)
{
    auto *data = new QMimeData;
    data->setData(editor::fragmentMimeType(), bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    editor.paste();
}

// The lines of text an HTML body holds as html5lib reads it: paragraphs, list items and line
// breaks end lines.
QStringList html5libLines(const QByteArray &html)
{
    // Looked up in /usr/bin alone, so a Python earlier on the PATH isn't picked up. If none is
    // there the path is empty, the start fails and the marker line below makes the comparison fail
    // readably.
    const QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    QProcess process;
    // The script walks the body in document order, puts a line break before each element that
    // begins a line, and also takes the text that follows an element. Two breaks in a row are
    // harmless, as empty lines are dropped further down.
    process.start(python, {"-c", "import sys, html5lib\n"
                                 "doc = html5lib.parse(sys.stdin.buffer.read(), namespaceHTMLElements=False)\n"
                                 "out = []\n"
                                 "def walk(e):\n"
                                 "    if e.text: out.append(e.text)\n"
                                 "    for c in e:\n"
                                 "        if c.tag in ('br', 'p', 'li', 'div', 'h1', 'h2', 'h3'): out.append('\\n')\n"
                                 "        walk(c)\n"
                                 "        if c.tail: out.append(c.tail)\n"
                                 "walk(doc.find('body'))\n"
                                 "sys.stdout.buffer.write(''.join(out).encode('utf-8'))\n"});
    if (!process.waitForStarted())
        return {"python3 did not start"};
    process.write(html);
    // The script reads to the end of its input, so it would wait forever if the channel stayed
    // open.
    process.closeWriteChannel();
    process.waitForFinished();
    QStringList lines;
    // Lines are trimmed and blank ones dropped, so the comparison is about the words on each line
    // and not about the spacing between paragraphs.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    return lines;
}

} // namespace

class TaskRowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<NoteEditor> editor;
    // The editor keeps a pointer to this object. Since it is declared after the editor it would be
    // destroyed first, which is why cleanup() deletes the editor while the provider is still
    // there.
    MemoryTasks provider;
    // The id of the note in the editor, new for each test. Tasks whose noteId equals it are at
    // home here.
    QString note;

    TaskBlocks &rows() { return editor->taskBlocks(); }
    // The text document itself, for walking blocks and for undo and redo.
    QTextDocument &text() { return *editor->QTextEdit::document(); }

    // Puts an open task into the provider with a fresh block id, at home in the test's note unless
    // another is named. The caller gets a copy: after changing a field it must insert the task
    // again, or the rows will still see the old one.
    payload::Task addTask(const QString &title, const QString &inNote = QString())
    {
        payload::Task task(inNote.isEmpty() ? note : inNote, ids::newId(), title, kNow);
        provider.tasks.insert(task.id, task);
        return task;
    }

    // Replaces the whole note. Lookups and commands are cleared after loading, so the counts a
    // test checks start from the loaded state.
    void load(const QJsonArray &content)
    {
        editor->loadDocument(documentOf(content));
        provider.lookups.clear();
        provider.commands.clear();
    }

    // Finds the row with the given number, counting task rows alone from 0. The counter moves only
    // when the block is a task row, because the condition stops earlier for others. With too few
    // rows the result is an invalid block.
    QTextBlock rowBlock(int index = 0)
    {
        int seen = 0;
        for (QTextBlock block = text().begin(); block.isValid(); block = block.next())
            if (editor::isTaskRecord(recordOf(block)) && seen++ == index)
                return block;
        return QTextBlock();
    }

    // Paints one row straight through the companion, without the editor's own painting. The
    // painter is ended before the list is read, so nothing is still pending, and the list is
    // copied out before the device goes away.
    QList<Drawn> drawRow(const QJsonObject &node, const editor::Style &style)
    {
        RecordingDevice device;
        QPainter painter(&device);
        rows().paintRow(&painter, QRectF(0, 0, 600, 30), node, style);
        painter.end();
        return device.engine.drawn;
    }

    // With an empty string it does no more than put the caret at the end of the note.
    void typeAtEnd(const QString &keys)
    {
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor.get(), keys);
    }

private slots:
    // Runs before each test and each data row, so no test sees another's tasks, commands or text.
    void init()
    {
        provider = MemoryTasks();
        note = ids::newId();
        editor = std::make_unique<NoteEditor>();
        editor->resize(640, 480);
        editor->setNoteId(note);
        editor->setTaskProvider(&provider);
        // Key and mouse events need a visible, exposed and active window; without the wait the
        // first keys could go nowhere.
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        // The function is static and would outlive the editor, so a test's own answer is cleared
        // here as well as in cleanup().
        TaskBlocks::confirmFunction() = {};
    }

    void cleanup()
    {
        // Deleted here and not with the test object, so the editor never holds a pointer to a
        // provider that is gone.
        editor.reset();
        TaskBlocks::confirmFunction() = {};
    }

    // Loading has cleared the counts, so a lookup found now came from rendering the viewport. It
    // shows that the editor's painting reaches the companion and doesn't leave the row blank.
    void editorDrawsItsRowsThroughTheCompanion()
    {
        const payload::Task task = addTask("Drawn");
        load({paragraph("Above"), taskNode(task.id, task.blockId)});
        QImage image(editor->viewport()->size(), QImage::Format_ARGB32);
        editor->viewport()->render(&image);
        QVERIFY(provider.lookups.value(task.id) >= 1);
    }

    void rowStates_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("title");
        // Two words, the colour role and the look of the ring. A filled ring is judged by its
        // brush, the other two by their pen.
        QTest::addColumn<QString>("circle");
        // The texts after the title, in drawing order. "red" isn't a text but a marker for one due
        // text in the warning colour, whose wording depends on the locale.
        QTest::addColumn<QStringList>("items");
        QTest::newRow("open") << "open" << "Buy milk" << "muted solid" << QStringList();
        QTest::newRow("completed") << "completed" << "Buy milk" << "accent filled" << QStringList();
        QTest::newRow("canceled") << "canceled" << "Buy milk" << "muted solid" << QStringList();
        QTest::newRow("reference") << "reference" << "Buy milk" << "faint dotted" << QStringList{"In Groceries"};
        QTest::newRow("reference, untitled note") << "referenceUntitled" << "Buy milk" << "faint dotted"
                                                  << QStringList{"In Untitled"};
        QTest::newRow("reference, unreadable note") << "referenceUnknown" << "Buy milk" << "faint dotted"
                                                    << QStringList{"Reference"};
        // Pending and unavailable rows both name a task that the provider doesn't know. What sets
        // them apart is that the pending row was made in this editor.
        QTest::newRow("pending") << "pending" << "New task" << "faint dotted" << QStringList();
        QTest::newRow("unavailable") << "unavailable" << "Task unavailable" << "faint solid" << QStringList();
        QTest::newRow("deleted") << "deleted" << "Buy milk" << "muted solid" << QStringList{"Deleted"};
        QTest::newRow("waiting") << "waiting" << "Buy milk" << "muted solid" << QStringList{"Waiting: Anna"};
        QTest::newRow("overdue") << "overdue" << "Buy milk" << "muted solid" << QStringList{"red"};
        QTest::newRow("untitled") << "untitled" << "Untitled task" << "muted solid" << QStringList();
    }

    // Builds the state that the data row names, paints the row into the recorder and checks the
    // ring, the title and then the remaining texts.
    void rowStates()
    {
        QFETCH(QString, setup);
        QFETCH(QString, title);
        QFETCH(QString, circle);
        QFETCH(QStringList, items);
        payload::Task task = addTask(setup == "untitled" ? QString() : QStringLiteral("Buy milk"));
        QString blockId = task.blockId;
        QString taskId = task.id;
        // These three setup names are at the same time the status values to store.
        if (setup == "completed" || setup == "canceled" || setup == "waiting")
            task.status = setup;
        if (setup == "waiting")
            task.waitingOn = QStringLiteral("Anna");
        if (setup == "deleted")
            task.deletedAt = kNow;
        // 2 January is five months before the test's clock, so the due date has long passed.
        if (setup == "overdue")
            task.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 1, 2}, "Europe/Berlin");
        // A row is a reference when its block isn't the task's home block, so both the block id
        // and the task's note are exchanged. The three variants differ in what the provider says
        // about that note: a title, an empty title or nothing.
        if (setup.startsWith("reference")) {
            blockId = ids::newId();
            task.noteId = ids::newId();
            if (setup == "reference")
                provider.noteTitles.insert(task.noteId, "Groceries");
            if (setup == "referenceUntitled")
                provider.noteTitles.insert(task.noteId, QString());
        }
        // Stores the changed copy over the one addTask() put in.
        provider.tasks.insert(task.id, task);
        // A fresh id that no task has. For the pending case it fills the loaded row only and is
        // replaced below by the id of the row made in the editor.
        if (setup == "unavailable" || setup == "pending")
            taskId = ids::newId();
        load({paragraph("Above"), taskNode(taskId, blockId)});
        if (setup == "pending") {
            // A row inserted here, its task not created yet.
            editor->moveCursor(QTextCursor::Start);
            rows().insertNewTaskAt(text().begin(), false);
            // Closing the field with nothing typed leaves the row in place and its task pending.
            rows().closeTitleEditor();
            // The new row stands right after the first paragraph, before the row that was loaded.
            const blocks::Block record = recordOf(text().begin().next());
            taskId = editor::atomIds(record.node).taskId;
            blockId = editor::atomIds(record.node).blockId;
        }

        const editor::Style style = editor->style();
        const QList<Drawn> drawn = drawRow(taskNode(taskId, blockId), style);
        QVERIFY(!drawn.isEmpty());
        // The ring has to be the first thing drawn, before the title.
        const Drawn ring = drawn.first();
        QCOMPARE(ring.kind, QStringLiteral("circle"));
        const QStringList look = circle.split(' ');
        const QColor expected = look[0] == "accent" ? style.accentColor
                                : look[0] == "muted" ? style.mutedColor
                                                     : style.faintColor;
        if (look[1] == "filled") {
            QVERIFY(ring.brushStyle == Qt::SolidPattern);
            QCOMPARE(ring.brush, expected);
        } else {
            QVERIFY(ring.brushStyle == Qt::NoBrush);
            QCOMPARE(ring.pen, expected);
            QVERIFY(ring.penStyle == (look[1] == "dotted" ? Qt::DotLine : Qt::SolidLine));
        }

        QStringList texts;
        for (const Drawn &d : drawn)
            if (d.kind == "text")
                texts.append(d.text);
        // value(0) gives an empty string if no text was drawn. Since no data row expects an empty
        // title, the test ends here in that case and the search below always finds a text.
        QCOMPARE(texts.value(0), title);
        const Drawn &titleDrawn = *std::find_if(drawn.begin(), drawn.end(), [](const Drawn &d) { return d.kind == "text"; });
        QCOMPARE(titleDrawn.struckOut, setup == "completed");
        QCOMPARE(titleDrawn.italic, setup == "unavailable");
        if (setup == "completed")
            QCOMPARE(titleDrawn.pen, style.fadedColor);
        if (setup == "deleted" || setup == "pending" || setup == "unavailable")
            QCOMPARE(titleDrawn.pen, style.mutedColor);
        if (items == QStringList{"red"}) {
            QCOMPARE(int(texts.size()), 2);
            const Drawn due = drawn.last();
            // Checked by colour alone, since the wording of a date follows the locale.
            QCOMPARE(due.pen, QColor(215, 58, 49));
        } else {
            // Everything after the title must match in order, so an extra item fails as well as a
            // missing one.
            QCOMPARE(texts.mid(1), items);
        }
    }

    // The recorder keeps no paths, so the check mark is looked for in real pixels. The row is
    // painted at the origin, which makes the two sampled points offsets within the row.
    void completedCircleIsFilledWithAWhiteCheck()
    {
        payload::Task task = addTask("Done");
        task.status = QStringLiteral("completed");
        provider.tasks.insert(task.id, task);
        load({taskNode(task.id, task.blockId)});
        const editor::Style style = editor->style();
        QImage image(600, 30, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        rows().paintRow(&painter, QRectF(0, 0, 600, 30), taskNode(task.id, task.blockId), style);
        painter.end();
        // Inside the circle but off the check: the accent colour; on the check's corner: white.
        QCOMPARE(image.pixelColor(12, 10).rgb(), style.accentColor.rgb());
        const QColor check = image.pixelColor(QPoint(11, 18));
        // A little below full white is accepted, as the smoothed edge of the stroke can mix with
        // the accent colour.
        QVERIFY2(check.red() > 220 && check.green() > 220 && check.blue() > 220, qPrintable(check.name()));
    }

    void selectedRowsKeepTheirContrast_data()
    {
        QTest::addColumn<QString>("look");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("green screen") << "greenScreen";
    }

    // Select All (Ctrl+A) paints the rows over the selection's highlight: the circle, the title
    // of an open and of a done task, the due text and the flag still stand out from it.
    void selectedRowsKeepTheirContrast()
    {
        QFETCH(QString, look);
        const QPalette before = QApplication::palette();
        // Runs however the test ends, a failed check included, so the changed palette doesn't
        // reach the tests that follow.
        const auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        if (look == "dark") {
            QApplication::setPalette(platform::ColorSchemeHints::standardDarkPalette());
        } else if (look == "greenScreen") {
            // Green phosphor on near-black, as the Green Screen look has it.
            const QColor ground = QColor::fromRgbF(0.01f, 0.04f, 0.015f);
            const QColor phosphor = QColor::fromRgbF(0.3f, 1.0f, 0.45f);
            QPalette green;
            // The listed roles are set for all colour groups, so the look is the same whether the
            // window is active or not.
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
                green.setColor(QPalette::All, role, ground);
            for (QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
                green.setColor(QPalette::All, role, phosphor);
            green.setColor(QPalette::All, QPalette::Highlight, phosphor.darker(300));
            green.setColor(QPalette::All, QPalette::PlaceholderText, phosphor.darker(170));
            QApplication::setPalette(green);
        } else {
            QApplication::setPalette(platform::ColorSchemeHints::standardLightPalette());
        }
        // Lets the editor take in the new palette before its rows are loaded and painted.
        QApplication::processEvents();
        payload::Task due = addTask("Call Ann");
        due.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 6, 20}, "Europe/Berlin");
        provider.tasks.insert(due.id, due);
        payload::Task flagged = addTask("Flagged");
        flagged.flagged = true;
        provider.tasks.insert(flagged.id, flagged);
        payload::Task done = addTask("Done");
        done.status = QStringLiteral("completed");
        provider.tasks.insert(done.id, done);
        load({paragraph("Above"), taskNode(due.id, due.blockId), taskNode(flagged.id, flagged.blockId),
              taskNode(done.id, done.blockId)});
        editor->setFocus();
        QTest::keyClick(editor.get(), Qt::Key_A, Qt::ControlModifier);
        // Without a selection there would be no highlight, and the test would measure the ordinary
        // background.
        QVERIFY(editor->textCursor().hasSelection());
        const QImage image = editor->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QFontMetrics metrics(editor->style().font);

        // Collects each part that is too faint, so one run reports them all and not just the
        // first.
        QStringList faint;
        const QStringList titles{"Call Ann", "Flagged", "Done"};
        for (int row = 0; row < 3; ++row) {
            const QTextBlock block = rowBlock(row);
            const QTextLayout *layout = block.layout();
            QVERIFY(layout && layout->lineCount() > 0);
            const QTextLine line = layout->lineAt(0);
            // Layout positions are in document coordinates. They serve as positions in the picture
            // because this short note isn't scrolled.
            const int left = int(layout->position().x() + line.cursorToX(0));
            const int top = int(layout->position().y() + line.y());
            const QRect rect(left, top, int(line.naturalTextWidth()), int(line.height()));
            // Taken from the picture and not from the palette, so the contrast is measured against
            // what is really behind the row.
            const QColor ground = mostIn(image, rect);
            const auto need = [&](const QString &what, const QRect &zone, double ratio) {
                const double shown = shownIn(image, zone, ground).second;
                if (shown < ratio)
                    faint << QStringLiteral("%1 %2: %3 on %4").arg(titles[row], what).arg(shown, 0, 'f', 2).arg(ground.name());
            };
            // Graphics need a contrast of 3 and text 4.5, the usual WCAG minimums. The ring lies
            // in the 17 pixels from 4 on, and the title begins 30 pixels into the row.
            need("circle", QRect(left + 4, top, 17, rect.height()), 3);
            const int titleWidth = metrics.horizontalAdvance(titles[row]);
            need("title", QRect(left + 30, top, titleWidth, rect.height()), 4.5);
            // The first row has a due text and the second a flag, both starting just after the
            // title. The third has neither, so it is skipped.
            if (row < 2)
                need(row == 0 ? "due" : "flag", QRect(left + 30 + titleWidth + 6, top, 200, rect.height()),
                     row == 0 ? 4.5 : 3);
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    void providerIsAskedOncePerTaskBetweenRefreshes()
    {
        const payload::Task a = addTask("A");
        const payload::Task b = addTask("B");
        // Task a has its home row and a reference row, and b a reference row alone, so the count
        // is shown to go by task and not by row.
        load({taskNode(a.id, a.blockId), taskNode(b.id, ids::newId()), taskNode(a.id, ids::newId()),
              paragraph("after")});
        QImage image(editor->viewport()->size(), QImage::Format_ARGB32);
        for (int i = 0; i < 3; ++i)
            editor->viewport()->render(&image);
        // Three renderings of two rows for this task still made a single request.
        QCOMPARE(provider.lookups.value(a.id), 1);
        QCOMPARE(provider.lookups.value(b.id), 1);
        rows().refresh();
        editor->viewport()->render(&image);
        // After the refresh one more request was made, which brings the total to 2 even though the
        // task has two rows.
        QCOMPARE(provider.lookups.value(a.id), 2);
    }

    // A row keeps what it worked out (texts elided and measured, the due text and its colour) from
    // one paint to the next. After each change that can make a row look otherwise, the kept rows
    // must paint exactly as rows worked out afresh.
    void keptLooksPaintAsWorkedOutAfresh_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("shows"); // the change alters the picture
        // The rows marked false matter as well: they show that the picture is stable when nothing
        // visible depends on the change.
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("clock passes the due time") << "due time" << true;
        QTest::newRow("clock passes the viewer's midnight") << "midnight" << true;
        QTest::newRow("clock passes the due day in its own zone") << "due day" << true;
        QTest::newRow("clock goes back") << "back" << true;
        QTest::newRow("clock moves a little") << "minute" << false;
        QTest::newRow("narrower") << "narrower" << true;
        QTest::newRow("moved right") << "right" << true;
        QTest::newRow("larger font") << "font" << true;
        QTest::newRow("other colours") << "colours" << true;
        QTest::newRow("title editor over a row") << "editor" << true;
        QTest::newRow("home note renamed") << "renamed" << true;
        QTest::newRow("viewer's zone") << "zone" << true;
        QTest::newRow("locale") << "locale" << true;
    }

    // Paints once so that the rows keep their looks, makes one change, paints with the kept looks,
    // then refreshes and paints again. The last two pictures must be equal.
    void keptLooksPaintAsWorkedOutAfresh()
    {
        QFETCH(QString, change);
        QFETCH(bool, shows);
        const QString berlin = QStringLiteral("Europe/Berlin");
        // Due in ten minutes; due tomorrow; due today in Tokyo, whose day ends before Berlin's;
        // a reference to a task at home in another note; waiting and flagged, with a reminder.
        payload::Task soon = addTask("Call the bank");
        // Ten minutes after the clock, so moving the clock on by eleven makes it overdue, while
        // one minute changes nothing that shows.
        soon.due = tasks::TaskDate::timed(kNow + 10 * 60000, berlin);
        payload::Task tomorrow = addTask("Water the plants");
        tomorrow.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 6, 10}, berlin);
        payload::Task tokyo = addTask("Send the slides");
        tokyo.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 6, 9}, QStringLiteral("Asia/Tokyo"));
        const QString otherNote = ids::newId();
        // Its home is the other note, and its node below gets a fresh block id, so it is painted
        // as a reference with that note's title.
        const payload::Task elsewhere = addTask("Buy milk", otherNote);
        payload::Task waiting = addTask("Hear back from Anna");
        waiting.status = QStringLiteral("waiting");
        waiting.waitingOn = QStringLiteral("Anna");
        waiting.flagged = true;
        for (const payload::Task &task : {soon, tomorrow, tokyo, waiting})
            provider.tasks.insert(task.id, task);
        provider.noteTitles.insert(otherNote, QStringLiteral("Groceries"));
        // The same indicators are given for every task, so all five rows carry the reminder.
        provider.marks.hasReminder = true;
        const QList<QJsonObject> nodes{taskNode(soon.id, soon.blockId), taskNode(tomorrow.id, tomorrow.blockId),
                                       taskNode(tokyo.id, tokyo.blockId), taskNode(elsewhere.id, ids::newId()),
                                       taskNode(waiting.id, waiting.blockId)};
        QJsonArray content;
        for (const QJsonObject &node : nodes)
            content.append(node);
        load(content);

        // A copy of the editor's style, so that a change to it concerns what is passed to
        // paintRow() and not the editor.
        editor::Style style = editor->style();
        double left = 0;
        double width = 600;
        // Paints the five rows below each other, 30 pixels apart. It reads left, width and style
        // by reference, so a later change to them takes effect at the next call.
        const auto paint = [&] {
            QImage image(700, int(nodes.size()) * 30, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            for (qsizetype i = 0; i < nodes.size(); ++i) {
                // Each row gets the painter in its initial state, whatever pen, font or clip the
                // one before it left behind.
                painter.save();
                rows().paintRow(&painter, QRectF(left, double(i) * 30, width, 30), nodes.at(i), style);
                painter.restore();
            }
            painter.end();
            return image;
        };
        // Also fills what the rows keep, so the next paint can go wrong if a change isn't noticed.
        const QImage before = paint();
        const QLocale locale;
        // The default locale belongs to the whole process and is put back when the test ends.
        const auto restoreLocale = qScopeGuard([&] { QLocale::setDefault(locale); });

        constexpr qint64 minute = 60000;
        // Starting from 12:13 in Berlin, twelve hours lead to 10 June there, so the task due that
        // day is no longer due tomorrow. Five hours are enough to end 9 June in Tokyo while Berlin
        // still has it.
        if (change == "due time")
            provider.clock = kNow + 11 * minute;
        else if (change == "midnight")
            provider.clock = kNow + 12 * 60 * minute; // 00:13 in Berlin
        else if (change == "due day")
            provider.clock = kNow + 5 * 60 * minute; // 00:13 in Tokyo, 17:13 in Berlin
        else if (change == "back")
            provider.clock = kNow - 2 * 24 * 60 * minute;
        else if (change == "minute")
            provider.clock = kNow + minute;
        else if (change == "narrower")
            width = 320;
        else if (change == "right")
            left = 40;
        else if (change == "font")
            style.font.setPixelSize(style.font.pixelSize() + 5);
        else if (change == "colours")
            style.mutedColor = style.fadedColor = style.faintColor = QColor(20, 90, 200);
        else if (change == "editor")
            QVERIFY(rows().editTitle(waiting.blockId));
        else if (change == "renamed")
            provider.noteTitles.insert(otherNote, QStringLiteral("Shopping"));
        else if (change == "zone")
            provider.zone = QStringLiteral("America/New_York");
        else if (change == "locale") {
            // Another locale's clock: times show as hours and minutes, so the C locale and German
            // write them alike.
            const QLocale us(QLocale::English, QLocale::UnitedStates);
            // Chooses a locale whose short time format differs from the present one, since
            // otherwise the change could leave the picture as it was: German if the present format
            // is the US one, else US English.
            QLocale::setDefault(locale.timeFormat(QLocale::ShortFormat) == us.timeFormat(QLocale::ShortFormat)
                                    ? QLocale(QLocale::German, QLocale::Germany)
                                    : us);
        }

        const QImage kept = paint();
        // Drops what the rows kept, so the next paint works everything out again.
        rows().refresh();
        const QImage afresh = paint();
        QCOMPARE(kept, afresh);
        // Guards the test itself: a change that was meant to show but had no effect would make the
        // comparison above pass without proving anything.
        QCOMPARE(kept != before, shows);
    }

    // At 150 pixels there isn't room for the title, the due date and the marks together. The title
    // is shortened but stays, and later items give way.
    void narrowRowsKeepTheTitleAndDropItems()
    {
        payload::Task task = addTask("A fairly long task title that needs room");
        task.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 6, 20}, "Europe/Berlin");
        task.flagged = true;
        task.status = QStringLiteral("waiting");
        provider.tasks.insert(task.id, task);
        // Set up by hand because drawRow() always paints 600 pixels wide.
        RecordingDevice device;
        QPainter painter(&device);
        rows().paintRow(&painter, QRectF(0, 0, 150, 30), taskNode(task.id, task.blockId), editor->style());
        painter.end();
        QStringList texts;
        for (const Drawn &d : device.engine.drawn)
            if (d.kind == "text")
                texts.append(d.text);
        QVERIFY(!texts.isEmpty());
        QVERIFY(texts.first() != task.title); // elided, not wrapped
        QVERIFY(texts.size() < 3);           // what does not fit is dropped from the end
    }

    void slashTriggers_data()
    {
        QTest::addColumn<QString>("typed");
        // How many times the caret moves left before Enter; 2 leaves it inside the word.
        QTest::addColumn<int>("caretBack");
        QTest::addColumn<bool>("opens");
        QTest::newRow("/TODO") << "/TODO" << 0 << true;
        QTest::newRow("/task") << "/task" << 0 << true;
        QTest::newRow("/Task") << "/Task" << 0 << true;
        QTest::newRow("trailing space") << "/task " << 0 << false;
        QTest::newRow("text before") << "x /task" << 0 << false;
        QTest::newRow("caret inside") << "/task" << 2 << false;
    }

    void slashTriggers()
    {
        QFETCH(QString, typed);
        QFETCH(int, caretBack);
        QFETCH(bool, opens);
        load({paragraph("First")});
        editor->moveCursor(QTextCursor::End);
        // Starts a new paragraph, so the typed text stands alone there unless the data row itself
        // puts something before it.
        QTest::keyClick(editor.get(), Qt::Key_Return);
        QTest::keyClicks(editor.get(), typed);
        for (int i = 0; i < caretBack; ++i)
            QTest::keyClick(editor.get(), Qt::Key_Left);
        // Typing alone opens nothing; this Enter decides between a task row and an ordinary line
        // break.
        QTest::keyClick(editor.get(), Qt::Key_Return);
        // The field may not exist yet if no title was ever edited, so the pointer is tested first.
        QCOMPARE(rows().titleField() && rows().titleField()->isVisible(), opens);
        QCOMPARE(int(rows().pendingTasks().size()), opens ? 1 : 0);
        if (opens) {
            // Still two paragraphs: the one with the command turned into the row, and none was
            // added.
            QCOMPARE(text().blockCount(), 2);
            QVERIFY(editor::isTaskRecord(recordOf(text().lastBlock())));
            // Without the focus the next keys would go into the note and not into the title.
            QCOMPARE(QApplication::focusWidget(), rows().titleField());
        }
    }

    void titleAndEnterCreateTheTaskAndOpenTheNextRow()
    {
        load({checklist({{"Item", false}})});
        typeAtEnd(QString());
        rows().insertTask();
        QVERIFY(rows().titleField()->isVisible());
        QTest::keyClicks(rows().titleField(), "Write report");
        QTest::keyClick(rows().titleField(), Qt::Key_Return);
        // One command for two rows: the second row has opened but has no title yet, so no task is
        // made for it.
        QVERIFY(provider.kinds() == QList<TaskCommand::Kind>{TaskCommand::Kind::create});
        const payload::Task made = provider.commands.first().tasks.first();
        QCOMPARE(made.title, QStringLiteral("Write report"));
        QCOMPARE(made.noteId, note);
        // Position 1, because one paragraph, the checklist item, stands before the row.
        QVERIFY(provider.commands.first().position == std::optional<qint32>(1));
        QCOMPARE(shape(*editor, provider), (QStringList{"Item", "task:Write report", "task:?"}));
        // The new row is in the same list, and its title editor is open.
        QVERIFY(recordOf(rowBlock(1)).levels == recordOf(rowBlock(0)).levels);
        QVERIFY(recordOf(rowBlock(0)).levels == recordOf(text().begin()).levels);
        QVERIFY(rows().titleField()->isVisible());
        QCOMPARE(int(rows().pendingTasks().size()), 1);

        // Enter on the empty new row gives the paragraph back, still in the list.
        QTest::keyClick(rows().titleField(), Qt::Key_Return);
        QVERIFY(!rows().titleField()->isVisible());
        QCOMPARE(shape(*editor, provider), (QStringList{"Item", "task:Write report", ""}));
        QVERIFY(recordOf(text().lastBlock()).kind == blocks::BlockKind::paragraph);
        QVERIFY(recordOf(text().lastBlock()).levels == recordOf(text().begin()).levels);
        // The abandoned row never reached the provider, neither as a new task nor as a deletion.
        QCOMPARE(int(provider.commands.size()), 1);

    }

    void escapeGivesTheParagraphBackAndDownCommits()
    {
        load({paragraph("One"), paragraph("Two")});
        editor->moveCursor(QTextCursor::Start);
        rows().insertTask();
        QTest::keyClick(rows().titleField(), Qt::Key_Escape);
        // The row took a paragraph of its own after "One", and Escape leaves that paragraph
        // behind, empty.
        QCOMPARE(shape(*editor, provider), (QStringList{"One", "", "Two"}));
        QVERIFY(!rowBlock().isValid());

        // The caret is in "One" again, so the second row goes between it and the empty paragraph
        // of the first attempt.
        editor->moveCursor(QTextCursor::Start);
        rows().insertTask();
        QTest::keyClicks(rows().titleField(), "Call Bob");
        QTest::keyClick(rows().titleField(), Qt::Key_Down);
        QVERIFY(provider.kinds() == QList<TaskCommand::Kind>{TaskCommand::Kind::create});
        QCOMPARE(shape(*editor, provider), (QStringList{"One", "task:Call Bob", "", "Two"}));
        // Down stores the title and also moves on: the caret lands in the paragraph below the row,
        // which is block 2.
        QCOMPARE(editor->textCursor().block(), text().findBlockByNumber(2));
        QVERIFY(!rows().titleField()->isVisible());
    }

    void sameTitleRunsNothingAndRenameIsUndoable()
    {
        const payload::Task task = addTask("Same");
        load({taskNode(task.id, task.blockId)});
        QVERIFY(rows().editTitle(task.blockId));
        QTest::keyClick(rows().titleField(), Qt::Key_Down);
        // Leaving the field with the title unchanged sends nothing, so there is no needless
        // command and no needless undo step.
        QVERIFY(provider.commands.isEmpty());

        QVERIFY(rows().editTitle(task.blockId));
        rows().titleField()->setText("Renamed");
        QTest::keyClick(rows().titleField(), Qt::Key_Down);
        QCOMPARE(provider.tasks.value(task.id).title, QStringLiteral("Renamed"));
        QVERIFY(text().isUndoAvailable());
        text().undo();
        // Checked by polling, so the undo may reach the provider after control has returned to the
        // event loop.
        QTRY_COMPARE(provider.tasks.value(task.id).title, QStringLiteral("Same"));
    }

    void savingLeavesPendingRowsOut()
    {
        load({paragraph("Kept")});
        editor->moveCursor(QTextCursor::End);
        // A row without a title, whose task exists nowhere but in this editor.
        rows().insertTask();
        QCOMPARE(text().blockCount(), 2);
        // Builds the document to be saved from the text, which must not alter the text itself.
        const doc::Node saved = *editor->document(nullptr);
        const blocks::BlockList blocks = blocks::fromDocument(saved);
        QCOMPARE(blocks.size(), std::size_t(1));
        QCOMPARE(blocks.front().plainText(), QStringLiteral("Kept"));
        QCOMPARE(text().blockCount(), 2); // the row stays in the editor
    }

    void pressInsideTheHitBoxToggles_data()
    {
        // Pixels from the ring's left edge, which is 4 pixels into the row.
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("centre") << 8 << true;
        QTest::newRow("just outside the circle") << -2 << true;
        QTest::newRow("outside the hit box") << 40 << false;
    }

    void pressInsideTheHitBoxToggles()
    {
        QFETCH(int, dx);
        QFETCH(bool, toggles);
        const payload::Task task = addTask("Click me");
        load({paragraph("Above"), taskNode(task.id, task.blockId)});
        const QRectF r = rows().rowRect(rowBlock());
        QVERIFY(!r.isEmpty());
        // An offset of 8 is 12 pixels into the row, the middle of the ring; -2 is 2 pixels in,
        // still within reach; 40 is 44 pixels in and lands on the title.
        const QPoint point = QPointF(r.left() + 4 + dx, r.center().y()).toPoint();
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(provider.tasks.value(task.id).status, toggles ? QStringLiteral("completed") : QStringLiteral("open"));
        if (!toggles)
            return;
        // One undo step, undone by the store's undo of the completion.
        text().undo();
        // The undo sends its own kind of command, uncomplete, and not the reopen of a user who
        // ticks the circle again.
        QTRY_VERIFY(provider.commands.last().kind == TaskCommand::Kind::uncomplete);
        QCOMPARE(provider.tasks.value(task.id).status, QStringLiteral("open"));
        text().redo();
        QTRY_COMPARE(provider.tasks.value(task.id).status, QStringLiteral("completed"));
    }

    void readOnlyPressIsSwallowed()
    {
        const payload::Task task = addTask("Locked");
        load({taskNode(task.id, task.blockId)});
        editor->setReadOnly(true);
        const QRectF r = rows().rowRect(rowBlock());
        // The same spot as the centre case of pressInsideTheHitBoxToggles(), which would complete
        // the task if the note could be edited.
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPointF(r.left() + 12, r.center().y()).toPoint());
        QVERIFY(provider.commands.isEmpty());
        // The title is locked as well, and editTitle() says so by returning false.
        QVERIFY(!rows().editTitle(task.blockId));
    }

    void menus_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("readOnly");
        // An empty string stands for a separator, so the grouping of the entries is checked along
        // with their order.
        QTest::addColumn<QStringList>("entries");
        const QStringList own{"Details…", "Complete", "Flag", "Due", "", "Create Follow-up…", "Duplicate Task",
                              "Convert to Checklist Item", "", "Copy Link", "", "Delete Task"};
        QTest::newRow("own") << "own" << false << own;
        QTest::newRow("own, read-only") << "own" << true << QStringList{"Details…", "", "Copy Link"};
        QTest::newRow("reference") << "reference" << false << QStringList{"Show Task", "Copy Link", "Remove Reference"};
        QTest::newRow("reference, read-only") << "reference" << true << QStringList{"Show Task", "Copy Link"};
        QTest::newRow("unavailable") << "unavailable" << false << QStringList{"Remove"};
        // Here the menu exists but has no entries; a null menu is the answer for a block that
        // isn't valid.
        QTest::newRow("unavailable, read-only") << "unavailable" << true << QStringList{};
    }

    void menus()
    {
        QFETCH(QString, setup);
        QFETCH(bool, readOnly);
        QFETCH(QStringList, entries);
        const payload::Task task = addTask("Menu");
        // With its home block the row owns the task; with any other block id it is a reference to
        // it.
        const QString blockId = setup == "own" ? task.blockId : ids::newId();
        const QString taskId = setup == "unavailable" ? ids::newId() : task.id;
        load({taskNode(taskId, blockId)});
        editor->setReadOnly(readOnly);
        // The caller owns the menu that buildMenu() returns.
        std::unique_ptr<QMenu> menu(rows().buildMenu(rowBlock(), QPoint()));
        QVERIFY(menu);
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QString() : action->text());
        QCOMPARE(texts, entries);
        QVERIFY(!rows().buildMenu(QTextBlock(), QPoint()));
    }

    void dueEntriesAndTheirUndo()
    {
        payload::Task task = addTask("Dated");
        // Has a time of day and a foreign zone, so the test can tell whether both are replaced by
        // the menu entry and both come back on undo.
        task.due = tasks::TaskDate::timed(kNow + 3600000, "America/New_York");
        provider.tasks.insert(task.id, task);
        load({taskNode(task.id, task.blockId)});
        std::unique_ptr<QMenu> menu(rows().buildMenu(rowBlock(), QPoint()));
        QMenu *due = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == "Due")
                due = action->menu();
        QVERIFY(due);
        QStringList labels;
        for (QAction *action : due->actions())
            labels.append(action->isSeparator() ? QString() : action->text());
        QCOMPARE(labels, (QStringList{"Today", "Tomorrow", "Next Week", "", "No Due Date"}));
        // The third entry, Next Week, which is seven days after the clock's 9 June.
        due->actions().at(2)->trigger();
        const tasks::TaskDate nextWeek = *provider.tasks.value(task.id).due;
        QVERIFY(nextWeek.dateOnly);
        QCOMPARE(nextWeek.date, QStringLiteral("2026-06-16"));
        // The new date is counted in the viewer's zone and no longer in the one the task had
        // before.
        QCOMPARE(nextWeek.zone, QStringLiteral("Europe/Berlin"));
        text().undo();
        // The whole due date has to return, its time and zone included, and not just the day.
        QTRY_VERIFY(provider.tasks.value(task.id).due == task.due);

        // Without a due date there is nothing to clear.
        payload::Task plain = addTask("Plain");
        load({taskNode(plain.id, plain.blockId)});
        menu.reset(rows().buildMenu(rowBlock(), QPoint()));
        for (QAction *action : menu->actions())
            if (action->text() == "Due")
                QCOMPARE(int(action->menu()->actions().size()), 3);
    }

    // The provider answers the move with a removal for this note, and the row has to leave in the
    // same undo step, so that one undo brings back both the row and the task's note.
    void moveLeavesInTheSameUndoStep()
    {
        const payload::Task task = addTask("Mover");
        load({paragraph("One"), taskNode(task.id, task.blockId), paragraph("Two")});
        rows().moveToNote(task.blockId, note); // the note itself: nothing
        QVERIFY(provider.commands.isEmpty());
        const QString other = ids::newId();
        rows().moveToNote(task.blockId, other);
        QCOMPARE(shape(*editor, provider), (QStringList{"One", "Two"}));
        QCOMPARE(provider.tasks.value(task.id).noteId, other);
        text().undo();
        // The row is back as soon as undo() returns, while the task's note is polled for, as the
        // command may follow later.
        QCOMPARE(int(shape(*editor, provider).size()), 3);
        QTRY_COMPARE(provider.tasks.value(task.id).noteId, note);
        // The command that moves the task back names the row's old place, with one paragraph
        // before it.
        QVERIFY(provider.commands.last().position == std::optional<qint32>(1));
    }

    void duplicateAndConvertBack()
    {
        const payload::Task task = addTask("Twin");
        load({checklist({{"Before", false}}), taskNode(task.id, task.blockId)});
        rows().duplicateRow(task.blockId);
        QVERIFY(provider.kinds() == QList<TaskCommand::Kind>{TaskCommand::Kind::create});
        // The copy goes directly below its original.
        QCOMPARE(shape(*editor, provider), (QStringList{"Before", "task:Twin", "task:Twin"}));
        QVERIFY(provider.commands.first().tasks.first().id != task.id);

        // The row converted back joins the checklist above it when it sits at that depth.
        load({checklist({{"Before", false}}), taskNode(task.id, task.blockId)});
        // The second load has cleared the commands and removed the duplicate row, so the
        // conversion starts from one item and one row.
        rows().convertToChecklistItem(task.blockId);
        QCOMPARE(shape(*editor, provider), (QStringList{"Before", "Twin"}));
        const blocks::Block converted = recordOf(text().lastBlock());
        QCOMPARE(int(converted.levels.size()), 1);
        QVERIFY(converted.levels.last().kind == blocks::LevelKind::task);
        // An equal level id means that the item belongs to the very list above it, and not to a
        // new list that merely looks joined.
        QCOMPARE(converted.levels.last().id, recordOf(text().begin()).levels.last().id);
    }

    // A checklist item has no place for a flag, so the conversion asks before it drops one. The
    // answer is no, and then neither the task nor the row may change.
    void convertingALosingTaskAsksFirst()
    {
        payload::Task task = addTask("Flagged");
        task.flagged = true;
        provider.tasks.insert(task.id, task);
        load({taskNode(task.id, task.blockId)});
        QStringList asked;
        // Stands in for the dialog: it notes the title it was asked with and declines.
        TaskBlocks::confirmFunction() = [&](const QString &title, const QString &) {
            asked.append(title);
            return false;
        };
        rows().convertToChecklistItem(task.blockId);
        QCOMPARE(asked, QStringList{"Convert to a checklist item?"});
        QVERIFY(provider.commands.isEmpty());
        QVERIFY(rowBlock().isValid());
    }

    void checklistConversions_data()
    {
        QTest::addColumn<QJsonArray>("content");
        // The two selection columns are block numbers from 0. The statuses list just the items
        // that become tasks, so its length is also the expected count.
        QTest::addColumn<int>("selectFrom");
        QTest::addColumn<int>("selectTo");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("ticked becomes completed")
            << QJsonArray{checklist({{"Milk", false}, {"Bread", true}})} << 0 << 1
            << QStringList{"task:Milk", "task:Bread"} << QStringList{"open", "completed"};
        QTest::newRow("spaces only stay")
            << QJsonArray{checklist({{"   ", false}, {"Eggs", false}})} << 0 << 1
            << QStringList{"   ", "task:Eggs"} << QStringList{"open"};
        // 1001 letters are one more than a title may hold, so the item stays a checklist item
        // while its neighbour is converted.
        QTest::newRow("over 1000 clusters stay")
            << QJsonArray{checklist({{QString(1001, 'x'), false}, {"Eggs", false}})} << 0 << 1
            << QStringList{QString(1001, 'x'), "task:Eggs"} << QStringList{"open"};
        QTest::newRow("selection ends outside the list")
            << QJsonArray{checklist({{"Milk", false}, {"Bread", false}}), paragraph("Plain")} << 0 << 2
            << QStringList{"task:Milk", "task:Bread", "Plain"} << QStringList{"open", "open"};
        QTest::newRow("only the selection")
            << QJsonArray{checklist({{"Milk", false}, {"Bread", false}})} << 1 << 1
            << QStringList{"Milk", "task:Bread"} << QStringList{"open"};
        // The paragraph under the item isn't an item itself. It stays a bullet and moves out of
        // the checklist level that its parent gave up.
        QTest::newRow("nested paragraph keeps its place")
            << QJsonArray{checklist({{"Milk", false}}, "note under milk")} << 0 << 0
            << QStringList{"task:Milk", "note under milk"} << QStringList{"open"};
    }

    void checklistConversions()
    {
        QFETCH(QJsonArray, content);
        QFETCH(int, selectFrom);
        QFETCH(int, selectTo);
        QFETCH(QStringList, after);
        QFETCH(QStringList, statuses);
        load(content);
        QTextCursor cursor(&text());
        // The selection runs from the start of the first block to the start of the last, so the
        // last block counts even though none of its text is selected. With equal numbers it is
        // just a caret.
        cursor.setPosition(text().findBlockByNumber(selectFrom).position());
        cursor.setPosition(text().findBlockByNumber(selectTo).position(), QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        // Read before the conversion, to compare the nested paragraph's levels with it afterwards.
        const QList<blocks::Block> before = [&] {
            QList<blocks::Block> list;
            for (QTextBlock b = text().begin(); b.isValid(); b = b.next())
                list.append(recordOf(b));
            return list;
        }();
        QCOMPARE(rows().convertChecklistToTasks(), int(statuses.size()));
        QCOMPARE(shape(*editor, provider), after);
        QStringList made;
        // All new tasks come in one command. value(0) gives an empty one if there was none, and
        // the comparison below then fails instead of crashing.
        for (const payload::Task &task : provider.commands.value(0).tasks)
            made.append(task.status);
        QCOMPARE(made, statuses);
        if (QTest::currentDataTag() == QByteArray("nested paragraph keeps its place")) {
            const blocks::Block nested = recordOf(text().lastBlock());
            QCOMPARE(int(nested.levels.size()), 1);
            QVERIFY(nested.levels.first().kind == blocks::LevelKind::bullet);
            // Of the two levels it had, the checklist's and the bullet's, the bullet level is kept
            // unchanged, its identity included.
            QVERIFY(nested.levels.first() == before.last().levels.last());
        }
        // Saved and read back, the document shows what the editor showed.
        const doc::Node saved = *editor->document(nullptr);
        // A second editor with the same note and provider, so that home rows are recognised as
        // such after the round trip.
        NoteEditor reloaded;
        reloaded.setNoteId(note);
        reloaded.setTaskProvider(&provider);
        reloaded.loadDocument(saved);
        QCOMPARE(shape(reloaded, provider), after);
    }

    // Changes from outside are applied without an undo step. Those that alter nothing here must
    // keep the history, while a real one clears it, because its steps were recorded against a
    // different text.
    void changesFromElsewhere()
    {
        const payload::Task task = addTask("Shown");
        load({paragraph("One"), taskNode(task.id, task.blockId)});
        typeAtEnd("x");
        QVERIFY(text().isUndoAvailable());
        // Already shown: nothing, and the history stays.
        rows().applyTaskChanges({insertion(note, task.id, task.blockId, 0)});
        // The row stays where it is, even though the change names index 0 and the row stands at 1.
        QVERIFY(text().isUndoAvailable());
        // Another note: nothing.
        rows().applyTaskChanges({removal(ids::newId(), task.blockId)});
        QVERIFY(text().isUndoAvailable());
        // A real change clears the history.
        const payload::Task other = addTask("Placed first");
        rows().applyTaskChanges({insertion(note, other.id, other.blockId, 0)});
        QVERIFY(!text().isUndoAvailable());
        // (Typing beside the row made a paragraph of its own after it.)
        QCOMPARE(shape(*editor, provider), (QStringList{"task:Placed first", "One", "task:Shown", "x"}));
        rows().applyTaskChanges({removal(note, task.blockId)});
        // The change names the block id, so exactly that row goes and its neighbours keep their
        // order.
        QCOMPARE(shape(*editor, provider), (QStringList{"task:Placed first", "One", "x"}));
    }

    void placingIntoAnEmptyNote()
    {
        const payload::Task task = addTask("Only");
        load({paragraph(QString())});
        rows().applyTaskChanges({insertion(note, task.id, task.blockId)});
        // The row takes the place of the single empty paragraph and doesn't leave a blank line
        // above or below itself.
        QCOMPARE(text().blockCount(), 1);
        QCOMPARE(shape(*editor, provider), QStringList{"task:Only"});
        rows().applyTaskChanges({removal(note, task.blockId)});
        // A text document has at least one block, so taking out the last row turns it back into an
        // empty paragraph.
        QCOMPARE(text().blockCount(), 1);
        QVERIFY(recordOf(text().begin()).kind == blocks::BlockKind::paragraph);
        QVERIFY(text().begin().text().isEmpty());
    }

    void placingAtIndexZeroKeepsTheFirstParagraph()
    {
        load({QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", 2}}},
                          {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Head"}}}}}});
        const payload::Task task = addTask("First");
        rows().applyTaskChanges({insertion(note, task.id, task.blockId, 0)});
        QCOMPARE(shape(*editor, provider), (QStringList{"task:First", "Head"}));
        // Inserting a block at the very start of a text can hand the first block's format to the
        // wrong side. The heading must keep its kind and its level, and not just its words.
        QVERIFY(recordOf(text().lastBlock()).kind == blocks::BlockKind::heading);
        QCOMPARE(recordOf(text().lastBlock()).level, 2);
    }

    void copyAndPaste_data()
    {
        QTest::addColumn<QString>("how");
        // What the paste should give: a task of its own, the same task back in its row, a further
        // reference, or the plain word "Task".
        QTest::addColumn<QString>("expected");
        QTest::newRow("copy in the same note") << "copy" << "new task";
        QTest::newRow("cut and paste") << "cut" << "same";
        QTest::newRow("reference") << "reference" << "reference";
        QTest::newRow("other library with the record") << "elsewhere" << "new task";
        QTest::newRow("other library without the record") << "bare" << "Task";
        QTest::newRow("forged record") << "forged" << "Task";
    }

    void copyAndPaste()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        const payload::Task task = addTask("Carry");
        const QString atomBlock = how == "reference" ? ids::newId() : task.blockId;
        load({paragraph("One"), taskNode(task.id, atomBlock), paragraph("Two")});
        QTextCursor cursor(&text());
        // A task row's text is a single character standing for the whole row, so selecting one
        // position selects the row.
        cursor.setPosition(rowBlock().position());
        cursor.setPosition(rowBlock().position() + 1, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        std::unique_ptr<QMimeData> data = copyOf(*editor, how == "cut");
        if (how == "cut")
            QVERIFY(!rowBlock().isValid());
        QByteArray bytes = data->data(editor::fragmentMimeType());
        QJsonObject fragment = QJsonDocument::fromJson(bytes).object();
        // The copied fragment carries the task's record as well as the row, which lets another
        // library make the task anew.
        QVERIFY(fragment.value("tasks").toObject().contains(task.id));
        if (how == "elsewhere" || how == "bare" || how == "forged") {
            // Taking the task out of the provider makes this look like a library that never had
            // it.
            provider.tasks.remove(task.id);
            if (how == "bare")
                fragment.remove("tasks");
            // The id is right but the title is a number, so the record can't be read as a task and
            // must be ignored.
            if (how == "forged")
                fragment.insert("tasks", QJsonObject{{task.id, QJsonObject{{"id", task.id}, {"title", 5}}}});
            bytes = QJsonDocument(fragment).toJson(QJsonDocument::Compact);
        }
        // Counted after the removal above, so it is the number right before the paste.
        const int before = int(provider.tasks.size());
        editor->moveCursor(QTextCursor::End);
        pasteFragment(*editor, bytes);

        QList<blocks::Block> taskRows;
        for (QTextBlock b = text().begin(); b.isValid(); b = b.next())
            if (editor::isTaskRecord(recordOf(b)))
                taskRows.append(recordOf(b));
        // The pasted row is the last one, as the paste went to the end of the note. With no row at
        // all the ids come out empty.
        const editor::TaskAtomIds last = editor::atomIds(taskRows.isEmpty() ? QJsonObject() : taskRows.last().node.toObject());
        if (expected == "Task") {
            QVERIFY(text().toPlainText().contains("Task"));
            // Falling back to text must not leave a half-made task behind.
            QCOMPARE(int(provider.tasks.size()), before);
            return;
        }
        if (expected == "same") {
            QCOMPARE(last.taskId, task.id);
            // After a cut no row holds this block id any more, so the pasted row takes it back and
            // is the task's home again.
            QCOMPARE(last.blockId, task.blockId);
            QCOMPARE(int(provider.tasks.size()), before);
        } else if (expected == "reference") {
            QCOMPARE(last.taskId, task.id);
            // The task is shared but the row is not: each row needs its own block id, and the
            // task's home id would make this a second home.
            QVERIFY(last.blockId != atomBlock && last.blockId != task.blockId);
            QCOMPARE(int(provider.tasks.size()), before);
        } else {
            QVERIFY(last.taskId != task.id);
            QCOMPARE(provider.tasks.value(last.taskId).title, QStringLiteral("Carry"));
            QCOMPARE(provider.tasks.value(last.taskId).noteId, note);
            // The new task's home block is the pasted row, so the row owns its task and isn't a
            // reference.
            QCOMPARE(provider.tasks.value(last.taskId).blockId, last.blockId);
            QVERIFY(provider.kinds().last() == TaskCommand::Kind::createMany);
        }
    }

    // Covers an open task with a date, a done one, and a reference to the first. A reference reads
    // like its task when it is copied as text.
    void plainCopyShowsCheckboxLines()
    {
        payload::Task open = addTask("Open one");
        open.due = tasks::TaskDate::forDay(tasks::LocalDate{2026, 6, 12}, "Europe/Berlin");
        provider.tasks.insert(open.id, open);
        payload::Task done = addTask("Done one");
        done.status = QStringLiteral("completed");
        provider.tasks.insert(done.id, done);
        load({taskNode(open.id, open.blockId), taskNode(done.id, done.blockId), taskNode(open.id, ids::newId())});
        editor->selectAll();
        std::unique_ptr<QMimeData> data = copyOf(*editor);
        const QStringList lines = data->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(int(lines.size()), 3);
        // The date within the brackets follows the locale, so only the brackets around it are
        // checked.
        QVERIFY2(lines[0].startsWith(QString::fromUtf8("☐ Open one (")), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(')'));
        QCOMPARE(lines[1], QString::fromUtf8("☑ Done one"));
        QVERIFY(lines[2].startsWith(QString::fromUtf8("☐ Open one (")));

        // html5lib reads the same lines from the HTML, and from what unrtf makes of the RTF.
        QCOMPARE(html5libLines(data->html().toUtf8()), lines);
        const QString unrtf = QStandardPaths::findExecutable("unrtf");
        QVERIFY2(!unrtf.isEmpty(), "unrtf is missing; scripts/install-deps installs it");
        QProcess rtf;
        rtf.start(unrtf, {"--html"});
        QVERIFY(rtf.waitForStarted());
        rtf.write(data->data("text/rtf"));
        // Ends the input, so the converter finishes instead of waiting for more.
        rtf.closeWriteChannel();
        QVERIFY(rtf.waitForFinished());
        QCOMPARE(html5libLines(rtf.readAllStandardOutput()), lines);
    }

    // Calls the annotation step directly, without an editor selection. Lines and blocks belong
    // together by index: the line of a task row is rewritten, the line of ordinary text stays.
    void vimYankLines()
    {
        payload::Task done = addTask("Yanked");
        done.status = QStringLiteral("completed");
        provider.tasks.insert(done.id, done);
        blocks::Block row;
        row.kind = blocks::BlockKind::node;
        row.node = taskNode(done.id, done.blockId);
        blocks::Block plain;
        plain.runs.append({"text", {}, false});
        QJsonObject fragment;
        // A row reaches this step as the placeholder character, which would mean nothing to a
        // program that takes plain text.
        QStringList lines{QString(QChar::ObjectReplacementCharacter), "text"};
        rows().annotateFragment(fragment, lines, {row, plain});
        QCOMPARE(lines, (QStringList{QString::fromUtf8("☑ Yanked"), "text"}));
        // The same record that a normal copy carries, so a yanked row can be pasted into another
        // library too.
        QVERIFY(fragment.value("tasks").toObject().contains(done.id));
    }

    // Without a provider no task can be looked up or made. The conversions return 0, and a pasted
    // row becomes a paragraph with the word "Task" instead of a row that nothing could fill.
    void withoutAProviderNothingIsMade()
    {
        editor->setTaskProvider(nullptr);
        load({checklist({{"Milk", false}})});
        QCOMPARE(rows().convertChecklistToTasks(), 0);
        QCOMPARE(rows().convertItemsToTasks({{text().begin(), "Milk", false}}, false), 0);
        // The test's provider has this task, but the editor no longer knows the provider, so it
        // may not appear.
        const payload::Task task = addTask("Hidden");
        blocks::Block row;
        row.kind = blocks::BlockKind::node;
        row.node = taskNode(task.id, task.blockId);
        QList<payload::Task> made;
        const blocks::BlockList synced = rows().syncBlocks({row}, QJsonObject(), made);
        QVERIFY(synced.front().kind == blocks::BlockKind::paragraph);
        QCOMPARE(synced.front().plainText(), QStringLiteral("Task"));
        // The list is filled with the tasks a paste would create, and here it has to stay empty.
        QVERIFY(made.isEmpty());
    }

    void pastedTodoItems()
    {
        load({QJsonObject{{"type", "bulletList"},
                          {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph("[ ] a")}}},
                                                 QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph("[x] b")}}}}}}});
        // The titles are given separately from the paragraphs, whose text still has the "[ ]" and
        // "[x]" in front.
        const QList<editor::TaskItem> items{{text().begin(), "a", false}, {text().begin().next(), "b", true}};
        QCOMPARE(rows().convertItemsToTasks(items, false), 2);
        QCOMPARE(shape(*editor, provider), (QStringList{"task:a", "task:b"}));
        // The rows leave the bullet list, so no bullet stands beside the check circle.
        QVERIFY(recordOf(text().begin()).levels.isEmpty());
        QCOMPARE(provider.commands.first().tasks.last().status, QStringLiteral("completed"));
        text().undo();
        // A single undo brings back both items with their original text, so the conversion is one
        // step.
        QCOMPARE(text().toPlainText(), QStringLiteral("[ ] a\n[x] b"));
    }

    void showTaskPrefersTheHomeRow()
    {
        const payload::Task task = addTask("Home");
        // The reference comes first in the note on purpose: a search that stopped at the first row
        // for the task would select the wrong one.
        load({taskNode(task.id, ids::newId()), paragraph("between"), taskNode(task.id, task.blockId)});
        QVERIFY(rows().showTask(task.id));
        // Row 1 is the home row, the one whose block id is the task's own.
        QCOMPARE(editor->textCursor().selectionStart(), rowBlock(1).position());
        QVERIFY(!rows().showTask(ids::newId()));
    }
};

VELM_TEST_MAIN(TaskRowsTest)

#include "tst_taskrows.moc"

} // namespace tst_taskrows
