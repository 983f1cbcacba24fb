// The main-window series as the runner takes it for a kind of its own, over the sample library
// and sample storage: which files it writes and at what sizes, what it leaves in the library
// (the dragged note unchanged and still in its notebook, a conflict, two versions, the appearance
// as it was), and a sample note without "Brake pads".
#include "document/node.h"
#include "harness/mainwindowshots.h"
#include "harness/screenshots.h"
#include "preferences/preferences.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace tst_mainwindowshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Averages HSL lightness, from 0 for black to 1 for white, over every second pixel of every second
// row, a quarter of the work. A file that can't be read gives a null image with no samples, so the
// result is 0.0 / 0, which is NaN: any comparison with it is false and the check in mainSeries()
// fails.
double meanLightness(const QString &path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            sum += QColor(image.pixel(x, y)).lightnessF();
    // The loops start at 0 in steps of 2, so an odd side has one sample more than its half: 5
    // pixels give 0, 2 and 4, and (5 + 1) / 2 is 3. An even side of 860 gives 861 / 2, which is
    // 430.
    return sum / (((image.height() + 1) / 2) * ((image.width() + 1) / 2));
}

// The share of pixels whose green outweighs red and blue.
double greenShare(const QString &path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    int green = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            ++all;
            // Ties count as green, so a pixel with three equal channels is in the share too.
            green += qGreen(pixel) >= qRed(pixel) && qGreen(pixel) >= qBlue(pixel) ? 1 : 0;
        }
    }
    // The cast makes this a floating-point division; two ints would give 0 for every share below
    // 1.
    return double(green) / all;
}

