// The note as a screen reader on Linux meets it: over AT-SPI, on a bus and an X server of the
// test's own, read and edited by atspi_walk.py through pyatspi while the editor's event loop
// runs. What the script reads is compared with what the editor itself holds.
#include "../tables/tablefixture.h"
#include "accessiblefixture.h"
#include "tests/accessibilitybus.h"

#include "editor/core/accessibility/editoraccessibility.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QTextTable>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace tst_atspi {

using namespace accessiblefixture;

namespace {

// Both the runner in atspiMain and each walk are given this one string, so the name the editor
// runs under and the name asked for cannot drift apart.
const QString applicationName = QStringLiteral("velmora-atspi");

// "Plain then " is 11 characters long, so the bold run covers offsets 11 to 20 and offset 21 is
// the first plain character after it. The data rows rely on these numbers: 12 and 13 fall inside
// the bold, 21 just past it.
QByteArray markedParagraph()
{
    return R"({"type":"paragraph","content":[{"type":"text","text":"Plain then "},)"
           R"({"type":"text","text":"bold words","marks":[{"type":"bold"}]},{"type":"text","text":" end."}]})";
}

// Two steps in one diagram. The note's child count takes the whole diagram as a single object.
QByteArray diagram()
{
    return R"({"type":"processDiagram","content":[{"type":"processStep","content":[{"type":"text","text":"Plan"}]},)"
           R"({"type":"processStep","content":[{"type":"text","text":"Ship"}]}]})";
}

// A header row, a formula and a cell spanning two columns.
const QString formulaTable = QStringLiteral("#Item|#Cost / Tea|3 / Milk|2 / Sum|=SUM(B2:B3)~5 / {2x1}Bought weekly");

// Every object kind the editor gives a child of its own, between lines of text.
QByteArray fixtureNote()
{
    // The order matters, because the tests find blocks by number: heading 0, plain paragraph 1,
    // marked paragraph 2, picture 3 and divider 9. Anything added before the divider shifts those
    // numbers, and a new object also changes the expected count of 8 children. The three text
    // blocks stay in front so that document positions and accessible offsets can be compared
    // directly there.
    return heading("Groceries") + "," + paragraph("The quick brown fox jumps") + "," + markedParagraph() + "," +
           picture(id("sunset"), "Sunset") + "," + attachment(id("report"), "report.docx") + "," +
           taskRow(id("task"), id("task row")) + "," + eventCard(id("standup")) + "," + diagram() + "," + contents() +
           "," + divider() + "," + tablefixture::tableText(formulaTable) + "," + paragraph("Last line");
}

// AT-SPI's names for the roles the note's children and the window's controls carry.
QString atspiRole(QAccessible::Role role)
{
    // The names must match what the script reports letter for letter. A role without a case comes
    // back as "role" and its number, so a failed comparison shows which one is missing here.
    switch (role) {
    case QAccessible::Graphic:
        return QStringLiteral("image");
    case QAccessible::Table:
        return QStringLiteral("table");
    case QAccessible::Cell:
        return QStringLiteral("table cell");
    case QAccessible::ColumnHeader:
        return QStringLiteral("table column header");
    case QAccessible::StaticText:
        return QStringLiteral("label");
    case QAccessible::Button:
        return QStringLiteral("push button");
    case QAccessible::CheckBox:
        return QStringLiteral("check box");
    case QAccessible::Link:
        return QStringLiteral("link");
    case QAccessible::Separator:
        return QStringLiteral("separator");
    case QAccessible::Grouping:
        return QStringLiteral("panel");
    case QAccessible::Section:
        return QStringLiteral("section");
    case QAccessible::Document:
        return QStringLiteral("document frame");
    case QAccessible::EditableText:
        return QStringLiteral("text");
    case QAccessible::List:
        return QStringLiteral("list");
    case QAccessible::ListItem:
        return QStringLiteral("list item");
    case QAccessible::ScrollBar:
        return QStringLiteral("scroll bar");
    default:
        return QStringLiteral("role %1").arg(int(role));
    }
}

// "font-weight:bold;color:rgb(0,0,0);" as AT-SPI carries it. Qt 6.4's bridge renames the keys it
// knows to AT-SPI's own, writes colours as "r,g,b", leaves out a normal weight, and drops keys it
// has no AT-SPI name for (the strike-through among them).
QVariantMap atspiAttributes(const QString &attributes)
{
    // This is also the list of what is kept: a key that is not in it is dropped from the expected
    // map.
    static const QHash<QString, QString> renamed{
        {QStringLiteral("font-family"), QStringLiteral("family-name")},
        {QStringLiteral("font-style"), QStringLiteral("style")},
        {QStringLiteral("font-weight"), QStringLiteral("weight")},
        {QStringLiteral("text-align"), QStringLiteral("justification")},
        {QStringLiteral("text-position"), QStringLiteral("vertical-align")},
        {QStringLiteral("color"), QStringLiteral("fg-color")},
        {QStringLiteral("background-color"), QStringLiteral("bg-color")},
    };
    // Anchored at both ends, so only a value that is wholly an rgb() triple is rewritten and any
    // other value passes through as it is.
    static const QRegularExpression rgb(QStringLiteral("^rgb\\((\\d+),\\s*(\\d+),\\s*(\\d+)\\)$"));
    QVariantMap pairs;
    // As an example, "font-weight:bold;color:rgb(0,0,0);" becomes weight = "bold" and fg-color =
    // "0,0,0". The trailing semicolon gives an empty part, which is skipped.
    for (const QString &entry : attributes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        // Drops an entry with no colon (-1) and one with nothing before the colon (0).
        if (colon <= 0)
            continue;
        const QString key = entry.left(colon).trimmed();
        QString value = entry.mid(colon + 1).trimmed();
        if (!renamed.contains(key))
            continue;
        // A normal weight must be absent from the expected map, not present as "normal", since the
        // whole maps are compared.
        if (key == QLatin1String("font-weight") && value == QLatin1String("normal"))
            continue;
        if (const QRegularExpressionMatch match = rgb.match(value); match.hasMatch())
            value = match.captured(1) + QLatin1Char(',') + match.captured(2) + QLatin1Char(',') + match.captured(3);
        pairs.insert(renamed.value(key), value);
    }
    return pairs;
}

} // namespace

