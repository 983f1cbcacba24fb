/*
 * Drives a PaperDocument through its edits and checks what they leave behind: the node tree, the
 * records read from it, the undo stack and the change sent to subscribers. Fixtures build
 * documents from JSON with numbered ids, so a whole paper can be compared as a short layout text
 * such as "2:20,21,22|3:|4:". A Recorder collects the notifications, and checkStored confirms that
 * the result survives a save and a new read. Later tests cover rebasing, moving ink into chunks
 * and snapshots that share pages, and run long seeded edit sequences against a slower way to the
 * same answer.
 */
#include "paper/model/document.h"

#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperedits.h"
#include "paperops.h"
#include "paperstores.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_document {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using velm::paper::PaperDocument;
using Change = velm::paper::PaperDocument::Change;

namespace {

// The members in more come without braces and without a leading comma, which is put in here after
// the id.
QByteArray pageNumbered(int n, const QByteArrayList &objects, const QByteArray &more = {})
{
    return pf::page(objects, "{\"id\":\"" + pf::uuid(n) + "\"" + (more.isEmpty() ? QByteArray() : "," + more) + "}");
}

Node documentOf(const QByteArrayList &pages)
{
    const auto result = velm::doc::parseBytes(pf::paperDocument(pages));
    // qFail records the failure but does not end the test, so an empty Node is returned to give
    // the caller a value.
    if (!result.document)
        QTest::qFail(qPrintable(QStringLiteral("fixture refused: ") + result.error), __FILE__, __LINE__);
    return result.document.value_or(Node{});
}

// Three pages 2, 3, 4; page 2 holds pictures 20, 21, 22.
Node threePages()
{
    // Page 3 alone has attributes of its own: addPage copies some of them, and updatePage changes
    // its label. Page 4 is empty and plain.
    return documentOf({pageNumbered(2, {pf::numberedImage(20), pf::numberedImage(21), pf::numberedImage(22)}),
                       pageNumbered(3, {}, R"("template":"ruled","spacing":20,"tint":"blue","margin":true,)"
                                           R"("bookmark":true,"label":"Three","w":400,"h":500)"),
                       pageNumbered(4, {})});
}

// Strokes made here differ in their id alone. The result of readStroke is used without a check, so
// the fixture attributes must stay readable.
velm::paper::InkStroke strokeNumbered(int n)
{
    auto stroke = velm::paper::readStroke(pf::strokeAttrs());
    stroke->id = po::id(n);
    return *stroke;
}

// What a save and a later open would show: the document through the strict parser.
void checkStored(const PaperDocument &document)
{
    // A failing check returns from this helper only; the calling test is marked failed but goes
    // on. The document keeps a node tree and the records beside it, so besides the round trip
    // through JSON it is checked that reading the tree again gives those records.
    const auto parsed = velm::doc::parse(document.toNode().toJson());
    QVERIFY2(parsed.document, qPrintable(parsed.error));
    QVERIFY(*parsed.document == document.toNode());
    const auto read = velm::paper::readPaper(document.paperNode());
    QVERIFY(read);
    QVERIFY(*read == document.paper());
}

// The texts with unbalanced brackets live out here, where moc does not read them.
QByteArray pagelessDocument()
{
    // A paper block with an id but no content, so it has no page.
    return R"({"type":"doc","content":[{"type":"paper","attrs":{"id":")" + pf::uuid(1) + R"("}}]})";
}

QByteArray paperAndParagraph()
{
    // The paper in this text has a page; it is the paragraph standing beside it that makes the
    // document no Paper Note.
    return R"({"type":"doc","content":[{"type":"paper","attrs":{"id":")" + pf::uuid(1) +
           R"("},"content":[{"type":"paperPage","attrs":{"id":")" + pf::uuid(2) +
           R"(","w":612,"h":792}}]},{"type":"paragraph"}]})";
}

// Overrides giving the id numbered n, then more members.
QByteArray idOverride(int n, const QByteArray &more = {})
{
    // Here more has to begin with its own comma, unlike in pageNumbered.
    return "{\"id\":\"" + pf::uuid(n) + "\"" + more + "}";
}

// Keeps a copy of each change, so the tests can look at it after the notification is over. The
// callback holds this object's address: a Recorder must not be moved or destroyed while its
// document can still notify.
struct Recorder {
    std::vector<Change> changes;
    int subscribe(PaperDocument &document)
    {
        return document.subscribe([this](const Change &change) { changes.push_back(change); });
    }
};

} // namespace

