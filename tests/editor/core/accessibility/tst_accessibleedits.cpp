// Edits a screen reader makes through the editor's accessible text: offsets that split a character
// outside the basic plane, deletions that reach into an object's line or a table, and random calls,
// each checked by saving, reloading and comparing with what the editor showed.
#include "accessiblefixture.h"

#include "editor/core/accessibility/editoraccessibility.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QRandomGenerator>
#include <QTextDocument>

namespace tst_accessibleedits {

using namespace accessiblefixture;
using velm::editor::NoteEditor;

namespace {

// Qt text documents keep this character where an inline object stands. The expected strings below
// use it to show where a divider is still in the text.
constexpr char16_t objectCharacter = 0xfffc;

// Gives the JSON of a table with one row of two cells, each holding one paragraph. Both arguments
// go through paragraph(), so they are UTF-8 text, not finished JSON.
QByteArray table(const QByteArray &first, const QByteArray &second)
{
    const auto cell = [](const QByteArray &text) {
        return R"({"type":"tableCell","content":[)" + paragraph(text) + "]}";
    };
    return R"({"type":"table","content":[{"type":"tableRow","content":[)" + cell(first) + "," + cell(second) +
           "]}]}";
}

// The first lone half of a surrogate pair in the text, or -1.
qsizetype loneSurrogateAt(const QString &text)
{
    // A whole pair is stepped over with the extra ++i, so its low half is never looked at by
    // itself. In "a😀b" the pair starts at 1, i moves to 2 and the loop goes on at 3, which gives
    // -1. A high half that ends the text has no partner, and the size check keeps at(i + 1) from
    // reading past the end.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return i;
    }
    return -1;
}

// The note saved and opened again, as the editor then shows it; empty when it doesn't save.
std::optional<QString> reloadedText(NoteEditor &editor)
{
    // document() with an argument gives the note as it would be saved, or nothing. Without one it
    // gives the text document on show, which is read below.
    const std::optional<velm::doc::Node> saved = editor.document(nullptr);
    if (!saved)
        return std::nullopt;
    // A second editor starts with none of the first one's state, so what it shows can come only
    // from the saved note.
    NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    return reloaded.document()->toPlainText();
}

// The first three go straight to the editable text interface. The last two set the caret or
// selection through the text interface and then send key events. insert and caretThenType use only
// the start offset.
enum class Call { insert, remove, replace, caretThenType, selectThenType };

} // namespace

// Each test opens a note, edits it through the accessible interfaces, reads the plain text on show
// and holds it against reloadedText(). That function returns an optional, so a note that fails to
// save never equals the text on show, not even when that text is empty. Offsets count UTF-16
// units, so a character outside the basic plane takes two.
class TestAccessibleEdits : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slot with the _data ending first and then the test once for each row it
    // added. The two names must match apart from that ending.
    void offsetsInsideAPairTakeWholeCharacters_data();
    void offsetsInsideAPairTakeWholeCharacters();
    void deletionsBesideObjectsSaveAsShown_data();
    void deletionsBesideObjectsSaveAsShown();
    void everyShortDeletionSavesAsShown_data();
    void everyShortDeletionSavesAsShown();
    void deletionIntoAnObjectLineIsOneUndo();
    void deletionAcrossATableIsOneUndo();
    void randomCallsSaveAsShown_data();
    void randomCallsSaveAsShown();
};

