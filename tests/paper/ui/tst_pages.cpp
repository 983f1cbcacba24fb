/*
 * Runs a paper editor against notes built in memory and checks what each page, zoom and
 * description call leaves behind. A test opens a note, puts an editor over its session, calls the
 * editor, then reads the result from the document, the undo stack, the signals and, where one is
 * attached, a fake viewport. Tests that edit often also save the session and open it again, so an
 * edit must survive the store as well as look right in memory. Setup that emits signals or adds
 * undo steps comes before the spies and counts that measure the call under test.
 */
#include "paper/ui/editor.h"

#include "document/paperrules.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "store/notes/preparation.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

namespace tst_pages {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// A lowercase UUID made from a short name, so tests read by name.
QString uid(const char *name)
{
    // The hash gives 32 hex digits. Digits 12 and 16 are dropped and a fixed 4 and 8 stand in
    // their places, which keeps the length at 36 with the dashes. The same name gives the same id
    // each time, so a test can call this again instead of keeping the value.
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Md5).toHex());
    return hex.left(8) + u'-' + hex.mid(8, 4) + QStringLiteral("-4") + hex.mid(13, 3) + QStringLiteral("-8") +
           hex.mid(17, 3) + u'-' + hex.mid(20);
}

// The canvas as the editor sees it: records what it is asked and comes back through setZoom
// when asked to fit, as the real one does.
class FakeViewport final : public PaperViewport {
public:
    // Only records the value and does not report back to the editor, so the list holds exactly
    // what the editor pushed, in order.
    void setZoom(double zoom) override { zooms.append(zoom); }
    void zoomToFit() override
    {
        // Counted before the editor is called back. The call to setZoom below then leads back into
        // this object's own setZoom, so one fit also adds one entry to the recorded zooms.
        ++fits;
        if (editor)
            editor->setZoom(fitZoom);
    }
    void showPage(const QString &pageId) override { shown.append(pageId); }

    // Not owned. While it is null a fit is only counted; a test that wants the fit to change the
    // editor's zoom has to set it first.
    PaperEditor *editor = nullptr;
    // Lies inside the 0.25 to 4 range that the editor clamps to, so it comes back from the editor
    // unchanged.
    double fitZoom = 0.8;
    QList<double> zooms;
    int fits = 0;
    QStringList shown;
};

// Saves the session, checks the store would take what it saved, and opens the note again.
std::optional<paper::Paper> savedAndReopened(OpenNote &note)
{
    // The flush has to come first, because everything below reads what the session wrote to the
    // persistence, not what it holds in memory.
    if (!note.session->flush())
        return std::nullopt;
    // Looks in the saved document, so a paper that never reached the persistence gives null here
    // and fails the test.
    const velm::doc::Node *paperNode = paper::paperBlock(note.persistence.document);
    QString error;
    // The null check must stay in front, since the limits check dereferences the node. An empty
    // JSON result from the store's own preparation counts as a refusal, so a paper can be equal in
    // memory and still fail here.
    if (!paperNode || !paper::checkLimits(*paperNode, error) ||
        velm::store::prepareNote(note.persistence.document).documentJson.isEmpty())
        return std::nullopt;
    // A second session over the same persistence, so nothing held by the first one can hide a
    // loss. The paper is returned as a value in the optional and outlives this session, which ends
    // with the function.
    const std::unique_ptr<paper::PaperSession> again = paper::openSession(QStringLiteral("note"), note.persistence, {});
    return again->document().paper();
}

QStringList pageIds(const paper::Paper &p)
{
    // Keeps the order of the pages, so comparing two of these lists checks the order as well as
    // the set of pages.
    QStringList ids;
    for (const paper::PaperPage &page : p.pages)
        ids.append(page.id);
    return ids;
}

} // namespace

// Qt Test calls the private slots by itself, and runs a slot with a _data partner once for each
// row the partner adds. Tests that need a note build their own, so the tool state is the one thing
// they share.
class TestPages : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

