/*
 * Checks when a planned edit of a note's task blocks counts as done, given the block ids its
 * document holds. An insertion is settled once its block is there, a removal once it is gone. The
 * same rows check which fields each kind of change fills in.
 */
#include "store/tasks/taskblockchange.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_taskblockchange {

using namespace velm;

class TaskBlockChangeTest : public QObject {
    Q_OBJECT

private slots:
    void blockChanges_data()
    {
        QTest::addColumn<store::TaskBlockChange>("change");
        // No value stands for a note without a document, which is different from a document with
        // no blocks.
        QTest::addColumn<std::optional<QSet<QString>>>("blocks");
        QTest::addColumn<bool>("settled");
        const auto insertion = store::TaskBlockChange::insertion(QStringLiteral("n"), QStringLiteral("t"),
                                                                 QStringLiteral("b"), 2);
        const auto removal = store::TaskBlockChange::removal(QStringLiteral("n"), QStringLiteral("b"));
        const QSet<QString> holding{QStringLiteral("a"), QStringLiteral("b")};
        const QSet<QString> without{QStringLiteral("a")};
        QTest::newRow("insertion already present") << insertion << std::optional(holding) << true;
        QTest::newRow("insertion still missing") << insertion << std::optional(without) << false;
        // Without a document the block can't be present, so an insertion stays open while a
        // removal, in the last row, has nothing left to do.
        QTest::newRow("insertion, no document") << insertion << std::optional<QSet<QString>>() << false;
        QTest::newRow("removal already gone") << removal << std::optional(without) << true;
        QTest::newRow("removal still present") << removal << std::optional(holding) << false;
        QTest::newRow("removal, no document") << removal << std::optional<QSet<QString>>() << true;
    }
    void blockChanges()
    {
        QFETCH(store::TaskBlockChange, change);
        QFETCH(std::optional<QSet<QString>>, blocks);
        QFETCH(bool, settled);
        QCOMPARE(change.isSettledBy(blocks), settled);
        // A removal is identified by note and block alone, so it carries no task id and no
        // position.
        if (change.kind == store::TaskBlockChange::Kind::remove) {
            QVERIFY(change.taskId.isEmpty());
            QCOMPARE(change.index, std::nullopt);
        } else {
            QCOMPARE(change.index, 2);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TaskBlockChangeTest)

#include "tst_taskblockchange.moc"

} // namespace tst_taskblockchange
