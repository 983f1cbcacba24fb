/*
 * Drives a PaperPageSidebar over a real PaperEditor and note, and checks that the rows, the note
 * and the editor stay in step. Changes go in from either side: by clicks, list moves and scrolling
 * on the sidebar, or by edits to the editor and document. The sidebar answers some of them at once
 * and others from a timer, the event loop or a worker, so tests compare directly where the answer
 * must be immediate and use the QTRY macros where it may come later. Row state is read through
 * item data roles, and the sidebar's own counters show how much work an update cost.
 */
#include "paper/ui/pagesidebar.h"

#include "paper/model/papers.h"
#include "paper/ui/editor.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace velm::paperui {

// Whether the sidebar has nothing left to do of its own: no rows still being made, no thumbnail
// pass queued or left to later slices, no picture awaited from a worker.
class PaperPageSidebarTestAccess {
public:
    // Meant to be polled with QTRY_VERIFY before a test starts to count changes, since a picture
    // that arrives late touches a row just as an edit does.
    static bool settled(const PaperPageSidebar &sidebar)
    {
        return !sidebar.filling() && !sidebar.thumbnailsQueued && !sidebar.pendingQueued &&
               sidebar.pendingThumbnails.isEmpty() && sidebar.awaited.isEmpty();
    }
};

} // namespace velm::paperui

namespace tst_pagesidebar {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// The order of the members matters: the editor is built on the tools and the sidebar on the
// editor, so they are made in that order and destroyed in reverse. The note is only referred to
// and has to outlive this object.
struct Shown {
    // Shows the sidebar and waits for its window, because rows and thumbnails depend on what is in
    // view. The outcome is kept in a field, as a QVERIFY in a constructor would leave the
    // constructor but not the test.
    explicit Shown(OpenNote &note, bool editable = true, QSize size = QSize(200, 600))
        : tools(false), editor(*note.session, tools, editable, nullptr), sidebar(editor)
    {
        // Sized before it is shown, so the first layout already has the size the test asked for.
        sidebar.resize(size);
        sidebar.show();
        ok = QTest::qWaitForWindowExposed(&sidebar);
    }
    QStringList texts() const
    {
        QStringList out;
        for (int row = 0; row < sidebar.list->count(); ++row)
            out.append(sidebar.list->item(row)->text());
        return out;
    }
    // The page id is under Qt::UserRole. The row must exist: QListWidget::item gives null past the
    // end, and that is dereferenced here.
    QString rowPage(int row) const { return sidebar.list->item(row)->data(Qt::UserRole).toString(); }
    PaperToolState tools;
    PaperEditor editor;
    PaperPageSidebar sidebar;
    // Each test checks this first; without an exposed window, what it says about rows in view
    // would mean nothing.
    bool ok = false;
};

// Runs the change on each page with its index from 0, through the document's own update call. The
// undo stack is emptied afterwards, so a test that undoes or reads the undo text meets only its
// own edits.
void setPages(OpenNote &note, const std::function<void(int, paper::PaperPage &)> &change)
{
    const auto &pages = note.document().paper().pages;
    for (int i = 0; i < int(pages.size()); ++i)
        note.document().updatePage(pages[std::size_t(i)].id, QStringLiteral("Setup"),
                                   [&](paper::PaperPage &page) { change(i, page); });
    note.document().undoStack().clear();
}

// Writes the present order as positions in the earlier one: with A, B, C before and B, C, A now,
// the result is 1, 2, 0. A page that was not there before comes out as -1.
QStringList pageOrder(OpenNote &note, const QStringList &before)
{
    QStringList order;
    for (const paper::PaperPage &page : note.document().paper().pages)
        order.append(QString::number(before.indexOf(page.id)));
    return order;
}

// Copies the ids, so the list still holds the old order after pages have moved.
QStringList ids(OpenNote &note)
{
    QStringList out;
    for (const paper::PaperPage &page : note.document().paper().pages)
        out.append(page.id);
    return out;
}

// What a row shows and tells, to compare a sidebar brought up to date row by row with one built
// from scratch. A row whose thumbnail waits to be drawn again keeps the old picture and its key
// until then, so that key is left out where "stale" says so.
QStringList rowsOf(const PaperPageSidebar &sidebar, const PaperPageSidebar *stale = nullptr)
{
    QStringList out;
    for (int row = 0; row < sidebar.list->count(); ++row) {
        const QListWidgetItem *item = sidebar.list->item(row);
        // Without a second sidebar a row's own mark decides. With one, the mark of the same row
        // over there does, and a row missing there counts as not waiting.
        const QListWidgetItem *marks = stale ? stale->list->item(row) : item;
        // The mark under Qt::UserRole + 2 is 0 for a row with no thumbnail, 1 for one that shows
        // its thumbnail and 2 for one that still shows an old picture.
        const bool waits = marks && marks->data(Qt::UserRole + 2).toInt() == 2;
        // A key left out becomes an empty string and not a missing one, so each row joins to the
        // same five fields and a mismatch shows which one differs.
        out.append(QStringList{item->data(Qt::UserRole).toString(), item->text(), item->toolTip(),
                               item->data(Qt::AccessibleTextRole).toString(),
                               waits ? QString() : QString::fromLatin1(item->data(Qt::UserRole + 1).toByteArray())}
                       .join(QLatin1Char('|')));
    }
    return out;
}

// Asks for two pixels per point, so pixel positions in the tests are twice the logical ones: an
// icon of 150 by 194 gives 300 by 388 pixels, and its middle is at (150, 194).
QImage iconImage(const QIcon &icon, QSize logical)
{
    return icon.pixmap(logical, 2.0).toImage();
}

} // namespace

