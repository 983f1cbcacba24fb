/*
 * Checks cutting a stored paper text down to its first pages, the chunk store that holds nothing,
 * and the fake persistence and fake chunk store. Helpers build the input: journal entries, tiny
 * marked documents and seeded random papers, which are written to compact text, cut, and read back
 * to be compared page by page. Each test sets up its own store, so none depends on what another
 * left behind.
 */
#include "paper/model/storage.h"

#include "document/output.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "papersamples.h"
#include "paperstores.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <stdexcept>

namespace tst_storage {

namespace paper = velm::paper;
using velm::testing::paperstores::FakeInkChunks;
using velm::testing::paperstores::FakePersistence;

namespace {

// Asks for the note "n1" only, and keeps the journal's own order, so comparing the result checks
// the order as well as the numbers. It throws when the journal does.
QList<qint64> seqs(paper::PaperPersistence &persistence)
{
    QList<qint64> out;
    for (const auto &entry : persistence.journal("n1"))
        out.append(entry.seq);
    return out;
}

// Both ends are included: 39 to 43 gives five entries, the first with the operation {"op":39}. A
// start above the end gives none.
std::vector<paper::JournalEntry> entries(qint64 from, qint64 to)
{
    std::vector<paper::JournalEntry> out;
    for (qint64 seq = from; seq <= to; ++seq)
        out.push_back({seq, QStringLiteral("{\"op\":%1}").arg(seq)});
    return out;
}

// The marker becomes the type of the only block, so documents with different markers compare
// unequal.
velm::doc::Node doc(const QString &marker)
{
    velm::doc::Node node;
    node.type = "doc";
    velm::doc::Node block;
    block.type = marker;
    node.content.push_back(block);
    return node;
}

// Text that a scan for brackets and quotes could stumble over, written as the writer escapes it.
QString awkwardText(QRandomGenerator &random)
{
    // Pieces are joined without a separator, so a backslash can land right before a quote and the
    // writer has to escape both.
    static const QStringList pieces = {
        QStringLiteral("]"),  QStringLiteral("}"),          QStringLiteral("{\"content\":["),
        QStringLiteral("\""), QStringLiteral("\\"),         QStringLiteral("\\\""),
        QStringLiteral("é"),  QStringLiteral("\U0001F58A"), QStringLiteral("a,b"),
        QStringLiteral(" ")};
    QString out;
    // One to six pieces, so the text is never empty.
    const int count = 1 + int(random.bounded(6));
    for (int i = 0; i < count; ++i)
        out += pieces.at(int(random.bounded(pieces.size())));
    return out;
}

velm::doc::Node textParagraph(const QString &text)
{
    velm::doc::Node run;
    run.type = QStringLiteral("text");
    run.text = text;
    velm::doc::Node paragraph;
    paragraph.type = QStringLiteral("paragraph");
    paragraph.content.push_back(run);
    return paragraph;
}

// A paper of a few pages, each with a few strokes and text boxes whose texts and labels hold
// brackets, quotes and escapes.
velm::doc::Node randomPaperDocument(QRandomGenerator &random, int pages)
{
    using namespace velm::testing::papersamples;
    velm::doc::Node document = paper::newDocument();
    // A copy: the changes below reach the document only when the block is written back at the end.
    paper::Paper held = *paper::readPaper(*paper::paperBlock(document));
    int id = 100;
    const auto nextId = [&id] {
        // Pads the counter to twelve digits, so the first id ends in 000000000101. Pages and
        // objects share the counter, which keeps ids unique within a document.
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(++id, 12, 10, QLatin1Char('0'));
    };
    // Drops whatever pages a new document brings, so that the count is exactly the one asked for.
    held.pages.clear();
    for (int p = 0; p < pages; ++p) {
        std::vector<paper::PaperObject> objects;
        // Zero to four objects, so pages that are empty from the start occur too.
        const int count = int(random.bounded(5));
        for (int o = 0; o < count; ++o) {
            if (random.bounded(2) == 0) {
                const double y = 50 + 10 * o;
                objects.emplace_back(
                    inlineStroke(nextId(), {QPointF(10, y), QPointF(60, y + 5), QPointF(90, y)}));
            } else {
                paper::PaperTextBox box;
                box.id = nextId();
                box.x = 20;
                box.y = 30 * o;
                box.content.push_back(textParagraph(awkwardText(random)));
                objects.emplace_back(box);
            }
        }
        paper::PaperPage page = pageOf(nextId(), std::move(objects));
        // Labels outlive the cut, so they put brackets and quotes into the part of a page that
        // must be kept.
        if (random.bounded(2) == 0)
            page.label = awkwardText(random);
        held.pages.push_back(std::move(page));
    }
    *paper::paperBlock(document) = paper::writePaper(held);
    return document;
}

// Text that does not parse, has no paper block or has an unreadable one gives an empty paper. That
// never equals an expected paper here, which has at least one page, so a broken result fails the
// comparison.
paper::Paper readBack(const QByteArray &text)
{
    const velm::doc::ParseResult parsed = velm::doc::parseBytes(text);
    if (!parsed.document)
        return {};
    const velm::doc::Node *block = paper::paperBlock(*parsed.document);
    return block ? paper::readPaper(*block).value_or(paper::Paper{}) : paper::Paper{};
}

// Texts that are no paper's stored text; with their unbalanced brackets out here, where moc
// does not read them.
std::vector<std::pair<const char *, QByteArray>> otherTexts()
{
    return {
        {"two blocks", R"({"content":[{"type":"paragraph"},{"type":"paragraph"}],"type":"doc"})"},
        {"no blocks", R"({"content":[],"type":"doc"})"},
        {"a block without content", R"({"content":[{"type":"paper"}],"type":"doc"})"},
        {"cut short",
         R"({"content":[{"attrs":{"id":"p"},"content":[{"content":[],"type":"paperPage"},{"content":[)"},
        {"something after it", R"({"content":[{"content":[{},{}]}]} [])"},
        {"an unended string", R"({"content":[{"content":[{"attrs":{"label":"]}"}},{)"},
        {"no document", "[1, 2]"},
    };
}

} // namespace