// The rows set out how an offset inside a pair is rounded. An insertion point, a caret and the
// start of a range move back to 1, and the end of a range moves on to 3. An empty range stays
// empty.
void TestAccessibleEdits::offsetsInsideAPairTakeWholeCharacters_data()
{
    // The enum travels as an int because each value streamed into a row must have exactly its
    // column's type, hence the int(...) around every call.
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // "a😀b": a at 0, the pair at 1 and 2, b at 3.
    const QString smile = QStringLiteral("\U0001F600");
    QTest::newRow("insert after the character, as counted in characters")
        << int(Call::insert) << 2 << 2 << QStringLiteral("X") << QStringLiteral("aX") + smile + QStringLiteral("b");
    // Plain text shows a paragraph end and a line break within a paragraph both as \n, so this row
    // doesn't tell which of the two the insertion made.
    QTest::newRow("insert a line feed inside the pair")
        << int(Call::insert) << 2 << 2 << QStringLiteral("x\ny") << QStringLiteral("ax\ny") + smile + QStringLiteral("b");
    // The end at 2 moves on to 3, so a and the whole pair go and only b is left.
    QTest::newRow("delete up to the middle") << int(Call::remove) << 0 << 2 << QString() << QStringLiteral("b");
    QTest::newRow("delete from the middle") << int(Call::remove) << 2 << 4 << QString() << QStringLiteral("a");
    // The offsets may come in either order: 4 and 2 mean the same range as 2 and 4.
    QTest::newRow("delete backwards from the middle") << int(Call::remove) << 4 << 2 << QString() << QStringLiteral("a");
    // Widening both ends here would turn 2-2 into 1-3 and delete a character that nobody selected.
    QTest::newRow("delete inside the pair only") << int(Call::remove) << 2 << 2 << QString()
                                                 << QStringLiteral("a") + smile + QStringLiteral("b");
    QTest::newRow("replace the second half") << int(Call::replace) << 2 << 3 << QStringLiteral("Z")
                                             << QStringLiteral("aZb");
    QTest::newRow("caret inside the pair, then a key")
        << int(Call::caretThenType) << 2 << 2 << QStringLiteral("X") << QStringLiteral("aX") + smile + QStringLiteral("b");
    QTest::newRow("selection from inside the pair, then a key")
        << int(Call::selectThenType) << 2 << 3 << QStringLiteral("Z") << QStringLiteral("aZb");
    // The range 1-2 covers only the high half. Were it not widened to 1-3, the old low half would
    // be left behind the new character.
    QTest::newRow("replace with a character of its own")
        << int(Call::replace) << 1 << 2 << QStringLiteral("\U0001F680") << QStringLiteral("a\U0001F680b");
}

void TestAccessibleEdits::offsetsInsideAPairTakeWholeCharacters()
{
    QFETCH(int, call);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Opened note(paragraph(QStringLiteral("a\U0001F600b").toUtf8()));
    switch (Call(call)) {
    case Call::insert:
        note.editable()->insertText(start, text);
        break;
    case Call::remove:
        note.editable()->deleteText(start, end);
        break;
    case Call::replace:
        note.editable()->replaceText(start, end, text);
        break;
    case Call::caretThenType:
        // The typed key lands wherever the editor's own cursor is, so the result shows that the
        // stored caret was moved to a character's edge, not just the offset of one call.
        note.text()->setCursorPosition(start);
        QTest::keyClicks(&note.editor, text);
        break;
    case Call::selectThenType:
        note.text()->setSelection(0, start, end);
        QTest::keyClicks(&note.editor, text);
        break;
    }
    const QString shown = note.editor.document()->toPlainText();
    QCOMPARE(shown, expected);
    // Both sides of QCOMPARE need the same type, so the text on show is wrapped in an optional.
    QCOMPARE(reloadedText(note.editor), std::optional<QString>(shown));
}