// Each test makes its own note and sidebar, so the tests need no order among themselves. A slot
// ending in _data fills the table for the slot named before that ending, which then runs once per
// row. As the class is declared in a .cpp file, its moc output has to be included at the end.
class TestPageSidebar : public QObject {
    Q_OBJECT

private slots:
    void rowsShowNumbersAndLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::newRow("labelled") << QStringLiteral("Intro") << QStringLiteral("3  Intro");
        QTest::newRow("unlabelled") << QString() << QStringLiteral("3");
    }
    // Only the third of four pages may get a label, so the fourth row shows in the same run that a
    // page without one has its bare number.
    void rowsShowNumbersAndLabels()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        OpenNote note(4);
        if (!label.isEmpty())
            setPages(note, [&](int i, paper::PaperPage &page) {
                if (i == 2)
                    page.label = label;
            });
        Shown view(note);
        QVERIFY(view.ok);
        QCOMPARE(view.sidebar.list->count(), 4);
        QCOMPARE(view.sidebar.list->item(2)->text(), text);
        QCOMPARE(view.sidebar.list->item(3)->text(), QStringLiteral("4"));
        const paper::PaperPage &third = note.document().paper().pages[2];
        // The index counts from 0 and the text from 1: index 2 of 4 reads "Page 3 of 4". Tooltip
        // and accessible text must both be this same string.
        const QString description = PaperEditor::describePage(third, 2, 4);
        QVERIFY(description.startsWith(QStringLiteral("Page 3 of 4")));
        QCOMPARE(view.sidebar.list->item(2)->data(Qt::AccessibleTextRole).toString(), description);
        QCOMPARE(view.sidebar.list->item(2)->toolTip(), description);
        QVERIFY(view.sidebar.list->item(2)->flags() & Qt::ItemIsDragEnabled);
        QCOMPARE(view.rowPage(2), third.id);
        QCOMPARE(view.sidebar.accessibleName(), QStringLiteral("Pages"));
        QCOMPARE(view.sidebar.objectName(), QStringLiteral("paperPageSidebar"));
    }

    // Pages at index 1 and 3 are bookmarked, and their rows must read 2 and 4: the number is the
    // page's place in the note, not the row's place in the list.
    void bookmarkedShowsOnlyBookmarkedPagesWithTheirNumbers()
    {
        OpenNote note(5);
        setPages(note, [](int i, paper::PaperPage &page) { page.bookmark = i == 1 || i == 3; });
        Shown view(note);
        QVERIFY(view.ok);
        QVERIFY(view.sidebar.allPagesButton->isChecked());
        QVERIFY(view.sidebar.addPageButton->isVisible());
        QCOMPARE(view.sidebar.list->dragDropMode(), QAbstractItemView::InternalMove);

        QTest::mouseClick(view.sidebar.bookmarkedButton, Qt::LeftButton);
        QVERIFY(view.editor.bookmarkedOnly);
        // Read straight after the click with no waiting, so switching the filter has to rebuild
        // the rows at once.
        QCOMPARE(view.texts(), (QStringList{QStringLiteral("2"), QStringLiteral("4")}));
        // In the filtered list the second row is page 4, so a row's position no longer gives a
        // page's position, and dragging has to be off.
        QCOMPARE(view.sidebar.list->dragDropMode(), QAbstractItemView::NoDragDrop);
        QVERIFY(!view.sidebar.list->dragEnabled());
        QVERIFY(!view.sidebar.addPageButton->isVisible());

        QTest::mouseClick(view.sidebar.allPagesButton, Qt::LeftButton);
        QVERIFY(!view.editor.bookmarkedOnly);
        QCOMPARE(view.texts().size(), 5);
        QVERIFY(view.sidebar.addPageButton->isVisible());
    }

    void aNoteWithoutBookmarksShowsAnEmptyList()
    {
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        QTest::mouseClick(view.sidebar.bookmarkedButton, Qt::LeftButton);
        QCOMPARE(view.sidebar.list->count(), 0);
        // The filter lives in the editor: a second sidebar over it starts filtered.
        PaperPageSidebar second(view.editor);
        QCOMPARE(second.list->count(), 0);
    }

    void aReadOnlyNoteCannotBeReorderedButIsBrowsed()
    {
        OpenNote note(3);
        Shown view(note, false);
        QVERIFY(view.ok);
        QCOMPARE(view.sidebar.list->dragDropMode(), QAbstractItemView::NoDragDrop);
        QVERIFY(!view.sidebar.addPageButton->isVisible());
        QSignalSpy announced(&view.editor, &PaperEditor::announce);
        // The click goes to the viewport, because visualItemRect gives the row in the viewport's
        // coordinates.
        QTest::mouseClick(view.sidebar.list->viewport(), Qt::LeftButton, {},
                          view.sidebar.list->visualItemRect(view.sidebar.list->item(2)).center());
        QCOMPARE(view.editor.currentPageId(), note.pageId(2));
        QCOMPARE(announced.count(), 1);
        // A move reported by the list changes nothing.
        const QStringList before = ids(note);
        // Called on the model itself, which moves its row whatever the drag mode is. This checks
        // that the move is not passed on to the note, beyond the list merely refusing drags.
        QVERIFY(view.sidebar.list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
        // Nothing is expected to happen, so there is no condition to poll for; the pause gives a
        // queued reaction time to run before the order is compared.
        QTest::qWait(20);
        QCOMPARE(ids(note), before);
    }

    void draggingARowMovesItsPage_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QStringList>("order");
        // The destination is counted before the row is taken out, as QAbstractItemModel::moveRow
        // has it. Moving 0 to 3 puts the row ahead of the old row 3, which gives 1, 2, 0, 3, 4; in
        // the last case 5 is one past the end.
        QTest::newRow("first below the third") << 0 << 3 << QStringList{"1", "2", "0", "3", "4"};
        QTest::newRow("fourth above the first") << 3 << 0 << QStringList{"3", "0", "1", "2", "4"};
        QTest::newRow("second to the end") << 1 << 5 << QStringList{"0", "2", "3", "4", "1"};
    }
    void draggingARowMovesItsPage()
    {
        QFETCH(int, start);
        QFETCH(int, destination);
        QFETCH(QStringList, order);
        OpenNote note(5);
        Shown view(note);
        QVERIFY(view.ok);
        const QStringList before = ids(note);
        // Moves the row in the model in place of a simulated mouse drag, so no drag loop has to be
        // run.
        QVERIFY(view.sidebar.list->model()->moveRow(QModelIndex(), start, QModelIndex(), destination));
        QTRY_COMPARE(pageOrder(note, before), order);
        // The rows are rebuilt in the new order and numbered afresh.
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(view.rowPage(row), note.pageId(row));
            QCOMPARE(view.sidebar.list->item(row)->text(), QString::number(row + 1));
        }
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Move Page"));
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void addPageAddsAfterTheLastPageWhateverIsCurrent()
    {
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        // With the first page current, a page added after the current one would land at index 1.
        // The first three ids staying as they were tells the two cases apart.
        view.editor.setCurrentPage(note.pageId(0));
        const QStringList before = ids(note);
        QTest::mouseClick(view.sidebar.addPageButton, Qt::LeftButton);
        QCOMPARE(note.document().paper().pages.size(), std::size_t(4));
        QCOMPARE(ids(note).mid(0, 3), before);
        QCOMPARE(view.editor.currentPageId(), note.pageId(3));
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Add Page"));
        // The note and the editor have changed by the time the click returns, while the rows may
        // follow later, so only the list is waited for.
        QTRY_COMPARE(view.sidebar.list->count(), 4);
        QCOMPARE(view.rowPage(3), note.pageId(3));
        QCOMPARE(view.sidebar.list->currentRow(), 3);
        QCOMPARE(view.sidebar.addPageButton->toolTip(), QStringLiteral("Add a page at the end"));
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void aPageMadeCurrentElsewhereIsSelectedQuietlyAndRevealed()
    {
        OpenNote note(12);
        Shown view(note, true, QSize(200, 400));
        QVERIFY(view.ok);
        // The row has to start below the view; if it were already visible, the checks on its
        // position at the end would hold without any scrolling.
        QVERIFY(view.sidebar.list->visualItemRect(view.sidebar.list->item(10)).top() >
                view.sidebar.list->viewport()->height());
        // These signals do not tell whether a user or the program changed the row, so a page made
        // current from outside must select its row without raising either.
        QSignalSpy current(view.sidebar.list, &QListWidget::currentRowChanged);
        QSignalSpy selection(view.sidebar.list, &QListWidget::itemSelectionChanged);
        view.editor.setCurrentPage(note.pageId(10));
        QCOMPARE(view.sidebar.list->currentRow(), 10);
        QVERIFY(view.sidebar.list->item(10)->isSelected());
        QCOMPARE(current.count(), 0);
        QCOMPARE(selection.count(), 0);
        const QRect row = view.sidebar.list->visualItemRect(view.sidebar.list->item(10));
        QVERIFY(row.top() >= 0);
        QVERIFY(row.bottom() <= view.sidebar.list->viewport()->rect().bottom());
    }

    void theIconIsThePageAt150PointsWide_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("height");
        // The height is 150 times height over width: 150 * 200 / 100 = 300 here, 150 * 792 / 612 =
        // 194 for letter. A width of 0 is taken as 1, so 0 by 2 gives 150 * 2 / 1 = 300.
        QTest::newRow("twice as high as wide") << QSizeF(100, 200) << 300;
        QTest::newRow("letter") << QSizeF(612, 792) << 194;
        QTest::newRow("width 0 counts as 1") << QSizeF(0, 2) << 300;
    }
    void theIconIsThePageAt150PointsWide()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, height);
        OpenNote note(1);
        Shown view(note);
        QVERIFY(view.ok);
        paper::PaperPage page = note.document().paper().pages.front();
        // A page of its own, so no thumbnail of the note's page stands in for it.
        page.id = idOf(77);
        page.size = size;
        page.tint = QStringLiteral("blue");
        page.bookmark = true;
        const QImage image = iconImage(view.sidebar.thumbnail(page), QSize(150, height));
        QCOMPARE(image.size(), QSize(300, 2 * height));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        // The page in its tint, the red ribbon at the top right, nothing beside the page.
        QCOMPARE(image.pixelColor(60, height).rgb(), paper::tintColor(QStringLiteral("blue")).rgb());
        // At two pixels per point the image is 300 wide, so this point is 24 pixels in from the
        // right edge and 12 down.
        QCOMPARE(image.pixelColor(276, 12).rgb(), QColor(215, 38, 38).rgb());
        QCOMPARE(image.pixelColor(60, 2 * height - 1).alpha() < 255, true);
    }

    void rowsInViewGetThumbnailsAndOthersWaitTillShown()
    {
        OpenNote note(60);
        // Filled, so the middle of a thumbnail tells whether the page's content is in it.
        const auto filled = [](int n) {
            paper::PaperShape shape = rectShape(idOf(n), QRectF(0, 0, 612, 792));
            shape.fill = QStringLiteral("#202020");
            return shape;
        };
        // Only the first and last pages are filled, one in view at the start and the other far
        // below it.
        note.put({filled(1)}, 0);
        note.put({filled(2)}, 59);
        Shown view(note, true, QSize(200, 500));
        QVERIFY(view.ok);
        paper::PaperSession &session = *note.session;
        QTRY_VERIFY(session.thumbnails().contains(note.pageId(0)));
        QVERIFY(!session.thumbnails().contains(note.pageId(59)));
        // Far fewer than the 60 pages, so thumbnails are not simply made for the whole note.
        QVERIFY(session.thumbnails().count() < 20);
        // The first page's icon shows its content; the last one's only the paper.
        const QImage first = iconImage(view.sidebar.list->item(0)->icon(), QSize(150, 194));
        QVERIFY(first.pixelColor(150, 194).lightness() < 200);
        const QImage last = iconImage(view.sidebar.list->item(59)->icon(), QSize(150, 194));
        QCOMPARE(last.pixelColor(150, 194).rgb(), QColor(Qt::white).rgb());

        view.sidebar.list->verticalScrollBar()->setValue(view.sidebar.list->verticalScrollBar()->maximum());
        QTRY_VERIFY(session.thumbnails().contains(note.pageId(59)));
        // Waited for separately: the session may hold the thumbnail before the row has taken it as
        // its icon.
        QTRY_VERIFY(iconImage(view.sidebar.list->item(59)->icon(), QSize(150, 194)).pixelColor(150, 194).lightness() <
                    200);
    }

    // A page at the parser's limits, 14,400 points square with dots 4 points apart: its row gets
    // its thumbnail, which shows the dots as their tint, while the window goes on.
    void aPageOfThirteenMillionDotsGetsItsThumbnail()
    {
        OpenNote note(2);
        setPages(note, [](int i, paper::PaperPage &page) {
            if (i == 1) {
                // 14,400 / 4 gives 3,600 dots each way, 12,960,000 in all.
                page.size = QSizeF(14400, 14400);
                page.templateName = QStringLiteral("dot");
                page.spacing = 4;
            }
        });
        // Tall enough that the second row is near the view from the start and needs no scrolling
        // to get its thumbnail.
        Shown view(note, true, QSize(200, 900));
        QVERIFY(view.ok);
        paper::PaperSession &session = *note.session;
        QTRY_VERIFY(session.thumbnails().contains(note.pageId(1)));
        QTRY_VERIFY(view.sidebar.list->item(1)->data(Qt::UserRole + 2).toInt() == 1);
        const QImage icon = iconImage(view.sidebar.list->item(1)->icon(), QSize(150, 150));
        // The tint's red is 154, so a seventh of it over white gives 255 - 101 / 7, about 241,
        // inside the range below. Its blue is 177 and gives 255 - 78 / 7, about 244, hence more
        // blue than red. Pure white or solid tint would fail.
        const QColor middle = icon.pixelColor(150, 150);
        // White under #9AA5B1 over a seventh of it, the share of each cell a dot covers.
        QVERIFY2(middle.red() < 250 && middle.red() > 230, qPrintable(middle.name()));
        QVERIFY2(middle.blue() > middle.red(), qPrintable(middle.name()));
    }

    void aRebuildAfterAnEditTouchesOnlyTheChangedRow()
    {
        OpenNote note(30);
        Shown view(note);
        QVERIFY(view.ok);
        // The rows' first thumbnails arrive from workers, later on a busy machine: only the edit's
        // own changes are looked for.
        QTRY_VERIFY(PaperPageSidebarTestAccess::settled(view.sidebar));
        QSignalSpy touched(view.sidebar.list->model(), &QAbstractItemModel::dataChanged);
        note.document().addObjects({rectShape(idOf(3), QRectF(10, 10, 50, 50))}, note.pageId(1), QStringLiteral("Shape"));
        QTRY_VERIFY(touched.count() > 0);
        // The first change may not be the last: this outlasts the 150 ms refresh pause, so changes
        // to other rows that follow would be recorded too.
        QTest::qWait(200);
        for (const QList<QVariant> &change : std::as_const(touched)) {
            // dataChanged carries the first and last index of a range, and both must be row 1, or
            // a wider range starting there would pass.
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
            QCOMPARE(change.at(1).toModelIndex().row(), 1);
        }
        QVERIFY(view.sidebar.list->item(1)->toolTip().contains(QStringLiteral("1 shape")));
        // Undo brings the row back, again alone.
        touched.clear();
        note.document().undo();
        QTRY_VERIFY(view.sidebar.list->item(1)->toolTip().contains(QStringLiteral("empty")));
        for (const QList<QVariant> &change : std::as_const(touched))
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
    }

    // Seeded runs of edits, each followed by the sidebar's own rebuild, which reads again only the
    // rows of damaged pages while no page moved: after every step the rows are what a sidebar
    // built afresh over the same editor shows.
    void rowsBroughtUpToDateMatchAFreshSidebar_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 42u, 1234u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    // The same seed gives the same run of edits, so a failure can be repeated from the seed and
    // the step.
    void rowsBroughtUpToDateMatchAFreshSidebar()
    {
        QFETCH(quint32, seed);
        OpenNote note(8);
        Shown view(note);
        QVERIFY(view.ok);
        QRandomGenerator random(seed);
        // Raised before each use, so the shapes get ids from 101 on and none is used twice in a
        // run.
        int made = 100;
        for (int step = 0; step < 40; ++step) {
            const auto &pages = note.document().paper().pages;
            // The id is copied, as the edit below may move or remove the page it was read from.
            const QString pageId = pages[random.bounded(quint32(pages.size()))].id;
            const qint64 before = view.sidebar.rowsRefreshed;
            // Stays true for edits that leave each page in its place, and decides whether the
            // limit on refreshed rows applies to this step.
            bool movesNoPage = true;
            switch (random.bounded(8)) {
            case 0:
            case 1:
                note.document().addObjects({rectShape(idOf(++made), QRectF(10, 10, 40, 40))}, pageId,
                                           QStringLiteral("Shape"));
                break;
            case 2:
                view.editor.renamePage(pageId, QStringLiteral("Part %1").arg(step));
                break;
            case 3:
                view.editor.toggleBookmark(pageId);
                break;
            case 4:
                // Makes the chosen page current first, so that addPage does not start from the
                // same page each time.
                view.editor.setCurrentPage(pageId);
                view.editor.addPage();
                movesNoPage = false;
                break;
            case 5:
                // Keeps at least two pages in the note. When it skips the deletion nothing has
                // changed, and the limit on refreshed rows still holds.
                if (pages.size() > 2) {
                    view.editor.deletePage(pageId);
                    movesNoPage = false;
                }
                break;
            case 6:
                view.editor.movePage(pageId, int(random.bounded(quint32(pages.size()))));
                movesNoPage = false;
                break;
            case 7:
                // May take back an edit of any kind, moves and deletions included, so no limit on
                // refreshed rows can be asked for.
                note.document().undo();
                movesNoPage = false;
                break;
            }
            // Called directly, so a step does not wait for the refresh timer and is compared
            // before the next edit.
            view.sidebar.rebuild();
            // Such an edit damages one page at most, so no more than one row may be read again.
            if (movesNoPage)
                QVERIFY2(view.sidebar.rowsRefreshed - before <= 1, qPrintable(QString::number(step)));
            PaperPageSidebar fresh(view.editor);
            // Both sides take the waiting marks from the long-lived sidebar, so a key is left out
            // of the same rows in each. With the fresh sidebar's own marks, a row still waiting
            // would look like a mismatch.
            QCOMPARE(rowsOf(view.sidebar), rowsOf(fresh, &view.sidebar));
        }
    }

    // A long note's thumbnail pass places the rows near the view and those holding pictures,
    // never every row: finding where a row stands costs as much as laying it out.
    void theThumbnailPassLooksOnlyNearTheView()
    {
        OpenNote note(400);
        Shown view(note, true, QSize(200, 600));
        QVERIFY(view.ok);
        paper::PaperSession &session = *note.session;
        QTRY_VERIFY(session.thumbnails().contains(note.pageId(0)));
        QScrollBar *bar = view.sidebar.list->verticalScrollBar();
        for (const double at : {0.5, 0.9}) {
            // Lets work left from the previous position run before the counter is reset, so that
            // it is not counted against the next one.
            QTest::qWait(20);
            view.sidebar.rowsLookedAt = 0;
            bar->setValue(int(bar->maximum() * at));
            const QRect shown = view.sidebar.list->viewport()->rect();
            const QListWidgetItem *middle = nullptr;
            // The centre of the view may fall between two rows, where itemAt gives null, so the
            // search goes down in steps of 4 pixels until it meets one.
            for (int y = shown.center().y(); !middle && y < shown.bottom(); y += 4)
                middle = view.sidebar.list->itemAt(QPoint(shown.center().x(), y));
            QVERIFY(middle);
            const int row = view.sidebar.list->row(middle);
            QTRY_VERIFY(session.thumbnails().contains(note.pageId(row)));
            QTRY_COMPARE(middle->data(Qt::UserRole + 2).toInt(), 1);
            // Counts the rows looked at since the scroll. Of 400 rows, 80 leaves room for several
            // passes near the view but not for one over the whole list.
            QVERIFY2(view.sidebar.rowsLookedAt < 80, qPrintable(QString::number(view.sidebar.rowsLookedAt)));
        }
        // The first rows, far behind, have let go of their pictures.
        QCOMPARE(view.sidebar.list->item(0)->data(Qt::UserRole + 2).toInt(), 0);
    }

    // Rows alike share their size: every row's is still the one the style works out, for pages of
    // other sizes, labels long and short, thumbnails and plain icons, and after the column widens.
    void rowsAreToldTheSizeTheStyleGives()
    {
        OpenNote note(12);
        setPages(note, [](int i, paper::PaperPage &page) {
            // The patterns overlap on purpose of coverage: rows 1, 4, 7 and 10 are landscape, rows
            // 2, 6 and 10 have long labels, so row 10 has both and row 5 a short label.
            if (i % 3 == 1)
                page.size = QSizeF(792, 612);
            if (i % 4 == 2)
                page.label = QStringLiteral("A label long enough to be elided in the column %1").arg(i);
            if (i == 5)
                page.label = QStringLiteral("Short");
        });
        note.put({rectShape(idOf(1), QRectF(10, 10, 50, 50))}, 0);
        Shown view(note, true, QSize(200, 600));
        QVERIFY(view.ok);
        QTRY_VERIFY(note.session->thumbnails().contains(note.pageId(0)));
        // Goes wider and then narrower than at the start, so a shared size kept from an earlier
        // width would differ from the style's answer.
        for (const int width : {200, 320, 170}) {
            view.sidebar.resize(width, 600);
            QTest::qWait(20);
            for (int row = 0; row < view.sidebar.list->count(); ++row) {
                // Asked twice, the second answer is the shared one.
                view.sidebar.rowSize(row, false);
                QCOMPARE(view.sidebar.rowSize(row, false), view.sidebar.rowSize(row, true));
            }
        }
    }

    void aContextMenuOpensOverARowOnly_data()
    {
        QTest::addColumn<bool>("overRow");
        QTest::newRow("over a row") << true;
        QTest::newRow("over empty space") << false;
    }
    void aContextMenuOpensOverARowOnly()
    {
        QFETCH(bool, overRow);
        OpenNote note(1);
        Shown view(note);
        QVERIFY(view.ok);
        const QRect row = view.sidebar.list->visualItemRect(view.sidebar.list->item(0));
        // The note has one page, so 60 pixels below its row is empty list; the check that follows
        // makes sure of it.
        const QPoint at = overRow ? row.center() : QPoint(row.center().x(), row.bottom() + 60);
        QVERIFY(overRow == (view.sidebar.list->itemAt(at) != nullptr));
        // Whatever menu comes up is seen and closed from inside its own event loop.
        bool shown = false;
        // Repeats every 10 ms, because the menu may not be up at the first tick. It also has to be
        // running before the request, which may not return until the menu is closed.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                // The menu has to belong to the sidebar, so some other popup does not count.
                shown = menu->parent() == &view.sidebar;
                menu->close();
            }
        });
        closer.start(10);
        emit view.sidebar.list->customContextMenuRequested(at);
        // Leaves time for a few more ticks, so a menu that opened late, or over empty space, would
        // still be noticed.
        QTest::qWait(50);
        QCOMPARE(shown, overRow);
    }

    void editsElsewhereReachTheRowsAfterAPause()
    {
        OpenNote note(3);
        Shown view(note);
        QVERIFY(view.ok);
        // Two edits to different pages in quick succession, neither made through the sidebar.
        view.editor.renamePage(note.pageId(1), QStringLiteral("Plan"));
        view.editor.toggleBookmark(note.pageId(2));
        // Folded into one rebuild 150 ms after the last change.
        QCOMPARE(view.sidebar.list->item(1)->text(), QStringLiteral("2"));
        QVERIFY(view.sidebar.refreshTimer->isActive());
        QTRY_COMPARE(view.sidebar.list->item(1)->text(), QStringLiteral("2  Plan"));
        // The filter shows that the second edit arrived as well: page 3 is the only bookmarked one
        // and keeps its number.
        QTest::mouseClick(view.sidebar.bookmarkedButton, Qt::LeftButton);
        QCOMPARE(view.texts(), QStringList{QStringLiteral("3")});
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }
};

VELM_TEST_MAIN(TestPageSidebar)

#include "tst_pagesidebar.moc"

} // namespace tst_pagesidebar
