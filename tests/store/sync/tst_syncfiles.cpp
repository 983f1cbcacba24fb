/*
 * Checks how a library keeps the files that sync downloads: bytes go in under their SHA-256 name,
 * are read back by it, and are refused when name and content disagree or the size limit is passed.
 * The other tests ask which sync items still lack their file, which resources a note or signature
 * holds, and what the statistics and the hash list count. Each test body builds its own
 * ClockedLibrary, so files and rows don't carry over between data rows. Refusals are read through
 * failureOf, where code -1 stands for a call that went through.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "store/content/resourcefiles.h"

#include "document/ids.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QTest>

namespace tst_syncfiles {

using namespace velm::store;
using velm::testing::ClockedLibrary;
using velm::testing::failureOf;

namespace {

// Gives the digest as 64 lower-case hex digits, the form the store takes as a name: the same
// digits in upper case are refused below.
QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The item gets a new id on each call, so it matches no row in the library; what the tests vary is
// the payload and, afterwards, the kind.
SyncItem fileItem(const QJsonObject &payload)
{
    return SyncItem{velm::sync::Kind::resource, velm::ids::newId(), payload, {}};
}

} // namespace

class SyncFilesTest : public QObject {
    Q_OBJECT

private slots:
    void storingDownloadedBytes_data();
    void storingDownloadedBytes();
    void bytesOverTheLimit();
    void missingFiles_data();
    void missingFiles();
    void filesInUse();
    void hashesAndCounts();
};

void SyncFilesTest::storingDownloadedBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name"); // empty: the bytes' own hash
    QTest::addColumn<int>("code");     // -1: stored

    const QByteArray bytes("picture bytes");
    QTest::newRow("bytes of their hash") << bytes << QString() << -1;
    QTest::newRow("empty file") << QByteArray() << QString() << -1;
    QTest::newRow("another file's hash") << bytes << hashOf("other") << 2;
    // The digest is the right one here, so this row shows that names are compared by exact
    // spelling and not by value.
    QTest::newRow("upper-case hash") << bytes << hashOf(bytes).toUpper() << 2;
    QTest::newRow("a path for a name") << bytes << QStringLiteral("../../velmora.sqlite3") << 2;
    // One digit short of the full 64, so a matching beginning isn't enough.
    QTest::newRow("truncated hash") << bytes << hashOf(bytes).left(63) << 2;
}

void SyncFilesTest::storingDownloadedBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(int, code);
    ClockedLibrary fx;
    const QString sha = name.isEmpty() ? hashOf(bytes) : name;

    // Asking for a file that isn't there gives no value instead of a failure, also when the name
    // is a path.
    QCOMPARE(fx->fileBytes(sha), std::nullopt);
    const auto failure = failureOf([&] { fx->putFileBytes(bytes, sha); });
    QCOMPARE(failure.code, code);
    if (code >= 0) {
        QCOMPARE(failure.message, QStringLiteral("The file's bytes aren't what their hash says."));
        // Nothing was written, under either name.
        QVERIFY(!fx->hasFile(sha));
        // For the wrong names this is the address the bytes would really have, so the store must
        // not quietly correct the name and keep them.
        QVERIFY(!fx->hasFile(hashOf(bytes)));
        QCOMPARE(fx->fileBytes(sha), std::nullopt);
        return;
    }
    QVERIFY(fx->hasFile(sha));
    // The "empty file" row depends on the optional: a stored file of zero bytes is a value holding
    // an empty array, which differs from no value.
    QCOMPARE(fx->fileBytes(sha), std::optional<QByteArray>(bytes));
    // The file is already there: a second download is harmless.
    QCOMPARE(failureOf([&] { fx->putFileBytes(bytes, sha); }).code, -1);
    QCOMPARE(fx->fileBytes(sha), std::optional<QByteArray>(bytes));
    // No row is written for it: the item that names the file does that.
    QCOMPARE(fx.count(QStringLiteral("resources"), QStringLiteral("1")), 0);
}

void SyncFilesTest::bytesOverTheLimit()
{
    ClockedLibrary fx;
    // One byte past the limit, under its correct hash, so the size is the only thing left to
    // refuse.
    const QByteArray bytes(kMaxStoredFileBytes + 1, 'x');
    const QString sha = hashOf(bytes);
    const auto failure = failureOf([&] { fx->putFileBytes(bytes, sha); });
    QCOMPARE(failure.code, 12);
    QVERIFY(!failure.message.isEmpty());
    QVERIFY(!fx->hasFile(sha));
}

void SyncFilesTest::missingFiles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<bool>("missing");

    const QString stored = hashOf("stored");
    const QString absent = hashOf("absent");
    const int file = int(velm::sync::Kind::resource);
    QTest::newRow("file not stored") << file << QJsonObject{{"sha256", absent}} << true;
    QTest::newRow("file stored") << file << QJsonObject{{"sha256", stored}} << false;
    QTest::newRow("no sha256") << file << QJsonObject{{"filename", "a.png"}} << false;
    // A JSON number in place of the string counts as no hash at all, so the item isn't reported as
    // waiting for a file.
    QTest::newRow("sha256 not a string") << file << QJsonObject{{"sha256", 12}} << false;
    // A name that is no content address never reaches the file store.
    QTest::newRow("a path for a hash") << file << QJsonObject{{"sha256", "../" + absent}} << false;
    // The payload equals that of the first row, which is missing; only the kind differs, so the
    // kind must be checked before the hash.
    QTest::newRow("a note") << int(velm::sync::Kind::note) << QJsonObject{{"sha256", absent}} << false;
}

void SyncFilesTest::missingFiles()
{
    QFETCH(int, kind);
    QFETCH(QJsonObject, payload);
    QFETCH(bool, missing);
    ClockedLibrary fx;
    // Just this one file exists, so "absent" has a well-formed hash with nothing behind it.
    fx->putFileBytes("stored", hashOf("stored"));
    SyncItem item = fileItem(payload);
    item.kind = velm::sync::Kind(kind);
    QCOMPARE(fx->fileMissing(item), missing);
}

void SyncFilesTest::filesInUse()
{
    ClockedLibrary fx;
    const QString inNote = velm::ids::newId();
    const QString bySignature = velm::ids::newId();
    const QString unused = velm::ids::newId();
    for (const QString &id : {inNote, bySignature, unused})
        fx.resource(id);
    QJsonObject document = ClockedLibrary::documentOf(QStringLiteral("x"));
    const QString noteId =
        fx->createNote(QString(), QStringLiteral("n"), ClockedLibrary::prepared(document)).id;
    // The link row is written directly, so the test rests on note_resources and not on how a
    // document's pictures are collected.
    fx.run(QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
           {noteId, inNote});
    // A signature in the Trash still holds its picture.
    fx.run(QStringLiteral(
               "INSERT INTO signatures (id, name, resource_id, width, height, created_at, updated_at, "
               "deleted_at) VALUES (?, 'Me', ?, 10, 5, ?, ?, ?)"),
           {velm::ids::newId(), bySignature, fx.nowText(), fx.nowText(), fx.nowText()});

    QVERIFY(fx->isResourceUsed(inNote));
    QVERIFY(fx->isResourceInNotes(inNote));
    QVERIFY(fx->isResourceUsed(bySignature));
    QVERIFY(!fx->isResourceInNotes(bySignature));
    QVERIFY(!fx->isResourceUsed(unused));
    QVERIFY(!fx->isResourceInNotes(unused));
}

void SyncFilesTest::hashesAndCounts()
{
    ClockedLibrary fx;
    // A new library already has one notebook, hence the 1 before anything is added.
    QCOMPARE(fx->libraryStats(), (LibraryStats{0, 1, 0, 0}));
    QVERIFY(fx->fileHashes().isEmpty());

    const QString live = velm::ids::newId();
    const QString twin = velm::ids::newId();
    const QString orphan = velm::ids::newId();
    for (const QString &id : {live, twin, orphan})
        fx.resource(id);
    fx.run(QStringLiteral("UPDATE resources SET byte_size = 700 WHERE id = ?"), {live});
    // The twin takes over the first resource's hash but keeps its own size, so two rows now name
    // one file.
    fx.run(QStringLiteral(
               "UPDATE resources SET sha256 = (SELECT sha256 FROM resources WHERE id = ?), byte_size = "
               "300 WHERE id = ?"),
           {live, twin});
    fx.run(QStringLiteral("UPDATE resources SET orphaned_at = ?, byte_size = 5000 WHERE id = ?"),
           {fx.nowText(), orphan});
    const QString trashed = fx->createNote(QString(), QStringLiteral("a"), std::nullopt).id;
    fx->createNote(QString(), QStringLiteral("b"), std::nullopt);
    fx->trashNote(trashed);
    fx.notebook(QStringLiteral("Second"));

    // Two notes, the one in the Trash included; two notebooks; two resources, because the orphaned
    // one is left out; and 700 + 300 = 1000 bytes, without the orphan's 5000.
    QCOMPARE(fx->libraryStats(), (LibraryStats{2, 2, 2, 1000}));
    // Three rows give two hashes: the shared one appears once, and the orphan's is listed although
    // the statistics skip it. Both lists are sorted because the order isn't part of the check.
    QStringList hashes = fx->fileHashes();
    hashes.sort();
    QStringList expected{
        fx.value(QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {live}).toString(),
        fx.value(QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {orphan}).toString()};
    expected.sort();
    QCOMPARE(hashes, expected);
}

VELM_TEST_GUILESS_MAIN(SyncFilesTest)

#include "tst_syncfiles.moc"

} // namespace tst_syncfiles