// One window and one editor serve the whole run. initTestCase() builds them, and init() puts the
// fixture note back before each test function and data row, so a test may edit freely. Expected
// values are taken from the editor's own accessible interface or document, then compared with the
// JSON the script returns.
class TestAtspi : public QObject {
    Q_OBJECT

public:
    // A widget held by value, so the test object can only be created once a QApplication exists.
    // It is the parent of the toolbar and the editor, which are deleted with it; the two pointers
    // below own nothing.
    QWidget window;
    QToolBar *bar = nullptr;
    velm::editor::NoteEditor *editor = nullptr;

private:
    // Asked for again on each call, so no test holds on to an interface pointer kept by the class.
    QAccessibleInterface *iface() { return QAccessible::queryAccessibleInterface(editor); }
    QAccessibleTextInterface *text() { return iface()->textInterface(); }
    // A document position. The tests use it as an accessible offset only for blocks ahead of the
    // table; for the last line they count from the end of the accessible text.
    int position(int block) { return editor->document()->findBlockByNumber(block).position(); }
    QTextTable *table() { return tablefixture::tableOf(*editor); }

    // Runs the script and waits for it with the event loop turning, since the bridge answers the
    // script's calls on this thread.
    bool walk(const QStringList &arguments, QJsonObject &out, QString &error)
    {
        // On failure the reason is left in error, which is why callers wrap this in QVERIFY2 with
        // that string. A true result means only that the walk worked; whether an edit or action
        // was accepted is read from "done" in the answer.
        return velm::testing::walkOverAtspi(QStringLiteral(VELMORA_ATSPI_WALK), applicationName, arguments, out, error);
    }

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and each data row; initTestCase() also calls it
    // once by hand.
    void init();
    void textReadsAsTheEditorHoldsIt();
    void boundariesAndAttributes_data();
    void boundariesAndAttributes();
    void caretAndSelection_data();
    void caretAndSelection();
    void insertAndDelete_data();
    void insertAndDelete();
    void readOnlyEditorRefusesEdits();
    void childrenHaveRolesNamesDescriptionsAndActions();
    void childActionReachesTheEditor();
    void tableReadsCellByCell();
    void auditAgreesWithTheWalk();
};

