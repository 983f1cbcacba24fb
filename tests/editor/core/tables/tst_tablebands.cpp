#include "tablefixture.h"

#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

// Large tables held as stacks of bands, held against the same tables held whole: the same
// saves, the same picture, and one table wherever a band is met.
namespace tst_tablebands {

using namespace tablefixture;
using velm::editor::BandedTable;
using velm::editor::NoteEditor;
using velm::editor::TableEditing;

namespace {

// Loads tables of at least `minRows` rows in bands of `rows` while it lives; 0 loads them whole.
class Banding {
public:
    Banding(int rows, int minRows)
        : rows(std::exchange(velm::editor::tableBandRows, rows)),
          minRows(std::exchange(velm::editor::bandedTableMinRows, minRows))
    {}
    ~Banding()
    {
        velm::editor::tableBandRows = rows;
        velm::editor::bandedTableMinRows = minRows;
    }
    Banding(const Banding &) = delete;
    Banding &operator=(const Banding &) = delete;

private:
    int rows;
    int minRows;
};

// A table in the notation, drawn from the seed: a header row or not, cells spanning columns and
// rows (some across where bands would end), formulas showing their results, empty cells.
QString randomTable(QRandomGenerator &random, int rowCount, int columnCount, bool formulas)
{
    QList<QList<bool>> taken(rowCount, QList<bool>(columnCount, false));
    const bool header = random.bounded(2) == 0;
    QStringList rows;
    for (int r = 0; r < rowCount; ++r) {
        QStringList cells;
        for (int c = 0; c < columnCount; ++c) {
            if (taken[r][c])
                continue;
            int colspan = 1;
            int rowspan = 1;
            if (r > 0 && random.bounded(7) == 0) {
                colspan = 1 + int(random.bounded(2));
                rowspan = 1 + int(random.bounded(4));
                colspan = std::min(colspan, columnCount - c);
                rowspan = std::min(rowspan, rowCount - r);
                for (int i = 0; i < rowspan; ++i)
                    for (int j = 0; j < colspan; ++j)
                        if (taken[r + i][c + j])
                            colspan = rowspan = 1;
            }
            for (int i = 0; i < rowspan; ++i)
                for (int j = 0; j < colspan; ++j)
                    taken[r + i][c + j] = true;
            QString text;
            const int kind = int(random.bounded(6));
            if (r == 0 && header)
                text = QStringLiteral("#H%1").arg(c);
            else if (formulas && kind == 0)
                text = QStringLiteral("=SUM(A1:A%1)~%2").arg(r + 1).arg(random.bounded(100));
            else if (kind == 1)
                text.clear();
            else if (kind == 2)
                text = QStringLiteral("a longer text that wraps inside its cell %1").arg(r);
            else
                text = QString::number(random.bounded(1000));
            if (colspan > 1 || rowspan > 1)
                text = QStringLiteral("{%1x%2}").arg(colspan).arg(rowspan) + text;
            cells.append(text);
        }
        rows.append(cells.join(u'|'));
    }
    return rows.join(QStringLiteral(" / "));
}

QByteArray documentWith(const QStringList &tables)
{
    QByteArray content = paragraph("before");
    for (const QString &table : tables)
        content += "," + tableText(table);
    content += "," + paragraph("after");
    return editorfixture::docJson(content);
}

struct Loaded {
    NoteEditor editor;
    explicit Loaded(const QByteArray &json, int width = 640, int height = 480)
    {
        editor.tableEditing().setConventions(point);
        editor.loadDocument(editorfixture::parsedDocument(json));
        editor.resize(width, height);
        editor.show();
        settle();
    }
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QTextDocument *text() { return editor.QTextEdit::document(); }
    QList<QTextTable *> frames()
    {
        QList<QTextTable *> tables;
        for (QTextFrame *frame : text()->rootFrame()->childFrames())
            if (auto *table = qobject_cast<QTextTable *>(frame))
                tables.append(table);
        return tables;
    }
    QByteArray saved()
    {
        const auto node = editor.document(nullptr);
        return node ? editorfixture::canonicalJson(*node) : QByteArray("invalid");
    }
};

} // namespace

class TestTableBands : public QObject {
    Q_OBJECT

private slots:
    // Bands end every `rows` rows, later where a cell spans down across the place.
    void bandStarts_data()
    {
        QTest::addColumn<QList<bool>>("covered");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("starts");
        const QList<bool> none(10, false);
        QTest::addRow("even") << none << 3 << QList<int>{0, 3, 6, 9};
        QTest::addRow("one band") << none << 10 << QList<int>{0};
        QTest::addRow("whole") << none << 0 << QList<int>{0};
        QList<bool> spans = none;
        spans[3] = spans[4] = true; // a cell from row 2 reaches rows 3 and 4
        QTest::addRow("span over the edge") << spans << 3 << QList<int>{0, 5, 8};
        QList<bool> tail = none;
        for (int r = 5; r < 10; ++r)
            tail[r] = true;
        QTest::addRow("span to the end") << tail << 5 << QList<int>{0};
    }
    void bandStarts()
    {
        QFETCH(QList<bool>, covered);
        QFETCH(int, rows);
        QFETCH(QList<int>, starts);
        QCOMPARE(velm::editor::bandStarts(covered, rows), starts);
    }

