// Signatures and signed PDF copies placed in a real note editor over a signature service kept
// in memory: "/signature" and Enter under real keys, where each kind of cursor puts the picture,
// which attachments can be signed, and where a signed copy goes; every change saved, reloaded
// and compared with what the editor showed.
#include "editor/core/signing/signatureediting.h"

#include "blocknotation.h"
#include "editorfixture.h"
#include "reloadcheck.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureprovider.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace tst_signatureediting {

using namespace velm;
using editor::NoteEditor;
using editor::SignatureEditing;

namespace {

// The id serves as resource id and alt text at once, so a placed picture can be recognised in the
// descriptions as ":image:sig".
QJsonObject signatureNode(const QString &id)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), id},
                                                            {QStringLiteral("alt"), id},
                                                            {QStringLiteral("displayWidth"), 240},
                                                            {QStringLiteral("alignment"), QJsonValue::Null},
                                                            {QStringLiteral("wrap"), QJsonValue::Null},
                                                            {QStringLiteral("signature"), true}}}};
}

// Saved signatures in memory; records what the editor asked of it.
class MemorySignatures : public editor::SignatureProvider {
public:
    // Counts requests only. Nothing is inserted in answer, so a test plays the service's part
    // itself by calling insertSignatureImage afterwards.
    int choices = 0;
    // The resource id and document position of each signing request, in the order they came.
    QList<QPair<QString, int>> signings;

    void insertSignature(NoteEditor *) override { ++choices; }
    void signPdf(const QString &resourceId, int position, NoteEditor *) override { signings.append({resourceId, position}); }
};