void TestAtspi::initTestCase()
{
    auto *layout = new QVBoxLayout(&window);
    bar = new QToolBar(&window);
    bar->setObjectName(QStringLiteral("Main bar"));
    bar->setAccessibleName(QStringLiteral("Main bar"));
    // The control with a name, which must not turn up in the audit's list unless it also does in
    // the script's.
    auto *named = new QToolButton(bar);
    named->setText(QStringLiteral("Bold"));
    bar->addWidget(named);
    // Only an icon, and nothing else to read: the control the audit exists to find.
    auto *unnamed = new QToolButton(bar);
    unnamed->setIcon(window.style()->standardIcon(QStyle::SP_DialogSaveButton));
    bar->addWidget(unnamed);
    // Disabled and without text, so the audit and the script also have to agree on how a disabled
    // control is treated.
    auto *disabled = new QToolButton(bar);
    disabled->setEnabled(false);
    bar->addWidget(disabled);
    layout->addWidget(bar);
    editor = new velm::editor::NoteEditor(&window);
    layout->addWidget(editor);
    window.setWindowTitle(QStringLiteral("Groceries"));
    window.resize(900, 700);
    // Loads the note before the window is first shown, so the window comes up and is grabbed with
    // its content in place. Qt Test calls init() again before the first test.
    init();
    window.show();
    QApplication::setActiveWindow(&window);
    // The window has to be on screen before the tests start, since they rely on focus and on line
    // boundaries from a real layout.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Checked once here, so that a missing bridge stops the run with a clear message instead of
    // failing every walk in its own way.
    QVERIFY2(QAccessible::isActive(), "the AT-SPI bridge did not come up");
    // What a person would have seen of it, for looking at afterwards.
    window.grab().save(QDir::temp().filePath(QStringLiteral("velmora-atspi-editor.png")));
}

void TestAtspi::init()
{
    // Undoes readOnlyEditorRefusesEdits(), which leaves the shared editor read-only.
    editor->setReadOnly(false);
    // Set before the load on every run, so the formula table is always loaded under the same
    // conventions.
    editor->tableEditing().setConventions(tablefixture::point);
    // Loading afresh throws away whatever the previous test typed or deleted.
    editor->loadDocument(editorfixture::parsedDocument(editorfixture::docJson(fixtureNote())));
    editor->setFocus();
    // Lets events queued by the load and the focus change be handled before a test takes its first
    // reading.
    QCoreApplication::processEvents();
}

void TestAtspi::textReadsAsTheEditorHoldsIt()
{
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
    // Counted after the walk, which only reads, so both sides describe the same unchanged note.
    const int count = text()->characterCount();
    QCOMPARE(out.value(QLatin1String("characterCount")).toInt(), count);
    QCOMPARE(out.value(QLatin1String("text")).toString(), text()->text(0, count));
    // The editor offers its text in two ways, through the text interface and as its Value, and the
    // script's reading has to match both.
    QCOMPARE(out.value(QLatin1String("text")).toString(), iface()->text(QAccessible::Value));
    // Up to the first object the accessible text is the document's text, offset for offset.
    const QString plain = editor->toPlainText();
    // Block 3 is the picture. The text before it is 9, 25 and 26 characters plus one break after
    // each, so the first 63 characters are compared.
    const int before = position(3);
    QCOMPARE(out.value(QLatin1String("text")).toString().left(before), plain.left(before));
    QVERIFY(out.value(QLatin1String("text")).toString().endsWith(QLatin1String("Last line")));
    QCOMPARE(out.value(QLatin1String("caret")).toInt(), text()->cursorPosition());
    QCOMPARE(out.value(QLatin1String("role")).toString(), atspiRole(iface()->role()));
}

