#include "paper/model/document.h"

#include "document/json.h"
#include "paper/model/papers.h"
#include "paperedits.h"
#include "paperfixture.h"
#include "paperops.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_editproperties {

namespace po = velm::testing::paperops;
namespace pe = velm::testing::paperedits;
using velm::doc::Node;
using velm::paper::PaperDocument;
using velm::paper::ops::Op;
using Placements = QHash<QString, std::optional<QString>>;

namespace {

quint32 seedOfTheRun()
{
    const QByteArray given = qgetenv("VELMORA_PAPER_SEED");
    const quint32 seed = given.isEmpty() ? QRandomGenerator::global()->generate() : given.toUInt();
    qInfo("seed %u (VELMORA_PAPER_SEED repeats it)", seed);
    return seed;
}

// What a log of local edits holds: the operations in order and where inserts were placed.
struct Log {
    std::vector<Op> ops;
    Placements placedAbove;
    // The inserted object and the object it was placed directly above.
    std::vector<std::pair<QString, QString>> inserts;
};

// The journal text of a change's operations, written and read back as the autosave and the
// opening of a note do.
std::vector<Op> throughJournal(const std::vector<Op> &ops)
{
    std::vector<velm::paper::JournalEntry> entries;
    for (const Op &op : ops)
        entries.push_back({qint64(entries.size() + 1), QString::fromUtf8(velm::json::compact(velm::paper::ops::toJson(op)))});
    return pe::journalOps(entries);
}

QString pageOf(const Node &paper, const QString &objectId)
{
    for (const Node &page : paper.content) {
        for (const Node &object : page.content) {
            if (velm::paper::nodeId(object) == objectId)
                return velm::paper::nodeId(page);
        }
    }
    return {};
}

// Whether above sits directly on top of below on one page.
bool directlyAbove(const Node &paper, const QString &above, const QString &below)
{
    for (const Node &page : paper.content) {
        for (std::size_t i = 1; i < page.content.size(); ++i) {
            if (velm::paper::nodeId(page.content[i]) == above)
                return velm::paper::nodeId(page.content[i - 1]) == below;
        }
    }
    return false;
}

// Edits that touch only the given objects: inserts each placed directly above an object of
// the set that no edit deletes, deletes, restyles and moves.
Log disjointLog(const Node &base, const QStringList &own, QRandomGenerator &random, pe::Ids &ids)
{
    PaperDocument document(base);
    Log log;
    document.subscribe([&log](const PaperDocument::Change &change) {
        log.ops.insert(log.ops.end(), change.ops.begin(), change.ops.end());
        log.placedAbove.insert(change.placedAbove);
    });
    QStringList anchors, deletable, alive;
    for (const QString &id : own) {
        (random.bounded(2) ? anchors : deletable).append(id);
        alive.append(id);
    }
    const int edits = 1 + int(random.bounded(6));
    for (int e = 0; e < edits; ++e) {
        switch (random.bounded(4)) {
        case 0: {
            if (anchors.isEmpty())
                break;
            const QString anchor = anchors.takeAt(random.bounded(int(anchors.size())));
            const QString page = pageOf(document.paperNode(), anchor);
            const Node *pageNode = document.pageNode(page);
            qint32 position = 0;
            for (const Node &object : pageNode->content) {
                ++position;
                if (velm::paper::nodeId(object) == anchor)
                    break;
            }
            auto stroke = *velm::paper::readStroke(velm::testing::paper::strokeAttrs());
            stroke.id = ids.next();
            document.commit(QStringLiteral("Draw"),
                            {velm::paper::ops::insert(*pageNode, {velm::paper::writeObject(stroke)}, position)});
            log.inserts.emplace_back(*stroke.id, anchor);
            break;
        }
        case 1:
            if (!deletable.isEmpty()) {
                const QString gone = deletable.takeAt(random.bounded(int(deletable.size())));
                alive.removeAll(gone);
                document.deleteObjects({gone}, QStringLiteral("Delete"));
            }
            break;
        case 2:
            if (!alive.isEmpty())
                document.restyle({alive.at(random.bounded(int(alive.size())))}, QStringLiteral("#0000FF"), 4.0, 0.5);
            break;
        default:
            if (!alive.isEmpty())
                document.transform({alive.at(random.bounded(int(alive.size())))},
                                   velm::paper::Affine{1, 0, 0, 1, double(random.bounded(30)), 5}, QStringLiteral("Move"));
            break;
        }
    }
    return log;
}


// Operations for the next step: those of a random edit on a copy of the document, or one that
// reaches across pages: an insert that takes an id some page already holds, an update of an
// object anywhere, a page deleted or moved.
std::vector<Op> nextOps(const PaperDocument &document, QRandomGenerator &random, pe::Ids &ids)
{
    const velm::paper::Paper &paper = document.paper();
    const QString page = paper.pages.at(random.bounded(int(paper.pages.size()))).id;
    QStringList objects;
    for (const auto &each : paper.pages) {
        for (const auto &object : each.objects)
            objects.append(object.id());
    }
    const QString some = objects.isEmpty() ? ids.next() : objects.at(random.bounded(int(objects.size())));
    switch (random.bounded(6)) {
    case 0: {
        auto stroke = *velm::paper::readStroke(velm::testing::paper::strokeAttrs());
        stroke.id = random.bounded(2) ? some : ids.next();
        return {velm::paper::ops::insertItems(page, {{qint32(random.bounded(-1, 4)), velm::paper::writeObject(stroke)}})};
    }
    case 1:
        return {velm::paper::ops::update(some, QJsonObject{{"color", "#445566"}})};
    case 2:
        return {velm::paper::ops::deletePage(page), velm::paper::ops::movePage(page, 0)};
    case 3: {
        Node copy = *document.pageNode(page);
        copy.attrs->insert(QStringLiteral("id"), random.bounded(2) ? ids.next() : some);
        return {velm::paper::ops::insertPage(qint32(random.bounded(5)), copy)};
    }
    default: {
        PaperDocument scratch(document.toNode());
        std::vector<Op> ops;
        scratch.subscribe([&ops](const PaperDocument::Change &change) { ops = change.ops; });
        pe::randomEdit(scratch, random, ids);
        return ops;
    }
    }
}

Node applied(const Node &base, const std::vector<Op> &ops)
{
    PaperDocument document(base);
    document.replay(ops);
    return document.toNode();
}

} // namespace