// The temporary folder is shared by the tests, while init() gives each its own library. dir is
// declared before library, so the library is destroyed first and never outlives the folder its
// files are in.
class TestMainWindowShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    int libraries = 0;

    // The sample note as the series found it, for comparing with what the library holds
    // afterwards.
    struct Run {
        int failures = 0;
        QString sampleNoteId;
        QJsonObject before;
        QString notebookBefore;
    };

    // Runs the kind through the runner; edit may change the sample library before the series.
    Run run(const QString &kind, const QString &folder,
            const std::function<void(store::Library &, const QString &)> &edit = {})
    {
        Run result;
        app::ScreenshotSequences table = app::builtScreenshotSequences();
        // Copied out before the entry is replaced, because the wrapper calls it. Calling
        // table.mainWindow from inside the wrapper would call the wrapper again without end.
        const auto series = table.mainWindow;
        // Captures result, edit and series by reference, so this wrapper must not be called once
        // run() has returned.
        table.mainWindow = [&](store::Library &lib, const QString &db, const QString &k, const QString &out,
                               storage::SyncService &service, const QString &noteId) {
            // A default-constructed std::function is false here; calling it would throw
            // std::bad_function_call.
            if (edit)
                edit(lib, noteId);
            // Recorded after edit and before the series, so a difference found later comes from
            // the series and not from the test's own change.
            result.sampleNoteId = noteId;
            result.before = lib.note(noteId).document.toJson();
            result.notebookBefore = lib.note(noteId).summary.notebookId;
            return series(lib, db, k, out, service, noteId);
        };
        // Needed only as an argument: the tests check the value that runScreenshots() returns.
        int failures = 0;
        result.failures = app::runScreenshots(table, *library, dir.filePath(QStringLiteral("library.sqlite3")), kind,
                                              folder, failures);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
        // Set for the whole process before the first run, so both tests have their data folder
        // inside the temporary one.
        qputenv("VELMORA_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    }

    void init()
    {
        // A library used by an earlier test would already hold what its series left, and
        // mainSeries() expects exactly one conflict.
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    void cleanup() { library.reset(); }

    void mainSeries()
    {
        // A known start value, since the end of this test checks that the appearance is "light"
        // again after the dark and green pictures.
        app::Preferences::instance().setValue(app::Preferences::appearance, QStringLiteral("light"));
        QTemporaryDir out;
        const Run result = run(QStringLiteral("main"), out.path());
        QCOMPARE(result.failures, 0);
        // iCloud can't be used by a build without its own registration: its sign-in isn't taken.
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"main-bulk.png", "main-calendar-narrow.png", "main-calendar-settings.png",
                              "main-calendar.png", "main-cards.png", "main-conflict.png", "main-dark.png",
                              "main-drag.png", "main-event-card.png", "main-event-dialog.png", "main-find.png",
                              "main-green.png", "main-grip.png", "main-history.png", "main-import.png",
                              "main-light.png", "main-media.png", "main-newtask.png", "main-search.png",
                              "main-settings.png", "main-sidebar-drop.png", "main-storage-setup.png", "main-storage.png",
                              "main-suggestions.png", "main-tasks-today.png", "main-tasks.png",
                              "main-teleprompter.png"}));
        // QFile::size() is 0 for a file that doesn't exist, so this covers both a missing and an
        // empty PDF.
        QVERIFY(QFile(out.filePath("main.pdf")).size() > 0);
        const auto size = [&out](const char *name) { return shots::pictureSize(out.filePath(QLatin1String(name))); };
        QCOMPARE(size("main-light.png"), QSize(1360, 860));
        QCOMPARE(size("main-dark.png"), QSize(1360, 860));
        QCOMPARE(size("main-import.png"), QSize(640, 520));
        QCOMPARE(size("main-storage.png"), QSize(680, 640));
        QCOMPARE(size("main-storage-setup.png"), QSize(820, 640));
        QCOMPARE(size("main-teleprompter.png"), QSize(1280, 720));
        QCOMPARE(size("main-history.png"), QSize(980, 640));
        QCOMPARE(size("main-tasks.png"), QSize(1180, 700));
        QCOMPARE(size("main-tasks-today.png"), QSize(1180, 700));
        // The margin is a fifth of the scale: with a light mean of 0.9 the dark one must be below
        // 0.7.
        QVERIFY(meanLightness(out.filePath("main-dark.png")) + 0.2 < meanLightness(out.filePath("main-light.png")));
        QVERIFY(greenShare(out.filePath("main-green.png")) > 0.6);

        // The drag ended with Escape and the note was only dragged over "Travel".
        const store::Note note = library->note(result.sampleNoteId);
        // The note was read again after the series. The JSON shows any change to its document, the
        // notebook id a drop that moved it.
        QCOMPARE(note.document.toJson(), result.before);
        QCOMPARE(note.summary.notebookId, result.notebookBefore);
        QCOMPARE(app::Preferences::instance().value(app::Preferences::appearance).toString(), QStringLiteral("light"));
        QCOMPARE(library->conflicts().size(), size_t(1));
        QVERIFY(library->revisions(result.sampleNoteId).size() >= 2);
    }

    void withoutBrakePads()
    {
        QTemporaryDir out;
        const Run result = run(QStringLiteral("plain"), out.path(), [](store::Library &lib, const QString &noteId) {
            // The phrase is replaced in the serialized bytes. Neither wording has a character that
            // JSON escapes, so the text stays valid although it grows by a letter. The phrase is
            // found only where it stands whole inside one JSON string.
            const QByteArray json = QJsonDocument(lib.note(noteId).document.toJson())
                                        .toJson()
                                        .replace("Brake pads", "Brake discs");
            lib.saveNote(noteId, std::nullopt, store::prepareNoteJson(QJsonDocument::fromJson(json).object()));
        });
        // Without the text the grip and drag pictures are skipped silently.
        QCOMPARE(result.failures, 0);
        // These two show that the series did take its pictures, so the two missing below are the
        // ones skipped and not a run that stopped early.
        QVERIFY(QFile::exists(out.filePath("plain-light.png")));
        QVERIFY(QFile::exists(out.filePath("plain-media.png")));
        QVERIFY(!QFile::exists(out.filePath("plain-grip.png")));
        QVERIFY(!QFile::exists(out.filePath("plain-drag.png")));
    }
};

VELM_TEST_MAIN(TestMainWindowShots)

#include "tst_mainwindowshots.moc"

} // namespace tst_mainwindowshots