void TestAtspi::boundariesAndAttributes_data()
{
    // Each row is a block number and an offset inside that block. In block 1, offset 6 is the "i"
    // of "quick" and offset 9 is the space after it. The picture and divider rows ask at the
    // object itself.
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("offset");
    QTest::newRow("heading start") << 0 << 0;
    QTest::newRow("inside a word") << 1 << 6;
    QTest::newRow("between words") << 1 << 9;
    QTest::newRow("bold words") << 2 << 12;
    QTest::newRow("after the bold") << 2 << 21;
    QTest::newRow("the picture") << 3 << 0;
    QTest::newRow("the divider") << 9 << 0;
}

void TestAtspi::boundariesAndAttributes()
{
    QFETCH(int, block);
    QFETCH(int, offset);
    const int at = position(block) + offset;
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("read"), QString::number(at)}, out, error), qPrintable(error));
    // The script answers with one entry for each offset it was given; only one was passed, so the
    // first entry is the whole answer.
    const QJsonObject read = out.value(QLatin1String("at")).toArray().at(0).toObject();

    // Pairs the script's key for each boundary with the Qt boundary type it should agree with.
    const struct {
        const char *key;
        QAccessible::TextBoundaryType type;
    } boundaries[] = {{"word", QAccessible::WordBoundary},
                      {"line", QAccessible::LineBoundary},
                      {"character", QAccessible::CharBoundary}};
    for (const auto &each : boundaries) {
        // Starting from -1 makes it visible if the editor leaves the range unset, because -1 is
        // not a real offset.
        int start = -1;
        int end = -1;
        const QString expected = text()->textAtOffset(at, each.type, &start, &end);
        const QJsonObject got = read.value(QLatin1String(each.key)).toObject();
        // An error reported by the script is shown first; otherwise it would look like an empty
        // text that failed to match.
        QVERIFY2(!got.contains(QLatin1String("error")), qPrintable(got.value(QLatin1String("error")).toString()));
        QCOMPARE(got.value(QLatin1String("text")).toString(), expected);
        QCOMPARE(got.value(QLatin1String("start")).toInt(), start);
        QCOMPARE(got.value(QLatin1String("end")).toInt(), end);
    }

    int start = -1;
    int end = -1;
    const QString attributes = text()->attributes(at, &start, &end);
    const QVariantMap expected = atspiAttributes(attributes);
    const QJsonObject got = read.value(QLatin1String("attributes")).toObject();
    QVERIFY2(!got.contains(QLatin1String("error")), qPrintable(got.value(QLatin1String("error")).toString()));
    // The whole maps are compared, so an attribute too many fails just as a missing one does.
    QCOMPARE(got.value(QLatin1String("attributes")).toObject().toVariantMap(), expected);
    QCOMPARE(got.value(QLatin1String("start")).toInt(), start);
    QCOMPARE(got.value(QLatin1String("end")).toInt(), end);
    const bool bold = attributes.contains(QLatin1String("font-weight:bold"));
    // The heading is bold throughout and block 2 only between its offsets 11 and 20, so of the
    // rows given only "heading start" and "bold words" expect it.
    QCOMPARE(bold, block == 0 || (block == 2 && offset == 12));
    // Where the text is not bold the key is absent, and a missing JSON value converts to the null
    // string expected here.
    QCOMPARE(got.value(QLatin1String("attributes")).toObject().value(QLatin1String("weight")).toString(),
             bold ? QStringLiteral("bold") : QString());
}

void TestAtspi::caretAndSelection_data()
{
    // Offsets count from the start of block 1. An equal start and end asks for a caret, a
    // differing pair for a selection, and -1 stands for a place near the end of the note.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("paragraph") << 3 << 3;
    QTest::newRow("last line") << -1 << -1;
    QTest::newRow("a word") << 4 << 9;
    QTest::newRow("across paragraphs") << 12 << 30;
}

