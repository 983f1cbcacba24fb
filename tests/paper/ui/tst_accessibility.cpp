// The paper canvas as a screen reader finds it through Qt's accessibility interfaces: pages as
// groupings of elements, their names, states and actions, and interfaces that keep their
// identity while the note changes and are freed only after the event that made them go.
#include "paper/ui/accessibility.h"

#include "paper/model/papers.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <QLabel>
#include <QTest>

namespace tst_accessibility {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// The canvas over an open note, shown, with the screen reader's root at hand.
struct Shown {
    // Shows the canvas without waiting for the window to be exposed; tests that compare screen
    // positions or what is in view wait for that themselves. The first page is made current before
    // the canvas is built.
    explicit Shown(PaperToolState &tools, int pages = 2, bool editable = true, QSize size = QSize(700, 900))
        : note(pages), editor(*note.session, tools, editable, nullptr)
    {
        editor.setCurrentPage(note.pageId(0));
        canvas = std::make_unique<PaperCanvas>(editor);
        canvas->resize(size);
        canvas->show();
    }
    QAccessibleInterface *root() const { return QAccessible::queryAccessibleInterface(canvas.get()); }
    // The interface of a page by its place among the pages.
    QAccessibleInterface *page(int index)
    {
        QAccessibleInterface *r = root();
        // The pages are the last children, after the canvas's widgets. With one widget and two
        // pages childCount is 3, so page 0 is child 3 - 2 + 0 = 1.
        return r->child(r->childCount() - int(note.document().paper().pages.size()) + index);
    }
    int widgetCount()
    {
        // What remains once the pages are taken off. Both numbers are read at the time of the
        // call, so the result holds after a page is deleted only if the tree has followed the
        // document.
        return root()->childCount() - int(note.document().paper().pages.size());
    }

    // The order of these members matters: the editor refers to the note's session and the canvas
    // to the editor, and members are destroyed in reverse, the canvas first.
    OpenNote note;
    PaperEditor editor;
    // Held by pointer so that a test can destroy the canvas alone while the note and the editor
    // live on.
    std::unique_ptr<PaperCanvas> canvas;
};

QString oid(int n)
{
    return idOf(n);
}

// Keeps the children's order, so comparing the list checks the reading order along with the names.
QStringList names(QAccessibleInterface *parent)
{
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i)
        out.append(parent->child(i)->text(QAccessible::Name));
    return out;
}

QList<QAccessible::Role> roles(QAccessibleInterface *parent)
{
    QList<QAccessible::Role> out;
    for (int i = 0; i < parent->childCount(); ++i)
        out.append(parent->child(i)->role());
    return out;
}

// Three strokes, then a text box above a picture.
std::vector<paper::PaperObject> mixedPage()
{
    // The strokes start at y 300, below the box at 60 and the picture at 200, so an order by
    // height alone would put them last. The picture names resource 99, which no test here stores.
    return {stroke(oid(1), {{300, 300}, {340, 320}}), stroke(oid(2), {{300, 340}, {340, 360}}),
            stroke(oid(3), {{300, 380}, {340, 400}}), textBox(oid(4), 60, 60, QStringLiteral("Milk")),
            picture(oid(5), idOf(99), QRectF(60, 200, 100, 80))};
}

} // namespace

// The tests build their own notes, but tools is one object for the whole run: a tool changed in
// one test would still be in force in the next.
class TestAccessibility : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

