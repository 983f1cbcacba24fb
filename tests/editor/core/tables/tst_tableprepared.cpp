#include "tablefixture.h"

#include "editor/core/text/tablebands.h"
#include "tables/formulas/cellupkeep.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTextDocument>
#include <QTextFrame>

// A table held in bands has its computation made once the note has opened and its bands have
// been read, so that the first key or formula computes only what reads its cell: what it then
// writes is what a computation of the whole table writes.
namespace tst_tableprepared {

using namespace tablefixture;
using velm::editor::BandedTable;
using velm::editor::NoteEditor;

namespace {

// Column B doubles column A and column C runs a sum of column A down the table, so that a key in
// column A changes results in every band below it. The stored results are those the formulas
// give, or all 0 when `stale`.
QString runningSumTable(QRandomGenerator &random, int rows, bool stale)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r) {
        const QString sum = r == 0 ? QStringLiteral("=A1~0") : QStringLiteral("=C%1+A%2~0").arg(r).arg(r + 1);
        lines.append(QStringLiteral("%1|=A%2*2~0|%3").arg(random.bounded(50)).arg(r + 1).arg(sum));
    }
    const QJsonObject table = notationTable(lines.join(QStringLiteral(" / ")));
    return tableNotation(stale ? table : velm::formulas::refreshResults(table, point));
}

struct Loaded : LoadedNote {
    explicit Loaded(const QString &table)
        : LoadedNote(
              editorfixture::docJson(paragraph("before") + "," + tableText(table) + "," + paragraph("after")),
              560, 400)
    {}
    QTextTable *first() { return tableOf(editor); }
    QJsonObject json() { return velm::editor::tableToBlock(first()).node.toObject(); }
    void type(int row, int column, Qt::Key key)
    {
        editor.setFocus();
        editor.setTextCursor(BandedTable(first()).cellAt(row, column).lastCursorPosition());
        QTest::keyClick(&editor, key);
        settle();
    }
    // Once the editor has read the bands and had the time to make the table's computation.
    bool readied()
    {
        const QList<QTextTable *> bands = BandedTable(first()).bands();
        const auto known = [&] {
            return std::all_of(bands.begin(), bands.end(),
                               [&](QTextTable *band) { return editor.blockRecords()->knows(band); });
        };
        if (!QTest::qWaitFor(known, 10000))
            return false;
        QTest::qWaitFor([&] { return editor.tableEditing().keepsComputationOf(first()); }, 3000);
        return true;
    }
};

} // namespace