void show(NoteEditor &editor)
{
    editor.resize(700, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Selects the first character of the block, which for an image or attachment is the atom itself.
// In a text paragraph it selects just the first letter.
void selectAtom(NoteEditor &editor, int blockNumber)
{
    const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(blockNumber);
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

} // namespace

// Each test builds its own editor, and a provider where it needs one. Tests that only place a
// picture or a signed copy set no provider, since insertSignatureImage and addSignedCopy work
// without it.
class SignatureEditingTest : public QObject {
    Q_OBJECT

private slots:
    // "asks" tells whether Enter is taken as the command. It is only when "/signature", in either
    // case, is the whole text of a plain paragraph with the cursor at its end. The "before the
    // last letter" row types nothing, because its text is already there and only the cursor is
    // wrong.
    void slashSignature_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        QTest::newRow("empty paragraph") << ":p:a | :p:^" << "/Signature" << true;
        QTest::newRow("heading") << ":h1:^" << "/signature" << false;
        QTest::newRow("table cell") << ":table:^" << "/signature" << false;
        QTest::newRow("before the last letter") << ":p:/signatur^e" << "" << false;
        QTest::newRow("more text") << ":p:x^" << "/signature" << false;
    }

    // Follows the command in two halves: Enter asks the provider and leaves the text standing,
    // then the picture arrives and takes the place of that text.
    void slashSignature()
    {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        NoteEditor editor;
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        show(editor);
        blocknotation::load(editor, start);
        QTest::keyClicks(&editor, typed);
        const QByteArray before = blocknotation::saved(editor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(signatures.choices, asks ? 1 : 0);
        // Checks both directions at once: with "asks" true the save must be the same as before,
        // and with it false Enter must have done its usual work and changed the note.
        QCOMPARE(blocknotation::saved(editor) == before, asks); // a taken key changes nothing
        if (!asks)
            return;
        // The typed "/Signature" is still in the second paragraph here, so the result ":p:a |
        // :image:sig" shows that the picture replaced it instead of landing beside it.
        QVERIFY(editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:a | :image:sig"));
        // The picture is one character long, so one past the start of its block is the place right
        // after it.
        QCOMPARE(editor.textCursor().position(), editor.QTextEdit::document()->lastBlock().position() + 1);
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    // The picture goes where the cursor is once the user moved it away from "/signature".
    void movedCursorWins()
    {
        NoteEditor editor;
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        show(editor);
        blocknotation::load(editor, ":p:ab | :p:^");
        QTest::keyClicks(&editor, "/signature");
        QTest::keyClick(&editor, Qt::Key_Return);
        // Up and End put the cursor after "ab". The picture then follows that paragraph, and
        // "/signature" stays as ordinary text because it is no longer where the cursor is.
        QTest::keyClick(&editor, Qt::Key_Up);
        QTest::keyClick(&editor, Qt::Key_End);
        QVERIFY(editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:ab | :image:sig | :p:/signature"));
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    // "start" marks the cursor with "^" or a selection with "[" and "]"; "after" has no cursor
    // mark, since the test strips it. An empty paragraph is used up, while text is kept and at
    // most split: "ab^cd" gives "ab", the picture and "cd".
    void placing_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty paragraph is replaced") << ":p:a | :p:^" << ":p:a | :image:sig";
        QTest::newRow("at the end goes after") << ":p:ab^" << ":p:ab | :image:sig";
        QTest::newRow("at the start goes before") << ":p:^ab" << ":image:sig | :p:ab";
        QTest::newRow("inside splits") << ":p:ab^cd" << ":p:ab | :image:sig | :p:cd";
        // The selected text isn't replaced: "bc" stays, and the split comes after the "c".
        QTest::newRow("selection goes to its end") << ":p:a[bc]d" << ":p:abc | :image:sig | :p:d";
        // From a cell the picture goes below the whole table, taking over the paragraph there if
        // that one is empty.
        QTest::newRow("table, empty paragraph after") << ":table:^ | :p:" << ":table: | :image:sig";
        QTest::newRow("table, text after") << ":table:^ | :p:b" << ":table: | :image:sig | :p:b";
        // Differs from a plain paragraph, where a cursor at the start puts the picture before the
        // text. Here it comes after, as a further paragraph of the same item, so the bullet stays
        // with "one".
        QTest::newRow("bullet item's start continues it") << "b1:p:^one" << "b1:p:one | b1 +:image:sig";
        QTest::newRow("inside a quote") << "q1:p:ab^" << "q1:p:ab | q1:image:sig";
        QTest::newRow("split heading") << ":h2:ab^cd" << ":h2:ab | :image:sig | :h2:cd";
    }

    // Compares the visible result, the reloaded note and the undone note. The save is taken before
    // the insertion, so that the last check covers everything the insertion did, such as a split
    // and the new picture.
    void placing()
    {
        QFETCH(QString, start);
        QFETCH(QString, after);
        NoteEditor editor;
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        blocknotation::load(editor, start);
        const QByteArray loaded = blocknotation::saved(editor);
        QVERIFY(editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        QCOMPARE(blocknotation::describe(editor).remove(u'^'), after);
        QCOMPARE(reloadcheck::differences(editor), QString());
        editor.undo(); // one step takes it all back
        QCOMPARE(blocknotation::saved(editor), loaded);
    }

    // The split gives block 0 with "ab", block 1 with the picture and block 2 with "cd". The first
    // half keeps the anchor it had; the second needs a new one, or two headings would answer to
    // the same id.
    void splitHeadingGetsItsOwnAnchor()
    {
        NoteEditor editor;
        blocknotation::load(editor, ":h2:ab^cd");
        const QString anchor = editor::readBlock(editor.QTextEdit::document()->firstBlock().blockFormat()).anchorId;
        QVERIFY(editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        const QTextDocument *text = editor.QTextEdit::document();
        const QString first = editor::readBlock(text->findBlockByNumber(0).blockFormat()).anchorId;
        const QString second = editor::readBlock(text->findBlockByNumber(2).blockFormat()).anchorId;
        QCOMPARE(first, anchor);
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
    }

    // A selected picture counts as a place and not as something to overwrite: the new one goes
    // right after it, and "pic" stays.
    void selectedAtomIsFollowed()
    {
        NoteEditor editor;
        blocknotation::load(editor, ":p:a | :image:pic | :p:b");
        selectAtom(editor, 1);
        QVERIFY(editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        QCOMPARE(blocknotation::describe(editor).remove(u'^'), QStringLiteral(":p:a | :image:pic | :image:sig | :p:b"));
    }

    // Read-only has to hold at each entry: the query says no, a picture that arrives is refused
    // with false, and the command doesn't reach the provider, whose count stays 0.
    void readOnlyPlacesNothing()
    {
        NoteEditor editor;
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        blocknotation::load(editor, ":p:^");
        editor.setReadOnly(true);
        QVERIFY(!editor.signatureEditing().canInsertSignature());
        QVERIFY(!editor.signatureEditing().insertSignatureImage(signatureNode(QStringLiteral("sig"))));
        editor.signatureEditing().insertSignature();
        QCOMPARE(signatures.choices, 0);
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:^"));
    }

    // The commands depend on the provider set at the moment: none at first, then one, and none
    // again after null is set.
    void commandsFollowTheProvider()
    {
        NoteEditor editor;
        QVERIFY(!editor.signatureEditing().hasProvider());
        QVERIFY(!editor.signatureEditing().canInsertSignature());
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        QVERIFY(editor.signatureEditing().hasProvider());
        QVERIFY(editor.signatureEditing().canInsertSignature());
        editor.signatureEditing().insertSignature();
        QCOMPARE(signatures.choices, 1);
        editor.setSignatureProvider(nullptr);
        QVERIFY(!editor.signatureEditing().hasProvider());
    }

    // The attachment's record decides, not how the note shows it, so a PDF shown as an image can
    // be signed. The "missing file" row has a record but no file on disk, "unknown id" has no
    // record, and "text" is a paragraph that merely reads like a known id.
    void whatCanBeSigned_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<bool>("signable");
        QTest::newRow("pdf attachment") << ":attachment:doc" << true;
        QTest::newRow("pdf shown as image") << ":image:doc" << true;
        QTest::newRow("missing file") << ":attachment:gone" << false;
        QTest::newRow("a picture") << ":image:pic" << false;
        QTest::newRow("unknown id") << ":attachment:nobody" << false;
        QTest::newRow("text") << ":p:doc" << false;
    }

    void whatCanBeSigned()
    {
        QFETCH(QString, notation);
        QFETCH(bool, signable);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("doc.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();
        editorfixture::FakeResources resources;
        // "gone" points to a path that is never written. "pic" shares the existing file of "doc",
        // so it is turned down for what its record says and not because its file is missing.
        resources.records.insert(QStringLiteral("doc"), {QStringLiteral("doc"), QStringLiteral("pdf"), "doc.pdf", "application/pdf", file.fileName()});
        resources.records.insert(QStringLiteral("gone"), {QStringLiteral("gone"), QStringLiteral("pdf"), "gone.pdf", "application/pdf", dir.filePath(QStringLiteral("gone.pdf"))});
        resources.records.insert(QStringLiteral("pic"), {QStringLiteral("pic"), QStringLiteral("image"), "pic.png", "image/png", file.fileName()});
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        MemorySignatures signatures;
        editor.setSignatureProvider(&signatures);
        blocknotation::load(editor, ":p:a | " + notation);
        // The notation under test comes after ":p:a", so it is block 1 and its position isn't 0; a
        // lookup that ignored the position would be noticed.
        const int position = editor.QTextEdit::document()->findBlockByNumber(1).position();
        QCOMPARE(editor.signatureEditing().pdfAttachmentAt(position).has_value(), signable);
        // pdfAttachmentAt is asked about a position, while canSignPdf goes by the selection, so
        // the atom has to be selected first.
        selectAtom(editor, 1);
        QCOMPARE(editor.signatureEditing().canSignPdf(), signable);

        // The attachment menu offers it, and choosing it asks the service for that paragraph.
        if (notation.startsWith(QLatin1String(":p")))
            return;
        // The caller owns the menu, and it must live until the action found in it has been
        // triggered.
        const std::unique_ptr<QMenu> menu(editor.attachmentMenu(position));
        QAction *sign = nullptr;
        // The action is found by its exact label, including the single "…" character; a changed
        // label makes the signable rows fail.
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Sign PDF…"))
                sign = action;
        QCOMPARE(sign != nullptr, signable);
        if (!sign)
            return;
        sign->trigger();
        QCOMPARE(signatures.signings, (QList<QPair<QString, int>>{{QStringLiteral("doc"), position}}));
        editor.setReadOnly(true);
        QVERIFY(!editor.signatureEditing().canSignPdf());
    }

    // The "position" column is a block number, which the test turns into a document position.
    // Brackets in "after" mark the new atom as selected: an attachment shows its file name between
    // them, an image copy nothing.
    void signedCopies_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("position"); // of the signed paragraph's block number, or -1
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("after"); // empty: refused
        QTest::newRow("right after its pdf") << ":p:a | :attachment:doc | :p:b" << 1 << "pdf"
                                             << ":p:a | :attachment:doc | :attachment:[doc-signed.pdf] | :p:b";
        QTest::newRow("an image copy") << ":attachment:doc" << 0 << "image" << ":attachment:doc | :image:[]";
        // Block 1 is now the text "b", so the given position no longer leads to the PDF. The copy
        // goes after the paragraph that still holds "doc", block 2.
        QTest::newRow("pdf paragraph gone, another remains") << ":p:a | :p:b | :attachment:doc" << 1 << "pdf"
                                                             << ":p:a | :p:b | :attachment:doc | :attachment:[doc-signed.pdf]";
        QTest::newRow("in a list item") << "b1:p:one | b1 +:attachment:doc" << 1 << "pdf"
                                        << "b1:p:one | b1 +:attachment:doc | b1 +:attachment:[doc-signed.pdf]";
        // Block 1 holds another attachment and no paragraph holds "doc", so there is nothing to
        // put the copy after.
        QTest::newRow("no paragraph left") << ":p:a | :attachment:other" << 1 << "pdf" << "";
    }

    void signedCopies()
    {
        QFETCH(QString, start);
        QFETCH(int, position);
        QFETCH(QString, kind);
        QFETCH(QString, after);
        NoteEditor editor;
        blocknotation::load(editor, start);
        const int at = position < 0 ? -1 : editor.QTextEdit::document()->findBlockByNumber(position).position();
        editor::ResourceInfo copy{QStringLiteral("new"), kind, QStringLiteral("doc-signed.pdf"), QString(), QString()};
        const QString before = blocknotation::describe(editor);
        // The return value must agree with the row: true where a result is expected, false where
        // "after" is empty.
        QCOMPARE(editor.signatureEditing().addSignedCopy(copy, QStringLiteral("doc"), at), !after.isEmpty());
        if (after.isEmpty()) {
            // The description includes cursor and selection marks, so a refusal must leave these
            // alone as well as the text.
            QCOMPARE(blocknotation::describe(editor), before);
            return;
        }
        QCOMPARE(blocknotation::describe(editor), after); // the new atom selected
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    // Position 0 is the attachment's own paragraph, where an editable note accepts a copy, so
    // read-only is the one reason left to refuse.
    void readOnlyAddsNoCopy()
    {
        NoteEditor editor;
        blocknotation::load(editor, ":attachment:doc");
        editor.setReadOnly(true);
        QVERIFY(!editor.signatureEditing().addSignedCopy({QStringLiteral("new"), QStringLiteral("pdf")}, QStringLiteral("doc"), 0));
    }
};

VELM_TEST_MAIN(SignatureEditingTest)

#include "tst_signatureediting.moc"

} // namespace tst_signatureediting