void TestAtspi::caretAndSelection()
{
    QFETCH(int, start);
    QFETCH(int, end);
    const QLatin1String name(QTest::currentDataTag());
    const int base = position(1);
    // The last line is 9 characters long, so 4 back from the end puts the caret just before
    // "line".
    if (start < 0) {
        // Offsets after the table go by the accessible text, not by document positions.
        start = end = text()->characterCount() - 4;
    } else {
        // Block 1 starts at position 10, so "a word" becomes 14 to 19, which is "quick". "across
        // paragraphs" becomes 22 to 40 and ends 4 characters into block 2, which starts at 36.
        start += base;
        end += base;
    }
    QJsonObject out;
    QString error;
    if (start == end) {
        QVERIFY2(walk({QStringLiteral("caret"), QString::number(start)}, out, error), qPrintable(error));
        QVERIFY(out.value(QLatin1String("done")).toBool());
        QCOMPARE(text()->cursorPosition(), start);
        QVERIFY(!editor->textCursor().hasSelection());
        // Beyond the table a document position need not equal the accessible offset, so this row
        // checks which block the caret reached instead of its number.
        if (name == QLatin1String("last line"))
            QCOMPARE(editor->textCursor().block().text(), QStringLiteral("Last line"));
        else
            QCOMPARE(editor->textCursor().position(), start);
    } else {
        QVERIFY2(walk({QStringLiteral("select"), QString::number(start), QString::number(end)}, out, error),
                 qPrintable(error));
        QVERIFY(out.value(QLatin1String("done")).toBool());
        // The start and end of the cursor's selection are in order whichever way it was made, so
        // the test does not depend on which end the caret sits at.
        QCOMPARE(editor->textCursor().selectionStart(), start);
        QCOMPARE(editor->textCursor().selectionEnd(), end);
        int from = -1;
        int to = -1;
        text()->selection(0, &from, &to);
        QCOMPARE(from, start);
        QCOMPARE(to, end);
        // And the script reads back what it set.
        QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
        // Exactly one selection is expected, given as a start and end pair inside the outer list.
        QCOMPARE(out.value(QLatin1String("selections")).toArray(), (QJsonArray{QJsonValue(QJsonArray{start, end})}));
    }
}

void TestAtspi::insertAndDelete_data()
{
    // "argument" is the text for an insert, but for a delete it is the end offset counted from the
    // start of the same block. Block -1 means the end of the note. "shown" is what the edited
    // block should read afterwards.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("shown");
    QTest::newRow("insert at a paragraph start")
        << "insert" << 1 << 0 << "Hello " << "Hello The quick brown fox jumps";
    QTest::newRow("insert inside the bold") << "insert" << 2 << 13 << "X" << "Plain then boXld words end.";
    QTest::newRow("insert at the end") << "insert" << -1 << 0 << "!" << "Last line!";
    // Offsets 4 to 10 cover "quick " with its space. The next row removes positions 30 to 45, from
    // "jumps" through the paragraph break to just before the "n" of "then", so the two paragraphs
    // become one.
    QTest::newRow("delete a word") << "delete" << 1 << 4 << "10" << "The brown fox jumps";
    QTest::newRow("delete across paragraphs") << "delete" << 1 << 20 << "35" << "The quick brown fox n bold words end.";
}

