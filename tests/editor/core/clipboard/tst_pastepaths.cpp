/*
 * Drives a NoteEditor through real clipboard pastes, cuts and copies and judges the outcome by the
 * JSON the editor saves rather than by its live text document. A case loads a note, puts data on
 * the clipboard or has the editor do so, sends the key shortcut, then walks the saved JSON for
 * texts or heading anchors. The clipboard is shared by the whole process, so each case fills it
 * before reading from it. The last case feeds the copied RTF to a separate converter program and
 * fails if that tool is not installed.
 */
#include "blocknotation.h"
#include "editorfixture.h"

#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/noteeditor.h"
#include "exporting/rtfwriter.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_pastepaths {

using velm::editor::NoteEditor;

namespace {

const QString headingAnchor = QStringLiteral("0190a0b0-0000-7000-8000-0000000000a1");

// Every text node of a saved note, in order.
void collectTexts(const QJsonValue &value, QStringList &texts)
{
    // The walk alternates between arrays and objects: a node's "content" array comes back here,
    // and its items then take the object path. It ends by itself, because value() on a missing key
    // gives an undefined value, which is neither array nor object.
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectTexts(item, texts);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject node = value.toObject();
    if (node.value(QLatin1String("type")).toString() == QLatin1String("text"))
        texts.append(node.value(QLatin1String("text")).toString());
    collectTexts(node.value(QLatin1String("content")), texts);
}

QStringList savedTexts(const NoteEditor &editor)
{
    // JSON that does not parse yields an empty object and so an empty list, not an error. Tests
    // must therefore also look for text they expect to find.
    const QByteArray saved = blocknotation::saved(editor);
    QStringList texts;
    collectTexts(QJsonDocument::fromJson(saved).object(), texts);
    return texts;
}

void pasteWithKeys(NoteEditor &editor, QMimeData *data)
{
    // The clipboard takes ownership of the data, so callers pass a heap object and must neither
    // delete it nor use it for a second paste.
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
}

QJsonObject textNode(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject headingNode(const QString &anchor, const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("heading")},
            {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("level"), 2}, {QStringLiteral("anchorId"), anchor}}},
            {QStringLiteral("content"), QJsonArray{textNode(text)}}};
}

QJsonObject paragraphNode(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("paragraph")}, {QStringLiteral("content"), QJsonArray{textNode(text)}}};
}

QJsonArray headingsOf(const QByteArray &saved)
{
    QJsonArray headings;
    // Only the top level of the note is searched. A heading nested in another block would not be
    // counted.
    for (const QJsonValue &node : QJsonDocument::fromJson(saved).object().value(QLatin1String("content")).toArray())
        if (node.toObject().value(QLatin1String("type")).toString() == QLatin1String("heading"))
            headings.append(node);
    return headings;
}

QString anchorOf(const QJsonValue &heading)
{
    // A missing "attrs" or "anchorId" comes out as an empty string, so a test for a new anchor has
    // to check that it is not empty as well as that it differs.
    return heading.toObject().value(QLatin1String("attrs")).toObject().value(QLatin1String("anchorId")).toString();
}

// Put together from single QChars so that U+0000 counts as a character of the string. U+FFFC is no
// control character, but Qt's text documents use it to stand for an embedded object, so pasted
// text must not bring one in.
const QString controls = QString(QChar(0x0000)) + QChar(0x0001) + QChar(0x001b) + QChar(0xfffc);

} // namespace