private slots:
    void initTestCase()
    {
        // Interfaces come only while something listens; the test listens itself.
        QAccessible::setActive(true);
    }

    void canvasChildrenAreItsWidgetsThenThePages()
    {
        Shown shown(tools, 2);
        QAccessibleInterface *root = shown.root();
        QVERIFY(root);
        QCOMPARE(root->role(), QAccessible::Grouping);
        QCOMPARE(root->text(QAccessible::Name), QStringLiteral("Paper pages"));
        // The number of child widgets is not fixed, only that there is at least one, so the pages'
        // indexes are counted from here.
        const int widgets = shown.widgetCount();
        QVERIFY(widgets >= 1);
        QCOMPARE(root->child(0)->object(), shown.canvas->viewport());
        QCOMPARE(root->indexOfChild(root->child(0)), 0);
        const paper::Paper &paper = shown.note.document().paper();
        for (int i = 0; i < 2; ++i) {
            QAccessibleInterface *page = shown.page(i);
            QVERIFY(page);
            QCOMPARE(page->role(), QAccessible::Grouping);
            QCOMPARE(page->parent(), root);
            QCOMPARE(root->indexOfChild(page), widgets + i);
            QCOMPARE(page->text(QAccessible::Name), PaperEditor::describePage(paper.pages[std::size_t(i)], i, 2));
        }
        QVERIFY(shown.page(0)->text(QAccessible::Name).startsWith(QStringLiteral("Page 1 of 2")));
        // The valid indexes end at widgets + 1 with two pages. An index past either end gives
        // null, and a null child is found nowhere.
        QCOMPARE(root->child(widgets + 2), nullptr);
        QCOMPARE(root->child(-1), nullptr);
        QCOMPARE(root->indexOfChild(nullptr), -1);
    }

    // Other widgets keep the interfaces they always had.
    void otherWidgetsKeepTheirInterfaces()
    {
        // The canvas exists while the label is asked for, so anything it adds to Qt's lookup of
        // interfaces would show in the label's answer.
        Shown shown(tools, 1);
        QLabel label(QStringLiteral("Plain"));
        QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(&label);
        QVERIFY(plain);
        QCOMPARE(plain->role(), QAccessible::StaticText);
        QCOMPARE(plain->childCount(), 0);
    }

    void elementsInReadingOrderWithRoles()
    {
        Shown shown(tools, 1);
        shown.note.put(mixedPage());
        QAccessibleInterface *page = shown.page(0);
        // Five objects give three elements: the strokes are gathered into one, which comes first
        // although the text box lies above it on the page.
        QCOMPARE(names(page), (QStringList{QStringLiteral("Handwriting, 3 strokes"), QStringLiteral("Text box: Milk"),
                                           QStringLiteral("Picture")}));
        QCOMPARE(roles(page),
                 (QList<QAccessible::Role>{QAccessible::Graphic, QAccessible::StaticText, QAccessible::Graphic}));
        for (int i = 0; i < 3; ++i) {
            // Parent and child must agree in both directions, as a screen reader walks the tree up
            // as well as down.
            QCOMPARE(page->child(i)->parent(), page);
            QCOMPARE(page->indexOfChild(page->child(i)), i);
            QCOMPARE(page->child(i)->childCount(), 0);
        }
        QCOMPARE(page->child(3), nullptr);
    }

    void rowsThenLeftToRight_data()
    {
        QTest::addColumn<double>("lower");
        QTest::addColumn<QStringList>("order");
        // The right object's top is lower by this much.
        QTest::newRow("half a point: one row") << 0.5 << QStringList{"Text box: left", "Text box: right"};
        // The left box has its top at 102 and the right one at 100, which makes two rows, so the
        // upper one is read first. With 0.5 the tops are 100.5 and 100 and count as one row, read
        // from the left.
        QTest::newRow("two points: two rows") << 2.0 << QStringList{"Text box: right", "Text box: left"};
    }

    void rowsThenLeftToRight()
    {
        QFETCH(double, lower);
        QFETCH(QStringList, order);
        Shown shown(tools, 1);
        // The left one lies lower by the given amount, so only rows put it first.
        shown.note.put({textBox(oid(1), 300, 100, QStringLiteral("right")),
                        textBox(oid(2), 40, 100 + lower, QStringLiteral("left"))});
        QCOMPARE(names(shown.page(0)), order);
    }

    void selectedOnlyWhenAllItsObjectsAre_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("handwriting");
        QTest::addColumn<bool>("box");
        QTest::newRow("all strokes") << QStringList{oid(1), oid(2), oid(3)} << true << false;
        // Two of the three strokes are not enough: the handwriting element stands for all of them.
        QTest::newRow("some strokes") << QStringList{oid(1), oid(3)} << false << false;
        QTest::newRow("the box") << QStringList{oid(4)} << false << true;
        QTest::newRow("nothing") << QStringList{} << false << false;
    }

    void selectedOnlyWhenAllItsObjectsAre()
    {
        QFETCH(QStringList, selection);
        QFETCH(bool, handwriting);
        QFETCH(bool, box);
        // The second page is needed for the last part, where the same ids are selected under
        // another page's id.
        Shown shown(tools, 2);
        shown.note.put(mixedPage());
        shown.editor.select(selection, shown.note.pageId(0));
        QAccessibleInterface *page = shown.page(0);
        QVERIFY(page->child(0)->state().selectable);
        // The state's flags are bit-fields of a wider integer type, so they are made bool for
        // QCOMPARE, which wants the same type on both sides.
        QCOMPARE(bool(page->child(0)->state().selected), handwriting);
        QCOMPARE(bool(page->child(1)->state().selected), box);
        // The picture is in none of the rows' selections, so it must stay unselected throughout.
        QVERIFY(!page->child(2)->state().selected);
        // The same ids on another page select nothing here.
        if (!selection.isEmpty()) {
            shown.editor.select(selection, shown.note.pageId(1));
            QVERIFY(!page->child(0)->state().selected);
            QVERIFY(!page->child(1)->state().selected);
        }
    }

    // The handwriting keeps its interface and id across a new stroke; its name follows.
    void identityKeptAcrossRebuilds()
    {
        Shown shown(tools, 1);
        shown.note.put(mixedPage());
        QAccessibleInterface *page = shown.page(0);
        QAccessibleInterface *ink = page->child(0);
        QAccessibleInterface *box = page->child(1);
        const QAccessible::Id inkId = QAccessible::uniqueId(ink);
        const QAccessible::Id pageId = QAccessible::uniqueId(page);
        // Drawn through the editor's pointer calls instead of put, so the interfaces have to
        // follow an ordinary edit made while they are held.
        QVERIFY(shown.editor.pointerDown(mouseAt(400, 500, 0), shown.note.pageId(0), QStringLiteral("t"), false));
        shown.editor.pointerMove({mouseAt(450, 520, 0.05), mouseAt(480, 560, 0.1)}, false);
        shown.editor.pointerUp();
        // Five objects from mixedPage and the new stroke; without this the checks below could pass
        // with nothing drawn.
        QCOMPARE(shown.note.document().paper().pages.front().objects.size(), std::size_t(6));
        QCOMPARE(shown.page(0), page);
        // The id is compared besides the pointer because a new interface could be given the
        // address of a freed one.
        QCOMPARE(QAccessible::uniqueId(page), pageId);
        QCOMPARE(page->child(0), ink);
        QCOMPARE(QAccessible::uniqueId(ink), inkId);
        QCOMPARE(ink->text(QAccessible::Name), QStringLiteral("Handwriting, 4 strokes"));
        QCOMPARE(page->child(1), box);
        QVERIFY(ink->isValid());
    }

    // A deleted page's interface stays readable as invalid until the queued deletion runs.
    void deletedPageFreedAfterTheEvent()
    {
        Shown shown(tools, 3);
        // The objects go on the middle page, the one to be deleted, so that its elements go along
        // with it.
        shown.note.put(mixedPage(), 1);
        QAccessibleInterface *second = shown.page(1);
        QAccessibleInterface *element = second->child(1);
        // The ids are taken while the interfaces are alive. Once these are freed the pointers must
        // not be touched, but an id can still be looked up.
        const QAccessible::Id id = QAccessible::uniqueId(second);
        const QAccessible::Id elementId = QAccessible::uniqueId(element);
        QVERIFY(second->isValid());
        shown.editor.deletePage(shown.note.pageId(1));
        // The tree drops the page at once, although its interface is freed only later.
        QCOMPARE(shown.root()->childCount(), shown.widgetCount() + 2);
        // The id still leads to the same object, so a screen reader that holds it can go on asking
        // and is told that it is invalid.
        QCOMPARE(QAccessible::accessibleInterface(id), second);
        QVERIFY(!second->isValid());
        QVERIFY(second->state().invalid);
        QCOMPARE(second->text(QAccessible::Name), QString());
        QCOMPARE(second->rect(), QRect());
        QVERIFY(!element->isValid());
        QVERIFY(element->state().invalid);
        QCOMPARE(element->text(QAccessible::Name), QString());
        // The link is cut from the root's side as well: the held interface is no longer found
        // among the children.
        QCOMPARE(shown.root()->indexOfChild(second), -1);
        // Its actions do nothing now.
        const paper::Paper before = shown.note.document().paper();
        second->actionInterface()->doAction(QStringLiteral("Add Page"));
        element->actionInterface()->doAction(QStringLiteral("Select"));
        QVERIFY(shown.note.document().paper() == before);
        QVERIFY(shown.editor.selection().isEmpty());
        // Runs the queued deletion. From here second and element point to freed memory, so only
        // their ids are used.
        QCoreApplication::processEvents();
        QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
        QCOMPARE(QAccessible::accessibleInterface(elementId), nullptr);
        // The pages left keep theirs.
        QVERIFY(shown.page(1)->isValid());
        // The former third page is now called the second of two. Only the first 11 characters, the
        // length of "Page 2 of 2", are compared.
        QCOMPARE(shown.page(1)->text(QAccessible::Name).left(11), QStringLiteral("Page 2 of 2"));
    }

    // An object that goes leaves its element invalid until the queued deletion too.
    void removedObjectFreedAfterTheEvent()
    {
        Shown shown(tools, 1);
        shown.note.put(mixedPage());
        QAccessibleInterface *page = shown.page(0);
        QAccessibleInterface *box = page->child(1);
        const QAccessible::Id boxId = QAccessible::uniqueId(box);
        shown.editor.select({oid(4)}, shown.note.pageId(0));
        shown.editor.deleteSelection();
        // Only the element goes: the page keeps its interface and has two children instead of
        // three.
        QCOMPARE(page->childCount(), 2);
        QVERIFY(!box->isValid());
        QCOMPARE(box->rect(), QRect());
        QCOMPARE(QAccessible::accessibleInterface(boxId), box);
        QCoreApplication::processEvents();
        QCOMPARE(QAccessible::accessibleInterface(boxId), nullptr);
        // The picture moves up from index 2 to 1 to close the gap.
        QCOMPARE(names(page), (QStringList{QStringLiteral("Handwriting, 3 strokes"), QStringLiteral("Picture")}));
    }

    void pageStates()
    {
        // Tall enough for the first page, not the third.
        Shown shown(tools, 3, true, QSize(700, 900));
        QVERIFY(QTest::qWaitForWindowExposed(shown.canvas.get()));
        QAccessibleInterface *first = shown.page(0);
        QAccessibleInterface *third = shown.page(2);
        QVERIFY(first->state().focusable);
        QVERIFY(!first->state().focused);
        // Active follows the editor's current page, while offscreen follows what is in view; the
        // two are checked apart.
        QVERIFY(first->state().active);
        QVERIFY(!third->state().active);
        QVERIFY(!first->state().offscreen);
        QVERIFY(third->state().offscreen);
        QVERIFY(!first->state().invalid);
        shown.editor.setCurrentPage(shown.note.pageId(2));
        QVERIFY(third->state().active);
        QVERIFY(!first->state().active);
        // Rectangles are the pages' on screen.
        const QPoint topLeft = shown.canvas->viewport()->mapToGlobal(
            shown.canvas->mapFromPage(shown.note.pageId(0), QPointF(0, 0)).toPoint());
        // Both corners go through the canvas's own mapping, so the expected size includes the zoom
        // in force. They are mapped after the page change above, so that they belong to the same
        // scroll position as the rectangle.
        const QPointF corner = shown.canvas->mapFromPage(shown.note.pageId(0), QPointF(612, 792));
        const QPointF origin = shown.canvas->mapFromPage(shown.note.pageId(0), QPointF(0, 0));
        QCOMPARE(first->rect().topLeft(), topLeft);
        QCOMPARE(first->rect().width(), qRound(corner.x() - origin.x()));
        QCOMPARE(first->rect().height(), qRound(corner.y() - origin.y()));
        // A rectangle of no size could also pass the comparisons above if the mapping gave the
        // same point for both corners.
        QVERIFY(first->rect().width() > 100);
    }

    void childAtFindsPagesAndElements()
    {
        Shown shown(tools, 2);
        QVERIFY(QTest::qWaitForWindowExposed(shown.canvas.get()));
        shown.note.put(mixedPage());
        QAccessibleInterface *root = shown.root();
        QAccessibleInterface *page = shown.page(0);
        const auto global = [&](QPointF pagePoint) {
            return shown.canvas->viewport()->mapToGlobal(
                shown.canvas->mapFromPage(shown.note.pageId(0), pagePoint).toPoint());
        };
        // The box starts at 60, 60 and is 200 wide, so this point is just inside its top left
        // corner.
        const QPoint onBox = global(QPointF(70, 65));
        // childAt goes down one level at a time: the root answers with the page, and the page with
        // the element.
        QCOMPARE(root->childAt(onBox.x(), onBox.y()), page);
        QCOMPARE(page->childAt(onBox.x(), onBox.y()), page->child(1));
        // The picture covers 60 to 160 across and 200 to 280 down.
        const QPoint onPicture = global(QPointF(100, 240));
        QCOMPARE(page->childAt(onPicture.x(), onPicture.y()), page->child(2));
        const QPoint blank = global(QPointF(550, 700));
        // Over blank paper the page gives null and not itself.
        QCOMPARE(page->childAt(blank.x(), blank.y()), nullptr);
    }

    void pageActions_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("editable") << true
                                  << QStringList{"Next Page", "Previous Page", "Add Page", "Bookmark",
                                                 QAccessibleActionInterface::setFocusAction()};
        // A read-only note keeps the actions that move and focus, and loses the two that would
        // change it.
        QTest::newRow("read-only") << false
                                   << QStringList{"Next Page", "Previous Page",
                                                  QAccessibleActionInterface::setFocusAction()};
    }

    void pageActions()
    {
        QFETCH(bool, editable);
        QFETCH(QStringList, actions);
        // The canvas makes the first page in view current: short enough to scroll any page to the top.
        Shown shown(tools, 3, editable, QSize(700, 500));
        QAccessibleInterface *middle = shown.page(1);
        QAccessibleActionInterface *action = middle->actionInterface();
        QVERIFY(action);
        // The list is compared in order, so the sequence in which a screen reader is offered the
        // actions is fixed too.
        QCOMPARE(action->actionNames(), actions);
        QCOMPARE(action->keyBindingsForAction(QStringLiteral("Next Page")), QStringList());

        // Each action starts from its own page, whatever page was current.
        action->doAction(QStringLiteral("Next Page"));
        QCOMPARE(shown.editor.currentPageId(), shown.note.pageId(2));
        action->doAction(QStringLiteral("Previous Page"));
        // The third page is current by now, so one step back from there would be the middle page.
        // Reaching the first shows that the step is counted from the page the action belongs to.
        QCOMPARE(shown.editor.currentPageId(), shown.note.pageId(0));

        const paper::Paper before = shown.note.document().paper();
        // Both are called on the read-only note as well, where they are not among the names:
        // asking for them anyway must change nothing.
        action->doAction(QStringLiteral("Bookmark"));
        action->doAction(QStringLiteral("Add Page"));
        if (!editable) {
            QVERIFY(shown.note.document().paper() == before);
            return;
        }
        const auto &pages = shown.note.document().paper().pages;
        QCOMPARE(pages.size(), std::size_t(4));
        // The bookmark goes to the middle page, which keeps its place and its id when the new page
        // comes in behind it.
        QVERIFY(pages[1].bookmark);
        QCOMPARE(pages[1].id, shown.note.pageId(1));
        // Added right after the page the action was on.
        QCOMPARE(pages[3].id, before.pages[2].id);
        // The added page, at index 2, becomes the current one.
        QCOMPARE(shown.editor.currentPageId(), pages[2].id);
        QString why;
        // The bookmark and the new page must also be there after a save and a reopening.
        QVERIFY2(reopensAsHeld(shown.note, &why), qPrintable(why));
    }

    void nextOnTheLastPageStays()
    {
        Shown shown(tools, 2, true, QSize(700, 500));
        shown.page(1)->actionInterface()->doAction(QStringLiteral("Next Page"));
        // The first page was current before, so the action does move: it ends on its own page, the
        // last, and not beyond.
        QCOMPARE(shown.editor.currentPageId(), shown.note.pageId(1));
    }

    void focusActionGoesToThePage()
    {
        Shown shown(tools, 3, true, QSize(700, 600));
        QVERIFY(QTest::qWaitForWindowExposed(shown.canvas.get()));
        QApplication::setActiveWindow(shown.canvas.get());
        // Takes the focus away first, so that the focus found at the end can only come from the
        // action.
        shown.canvas->clearFocus();
        QAccessibleInterface *third = shown.page(2);
        QVERIFY(third->state().offscreen);
        third->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QCOMPARE(shown.editor.currentPageId(), shown.note.pageId(2));
        QVERIFY(!third->state().offscreen);
        // Focus can arrive with a later event, so this is tried again until it holds or the time
        // runs out.
        QTRY_VERIFY(shown.canvas->hasFocus());
    }

    void selectActionSelects_data()
    {
        QTest::addColumn<int>("element");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("handwriting") << 0 << QStringList{oid(1), oid(2), oid(3)};
        QTest::newRow("text box") << 1 << QStringList{oid(4)};
        QTest::newRow("picture") << 2 << QStringList{oid(5)};
    }

    void selectActionSelects()
    {
        QFETCH(int, element);
        QFETCH(QStringList, ids);
        Shown shown(tools, 2);
        // The objects are on the second page while the first is current, so Select has to change
        // the page along with the selection.
        shown.note.put(mixedPage(), 1);
        QAccessibleInterface *target = shown.page(1)->child(element);
        QCOMPARE(target->actionInterface()->actionNames(), QStringList{"Select"});
        // A name that is not offered is ignored and leaves the selection empty.
        target->actionInterface()->doAction(QStringLiteral("Nothing"));
        QVERIFY(shown.editor.selection().isEmpty());
        target->actionInterface()->doAction(QStringLiteral("Select"));
        QCOMPARE(shown.editor.selection(), ids);
        QCOMPARE(shown.editor.selectionPage(), shown.note.pageId(1));
        QCOMPARE(shown.editor.currentPageId(), shown.note.pageId(1));
        QVERIFY(target->state().selected);
    }

    // The rename dialog asks only for a page the note has, on a note that can be edited; the
    // title it shows first is the page's own.
    void renameDialogAsksOnlyWhereItCanRename_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("asked");
        QTest::newRow("editable") << true << true << true;
        QTest::newRow("read-only") << false << true << false;
        QTest::newRow("gone page") << true << false << false;
    }

    void renameDialogAsksOnlyWhereItCanRename()
    {
        QFETCH(bool, editable);
        QFETCH(bool, known);
        QFETCH(bool, asked);
        OpenNote note(2);
        // A separate editor that may edit gives the page its title, so the read-only row also
        // starts from a page called "Old".
        PaperEditor setup(*note.session, tools, true, nullptr);
        setup.renamePage(note.pageId(1), QStringLiteral("Old"));
        PaperEditor editor(*note.session, tools, editable, nullptr);
        const paper::Paper before = note.document().paper();
        QString initial;
        bool shown = false;
        // Set up before the call below because the dialog blocks in an event loop of its own; the
        // timer fires inside that loop and answers it.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            // In the rows where no dialog may open there is nothing to answer, and shown stays
            // false.
            if (!dialog)
                return;
            shown = true;
            initial = dialog->textValue();
            auto *edit = dialog->findChild<QLineEdit *>();
            // Selects the old title so that the typed text replaces it instead of being added to
            // it.
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("New"));
            // Enter accepts the dialog, which ends its loop and lets renamePageDialog return.
            QTest::keyClick(edit, Qt::Key_Enter);
        });
        // Id 42 belongs to no page of the note, which stands for a page that has gone.
        renamePageDialog(editor, known ? note.pageId(1) : idOf(42), nullptr);
        // Without a dialog no event loop has run yet, so the timer is still pending. It has to
        // fire here, before shown is compared and while the locals it refers to exist.
        QCoreApplication::processEvents();
        QCOMPARE(shown, asked);
        if (asked) {
            QCOMPARE(initial, QStringLiteral("Old"));
            QCOMPARE(editor.page(note.pageId(1))->label, std::optional<QString>(QStringLiteral("New")));
        } else {
            QVERIFY(note.document().paper() == before);
        }
    }

    // Gone with the canvas: every interface it made is freed, a queued deletion included.
    void canvasTakesItsTreeWithIt()
    {
        auto shown = std::make_unique<Shown>(tools, 2);
        shown->note.put(mixedPage());
        QAccessibleInterface *page = shown->page(0);
        // Only ids are kept for the end, as the interfaces themselves are gone by then.
        const QAccessible::Id pageId = QAccessible::uniqueId(page);
        const QAccessible::Id inkId = QAccessible::uniqueId(page->child(0));
        const QAccessible::Id goneId = QAccessible::uniqueId(shown->page(1));
        // No events are processed between this and the reset below, so the deleted page's
        // interface is still waiting for its deletion when the canvas goes.
        shown->editor.deletePage(shown->note.pageId(1));
        QCOMPARE(shown->root()->childCount(), shown->widgetCount() + 1);
        shown->canvas.reset();
        QCOMPARE(QAccessible::accessibleInterface(pageId), nullptr);
        QCOMPARE(QAccessible::accessibleInterface(inkId), nullptr);
        QCOMPARE(QAccessible::accessibleInterface(goneId), nullptr);
        // Runs whatever is still queued: a deletion left over for an interface already freed with
        // the canvas would act here.
        QCoreApplication::processEvents();
    }
};

VELM_TEST_MAIN(TestAccessibility)

#include "tst_accessibility.moc"

} // namespace tst_accessibility