void TestAccessibleEdits::deletionsBesideObjectsSaveAsShown_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // An empty value means that the row pins no exact text and checks only that the note saves as
    // shown.
    QTest::addColumn<QString>("expected");
    const QByteArray besideDivider = paragraph("Before") + "," + divider() + "," + paragraph("Tail text");
    const QString rule(objectCharacter);
    // "Before" 0-5, its paragraph end 6, the divider 7, its line's end 8, "Tail text" from 9.
    QTest::newRow("from the divider's line end into the text after")
        << besideDivider << 8 << 11 << QStringLiteral("Before\n") + rule + QStringLiteral("\nil text");
    // The range takes "ore" and the paragraph end at 6, yet that end stays: without it the divider
    // would move up into the line of "Bef".
    QTest::newRow("from the text before up to the divider")
        << besideDivider << 3 << 7 << QStringLiteral("Bef\n") + rule + QStringLiteral("\nTail text");
    // One offset further and the divider is in the range too, so the break at 6 can go with it.
    // The break at 8 then separates "Bef" from "Tail text".
    QTest::newRow("from the text before up to the divider's line end")
        << besideDivider << 3 << 8 << QStringLiteral("Bef\nTail text");
    QTest::newRow("the divider and its line end") << besideDivider << 7 << 9 << QStringLiteral("Before\nTail text");
    QTest::newRow("from the divider into the text after") << besideDivider << 7 << 11
                                                           << QStringLiteral("Before\nil text");
    // From 3 to 11 the range covers the divider and the breaks on both sides, so nothing keeps the
    // two paragraphs apart and they join.
    QTest::newRow("across the divider, backwards") << besideDivider << 11 << 3 << QStringLiteral("Befil text");
    // Two dividers don't share a line. Deleting only the break at 4 changes nothing, while 4-6
    // takes that break and the second divider and leaves the break at 6.
    const QByteArray twoDividers = paragraph("ab") + "," + divider() + "," + divider() + "," + paragraph("cd");
    // "ab" 0-1, end 2, dividers at 3 and 5, "cd" from 7.
    QTest::newRow("between two dividers") << twoDividers << 4 << 5
                                          << QStringLiteral("ab\n") + rule + QStringLiteral("\n") + rule +
                                                 QStringLiteral("\ncd");
    QTest::newRow("from one divider's line end into the next")
        << twoDividers << 4 << 6 << QStringLiteral("ab\n") + rule + QStringLiteral("\ncd");
    const QByteArray dividerThenTable =
        paragraph("Before") + "," + divider() + "," + table("A", "B") + "," + paragraph("Tail text");
    // "Before" 0-5, its end 6, the divider 7, its line's end 8, the table's cells from 9.
    QTest::newRow("the line break between a divider and a table")
        << dividerThenTable << 8 << 9 << QStringLiteral("Before\n") + rule + QStringLiteral("\nA\nB\nTail text");
    QTest::newRow("from the divider's line end into a cell") << dividerThenTable << 8 << 10 << QString();
    QTest::newRow("the divider and the line break after it") << dividerThenTable << 7 << 9 << QString();
    // "Head" is 0-3, its end 4, "one" 5-7, "two" 9-11 and "Tail" 13-16. Deleting 2-7 takes "ad"
    // and "on", but the break at 4 stays in front of the table.
    const QByteArray besideTable = paragraph("Head") + "," + table("one", "two") + "," + paragraph("Tail");
    // A table the range only enters keeps its rows and cells: the text on either side goes, and
    // what the range covers inside the cells.
    QTest::newRow("from the text before into a cell") << besideTable << 2 << 7
                                                      << QStringLiteral("He\ne\ntwo\nTail");
    // The end, 18, lies past the 17 characters of the text. The "e" at 7, all of "two" and all of
    // "Tail" go, and the emptied cell and paragraph stay as empty lines.
    QTest::newRow("from a cell into the text after") << besideTable << 7 << 18 << QStringLiteral("Head\non\n\n");
    const QByteArray emptyLine = R"({"type":"paragraph"})";
    const QByteArray tableWithAnEmptyCell =
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
        paragraph("A") + R"(]},{"type":"tableCell","content":[)" + emptyLine + "]}]}]}";
    // The range 1-7 covers the whole table, including the empty cell at 5, so the table goes with
    // the divider and the first "t" of "text". The empty line at 0 stays in front of "ext".
    const QByteArray emptyLineBeforeDivider =
        emptyLine + "," + divider() + "," + tableWithAnEmptyCell + "," + paragraph("text");
    // The empty line 0, the divider 1, its line's end 2, the cells from 3, "text" from 6.
    QTest::newRow("from the divider through a table into the text after")
        << emptyLineBeforeDivider << 1 << 7 << QStringLiteral("\next");
}

void TestAccessibleEdits::deletionsBesideObjectsSaveAsShown()
{
    QFETCH(QByteArray, content);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, expected);
    Opened note(content);
    note.editable()->deleteText(start, end);
    const QString shown = note.editor.document()->toPlainText();
    if (!expected.isEmpty())
        QCOMPARE(shown, expected);
    QCOMPARE(reloadedText(note.editor), std::optional<QString>(shown));
}

// Every short deletion across a divider, a table, a task row and a picture saves as it shows.
void TestAccessibleEdits::everyShortDeletionSavesAsShown_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a divider before a table")
        << paragraph("Before") + "," + divider() + "," + table("A", "B") + "," + paragraph("Tail text");
    QTest::newRow("a task row and a picture beside a table")
        << paragraph("ab") + "," + taskRow(id("t1"), id("b1")) + "," + table("c", "d") + "," +
               picture(id("p1"), "Sunset") + "," + paragraph("ef");
}

