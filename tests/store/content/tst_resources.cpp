/*
 * Tests adding files to a note library, where each resource is a database row that points by hash
 * to a file in the content store. NoteFixture supplies the library, devices supply the bytes, and
 * failureOf() turns a thrown error into a code and message to compare. Besides the returned
 * Resource, the tests query the table directly and look into the store's folders, so that row and
 * file are checked separately. The failure cases show which refusals leave no row behind.
 */
#include "failingdevice.h"
#include "notefixture.h"
#include "store/notes/organizer.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"
#include "storefailure.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

namespace tst_resources {

using namespace velm::store;
using velm::testing::FailingDevice;
using velm::testing::failureOf;
using velm::testing::NoteFixture;

namespace {

// Encodes one small picture in the format asked for. It is 6 wide and 4 high, so the width column
// of the tables can't be met by the height.
QByteArray imageBytes(const char *format)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Declares a size it never delivers, so a refusal can only come from the declared size.
class DeclaredSizeDevice : public QIODevice {
public:
    explicit DeclaredSizeDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return m_size; }
    bool isSequential() const override { return false; }
    // Public so that a test can see whether anyone tried to read, and not only that no bytes came.
    int reads = 0;

protected:
    qint64 readData(char *, qint64) override
    {
        ++reads;
        return 0;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
};

} // namespace

// Each test creates its own NoteFixture, so the row counts below start from an empty resources
// table.
class TestResources : public QObject {
    Q_OBJECT
private slots:
    void describesAndNames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("width");
        // The bytes decide, not the name: a PNG called photo.jpeg is renamed to photo.png. The
        // next row is a real JPEG and keeps the same name.
        QTest::newRow("png named jpeg") << imageBytes("PNG") << "photo.jpeg"
                                        << ""
                                        << ""
                                        << "photo.png"
                                        << "image"
                                        << "image/png" << 6;
        QTest::newRow("jpeg keeps name") << imageBytes("JPEG") << "photo.jpeg"
                                         << ""
                                         << ""
                                         << "photo.jpeg"
                                         << "image"
                                         << "image/jpeg" << 6;
        QTest::newRow("unnamed pdf") << QByteArray("%PDF-1.4\n") << ""
                                     << ""
                                     << ""
                                     << "File.pdf"
                                     << "pdf"
                                     << "application/pdf" << 0;
        QTest::newRow("pdf keeps bare name") << QByteArray("%PDF-1.4\n") << "scan"
                                             << ""
                                             << ""
                                             << "scan"
                                             << "pdf"
                                             << "application/pdf" << 0;
        // The role outweighs the content: these bytes are a valid PNG, yet with the role "ink" the
        // name, kind and type are fixed and no pixel size is recorded.
        QTest::newRow("ink") << imageBytes("PNG") << "picture.png"
                             << ""
                             << "ink"
                             << "ink.vlk"
                             << "file"
                             << "application/x-velmora-ink" << 0;
    }
    void describesAndNames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(QString, fallback);
        QFETCH(QString, role);
        NoteFixture f;
        QBuffer device(&bytes); // not opened: addResource opens it
        // The empty fourth argument is the id, which leaves the library to choose one.
        const Resource r = f.library().addResource(device, fileName, fallback, QString(), role);
        QTEST(r.filename, "name");
        QTEST(r.kind, "kind");
        QTEST(r.mimeType, "mime");
        QTEST(r.pixelWidth, "width");
        QCOMPARE(r.role, role);
        QCOMPARE(r.byteSize, bytes.size());
        QCOMPARE(r.sha256, QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // Reading the row back must give an equal Resource, so what is returned to the caller and
        // what is stored can't drift apart.
        QCOMPARE(f.library().resource(r.id), std::optional(r));
        QVERIFY(f.library().resourceFiles()->exists(r.sha256));
        // Empty sizes and roles are stored as NULL.
        const auto row =
            queryRows(f.library().database(), "SELECT pixel_width, role FROM resources WHERE id = ?", {r.id});
        // Zero in the struct stands for an unknown width and must appear as NULL in the table: the
        // PDF rows have 0 here and the picture rows 6.
        QCOMPARE(row.front()[0].isNull(), r.pixelWidth == 0);
        QCOMPARE(row.front()[1].isNull(), role.isEmpty());
    }

    // Resources and files are not one to one: each call makes a row with its own id, while equal
    // content shares a single file. Removing one resource therefore says nothing about whether its
    // file is still needed.
    void sameBytesTwoResourcesOneFile()
    {
        NoteFixture f;
        QByteArray bytes("an attachment");
        QBuffer one(&bytes), two(&bytes);
        const Resource a = f.library().addResource(one, "a.txt", {}, {}, {});
        const Resource b = f.library().addResource(two, "b.txt", {}, {}, {});
        QVERIFY(a.id != b.id);
        QCOMPARE(a.sha256, b.sha256);
        // Looks in the subfolder that the hash selects, where a second copy of the content would
        // have to lie.
        QDir sub(QFileInfo(f.library().resourceFiles()->pathOf(a.sha256)).absolutePath());
        QCOMPARE(sub.entryList(QDir::Files).size(), 1);
    }

