// The process diagram pictures: four files, the two notes as stored, and the colour scheme left
// light.
#include "document/node.h"
#include "harness/processshots.h"
#include "platform/colorscheme.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_processshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Makes the process diagram pictures once and then judges the run by what it left behind: the
// image files in a temporary folder and two notes in the library. initTestCase has to succeed
// first, because it opens the library that the test slot dereferences. The slot finds both notes
// by title and follows the link from a step in one diagram to the other note by its id.
class TestProcessShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the library closes before its folder is
    // removed.
    std::unique_ptr<store::Library> library;
    int libraries = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    void fourPicturesAndTheNotes()
    {
        // Starting from Dark makes the last check on the scheme mean something: Light can then be
        // found there only if the run set it.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);
        QTemporaryDir out;
        QCOMPARE(app::processScreenshots(*library, out.path()), 0);
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"process-dark.png", "process-editor-dark.png", "process-editor-light.png",
                              "process-light.png"}));
        QCOMPARE(shots::pictureSize(out.filePath("process-light.png")), QSize(1360, 860));
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);

        const std::optional<store::NoteSummary> runbook = shots::noteTitled(*library, QStringLiteral("Billing runbook"));
        const std::optional<store::NoteSummary> approvals = shots::noteTitled(*library, QStringLiteral("Approvals"));
        QVERIFY(runbook && approvals);
        QCOMPARE(runbook->notebookId, library->defaultNotebookId());
        QCOMPARE(approvals->notebookId, library->defaultNotebookId());

        const QJsonObject document = library->note(approvals->id).document.toJson();
        const QJsonArray blocks = document.value("content").toArray();
        QCOMPARE(blocks.size(), 5);
        QCOMPARE(blocks[0].toObject().value("type").toString(), QStringLiteral("paragraph"));
        QCOMPARE(blocks[1].toObject().value("type").toString(), QStringLiteral("processDiagram"));
        QCOMPARE(blocks[3].toObject().value("type").toString(), QStringLiteral("processDiagram"));
        // The key itself must be absent from both diagrams; a stored default value would fail here
        // too.
        for (int at : {1, 3})
            QVERIFY(!blocks[at].toObject().value("attrs").toObject().contains("direction"));

        const QJsonArray first = blocks[1].toObject().value("content").toArray();
        QCOMPARE(first.size(), 5);
        const QJsonObject review = first[2].toObject();
        QCOMPARE(review.value("attrs").toObject().value("shape").toString(), QStringLiteral("subprocess"));
        QCOMPARE(review.value("attrs").toObject().value("note").toString(),
                 QStringLiteral("velmora://note/") + runbook->id);
        // Searching the serialized step finds the label at whatever depth its text node is nested.
        QVERIFY(QJsonDocument(review).toJson().contains("Billing review"));

        const QJsonArray second = blocks[3].toObject().value("content").toArray();
        QCOMPARE(second.size(), 4);
        QCOMPARE(second[3].toObject().value("attrs").toObject().value("filled").toBool(), true);
        // toBool() gives false for a missing key as well, so this holds whether the attribute is
        // stored as false or left out.
        QCOMPARE(second[0].toObject().value("attrs").toObject().value("filled").toBool(), false);
        QCOMPARE(second[0].toObject().value("attrs").toObject().value("color").toString(), QStringLiteral("teal"));
    }
};

VELM_TEST_MAIN(TestProcessShots)

#include "tst_processshots.moc"

} // namespace tst_processshots