class TestEditProperties : public QObject {
    Q_OBJECT

private slots:
    void theJournalReplaysToTheLivePaper()
    {
        QRandomGenerator random(seedOfTheRun());
        for (int run = 0; run < 40; ++run) {
            pe::Ids ids(1);
            const Node base = pe::randomPaperDocument(random, ids);
            PaperDocument document(base);
            std::vector<Op> journal;
            document.subscribe([&journal](const PaperDocument::Change &change) {
                if (change.kind != PaperDocument::Change::Kind::edit)
                    return;
                const std::vector<Op> read = throughJournal(change.ops);
                QCOMPARE(read.size(), change.ops.size());
                journal.insert(journal.end(), read.begin(), read.end());
            });
            for (int e = 0; e < 40; ++e) {
                pe::randomEdit(document, random, ids);
                // Every commit, undo and redo leaves a paper the parser takes as it is.
                QVERIFY2(po::parseError(document.paperNode()).isEmpty(), qPrintable(po::parseError(document.paperNode())));
            }
            const Node replayed = applied(base, journal);
            QVERIFY2(po::parseError(replayed.content.front()).isEmpty(), qPrintable(po::parseError(replayed.content.front())));
            QVERIFY2(replayed == document.toNode(),
                     qPrintable(po::layout(replayed.content.front()) + QStringLiteral(" against ") +
                                po::layout(document.paperNode())));
        }
    }

    // The document applies operations with the pages they cannot reach set aside; the result,
    // the inverse and the refusals are those of applying them to the whole node.
    void theDocumentAppliesAsTheWholeNodeWould()
    {
        QRandomGenerator random(seedOfTheRun());
        int refused = 0;
        for (int run = 0; run < 40; ++run) {
            pe::Ids ids(1);
            PaperDocument document(pe::randomPaperDocument(random, ids));
            for (int step = 0; step < 25; ++step) {
                const std::vector<Op> ops = nextOps(document, random, ids);
                const bool lenient = random.bounded(2);
                const Node before = document.paperNode();
                std::optional<velm::paper::ops::Applied> plain;
                QString plainError;
                try {
                    plain = velm::paper::ops::apply(ops, before, lenient);
                } catch (const velm::paper::ops::OpError &e) {
                    plainError = QString::fromUtf8(e.what());
                }
                try {
                    const auto result = document.apply(ops, lenient);
                    QVERIFY2(plain, qPrintable(po::describe(ops) + " " + plainError));
                    QVERIFY2(document.paperNode() == plain->paper, po::describe(ops).constData());
                    QVERIFY(result.inverse == plain->inverse);
                } catch (const velm::paper::ops::OpError &e) {
                    QVERIFY2(!plain, po::describe(ops).constData());
                    QCOMPARE(QString::fromUtf8(e.what()), plainError);
                    QVERIFY(document.paperNode() == before);
                    ++refused;
                }
                const auto read = velm::paper::readPaper(document.paperNode());
                QVERIFY(read && *read == document.paper());
            }
        }
        QVERIFY2(refused > 10, "too few refusals to test anything");
    }

    void disjointLogsRebaseEitherWay()
    {
        QRandomGenerator random(seedOfTheRun());
        int inserts = 0;
        for (int run = 0; run < 100; ++run) {
            pe::Ids ids(1);
            const Node base = pe::randomPaperDocument(random, ids);
            QStringList mine, theirs;
            for (const Node &page : base.content.front().content) {
                for (const Node &object : page.content)
                    (random.bounded(2) ? mine : theirs).append(velm::paper::nodeId(object));
            }
            const Log local = disjointLog(base, mine, random, ids);
            const Log remote = disjointLog(base, theirs, random, ids);
            const Node localDone = applied(base, local.ops);
            const Node remoteDone = applied(base, remote.ops);

            PaperDocument one(base);
            one.rebaseSaved(remoteDone, local.ops, local.placedAbove);
            PaperDocument other(base);
            other.rebaseSaved(localDone, remote.ops, remote.placedAbove);
            const QString context = po::describe(local.ops) + "\n" + po::describe(remote.ops);
            QVERIFY2(one.paperNode() == other.paperNode(),
                     qPrintable(po::layout(one.paperNode()) + QStringLiteral(" against ") +
                                po::layout(other.paperNode()) + "\n" + context));
            QVERIFY2(po::parseError(one.paperNode()).isEmpty(), qPrintable(po::parseError(one.paperNode())));
            for (const Log *log : {&local, &remote}) {
                for (const auto &[inserted, anchor] : log->inserts) {
                    QVERIFY2(directlyAbove(one.paperNode(), inserted, anchor),
                             qPrintable(po::layout(one.paperNode()) + "\n" + context));
                    ++inserts;
                }
            }
        }
        QVERIFY2(inserts > 50, "too few placed inserts to test anything");
    }
};

VELM_TEST_GUILESS_MAIN(TestEditProperties)

#include "tst_editproperties.moc"

} // namespace tst_editproperties