void TestAccessibleEdits::everyShortDeletionSavesAsShown()
{
    QFETCH(QByteArray, content);
    // This note serves only to read the length and is gone at the end of the statement.
    const int count = Opened(content, false).text()->characterCount();
    for (int start = 0; start < count; ++start) {
        // The second condition keeps the end of the range within the text. For a count of 22 this
        // makes 217 deletions: 14 for each start from 0 to 8, then 13 down to 1.
        for (int length = 1; length <= 14 && start + length <= count; ++length) {
            // A new note for each range keeps the offsets on the same starting text and lets no
            // deletion build on another.
            Opened note(content, false);
            const QString before = note.editor.document()->toPlainText();
            note.editable()->deleteText(start, start + length);
            const QString shown = note.editor.document()->toPlainText();
            const std::optional<QString> reloaded = reloadedText(note.editor);
            // The texts go into the message in one arg() call, so a percent sign in one of them
            // isn't taken for a place to fill. A note that doesn't save appears there as empty
            // text.
            QVERIFY2(reloaded == shown, qPrintable(QStringLiteral("deleting %1-%2 of \"%3\" shows \"%4\" and saves \"%5\"")
                                                       .arg(start)
                                                       .arg(start + length)
                                                       .arg(before, shown, reloaded.value_or(QString()))));
        }
    }
}

void TestAccessibleEdits::deletionIntoAnObjectLineIsOneUndo()
{
    Opened note(paragraph("Before") + "," + divider() + "," + paragraph("Tail text"));
    const QString before = note.editor.document()->toPlainText();
    note.editable()->deleteText(8, 11);
    // Without this check, a deletion that did nothing would let the undo comparison below pass.
    QVERIFY(note.editor.document()->toPlainText() != before);
    // A single undo() must bring everything back. An edit recorded as two steps would come back
    // only in part.
    note.editor.undo();
    QCOMPARE(note.editor.document()->toPlainText(), before);
    QCOMPARE(reloadedText(note.editor), std::optional<QString>(before));
}

void TestAccessibleEdits::deletionAcrossATableIsOneUndo()
{
    Opened note(paragraph("Before") + "," + divider() + "," + table("A", "B") + "," + paragraph("Tail text"));
    const QString before = note.editor.document()->toPlainText();
    // From the divider's line end through the table's end mark: the table goes, the lines stay.
    note.editable()->deleteText(8, 13);
    QCOMPARE(note.editor.document()->toPlainText(), QStringLiteral("Before\n\uFFFC\nTail text"));
    QCOMPARE(reloadedText(note.editor), std::optional<QString>(note.editor.document()->toPlainText()));
    note.editor.undo();
    QCOMPARE(note.editor.document()->toPlainText(), before);
    // The restored table has to save as well as show, so the reload is repeated after the undo.
    QCOMPARE(reloadedText(note.editor), std::optional<QString>(before));
}