class TestTablePrepared : public QObject {
    Q_OBJECT

private slots:
    // Keys in column A of a table held in bands whose computation was made after opening, each
    // against the same key in the table held whole: the same note saved after each.
    void firstKeysComputeAsTheWholeTable_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 4; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void firstKeysComputeAsTheWholeTable()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const QString table = runningSumTable(random, 30, false);
        std::unique_ptr<Loaded> whole;
        {
            const Banding off(0, 8);
            whole = std::make_unique<Loaded>(table);
        }
        const Banding banding(3, 8);
        Loaded banded(table);
        QVERIFY(BandedTable(banded.first()).isBanded());
        QVERIFY(banded.readied());
        QVERIFY(banded.editor.tableEditing().keepsComputationOf(banded.first()));
        QCOMPARE(banded.saved(), whole->saved());
        for (int k = 0; k < 4; ++k) {
            const int row = int(random.bounded(30));
            const Qt::Key digit = Qt::Key(Qt::Key_1 + int(random.bounded(9)));
            banded.type(row, 0, digit);
            whole->type(row, 0, digit);
            QCOMPARE(banded.saved(), whole->saved());
            const QJsonObject json = banded.json();
            QCOMPARE(velm::formulas::refreshResults(json, point), json);
        }
    }

    // The computation is made from the table read a band at a time, each call going on past its
    // first band only while its time lasts: with none, every call reads one band. A change to
    // the note between two calls has the reading begin again. Keys after it compute as in the
    // table held whole, with the same change made to it.
    void computationReadBandByBand_data()
    {
        QTest::addColumn<int>("changedAfter"); // calls before the change; -1: no change
        QTest::newRow("read through") << -1;
        QTest::newRow("typed after the table, 3 bands read") << 3;
        QTest::newRow("typed after the table, all but one read") << 9;
    }
    void computationReadBandByBand()
    {
        QFETCH(int, changedAfter);
        QRandomGenerator random(11);
        const QString table = runningSumTable(random, 30, false);
        std::unique_ptr<Loaded> whole;
        {
            const Banding off(0, 8);
            whole = std::make_unique<Loaded>(table);
        }
        const Banding banding(3, 8);
        // Read-only, the editor reads the bands after opening but makes no computation.
        NoteEditor editor;
        editor.tableEditing().setConventions(point);
        editor.setReadOnly(true);
        editor.loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(paragraph("before") + "," + tableText(table) + "," + paragraph("after"))));
        editor.resize(560, 400);
        editor.show();
        QTextTable *first = tableOf(editor);
        const BandedTable banded(first);
        QCOMPARE(banded.bands().size(), 10);
        const QList<QTextTable *> bands = banded.bands();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(bands.begin(), bands.end(),
                                   [&](QTextTable *band) { return editor.blockRecords()->knows(band); });
            },
            10000));
        QTest::qWait(50);
        velm::editor::TableEditing &tables = editor.tableEditing();
        QVERIFY(!tables.keepsComputationOf(first));
        editor.setReadOnly(false);
        // With what the editor does after the keys, once their events have run.
        const auto typeAfter = [](NoteEditor &into) {
            into.setFocus();
            into.moveCursor(QTextCursor::End);
            QTest::keyClicks(&into, QStringLiteral(" more"));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        };
        QElapsedTimer spent;
        spent.start();
        int calls = 0;
        bool done = false;
        while (!done && calls < 100) {
            if (calls == changedAfter)
                typeAfter(editor);
            done = tables.prepareComputation(spent, 0);
            ++calls;
        }
        QCOMPARE(calls, changedAfter < 0 ? 10 : changedAfter + 10);
        QVERIFY(QTest::qWaitFor([&] { return tables.keepsComputationOf(first); }, 5000));
        if (changedAfter >= 0)
            typeAfter(whole->editor);
        const auto saved = [](NoteEditor &of) {
            const auto node = of.document(nullptr);
            return node ? editorfixture::canonicalJson(*node) : QByteArray("invalid");
        };
        QCOMPARE(saved(editor), whole->saved());
        for (int k = 0; k < 4; ++k) {
            const int row = int(random.bounded(30));
            const Qt::Key digit = Qt::Key(Qt::Key_1 + int(random.bounded(9)));
            editor.setFocus();
            editor.setTextCursor(BandedTable(tableOf(editor)).cellAt(row, 0).lastCursorPosition());
            QTest::keyClick(&editor, digit);
            QCoreApplication::processEvents();
            whole->type(row, 0, digit);
            QCOMPARE(saved(editor), whole->saved());
        }
        // What the editor shows is what its save opens again as.
        LoadedNote again(saved(editor), 560, 400);
        QCOMPARE(again.saved(), saved(editor));
        QCOMPARE(shownTable(again.editor), shownTable(editor));
    }

    // A table whose stored results are not those its formulas give keeps no computation made
    // after opening: the first key computes the whole table, every result as its formula gives.
    void staleResultsKeepNoComputation()
    {
        QRandomGenerator random(7);
        const Banding banding(3, 8);
        Loaded banded(runningSumTable(random, 30, true));
        QVERIFY(BandedTable(banded.first()).isBanded());
        QVERIFY(banded.readied());
        QVERIFY(!banded.editor.tableEditing().keepsComputationOf(banded.first()));
        banded.type(4, 0, Qt::Key_5);
        const QJsonObject json = banded.json();
        QCOMPARE(velm::formulas::refreshResults(json, point), json);
    }
};

VELM_TEST_MAIN(TestTablePrepared)

#include "tst_tableprepared.moc"

} // namespace tst_tableprepared