    void ids_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("code");
        // -1 is the code failureOf() reports when nothing was thrown, so this row expects success
        // and the id exactly as written.
        QTest::newRow("upper-case uuid kept") << "018F0000-0000-7000-8000-0000000000AA" << -1;
        QTest::newRow("not a uuid") << "resource-1" << 4;
    }
    void ids()
    {
        QFETCH(QString, id);
        QFETCH(int, code);
        NoteFixture f;
        QByteArray bytes("x");
        QBuffer device(&bytes);
        // A QCOMPARE that fails in here returns from the lambda only, but the test is still marked
        // as failed.
        const auto first =
            failureOf([&] { QCOMPARE(f.library().addResource(device, "x", {}, id, {}).id, id); });
        QCOMPARE(first.code, code);
        // A refused id, or one taken by the first call, gives the same answer.
        const auto refusal =
            code >= 0 ? first : failureOf([&] { f.library().addResource(device, "x", {}, id, {}); });
        // A malformed id and a taken one can't be told apart by the caller: both give code 4 and
        // the same text.
        QCOMPARE(refusal.code, 4);
        QCOMPARE(refusal.message, QStringLiteral("That file is already in the library."));
    }

    // Ids are compared as the UUIDs they are: another case of a taken id is the same id.
    void idInAnotherCaseIsTaken_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lower, then upper") << "018f0000-0000-7000-8000-0000000000aa"
                                           << "018F0000-0000-7000-8000-0000000000AA";
        QTest::newRow("upper, then lower") << "018F0000-0000-7000-8000-0000000000BB"
                                           << "018f0000-0000-7000-8000-0000000000bb";
        QTest::newRow("mixed") << "018f0000-0000-7000-8000-0000000000cc"
                               << "018f0000-0000-7000-8000-0000000000Cc";
    }
    void idInAnotherCaseIsTaken()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        NoteFixture f;
        QByteArray bytes("x");
        QBuffer device(&bytes);
        // The id is kept in the spelling it was given; only the comparison ignores case.
        QCOMPARE(f.library().addResource(device, "x", {}, first, {}).id, first);
        const auto refusal = failureOf([&] { f.library().addResource(device, "x", {}, second, {}); });
        QCOMPARE(refusal.code, 4);
        QCOMPARE(refusal.message, QStringLiteral("That file is already in the library."));
        // Counting rows shows that the refused call added nothing under the other spelling either.
        QCOMPARE(queryValue(f.library().database(), "SELECT count(*) FROM resources").toInt(), 1);
    }

    void readErrorStoresNoResource()
    {
        NoteFixture f;
        // Announces 5000 bytes, hands out 100 and then reports a read error.
        FailingDevice device(5000, 100, true);
        const auto failure = failureOf([&] { f.library().addResource(device, "card.bin", {}, {}, {}); });
        // Failures of the file store arrive with code 12, carrying the device's own text as the
        // message.
        QCOMPARE(failure.code, 12);
        QCOMPARE(failure.message, QString::fromLatin1(FailingDevice::errorText));
        QCOMPARE(queryValue(f.library().database(), "SELECT count(*) FROM resources").toInt(), 0);
        const QString folder = f.library().resourceFiles()->folder();
        // The row is only half of it: the bytes read before the error must not stay behind as a
        // temporary file.
        QVERIFY(QDir(folder + "/incoming").isEmpty());
    }

    void declaredSizeRefusedBeforeReading()
    {
        NoteFixture f;
        // One byte above the limit is enough for a refusal.
        DeclaredSizeDevice device(kMaxStoredFileBytes + 1);
        const auto failure = failureOf([&] { f.library().addResource(device, "big.bin", {}, {}, {}); });
        QCOMPARE(failure.code, 12);
        QCOMPARE(failure.message, QStringLiteral("The file is larger than 250 MB."));
        // The refusal must come from size() alone. Sniffing the type beforehand would already
        // count as a read.
        QCOMPARE(device.reads, 0);
        QCOMPARE(queryValue(f.library().database(), "SELECT count(*) FROM resources").toInt(), 0);
    }

    void addFile()
    {
        NoteFixture f;
        QTemporaryDir dir;
        const QString path = dir.path() + "/notes.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain words\n");
        // Closing writes out the buffered text, so addFile() finds the complete content when it
        // opens the path.
        file.close();
        const Resource r = f.library().addFile(path);
        QCOMPARE(r.filename, QStringLiteral("notes.txt"));
        QCOMPARE(r.kind, QStringLiteral("file"));
        QCOMPARE(r.mimeType, QStringLiteral("text/plain"));

        const auto missing = failureOf([&] { f.library().addFile(dir.path() + "/missing.txt"); });
        // A path that can't be opened is reported with code 0, unlike the 12 for a failed store.
        // The text isn't fixed, so the test asks only that there is one.
        QCOMPARE(missing.code, 0);
        QVERIFY(!missing.message.isEmpty());
        // Looking up an unknown id gives an empty optional and doesn't throw.
        QVERIFY(!f.library().resource("missing"));
    }

    void rowRolledBackWithTheCallersTransaction()
    {
        NoteFixture f;
        QByteArray bytes("kept file");
        QBuffer device(&bytes);
        // Declared outside the lambdas because the id is needed after the exception has left them.
        QString stored;
        const auto failure = failureOf([&] {
            // addResource() runs inside the caller's transaction here, so its row must not be
            // committed on its own; the error thrown afterwards has to undo it.
            f.library().transaction([&] {
                stored = f.library().addResource(device, "a", {}, {}, {}).id;
                throw StoreError(StoreError::invalidInput, "later step failed");
            });
        });
        // The caller's own error comes through the rollback unchanged.
        QCOMPARE(failure.code, 3);
        // Only the row is checked: the id had been handed out, but after the rollback it leads
        // nowhere.
        QVERIFY(!f.library().resource(stored));
    }
};

VELM_TEST_GUILESS_MAIN(TestResources)

#include "tst_resources.moc"

} // namespace tst_resources