    // Seeded random tables loaded in bands save byte for byte as when loaded whole, read back
    // through every band as the one table, and load again from that save to the same document.
    void savesAsOneTable_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("bandRows");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::addRow("seed %u", seed) << seed << int(2 + seed % 5);
    }
    void savesAsOneTable()
    {
        QFETCH(quint32, seed);
        QFETCH(int, bandRows);
        QRandomGenerator random(seed);
        QStringList tables;
        // Two tables one after the other, so that the bands of one never reach into the next.
        for (int t = 0; t < 2; ++t)
            tables.append(randomTable(random, 12 + int(random.bounded(30)), 1 + int(random.bounded(6)), t == 0));
        const QByteArray json = documentWith(tables);

        Loaded whole(json);
        const Banding banding(bandRows, 8);
        Loaded banded(json);
        QCOMPARE(whole.frames().size(), 2);
        QVERIFY2(banded.frames().size() > 2, "the tables were not loaded in bands");
        QCOMPARE(banded.saved(), whole.saved());

        // Each band finds its whole table: its rows and cells are the whole-loaded table's.
        for (const int t : {0, 1}) {
            QTextTable *plain = whole.frames().at(t);
            QTextTable *first = t == 0 ? banded.frames().first() : banded.frames().last();
            const BandedTable table(first);
            QCOMPARE(table.rows(), plain->rows());
            QCOMPARE(table.columns(), plain->columns());
            for (QTextTable *band : table.bands()) {
                QCOMPARE(BandedTable(band).bands(), table.bands());
                QCOMPARE(velm::editor::isLaterBand(band), band != table.bands().first());
            }
            for (int r = 0; r < plain->rows(); ++r) {
                for (int c = 0; c < plain->columns(); ++c) {
                    const QTextTableCell expected = plain->cellAt(r, c);
                    const QTextTableCell cell = table.cellAt(r, c);
                    const auto [band, inside] = table.locate(r);
                    QCOMPARE(table.tableRow(band, inside), r);
                    QCOMPARE(table.tableRow(band, cell.row()), expected.row());
                    QCOMPARE(cell.column(), expected.column());
                    QCOMPARE(cell.rowSpan(), expected.rowSpan());
                    QCOMPARE(cell.columnSpan(), expected.columnSpan());
                    QCOMPARE(TableEditing::cellText(cell), TableEditing::cellText(expected));
                }
            }
        }

        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());
    }

    // The bands of a table paint exactly as the table held whole, in both looks, with a header
    // row, spans, formulas (the room above for the bar) and rows that wrap; scrolled to its top,
    // to rows in its middle and to its end.
    void paintedLikeOneTable_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("scrolled");
        QRandomGenerator random(7);
        const QString spans = randomTable(random, 40, 4, false);
        const QString formulas = randomTable(random, 40, 5, true);
        QStringList plainRows;
        for (int r = 0; r < 40; ++r)
            plainRows.append(QStringLiteral("%1|b|c").arg(r));
        const QString plain = plainRows.join(QStringLiteral(" / "));
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            for (const double scrolled : {0.0, 0.5, 1.0}) {
                QTest::addRow("plain, %s, at %.1f", look, scrolled) << plain << dark << scrolled;
                QTest::addRow("header row and spans, %s, at %.1f", look, scrolled)
                    << QStringLiteral("#A|#B|#C|#D / ") + spans << dark << scrolled;
                QTest::addRow("formulas, %s, at %.1f", look, scrolled) << formulas << dark << scrolled;
            }
        }
    }
    void paintedLikeOneTable()
    {
        QFETCH(QString, notation);
        QFETCH(bool, dark);
        QFETCH(double, scrolled);
        const QByteArray json = documentWith({notation});
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        const auto picture = [&](int bandRows, int *tables) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 400);
            if (dark)
                loaded.editor.setPalette(editorfixture::darkPalette());
            loaded.settle();
            QScrollBar *bar = loaded.editor.verticalScrollBar();
            bar->setValue(int(bar->maximum() * scrolled));
            loaded.settle();
            *tables = int(loaded.frames().size());
            return loaded.editor.grab().toImage();
        };
        int wholeTables = 0;
        int bandedTables = 0;
        const QImage wholePicture = picture(0, &wholeTables);
        const QImage bandedPicture = picture(3, &bandedTables);
        QApplication::setCursorFlashTime(flashTime);
        QCOMPARE(wholeTables, 1);
        QVERIFY(bandedTables > 5);
        QCOMPARE(bandedPicture.size(), wholePicture.size());
        qint64 differing = 0;
        const QImage a = wholePicture.convertToFormat(QImage::Format_ARGB32);
        const QImage b = bandedPicture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        if (differing != 0) {
            if (const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS"); !folder.isEmpty()) {
                const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
                a.save(folder + u'/' + name + QStringLiteral("-whole.png"));
                b.save(folder + u'/' + name + QStringLiteral("-banded.png"));
            }
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    }

    // Whatever parts two bands is no joint: a paragraph typed between them, whose text the save
    // keeps, makes them two tables, as they are then shown.
    void typedJointPartsTheTable()
    {
        QStringList rows;
        for (int r = 0; r < 12; ++r)
            rows.append(QStringLiteral("%1|x").arg(r));
        const Banding banding(4, 8);
        Loaded loaded(documentWith({rows.join(QStringLiteral(" / "))}));
        const QList<QTextTable *> bands = loaded.frames();
        QCOMPARE(bands.size(), 3);
        QCOMPARE(BandedTable(bands.at(1)).rows(), 12);
        QTextCursor cursor(loaded.text());
        cursor.setPosition(bands.at(0)->lastPosition() + 1);
        QVERIFY(velm::editor::isBandJoint(cursor.blockFormat()));
        cursor.insertText(QStringLiteral("between"));
        QCOMPARE(BandedTable(bands.at(0)).rows(), 4);
        QCOMPARE(BandedTable(bands.at(1)).rows(), 8);
        QVERIFY(!velm::editor::isLaterBand(bands.at(1)));
        QVERIFY(velm::editor::isLaterBand(bands.at(2)));
        const QByteArray saved = loaded.saved();
        QCOMPARE(saved.count("\"type\":\"table\""), 2);
        QVERIFY(saved.contains("between"));
    }
};

VELM_TEST_MAIN(TestTableBands)

#include "tst_tablebands.moc"

} // namespace tst_tablebands
