/*
 * Checks how a note editor sets, removes, copies and inserts links, and how it combines the marks
 * of a text run. Most tests load a small JSON note with loadAtMarker, make one call or type keys,
 * and compare the result with a one-line text form of the whole document. Mark lists go through a
 * similar short form in both directions, so a table row can state input and result as plain
 * strings. Every test builds its own NoteEditor, so only the application clipboard outlives a
 * test, and the copy test writes it before it pastes.
 */
#include "editorfixture.h"
#include "pastefixture.h"

#include "editor/companions/notelinkpicker.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_editorlinks {

using velm::doc::Mark;
using velm::editor::NoteEditor;

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;

namespace {

// One id serves the link rows, the fake note list and the expected texts, so an inserted link can
// be compared as a complete string.
const QString noteId = QStringLiteral("0190a0b0-0000-7000-8000-000000000002");

// Marks written as "bold,link=x,textColor=#ff0000".
QList<Mark> marksOf(const QString &text)
{
    QList<Mark> marks;
    // Empty parts are skipped, so an empty string gives an empty list. A caller that takes first()
    // from the result has to pass at least one mark.
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString type = part.section(u'=', 0, 0);
        const QString value = part.section(u'=', 1);
        QJsonObject attrs;
        // A link gets an href even when the value is empty. Any other value goes under "color",
        // whatever the type: "fontSize=20" becomes fontSize with color "20", which is enough here
        // because marksText reads the same key back.
        if (type == QLatin1String("link"))
            attrs.insert(QStringLiteral("href"), value);
        else if (!value.isEmpty())
            attrs.insert(QStringLiteral("color"), value);
        marks.append({type, attrs});
    }
    return marks;
}

// Reverses marksOf: a nonempty href is shown first, otherwise the color, otherwise the bare type.
// The order of the list is kept, which lets the tests check the order of marks as well as their
// presence.
QString marksText(const QList<Mark> &marks)
{
    QStringList out;
    for (const Mark &mark : marks) {
        QString value = mark.attrs.value(QStringLiteral("href")).toString();
        if (value.isEmpty())
            value = mark.attrs.value(QStringLiteral("color")).toString();
        out.append(value.isEmpty() ? mark.type : mark.type + u'=' + value);
    }
    return out.join(u',');
}

// The qualified call takes QTextEdit's live QTextDocument and not the note tree that NoteEditor's
// own overload returns. In the resulting text "p:" starts a paragraph and "code:" a code block, "
// ¶ " parts blocks, [text](href) is a link and asterisks enclose bold text.
QString describe(NoteEditor &editor)
{
    return pastefixture::describe(*editor.QTextEdit::document());
}

} // namespace

// Qt Test calls the slot ending in _data first and then runs the slot of the same name once for
// each row it added. Column names and types in the two must agree, or QFETCH fails at run time.
class TestEditorLinks : public QObject {
    Q_OBJECT

private slots:
    void markRules_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("expected");

