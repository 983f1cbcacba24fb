#include "tablefixture.h"

#include "editor/core/spelling/spellinghighlighter.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"
#include "tables/formulas/cellupkeep.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <functional>
#include <memory>
#include <vector>

// Undo and Redo of the row commands on a table held in bands: each step back or forth brings the
// note back to what it was, as shown, as saved and as opened again, and lays it out as the note
// opened again lays it out.
namespace tst_tableundo {

using namespace tablefixture;
using velm::editor::BandedTable;
using velm::editor::NoteEditor;
using velm::editor::TableEditing;

namespace {

// A table whose column C runs a sum of column A down the table, so that a row taken away, put in
// or moved near its top changes every band; column D holds words, some of them wrapping, some
// cells empty, drawn from the seed.
QString runningSumTable(QRandomGenerator &random, int rows)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r) {
        const int a = int(random.bounded(40));
        QString words;
        switch (random.bounded(4)) {
        case 0:
            break;
        case 1:
            words = QStringLiteral("words that wrap inside their narrow cell %1").arg(r);
            break;
        default:
            words = QStringLiteral("w%1").arg(random.bounded(100));
        }
        const QString sum = r == 0 ? QStringLiteral("=A1~0") : QStringLiteral("=C%1+A%2~0").arg(r).arg(r + 1);
        lines.append(QStringLiteral("%1|=A%2*2~0|%3|%4").arg(a).arg(r + 1).arg(sum, words));
    }
    const QJsonObject table =
        velm::formulas::refreshResults(notationTable(lines.join(QStringLiteral(" / "))), point);
    return tableNotation(table);
}

QByteArray documentWith(const QString &table)
{
    return editorfixture::docJson(paragraph("before") + "," + tableText(table) + "," + paragraph("after"));
}

struct Loaded : LoadedNote {
    explicit Loaded(const QByteArray &json) : LoadedNote(json, 560, 400) {}
    BandedTable table() { return BandedTable(tableOf(editor)); }
    // Every cell as the window shows it: its text, and its formula when it has one.
    QStringList shownCells()
    {
        const BandedTable whole = table();
        QStringList cells;
        for (int r = 0; r < whole.rows(); ++r) {
            for (int c = 0; c < whole.columns(); ++c) {
                const QTextTableCell cell = whole.cellAt(r, c);
                const QString formula = cell.format().stringProperty(velm::editor::TextProperty::CellFormula);
                cells.append(TableEditing::cellText(cell) + (formula.isEmpty() ? QString() : u'~' + formula));
            }
            cells.append(QStringLiteral("/"));
        }
        return cells;
    }
    // What the view shows scrolled to `value`, with no selection and no caret, once the spelling
    // slices have run: their underlines come a slice after a paragraph is shown, and on a busy
    // machine a note opened a moment ago may not have had its slices yet.
    QImage picture(int value)
    {
        editor.setTextCursor(QTextCursor(text()));
        editor.clearFocus();
        editor.verticalScrollBar()->setValue(value);
        const auto *checks = text()->findChild<velm::editor::SpellingHighlighter *>();
        QImage shown;
        for (int look = 0; look < 20; ++look) {
            settle();
            if (!QTest::qWaitFor([checks] { return !checks || !checks->isChecking(); }, 20000))
                qWarning("the spelling slices did not end");
            settle();
            QImage next = editor.viewport()->grab().toImage();
            if (next == shown)
                break;
            shown = std::move(next);
        }
        return shown;
    }
};

// The note as one step of its history left it.
struct State {
    QByteArray saved;
    QStringList shown;
};

State stateOf(Loaded &loaded)
{
    return {loaded.saved(), loaded.shownCells()};
}

} // namespace

