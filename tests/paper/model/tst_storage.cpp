#include "paper/model/storage.h"

#include "paperstores.h"
#include "tests/testmain.h"

#include <QTest>
#include <stdexcept>

namespace tst_storage {

namespace paper = velm::paper;
using velm::testing::paperstores::FakeInkChunks;
using velm::testing::paperstores::FakePersistence;

namespace {

QList<qint64> seqs(paper::PaperPersistence &persistence)
{
    QList<qint64> out;
    for (const auto &entry : persistence.journal("n1"))
        out.append(entry.seq);
    return out;
}

std::vector<paper::JournalEntry> entries(qint64 from, qint64 to)
{
    std::vector<paper::JournalEntry> out;
    for (qint64 seq = from; seq <= to; ++seq)
        out.push_back({seq, QStringLiteral("{\"op\":%1}").arg(seq)});
    return out;
}

velm::doc::Node doc(const QString &marker)
{
    velm::doc::Node node;
    node.type = "doc";
    velm::doc::Node block;
    block.type = marker;
    node.content.push_back(block);
    return node;
}

} // namespace

class TestStorage : public QObject {
    Q_OBJECT

private slots:
    void unavailableChunksAnswerNothing()
    {
        paper::UnavailableInkChunks store;
        paper::InkChunkStore &asStore = store;
        QVERIFY(!asStore.put({QByteArray("a"), QByteArray("b")}));
        QVERIFY(!asStore.put({}));
        QVERIFY(!asStore.get("chunk-1"));
        QVERIFY(!asStore.get(""));
    }

    void appendingKeepsOneEntryPerSeq()
    {
        FakePersistence persistence;
        persistence.appendJournal("n1", {{3, "three"}, {1, "one"}});
        persistence.appendJournal("n1", {{2, "two"}, {3, "THREE"}});
        const auto journal = persistence.journal("n1");
        QCOMPARE(journal.size(), size_t(3));
        QCOMPARE(seqs(persistence), (QList<qint64>{1, 2, 3}));
        QCOMPARE(journal[2].opJson, QStringLiteral("THREE"));
    }

    void saveCutsTheJournalUpToItsLimit_data()
    {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<QList<qint64>>("left");
        QTest::newRow("no limit") << std::optional<qint64>() << QList<qint64>{39, 40, 41, 42, 43};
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
        try {
            persistence.saveBase("n1", doc("other"), 1, 41);
            QFAIL("the save did not throw");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("saveBase failed"));
        }
        QCOMPARE(seqs(persistence), (QList<qint64>{40, 41, 42}));
        QCOMPARE(persistence.revision, 1);
        QCOMPARE(persistence.saveCalls, 1);
    }

    void aMergedSaveAnswersTheMergedDocument()
    {
        FakePersistence persistence;
        persistence.revision = 4;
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
        store.throwing.insert(*id);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.get(*id));
        store.refusePut = true;
        QVERIFY(!store.put({QByteArray("y")}));
        QCOMPARE(store.putCalls, 2);
        QCOMPARE(store.getCalls, 4);
    }
};

VELM_TEST_GUILESS_MAIN(TestStorage)

#include "tst_storage.moc"

} // namespace tst_storage
