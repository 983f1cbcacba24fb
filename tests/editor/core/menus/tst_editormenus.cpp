/*
 * Opens the editor's right-click menu over headings, tables, pictures, attachments and plain text,
 * and compares its entries, flattened to one string, with the expected ones. The tests load a
 * document built from small JSON pieces, show the editor so that it has a layout, look up a point
 * by the text of a block and ask for the menu there. The folding test sends a real context menu
 * event instead and answers the popup from a timer. The copying tests then trigger an entry and
 * look at both the program's clipboard and the system's. The clipboard policy is shared by the
 * whole process, so it is reset after each test.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "document/ids.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <memory>

namespace tst_editormenus {

using editorshapes::doc;
using editorshapes::heading;
using editorshapes::para;
using velm::editor::AppClipboard;
using velm::editor::NoteEditor;

namespace {

const QString noteId = QStringLiteral("0191d3c2-7a8b-7c3d-9e4f-a1b2c3d4e5f6");

// This and the attachment below refer to the same resource id, "r1", which the copy test later
// looks for in the copied fragment.
QByteArray imageJson()
{
    return R"({"type":"image","attrs":{"resourceId":"r1","displayWidth":100}})";
}

QByteArray attachmentJson()
{
    return R"({"type":"attachment","attrs":{"resourceId":"r1","filename":"r1.png"}})";
}

// A table of a single cell. The cell's text is what pointAt() searches for to aim inside the
// table.
QByteArray tableJson()
{
    return R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
           para("cell") + "]}]}]}";
}

// An image together with its caption. The image still has a block of its own, so "@atom" finds it
// as it does a bare image.
QByteArray figureJson()
{
    return R"({"type":"figure","content":[)" + imageJson() +
           R"(,{"type":"figureCaption","content":[{"type":"text","text":"under"}]}]})";
}

// The menu's entries, the text widget's own ones (named "edit-…" and "select-all") and the
// separators between them shown as one "std"; "-" for any other separator, ">" after a submenu.
QString entries(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions()) {
        if (action->objectName().startsWith(QLatin1String("edit-")) ||
            action->objectName() == QLatin1String("select-all")) {
            // A separator is dropped only when it stands between two standard entries: after
            // "std", "-" another standard action removes the "-". Thus "Collapse Section|-|std"
            // and "std|-|Insert Row Above" keep theirs. The size check protects the look at the
            // entry before the separator.
            while (!out.isEmpty() && out.constLast() == QLatin1String("-") && out.size() > 1 &&
                   out.at(out.size() - 2) == QLatin1String("std"))
                out.removeLast();
            // A run of standard entries adds "std" just once, so the expected texts do not depend
            // on how many of them the text widget offers.
            if (out.isEmpty() || out.constLast() != QLatin1String("std"))
                out.append(QStringLiteral("std"));
            continue;
        }
        if (action->isSeparator())
            out.append(QStringLiteral("-"));
        else
            out.append(action->text() + (action->menu() ? QStringLiteral(">") : QString()));
    }
    return out.join(u'|');
}

// Searches the top level only, not the submenus, and returns null when no entry has that text.
QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The centre of the first paragraph with that text, or of the first atom for "@atom".
QPoint pointAt(NoteEditor &editor, const QString &target)
{
    const QTextDocument *text = editor.QTextEdit::document();
    // An image or attachment is a block whose whole text is one object replacement character, so
    // it can be found by text like a paragraph.
    const QString wanted =
        target == QLatin1String("@atom") ? QString(QChar::ObjectReplacementCharacter) : target;
    // Walks the blocks in document order, those in table cells included, and takes the first whose
    // text matches completely. The point is in document coordinates, which match the viewport's as
    // long as the editor is not scrolled.
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
        if (block.text() == wanted)
            return text->documentLayout()->blockBoundingRect(block).center().toPoint();
    return {};
}

void showEditor(NoteEditor &editor)
{
    // The size is fixed before showing, so the layout that pointAt() measures does not depend on a
    // default window size. A failed QVERIFY returns only from this helper, but the calling test is
    // still marked as failed.
    editor.resize(600, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Reports one settable reading state for every resource, which lets a data row choose the state
// without any file being read.
class ReadingResources : public editorfixture::FakeResources {
public:
    velm::editor::TextState state = velm::editor::TextState::none;
    velm::editor::TextState textState(const QString &) override { return state; }
};

} // namespace

class TestEditorMenus : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test and data row, failed ones included, so neither the policy
    // nor the clipboard content set by one test reaches the next.
    void cleanup()
    {
        AppClipboard::setPolicy(0, false);
        AppClipboard::clear();
    }

    // The right-click menu for what lies under the pointer.
    void menuChoice_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("withNoteId");
        // The state travels through the table as an int and is cast back to the enum in
        // menuChoice().
        QTest::addColumn<int>("textState");
        QTest::addColumn<QString>("expected");

        const QByteArray text = para("plain");
        const int none = int(velm::editor::TextState::none);
        const QString imageEntries =
            QStringLiteral("Open|Save As…|Copy|Add Caption|-|Size>|Position>|Show as Attachment|-|Delete");

        QTest::newRow("plain text") << text << "plain" << false << true << none << "std";
        QTest::newRow("heading") << heading(1, "Title") + "," + text << "Title" << false << true << none
                                 << "Copy Link to Heading|Collapse Section|-|std";
        // Both heading entries remain in a read-only note, unlike the table entries and the
        // editing entries of an image.
        QTest::newRow("heading in a read-only note") << heading(1, "Title") << "Title" << true << true << none
                                                     << "Copy Link to Heading|Collapse Section|-|std";
        // Without a note id the heading gets neither the link nor the folding entry, and just the
        // standard menu remains.
        QTest::newRow("heading of a note without an id")
            << heading(1, "Title") << "Title" << false << false << none << "std";
        QTest::newRow("table") << text + "," + tableJson() << "cell" << false << true << none
            << "std|-|Insert Row Above|Insert Row Below|Insert Column Left|Insert Column Right|-|Delete Row|"
               "Delete Column|-|Move Row Up|Move Row Down|Move Column Left|Move Column Right|Sort Ascending|"
               "Sort Descending|-|Insert Formula|AutoSum>|Header Row|-|Delete Table";
        QTest::newRow("table in a read-only note")
            << text + "," + tableJson() << "cell" << true << true << none << "std";
        QTest::newRow("image") << text + "," + imageJson() << "@atom" << false << true << none
                               << imageEntries;
        // Read-only keeps the entries that leave the note unchanged; caption, size, position,
        // conversion and deletion are gone.
        QTest::newRow("image in a read-only note")
            << text + "," + imageJson() << "@atom" << true << true << none << "Open|Save As…|Copy";
        QTest::newRow("image with a caption")
            << text + "," + figureJson() << "@atom" << false << true << none
            << "Open|Save As…|Copy|Remove Caption|-|Size>|Position>|Show as Attachment|-|Delete";
        // An attachment has no caption, size or position entries, and the conversion is offered
        // the other way round, as Show as Image.
        QTest::newRow("attachment holding a picture")
            << text + "," + attachmentJson() << "@atom" << false << true << none
            << "Open|Save As…|Copy|Show as Image|-|Delete";
        // Copy Text appears once the text has been read; the other attachment rows use the state
        // none and do not have it.
        QTest::newRow("attachment with read text")
            << text + "," + attachmentJson() << "@atom" << true << true << int(velm::editor::TextState::ready)
            << "Open|Save As…|Copy|Copy Text";
        // A failed reading adds Retry Import and still offers Copy Text, in a read-only note too.
        QTest::newRow("attachment whose reading failed")
            << text + "," + attachmentJson() << "@atom" << true << true
            << int(velm::editor::TextState::failed) << "Open|Save As…|Copy|Copy Text|Retry Import";
    }

    void menuChoice()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, target);
        QFETCH(bool, readOnly);
        QFETCH(bool, withNoteId);
        QFETCH(int, textState);
        QFETCH(QString, expected);

        // The picture and the resources are declared before the editor, which is handed a plain
        // pointer to the resources, so they are destroyed after it.
        editorshapes::Picture picture(Qt::blue);
        ReadingResources resources;
        resources.records = picture.resources.records;
        resources.state = velm::editor::TextState(textState);
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        if (withNoteId)
            editor.setNoteId(noteId);
        editor.loadDocument(editorfixture::parsedDocument(doc(content)));
        editor.setReadOnly(readOnly);
        showEditor(editor);
        const QPoint point = pointAt(editor, target);
        // The test takes ownership of the menu that contextMenuAt() returns; the smart pointer
        // deletes it on every way out, a failed check included.
        const std::unique_ptr<QMenu> menu(editor.contextMenuAt(point));
        QVERIFY(menu);
        QCOMPARE(entries(*menu), expected);
        // The attachment menu acts on the atom it was opened for.
        if (target == QLatin1String("@atom")) {
            // Opening the menu has to select the atom, which is exactly one character long, even
            // though the cursor was elsewhere before.
            const QTextBlock atom = editor.atomBlockAt(point);
            QCOMPARE(editor.textCursor().selectionStart(), atom.position());
            QCOMPARE(editor.textCursor().selectionEnd(), atom.position() + 1);
        }
    }

    // Copy Link to Heading puts a link to the heading, labelled with its text, on the clipboard.
    void copyLinkToHeading()
    {
        NoteEditor editor;
        editor.setNoteId(noteId);
        editor.loadDocument(editorfixture::parsedDocument(doc(heading(2, "Plans for May"))));
        showEditor(editor);
        AppClipboard::setPolicy(1, false);
        // A known text on the system clipboard makes a stray write visible: it must still be there
        // after the copy.
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        const std::unique_ptr<QMenu> menu(
            editor.contextMenuAt(pointAt(editor, QStringLiteral("Plans for May"))));
        QAction *copy = actionNamed(*menu, QStringLiteral("Copy Link to Heading"));
        QVERIFY(copy);
        copy->trigger();
        const QMimeData *data = AppClipboard::mimeData();
        QVERIFY(data);
        // The expected link combines the note's id with the heading's block id, "a1". The next
        // check makes sure the note's id really is part of it.
        const QString link = velm::ids::noteLink({noteId, QStringLiteral("a1")});
        QVERIFY(link.contains(noteId));
        QCOMPARE(data->text(), link);
        QVERIFY(data->html().contains(QLatin1String("Plans for May")));
        // Through the program's clipboard: the in-program policy keeps it off the system's.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
    }

    // A right click on a heading folds its section; on the folded heading it offers to unfold it.
    void sectionFromTheMenu()
    {
        NoteEditor editor;
        editor.setNoteId(noteId);
        editor.loadDocument(editorfixture::parsedDocument(doc(heading(1, "Top") + "," + para("inside"))));
        showEditor(editor);
        // Block 0 is the heading and block 1 the paragraph below it. Folding hides that block
        // without removing it, so the number stays valid.
        const QTextBlock inside = editor.QTextEdit::document()->findBlockByNumber(1);
        QVERIFY(inside.isVisible());

        // Opens the menu with a real event, picks the entry called choice and returns what the
        // menu showed. The timer is set first because sending the event does not return until the
        // popup closes; its callback runs inside the popup's event loop. If no popup appears, the
        // result stays empty and the comparison fails.
        const auto rightClick = [&editor](const QString &choice) {
            QString shown;
            QTimer::singleShot(0, &editor, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                // Read before Return is pressed, since that closes the menu.
                shown = entries(*menu);
                if (QAction *action = actionNamed(*menu, choice))
                    menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            const QPoint point = pointAt(editor, QStringLiteral("Top"));
            // The event carries the point twice: relative to the viewport, to find the block, and
            // on the screen, to place the popup.
            QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor.viewport()->mapToGlobal(point));
            QApplication::sendEvent(editor.viewport(), &event);
            return shown;
        };
        QCOMPARE(rightClick(QStringLiteral("Collapse Section")),
                 QStringLiteral("Copy Link to Heading|Collapse Section|-|std"));
        QVERIFY(!editor.QTextEdit::document()->findBlockByNumber(1).isVisible());
        // The second click needs the state left by the first: the folding entry must now read
        // Expand Section, at the same place in the menu.
        QCOMPARE(rightClick(QStringLiteral("Expand Section")),
                 QStringLiteral("Copy Link to Heading|Expand Section|-|std"));
        QVERIFY(editor.QTextEdit::document()->findBlockByNumber(1).isVisible());
    }

    // The attachment menu's Copy goes through the program's clipboard like every copy, with the
    // atom's fragment.
    void attachmentCopyUsesTheProgramClipboard()
    {
        editorshapes::Picture picture(Qt::green);
        NoteEditor editor;
        editor.setResourceProvider(&picture.resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(para("before") + "," + imageJson())));
        showEditor(editor);
        AppClipboard::setPolicy(1, false);
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        const std::unique_ptr<QMenu> menu(editor.contextMenuAt(pointAt(editor, QStringLiteral("@atom"))));
        QAction *copy = actionNamed(*menu, QStringLiteral("Copy"));
        QVERIFY(copy);
        // Opening the menu selected the image; this drops that selection. Copy must therefore use
        // the atom it was opened for, not whatever is selected when it is triggered.
        editor.moveCursor(QTextCursor::Start);
        copy->trigger();
        const QMimeData *data = AppClipboard::mimeData();
        QVERIFY(data);
        QVERIFY(data->hasFormat(velm::editor::fragmentMimeType()));
        // The fragment is searched for the quoted resource id, which shows that the image itself
        // was copied and not the paragraph before it.
        QVERIFY(data->data(velm::editor::fragmentMimeType()).contains("\"r1\""));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
    }
};

VELM_TEST_MAIN(TestEditorMenus)

#include "tst_editormenus.moc"

} // namespace tst_editormenus
