/*
 * Exercises what a note editor offers for image and attachment nodes: the menu for a node, the
 * changes its entries make, captions, and the data a drag carries. The tests share one fake
 * provider that logs the requests to open, save, export, copy or retry as strings, and init()
 * refills it before each test. A test loads a note from JSON, finds the node by its block
 * position, triggers a menu entry by its path or calls the editor directly, then reads the outcome
 * from the saved note, a description of the document or the log. Several also check that undo
 * restores the earlier state.
 */
#include "editorfixture.h"
#include "pastefixture.h"

#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/selectionformats.h"
#include "tests/testmain.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace tst_mediaatoms {

using pastefixture::describe;
using pastefixture::doc;
using pastefixture::para;
using velm::editor::NoteEditor;
using velm::editor::ResourceInfo;
using velm::editor::TextState;

namespace {

// Stored files by id, with what the menu's entries asked of them.
class Provider : public editorfixture::FakeResources {
public:
    // An id with no entry here reads as TextState::none through textState().
    QHash<QString, TextState> states;
    // Requests in call order, each as action, colon and id, such as open:r3, so a test can compare
    // the whole list at once.
    QStringList calls;
    // The path exportCopy() hands out. While it is empty the export counts as failed and gives
    // nullopt, though the call is still logged.
    QString exported;

    void open(const QString &id) override { calls.append("open:" + id); }
    void saveAs(const QString &id, QWidget *) override { calls.append("saveAs:" + id); }
    std::optional<QString> exportCopy(const QString &id, QWidget *) override
    {
        calls.append("export:" + id);
        if (exported.isEmpty())
            return std::nullopt;
        return exported;
    }
    TextState textState(const QString &id) override { return states.value(id, TextState::none); }
    void copyText(const QString &id, QWidget *) override { calls.append("copyText:" + id); }
    void retryImport(const QString &id) override { calls.append("retry:" + id); }
};

// The extra text lands inside attrs right after the resource id, so it must be empty or begin with
// a comma, as in ,"displayWidth":400.
QByteArray image(const char *id, const QByteArray &more = {})
{
    return QByteArray(R"({"type":"image","attrs":{"resourceId":")") + id + "\"" + more + "}}";
}

QByteArray attachment(const char *id, const char *name)
{
    return QByteArray(R"({"type":"attachment","attrs":{"resourceId":")") + id + R"(","filename":")" + name +
           "\"}}";
}

// The image is the first child and the caption the second. The caption goes in unescaped, so it
// must not hold quotes or backslashes.
QByteArray figure(const char *id, const QByteArray &caption)
{
    return R"({"type":"figure","content":[)" + image(id) +
           R"(,{"type":"figureCaption","content":[{"type":"text","text":")" + caption + "\"}]}]}";
}

// Makes one list item. Several nodes joined by commas all end up in that same item.
QByteArray bullet(const QByteArray &content)
{
    return R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + content + "]}]}";
}

// The menu's entries, submenus as "Name>entry|entry", separators as "-".
QStringList entries(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            out.append("-");
        } else if (QMenu *sub = action->menu()) {
            out.append(action->text() + ">" + entries(*sub).join(u'|'));
        } else {
            out.append(action->text());
        }
    }
    return out;
}

// Walks the path one menu level at a time: for Size>Small it finds Size in the top menu, steps
// into its submenu and returns Small from there. A part with no match gives null. Every part but
// the last must name an entry with a submenu, and if two entries share a text the later one is
// taken.
QAction *entry(QMenu &menu, const QString &path)
{
    QMenu *current = &menu;
    const QStringList parts = path.split(u'>');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *action : current->actions())
            if (action->text() == parts[i])
                found = action;
        if (!found)
            return nullptr;
        if (i + 1 == parts.size())
            return found;
        current = found->menu();
    }
    return nullptr;
}

// The position of the first node block.
int atomPosition(NoteEditor &editor)
{
    // A node block holds exactly one object replacement character and nothing else, so blocks with
    // words in them are passed over. The result is -1 when the note has no such block.
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next())
        if (block.text() == QString(QChar::ObjectReplacementCharacter))
            return block.position();
    return -1;
}