void TestAtspi::insertAndDelete()
{
    QFETCH(QString, command);
    QFETCH(int, block);
    QFETCH(int, start);
    QFETCH(QString, argument);
    QFETCH(QString, shown);
    // Offsets are the editor's positions; an object's offset reads as its description, so what an
    // edit should leave is put together from the editor's own text on either side.
    const int count = text()->characterCount();
    // The end of the note is taken from the accessible count, not from a block position.
    const int at = block < 0 ? count : position(block) + start;
    QString expected;
    QStringList arguments{command, QString::number(at)};
    if (command == QLatin1String("insert")) {
        // Both halves must be read before the walk, because the edit changes the text they come
        // from.
        expected = text()->text(0, at) + argument + text()->text(at, count);
        arguments << argument;
    } else {
        const int end = position(block) + argument.toInt();
        expected = text()->text(0, at) + text()->text(end, count);
        arguments << QString::number(end);
    }
    QJsonObject out;
    QString error;
    QVERIFY2(walk(arguments, out, error), qPrintable(error));
    QVERIFY(out.value(QLatin1String("done")).toBool());
    // Comparing the full text shows that the edit landed in the right place and that nothing else,
    // the objects' descriptions included, changed.
    QCOMPARE(text()->text(0, text()->characterCount()), expected);
    // After a delete across paragraphs the joined text is in the first of the two blocks, so the
    // starting block number still finds it.
    const QTextBlock edited = block < 0 ? editor->document()->lastBlock() : editor->document()->findBlockByNumber(block);
    QCOMPARE(edited.text(), shown);
    // The edit is the document's own: it survives a save and a reload.
    const auto saved = editor->document(nullptr);
    // The result is dereferenced below, so a failed save has to stop the test here.
    QVERIFY(saved);
    // A separate editor with no window, so what it reads can only have come from the saved
    // document.
    velm::editor::NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    QAccessibleTextInterface *again = QAccessible::queryAccessibleInterface(&reloaded)->textInterface();
    QCOMPARE(again->text(0, again->characterCount()), expected);
}

void TestAtspi::readOnlyEditorRefusesEdits()
{
    editor->setReadOnly(true);
    const QString before = editor->toPlainText();
    QJsonObject out;
    QString error;
    // The calls themselves must get through. The refusal is judged by the text staying as it was,
    // so "done" is not looked at.
    QVERIFY2(walk({QStringLiteral("insert"), QString::number(position(1)), QStringLiteral("nope")}, out, error),
             qPrintable(error));
    QVERIFY2(walk({QStringLiteral("delete"), QString::number(position(1)), QString::number(position(1) + 5)}, out,
                  error),
             qPrintable(error));
    QCOMPARE(editor->toPlainText(), before);
}

void TestAtspi::childrenHaveRolesNamesDescriptionsAndActions()
{
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
    const QJsonArray children = out.value(QLatin1String("children")).toArray();
    QAccessibleInterface *root = iface();
    // Both lists have to be the same length, since the loop below pairs them by index.
    QCOMPARE(children.size(), root->childCount());
    QSet<QString> roles;
    int objects = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        const QJsonObject got = children.at(i).toObject();
        // The note's own objects are not QObjects, so a child that has one is a widget and is left
        // out of the count.
        if (child->object())
            continue; // the scroll bars and viewport are Qt's own
        ++objects;
        const QString where = QStringLiteral("child %1 (%2)").arg(i).arg(child->text(QAccessible::Name));
        QVERIFY2(!child->text(QAccessible::Name).isEmpty(), qPrintable(where));
        QCOMPARE(got.value(QLatin1String("name")).toString(), child->text(QAccessible::Name));
        QCOMPARE(got.value(QLatin1String("description")).toString(), child->text(QAccessible::Description));
        QCOMPARE(got.value(QLatin1String("role")).toString(), atspiRole(child->role()));
        QStringList names;
        for (const QJsonValue &action : got.value(QLatin1String("actions")).toArray())
            names << action.toObject().value(QLatin1String("name")).toString();
        // A child without an action interface must be offered by AT-SPI with an empty list of
        // actions.
        const QStringList expected = child->actionInterface() ? child->actionInterface()->actionNames() : QStringList();
        QCOMPARE(names, expected);
        roles << got.value(QLatin1String("role")).toString();
    }
    // One child per object of the note: picture, file, task row, event card, diagram, contents,
    // divider and table.
    QCOMPARE(objects, 8);
    QVERIFY2(roles.contains(QStringLiteral("table")) && roles.contains(QStringLiteral("image")),
             qPrintable(QStringList(roles.values()).join(QLatin1String(", "))));
}

