// The table pictures: five files of the main window, the note "Trip budget" with the error formula
// written into its total row, three pictures and one failure without a grip, and the drag held
// 40 pixels above the viewport's bottom.
#include "document/node.h"
#include "editor/core/noteeditor.h"
#include "harness/tableshots.h"
#include "platform/colorscheme.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_tableshots {

using namespace velm;
namespace shots = velm::testing::shots;

class TestTableShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    int libraries = 0;

    // The cell of the note's only table, as stored.
    QJsonObject storedCell(int row, int column) const
    {
        const std::optional<store::NoteSummary> note = shots::noteTitled(*library, QStringLiteral("Trip budget"));
        if (!note)
            return {};
        for (const QJsonValue &block : library->note(note->id).document.toJson().value("content").toArray()) {
            if (block.toObject().value("type") == QLatin1String("table")) {
                const QJsonArray rows = block.toObject().value("content").toArray();
                return rows.at(row).toObject().value("content").toArray().at(column).toObject();
            }
        }
        return {};
    }

    static QString cellText(const QJsonObject &cell)
    {
        QString text;
        for (const QJsonValue &paragraph : cell.value("content").toArray())
            for (const QJsonValue &inline_ : paragraph.toObject().value("content").toArray())
                text += inline_.toObject().value("text").toString();
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    void init()
    {
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    void cleanup() { library.reset(); }

    void fivePictures()
    {
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);
        QTemporaryDir out;
        QCOMPARE(app::tableScreenshots(*library, out.path()), 0);
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"tables-bar.png", "tables-drag.png", "tables-error.png", "tables-grip.png",
                              "tables-typing.png"}));
        for (const char *name : {"tables-bar.png", "tables-drag.png", "tables-error.png"})
            QCOMPARE(shots::pictureSize(out.filePath(name)), QSize(1360, 860));
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);

        // The error picture's formula stays in the note, its value the error of a division by zero.
        const QJsonObject errorCell = storedCell(4, 2);
        QCOMPARE(errorCell.value("attrs").toObject().value("formula").toString(), QStringLiteral("=B5/0"));
        QCOMPARE(cellText(errorCell), QStringLiteral("#DIV/0!"));
        QCOMPARE(storedCell(4, 1).value("attrs").toObject().value("formula").toString(),
                 QStringLiteral("=SUM(B2:B4)"));
        QCOMPARE(cellText(storedCell(1, 0)), QStringLiteral("Flights"));
    }

    // Without a grip under the mouse: one failure, and the three pictures before it.
    void noGrip()
    {
        QTemporaryDir out;
        QCOMPARE(app::tableScreenshotsWith(*library, out.path(), [](const editor::NoteEditor &) { return QRectF(); }),
                 1);
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"tables-bar.png", "tables-error.png", "tables-typing.png"}));
    }

    // The editor shows its grip beside the hovered table.
    void gripShown()
    {
        QTemporaryDir out;
        QRectF seen;
        app::tableScreenshotsWith(*library, out.path(), [&seen](const editor::NoteEditor &editor) {
            seen = app::handleRect(editor);
            return seen;
        });
        QVERIFY(!seen.isEmpty());
        QVERIFY(seen.left() >= 0);
    }

    void dragPoint_data()
    {
        QTest::addColumn<QPointF>("grip");
        QTest::addColumn<int>("height");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("room below") << QPointF(30, 200) << 700 << QPointF(38, 460);
        QTest::newRow("held above the bottom") << QPointF(30, 500) << 700 << QPointF(38, 660);
        QTest::newRow("exactly at the limit") << QPointF(30, 400) << 700 << QPointF(38, 660);
        QTest::newRow("short viewport") << QPointF(12, 20) << 100 << QPointF(20, 60);
    }

    void dragPoint()
    {
        QFETCH(QPointF, grip);
        QFETCH(int, height);
        QFETCH(QPointF, point);
        QCOMPARE(app::tableDragPoint(grip, height), point);
    }
};

VELM_TEST_MAIN(TestTableShots)

#include "tst_tableshots.moc"

} // namespace tst_tableshots