// Reads the attributes from the saved form of the note, so a change counts only if saving would
// keep it. The note must be one the editor can save. Each match overwrites the one before, so the
// last image or attachment wins; the notes used with this hold just one.
QJsonObject atomAttrs(NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> document = editor.document(&error);
    QJsonObject found;
    // A std::function held by reference lets the lambda call itself for the children, which is how
    // nodes inside lists and figures are reached.
    std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        if (node.value("type") == "image" || node.value("type") == "attachment")
            found = node.value("attrs").toObject();
        for (const QJsonValue &child : node.value("content").toArray())
            walk(child.toObject());
    };
    walk(document->toJson());
    return found;
}

} // namespace

class TestMediaAtoms : public QObject {
    Q_OBJECT

    Provider provider;

    void load(NoteEditor &editor, const QByteArray &json)
    {
        editor.setResourceProvider(&provider);
        editor.loadDocument(editorfixture::parsedDocument(json));
    }

private slots:
    // Qt Test runs this before each test function and each data row, so states and logged calls do
    // not carry over. r9 gets no record, which the unknown file row depends on.
    void init()
    {
        provider.records.clear();
        provider.states.clear();
        provider.calls.clear();
        provider.exported.clear();
        ResourceInfo photo;
        photo.id = "r1";
        photo.kind = "image";
        photo.fileName = "photo.png";
        provider.records.insert("r1", photo);
        // Copied from photo, so it keeps the kind "image". That kind is what lets an attachment
        // naming r2 offer Show as Image.
        ResourceInfo scan = photo;
        scan.id = "r2";
        scan.fileName = "scan.png";
        provider.records.insert("r2", scan);
        ResourceInfo pdf;
        pdf.id = "r3";
        pdf.kind = "pdf";
        pdf.fileName = "lease.pdf";
        provider.records.insert("r3", pdf);
    }