class PastePathsTest : public QObject {
    Q_OBJECT

private slots:
    void everyPasteDropsControlCharacters_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("markdown") << "markdown";
        QTest::newRow("html") << "html";
        QTest::newRow("fragment") << "fragment";
        QTest::newRow("tab-separated") << "tsv";
        QTest::newRow("tab-separated into a table") << "tsv-table";
        QTest::newRow("plain text") << "text";
    }

    void everyPasteDropsControlCharacters()
    {
        QFETCH(QString, format);
        NoteEditor editor;
        // Both tab-separated rows put the same text on the clipboard and differ only in the note
        // they are pasted into.
        blocknotation::load(editor, format == QLatin1String("tsv-table") ? QStringLiteral(":table:^")
                                                                          : QStringLiteral(":p:^"));
        auto *data = new QMimeData;
        // The unwanted characters sit between two letters, so removing them must leave "ab".
        // Replacing them with a space or a substitute character would fail as well.
        const QString dirty = QStringLiteral("a") + controls + QStringLiteral("b");
        if (format == QLatin1String("markdown")) {
            data->setText(QStringLiteral("# Title\n\n- ") + dirty + QStringLiteral("\n- **c**"));
        } else if (format == QLatin1String("html")) {
            // The plain text differs from the HTML on purpose: if the editor took the text, "ab"
            // would not be found.
            data->setHtml(QStringLiteral("<p>") + dirty + QStringLiteral("</p>"));
            data->setText(QStringLiteral("other"));
        } else if (format == QLatin1String("fragment")) {
            data->setData(velm::editor::fragmentMimeType(),
                          velm::editor::fragmentJson(QJsonArray{paragraphNode(dirty)}));
        } else if (format.startsWith(QLatin1String("tsv"))) {
            // Two rows of two cells, "a…b", "c" and "d", "e", with the unwanted characters in the
            // first cell.
            data->setText(dirty + QStringLiteral("\tc\nd\te"));
        } else {
            data->setText(dirty);
        }
        pasteWithKeys(editor, data);

        const QStringList texts = savedTexts(editor);
        // Joining without a separator finds "ab" even if the two letters end up in separate text
        // nodes. This also keeps the loop below from passing on a note into which nothing was
        // pasted.
        QVERIFY2(texts.join(QString()).contains(QStringLiteral("ab")), qPrintable(texts.join(u'|')));
        for (const QString &text : texts)
            for (const QChar ch : controls)
                QVERIFY2(!text.contains(ch), qPrintable(QStringLiteral("U+%1 kept").arg(ch.unicode(), 4, 16, QChar(u'0'))));
    }

    void pasteIntoACodeBlockIsPlainText_data()
    {
        QTest::addColumn<bool>("withHtml");
        QTest::newRow("text") << false;
        QTest::newRow("text and html") << true;
    }

    void pasteIntoACodeBlockIsPlainText()
    {
        QFETCH(bool, withHtml);
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":code:^"));
        auto *data = new QMimeData;
        // Three of the four lines would read as headings or a list item in Markdown. Here the
        // marks must survive as they are.
        const QString snippet = QStringLiteral("# list the folder\nls -la\n## twice\n- not a list");
        data->setText(snippet);
        // The HTML has the same words without the "#" marks and lacks the last two lines, so using
        // it would change the saved text.
        if (withHtml)
            data->setHtml(QStringLiteral("<h1>list the folder</h1><p>ls -la</p>"));
        pasteWithKeys(editor, data);

        const QJsonArray content =
            QJsonDocument::fromJson(blocknotation::saved(editor)).object().value(QLatin1String("content")).toArray();
        // A single top-level block shows that the four lines did not break out of the code block
        // into blocks of their own.
        QCOMPARE(content.size(), 1);
        QCOMPARE(content.at(0).toObject().value(QLatin1String("type")).toString(), QStringLiteral("codeBlock"));
        // The texts are joined with nothing between them, so the line breaks have to be part of
        // the saved code text itself.
        QCOMPARE(savedTexts(editor).join(QString()), snippet);
    }

    void aPastedHeadingKeepsOneAnchor()
    {
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:^"));
        auto *data = new QMimeData;
        data->setData(velm::editor::fragmentMimeType(),
                      velm::editor::fragmentJson(QJsonArray{headingNode(headingAnchor, QStringLiteral("Pasted"))}));
        pasteWithKeys(editor, data);

        const QByteArray first = blocknotation::saved(editor);
        const QJsonArray headings = headingsOf(first);
        QCOMPARE(headings.size(), 1);
        const QString anchor = anchorOf(headings.at(0));
        QVERIFY(!anchor.isEmpty());
        // The anchor in the fragment was not cut from this editor, so the paste has to give the
        // heading a new one.
        QVERIFY(anchor != headingAnchor);
        // Every save of the same content is the same note, and a redo gives it back.
        QCOMPARE(blocknotation::saved(editor), first);
        editor.undo();
        editor.redo();
        QCOMPARE(blocknotation::saved(editor), first);
    }

    void aCutHeadingPastedBackKeepsItsAnchor()
    {
        NoteEditor editor;
        const QJsonObject note{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"),
                                QJsonArray{headingNode(headingAnchor, QStringLiteral("Moved")),
                                           paragraphNode(QStringLiteral("body")), paragraphNode(QStringLiteral("end"))}}};
        editor.loadDocument(editorfixture::parsedDocument(QJsonDocument(note).toJson()));
        // The qualified call gets Qt's QTextDocument. NoteEditor has a document() of its own that
        // takes an error string and returns the note.
        QTextCursor cursor(editor.QTextEdit::document());
        // The selection runs from position 0 to the start of the second block, so it includes the
        // heading's paragraph break and the cut removes the block, not just its words.
        cursor.setPosition(editor.QTextEdit::document()->findBlockByNumber(1).position(), QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_X, Qt::ControlModifier);
        // The heading has to be gone before the paste; only then is its anchor free to be used
        // again.
        QVERIFY(headingsOf(blocknotation::saved(editor)).isEmpty());

        cursor = editor.textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        QJsonArray headings = headingsOf(blocknotation::saved(editor));
        QCOMPARE(headings.size(), 1);
        QCOMPARE(anchorOf(headings.at(0)), headingAnchor);

        // A second paste of the same cut is a copy: the note's heading keeps the anchor.
        QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        headings = headingsOf(blocknotation::saved(editor));
        QCOMPARE(headings.size(), 2);
        // It does not matter which of the two headings keeps the anchor. Together the two checks
        // demand that exactly one does.
        QVERIFY(anchorOf(headings.at(0)) != anchorOf(headings.at(1)));
        QVERIFY(anchorOf(headings.at(0)) == headingAnchor || anchorOf(headings.at(1)) == headingAnchor);
    }

    void copiedHeadingsElsewhereGetANewAnchor()
    {
        NoteEditor editor;
        const QJsonObject note{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), QJsonArray{headingNode(headingAnchor, QStringLiteral("Kept"))}}};
        editor.loadDocument(editorfixture::parsedDocument(QJsonDocument(note).toJson()));
        editor.selectAll();
        QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
        QTextCursor cursor = editor.textCursor();
        // Moving to the end drops the selection made by selectAll(). Otherwise Return would
        // replace the original heading, and only the pasted one would be left.
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        const QJsonArray headings = headingsOf(blocknotation::saved(editor));
        QCOMPARE(headings.size(), 2);
        QCOMPARE(anchorOf(headings.at(0)), headingAnchor);
        QVERIFY(anchorOf(headings.at(1)) != headingAnchor);
        // Two saves in a row must match, which fails if the new anchor is made up at save time
        // instead of being kept in the document.
        QCOMPARE(blocknotation::saved(editor), blocknotation::saved(editor));
    }

    void copiedRtfIsOfferedUnderBothNames()
    {
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:[Plain and *bold* words]"));
        // Nothing is selected here by hand; the copy relies on the state that loading the notation
        // leaves behind.
        QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QByteArray rtf = data->data(QStringLiteral("text/rtf"));
        QVERIFY(rtf.startsWith("{\\rtf"));
        QCOMPARE(data->data(velm::rtf::windowsMimeType()), rtf);

        // unrtf reads what other programs would.
        const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
        QVERIFY2(!unrtf.isEmpty(), "unrtf is missing; scripts/install-deps installs it");
        QProcess process;
        process.start(unrtf, {QStringLiteral("--text")});
        QVERIFY(process.waitForStarted());
        process.write(rtf);
        // The converter reads its standard input to the end. Without closing the channel it would
        // go on waiting for more, and waitForFinished() would time out.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        // contains() leaves room for anything else the converter prints. The phrase crosses the
        // bold run on both sides, so a lost space there would show.
        QVERIFY2(text.contains(QStringLiteral("Plain and bold words")), qPrintable(text));
    }
};

VELM_TEST_MAIN(PastePathsTest)

#include "tst_pastepaths.moc"

} // namespace tst_pastepaths