class TestTableUndo : public QObject {
    Q_OBJECT

private slots:
    // Random row commands (sort, move, delete, insert) and steps back and forth through the
    // history, by the keys and by the menu's commands, on a table of 40 rows held in bands of 3.
    // After every step the note equals what it was at that place of its history, cell by cell as
    // shown and as saved, its results those its formulas compute; opened again it shows the
    // same; and once laid out to its end it has the size and, where the view stands, the picture
    // of the note opened again.
    void stepsBackAndForthBringTheTableBack_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void stepsBackAndForthBringTheTableBack()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const Banding banding(3, 8);
        Loaded loaded(documentWith(runningSumTable(random, 40)));
        QVERIFY(loaded.table().isBanded());
        loaded.editor.setFocus();
        std::vector<State> history{stateOf(loaded)};
        size_t at = 0;
        QStringList done;
        const auto steps = [&] {
            return (QStringLiteral("seed %1: ").arg(seed) + done.join(QStringLiteral("; "))).toUtf8();
        };
        for (int step = 0; step < 16; ++step) {
            const BandedTable table = loaded.table();
            const int rows = table.rows();
            const int row = int(random.bounded(rows));
            TableEditing &tables = loaded.editor.tableEditing();
            QTextDocument *text = loaded.text();
            const int stepsBefore = text->availableUndoSteps();
            const int kind = int(random.bounded(8));
            bool stepped = false;
            if (kind >= 4) {
                // Undo or Redo, one time in two by its key.
                const bool undoing = kind <= 5;
                const bool byKey = random.bounded(2) == 0;
                done.append(
                    QStringLiteral("%1 %2").arg(undoing ? "undo" : "redo", byKey ? "key" : "command"));
                const bool possible = undoing ? at > 0 : at + 1 < history.size();
                QCOMPARE(undoing ? text->isUndoAvailable() : text->isRedoAvailable(), possible);
                loaded.editor.setFocus();
                if (byKey)
                    QTest::keySequence(&loaded.editor, undoing ? QKeySequence::Undo : QKeySequence::Redo);
                else if (undoing)
                    loaded.editor.undo();
                else
                    loaded.editor.redo();
                // A step of the history brings its results back: nothing is left to recompute.
                QVERIFY2(tables.pendingTableCount() == 0, steps().constData());
                if (possible)
                    at = undoing ? at - 1 : at + 1;
                stepped = true;
            } else {
                switch (kind) {
                case 0: {
                    const int column = int(random.bounded(table.columns()));
                    const bool ascending = random.bounded(2) == 0;
                    done.append(QStringLiteral("sort %1 %2").arg(column).arg(ascending ? "up" : "down"));
                    tables.sortByColumn(table.first(), column, ascending);
                    break;
                }
                case 1: {
                    const int delta = random.bounded(2) == 0 ? -1 : 1;
                    done.append(QStringLiteral("move row %1 by %2").arg(row).arg(delta));
                    tables.moveRow(table.first(), row, delta);
                    break;
                }
                case 2:
                    done.append(QStringLiteral("delete row %1").arg(row));
                    loaded.editor.deleteTableRow(table.first(), row);
                    break;
                default: {
                    const int before = int(random.bounded(rows + 1));
                    done.append(QStringLiteral("insert row %1").arg(before));
                    loaded.editor.insertTableRow(table.first(), before);
                    break;
                }
                }
            }
            loaded.settle();
            if (!stepped) {
                QVERIFY2(tables.pendingTableCount() == 0, steps().constData());
                if (text->availableUndoSteps() != stepsBefore) {
                    history.resize(at + 1);
                    history.push_back(stateOf(loaded));
                    ++at;
                } else {
                    QVERIFY2(loaded.saved() == history[at].saved, steps().constData());
                }
                continue;
            }
            // The note as it stood at that place of its history.
            const State now = stateOf(loaded);
            QVERIFY2(now.saved == history[at].saved, steps().constData());
            QVERIFY2(now.shown == history[at].shown, steps().constData());
            QVERIFY(loaded.table().isValid());
            // Its results are those its formulas compute.
            const QJsonObject json = velm::editor::tableToBlock(loaded.table().first()).node.toObject();
            QVERIFY2(velm::formulas::refreshResults(json, point) == json, steps().constData());
            // Laid out to its end, and shown where the view stands, as the note opened again.
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(loaded.text()->documentLayout()), 20000);
            Loaded again(now.saved);
            QCOMPARE(again.saved(), now.saved);
            QVERIFY2(again.shownCells() == now.shown, steps().constData());
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
            QVERIFY2(loaded.text()->documentLayout()->documentSize() ==
                         again.text()->documentLayout()->documentSize(),
                     steps().constData());
            QScrollBar *bar = loaded.editor.verticalScrollBar();
            const int value = int(random.bounded(bar->maximum() + 1));
            const QImage shown = loaded.picture(value);
            QCOMPARE(bar->value(), value);
            const QImage expected = again.picture(value);
            QCOMPARE(again.editor.verticalScrollBar()->value(), value);
            if (shown != expected && !qEnvironmentVariableIsEmpty("VELMORA_TEST_GRABS")) {
                shown.save(qEnvironmentVariable("VELMORA_TEST_GRABS") +
                           QStringLiteral("/undo-%1-shown.png").arg(seed));
                expected.save(qEnvironmentVariable("VELMORA_TEST_GRABS") +
                              QStringLiteral("/undo-%1-again.png").arg(seed));
            }
            QVERIFY2(shown == expected, steps().constData());
            loaded.editor.setFocus();
        }
    }
};

VELM_TEST_MAIN(TestTableUndo)

#include "tst_tableundo.moc"

} // namespace tst_tableundo