void TestAtspi::childActionReachesTheEditor()
{
    QAccessibleInterface *root = iface();
    // The script picks the child by its index, so the table's place among all children is needed,
    // scroll bars and viewport included.
    int tableIndex = -1;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->role() == QAccessible::Table)
            tableIndex = i;
    QVERIFY(tableIndex >= 0);
    // Moves the caret away from the table first, so that finding it there afterwards is the
    // action's doing.
    editor->moveCursor(QTextCursor::Start);
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("action"), QString::number(tableIndex), QAccessibleActionInterface::setFocusAction()},
                  out, error),
             qPrintable(error));
    QVERIFY2(out.value(QLatin1String("done")).toBool(),
             qPrintable(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    // The focus action on the table should put the caret at the start of its top left cell.
    QCOMPARE(editor->textCursor().position(), table()->cellAt(0, 0).firstPosition());
}

void TestAtspi::tableReadsCellByCell()
{
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
    const QJsonValue tableValue = out.value(QLatin1String("table"));
    QVERIFY2(tableValue.isObject(), "the script found no table");
    const QJsonObject read = tableValue.toObject();
    QVERIFY2(!read.contains(QLatin1String("error")), qPrintable(read.value(QLatin1String("error")).toString()));
    QAccessibleInterface *tableIface = nullptr;
    for (int i = 0; i < iface()->childCount(); ++i)
        if (iface()->child(i)->role() == QAccessible::Table)
            tableIface = iface()->child(i);
    QVERIFY(tableIface);
    QAccessibleTableInterface *grid = tableIface->tableInterface();
    QCOMPARE(read.value(QLatin1String("rows")).toInt(), grid->rowCount());
    QCOMPARE(read.value(QLatin1String("columns")).toInt(), grid->columnCount());
    QCOMPARE(read.value(QLatin1String("childCount")).toInt(), tableIface->childCount());
    // The table the editor holds: five rows of two columns, one cell spanning both.
    QCOMPARE(grid->rowCount(), table()->rows());
    QCOMPARE(grid->columnCount(), table()->columns());
    // A spanning cell is one child although it fills two places: 5 × 2 − 1 = 9.
    QCOMPARE(tableIface->childCount(), table()->rows() * table()->columns() - 1);

    const QJsonArray rows = read.value(QLatin1String("cells")).toArray();
    // Visits all ten places of the grid, including the one covered by the spanning cell, where
    // both the interface and the text table return the covering cell.
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QJsonObject got = rows.at(r).toArray().at(c).toObject();
            QAccessibleInterface *cell = grid->cellAt(r, c);
            QVERIFY(cell);
            const QString where = QStringLiteral("cell %1,%2").arg(r).arg(c);
            // Uses QVERIFY2 instead of QCOMPARE so that a failure names the row and column.
            QVERIFY2(got.value(QLatin1String("name")).toString() == cell->text(QAccessible::Name), qPrintable(where));
            QCOMPARE(got.value(QLatin1String("description")).toString(), cell->text(QAccessible::Description));
            QCOMPARE(got.value(QLatin1String("role")).toString(), atspiRole(cell->role()));
            // The index is the cell's place among the table's children, not row times columns plus
            // column; the two part ways once a cell spans.
            QCOMPARE(got.value(QLatin1String("index")).toInt(), tableIface->indexOfChild(cell));
            const QTextTableCell shown = table()->cellAt(r, c);
            QCOMPARE(got.value(QLatin1String("rowExtent")).toInt(), shown.rowSpan());
            QCOMPARE(got.value(QLatin1String("columnExtent")).toInt(), shown.columnSpan());
        }
    }
    // The spanned place reads as the cell that covers it.
    const int last = grid->rowCount() - 1;
    // The same child index at both places of the last row shows it is one cell and not two cells
    // with equal text.
    QCOMPARE(rows.at(last).toArray().at(1).toObject().value(QLatin1String("index")),
             rows.at(last).toArray().at(0).toObject().value(QLatin1String("index")));
    QCOMPARE(rows.at(last).toArray().at(0).toObject().value(QLatin1String("columnExtent")).toInt(), 2);
    // The formula cell says its formula in words, as the editor describes it.
    const QJsonObject formula = rows.at(3).toArray().at(1).toObject();
    QVERIFY(!formula.value(QLatin1String("description")).toString().isEmpty());

    const QJsonArray headers = read.value(QLatin1String("columnHeaders")).toArray();
    const QJsonArray descriptions = read.value(QLatin1String("columnDescriptions")).toArray();
    for (int c = 0; c < grid->columnCount(); ++c) {
        QCOMPARE(descriptions.at(c).toString(), grid->columnDescription(c));
        QVERIFY(!grid->columnDescription(c).isEmpty());
        // A body cell names its header; Qt 6.4's bridge asks the first row's cell instead, which
        // is the header itself and names none, so AT-SPI's column header comes back empty.
        QVERIFY(!grid->cellAt(1, c)->tableCellInterface()->columnHeaderCells().isEmpty());
        // The expected value follows what the first row's cell really reports: null when it names
        // no header, otherwise the first header's name.
        const QList<QAccessibleInterface *> asked = grid->cellAt(0, c)->tableCellInterface()->columnHeaderCells();
        if (asked.isEmpty())
            QVERIFY2(headers.at(c).isNull(), qPrintable(QJsonDocument(QJsonArray{headers.at(c)}).toJson()));
        else
            QCOMPARE(headers.at(c).toString(), asked.first()->text(QAccessible::Name));
    }
}

