/*
 * Tests velm::blocks::normalize against plainPaths, a second, simpler implementation of its
 * container rules. Seeded random block lists go through both, and the resulting levels,
 * continuation and checked flags must match block by block. New ids are compared too, so both
 * sides have to ask for them in the same order, each from its own counter.
 */
#include "document/blockconversion.h"
#include "document/schema.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_normalizeids {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::Level;
using velm::blocks::LevelKind;

namespace {

velm::blocks::ToDocumentOptions countingIds()
{
    // The count is shared, so copies of the function continue one sequence, while another call of
    // countingIds starts again at n1.
    auto counter = std::make_shared<int>(0);
    return {[counter] { return QStringLiteral("n%1").arg(++*counter); }};
}

// The container paths normalize gives, found the plain way: closing a container goes through
// the whole id map for the entries that lead to it.
BlockList plainPaths(BlockList blocks, const velm::blocks::ToDocumentOptions &options)
{
    // prev is the finished path of the block before, seen holds all container ids met or handed
    // out so far, and idMap leads from an id in the input to the one now used for it.
    QList<Level> prev;
    QSet<QString> seen;
    QHash<QString, QString> idMap;
    for (Block &b : blocks) {
        const QList<Level> path = b.levels.mid(0, velm::doc::kMaxContainerDepth);
        bool continuing = b.continuation;
        bool dropped = false;
        QList<Level> next;
        for (qsizetype n = 0; n < path.size(); ++n) {
            const QString old = path.at(n).id;
            const QString mapped = idMap.value(old, old);
            if (n < prev.size() && prev.at(n).id == mapped) {
                next.append(prev.at(n));
                continue;
            }
            // An id that was used before gets a new one. For paragraphs with paths [c1], [] and
            // [c1], the empty path closes c1 and removes its entry, so the third opens n1; a
            // fourth with [c1] is mapped to n1 and stays in it.
            const QString id = seen.contains(old) ? options.newId() : old;
            seen.insert(old);
            seen.insert(id);
            idMap.insert(old, id);
            Level level = path.at(n);
            level.id = id;
            next.append(level);
            continuing = false;
            // Levels below a newly opened list are cut off.
            if (velm::blocks::isListKind(level.kind)) {
                dropped = n + 1 < path.size();
                break;
            }
        }
        continuing = continuing && !dropped && prev.size() >= next.size() && !next.isEmpty() &&
                     velm::blocks::isListKind(next.constLast().kind);
        // Only a paragraph can start a list item; another block that does not continue one loses
        // its innermost list levels.
        if (b.kind != BlockKind::paragraph && !continuing) {
            while (!next.isEmpty() && velm::blocks::isListKind(next.constLast().kind))
                next.removeLast();
        }
        // This must follow the stripping, so that checked depends on the path that is left.
        b.checked = !next.isEmpty() && next.constLast().kind == LevelKind::task && !continuing && b.checked;
        b.levels = next;
        b.continuation = continuing;
        // Just the depths past the end of the new path are closed here. An id replaced at the same
        // depth keeps its entry.
        for (qsizetype depth = next.size(); depth < prev.size(); ++depth) {
            const QString left = prev.at(depth).id;
            for (auto it = idMap.begin(); it != idMap.end();) {
                if (it.value() == left)
                    it = idMap.erase(it);
                else
                    ++it;
            }
        }
        prev = next;
    }
    return blocks;
}

} // namespace

class TestNormalizeIds : public QObject {
    Q_OBJECT

private slots:
    // Random block lists over a few reused container ids, so that containers close, reopen,
    // repeat inside themselves and are dropped with their lists.
    void pathsMatchThePlainForm_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("idCount");
        // Three ids make repeats far more frequent than twelve do, and fixed seeds make a failure
        // repeatable.
        for (quint32 seed = 1; seed <= 12; ++seed) {
            QTest::addRow("seed %u, 3 ids", seed) << seed << 3;
            QTest::addRow("seed %u, 12 ids", seed) << seed << 12;
        }
    }
    void pathsMatchThePlainForm()
    {
        QFETCH(quint32, seed);
        QFETCH(int, idCount);
        QRandomGenerator random(seed);
        BlockList blocks(400);
        for (Block &block : blocks) {
            const quint32 kind = random.bounded(4u);
            block.kind = kind == 0 ? BlockKind::heading : kind == 1 ? BlockKind::node : BlockKind::paragraph;
            // Anchors of their own, so that new ids go to containers alone, as in the plain form.
            block.anchorId = QStringLiteral("a%1").arg(&block - blocks.data());
            block.continuation = random.bounded(2u) == 0;
            block.checked = random.bounded(2u) == 0;
            for (quint32 d = random.bounded(6u); d > 0; --d) {
                Level level;
                // The cast takes 0 to 5, so these must remain valid LevelKind values.
                level.kind = LevelKind(random.bounded(6u));
                level.id = QStringLiteral("c%1").arg(random.bounded(idCount));
                block.levels.append(level);
            }
        }
        const BlockList got = velm::blocks::normalize(blocks, {}, {}, countingIds());
        const BlockList plain = plainPaths(blocks, countingIds());
        QCOMPARE(got.size(), plain.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            QVERIFY2(got[i].levels == plain[i].levels, qPrintable(QStringLiteral("block %1").arg(i)));
            QCOMPARE(got[i].continuation, plain[i].continuation);
            QCOMPARE(got[i].checked, plain[i].checked);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestNormalizeIds)

#include "tst_normalizeids.moc"

} // namespace tst_normalizeids