        // The code mark excludes the others in both directions: adding it clears bold and italic,
        // and the next row shows that adding bold clears it again.
        QTest::newRow("code stands alone") << "bold,italic"
                                           << "code"
                                           << "code";
        QTest::newRow("bold drops code") << "code"
                                         << "bold"
                                         << "bold";
        // Only the opposing mark gives way; bold stays because it conflicts with neither position.
        QTest::newRow("subscript replaces superscript") << "bold,superscript"
                                                        << "subscript"
                                                        << "bold,subscript";
        // The result follows a fixed order of types and not the order of adding. Bold is added
        // last yet comes first, and link moves ahead of textColor although the input has them the
        // other way round.
        QTest::newRow("canonical order") << "textColor=#ff0000,link=https://a.b"
                                         << "bold"
                                         << "bold,link=https://a.b,textColor=#ff0000";
        QTest::newRow("same type replaced") << "link=https://a.b,fontSize=20"
                                            << "link=https://c.d"
                                            << "link=https://c.d,fontSize=20";
    }

    void markRules()
    {
        QFETCH(QString, marks);
        QFETCH(QString, added);
        QFETCH(QString, expected);

        QCOMPARE(marksText(velm::editor::withMark(marksOf(marks), marksOf(added).first())), expected);
    }

    void withoutMarkKeepsTheRestInOrder()
    {
        // Both bold entries must go, not just the first, and italic and link keep their relative
        // order.
        QCOMPARE(
            marksText(velm::editor::withoutMark(marksOf("italic,bold,link=x,bold"), QStringLiteral("bold"))),
            QStringLiteral("italic,link=x"));
    }

    void setLinkCleansOrRefuses_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");

        // A pair of carets marks a selection, here "word"; a single caret, as in later rows, marks
        // a bare cursor. The carets are not part of the loaded text.
        const QByteArray selected = doc(para("see ^word^"));
        QTest::newRow("web address") << selected << "https://example.com"
                                     << "p:see [word](https://example.com)";
        // Spaces at the ends are cut off, while the one inside the path is kept as %20, so the
        // address still names the same resource.
        QTest::newRow("trimmed, inner space escaped") << selected << "  https://example.com/a b  "
                                                      << "p:see [word](https://example.com/a%20b)";
        QTest::newRow("mail") << selected << "mailto:a@b.c"
                              << "p:see [word](mailto:a@b.c)";
        // The scheme is recognised in upper case too, but the stored target keeps the spelling it
        // was given.
        QTest::newRow("telephone") << selected << "TEL:+123"
                                   << "p:see [word](TEL:+123)";
        QTest::newRow("note link") << selected << "velmora://note/" + noteId
                                   << "p:see [word](velmora://note/" + noteId + ")";
        QTest::newRow("script refused") << selected << "javascript:alert(1)"
                                        << "p:see word";
        // Trimming and ignoring case must also apply when a scheme is refused; otherwise the
        // leading space or the capitals would let this target through.
        QTest::newRow("script with spaces refused") << selected << " JavaScript:alert(1)"
                                                    << "p:see word";
        QTest::newRow("file refused") << selected << "file:///etc/passwd"
                                      << "p:see word";
        QTest::newRow("data refused") << selected << "data:text/html,<b>x</b>"
                                      << "p:see word";
        QTest::newRow("ftp refused") << selected << "ftp://example.com"
                                     << "p:see word";
        // The hex escape ends before the "m", which is no hex digit, so the string holds the
        // single character U+0001 between "exa" and "mple". Unlike a line break, it makes the
        // whole target invalid.
        QTest::newRow("control character refused") << selected << "https://exa\x01mple.com"
                                                   << "p:see word";
        QTest::newRow("inner line break dropped") << selected << "https://exa\nmple.com"
                                                  << "p:see [word](https://example.com)";
        // Line breaks have to be removed before the scheme is judged. Joined, this target reads
        // "javascript:alert(1)" and is refused, whereas the row above joins to a valid web
        // address.
        QTest::newRow("script split by a line break refused") << selected << "java\nscript:alert(1)"
                                                              << "p:see word";
        QTest::newRow("2048 characters") << doc(para("^w^")) << "https://" + QString(2040, u'a')
                                         << "p:[w](https://" + QString(2040, u'a') + ")";
        QTest::newRow("2049 characters refused")
            << doc(para("^w^")) << "https://" + QString(2041, u'a') << "p:w";
        // With nothing selected there is no text to carry the link, so the trimmed target is
        // inserted as its own label. When the target is refused, as in the next row, no text is
        // inserted either.
        QTest::newRow("no selection inserts the target") << doc(para("go ^")) << " https://example.com "
                                                         << "p:go [https://example.com](https://example.com)";
        QTest::newRow("no selection, refused") << doc(para("go ^")) << "javascript:x()"
                                               << "p:go ";
        // The selection runs from the first paragraph through the code block to the last one. Both
        // paragraphs get the link and the code between them is left alone, so one block that can't
        // hold a link doesn't stop the rest.
        QTest::newRow("code block stays unlinked")
            << doc(para("^one") + R"(,{"type":"codeBlock","content":[{"type":"text","text":"code"}]},)" +
                   para("two^"))
            << "https://example.com"
            << "p:[one](https://example.com) ¶ code:code ¶ p:[two](https://example.com)";
    }

    void setLinkCleansOrRefuses()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, target);
        QFETCH(QString, expected);

        NoteEditor editor;
        loadAtMarker(editor, document);
        editor.setLink(target);
        QCOMPARE(describe(editor), expected);
    }

    void removeLink_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");

        // The cursor stands inside "linked" with nothing selected. Removal has to reach the whole
        // run on both sides of it and take only the link, so the word stays bold in the expected
        // text.
        const QByteArray linked =
            R"({"type":"paragraph","content":[{"type":"text","text":"a "},)"
            R"({"type":"text","text":"li^nked","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"mailto:x@y.z"}}]},)"
            R"({"type":"text","text":" b"}]})";
        QTest::newRow("cursor inside a link") << doc(linked) << "p:a *linked* b";
        QTest::newRow("cursor in plain text") << doc(para("plain^ text")) << "p:plain text";
    }

    void removeLink()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);

        NoteEditor editor;
        loadAtMarker(editor, document);
        editor.removeLink();
        QCOMPARE(describe(editor), expected);
        QVERIFY(editor.linkHref().isEmpty());
    }

    void hrefAndMarksAtTheCursor()
    {
        NoteEditor editor;
        loadAtMarker(
            editor,
            doc(R"({"type":"paragraph","content":[{"type":"text","text":"ab"},)"
                R"({"type":"text","text":"^cd^","marks":[{"type":"italic"},{"type":"link","attrs":{"href":"mailto:x@y.z"}}]}]})"));
        // With "cd" selected, the marks reported are those of the selected text, not those of the
        // plain "ab" before it.
        QCOMPARE(marksText(editor.currentMarks()), QStringLiteral("italic,link=mailto:x@y.z"));
        QTextCursor cursor = editor.textCursor();
        // Without KeepAnchor, setPosition drops the selection and leaves a bare cursor behind the
        // "d". The end of a link still counts as being in it, so the href is reported there too.
        cursor.setPosition(cursor.selectionEnd());
        editor.setTextCursor(cursor);
        QCOMPARE(editor.linkHref(), QStringLiteral("mailto:x@y.z"));
    }

    void copyLinkData_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("pasted");

        QTest::newRow("titled") << "Plan"
                                << "https://example.com"
                                << "<a href=\"https://example.com\">Plan</a>"
                                << "p:[Plan](https://example.com)";
        QTest::newRow("untitled") << ""
                                  << "https://example.com"
                                  << "<a href=\"https://example.com\">https://example.com</a>"
                                  << "p:[https://example.com](https://example.com)";
        // The HTML form escapes markup characters and quotes in both the label and the href, while
        // the plain text stays the raw target. Pasting must bring back the unescaped title and
        // target.
        QTest::newRow("escaped") << "A & <B> \"C\""
                                 << "https://e.com/?a=1&b=\"2\""
                                 << "<a href=\"https://e.com/?a=1&amp;b=&quot;2&quot;\">A &amp; &lt;B&gt; "
                                    "&quot;C&quot;</a>"
                                 << "p:[A & <B> \"C\"](https://e.com/?a=1&b=\"2\")";
    }

    void copyLinkData()
    {
        QFETCH(QString, title);
        QFETCH(QString, target);
        QFETCH(QString, html);
        QFETCH(QString, pasted);

        // The pointer owns the data while it is inspected, so a failing comparison, which returns
        // early, doesn't leak it.
        std::unique_ptr<QMimeData> data(velm::editor::copyLink(title, target));
        QCOMPARE(data->html(), html);
        QCOMPARE(data->text(), target);
        const QByteArray fragment = data->data(QString::fromLatin1(velm::editor::kFragmentMimeType));
        const QJsonObject object = QJsonDocument::fromJson(fragment).object();
        QCOMPARE(object.value("format").toString(), QStringLiteral("velmora-fragment"));
        QCOMPARE(object.value("version").toInt(), 1);
        QCOMPARE(object.value("schemaVersion").toInt(), 19);
        // The fragment is compact JSON: a space may occur in it only if the title itself contains
        // one.
        QVERIFY(!fragment.contains(' ') || title.contains(' '));

        // The fragment is what a paste into a note takes.
        NoteEditor editor;
        // The clipboard takes ownership of the data, hence release(); keeping it in the unique_ptr
        // as well would delete it twice.
        QGuiApplication::clipboard()->setMimeData(data.release());
        editor.paste();
        QCOMPARE(describe(editor), pasted);
    }

    void typedBracketsOpenThePicker_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("linking");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");

        // The picker opens only for two brackets in a row, in ordinary text, in an editor that has
        // a note provider. Each of the other rows breaks just one of these conditions.
        QTest::newRow("paragraph") << doc(para("see ^")) << true << "[[" << true;
        QTest::newRow("without provider") << doc(para("see ^")) << false << "[[" << false;
        QTest::newRow("code block") << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"x^"}]})")
                                    << true << "[[" << false;
        QTest::newRow("code mark")
            << doc(R"({"type":"paragraph","content":[{"type":"text","text":"x^","marks":[{"type":"code"}]}]})")
            << true << "[[" << false;
        QTest::newRow("apart") << doc(para("see ^")) << true << "[ [" << false;
    }

    void typedBracketsOpenThePicker()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, linking);
        QFETCH(QString, typed);
        QFETCH(bool, opens);

        NoteEditor editor;
        pastefixture::FakeLinking notes;
        notes.titles.insert(noteId, QStringLiteral("Target"));
        if (linking)
            editor.noteLinking = &notes;
        editor.show();
        loadAtMarker(editor, document);
        // The brackets are sent as key events to the viewport, so the editor's handling of typed
        // text is what opens the picker, not a direct call.
        QTest::keyClicks(editor.viewport(), typed);
        auto *picker = editor.findChild<velm::editor::NoteLinkPicker *>();
        // A picker that was never created and one that exists but is hidden both count as not
        // open.
        QCOMPARE(picker != nullptr && picker->isVisible(), opens);
        if (!opens)
            return;
        // The fake provider holds a single title, so Return accepts that note. The typed brackets
        // are replaced by the link: "see [[" becomes "see " followed by the linked title. Another
        // row that opens the picker would need a document that ends in this same text.
        QTest::keyClick(picker->findChild<QLineEdit *>(), Qt::Key_Return);
        QCOMPARE(describe(editor), "p:see [Target](velmora://note/" + noteId + ")");
    }

    void pickerKeepsTheTextOfASelection()
    {
        NoteEditor editor;
        pastefixture::FakeLinking notes;
        notes.titles.insert(noteId, QStringLiteral("Target"));
        editor.noteLinking = &notes;
        editor.show();
        // The selected word remains the label of the link; the note's title "Target" must not
        // replace it.
        loadAtMarker(editor, doc(para("see ^this^ note")));
        editor.linkToNote();
        auto *picker = editor.findChild<velm::editor::NoteLinkPicker *>();
        QVERIFY(picker);
        QTest::keyClick(picker->findChild<QLineEdit *>(), Qt::Key_Return);
        QCOMPARE(describe(editor), "p:see [this](velmora://note/" + noteId + ") note");
    }

    void pickerInAReadOnlyNoteShowsNothing()
    {
        NoteEditor editor;
        pastefixture::FakeLinking notes;
        editor.noteLinking = &notes;
        editor.setReadOnly(true);
        // The call goes straight to the method that opens the picker, past any check made by a key
        // or menu handler, so the read-only state has to be respected there.
        editor.pickNoteLink(QString(), 0, 0, false);
        QVERIFY(!editor.findChild<velm::editor::NoteLinkPicker *>());
    }

    void insertNoteLinkFlattensTheTitle()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("x^")));
        // The first insertion goes behind the "x" at position 1 and the second before it at 0.
        // Working from the back means the earlier insertion doesn't shift the later one's
        // position. The line feed and the U+2028 separator each become a space, which keeps the
        // label in one paragraph; a title of spaces alone is shown as "Untitled".
        editor.insertNoteLink({noteId, QStringLiteral("two\nlines\u2028here"), QString()}, 1, 0, false);
        editor.insertNoteLink({noteId, QStringLiteral("  "), QString()}, 0, 0, false);
        QCOMPARE(describe(editor), "p:[Untitled](velmora://note/" + noteId +
                                       ")x[two lines here](velmora://note/" + noteId + ")");
    }
};

VELM_TEST_MAIN(TestEditorLinks)

#include "tst_editorlinks.moc"

} // namespace tst_editorlinks