// Each test makes its own document, so no state passes from one to the next. Slots ending in _data
// supply the rows for their namesake.
class TestDocument : public QObject {
    Q_OBJECT

private slots:
    void refusesWhatIsNoPaper_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("paper without pages") << pagelessDocument();
        QTest::newRow("paper and a paragraph") << paperAndParagraph();
        QTest::newRow("text note") << QByteArray("{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}");
    }
    void refusesWhatIsNoPaper()
    {
        QFETCH(QByteArray, json);
        try {
            PaperDocument document(po::nodeFrom(json));
            // Reached only when the constructor accepts the document. The catch takes NotPaper
            // alone, so an exception of another type also fails the test.
            QFAIL("accepted");
        } catch (const PaperDocument::NotPaper &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("not a Paper Note"));
        }
    }

    void emptyCommitChangesNothing()
    {
        PaperDocument document(threePages());
        Recorder recorder;
        recorder.subscribe(document);
        // Three ways to do nothing: no ops, an object id that no page has, and an unknown page id.
        // None may leave an undo step or wake a subscriber.
        document.commit(QStringLiteral("Nothing"), {});
        document.deleteObjects({po::id(99)}, QStringLiteral("Delete"));
        document.deletePage(po::id(99));
        QCOMPARE(document.undoStack().count(), 0);
        QVERIFY(recorder.changes.empty());
    }

    void drawPlacesOnTop_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("beneath");
        // The second column names the object that was topmost before, 22 on page 2; an empty text
        // stands for a page without objects.
        QTest::newRow("page of three") << 2 << po::id(22);
        QTest::newRow("empty page") << 4 << QString();
    }
    void drawPlacesOnTop()
    {
        QFETCH(int, page);
        QFETCH(QString, beneath);
        PaperDocument document(threePages());
        Recorder recorder;
        recorder.subscribe(document);
        // A copy, because the document's own records change with the draw and the old state is
        // needed for the comparison.
        const velm::paper::Paper before = document.paper();
        document.draw(strokeNumbered(50), po::id(page));
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        const Change &change = recorder.changes.front();
        // Pages carried over unread give the damage of comparing the whole papers.
        const velm::paper::PaperDamage whole = velm::paper::damageBetween(before, document.paper());
        QCOMPARE(change.damage.rects, whole.rects);
        QCOMPARE(change.damage.wholePages, whole.wholePages);
        QCOMPARE(change.damage.layoutChanged, whole.layoutChanged);
        QCOMPARE(change.kind, Change::Kind::edit);
        // Checked on its own because value() also gives nullopt for a missing key, which on the
        // empty page would look like the right answer.
        QVERIFY(change.placedAbove.contains(po::id(50)));
        // nullopt in the map means that nothing lies beneath the stroke.
        QCOMPARE(change.placedAbove.value(po::id(50)), beneath.isEmpty() ? std::nullopt : std::optional(beneath));
        QVERIFY(change.damage.pageIds().contains(po::id(page)));
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Draw"));
        QVERIFY(document.object(po::id(50)));
        checkStored(document);
    }

    void failingCommitChangesNothing()
    {
        PaperDocument document(threePages());
        Recorder recorder;
        recorder.subscribe(document);
        const Node before = document.paperNode();
        // The second insert repeats an id that the first one placed.
        const Node *page = document.pageNode(po::id(4));
        const Node stroke = velm::paper::writeObject(strokeNumbered(50));
        QVERIFY_THROWS_EXCEPTION(velm::paper::ops::OpError,
                                 document.commit(QStringLiteral("Draw"),
                                                 {velm::paper::ops::insert(*page, {stroke}),
                                                  velm::paper::ops::insert(*page, {stroke})}));
        QVERIFY(document.paperNode() == before);
        QCOMPARE(document.undoStack().count(), 0);
        QVERIFY(recorder.changes.empty());
        checkStored(document);
    }

    void addPage_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("copied");
        // Known page 3: the new page follows it and takes over its look. With an empty or unknown
        // id the page goes to the end with plain attributes.
        QTest::newRow("after the second") << po::id(3) << "2:20,21,22|3:|30:|4:" << true;
        QTest::newRow("no after id") << QString() << "2:20,21,22|3:|4:|30:" << false;
        QTest::newRow("unknown after id") << po::id(99) << "2:20,21,22|3:|4:|30:" << false;
    }
    void addPage()
    {
        QFETCH(QString, after);
        QFETCH(QString, layout);
        QFETCH(bool, copied);
        PaperDocument document(threePages());
        // The new id comes from the caller's function, which lets the test know it beforehand.
        const auto page = document.addPage(after, [] { return po::id(30); });
        QCOMPARE(page.id, po::id(30));
        QCOMPARE(po::layout(document.paperNode()), layout);
        const auto *made = velm::paper::findPage(document.paper(), po::id(30));
        QVERIFY(made);
        QCOMPARE(*made, page);
        if (copied) {
            // Size, template, spacing, tint and margin are carried over from page 3. Bookmark and
            // label are not, although page 3 has both.
            QCOMPARE(made->size, QSizeF(400, 500));
            QCOMPARE(made->templateName, std::optional<QString>(QStringLiteral("ruled")));
            QCOMPARE(made->spacing, std::optional<double>(20));
            QCOMPARE(made->tint, std::optional<QString>(QStringLiteral("blue")));
            QVERIFY(made->margin);
            QVERIFY(!made->bookmark);
            QVERIFY(!made->label);
        } else {
            QVERIFY(!made->templateName && !made->margin && !made->label);
        }
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Add Page"));
        checkStored(document);
    }

    void movePage_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("steps");
        // Targets outside the list are brought to its nearest end: -5 puts page 3 first and 17
        // puts it last. Index 1 is where it already stands, so that row expects no undo step.
        QTest::newRow("before the first") << -5 << "3:|2:20,21,22|4:" << 1;
        QTest::newRow("beyond the end") << 17 << "2:20,21,22|4:|3:" << 1;
        QTest::newRow("its own place") << 1 << "2:20,21,22|3:|4:" << 0;
    }
    void movePage()
    {
        QFETCH(int, target);
        QFETCH(QString, layout);
        QFETCH(int, steps);
        PaperDocument document(threePages());
        document.movePage(po::id(3), target);
        QCOMPARE(po::layout(document.paperNode()), layout);
        QCOMPARE(document.undoStack().count(), steps);
        checkStored(document);
    }

    void deletePageKeepsTheLastPage()
    {
        PaperDocument document(documentOf({pageNumbered(2, {})}));
        // A paper needs at least one page, so this request is ignored without an undo step.
        document.deletePage(po::id(2));
        QCOMPARE(document.paper().pages.size(), std::size_t(1));
        QCOMPARE(document.undoStack().count(), 0);
    }

    void restyle()
    {
        PaperDocument document(
            documentOf({pageNumbered(2, {pf::stroke(), pf::textBox(), pf::shape("{\"color\":\"#112233\"}")})}));
        Recorder recorder;
        recorder.subscribe(document);
        // 12 is the text box, which this colour change does not apply to; asked for alone it gives
        // no ops and so no change.
        document.restyle({po::id(12)}, QStringLiteral("#FF0000"), std::nullopt, std::nullopt);
        QVERIFY(recorder.changes.empty());
        // Stroke, shape and text box together make one change and one undo step, and the text box
        // is passed over.
        document.restyle({po::id(12), po::id(11), po::id(10)}, QStringLiteral("#FF0000"), std::nullopt, std::nullopt);
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Style"));
        // An update must carry the colour only. A copy of all attributes would also overwrite what
        // someone else changed in the meantime when the op is replayed elsewhere.
        for (const auto &op : recorder.changes.front().ops) {
            if (op.kind == velm::paper::ops::Op::Kind::update)
                QCOMPARE(op.after.keys(), QStringList{QStringLiteral("color")});
        }
        QCOMPARE(std::get<velm::paper::InkStroke>(*document.object(po::id(10))).color, QStringLiteral("#FF0000"));
        QCOMPARE(std::get<velm::paper::PaperShape>(*document.object(po::id(11))).color, QStringLiteral("#FF0000"));
        checkStored(document);
    }

    void updatePage_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("change");
        // The label column also picks the edit: empty sets the template of page 4 to blank, "-"
        // clears the label of page 3, other text sets it. An empty change column means that no
        // notification is expected.
        QTest::newRow("blank template") << QString() << QByteArray();
        QTest::newRow("clear label") << QStringLiteral("-") << QByteArray("{\"label\":null}");
        QTest::newRow("set label") << QStringLiteral("Notes") << QByteArray("{\"label\":\"Notes\"}");
    }
    void updatePage()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, change);
        PaperDocument document(threePages());
        Recorder recorder;
        recorder.subscribe(document);
        const QString pageId = label.isEmpty() ? po::id(4) : po::id(3);
        // Besides the wanted edit the callback adds an object and swaps the id. Both must be
        // dropped, which the checks on the op's id and on object 70 confirm.
        document.updatePage(pageId, QStringLiteral("Page"), [&](velm::paper::PaperPage &page) {
            page.objects.push_back(strokeNumbered(70));
            page.id = po::id(99);
            if (label.isEmpty())
                page.templateName = QStringLiteral("blank");
            else
                page.label = label == u"-" ? std::nullopt : std::optional(label);
        });
        if (change.isEmpty()) {
            // Page 4 has no template, and setting it to blank gives no change, so there is nothing
            // more to look at in this row.
            QVERIFY(recorder.changes.empty());
            return;
        }
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        const auto &ops = recorder.changes.front().ops;
        QCOMPARE(ops.size(), std::size_t(1));
        QCOMPARE(ops.front().kind, velm::paper::ops::Op::Kind::updatePage);
        QCOMPARE(ops.front().id, pageId);
        // The op holds the changed member and nothing else. Clearing is written as null, which
        // keeps it apart from a member that was left alone.
        QCOMPARE(velm::json::compact(ops.front().after), change);
        QVERIFY(!document.object(po::id(70)));
        checkStored(document);
    }

    void groupLabels()
    {
        PaperDocument document(threePages());
        // The undo text depends on the argument: a group id gives Group, nullopt gives Ungroup.
        document.group({po::id(20), po::id(21)}, po::id(40));
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Group"));
        document.group({po::id(20), po::id(21)}, std::nullopt);
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Ungroup"));
        checkStored(document);
    }

    void undoAndRedoADraw()
    {
        PaperDocument document(threePages());
        const Node original = document.paperNode();
        document.draw(strokeNumbered(50), po::id(2));
        const Node drawn = document.paperNode();
        Recorder recorder;
        recorder.subscribe(document);
        document.undo();
        QVERIFY(document.paperNode() == original);
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].kind, Change::Kind::edit);
        // Taking back a draw reaches subscribers as an ordinary edit with one remove op, so they
        // need no special case for undo.
        QCOMPARE(recorder.changes[0].ops.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].ops[0].kind, velm::paper::ops::Op::Kind::remove);
        document.redo();
        QVERIFY(document.paperNode() == drawn);
        QCOMPARE(recorder.changes[1].ops[0].kind, velm::paper::ops::Op::Kind::insert);
        // The redo reports the same placement as the first draw did: 50 above 22.
        QCOMPARE(recorder.changes[1].placedAbove.value(po::id(50)), std::optional<QString>(po::id(22)));
        // The fresh inverse undoes the redo again.
        document.undo();
        QVERIFY(document.paperNode() == original);
        // One step too many in each direction. This undo finds nothing left, and after the first
        // redo the second finds nothing either, so the pair ends at the drawn state.
        document.undo();
        document.redo();
        document.redo();
        QVERIFY(document.paperNode() == drawn);
        checkStored(document);
    }

    void theOldestOf501CommitsIsDropped()
    {
        PaperDocument document(threePages());
        const QString page = po::id(4);
        for (int i = 0; i < 501; ++i)
            document.draw(strokeNumbered(1000 + i), page);
        // The stack holds 500 steps, so the 501st commit pushes out the first one.
        QCOMPARE(document.undoStack().count(), 500);
        // Runs past the 500 steps on purpose. Strokes 1500 down to 1001 go, and 1000 stays because
        // its step is no longer there.
        for (int i = 0; i < 600; ++i)
            document.undo();
        QCOMPARE(po::layout(document.paperNode()), QStringLiteral("2:20,21,22|3:|4:1000"));
    }

    void unsubscribingDuringANotification()
    {
        PaperDocument document(threePages());
        QStringList calls;
        int second = 0;
        int first = 0;
        // Removes itself while its own call is still running. The id is captured by reference,
        // since it is known only after subscribe returns.
        first = document.subscribe([&](const Change &) {
            calls.append(QStringLiteral("first"));
            document.unsubscribe(first);
        });
        second = document.subscribe([&](const Change &) {
            calls.append(QStringLiteral("second"));
            // Ids count up from 1, so second + 1 is the third subscriber, which is removed before
            // its turn and never called. Its id must not be given out again: in the second draw
            // this line runs once more and would otherwise remove the one added below.
            document.unsubscribe(second + 1);
            document.subscribe([&](const Change &) { calls.append(QStringLiteral("late")); });
        });
        document.subscribe([&](const Change &) { calls.append(QStringLiteral("third")); });
        QCOMPARE(second, 2);
        document.draw(strokeNumbered(50), po::id(4));
        // The subscriber added during this round is not called in it; it hears of the next draw.
        // There another is added, which is why "late" stands only once in that list as well.
        QCOMPARE(calls, QStringList({"first", "second"}));
        calls.clear();
        document.draw(strokeNumbered(51), po::id(4));
        QCOMPARE(calls, QStringList({"second", "late"}));
    }

    // ---- Rebase, replay and moving ink ------------------------------------------------

    void rebaseKeepsPlacements_data()
    {
        QTest::addColumn<QByteArrayList>("merged");
        QTest::addColumn<QString>("layout");
        // Locally a stroke 50 was drawn on 20, 21, 22, so above 22.
        QTest::newRow("objects added beneath") << QByteArrayList{pf::numberedImage(20), pf::numberedImage(21),
                                                                 pf::numberedImage(22), pf::numberedImage(23)}
                                               << "2:20,22,50,23|3:|4:";
        // Neither 21 nor 22 exists in the new base. The delete finds nothing to do, and 50, which
        // was drawn above 22, ends above the remaining 20.
        QTest::newRow("the one beneath deleted")
            << QByteArrayList{pf::numberedImage(20)} << "2:20,50|3:|4:";
    }
    void rebaseKeepsPlacements()
    {
        QFETCH(QByteArrayList, merged);
        QFETCH(QString, layout);
        PaperDocument document(threePages());
        std::vector<velm::paper::ops::Op> local;
        QHash<QString, std::optional<QString>> placed;
        // Acts as the journal of unsaved edits: it gathers the ops in order and, for every placed
        // object, the one it lies above.
        const int journal = document.subscribe([&](const Change &change) {
            local.insert(local.end(), change.ops.begin(), change.ops.end());
            placed.insert(change.placedAbove);
        });
        document.draw(strokeNumbered(50), po::id(2));
        document.deleteObjects({po::id(21)}, QStringLiteral("Delete"));
        // Must happen before the rebase. Its notification carries the local ops again, which would
        // end up in local and spoil the count compared below.
        document.unsubscribe(journal);
        const Node base = documentOf({pageNumbered(2, merged), pageNumbered(3, {}), pageNumbered(4, {})});
        Recorder recorder;
        recorder.subscribe(document);
        document.rebaseSaved(base, local, placed);
        QCOMPARE(po::layout(document.paperNode()), layout);
        // The draw and the delete had made two steps. They fitted the old document and are dropped
        // with it.
        QCOMPARE(document.undoStack().count(), 0);
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].kind, Change::Kind::rebased);
        // Each local op is announced, even in the row where the delete of 21 had no target left.
        QCOMPARE(recorder.changes[0].ops.size(), local.size());
        checkStored(document);
    }

    void rebaseToTheBottom()
    {
        PaperDocument document(threePages());
        const auto op = velm::paper::ops::insertItems(po::id(2), {{3, velm::paper::writeObject(strokeNumbered(50))}});
        const Node base = documentOf({pageNumbered(2, {pf::numberedImage(20)}), pageNumbered(3, {})});
        QHash<QString, std::optional<QString>> placed;
        // The op says index 3, but the map says that nothing lies beneath 50. The placement wins
        // over the index, so the stroke goes under 20.
        placed.insert(po::id(50), std::nullopt);
        document.rebaseSaved(base, {op}, placed);
        QCOMPARE(po::layout(document.paperNode()), QStringLiteral("2:50,20|3:"));
        checkStored(document);
    }

    void rebaseOntoNoPaperChangesNothing()
    {
        PaperDocument document(threePages());
        document.draw(strokeNumbered(50), po::id(2));
        const Node before = document.paperNode();
        Recorder recorder;
        recorder.subscribe(document);
        const Node pageless = po::nodeFrom(pagelessDocument());
        // The refusal must come before anything is replaced: the node, the undo step of the draw
        // and the silence towards subscribers are all checked after both attempts.
        QVERIFY_THROWS_EXCEPTION(PaperDocument::NotPaper, document.rebaseSaved(pageless, {}, {}));
        QVERIFY_THROWS_EXCEPTION(PaperDocument::NotPaper, document.reload(po::nodeFrom("{\"type\":\"doc\"}")));
        QVERIFY(document.paperNode() == before);
        QCOMPARE(document.undoStack().count(), 1);
        QVERIFY(recorder.changes.empty());
    }

    void replay()
    {
        PaperDocument document(threePages());
        Recorder recorder;
        recorder.subscribe(document);
        // With no ops at all subscribers hear nothing. With ops that miss their targets, as next,
        // they get one rebased change with empty damage.
        QVERIFY(document.replay({}).isEmpty());
        QVERIFY(recorder.changes.empty());

        const auto gone = velm::paper::ops::remove(po::id(2), {po::id(99)});
        auto damage = document.replay({gone, velm::paper::ops::deletePage(po::id(98))});
        QVERIFY(damage.isEmpty());
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].kind, Change::Kind::rebased);
        QVERIFY(recorder.changes[0].damage.isEmpty());

        const auto insert = velm::paper::ops::insertItems(po::id(4), {{0, velm::paper::writeObject(strokeNumbered(50))}});
        // The op that misses does not stop the ones after it: 50 is placed on page 4 and 21 leaves
        // page 2. None of it becomes an undo step.
        damage = document.replay({gone, insert, velm::paper::ops::remove(po::id(2), {po::id(21)})});
        QCOMPARE(po::layout(document.paperNode()), QStringLiteral("2:20,22|3:|4:50"));
        QVERIFY(damage.pageIds().contains(po::id(2)));
        QVERIFY(damage.pageIds().contains(po::id(4)));
        QCOMPARE(document.undoStack().count(), 0);
        checkStored(document);
    }

    void relocateInk()
    {
        PaperDocument document(documentOf({pageNumbered(2, {pf::stroke(), pf::shapeWithSource("{}")})}));
        const auto &stroke = std::get<velm::paper::InkStroke>(*document.object(po::id(10)));
        // A placement is the inline points, a chunk's resource and an entry in it. The points are
        // copied here, as the move below takes them out of the document.
        const velm::paper::InkPlacement inline_{stroke.pts, {}, 0};
        const velm::paper::InkPlacement chunked{{}, QStringLiteral("chunk1"), 1};
        Recorder recorder;
        recorder.subscribe(document);
        QCOMPARE(document.relocateInk({}), 0);
        // Moves that no longer fit: a changed stroke and an id on no page.
        QCOMPARE(document.relocateInk({{po::id(10), {chunked, inline_}}, {po::id(99), {inline_, chunked}}}), 0);
        QVERIFY(recorder.changes.empty());

        // Object 11 is a shape whose source ink has the same points as the stroke, so the same
        // pair of placements fits both.
        QCOMPARE(document.relocateInk({{po::id(10), {inline_, chunked}}, {po::id(11), {inline_, chunked}}}), 2);
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].kind, Change::Kind::inkRelocated);
        // The ink looks the same wherever its points are kept, so nothing has to be repainted.
        QVERIFY(recorder.changes[0].damage.isEmpty());
        const QJsonObject attrs = *document.paperNode().content[0].content[0].attrs;
        QVERIFY(!attrs.contains(QStringLiteral("pts")));
        QCOMPARE(velm::json::compact(attrs.value(QStringLiteral("ink"))), QByteArray("[\"chunk1\",1]"));
        checkStored(document);
    }

    void chunkPage_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<int>("moved");
        QTest::newRow("stores") << "ok" << 3;
        QTest::newRow("refuses") << "refuse" << 0;
        QTest::newRow("throws") << "throw" << 0;
    }
    void chunkPage()
    {
        QFETCH(QString, store);
        QFETCH(int, moved);
        const QByteArray second = pf::stroke(idOverride(14));
        // Stroke 15 already refers to entry 4 of another chunk. It has no inline points and must
        // come through untouched.
        const QByteArray inChunk = pf::stroke(idOverride(15, ",\"pts\":\"<absent>\",\"ink\":[\"old\",4]"));
        PaperDocument document(documentOf({pageNumbered(2, {pf::stroke(), inChunk, second, pf::shapeWithSource("{}")})}));
        const Node before = document.paperNode();
        // Three of the four objects count: strokes 10 and 14 and the source ink of the shape.
        QCOMPARE(velm::paper::inlineInk(document.paper().pages[0]).size(), std::size_t(3));
        // Read from the copy taken before, because the document's own strokes lose their points
        // when they are moved.
        const velm::paper::PaperPage firstPage = *velm::paper::readPage(before.content[0]);
        velm::testing::paperstores::FakeInkChunks chunks;
        chunks.refusePut = store == u"refuse";
        chunks.throwOnPut = store == u"throw";
        QCOMPARE(velm::paper::chunkPage(po::id(2), document, chunks), moved);
        QCOMPARE(velm::paper::chunkPage(po::id(99), document, chunks), 0);
        if (moved == 0) {
            // A store that refuses and one that throws have the same effect: no ink is moved and
            // the strokes keep their points, so no drawing is lost.
            QVERIFY(document.paperNode() == before);
            return;
        }
        QCOMPARE(chunks.chunks.size(), 1);
        const QString resource = chunks.chunks.keys().front();
        QCOMPARE(chunks.chunks.value(resource).size(), std::size_t(3));
        const auto &objects = document.paper().pages[0].objects;
        // Entries are numbered in the order of the page and pass over ink that is in a chunk
        // already: object 0 gets 0, object 2 gets 1 and the shape's source ink gets 2.
        QCOMPARE(std::get<velm::paper::InkStroke>(objects[0]).inkEntry, 0);
        QCOMPARE(std::get<velm::paper::InkStroke>(objects[1]).inkResource, QStringLiteral("old"));
        QCOMPARE(std::get<velm::paper::InkStroke>(objects[2]).inkEntry, 1);
        QCOMPARE(std::get<velm::paper::PaperShape>(objects[3]).sourceInk->inkEntry, 2);
        QCOMPARE(std::get<velm::paper::PaperShape>(objects[3]).sourceInk->inkResource, resource);
        QVERIFY(velm::paper::inlineInk(document.paper().pages[0]).empty());
        // The chunk holds the points the strokes had.
        const auto &stroke = std::get<velm::paper::InkStroke>(firstPage.objects[0]);
        // The chunk holds the decoded points, while the stroke's attribute is their base64 text.
        QCOMPARE(chunks.chunks.value(resource)[0], *velm::ink::decodeBase64(stroke.pts));
        // Running it again finds no inline ink and moves nothing, so it can be repeated freely.
        QCOMPARE(velm::paper::chunkPage(po::id(2), document, chunks), 0);
        checkStored(document);
    }

    void chunkPageRefusesBrokenPoints()
    {
        PaperDocument document(documentOf({pageNumbered(2, {pf::stroke()})}));
        velm::paper::InkStroke broken = strokeNumbered(50);
        // Points that cannot be decoded must be found before the store is asked, hence the check
        // that there was no put call.
        broken.pts = QStringLiteral("not base64!");
        document.draw(broken, po::id(2));
        velm::testing::paperstores::FakeInkChunks chunks;
        QCOMPARE(velm::paper::chunkPage(po::id(2), document, chunks), 0);
        QCOMPARE(chunks.putCalls, 0);
    }

    // A save's snapshot shares the pages no change reached since the snapshot before: after a
    // stroke on one page only that stroke is copied, the page's copy staying shared, and after a
    // nudge only the nudged page is copied again.
    void aSnapshotSharesThePagesNoChangeReached()
    {
        PaperDocument document(documentOf({pageNumbered(2, {pf::numberedImage(20), pf::numberedImage(21)}),
                                           pageNumbered(3, {pf::numberedImage(30)}),
                                           pageNumbered(4, {pf::numberedImage(40)})}));
        const auto first = document.snapshot();
        const auto again = document.snapshot();
        // The pages are held through pointers, and these comparisons are of pointers: equal means
        // the very same copy, not just equal contents.
        for (std::size_t p = 0; p < 3; ++p)
            QCOMPARE(again->pages[p], first->pages[p]);

        document.draw(strokeNumbered(50), po::id(3));
        const auto drawn = document.snapshot();
        QCOMPARE(drawn->pages[0], first->pages[0]);
        QCOMPARE(drawn->pages[1], first->pages[1]);
        QCOMPARE(drawn->pages[2], first->pages[2]);
        // The shared copy of page 3 still has picture 30 alone. The stroke is kept beside it in
        // added, which is indexed by page, so page index 1 makes a list of two.
        QCOMPARE(drawn->pages[1]->content.size(), std::size_t(1));
        QCOMPARE(drawn->added.size(), std::size_t(2));
        QCOMPARE(drawn->added[1].size(), std::size_t(1));
        QCOMPARE(velm::paper::nodeId(*drawn->added[1].front()), po::id(50));
        QCOMPARE(velm::json::compact(drawn->toNode().toJson()), velm::json::compact(document.toNode().toJson()));
        // A second stroke adds its own copy to the first's.
        document.draw(strokeNumbered(51), po::id(3));
        const auto again2 = document.snapshot();
        QCOMPARE(again2->pages[1], first->pages[1]);
        QCOMPARE(again2->added[1].size(), std::size_t(2));
        // The copy of stroke 50 is shared between the two snapshots; only 51 was copied for the
        // second.
        QCOMPARE(again2->added[1].front(), drawn->added[1].front());
        document.undo();
        const auto undone = document.snapshot();
        // Taking a stroke away cannot be told by adding to the old copy, so the page is copied
        // afresh: it now holds 30 and 50, and nothing is left beside it.
        QVERIFY(undone->pages[1] != first->pages[1]);
        QVERIFY(undone->added.size() < 2 || undone->added[1].empty());
        QCOMPARE(undone->pages[1]->content.size(), std::size_t(2));

        // A shift by 5 in both directions on the first page. The other two pages keep the copies
        // they had, page index 1 the one made after the undo.
        document.transform({po::id(20)}, velm::paper::Affine{1, 0, 0, 1, 5, 5}, QStringLiteral("Move"));
        const auto nudged = document.snapshot();
        QVERIFY(nudged->pages[0] != drawn->pages[0]);
        QCOMPARE(nudged->pages[1], undone->pages[1]);
        QCOMPARE(nudged->pages[2], drawn->pages[2]);
        QCOMPARE(velm::json::compact(nudged->toNode().toJson()), velm::json::compact(document.toNode().toJson()));
        // What a snapshot holds stays as it was taken.
        QCOMPARE(velm::json::compact(first->pages[0]->toJson()),
                 velm::json::compact(again->pages[0]->toJson()));
        // The first snapshot still has picture 20 where it was, so it no longer equals the live
        // page.
        QVERIFY(!(*first->pages[0] == document.paperNode().content[0]));
    }

    // Whatever changed in between, a snapshot holds exactly the document: seeded random edits,
    // undo and redo, page edits, ink moved into chunks and rebases onto an earlier document.
    void aSnapshotIsTheDocument_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 40; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void aSnapshotIsTheDocument()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        velm::testing::paperedits::Ids ids(1);
        PaperDocument document(velm::testing::paperedits::randomPaperDocument(random, ids));
        velm::testing::paperstores::FakeInkChunks chunks;
        // The base for later rebases. It is replaced by the current document now and then, so a
        // rebase goes back by a varying number of edits.
        Node earlier = document.toNode();
        const auto same = [&document](const velm::paper::DocumentSnapshot &taken) {
            return velm::json::compact(taken.toNode().toJson()) == velm::json::compact(document.toNode().toJson());
        };
        QVERIFY(same(*document.snapshot()));
        for (int step = 0; step < 120; ++step) {
            // Of 24 values one moves ink into a chunk, one rebases and one renews the base; the
            // other 21 make a random edit.
            const quint32 what = random.bounded(24u);
            if (what == 0) {
                const auto &pages = document.paper().pages;
                velm::paper::chunkPage(pages.at(random.bounded(int(pages.size()))).id, document, chunks);
            } else if (what == 1) {
                // No local ops are passed, so everything done since the base was taken is dropped
                // at once.
                document.rebaseSaved(earlier, {}, {});
            } else if (what == 2) {
                earlier = document.toNode();
            } else {
                velm::testing::paperedits::randomEdit(document, random, ids);
            }
            // Only about one step in three is followed by a snapshot, so that several changes pile
            // up between two of them.
            if (random.bounded(3u) == 0)
                QVERIFY2(same(*document.snapshot()), qPrintable(QStringLiteral("step %1").arg(step)));
        }
        QVERIFY(same(*document.snapshot()));
    }

    // The same on a page of 4,900 strokes, where a snapshot shares every page the edits since the
    // last one left alone and copies only the strokes drawn on top: strokes drawn on top and
    // under others, deleted and moved, pages added and deleted, undo and redo, ink moved into a
    // chunk, snapshots taken at random points, and each one's canonical text is the whole
    // document's.
    void aSnapshotOfADensePageIsTheDocument_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 4; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void aSnapshotOfADensePageIsTheDocument()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        PaperDocument document(documentOf({pageNumbered(2, {}), pageNumbered(3, {pf::numberedImage(30)})}));
        std::vector<velm::paper::PaperObject> strokes;
        // These ids start at 100000 and those of later objects at 200000, which keeps the two
        // ranges apart.
        for (int i = 0; i < 4900; ++i)
            strokes.emplace_back(strokeNumbered(100000 + i));
        document.addObjects(strokes, po::id(2), QStringLiteral("Paste"));
        // Otherwise a run of undos could take the whole paste back and leave the page nearly
        // empty.
        document.undoStack().clear();
        velm::testing::paperstores::FakeInkChunks chunks;
        int next = 200000;
        const auto same = [&document](const velm::paper::DocumentSnapshot &taken) {
            return velm::doc::compactText(taken.toNode()) == velm::doc::compactText(document.toNode());
        };
        // Picks a page of its own, which need not be the one the step chose, and returns up to
        // most ids. An id may come twice, and an empty page gives an empty list.
        const auto someStrokes = [&](int most) {
            const auto &pages = document.paper().pages;
            const auto &page = pages.at(random.bounded(int(pages.size())));
            QStringList ids;
            for (int k = 1 + int(random.bounded(most)); k > 0 && !page.objects.empty(); --k)
                ids.append(page.objects.at(random.bounded(int(page.objects.size()))).id());
            return ids;
        };
        QVERIFY(same(*document.snapshot()));
        for (int step = 0; step < 60; ++step) {
            const auto &pages = document.paper().pages;
            // The id is copied, since the edits below change the pages that it is read from.
            const QString pageId = pages.at(random.bounded(int(pages.size()))).id;
            switch (random.bounded(11)) {
            case 0:
            case 1:
                document.draw(strokeNumbered(next++), pageId);
                break;
            case 9: {
                // Drawn in under older strokes, as a paste below them puts it.
                const velm::doc::Node *page = document.pageNode(pageId);
                // One more than the number of objects is the bound, so the stroke can go at the
                // bottom, between others or on top.
                const qint32 at = qint32(random.bounded(int(page->content.size()) + 1));
                document.commit(QStringLiteral("Draw"),
                                {velm::paper::ops::insert(*page, {velm::paper::writeObject(strokeNumbered(next++))}, at)});
                break;
            }
            case 2:
                document.deleteObjects(someStrokes(3), QStringLiteral("Erase"));
                break;
            case 3:
                document.transform(someStrokes(5),
                                   velm::paper::Affine{1, 0, 0, 1, double(random.bounded(-20, 20)),
                                                       double(random.bounded(20))},
                                   QStringLiteral("Move"));
                break;
            case 4:
                // Together with the next case this keeps the number of pages between two and four:
                // at four a page is deleted here, and at two the next case moves one instead of
                // deleting it.
                if (pages.size() < 4)
                    document.addPage(pageId, [&next] { return po::id(next++); });
                else
                    document.deletePage(pageId);
                break;
            case 5:
                if (pages.size() > 2)
                    document.deletePage(pageId);
                else
                    document.movePage(pageId, int(random.bounded(2)));
                break;
            case 6:
                document.undo();
                break;
            case 7:
                document.redo();
                break;
            case 8:
                velm::paper::chunkPage(pageId, document, chunks);
                break;
            default:
                document.arrange(someStrokes(2), velm::paper::ops::ZOrder(random.bounded(4)));
                break;
            }
            // Skipped in half of the steps, so that a snapshot also has to catch up with several
            // edits of different kinds.
            if (random.bounded(2) == 0)
                QVERIFY2(same(*document.snapshot()), qPrintable(QStringLiteral("step %1").arg(step)));
        }
        QVERIFY(same(*document.snapshot()));
    }

    // A document that keeps its page indexes and one that walks every page, given the same
    // seeded edits (strokes, deletes, page edits, undo and redo, objects moved between pages,
    // ids already taken, lenient lists, ink moved into chunks), stay the same in every respect:
    // node, records, the damage each change announces, and what fails.
    void keptIndexesAnswerAsTheWholeWalk_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 40; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void keptIndexesAnswerAsTheWholeWalk()
    {
        QFETCH(quint32, seed);
        // One of two documents that get the same edits. Each has its own generator with the same
        // seed, so both make the same choices for as long as their contents agree, and a first
        // difference shows at the step where it arises.
        struct Side {
            QRandomGenerator random;
            velm::testing::paperedits::Ids ids{1};
            std::unique_ptr<PaperDocument> document;
            velm::testing::paperstores::FakeInkChunks chunks;
            std::vector<Change> changes;
            QString failure;
        };
        Side kept;
        Side walked;
        for (Side *side : {&kept, &walked}) {
            // Seeded before the document is made, because the random document is drawn from the
            // same generator.
            side->random.seed(seed);
            side->document =
                std::make_unique<PaperDocument>(velm::testing::paperedits::randomPaperDocument(side->random, side->ids));
            side->document->subscribe([side](const Change &change) { side->changes.push_back(change); });
        }
        walked.document->setWalksEveryPage(true);
        // Checked here and at the end. If the indexes were given up, both sides would walk the
        // pages and the comparison would show nothing.
        QVERIFY(kept.document->pagesKeyed());

        const auto step = [](Side &side) {
            PaperDocument &document = *side.document;
            QRandomGenerator &random = side.random;
            const auto &pages = document.paper().pages;
            // Copies of the pages, since a commit changes the document's records while the object
            // and ids from here are still in use.
            const velm::paper::PaperPage from = pages.at(random.bounded(int(pages.size())));
            const velm::paper::PaperPage to = pages.at(random.bounded(int(pages.size())));
            // An id in use for certain: the first object's, or the page's own when it has no
            // objects.
            const QString taken = from.objects.empty() ? from.id : from.objects.front().id();
            try {
                switch (random.bounded(12u)) {
                case 0:
                    // An object moved to another page in one edit.
                    if (!from.objects.empty()) {
                        const auto &object = from.objects.back();
                        // Remove comes before insert in the same commit, as the id must be free
                        // again when the object is placed on the other page.
                        document.commit(QStringLiteral("Move"),
                                        {velm::paper::ops::remove(from.id, {object.id()}),
                                         velm::paper::ops::insert(*document.pageNode(to.id),
                                                                  {velm::paper::writeObject(object)})});
                    }
                    break;
                case 1: {
                    // A stroke with an id some page or object already has.
                    auto stroke = strokeNumbered(1);
                    // Takes the id of a page or of an object, so both kinds of clash with the ids
                    // in use are tried.
                    stroke.id = random.bounded(2u) ? to.id : taken;
                    document.draw(stroke, from.id);
                    break;
                }
                case 2: {
                    // Leniently: a removal of what is not there, then an insert with a taken id.
                    auto stroke = strokeNumbered(2);
                    stroke.id = taken;
                    auto fresh = strokeNumbered(3);
                    fresh.id = side.ids.next();
                    document.applyAndNotify(
                        std::vector<velm::paper::ops::Op>{
                            velm::paper::ops::remove(to.id, {QStringLiteral("none")}),
                            velm::paper::ops::insert(*document.pageNode(to.id), {velm::paper::writeObject(stroke),
                                                                                  velm::paper::writeObject(fresh)}),
                            velm::paper::ops::move(from.id, taken, qint32(random.bounded(4)))},
                        true);
                    break;
                }
                case 3:
                    velm::paper::chunkPage(from.id, document, side.chunks);
                    break;
                default:
                    velm::testing::paperedits::randomEdit(document, random, side.ids);
                    break;
                }
            } catch (const std::exception &e) {
                // An edit may fail here; both sides just have to fail in the same step and with
                // the same message.
                side.failure = QString::fromUtf8(e.what());
            }
        };
        const auto json = [](const PaperDocument &document) { return velm::json::compact(document.toNode().toJson()); };
        for (int n = 0; n < 150; ++n) {
            // Cleared for each step, or an old message would hide that only one side failed this
            // time.
            kept.failure.clear();
            walked.failure.clear();
            step(kept);
            step(walked);
            const QByteArray where = "step " + QByteArray::number(n);
            QCOMPARE(kept.failure, walked.failure);
            QVERIFY2(json(*kept.document) == json(*walked.document), where);
            QVERIFY2(kept.document->paper() == walked.document->paper(), where);
            // Counted by walking the pages, to be held against the number that the other document
            // keeps up to date.
            qsizetype objects = 0;
            for (const Node &page : walked.document->paperNode().content)
                objects += qsizetype(page.content.size());
            QCOMPARE(kept.document->objectCount(), objects);
            QCOMPARE(kept.document->undoStack().count(), walked.document->undoStack().count());
            QCOMPARE(kept.document->undoStack().index(), walked.document->undoStack().index());
            QCOMPARE(kept.changes.size(), walked.changes.size());
            for (std::size_t c = 0; c < kept.changes.size(); ++c) {
                const Change &a = kept.changes[c];
                const Change &b = walked.changes[c];
                QVERIFY2(a.kind == b.kind && a.placedAbove == b.placedAbove, where);
                QVERIFY2(a.damage.rects == b.damage.rects, where);
                QVERIFY2(a.damage.wholePages == b.damage.wholePages, where);
                QVERIFY2(a.damage.layoutChanged == b.damage.layoutChanged, where);
            }
            kept.changes.clear();
            walked.changes.clear();
            // A page found by id stands where the walk finds it.
            const auto placeOf = [](const PaperDocument &document, const QString &id) {
                const Node *page = document.pageNode(id);
                // Gives the index of the page as a distance between pointers. The nodes of the two
                // documents lie at different addresses, so only their indexes can be compared; -1
                // stands for not found.
                return page ? page - document.paperNode().content.data() : -1;
            };
            for (const auto &page : walked.document->paper().pages)
                QVERIFY2(placeOf(*kept.document, page.id) == placeOf(*walked.document, page.id), where);
            QVERIFY2(!kept.document->pageNode(QStringLiteral("none")), where);
        }
        QVERIFY(kept.document->pagesKeyed());
    }

    void takingTheRestGivesTheWholeNote_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("the note as it was read first") << false;
        QTest::newRow("the note changed before the rest was read") << true;
    }

    // A document made from the first pages of a note takes the rest from the whole note: it then
    // holds the whole, its indexes answer for every page, and the change announced repaints the
    // pages that gained objects (everything that differs when the note changed meanwhile).
    void takingTheRestGivesTheWholeNote()
    {
        QFETCH(bool, changedMeanwhile);
        const QByteArrayList pages = {pageNumbered(2, {pf::numberedImage(20)}),
                                      pageNumbered(3, {pf::numberedImage(30)}), pageNumbered(4, {}),
                                      pageNumbered(5, {pf::numberedImage(50), pf::numberedImage(51)})};
        const QByteArray text = velm::doc::compactText(documentOf(pages));
        // Keeps the contents of the first page only, so object 30 of the second is not there yet.
        const std::optional<QByteArray> firstText = velm::paper::withFirstPagesOnly(text, 1);
        QVERIFY(firstText);
        const auto first = velm::doc::parseBytes(*firstText);
        QVERIFY2(first.document, qPrintable(first.error));
        PaperDocument document(*first.document);
        QVERIFY(!document.object(po::id(30)));
        QByteArrayList wholePages = pages;
        // Page 2 now holds picture 21 in place of 20, so the page already shown is out of date as
        // well.
        if (changedMeanwhile)
            wholePages[0] = pageNumbered(2, {pf::numberedImage(21)});
        PaperDocument whole(documentOf(wholePages));
        // Copied beforehand because takeRest takes the pages out of whole and leaves it without
        // any, which is checked below.
        const velm::paper::Paper expected = whole.paper();
        std::vector<Change> seen;
        document.subscribe([&](const Change &change) { seen.push_back(change); });

        document.takeRest(whole, 1);
        QVERIFY(document.paper() == expected);
        QVERIFY(document.paperNode() == *velm::paper::paperBlock(documentOf(wholePages)));
        checkStored(document);
        QVERIFY(document.object(po::id(51)));
        QVERIFY(document.pageNode(pf::uuid(5)));
        // One picture on page 2, one on page 3 and two on page 5 make four, in both rows.
        QCOMPARE(document.objectCount(), qsizetype(4));
        QCOMPARE(document.undoStack().count(), 0);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen.front().kind, Change::Kind::reloaded);
        // A page can be damaged as a whole or by rectangles. Which of the two does not matter
        // here, so both are put into one set.
        QSet<QString> damaged(seen.front().damage.wholePages.begin(), seen.front().damage.wholePages.end());
        for (const QString &id : seen.front().damage.rects.keys())
            damaged.insert(id);
        // Page 4 is empty before and after and must not be listed; page 2 joins only when its
        // picture was replaced.
        QSet<QString> wanted{pf::uuid(3), pf::uuid(5)};
        if (changedMeanwhile)
            wanted.insert(pf::uuid(2));
        QCOMPARE(damaged, wanted);
        QVERIFY(whole.paper().pages.empty());
        // And it edits as the whole note would.
        document.deleteObjects({po::id(50)}, QStringLiteral("Delete"));
        QCOMPARE(document.paper().pages.back().objects.size(), std::size_t(1));
        checkStored(document);
    }

    void inlineInkSize()
    {
        velm::paper::PaperPage page;
        auto a = strokeNumbered(50);
        a.pts = QString(100000, QLatin1Char('A'));
        auto b = strokeNumbered(51);
        b.pts = QString(200000, QLatin1Char('A'));
        auto c = strokeNumbered(52);
        // Without an id this stroke adds nothing, although it has points: the sum is 100000 +
        // 200000 = 300000 characters.
        c.id.reset();
        page.objects = {a, b, c};
        QCOMPARE(velm::paper::inlineInkSize(page), 300000);
    }
};

VELM_TEST_GUILESS_MAIN(TestDocument)

#include "tst_document.moc"

} // namespace tst_document
