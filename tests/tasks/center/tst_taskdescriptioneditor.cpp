// The task description editor: what reads back as a description, and how it is edited.
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "tasks/center/taskdescriptioneditor.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace tst_taskdescriptioneditor {

using namespace velm;

namespace {

// The literal has to be valid JSON. Text that fails to parse gives an empty object and no error,
// so a slip in a row's literal would quietly test an empty object instead.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The marks of the text nodes of a details document, as "text:mark,mark" entries.
QStringList markedTexts(const QJsonValue &node)
{
    QStringList out;
    const QJsonObject object = node.toObject();
    if (object.value("type").toString() == QLatin1String("text")) {
        QStringList marks;
        for (const QJsonValue &mark : object.value("marks").toArray())
            marks.append(mark.toObject().value("type").toString());
        // A text without marks keeps its colon with nothing after it, so plain text reads "Buy
        // milk:" and bold text "Buy milk:bold".
        out.append(object.value("text").toString() + ':' + marks.join(','));
    }
    // A node without "content" yields an empty array, which ends the recursion. The entries come
    // out in document order.
    for (const QJsonValue &child : object.value("content").toArray())
        out += markedTexts(child);
    return out;
}

} // namespace

// Each test drives the editor with real key and mouse events in a shown window and judges it by
// what details() returns. A second field beside it gives the focus somewhere else to go.
class TaskDescriptionEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    // Both widgets belong to the window, so these pointers hold only between init() and cleanup().
    app::TaskDescriptionEditor *description = nullptr;
    QLineEdit *elsewhere = nullptr;

    // Finds a toolbar button by its full accessible name, shortcut included, as in "Bold
    // (Ctrl+B)". The result is null when no name matches exactly.
    QToolButton *button(const char *tip)
    {
        for (QToolButton *b : description->findChildren<QToolButton *>())
            if (b->accessibleName() == QLatin1String(tip))
                return b;
        return nullptr;
    }

private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        description = new app::TaskDescriptionEditor(window.get());
        elsewhere = new QLineEdit(window.get());
        layout->addWidget(description);
        layout->addWidget(elsewhere);
        window->resize(400, 300);
        window->show();
        // The tests wait for keyboard focus, which a widget can't get before its window is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() { window.reset(); }

    // The column "some" says whether details() should return a document at all. Blank content in
    // any nesting counts as no description.
    void readsBack_data()
    {
        QTest::addColumn<QJsonObject>("details");
        QTest::addColumn<bool>("some");
        QTest::newRow("one empty paragraph") << json(R"({"type":"doc","content":[{"type":"paragraph"}]})") << false;
        QTest::newRow("spaces and line breaks")
            << json(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"   "},)"
                    R"({"type":"hardBreak"},{"type":"text","text":" \t"}]},{"type":"paragraph"}]})")
            << false;
        QTest::newRow("empty list items")
            << json(R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[)"
                    R"({"type":"paragraph"}]},{"type":"listItem","content":[{"type":"paragraph","content":[)"
                    R"({"type":"text","text":"  "}]}]}]}]})")
            << false;
        // An unknown node type is expected to leave the editor without a description, just as
        // blank content does.
        QTest::newRow("not a document") << json(R"({"type":"doc","content":[{"type":"nonsense"}]})") << false;
        // An image carries no text but still makes a description, so looking for text alone would
        // be the wrong test of emptiness.
        QTest::newRow("an image alone")
            << json(R"({"type":"doc","content":[{"type":"image","attrs":{"resourceId":"abc"}}]})") << true;
        QTest::newRow("a word in a list")
            << json(R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"milk"}]}]}]}]})")
            << true;
    }

    void readsBack()
    {
        QFETCH(QJsonObject, details);
        QFETCH(bool, some);
        description->setDetails(details);
        const std::optional<QJsonObject> read = description->details();
        QCOMPARE(read.has_value(), some);
        if (some) {
            // What comes back is the whole document, as the strict reader makes it.
            QCOMPARE(*read, doc::parse(details).document->toJson());
            // Setting what was just read must give the same document again, so repeated loading
            // and saving can't drift.
            description->setDetails(read);
            QCOMPARE(description->details(), read);
        }
    }

    void typingAndFormatting()
    {
        QSignalSpy edited(description, &app::TaskDescriptionEditor::edited);
        QSignalSpy finished(description, &app::TaskDescriptionEditor::editingFinished);
        editor::NoteEditor *text = description->textArea();
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        QTest::keyClicks(text, QStringLiteral("Buy milk"));
        // "Buy milk" is eight key presses, the space included, and each should report at least one
        // edit. More signals are allowed.
        QVERIFY(edited.count() >= 8);
        QCOMPARE(markedTexts(*description->details()), QStringList{"Buy milk:"});

        // A formatting button acts on the selection and leaves the focus in the text.
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::mouseClick(button("Bold (Ctrl+B)"), Qt::LeftButton);
        QVERIFY(text->hasFocus());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(markedTexts(*description->details()), QStringList{"Buy milk:bold"});
        // The text is still selected after the button click, so the shortcut adds italic to the
        // bold already there.
        QTest::keyClick(text, Qt::Key_I, Qt::ControlModifier);
        QCOMPARE(markedTexts(*description->details()), QStringList{"Buy milk:bold,italic"});

        // Leaving the text finishes the edit once; the keys do nothing elsewhere.
        QTest::mouseClick(elsewhere, Qt::LeftButton);
        // The focus is also set outright, so the wait below doesn't depend on the click alone. The
        // edit must still finish only once.
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        QCOMPARE(finished.count(), 1);
        QTest::keyClick(elsewhere, Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(markedTexts(*description->details()), QStringList{"Buy milk:bold,italic"});

        // Saved and loaded again, the description shows what the editor showed.
        const std::optional<QJsonObject> saved = description->details();
        // Clearing in between makes sure the later checks see the reloaded document and not text
        // left over from before.
        description->setDetails(std::nullopt);
        QCOMPARE(description->details(), std::nullopt);
        description->setDetails(saved);
        QCOMPARE(description->details(), saved);
        QCOMPARE(description->textArea()->toPlainText(), QStringLiteral("Buy milk"));
    }

    void listButton()
    {
        editor::NoteEditor *text = description->textArea();
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        QTest::keyClicks(text, QStringLiteral("eggs"));
        // Nothing is selected here: the button turns the paragraph holding the cursor into a
        // checklist.
        QTest::mouseClick(button("Checklist"), Qt::LeftButton);
        QVERIFY(text->hasFocus());
        const QJsonObject details = *description->details();
        QCOMPARE(details.value("content").toArray().at(0).toObject().value("type").toString(), QStringLiteral("taskList"));
    }
};

VELM_TEST_MAIN(TaskDescriptionEditorTest)

#include "tst_taskdescriptioneditor.moc"

} // namespace tst_taskdescriptioneditor