void TestAccessibleEdits::randomCallsSaveAsShown_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<quint32>("seed");
    // The second word ends in two pairs joined by U+200D, five units in all, so there are offsets
    // inside each pair and also between the joined parts.
    const QByteArray smiles = paragraph(QStringLiteral("one \U0001F600 two \U0001F469\u200D\U0001F4BB").toUtf8());
    QTest::newRow("characters outside the basic plane")
        << smiles + "," + paragraph(QStringLiteral("\U0001F680\U0001F680").toUtf8()) << quint32(118);
    QTest::newRow("dividers and a picture")
        << paragraph("Before") + "," + divider() + "," + paragraph(QStringLiteral("Tail \U0001F600 text").toUtf8()) +
               "," + divider() + "," + picture(id("p1"), "Sunset") + "," + paragraph("end")
        << quint32(2026);
    QTest::newRow("a table between paragraphs")
        << paragraph("Head") + "," + table("one", QStringLiteral("t\U0001F600o").toUtf8()) + "," + paragraph("Tail") +
               "," + divider() + "," + paragraph("last")
        << quint32(977);
    QTest::newRow("dividers, tables, task rows and pictures")
        << paragraph("Before") + "," + divider() + "," + table("A", "B") + "," + paragraph("Tail text") + "," +
               taskRow(id("t1"), id("b1")) + "," + divider() + "," + picture(id("p1"), "Sunset") + "," +
               table(QStringLiteral("c\U0001F600").toUtf8(), "d") + "," + taskRow(id("t2"), id("b2")) + "," +
               paragraph("end")
        << quint32(205);
    const QByteArray bullets = R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + paragraph("milk") +
                               R"(]},{"type":"listItem","content":[)" + paragraph("bread") + "]}]}";
    const QByteArray everyKind = paragraph(QStringLiteral("Hi \U0001F600").toUtf8()) + "," + heading("Plan") + "," +
                                 bullets + "," + divider() + "," + table("A", "B") + "," + paragraph("Tail text");
    // A divider stands between each two neighbouring blocks, so a random range often starts or
    // ends beside one.
    const QByteArray dividersEverywhere = heading("Plan") + "," + divider() + "," + bullets + "," + divider() + "," +
                                          paragraph(QStringLiteral("\U0001F600 x").toUtf8()) + "," + divider() + "," +
                                          table("A", "B") + "," + divider() + "," + paragraph("Tail text");
    // Seeds that meet a divider taken with the empty line beside it, among others.
    for (quint32 seed = 41; seed <= 60; ++seed)
        QTest::addRow("an emoji, a heading, a list, a divider and a table, seed %u", seed) << everyKind << seed;
    // Each seed is a row of its own, so a failing one can be run alone by its name.
    for (quint32 seed = 11; seed <= 30; ++seed)
        QTest::addRow("dividers beside every kind, seed %u", seed) << dividersEverywhere << seed;
}

void TestAccessibleEdits::randomCallsSaveAsShown()
{
    QFETCH(QByteArray, content);
    QFETCH(quint32, seed);
    // The same seed gives the same calls on every run. The generator is made once for all rounds,
    // so each round goes on with new numbers. One more draw anywhere in the loop changes all the
    // calls after it.
    QRandomGenerator random(seed);
    // The empty text makes an insertion add nothing and a replacement act as a deletion.
    const QStringList texts{QString(),
                            QStringLiteral("X"),
                            QStringLiteral("\U0001F600"),
                            QStringLiteral("a\nb"),
                            QStringLiteral("Z\U0001F680")};
    for (int round = 0; round < 8; ++round) {
        // Edits pile up over the 40 steps of a round, and the next round starts again from the
        // original content.
        Opened note(content);
        for (int step = 0; step < 40; ++step) {
            const int count = note.text()->characterCount();
            // The upper bound is excluded, so a count of 10 gives -1 to 11, one place outside the
            // text on either side. Start and end are drawn apart, so reversed and empty ranges
            // come up too.
            const int start = random.bounded(-1, count + 2);
            const int end = random.bounded(-1, count + 2);
            const QString text = texts.at(random.bounded(int(texts.size())));
            // Text and end are drawn even when the call doesn't use them, so every step takes the
            // same four draws.
            const int call = random.bounded(3);
            const QString before = note.editor.document()->toPlainText();
            if (call == 0)
                note.editable()->insertText(start, text);
            else if (call == 1)
                note.editable()->deleteText(start, end);
            else
                note.editable()->replaceText(start, end, text);
            const QString shown = note.editor.document()->toPlainText();
            const QString what = QStringLiteral("round %1 step %2: call %3 (%4, %5, \"%6\") on \"%7\"")
                                     .arg(round)
                                     .arg(step)
                                     .arg(call)
                                     .arg(start)
                                     .arg(end)
                                     .arg(text, before);
            // This comes before the reload so that a split character is reported as such and not
            // as a difference in saving.
            QVERIFY2(loneSurrogateAt(shown) < 0, qPrintable(what + QStringLiteral(" gave \"") + shown + '"'));
            const std::optional<QString> reloaded = reloadedText(note.editor);
            QVERIFY2(reloaded == shown, qPrintable(what + QStringLiteral(" shows \"") + shown +
                                                   QStringLiteral("\" and saves \"") + reloaded.value_or(QString()) +
                                                   '"'));
        }
    }
}

VELM_TEST_MAIN(TestAccessibleEdits)

#include "tst_accessibleedits.moc"

} // namespace tst_accessibleedits
