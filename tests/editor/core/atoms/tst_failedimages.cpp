/*
 * Checks how a note editor turns image nodes into links or plain text once their remote download
 * has failed. A case loads a small note, hands over a hash from resource id to address and alt
 * text, and compares a one-line description of the document that results. Failures reach the
 * editor three ways: a direct call, the provider's remoteImagesFailed signal while the note is
 * open, and a retry that picks up failures the provider kept. The cases also pin down which ids
 * are reported or forgotten and whether the change can be undone.
 */
#include "editorfixture.h"
#include "pastefixture.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextDocument>

namespace tst_failedimages {

using pastefixture::describe;
using pastefixture::doc;
using pastefixture::para;
using velm::editor::NoteEditor;
using velm::html::PastedImage;

namespace {

using Failures = QHash<QString, PastedImage>;

// The id is spliced in unescaped, so it must hold no quote or backslash. Nodes come without a
// comma, and callers put one between siblings.
QByteArray image(const char *id)
{
    return QByteArray(R"({"type":"image","attrs":{"resourceId":")") + id + R"("}})";
}

QByteArray bullet(const QByteArray &content)
{
    return R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + content + "]}]}";
}

QString describeEditor(NoteEditor &editor)
{
    return describe(*editor.QTextEdit::document());
}

} // namespace

class TestFailedImages : public QObject {
    Q_OBJECT

private slots:
    // In the expected text ¶ parts the blocks, the kind stands before the colon and a link reads
    // [text](address). node(image) is an image that stayed.
    void replaces_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Failures>("failures");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("replaced");

        // The link becomes a second block of the same list item, so p/bullet on it shows that the
        // nesting survives the swap.
        QTest::newRow("alt text of a web address, in a list item")
            << doc(bullet(para("a") + "," + image("r1")))
            << Failures{{"r1", {"https://e.org/logo.png", QStringLiteral("Logo"), {}, {}}}}
            << "p/bullet:a ¶ p/bullet:[Logo](https://e.org/logo.png)" << QStringList{"r1"};
        QTest::newRow("no alt text reads the address")
            << doc(para("x") + "," + image("r1")) << Failures{{"r1", {"https://e.org/a.png", {}, {}, {}}}}
            << "p:x ¶ p:[https://e.org/a.png](https://e.org/a.png)" << QStringList{"r1"};
        // A javascript: address must not become a link, nor show up as text while there is alt
        // text to use.
        QTest::newRow("a refused address keeps only the alt text")
            << doc(image("r1")) << Failures{{"r1", {"javascript:alert(1)", QStringLiteral("chart"), {}, {}}}}
            << "p:chart" << QStringList{"r1"};
        QTest::newRow("neither: the address as plain text")
            << doc(image("r1")) << Failures{{"r1", {"ftp://e.org/a.png", {}, {}, {}}}}
            << "p:ftp://e.org/a.png" << QStringList{"r1"};
        // r1 has no entry in the failures, so it stays a node while r2 beside it becomes a link.
        QTest::newRow("only the failed one of two")
            << doc(image("r1") + "," + image("r2")) << Failures{{"r2", {"https://e.org/b.png", {}, {}, {}}}}
            << "node(image) ¶ p:[https://e.org/b.png](https://e.org/b.png)" << QStringList{"r2"};
        QTest::newRow("failures of other notes change nothing")
            << doc(image("r1")) << Failures{{"elsewhere", {"https://e.org/b.png", {}, {}, {}}}}
            << "node(image)" << QStringList{};
    }
    void replaces()
    {
        QFETCH(QByteArray, document);
        QFETCH(Failures, failures);
        QFETCH(QString, expected);
        QFETCH(QStringList, replaced);
        NoteEditor editor;
        pastefixture::loadAtMarker(editor, document);
        const QString before = describeEditor(editor);
        // The undo check below relies on this call making a single undo step, however the image is
        // replaced.
        const QSet<QString> ids = editor.replaceFailedRemoteImages(failures, true);
        QCOMPARE(describeEditor(editor), expected);
        QCOMPARE(ids, QSet<QString>(replaced.begin(), replaced.end()));
        QVERIFY(editor.document());
        // One undo must bring back the description taken before the call. Rows that replace
        // nothing have no step to take back.
        if (!replaced.isEmpty()) {
            editor.undo();
            QCOMPARE(describeEditor(editor), before);
        }
    }

    void failuresReportedWhileOpen()
    {
        editorfixture::FakeResources resources;
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        pastefixture::loadAtMarker(editor, doc(image("r1")));
        // The result is read straight after the signal, with no event loop run in between, so the
        // editor has to handle it synchronously.
        emit resources.events().remoteImagesFailed(Failures{{"r1", {"https://e.org/a.png", {}, {}, {}}}});
        QCOMPARE(describeEditor(editor), QStringLiteral("p:[https://e.org/a.png](https://e.org/a.png)"));
        QCOMPARE(resources.forgotten, QSet<QString>{"r1"});
        QVERIFY(editor.QTextEdit::document()->isUndoAvailable());
    }

    // The same failures are offered by signal and by retry. Neither may touch a read-only note,
    // and r1 must not be forgotten, since it has not been replaced.
    void readOnlyEditorKeepsItsImages()
    {
        editorfixture::FakeResources resources;
        resources.failed = Failures{{"r1", {"https://e.org/a.png", {}, {}, {}}}};
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        pastefixture::loadAtMarker(editor, doc(image("r1")));
        editor.setReadOnly(true);
        emit resources.events().remoteImagesFailed(resources.failed);
        editor.retryFailedRemoteImages();
        QCOMPARE(describeEditor(editor), QStringLiteral("node(image)"));
        QVERIFY(resources.forgotten.isEmpty());
    }

    void failuresKeptWhileClosedApplyWithoutUndo()
    {
        editorfixture::FakeResources resources;
        // No image in this note uses the id "other", so it must be missing from the forgotten set
        // although the provider lists it as failed.
        resources.failed = Failures{{"r1", {"https://e.org/a.png", QStringLiteral("A"), {}, {}}},
                                    {"other", {"https://e.org/b.png", {}, {}, {}}}};
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        pastefixture::loadAtMarker(editor, doc(image("r1")));
        editor.retryFailedRemoteImages();
        QCOMPARE(describeEditor(editor), QStringLiteral("p:[A](https://e.org/a.png)"));
        QCOMPARE(resources.forgotten, QSet<QString>{"r1"});
        // The swap leaves no undo step, yet undo must still be enabled. Checking only the first
        // would also pass if undo had been switched off and left off, which would cost the user
        // every later undo.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QVERIFY(editor.QTextEdit::document()->isUndoRedoEnabled());
    }
};

VELM_TEST_MAIN(TestFailedImages)

#include "tst_failedimages.moc"

} // namespace tst_failedimages