class TestStorage : public QObject {
    Q_OBJECT

private slots:
    // Seeded: the first pages come out whole, every later page as it was but without its
    // objects, and nothing else changes; a note of no more pages than asked for gives nothing.
    void firstPagesOnlyKeepsEverythingButTheLaterObjects()
    {
        // One generator runs through the rounds: adding or removing a draw anywhere in the helpers
        // changes every document after it.
        QRandomGenerator random(20261230);
        for (int round = 0; round < 40; ++round) {
            const int pages = 1 + int(random.bounded(7));
            const velm::doc::Node document = randomPaperDocument(random, pages);
            const QByteArray text = velm::doc::compactText(document);
            // The expected papers derive from the text read back, not from the document built
            // above, so a change made by writing and reading alone does not count as a difference.
            const paper::Paper whole = readBack(text);
            QCOMPARE(whole.pages.size(), std::size_t(pages));
            // Runs up to the page count itself: with three pages, 0, 1 and 2 must give a text and
            // 3 must give nothing.
            for (int first = 0; first <= pages; ++first) {
                const std::optional<QByteArray> part = paper::withFirstPagesOnly(text, first);
                if (first >= pages) {
                    QVERIFY(!part);
                    continue;
                }
                QVERIFY2(part, qPrintable(QStringLiteral("round %1, %2 first pages").arg(round).arg(first)));
                paper::Paper expected = whole;
                // The later pages stay in the list with their ids and labels; of five pages with
                // two asked for, the last three lose their objects.
                for (int p = first; p < pages; ++p)
                    expected.pages[std::size_t(p)].objects.clear();
                QVERIFY2(readBack(*part) == expected, part->constData());
            }
        }
    }

    void firstPagesOnlyRefusesOtherTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        for (const auto &[name, text] : otherTexts())
            QTest::newRow(name) << text;
    }

    void firstPagesOnlyRefusesOtherTexts()
    {
        QFETCH(QByteArray, text);
        // One page is asked for, while the text with something after it has two inner entries, so
        // the page count alone would not explain its refusal.
        QVERIFY(!paper::withFirstPagesOnly(text, 1));
    }

    void unavailableChunksAnswerNothing()
    {
        paper::UnavailableInkChunks store;
        // The calls go through the interface, as a caller holding any chunk store would make them.
        paper::InkChunkStore &asStore = store;
        QVERIFY(!asStore.put({QByteArray("a"), QByteArray("b")}));
        QVERIFY(!asStore.put({}));
        QVERIFY(!asStore.get("chunk-1"));
        QVERIFY(!asStore.get(""));
    }

    // Batches arrive out of order and share the number 3: the journal comes back sorted, and the
    // later entry replaces the earlier.
    void appendingKeepsOneEntryPerSeq()
    {
        FakePersistence persistence;
        persistence.appendJournal("n1", {{3, "three"}, {1, "one"}});
        persistence.appendJournal("n1", {{2, "two"}, {3, "THREE"}});
        const auto journal = persistence.journal("n1");
        // Guards the index below, since a failed comparison leaves the test.
        QCOMPARE(journal.size(), size_t(3));
        QCOMPARE(seqs(persistence), (QList<qint64>{1, 2, 3}));
        QCOMPARE(journal[2].opJson, QStringLiteral("THREE"));
    }

    void saveCutsTheJournalUpToItsLimit_data()
    {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<QList<qint64>>("left");
        QTest::newRow("no limit") << std::optional<qint64>() << QList<qint64>{39, 40, 41, 42, 43};
        // The limit itself is cut too: 41 removes 39, 40 and 41. No limit at all cuts nothing.
        QTest::newRow("41") << std::optional<qint64>(41) << QList<qint64>{42, 43};
        QTest::newRow("below every entry") << std::optional<qint64>(10) << QList<qint64>{39, 40, 41, 42, 43};
        QTest::newRow("beyond every entry") << std::optional<qint64>(99) << QList<qint64>{};
    }

    void saveCutsTheJournalUpToItsLimit()
    {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(QList<qint64>, left);
        FakePersistence persistence;
        persistence.appendJournal("n1", entries(39, 43));
        const auto outcome = persistence.saveBase("n1", doc("paper"), 1, limit);
        // Saving on revision 1 answers 2.
        QCOMPARE(outcome.revision, std::optional<int>(2));
        QVERIFY(!outcome.merged);
        QCOMPARE(seqs(persistence), left);
        QCOMPARE(persistence.loadBase("n1").document, doc("paper"));
    }

    void aFailedSaveLeavesTheJournal()
    {
        FakePersistence persistence;
        persistence.appendJournal("n1", entries(40, 42));
        persistence.failSave = true;
        // Caught by hand rather than with the macro, because the message is compared too.
        try {
            persistence.saveBase("n1", doc("other"), 1, 41);
            QFAIL("the save did not throw");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("saveBase failed"));
        }
        // A limit of 41 would have left only 42, so three entries show that nothing was cut. The
        // attempt is still counted.
        QCOMPARE(seqs(persistence), (QList<qint64>{40, 41, 42}));
        QCOMPARE(persistence.revision, 1);
        QCOMPARE(persistence.saveCalls, 1);
    }

    void aMergedSaveAnswersTheMergedDocument()
    {
        FakePersistence persistence;
        persistence.revision = 4;
        // The merged base brings its own revision: the save on 4 answers 6, not 5, and later loads
        // see 6 as well.
        persistence.mergeOnSave = paper::PaperPersistence::Base{doc("merged"), 6};
        const auto outcome = persistence.saveBase("n1", doc("mine"), 4, std::nullopt);
        QVERIFY(outcome.merged);
        QCOMPARE(outcome.merged->document, doc("merged"));
        QCOMPARE(outcome.revision, std::optional<int>(6));
        QCOMPARE(persistence.loadBase("n1").revision, 6);
    }

    void failuresThrowWithTheirText()
    {
        FakePersistence persistence;
        persistence.failLoad = persistence.failJournal = persistence.failAppend = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, persistence.loadBase("n1"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, persistence.journal("n1"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, persistence.appendJournal("n1", entries(1, 1)));
        // The journal must be readable again before it can be shown that the failed append stored
        // nothing.
        persistence.failJournal = false;
        QCOMPARE(seqs(persistence), QList<qint64>{});
        QCOMPARE(persistence.appendCalls, 1);
    }

    void fakeChunksCountAndRefuse()
    {
        FakeInkChunks store;
        const auto id = store.put({QByteArray("x")});
        QCOMPARE(id, std::optional<QString>("chunk-1"));
        QCOMPARE(store.get(*id), std::optional<std::vector<QByteArray>>({QByteArray("x")}));
        QVERIFY(!store.get("missing"));
        store.refused.insert(*id);
        QVERIFY(!store.get(*id));
        // The id is still among the refused ones, so this also shows that throwing goes before
        // refusing.
        store.throwing.insert(*id);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.get(*id));
        store.refusePut = true;
        QVERIFY(!store.put({QByteArray("y")}));
        // Refused and throwing calls count as well: two puts, and four gets including the missing
        // id.
        QCOMPARE(store.putCalls, 2);
        QCOMPARE(store.getCalls, 4);
    }
};

VELM_TEST_GUILESS_MAIN(TestStorage)

#include "tst_storage.moc"

} // namespace tst_storage