void TestAtspi::auditAgreesWithTheWalk()
{
    QJsonObject out;
    QString error;
    QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
    QStringList lines;
    // The audit returns one path for each unnamed control. The lines it fills in serve only as
    // detail in the failure message.
    const QStringList unnamed =
        velm::editor::accessibility::unnamedControls(QAccessible::queryAccessibleInterface(&window), &lines);
    const QJsonArray walked = out.value(QLatin1String("unnamed")).toArray();
    QStringList walkedRoles;
    for (const QJsonValue &each : walked)
        walkedRoles << each.toObject().value(QLatin1String("role")).toString();
    QStringList auditRoles;
    // Takes the role from the last step of a path, leaving out a bracketed note at the end:
    // "Window › ToolBar › Button (x)" gives "Button".
    static const QRegularExpression lastRole(QStringLiteral("(?:^| \u203a )([A-Za-z]+)(?: \\([^)]*\\))?$"));
    for (const QString &path : unnamed) {
        const QRegularExpressionMatch match = lastRole.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        bool known = false;
        // Turns the role's printed name back into a role by trying each number up to
        // ButtonDropGrid and stopping at the first match. A role numbered above that is not found
        // and fails the check below with its path.
        for (int role = 0; role <= int(QAccessible::ButtonDropGrid) && !known; ++role)
            if (qAccessibleRoleString(QAccessible::Role(role)) == match.captured(1)) {
                auditRoles << atspiRole(QAccessible::Role(role));
                known = true;
            }
        QVERIFY2(known, qPrintable(path));
    }
    // The two sides may visit controls in a different order. Sorting removes that difference but
    // keeps duplicates, so the number of unnamed controls of each role still has to agree.
    walkedRoles.sort();
    auditRoles.sort();
    // Two empty lists would also be equal, which is why the check after this one insists on a
    // button that is known to have no name.
    QVERIFY2(walkedRoles == auditRoles, qPrintable(QStringLiteral("audit: %1\nwalk: %2\n%3")
                                                       .arg(unnamed.join(QLatin1Char('\n')),
                                                            QString::fromUtf8(QJsonDocument(walked).toJson()),
                                                            lines.join(QLatin1Char('\n')))));
    // The icon-only button is among them.
    QVERIFY2(walkedRoles.contains(QStringLiteral("push button")), qPrintable(walkedRoles.join(QLatin1String(", "))));
}

static int atspiMain(int argc, char **argv)
{
    // The class is passed as a type, so no TestAtspi, and no QWidget inside it, is created here
    // before the application is up.
    return velm::testing::runOnOwnAccessibilityBus<TestAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(atspiMain)

#include "tst_atspi.moc"

} // namespace tst_atspi