    void menuEntries_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("expected");
        const QString size = "Size>Small|Medium|Large|Fit";
        const QString place = "Position>Left|Center|Right|Wrap Text on the Right|Wrap Text on the Left";
        // A ready text state brings Copy Text, and an image without a caption offers Add Caption.
        QTest::newRow("image") << doc(image("r1")) << false << int(TextState::ready)
                               << QStringList{"Open",      "Save As…",    "Copy",
                                              "Copy Text", "Add Caption", "-",
                                              size,        place,         "Show as Attachment",
                                              "-",         "Delete"};
        // Two things differ from the row above: with no text state Copy Text is gone, and the
        // caption turns Add Caption into Remove Caption.
        QTest::newRow("captioned image")
            << doc(figure("r1", "Dunes")) << false << int(TextState::none)
            << QStringList{"Open", "Save As…",           "Copy", "Remove Caption", "-", size,
                           place,  "Show as Attachment", "-",    "Delete"};
        // Read-only drops the entries that would edit the note, and the separators with them. Copy
        // Text is there while the text is still being read.
        QTest::newRow("read-only image") << doc(image("r1")) << true << int(TextState::reading)
                                         << QStringList{"Open", "Save As…", "Copy", "Copy Text"};
        // A failed state keeps Copy Text and adds Retry Import. The record is a pdf, so there is
        // no Show as Image.
        QTest::newRow("failed extraction")
            << doc(attachment("r3", "lease.pdf")) << false << int(TextState::failed)
            << QStringList{"Open", "Save As…", "Copy", "Copy Text", "Retry Import", "-", "Delete"};
        QTest::newRow("attachment of a picture")
            << doc(attachment("r2", "scan.png")) << false << int(TextState::none)
            << QStringList{"Open", "Save As…", "Copy", "Show as Image", "-", "Delete"};
        // Without a record the kind is unknown, so only the entries that do not depend on it are
        // left.
        QTest::newRow("unknown file") << doc(attachment("r9", "gone.bin")) << false << int(TextState::none)
                                      << QStringList{"Open", "Save As…", "Copy", "-", "Delete"};
    }

    void menuEntries()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, readOnly);
        QFETCH(int, state);
        QFETCH(QStringList, expected);
        // Every id gets the row's state, so it applies whichever file the note names.
        for (const char *id : {"r1", "r2", "r3", "r9"})
            provider.states.insert(id, TextState(state));
        NoteEditor editor;
        load(editor, document);
        editor.setReadOnly(readOnly);
        // The editor is the menu's parent, but the test owns the menu. The pointer is declared
        // after the editor and so deletes the menu first, which takes it off the editor's list of
        // children and avoids a second delete.
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(atomPosition(editor)));
        QCOMPARE(menu->parent(), &editor);
        QCOMPARE(entries(*menu), expected);
    }

    // With no provider the editor still returns a menu object, only one without actions, so a
    // caller need not expect null here.
    void menuWithoutProviderIsEmpty()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(image("r1"))));
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(atomPosition(editor)));
        QVERIFY(menu->actions().isEmpty());
        // Nor is anything offered for a node that names no stored file.
        editor.setResourceProvider(&provider);
        editor.setAtomAttribute(atomPosition(editor), "resourceId", "");
        menu.reset(editor.attachmentMenu(atomPosition(editor)));
        QVERIFY(menu->actions().isEmpty());
    }

    void entriesReachTheProvider()
    {
        // Retry Import is offered only for a failed import, so the state has to be set before the
        // menu is built.
        provider.states.insert("r3", TextState::failed);
        NoteEditor editor;
        load(editor, doc(attachment("r3", "lease.pdf")));
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(atomPosition(editor)));
        for (const char *name : {"Open", "Save As…", "Copy Text", "Retry Import"})
            entry(*menu, name)->trigger();
        // The log must match in full and in order, so an entry that made a second provider call
        // would fail here too.
        QCOMPARE(provider.calls, (QStringList{"open:r3", "saveAs:r3", "copyText:r3", "retry:r3"}));
    }

    // Expected values list only the attributes a row is about. A null means the attribute is
    // present and cleared: a missing key reads as undefined, which does not equal null.
    void sizesAndPlacesAreOneStepEach_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("small") << "Size>Small" << QJsonObject{{"displayWidth", 200}};
        QTest::newRow("fit") << "Size>Fit" << QJsonObject{{"displayWidth", QJsonValue::Null}};
        // Alignment and wrap exclude each other. The note starts with "right" and "left", so
        // Center has to set the one and clear the other.
        QTest::newRow("center") << "Position>Center"
                                << QJsonObject{{"alignment", "center"}, {"wrap", QJsonValue::Null}};
        // Text on the left puts the image on the right, hence the wrap value "right" for an entry
        // that says Left.
        QTest::newRow("wrap on the left") << "Position>Wrap Text on the Left"
                                          << QJsonObject{{"alignment", QJsonValue::Null}, {"wrap", "right"}};
        // Left is the state with neither attribute set, so both are cleared and no "left" is
        // stored.
        QTest::newRow("left") << "Position>Left"
                              << QJsonObject{{"alignment", QJsonValue::Null}, {"wrap", QJsonValue::Null}};
    }

    void sizesAndPlacesAreOneStepEach()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, expected);
        NoteEditor editor;
        // All three attributes start with a value, so each row has something to change or clear.
        load(editor, doc(image("r1", R"(,"displayWidth":400,"alignment":"right","wrap":"left")")));
        const QJsonObject before = atomAttrs(editor);
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(atomPosition(editor)));
        entry(*menu, path)->trigger();
        const QJsonObject after = atomAttrs(editor);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        QCOMPARE(after.value("resourceId"), QJsonValue("r1"));
        // A single undo has to restore the whole set. Center changes both alignment and wrap, so
        // the two must go in as one step.
        editor.undo();
        QCOMPARE(atomAttrs(editor), before);
    }

    void showAsAttachmentAndBack()
    {
        NoteEditor editor;
        load(editor, doc(bullet(para("item") + "," + image("r2"))));
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(atomPosition(editor)));
        entry(*menu, "Show as Attachment")->trigger();
        // The whole object is compared, so nothing that belongs to an image may linger. The file
        // name comes from the provider's record, since the image node carries none.
        QCOMPARE(atomAttrs(editor), (QJsonObject{{"resourceId", "r2"}, {"filename", "scan.png"}}));
        QVERIFY(describe(*editor.QTextEdit::document()).contains("node(attachment)"));
        // The node's type has changed, so the menu is built again; the old one still lists an
        // image's entries.
        menu.reset(editor.attachmentMenu(atomPosition(editor)));
        entry(*menu, "Show as Image")->trigger();
        QCOMPARE(atomAttrs(editor).value("resourceId"), QJsonValue("r2"));
        QString error;
        const QByteArray json = editorfixture::canonicalJson(*editor.document(&error));
        // Still inside its list item.
        QVERIFY2(json.contains("bulletList") && json.contains("\"image\""), json.constData());
        // One undo for each of the two conversions.
        editor.undo();
        editor.undo();
        QCOMPARE(atomAttrs(editor).value("resourceId"), QJsonValue("r2"));
        // The resource id is the same in both forms, so the missing file name is what tells that
        // the image is back.
        QVERIFY(!atomAttrs(editor).contains("filename"));
    }

    void captionsComeAndGo()
    {
        NoteEditor editor;
        load(editor, doc(figure("r1", "Dunes") + "," + para("after")));
        // The position stays good through the whole test, because the edits below happen after the
        // image and nothing before it moves.
        const int at = atomPosition(editor);
        QVERIFY(editor.captionBlock(at).isValid());
        editor.removeCaption(at);
        // A note loaded without a caption gives the expected shape, so a leftover such as an empty
        // caption block would show as a difference.
        NoteEditor plain;
        plain.loadDocument(editorfixture::parsedDocument(doc(image("r1") + "," + para("after"))));
        QCOMPARE(describe(*editor.QTextEdit::document()), describe(*plain.QTextEdit::document()));
        // After the removal the image itself is selected: one character, from its position to the
        // next.
        QCOMPARE(editor.textCursor().selectionStart(), at);
        QCOMPARE(editor.textCursor().selectionEnd(), at + 1);
        QVERIFY(!editor.captionBlock(at).isValid());

        editor.addCaption(at);
        QVERIFY(editor.captionBlock(at).isValid());
        // No cursor is placed first, so the typed text reaches the caption only if addCaption()
        // leaves the cursor in it.
        QTest::keyClicks(&editor, "Sand");
        QCOMPARE(editor.captionBlock(at).text(), QStringLiteral("Sand"));
    }

    void refusedCaptionEditsChangeNothing()
    {
        NoteEditor editor;
        load(editor, doc(image("r1") + "," + para("text")));
        const QString before = describe(*editor.QTextEdit::document());
        // This image has no caption to remove. The later addCaption() would have an image to work
        // on and is held back only by read-only mode.
        editor.removeCaption(atomPosition(editor));
        editor.setReadOnly(true);
        editor.addCaption(atomPosition(editor));
        QCOMPARE(describe(*editor.QTextEdit::document()), before);
    }

    void draggedAtomCarriesTheNodeAlone()
    {
        // The path only has to come back as a file URL, so no such file is created.
        provider.exported = "/tmp/Velmora/r3/lease.pdf";
        NoteEditor editor;
        load(editor, doc(bullet(para("item") + "," + attachment("r3", "lease.pdf"))));
        std::unique_ptr<QMimeData> data(editor.atomMimeData(atomPosition(editor)));
        QVERIFY(data);
        const std::optional<velm::blocks::BlockList> blocks =
            velm::editor::fragmentBlocks(data->data(velm::editor::kFragmentMimeType));
        QVERIFY(blocks);
        QCOMPARE(blocks->size(), size_t(1));
        QCOMPARE(blocks->front().objectType(), QStringLiteral("attachment"));
        // The attachment sits in a bullet, yet the dragged block has no list levels: the node
        // travels without the list around it.
        QVERIFY(blocks->front().levels.isEmpty());
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(provider.exported)});

        // A failed export leaves the fragment alone; text gives nothing.
        provider.exported.clear();
        data.reset(editor.atomMimeData(atomPosition(editor)));
        QVERIFY(data->hasFormat(velm::editor::kFragmentMimeType));
        QVERIFY(!data->hasUrls());
        // Position 0 is the paragraph "item", not a node, so there is no data at all.
        QVERIFY(!editor.atomMimeData(0));
    }
};

VELM_TEST_MAIN(TestMediaAtoms)

#include "tst_mediaatoms.moc"

} // namespace tst_mediaatoms