private slots:
    // Every page edit is one undo step with its label, survives saving and reopening, and undoes
    // back to the paper it started from.
    void pageEditsAreOneStep_data()
    {
        // Both numbers describe the paper after the edit. Before it there are three pages and the
        // middle one, index 1, is current.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("current");
        // The new page goes in after index 1 and becomes current, hence index 2 of 4.
        QTest::newRow("add") << "add" << "Add Page" << 4 << 2;
        // Index 1 stays current by number but is now the former third page, which moved up into
        // the gap.
        QTest::newRow("delete") << "delete" << "Delete Page" << 2 << 1;
        QTest::newRow("duplicate") << "duplicate" << "Duplicate Page" << 4 << 2;
        // The current page itself moves from index 1 to 2 and stays current, so the index changes
        // with it.
        QTest::newRow("move") << "move" << "Move Page" << 3 << 2;
        QTest::newRow("rename") << "rename" << "Rename Page" << 3 << 1;
        QTest::newRow("style") << "style" << "Page Style" << 3 << 1;
        QTest::newRow("bookmark") << "bookmark" << "Bookmark Page" << 3 << 1;
    }

    void pageEditsAreOneStep()
    {
        // The "current" column is not fetched here: QTEST further down reads it from the row by
        // name.
        QFETCH(QString, edit);
        QFETCH(QString, label);
        QFETCH(int, pages);
        OpenNote note(3);
        // Gives the edited page some content, so that duplicating has something to copy and
        // undoing a delete has something to bring back.
        note.put({rectShape(uid("r"), {10, 10, 50, 50})}, 1);
        PaperEditor editor(*note.session, tools, true, nullptr);
        const QString second = note.pageId(1);
        editor.setCurrentPage(second);
        // Taken after the shape is in place and the page is chosen, so the undo at the end is
        // compared with exactly the state the edit started from.
        const paper::Paper before = note.document().paper();
        // A baseline rather than zero, so any steps from preparing the note do not matter.
        const int steps = note.document().undoStack().count();

        // A row whose name matches no branch makes no edit and then fails on the step count, so a
        // new row needs a branch here too.
        if (edit == "add")
            editor.addPage();
        else if (edit == "delete")
            editor.deletePage(second);
        else if (edit == "duplicate")
            editor.duplicatePage(second);
        else if (edit == "move")
            editor.movePage(second, 2);
        else if (edit == "rename")
            editor.renamePage(second, QStringLiteral("Sketches"));
        else if (edit == "style")
            editor.setPage(second, QStringLiteral("grid"), QStringLiteral("blue"), 12.0, true);
        else if (edit == "bookmark")
            editor.toggleBookmark(second);

        QCOMPARE(note.document().undoStack().count(), steps + 1);
        QCOMPARE(note.document().undoStack().undoText(), label);
        QCOMPARE(int(note.document().paper().pages.size()), pages);
        QTEST(editor.currentPageIndex(), "current");
        // Renaming, styling and bookmarking leave the page count and the current index as they
        // were. For those rows this is the check that the paper changed at all.
        QVERIFY(note.document().paper() != before);

        // Has to run before the undo, or the saved paper would no longer contain the edit.
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());

        QVERIFY(editor.undo());
        // Compares whole papers, so page order, objects and style must all return, not just the
        // number of pages.
        QCOMPARE(note.document().paper(), before);
    }

    void whatEachEditLeaves()
    {
        OpenNote note(2);
        PaperEditor editor(*note.session, tools, true, nullptr);
        const QString first = note.pageId(0);
        const QString second = note.pageId(1);

        // All four style values are given, so the page added later shows for each of them whether
        // it was carried over.
        editor.setPage(second, QStringLiteral("ruled"), QStringLiteral("cream"), 20.0, true);
        editor.renamePage(second, QStringLiteral("Plan"));
        // addPage takes no page argument. It works from the current page, so this choice decides
        // both the place and the style of the new one.
        editor.setCurrentPage(second);
        editor.addPage();
        // A copy, not a reference: its id is still needed after movePage below has rearranged the
        // pages.
        const paper::PaperPage added = note.document().paper().pages.at(2);
        // The new page follows the current one and takes its style, not its name.
        QCOMPARE(added.templateName, std::optional<QString>("ruled"));
        QCOMPARE(added.tint, std::optional<QString>("cream"));
        QCOMPARE(added.spacing, std::optional<double>(20));
        QVERIFY(added.margin);
        // The current page is called "Plan" at this point, so an empty label proves that the name
        // was left behind.
        QVERIFY(!added.label);
        QCOMPARE(editor.currentPageId(), added.id);

        // The target is the index the page has after the move: first, second, added becomes
        // second, added, first.
        editor.movePage(first, 2);
        QCOMPARE(pageIds(note.document().paper()), (QStringList{second, added.id, first}));
        // The current page is followed by id. The added page slid from index 2 to 1 when the first
        // one left its place, and it is still current.
        QCOMPARE(editor.currentPageId(), note.pageId(1));
    }

    // A note past the page limit could never be saved again: the edit is refused instead.
    void pagesPastTheLimit_data()
    {
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("add") << false;
        QTest::newRow("duplicate") << true;
    }

    void pagesPastTheLimit()
    {
        QFETCH(bool, duplicate);
        // Fills the note to exactly the limit, so one more page is the smallest step over it.
        OpenNote note{int(velm::paper::kMaxPages)};
        PaperEditor editor(*note.session, tools, true, nullptr);
        const QString last = note.pageId(int(velm::paper::kMaxPages) - 1);
        // Puts the current page at the end, so both ways of growing the paper would insert after
        // the same page.
        editor.setCurrentPage(last);
        QSignalSpy announced(&editor, &PaperEditor::announce);

        duplicate ? editor.duplicatePage(last) : editor.addPage();

        QCOMPARE(qsizetype(note.document().paper().pages.size()), velm::paper::kMaxPages);
        // A refusal must leave no trace: no undo step that does nothing, no change of the current
        // page and nothing spoken.
        QCOMPARE(note.document().undoStack().count(), 0);
        QCOMPARE(editor.currentPageId(), last);
        QCOMPARE(announced.count(), 0);

        // Frees one place, after which the same edit has to work. That shows the refusal depends
        // on the number of pages alone and leaves no lasting block.
        editor.deletePage(note.pageId(0));
        duplicate ? editor.duplicatePage(last) : editor.addPage();
        QCOMPARE(qsizetype(note.document().paper().pages.size()), velm::paper::kMaxPages);
        // One step for the delete and one for the edit that now fits; the refused attempt added
        // none.
        QCOMPARE(note.document().undoStack().count(), 2);
    }

    void deletingPages_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("pagesAfter");
        // The index, before the delete, of the page that is current after it.
        QTest::addColumn<int>("currentAfter");
        // A paper keeps at least one page, so this delete is refused and the count stays at 1.
        QTest::newRow("the only page") << 1 << 0 << 0 << 1 << 0;
        // No page follows the deleted one, so the page before it, index 1, becomes current.
        QTest::newRow("the last of three") << 3 << 2 << 2 << 2 << 1;
        // The page after the deleted one takes over. It was at index 2 before the delete and is at
        // index 1 afterwards.
        QTest::newRow("the current middle") << 3 << 1 << 1 << 2 << 2;
        QTest::newRow("the first, elsewhere") << 3 << 2 << 0 << 2 << 1;
        // The -1 is not passed on as an index: the test turns it into an id that belongs to no
        // page.
        QTest::newRow("no such page") << 3 << 2 << -1 << 3 << 2;
    }

    void deletingPages()
    {
        QFETCH(int, pages);
        QFETCH(int, current);
        QFETCH(int, deleted);
        QFETCH(int, pagesAfter);
        QFETCH(int, currentAfter);
        OpenNote note(pages);
        FakeViewport viewport;
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.setViewport(&viewport);
        // The ids are kept from before the delete, because the indices in the rows refer to the
        // old order.
        const QStringList before = pageIds(note.document().paper());
        editor.setCurrentPage(before.at(current));
        QSignalSpy announced(&editor, &PaperEditor::announce);

        editor.deletePage(deleted < 0 ? uid("gone") : before.at(deleted));

        QCOMPARE(int(note.document().paper().pages.size()), pagesAfter);
        QCOMPARE(editor.currentPageId(), before.at(currentAfter));
        // An unchanged page count means the delete was refused, and then there must be no undo
        // step either. This covers both the only page and the unknown id.
        QCOMPARE(note.document().undoStack().count(), pagesAfter == pages ? 0 : 1);
        // Deleting neither scrolls nor speaks.
        QVERIFY(viewport.shown.isEmpty());
        QCOMPARE(announced.count(), 0);
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());
    }

    void duplicatingKeepsGroupsApart()
    {
        OpenNote note(2);
        // The first and fourth objects share one group, the third has a group of its own, and the
        // stroke and the text box have none. The mixed order makes sure the groups are matched by
        // id and not by being neighbours.
        const QString a = uid("a"), b = uid("b"), c = uid("c"), d = uid("d"), e = uid("e");
        const QString one = uid("group one"), two = uid("group two");
        note.put({rectShape(a, {10, 10, 20, 20}, one), stroke(b, {{5, 5}, {60, 40}}),
                  rectShape(c, {40, 10, 20, 20}, two), rectShape(d, {70, 10, 20, 20}, one),
                  textBox(e, 100, 100, QStringLiteral("note"), std::nullopt)},
                 0);
        FakeViewport viewport;
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.setViewport(&viewport);
        QSignalSpy announced(&editor, &PaperEditor::announce);
        // A copy taken before the edit, so the comparison below can show that duplicating left the
        // source page untouched.
        const paper::PaperPage source = note.document().paper().pages.at(0);

        editor.duplicatePage(source.id);

        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Duplicate Page"));
        const auto &pages = note.document().paper().pages;
        QCOMPARE(pages.size(), std::size_t(3));
        QCOMPARE(pages.at(0), source);
        const paper::PaperPage &copy = pages.at(1);
        // Pages and objects both need new ids in the copy, since they live in the same document as
        // the originals.
        QVERIFY(copy.id != source.id);
        QCOMPARE(copy.objects.size(), source.objects.size());
        QSet<QString> sourceIds;
        for (const paper::PaperObject &object : source.objects)
            sourceIds.insert(object.id());
        for (const paper::PaperObject &object : copy.objects) {
            QVERIFY(!sourceIds.contains(object.id()));
            // Looking up by id must find the copied objects too, not only those that were there
            // before the duplication.
            QVERIFY(note.document().object(object.id()));
        }
        // Same kinds in the same order.
        for (std::size_t i = 0; i < copy.objects.size(); ++i)
            QCOMPARE(copy.objects[i].index(), source.objects[i].index());
        const auto groupOf = [&](std::size_t i) { return copy.objects[i].group(); };
        // The optional is checked before it is dereferenced in the lines below. Two members of one
        // source group must share one new group in the copy.
        QVERIFY(groupOf(0));
        QCOMPARE(groupOf(3), groupOf(0));
        // The new group must match neither old one. If group ids were copied as they stand,
        // objects on both pages would belong to the same group.
        QVERIFY(*groupOf(0) != one && *groupOf(0) != two);
        QVERIFY(groupOf(2));
        // The second group gets a new id of its own, so the two groups do not merge in the copy.
        QVERIFY(*groupOf(2) != *groupOf(0) && *groupOf(2) != two);
        // Objects without a group must stay without one and not be given a new group of their own.
        QVERIFY(!groupOf(1));
        QVERIFY(!groupOf(4));

        QCOMPARE(editor.currentPageId(), copy.id);
        // Unlike deleting, duplicating scrolls to the new page and speaks it, once each.
        QCOMPARE(viewport.shown, QStringList{copy.id});
        QCOMPARE(announced.count(), 1);
        // The total of 3 already includes the copy. Objects are counted by kind in a fixed order,
        // so the shapes come last although one of them was drawn first.
        QCOMPARE(announced.at(0).at(0).toString(),
                 QStringLiteral("Page 2 of 3, blank, 1 ink stroke, 1 text box, 3 shapes"));
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());
    }

    void renaming_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        // Two different letters show which end is cut: the first 80 characters are all 60 of the a
        // and 20 of the b.
        const QString hundred = QString(60, u'a') + QString(40, u'b');
        QTest::newRow("100 characters") << hundred << hundred.left(80);
        // Nothing is left after trimming, which removes the label instead of storing blanks.
        QTest::newRow("only blanks") << "   \t  " << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("trimmed") << "  Lecture 3 \n" << "Lecture 3";
        // Each line break character becomes one space by itself, so \n gives one and \r\n gives
        // two; runs of spaces are not joined.
        QTest::newRow("line breaks inside") << "one\ntwo\r\nthree" << "one two  three";
        QTest::newRow("a tab inside") << "a\tb" << "a b";
        // The 80th character is the first half of a pair: both halves go.
        const QString pair = QString(79, u'x') + QString::fromUtf8("\xF0\x9F\x93\x9D") + QStringLiteral("tail");
        // The four UTF-8 bytes become two QChars, the 80th and 81st of the name. A plain left(80)
        // would keep half a character, so the result is 79 long.
        QTest::newRow("a surrogate pair at the cut") << pair << QString(79, u'x');
        // Exactly at the limit nothing is cut, which pins the boundary from the other side.
        QTest::newRow("80 characters exactly") << QString(80, u'c') << QString(80, u'c');
    }

    void renaming()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        OpenNote note(1);
        PaperEditor editor(*note.session, tools, true, nullptr);
        const QString id = note.pageId(0);
        // Starts from a page that has a label, so the blank names must really remove one rather
        // than leave an unset label alone.
        editor.renamePage(id, QStringLiteral("Before"));

        editor.renamePage(id, name);

        const paper::PaperPage &page = note.document().paper().pages.at(0);
        QCOMPARE(page.label.value_or(QString()), label);
        // The line above cannot tell an empty label from a missing one. This one can: an empty
        // name must leave no value at all.
        QCOMPARE(page.label.has_value(), !label.isEmpty());
        // Both renames count, including one that clears the label.
        QCOMPARE(note.document().undoStack().count(), 2);
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Rename Page"));
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());
    }

    void styling_data()
    {
        // QVariant columns let a row say that an argument was not given: an invalid variant
        // becomes nullopt in the call. An empty text in the two text columns on the result side
        // means that the page has no value there.
        QTest::addColumn<QVariant>("templateName");
        QTest::addColumn<QVariant>("tint");
        QTest::addColumn<QVariant>("spacing");
        QTest::addColumn<QVariant>("margin");
        QTest::addColumn<QString>("templateAfter");
        QTest::addColumn<QString>("tintAfter");
        QTest::addColumn<double>("spacingAfter");
        QTest::addColumn<bool>("marginAfter");
        QTest::addColumn<bool>("stepped");
        const QVariant none;
        // The page starts ruled, pink, spaced 24, without a margin.
        QTest::newRow("blank removes the template") << QVariant("blank") << none << none << none << "" << "pink" << 24.0
                                                    << false << true;
        QTest::newRow("white removes the tint") << none << QVariant("white") << none << none << "ruled" << "" << 24.0
                                                << false << true;
        QTest::newRow("all four") << QVariant("dot") << QVariant("green") << QVariant(10.0) << QVariant(true) << "dot"
                                  << "green" << 10.0 << true << true;
        // With no argument given there is nothing to change, so no undo step may appear.
        QTest::newRow("nothing given") << none << none << none << none << "ruled" << "pink" << 24.0 << false << false;
        // Values are given but equal those on the page. That must not add a step either, or undo
        // would seem to do nothing.
        QTest::newRow("the same again") << QVariant("ruled") << QVariant("pink") << none << QVariant(false) << "ruled"
                                        << "pink" << 24.0 << false << false;
        // The store takes spacings of 4 to 100 points: a wider one would make every save fail.
        QTest::newRow("spacing the store refuses") << none << none << QVariant(500.0) << none << "ruled" << "pink"
                                                   << 24.0 << false << false;
        // A refused value leaves the old one in place; it does not clear the tint as "white"
        // would.
        QTest::newRow("a tint the store refuses") << none << QVariant("#12") << none << none << "ruled" << "pink"
                                                  << 24.0 << false << false;
    }

    void styling()
    {
        QFETCH(QVariant, templateName);
        QFETCH(QVariant, tint);
        QFETCH(QVariant, spacing);
        QFETCH(QVariant, margin);
        QFETCH(QString, templateAfter);
        QFETCH(QString, tintAfter);
        QFETCH(double, spacingAfter);
        QFETCH(bool, marginAfter);
        QFETCH(bool, stepped);
        OpenNote note(1);
        const QString id = note.pageId(0);
        // Goes to the document directly, so the starting style does not depend on the setPage call
        // being tested. The margin is left alone and starts as false.
        note.document().updatePage(id, QStringLiteral("Setup"), [](paper::PaperPage &page) {
            page.templateName = QStringLiteral("ruled");
            page.tint = QStringLiteral("pink");
            page.spacing = 24;
        });
        // Drops the setup step, so the count below is 0 or 1 for the tested call alone.
        note.document().undoStack().clear();
        PaperEditor editor(*note.session, tools, true, nullptr);

        // Keeps "not given" apart from an empty text: only an invalid variant turns into nullopt.
        const auto text = [](const QVariant &v) { return v.isValid() ? std::optional(v.toString()) : std::nullopt; };
        editor.setPage(id, text(templateName), text(tint),
                       spacing.isValid() ? std::optional(spacing.toDouble()) : std::nullopt,
                       margin.isValid() ? std::optional(margin.toBool()) : std::nullopt);

        const paper::PaperPage &page = note.document().paper().pages.at(0);
        QCOMPARE(page.templateName.value_or(QString()), templateAfter);
        QCOMPARE(page.tint.value_or(QString()), tintAfter);
        QCOMPARE(page.spacing, std::optional(spacingAfter));
        QCOMPARE(page.margin, marginAfter);
        QCOMPARE(note.document().undoStack().count(), stepped ? 1 : 0);
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());
    }

    void bookmarksAndTheBookmarkedList()
    {
        OpenNote note(3);
        PaperEditor editor(*note.session, tools, true, nullptr);
        const QString first = note.pageId(0), third = note.pageId(2);

        // The third page is marked before the first, so the list below can show that it follows
        // page order and not the order of marking.
        editor.toggleBookmark(third);
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Bookmark Page"));
        editor.toggleBookmark(first);
        QCOMPARE(editor.visiblePages().size(), std::size_t(3));
        // A plain field, read when visiblePages is called; the same call returned all three pages
        // just above.
        editor.bookmarkedOnly = true;
        // These are pointers to pages, not copies, so they are read here before the next edit
        // touches the paper.
        const std::vector<const paper::PaperPage *> marked = editor.visiblePages();
        QCOMPARE(marked.size(), std::size_t(2));
        QCOMPARE(marked.at(0)->id, first);
        QCOMPARE(marked.at(1)->id, third);

        editor.toggleBookmark(third);
        // The same method gives a different undo label depending on whether it sets or clears the
        // mark.
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Remove Bookmark"));
        QCOMPARE(editor.visiblePages().size(), std::size_t(1));
        editor.toggleBookmark(uid("gone"));
        // Three toggles reached a page; the one with an unknown id adds no step.
        QCOMPARE(note.document().undoStack().count(), 3);
        const std::optional<paper::Paper> reopened = savedAndReopened(note);
        QVERIFY(reopened);
        QCOMPARE(*reopened, note.document().paper());

        editor.bookmarkedOnly = false;
        // With no bookmark in the note the filter gives an empty list. It does not fall back to
        // showing all pages.
        OpenNote empty(1);
        PaperEditor other(*empty.session, tools, true, nullptr);
        other.bookmarkedOnly = true;
        QVERIFY(other.visiblePages().empty());
    }

    // A page that went meanwhile (another window, undo): the edit beeps and changes nothing.
    void editsOfAPageThatIsGone_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("move") << "move";
        QTest::newRow("rename") << "rename";
        QTest::newRow("style") << "style";
        QTest::newRow("duplicate") << "duplicate";
    }

    void editsOfAPageThatIsGone()
    {
        QFETCH(QString, edit);
        OpenNote note(2);
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.setCurrentPage(note.pageId(1));
        const paper::Paper before = note.document().paper();
        // Created after setCurrentPage, so that change is not counted and any signal seen comes
        // from the refused edit.
        QSignalSpy current(&editor, &PaperEditor::currentPageChanged);
        const QString gone = uid("gone");

        // The last branch takes whatever name is left, so a new row without a branch of its own
        // would run as a duplicate.
        if (edit == "move")
            editor.movePage(gone, 0);
        else if (edit == "rename")
            editor.renamePage(gone, QStringLiteral("Name"));
        else if (edit == "style")
            editor.setPage(gone, QStringLiteral("grid"), std::nullopt, std::nullopt, true);
        else
            editor.duplicatePage(gone);

        QCOMPARE(note.document().paper(), before);
        QCOMPARE(note.document().undoStack().count(), 0);
        QCOMPARE(current.count(), 0);
    }

    void viewOnlyNotesStillNavigate()
    {
        OpenNote note(3);
        FakeViewport viewport;
        // The false makes the editor view-only; the document itself stays the same kind as in the
        // other tests.
        PaperEditor editor(*note.session, tools, false, nullptr);
        editor.setViewport(&viewport);
        const paper::Paper before = note.document().paper();

        // The pages named here exist and the values are ones an editable note accepts, so the
        // view-only flag is the only reason for these calls to do nothing.
        editor.addPage();
        editor.deletePage(note.pageId(1));
        editor.duplicatePage(note.pageId(1));
        editor.movePage(note.pageId(1), 0);
        editor.renamePage(note.pageId(1), QStringLiteral("x"));
        editor.setPage(note.pageId(1), QStringLiteral("grid"), std::nullopt, std::nullopt, std::nullopt);
        editor.toggleBookmark(note.pageId(1));
        QCOMPARE(note.document().paper(), before);
        QCOMPARE(note.document().undoStack().count(), 0);

        editor.stepPage(1);
        QCOMPARE(editor.currentPageIndex(), 1);
        editor.zoomIn();
        // A new editor starts at 1.0, and the next step up is 1.25.
        QCOMPARE(editor.zoom(), 1.25);
    }

    void steppingThroughPages_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("to");
        QTest::newRow("next") << 0 << 1 << 1;
        QTest::newRow("previous") << 2 << -1 << 1;
        // 1 + 5 is 6, beyond the last index, so the step stops at 2. The row below gives 1 - 5 =
        // -4 and stops at 0.
        QTest::newRow("+5 on page 2 of 3") << 1 << 5 << 2;
        QTest::newRow("-5 on page 2 of 3") << 1 << -5 << 0;
        QTest::newRow("next on the last") << 2 << 1 << 2;
        // Adding this delta to index 1 overflows an int, so the limit has to be applied without
        // forming that sum as an int.
        QTest::newRow("past the int range") << 1 << std::numeric_limits<int>::max() << 2;
    }

    void steppingThroughPages()
    {
        QFETCH(int, from);
        QFETCH(int, delta);
        QFETCH(int, to);
        OpenNote note(3);
        FakeViewport viewport;
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.setViewport(&viewport);
        editor.setCurrentPage(note.pageId(from));
        QSignalSpy announced(&editor, &PaperEditor::announce);

        editor.stepPage(delta);

        QCOMPARE(editor.currentPageIndex(), to);
        // Also holds for "next on the last", where the page does not change: it is shown and
        // spoken again, so the key press gets an answer.
        QCOMPARE(viewport.shown, QStringList{note.pageId(to)});
        QCOMPARE(announced.count(), 1);
        // Indices count from 0 and the spoken number from 1, so index 2 reads "Page 3 of 3".
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("Page %1 of 3, blank, empty").arg(to + 1));
    }

    void goingToPages()
    {
        OpenNote note(2);
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy announced(&editor, &PaperEditor::announce);
        QSignalSpy changed(&editor, &PaperEditor::currentPageChanged);

        // An id that matches no page is ignored: nothing is spoken and the first page stays
        // current.
        editor.goToPage(uid("gone"));
        QCOMPARE(announced.count(), 0);
        QCOMPARE(editor.currentPageIndex(), 0);

        // No viewport: the page still becomes current and is spoken.
        editor.goToPage(note.pageId(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(editor.currentPageId(), note.pageId(1));

        // Setting the current page alone neither scrolls nor speaks.
        FakeViewport viewport;
        editor.setViewport(&viewport);
        editor.setCurrentPage(note.pageId(0));
        editor.setCurrentPage(note.pageId(0));
        // The second of the two calls names the page that is already current, so only the first
        // adds a signal to the one from before.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(announced.count(), 1);
        QVERIFY(viewport.shown.isEmpty());
    }

    void zoomSteps_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<bool>("in");
        QTest::addColumn<double>("to");
        QTest::newRow("in at 1.1") << 1.1 << true << 1.25;
        // So close to 1.25 that it counts as being there already. Going to 1.25 would be a step
        // nobody could see, so the next one, 1.5, is taken.
        QTest::newRow("in at 1.2499") << 1.2499 << true << 1.5;
        QTest::newRow("in at 1") << 1.0 << true << 1.25;
        QTest::newRow("in at 3") << 3.0 << true << 4.0;
        // The largest step. The zoom keeps its value, yet the test below still expects one call to
        // the viewport and one signal.
        QTest::newRow("in at 4") << 4.0 << true << 4.0;
        // Counts as 4 already, and with no step above it the zoom settles on exactly 4.
        QTest::newRow("in at 3.9995") << 3.9995 << true << 4.0;
        QTest::newRow("in at 0.25") << 0.25 << true << 0.5;
        QTest::newRow("out at 0.3") << 0.3 << false << 0.25;
        QTest::newRow("out at 0.25") << 0.25 << false << 0.25;
        QTest::newRow("out at 1") << 1.0 << false << 0.75;
        // The same tolerance downwards: 0.7505 counts as 0.75, so the next step is 0.5.
        QTest::newRow("out at 0.7505") << 0.7505 << false << 0.5;
        QTest::newRow("out at 1.3") << 1.3 << false << 1.25;
        QTest::newRow("out at 4") << 4.0 << false << 3.0;
    }

    void zoomSteps()
    {
        QFETCH(double, from);
        QFETCH(bool, in);
        QFETCH(double, to);
        OpenNote note(1);
        FakeViewport viewport;
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.setViewport(&viewport);
        // Sets the starting zoom as if it came from the viewport. It is not sent back there, so
        // the recorded list holds the result of the step alone.
        editor.viewportZoomed(from);
        QCOMPARE(editor.zoom(), from);
        // Attached after the starting zoom is set, so only the signal of the step is counted.
        QSignalSpy zoomed(&editor, &PaperEditor::zoomChanged);

        in ? editor.zoomIn() : editor.zoomOut();

        QCOMPARE(editor.zoom(), to);
        QCOMPARE(viewport.zooms, QList<double>{to});
        QCOMPARE(zoomed.count(), 1);
        QCOMPARE(zoomed.at(0).at(0).toDouble(), to);
    }

    void settingTheZoom_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("zoom");
        QTest::newRow("within") << 1.7 << 1.7;
        // The zoom is held between 0.25 and 4, so 9 becomes 4 and both 0.1 and 0 become 0.25.
        QTest::newRow("too far in") << 9.0 << 4.0;
        QTest::newRow("too far out") << 0.1 << 0.25;
        QTest::newRow("zero") << 0.0 << 0.25;
    }

    void settingTheZoom()
    {
        QFETCH(double, asked);
        QFETCH(double, zoom);
        OpenNote note(1);
        FakeViewport viewport;
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy zoomed(&editor, &PaperEditor::zoomChanged);

        // No viewport is attached yet: the zoom is still clamped, stored and signalled.
        editor.setZoom(asked);
        QCOMPARE(editor.zoom(), zoom);
        QCOMPARE(zoomed.count(), 1);

        // The viewport's own zoom is stored once and never handed back to it.
        editor.setViewport(&viewport);
        // Clamped the same way before it is compared. In the 9.0 row the stored zoom is already
        // 4.0, so no second signal follows.
        editor.viewportZoomed(asked);
        QCOMPARE(zoomed.count(), 1);
        editor.viewportZoomed(2.5);
        QCOMPARE(editor.zoom(), 2.5);
        QCOMPARE(zoomed.count(), 2);
        QVERIFY(viewport.zooms.isEmpty());

        // The other direction does reach the viewport, and with the clamped value: asking for 9.0
        // hands it 4.0.
        editor.setZoom(asked);
        QCOMPARE(viewport.zooms, QList<double>{zoom});
        QCOMPARE(zoomed.count(), 3);
    }

    void resettingTheZoom()
    {
        OpenNote note(1);
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy zoomed(&editor, &PaperEditor::zoomChanged);
        // Moves away from the starting zoom, so the reset has something to undo; this is the first
        // of the signals counted.
        editor.setZoom(3);

        // Without a viewport there is nothing to fit to, so the reset falls back to 1.0.
        editor.resetZoom();
        QCOMPARE(editor.zoom(), 1.0);
        QCOMPARE(zoomed.count(), 2);

        FakeViewport viewport;
        viewport.editor = &editor;
        editor.setViewport(&viewport);
        // With a viewport the reset asks it to fit, and the fake answers by calling setZoom(0.8)
        // on the editor. The single recorded zoom and the single extra signal show that 1.0 is not
        // set on the way.
        editor.resetZoom();
        QCOMPARE(viewport.fits, 1);
        QCOMPARE(editor.zoom(), viewport.fitZoom);
        QCOMPARE(viewport.zooms, QList<double>{viewport.fitZoom});
        QCOMPARE(zoomed.count(), 3);
    }

    void describingPages_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("bookmark");
        QTest::addColumn<QString>("objects");
        QTest::addColumn<QString>("text");
        // Objects by letter: s stroke, t text box, n sticky note, r shape, p picture.
        QTest::newRow("second of five") << 1 << 5 << "ruled" << "" << true << "ssst"
                                        << "Page 2 of 5, ruled, bookmarked, 3 ink strokes, 1 text box";
        QTest::newRow("empty") << 0 << 1 << "" << "" << false << "" << "Page 1 of 1, blank, empty";
        // The label is spoken after the page number and before the template, and "dot" is read as
        // "dotted".
        QTest::newRow("labelled and dotted") << 2 << 3 << "dot" << "Ideas" << false << "r"
                                             << "Page 3 of 3, Ideas, dotted, 1 shape";
        // The letters are out of order on purpose: the text lists strokes, text boxes, sticky
        // notes, shapes and pictures whatever the drawing order, each with its own singular or
        // plural.
        QTest::newRow("every kind in order") << 0 << 2 << "engineering" << "" << false << "prnttsn"
                                             << "Page 1 of 2, engineering grid, 1 ink stroke, 2 text boxes, "
                                                "2 sticky notes, 1 shape, 1 picture";
        QTest::newRow("grid") << 0 << 1 << "grid" << "" << false << "pp" << "Page 1 of 1, grid, 2 pictures";
        // A template name the editor does not know is read as blank, not spoken as it stands.
        QTest::newRow("unknown template") << 0 << 1 << "hexagons" << "" << false << "" << "Page 1 of 1, blank, empty";
    }

    void describingPages()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, templateName);
        QFETCH(QString, label);
        QFETCH(bool, bookmark);
        QFETCH(QString, objects);
        // Built by hand with no note behind it: the description depends only on the page, its
        // index and the count.
        paper::PaperPage page;
        // An empty column leaves the optional unset, which is how a page without a template or
        // label looks.
        if (!templateName.isEmpty())
            page.templateName = templateName;
        if (!label.isEmpty())
            page.label = label;
        page.bookmark = bookmark;
        int n = 0;
        // A sticky note comes from the same helper as a text box, with one more argument. Any
        // letter not tested for becomes a picture. Running numbers serve as ids, since this page
        // is never saved.
        for (const QChar kind : objects) {
            const QString id = QString::number(++n);
            if (kind == u's')
                page.objects.push_back(stroke(id, {{0, 0}, {10, 10}}));
            else if (kind == u't')
                page.objects.push_back(textBox(id, 0, 0, QStringLiteral("x")));
            else if (kind == u'n')
                page.objects.push_back(textBox(id, 0, 0, QStringLiteral("x"), QStringLiteral("yellow")));
            else if (kind == u'r')
                page.objects.push_back(rectShape(id, {0, 0, 5, 5}));
            else
                page.objects.push_back(picture(id, QStringLiteral("res"), {0, 0, 5, 5}));
        }
        QTEST(PaperEditor::describePage(page, index, count), "text");
    }

    void directionWords_data()
    {
        // The offset runs from start to end, and y grows downwards, so a positive dy points to the
        // bottom.
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("rightwards") << 100.0 << 10.0 << "left" << "right";
        QTest::newRow("leftwards") << -100.0 << 10.0 << "right" << "left";
        // Here the width is exactly twice the height, and the limit itself still counts as level,
        // so the -10 is not mentioned.
        QTest::newRow("twice as wide is level") << 20.0 << -10.0 << "left" << "right";
        QTest::newRow("downwards") << 3.0 << 90.0 << "top" << "bottom";
        QTest::newRow("upwards") << 3.0 << -90.0 << "bottom" << "top";
        QTest::newRow("twice as tall is upright") << -10.0 << 20.0 << "top" << "bottom";
        // Neither side is twice the other (50 against 60), so both directions are named, the
        // vertical one first.
        QTest::newRow("down to the right") << 50.0 << 60.0 << "top left" << "bottom right";
        QTest::newRow("up to the left") << -50.0 << -60.0 << "bottom right" << "top left";
        QTest::newRow("down to the left") << -50.0 << 40.0 << "top right" << "bottom left";
        QTest::newRow("up to the right") << 50.0 << -40.0 << "bottom left" << "top right";
        // With no direction at all the words still come out, as for a level line to the right.
        QTest::newRow("zero") << 0.0 << 0.0 << "left" << "right";
    }

    void directionWords()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        const auto [from, to] = PaperEditor::directionWords(dx, dy);
        QTEST(from, "from");
        QTEST(to, "to");
    }

    void describingShapes_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<bool>("fromInk");
        QTest::addColumn<QString>("text");
        QTest::newRow("arrow across") << "arrow" << QPointF(100, 10) << false << "Arrow from left to right";
        QTest::newRow("arrow down") << "arrow" << QPointF(50, 60) << false << "Arrow from top left to bottom right";
        // The end is above the start, so the line runs upwards. The note about ink comes last,
        // after the direction.
        QTest::newRow("line from ink") << "line" << QPointF(0, -40) << true
                                       << "Line from bottom to top, recognised from ink";
        // Has the same end point as the second arrow but gets no direction: only arrows and lines
        // are described by where they point.
        QTest::newRow("ellipse") << "ellipse" << QPointF(50, 60) << false << "Ellipse";
        QTest::newRow("diamond from ink") << "diamond" << QPointF(5, 5) << true << "Diamond, recognised from ink";
        QTest::newRow("unknown") << "star" << QPointF(5, 5) << false << "Shape";
    }

    void describingShapes()
    {
        QFETCH(QString, shape);
        QFETCH(QPointF, end);
        QFETCH(bool, fromInk);
        paper::PaperShape made;
        made.id = uid("shape");
        made.shape = shape;
        // Starting at the origin makes the end point equal to the offset, so the rows can be read
        // like those for the direction words.
        made.points = {{0, 0}, {end.x(), end.y()}};
        // An empty stroke is enough: what counts is that the source ink is present, not what it
        // contains.
        if (fromInk)
            made.sourceInk = paper::InkStroke();
        QTEST(PaperEditor::describeShape(made), "text");
        // The general call for any object must give a shape the same text as the call for shapes.
        QTEST(PaperEditor::describeObject(made), "text");
    }

    void readingOrder_data()
    {
        QTest::addColumn<double>("leftTop");
        QTest::addColumn<bool>("leftDrawnFirst");
        QTest::addColumn<QStringList>("order");
        // The other shape sits to the right, at top 100.
        QTest::newRow("half a point lower, drawn last") << 100.5 << false << QStringList{"left", "right"};
        QTest::newRow("half a point lower, drawn first") << 100.5 << true << QStringList{"left", "right"};
        QTest::newRow("half a point higher, drawn first") << 99.5 << true << QStringList{"left", "right"};
        // Tops up to a point apart count as one line and are read from left to right, although the
        // left shape is slightly lower.
        QTest::newRow("a point lower") << 101.0 << false << QStringList{"left", "right"};
        QTest::newRow("higher by two points") << 98.0 << false << QStringList{"left", "right"};
        // Two points are past that tolerance, so the higher shape on the right is read first. The
        // row with the drawing order reversed gives the same result.
        QTest::newRow("lower by two points") << 102.0 << false << QStringList{"right", "left"};
        QTest::newRow("lower by two points, drawn first") << 102.0 << true << QStringList{"right", "left"};
    }

    void readingOrder()
    {
        QFETCH(double, leftTop);
        QFETCH(bool, leftDrawnFirst);
        QFETCH(QStringList, order);
        OpenNote note(1);
        const QString left = uid("left"), right = uid("right");
        paper::PaperObject first = rectShape(right, {200, 100, 40, 40});
        paper::PaperObject last = rectShape(left, {20, leftTop, 40, 40});
        // Swaps only the order in which the two shapes are drawn; their ids and places stay with
        // them.
        if (leftDrawnFirst)
            std::swap(first, last);
        // The strokes are drawn before and between the shapes and lie far apart on the page, so
        // joining them cannot rest on drawing order or nearness.
        note.put({stroke(uid("ink one"), {{300, 300}, {320, 310}}), first, stroke(uid("ink two"), {{10, 400}, {30, 420}}),
                  last});
        const paper::PaperPage &page = note.document().paper().pages.at(0);
        const paper::GeometryContext context = note.session->inkCache().geometryContext();

        const std::vector<PaperEditor::AccessibleElement> elements = PaperEditor::accessibleElements(page, context);

        // Four objects give three elements, because all the ink on the page forms one.
        QCOMPARE(elements.size(), std::size_t(3));
        // Handwriting comes first even though both strokes lie below the shapes.
        QCOMPARE(elements[0].description, QStringLiteral("Handwriting, 2 strokes"));
        QCOMPARE(elements[0].ids, (QList<QString>{uid("ink one"), uid("ink two")}));
        // Objects 0 and 2 are the two strokes; the element's rectangle must cover both of them
        // together.
        const std::vector<paper::PaperObject> strokes{page.objects[0], page.objects[2]};
        QCOMPARE(elements[0].rect, *paper::objectsBounds(strokes, context));
        QHash<QString, QString> names{{left, "left"}, {right, "right"}};
        // value(0) gives an empty id when the list is empty, so a missing id shows up as a failed
        // comparison and not as a crash.
        QCOMPARE(names.value(elements[1].ids.value(0)), order.at(0));
        QCOMPARE(names.value(elements[2].ids.value(0)), order.at(1));
        QCOMPARE(elements[1].description, QStringLiteral("Rectangle"));
        QCOMPARE(elements[2].rect, paper::objectBounds(*note.document().object(elements[2].ids.value(0)), context));
    }

    void accessibleElementsOfOtherPages()
    {
        OpenNote note(1);
        const paper::GeometryContext context = note.session->inkCache().geometryContext();
        // A page without objects gives no elements at all, not an empty handwriting element.
        QVERIFY(PaperEditor::accessibleElements(note.document().paper().pages.at(0), context).empty());

        paper::PaperPage page;
        // The stroke is placed second on the page but is listed first below. This page belongs to
        // no document: the page and the geometry context are all the call needs.
        page.objects = {textBox(uid("box"), 10, 10, QStringLiteral("Buy milk")),
                        stroke(uid("stroke"), {{5, 5}, {9, 9}}),
                        picture(uid("pic"), QStringLiteral("res"), {10, 300, 50, 50})};
        const std::vector<PaperEditor::AccessibleElement> elements = PaperEditor::accessibleElements(page, context);
        QCOMPARE(elements.size(), std::size_t(3));
        QCOMPARE(elements[0].description, QStringLiteral("Handwriting, 1 stroke"));
        // A text box is described by its own text, while the picture after it gets only its kind.
        QCOMPARE(elements[1].description, QStringLiteral("Text box: Buy milk"));
        QCOMPARE(elements[2].description, QStringLiteral("Picture"));
        QCOMPARE(elements[2].ids, QList<QString>{uid("pic")});
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc output included after the class is defined,
// so the include below has to stay at the end.
VELM_TEST_MAIN(TestPages)

#include "tst_pages.moc"

} // namespace tst_pages
