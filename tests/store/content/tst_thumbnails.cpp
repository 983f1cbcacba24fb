/*
 * Saves small generated images as previews and reads the files back to check format, quality,
 * location and behaviour on failure. A preview lies under its folder in a subfolder named by the
 * first two digits of its hash, and its file name is the full hash without an extension. Pictures
 * with an alpha channel become PNG and others JPEG. Most tests work in a temporary folder of their
 * own; the last asks a JobLibrary for its folder.
 */
#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

namespace tst_thumbnails {

using velm::testing::JobLibrary;

namespace {

// A file that cannot be opened gives an empty array, which firstQuantisationValue then reports as
// -1.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first value of the first quantisation table of a baseline JPEG, read from its DQT segment.
int firstQuantisationValue(const QByteArray &jpeg)
{
    // The segment starts with the two marker bytes, two length bytes and one byte for precision
    // and table number, so the first value is at offset 5. The explicit length keeps the search to
    // exactly the two marker bytes.
    const qsizetype at = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    if (at < 0 || at + 5 >= jpeg.size())
        return -1;
    // Without the cast to unsigned, values from 128 up would come out negative where char is
    // signed.
    return quint8(jpeg.at(at + 5));
}

// What libjpeg's quality scaling makes of the standard luminance table's first value (16).
int expectedFirstValue(int quality)
{
    // For quality 82 the scale is 200 - 164 = 36, and (16 * 36 + 50) / 100 gives 6. At quality 100
    // the result would be 0, which the clamp raises to 1. The quality must be at least 1 because
    // of the division.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((16 * scale + 50) / 100, 1, 255);
}

// The pixel format decides whether the image has an alpha channel, whatever the alpha of the
// colour.
QImage picture(bool alpha, int width, int height, QColor colour)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class ThumbnailsTest : public QObject {
    Q_OBJECT

private slots:
    void savesByAlpha_data()
    {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("transparent") << true << QByteArray("png");
        QTest::newRow("opaque") << false << QByteArray("jpeg");
    }
    void savesByAlpha()
    {
        QFETCH(bool, alpha);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        // The folder does not exist yet, so saving has to create it and the subfolder.
        const QString folder = dir.filePath(QStringLiteral("thumbnails"));
        const QString sha = JobLibrary::hashOf(QStringLiteral("picture"));
        QVERIFY(!velm::store::hasThumbnail(folder, sha));
        // A successful save must leave the caller's error text alone, which an empty start value
        // could not show.
        QString error = QStringLiteral("untouched");
        QVERIFY(velm::store::saveThumbnail(folder, picture(alpha, 37, 21, QColor(200, 10, 10, alpha ? 100 : 255)), sha,
                                           &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(velm::store::hasThumbnail(folder, sha));
        // Put together by hand rather than with shardedPath, so that the layout on disk is checked
        // independently.
        const QString path = folder + u'/' + sha.left(2) + u'/' + sha;
        QVERIFY(QFileInfo(path).isFile());
        // The preview must be the only file there, with no temporary file left from writing.
        QCOMPARE(QDir(folder + u'/' + sha.left(2)).entryList(QDir::Files), QStringList{sha});
        // The name has no extension, so the reader has to tell the format from the content.
        QImageReader reader(path);
        QCOMPARE(reader.format(), format);
        const QImage read = reader.read();
        QCOMPARE(read.size(), QSize(37, 21));
        QCOMPARE(read.hasAlphaChannel(), alpha);
        // The file does not record its quality as a number, so it is inferred from the
        // quantisation table: quality 82 must give 6.
        if (!alpha)
            QCOMPARE(firstQuantisationValue(readAll(path)), expectedFirstValue(82));
    }

    void refusesBadNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nullImage");
        const QString good = JobLibrary::hashOf(QStringLiteral("x"));
        // Still 64 characters long, so only the capital letter can be the reason for the refusal.
        QTest::newRow("upper case") << "thumbnails" << good.left(63) + u'A' << false;
        QTest::newRow("63 digits") << "thumbnails" << good.left(63) << false;
        // Three characters plus 61 make 64, so a check of the length alone would let this path
        // through.
        QTest::newRow("outside the folder") << "thumbnails" << QStringLiteral("../") + good.left(61) << false;
        QTest::newRow("no folder") << "" << good << false;
        QTest::newRow("null image") << "thumbnails" << good << true;
    }
    void refusesBadNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, nullImage);
        QTemporaryDir dir;
        // An empty folder has to stay an empty string, since filePath would turn it into a path
        // inside the temporary folder.
        const QString path = folder.isEmpty() ? QString() : dir.filePath(folder);
        QString error;
        const QImage image = nullImage ? QImage() : picture(false, 4, 4, Qt::blue);
        QVERIFY(!velm::store::saveThumbnail(path, image, name, &error));
        QCOMPARE(error, QStringLiteral("invalid"));
        QVERIFY(!velm::store::hasThumbnail(path, name));
        // Nothing was created before the refusal.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The error pointer is optional, and a refusal must cope with null.
        QVERIFY(!velm::store::saveThumbnail(path, image, name, nullptr));
    }

    void replacesAndKeepsOnFailure()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("thumbnails"));
        const QString sha = JobLibrary::hashOf(QStringLiteral("again"));
        QVERIFY(velm::store::saveThumbnail(folder, picture(false, 10, 10, Qt::red), sha, nullptr));
        // The name stays the same while the format changes from JPEG to PNG, so the new content
        // must fully replace the old file.
        QVERIFY(velm::store::saveThumbnail(folder, picture(true, 12, 8, QColor(0, 0, 255, 50)), sha, nullptr));
        const QString path = velm::store::shardedPath(folder, sha);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(12, 8));
        const QByteArray before = readAll(path);

        // JPEG cannot hold a picture this wide: the writer fails and the old preview stays.
        QString error;
        QVERIFY(!velm::store::saveThumbnail(folder, picture(false, 70000, 1, Qt::green), sha, &error));
        QVERIFY(!error.isEmpty());
        // "invalid" is the answer to bad arguments; another text shows that the failure came
        // later, during writing.
        QVERIFY(error != QLatin1String("invalid"));
        QCOMPARE(readAll(path), before);
        // The failed attempt must not leave a partial file beside the old preview.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{sha});
    }

    // The folder is "thumbnails" beside "resources", and nothing is made until a preview is saved.
    void libraryFolder()
    {
        JobLibrary f;
        const QString folder = f.library->thumbnailsFolder();
        QCOMPARE(folder, QDir(f.folder()).filePath(QStringLiteral("thumbnails")));
        QVERIFY(!QFileInfo::exists(folder));
    }
};

VELM_TEST_GUILESS_MAIN(ThumbnailsTest)

#include "tst_thumbnails.moc"

} // namespace tst_thumbnails
