// The signature pictures: eleven files from the fixtures, still eleven without the skewed photo,
// and a stop with one more failure, not the end of the program, when the blue-ink photo isn't a PNG
// or holds no ink. The saved signature is a PNG that pngcheck passes and Pillow reads with alpha.
#include "harness/signatureshots.h"
#include "platform/colorscheme.h"
#include "store/content/signatures.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_signatureshots {

using namespace velm;
namespace shots = velm::testing::shots;

// In alphabetical order, and compared with its order against the pictures found in a folder, so a
// new name has to go in at its sorted place.
const QStringList allPictures{
    "signatures-capture-corners.png", "signatures-capture-draw.png",  "signatures-capture-preview.png",
    "signatures-capture-source.png",  "signatures-note-dark.png",     "signatures-note-light.png",
    "signatures-settings-dark.png",   "signatures-settings-empty.png", "signatures-settings-light.png",
    "signatures-signpdf-dark.png",    "signatures-signpdf-light.png"};

class TestSignatureShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int libraries = 0;
    // The folder as it was before any test changed it. run() puts it back after each use of
    // another one.
    QString sourceFixtures;

    // A fixture folder with the source tree's files, less or in place of some.
    QString fixturesWith(const QString &name, const QHash<QString, QByteArray> &replaced, const QStringList &left)
    {
        // Builds the folder file by file: a name in left is skipped even if it is also in
        // replaced, a name in replaced gets the given bytes, and the rest is copied from the
        // source tree. An empty string means a file couldn't be opened, which callers check for.
        const QString folder = dir.filePath(name);
        QDir().mkpath(QDir(folder).filePath("pdf"));
        // Only these three files are handled, so another name in replaced or left has no effect.
        for (const char *file : {"skewed.png", "blue-shadow.png", "pdf/document.pdf"}) {
            const QString relative = QString::fromLatin1(file);
            if (left.contains(relative))
                continue;
            QFile out(QDir(folder).filePath(relative));
            if (!out.open(QIODevice::WriteOnly))
                return QString();
            if (replaced.contains(relative)) {
                out.write(replaced.value(relative));
            } else {
                QFile in(QDir(sourceFixtures).filePath(relative));
                if (!in.open(QIODevice::ReadOnly))
                    return QString();
                out.write(in.readAll());
            }
        }
        return folder;
    }

    int run(const QString &fixtures, const QString &out)
    {
        // The function hands out a reference to a setting shared by the whole process, so the
        // change reaches the screenshot code and has to be undone below, or later tests would read
        // this folder too.
        app::signatureFixturesFolder() = fixtures;
        // Starts from Dark so that a later check for Light can't pass merely because nobody
        // touched the scheme.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        const int failures = app::signatureScreenshots(*library, out, [](QWidget &) {});
        app::signatureFixturesFolder() = sourceFixtures;
        return failures;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
        // Has to be read before the first run() assigns another folder.
        sourceFixtures = app::signatureFixturesFolder();
        QVERIFY2(QFile::exists(QDir(sourceFixtures).filePath("blue-shadow.png")), qPrintable(sourceFixtures));
    }

    void elevenPicturesFromTheFixtures()
    {
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        QTemporaryDir out;
        // Counts the calls of the callback: three for the eleven pictures, so it isn't called once
        // per picture.
        int looked = 0;
        QCOMPARE(app::signatureScreenshots(*library, out.path(), [&looked](QWidget &) { ++looked; }), 0);
        QCOMPARE(looked, 3);
        QCOMPARE(shots::readablePictures(out.path()), allPictures);
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
        // The settings and note pictures have fixed sizes. The signpdf ones only have a smallest
        // size, 820 by 640, and may be larger.
        for (const char *name : {"settings-empty", "settings-light", "settings-dark"})
            QCOMPARE(shots::pictureSize(out.filePath(QStringLiteral("signatures-%1.png").arg(name))), QSize(720, 560));
        for (const char *name : {"note-light", "note-dark"})
            QCOMPARE(shots::pictureSize(out.filePath(QStringLiteral("signatures-%1.png").arg(name))), QSize(1280, 800));
        for (const char *name : {"signpdf-light", "signpdf-dark"}) {
            const QSize size = shots::pictureSize(out.filePath(QStringLiteral("signatures-%1.png").arg(name)));
            QVERIFY2(size.width() >= 820 && size.height() >= 640, qPrintable(QString::number(size.width())));
        }

        // One signature, named for the signer, whose picture is a PNG with an alpha channel.
        const std::vector<store::SavedSignature> saved = store::signatures(*library, false);
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(saved.front().name, QString::fromLatin1(app::sampleSignerName));
        const QString png = dir.filePath("saved-signature.png");
        QFile file(png);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(store::signatureImage(*library, saved.front().id));
        // Closing writes out what is still buffered, so the two programs started next read the
        // whole file.
        file.close();
        QProcess pngcheck;
        pngcheck.start("pngcheck", {png});
        QVERIFY(pngcheck.waitForFinished(60'000));
        QVERIFY2(pngcheck.exitCode() == 0, pngcheck.readAllStandardOutput().constData());
        // Image.open reads only the header, so load() is what decodes the pixels. The last value
        // takes the lowest number in the last band, alpha: a range of 0 to 255 gives True, while a
        // picture opaque all over has 255 as its lowest and gives False.
        QProcess pillow;
        pillow.start("/usr/bin/python3",
                     {"-c", "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                            "print(im.mode, 'A' in im.getbands(), im.getextrema()[-1][0] < 255)",
                      png});
        QVERIFY(pillow.waitForFinished(60'000));
        QCOMPARE(pillow.readAllStandardOutput().trimmed(), QByteArray("RGBA True True"));

        // The lease note: its five blocks, the PDF stored under its name.
        std::optional<store::NoteSummary> lease;
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            if (note.title == "Lease agreement")
                lease = note;
        QVERIFY(lease);
        // Read from the document's JSON: block 1 is the PDF and block 4, the last of the five,
        // holds the date line.
        const QJsonArray blocks = library->note(lease->id).document.toJson().value("content").toArray();
        QCOMPARE(blocks.size(), 5);
        QCOMPARE(blocks[1].toObject().value("attrs").toObject().value("filename").toString(),
                 QStringLiteral("Lease agreement.pdf"));
        // Searches the whole block as JSON text, so the check doesn't depend on how deep in the
        // block the date stands.
        QVERIFY(QJsonDocument(blocks[4].toObject()).toJson().contains(", 19 November 2026"));
    }

    void elevenPicturesWithoutTheSkewedPhoto()
    {
        // The photo is left out of the folder, not replaced, and the run must still count no
        // failure and give the full set.
        const QString fixtures = fixturesWith("noskewed", {}, {"skewed.png"});
        QVERIFY(!fixtures.isEmpty());
        QTemporaryDir out;
        QCOMPARE(run(fixtures, out.path()), 0);
        QCOMPARE(shots::readablePictures(out.path()), allPictures);
    }

    void aBadInkPhotoStopsWithOneMore_data()
    {
        QTest::addColumn<QByteArray>("photo");
        QTest::newRow("not a PNG") << QByteArray("GIF89a, or anything but a PNG");
        // A valid PNG in one near-white colour, so it can be read as a picture but has no stroke
        // to find. The other row fails earlier, at reading the file.
        QImage blank(400, 200, QImage::Format_RGB32);
        blank.fill(QColor(250, 250, 247));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        blank.save(&buffer, "PNG");
        QTest::newRow("no ink") << bytes;
    }

    void aBadInkPhotoStopsWithOneMore()
    {
        QFETCH(QByteArray, photo);
        const QString fixtures = fixturesWith(QStringLiteral("bad%1").arg(libraries), {{"blue-shadow.png", photo}}, {});
        QVERIFY(!fixtures.isEmpty());
        QTemporaryDir out;
        // Expects the warning as well as hiding it: QTest fails the test if no message matches.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^signature screenshots: "));
        QCOMPARE(run(fixtures, out.path()), 1);
        // Five of the eleven are there: the four capture pictures and the empty settings page. The
        // six others, which are the filled settings, the note and the signpdf pictures, are
        // missing, yet the run counts one failure and not six.
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"signatures-capture-corners.png", "signatures-capture-draw.png",
                              "signatures-capture-preview.png", "signatures-capture-source.png",
                              "signatures-settings-empty.png"}));
        // run() set Dark beforehand, so this shows that the scheme ends as Light even when the
        // pictures stop early.
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
    }

    void theDrawnSampleSignature()
    {
        const QList<QList<app::SamplePoint>> strokes = app::sampleSignatureStrokes(300);
        QCOMPARE(strokes.size(), 3);
        QCOMPARE(strokes[0].size(), 521);
        QCOMPARE(strokes[1].size(), 91);
        // A stroke may consist of a single point, so code that goes through strokes can't count on
        // a second one.
        QCOMPARE(strokes[2], (QList<app::SamplePoint>{{560, 192, 0.9}}));
        QCOMPARE(strokes[0][0], (app::SamplePoint{170, 232, 0.3}));
        // Index 90 is the last of the stroke's 91 points. A point is three numbers, and the first
        // and third are checked here.
        QCOMPARE(strokes[1][90][0], 570.0);
        QCOMPARE(strokes[1][90][2], 0.25);
    }
};

VELM_TEST_MAIN(TestSignatureShots)

#include "tst_signatureshots.moc"

} // namespace tst_signatureshots
