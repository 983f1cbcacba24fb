/*
 * Runs the signature store against a new JobLibrary, whose clock, f.now, moves only when a test
 * changes it. Adding a picture makes a signature row, a resource row for the bytes and an entry in
 * the change queue; renaming, deleting, reordering and purging then work on those rows. The checks
 * read results back both through the store's functions and by direct SQL. Two later tests turn a
 * signature or a signed PDF into a node for a note. Refusals are compared by the number a
 * SignatureError carries.
 */
#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/content/signatures.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_signatures {

using namespace velm;
using velm::testing::JobLibrary;
using velm::testing::pngBytes;

namespace {

// Turns the outcome of a call into one number: the error's code, -1 when nothing was thrown, or -2
// when the error's text is not "signature". Another type of exception is not caught here and fails
// the test. In these tests 0 is a bad picture, 1 a name with nothing left after trimming, 2
// something not found and 3 a malformed id.
int signatureError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const store::SignatureError &error) {
        if (QByteArray(error.what()) != "signature")
            return -2;
        return error.code();
    }
    return -1;
}

// Joins each name and position, as in "B@1", so that a single comparison checks the order, the
// names and the positions together.
QStringList names(const std::vector<store::SavedSignature> &list)
{
    QStringList result;
    for (const auto &signature : list)
        result.append(signature.name + u'@' + QString::number(signature.position));
    return result;
}

// The change-queue positions of the signatures, so that a test sees which rows a change touched.
QHash<QString, qint64> changeSeqs(JobLibrary &f)
{
    QHash<QString, qint64> seqs;
    for (const auto &row : store::queryRows(f.library->database(),
                                            QStringLiteral("SELECT item_id, seq FROM sync_changes WHERE kind = "
                                                           "'signature'")))
        seqs.insert(row.at(0).toString(), row.at(1).toLongLong());
    return seqs;
}

// Moves the clock on by one second. Without it, rows made one after another would share a creation
// time, which decides the order at equal positions, and a changed updatedAt could not be told from
// the old one.
void tick(JobLibrary &f)
{
    f.now += 1000;
}

} // namespace

// Every test that needs a library builds its own, so the slots do not depend on the order they run
// in. A slot ending in _data supplies the rows for the slot of the same name without the ending.
class SignaturesTest : public QObject {
    Q_OBJECT

private slots:
    void addsPicture()
    {
        JobLibrary f;
        const QByteArray png = pngBytes(40, 12, true);
        // The empty id makes the store choose a UUID itself, and the spaces and line break around
        // the name must be trimmed.
        const auto saved = store::addSignature(*f.library, png, QStringLiteral("  Anna\n "), QString());
        QVERIFY(ids::isUuid(saved.id));
        QCOMPARE(saved.name, QStringLiteral("Anna"));
        QCOMPARE(saved.width, 40);
        QCOMPARE(saved.height, 12);
        QCOMPARE(saved.position, 0);
        QCOMPARE(saved.createdAt, f.nowText());
        QCOMPARE(saved.deletedAt, QString());
        const auto resource = f.library->resource(saved.resourceId);
        QVERIFY(resource);
        QCOMPARE(resource->role, QStringLiteral("signature"));
        QCOMPARE(resource->filename, QStringLiteral("Signature.png"));
        // The bytes must come back exactly as given, not encoded again.
        QCOMPARE(store::signatureImage(*f.library, saved.id), png);
        // Never searched by its picture's words; its preview is still made.
        QVERIFY(store::isSignatureFile(*f.library, resource->sha256));
        // group_concat joins the kinds of all jobs for this file, so a further job, such as text
        // extraction, would lengthen the string and fail the comparison.
        QCOMPARE(f.value(QStringLiteral("SELECT group_concat(kind) FROM jobs WHERE subject = ?"), {resource->sha256})
                     .toString(),
                 QStringLiteral("thumbnail"));
        QCOMPARE(changeSeqs(f).keys(), QStringList{saved.id});
        QCOMPARE(store::findSignature(*f.library, saved.id), std::optional(saved));
    }

    void refusesInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("code");
        // A valid picture in the wrong format, encoded in memory, which shows that being a
        // readable image is not enough.
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImage(4, 4, QImage::Format_RGB32).save(&buffer, "JPEG");
        }
        const QByteArray png = pngBytes(4, 4, false);
        QTest::newRow("jpeg") << jpeg << QString() << 0;
        // A PNG has an 8-byte signature, then a 4-byte length and the 4 letters IHDR. The width
        // starts at byte 16, so this cut keeps a correct beginning but loses both dimensions.
        QTest::newRow("png without a size") << png.left(16) << QString() << 0;
        QTest::newRow("empty") << QByteArray() << QString() << 0;
        // From here the picture is good, so only the id can cause the refusal, and the code
        // changes from 0 to 3.
        QTest::newRow("not a uuid") << png << QStringLiteral("signature-1") << 3;
        QTest::newRow("path as id") << png << QStringLiteral("../../x") << 3;
    }
    void refusesInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, id);
        QFETCH(int, code);
        JobLibrary f;
        QCOMPARE(signatureError([&] { store::addSignature(*f.library, bytes, QStringLiteral("A"), id); }), code);
        // A refused call must leave neither table with a row; a resource stored before the id was
        // checked would show up in the second count.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM signatures")).toInt(), 0);
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resources")).toInt(), 0);
    }

    void existingIdAndUpperCase()
    {
        JobLibrary f;
        // Upper-case hex digits are accepted, and the id is returned as written rather than
        // lowered.
        const QString id = QStringLiteral("0190ABCD-0000-7000-8000-00000000000A");
        const auto first = store::addSignature(*f.library, pngBytes(8, 8, false), QStringLiteral("First"), id);
        QCOMPARE(first.id, id);
        tick(f);
        // Adding under an id that exists returns the first signature unchanged and ignores the new
        // picture and name, so repeating an add does no harm. The count of one resource shows that
        // the second picture was not stored either.
        const auto again = store::addSignature(*f.library, pngBytes(9, 9, true), QStringLiteral("Second"), id);
        QCOMPARE(again, first);
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resources")).toInt(), 1);
        // A deleted one too.
        store::deleteSignature(*f.library, id);
        QCOMPARE(store::addSignature(*f.library, pngBytes(9, 9, true), QString(), id).name, QStringLiteral("First"));
    }

    // The two operations differ on a name that is empty after trimming: adding falls back to
    // "Signature", while renaming refuses with code 1. Only the ends are trimmed, so a line break
    // between letters stays.
    void trimmedNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("added");
        QTest::addColumn<int>("renameCode"); // -1: renamed
        QTest::newRow("plain") << "Anna" << "Anna" << -1;
        QTest::newRow("spaces and line breaks") << " \n\t \r\n" << "Signature" << 1;
        QTest::newRow("empty") << "" << "Signature" << 1;
        QTest::newRow("inner line break kept") << " A\nB " << "A\nB" << -1;
    }
    void trimmedNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, added);
        QFETCH(int, renameCode);
        JobLibrary f;
        const auto saved = store::addSignature(*f.library, pngBytes(3, 3, false), given, QString());
        QCOMPARE(saved.name, added);
        const auto other = store::addSignature(*f.library, pngBytes(4, 3, false), QStringLiteral("Other"), QString());
        // The clock moves between adding and renaming, so updatedAt can equal the current time
        // only if the rename wrote it.
        tick(f);
        if (renameCode < 0) {
            const auto renamed = store::renameSignature(*f.library, other.id, given);
            QCOMPARE(renamed.name, added);
            QCOMPARE(renamed.updatedAt, f.nowText());
        } else {
            QCOMPARE(signatureError([&] { store::renameSignature(*f.library, other.id, given); }), renameCode);
            QCOMPARE(store::findSignature(*f.library, other.id)->name, QStringLiteral("Other"));
        }
        // The name is valid here, so code 2 comes from the unknown id alone.
        QCOMPARE(signatureError([&] { store::renameSignature(*f.library, ids::newId(), QStringLiteral("X")); }), 2);
    }

    // Positions after add, delete, restore, reorder and purge, each change one sync entry.
    void positions()
    {
        JobLibrary f;
        QStringList idsInOrder;
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            idsInOrder.append(store::addSignature(*f.library, pngBytes(5, 5, false), name, QString()).id);
            tick(f);
        }
        // Positions count from 0 in the order of adding.
        QCOMPARE(names(store::signatures(*f.library, false)), (QStringList{"A@0", "B@1", "C@2"}));
        // Deleting the last: a new one takes its place after the largest live position.
        auto deleted = store::deleteSignature(*f.library, idsInOrder.at(2));
        QCOMPARE(deleted.deletedAt, f.nowText());
        tick(f);
        // Taken after the clock has moved, so a second delete that wrote again would show in
        // deletedAt or in the queue.
        const QHash<QString, qint64> before = changeSeqs(f);
        QCOMPARE(store::deleteSignature(*f.library, idsInOrder.at(2)), deleted); // writes nothing
        QCOMPARE(changeSeqs(f), before);
        const auto d = store::addSignature(*f.library, pngBytes(5, 5, false), QStringLiteral("D"), QString());
        // B holds the largest live position, 1, so D gets 2. The deleted C keeps its own 2, which
        // is why the two share a place from here on.
        QCOMPARE(d.position, 2);
        tick(f);
        QCOMPARE(names(store::signatures(*f.library, false)), (QStringList{"A@0", "B@1", "D@2"}));
        // Passing true includes deleted signatures; C comes before D at the same position because
        // it was created earlier.
        QCOMPARE(names(store::signatures(*f.library, true)), (QStringList{"A@0", "B@1", "C@2", "D@2"}));
        // Restored to its old place, beside the newcomer, ordered by creation time.
        QCOMPARE(store::undeleteSignature(*f.library, idsInOrder.at(2)).deletedAt, QString());
        QCOMPARE(names(store::signatures(*f.library, false)), (QStringList{"A@0", "B@1", "C@2", "D@2"}));
        // Separates the time of the restore from that of the reorder, so the updatedAt checks
        // below see the reorder alone.
        tick(f);
        // Only moved rows change and go to the end of the change queue; unknown and repeated ids
        // are passed over, and the ones not named follow in their order.
        const QHash<QString, qint64> beforeReorder = changeSeqs(f);
        // The usable ids are C and B, which take 0 and 1. A and D were not named and follow as 2
        // and 3, which also ends the tie between C and D.
        const auto reordered = store::reorderSignatures(
            *f.library, {idsInOrder.at(2), QStringLiteral("unknown"), idsInOrder.at(2), idsInOrder.at(1)});
        QCOMPARE(names(reordered), (QStringList{"C@0", "B@1", "A@2", "D@3"}));
        const QHash<QString, qint64> afterReorder = changeSeqs(f);
        // One id for each of the four signatures: "unknown" must not have gained an entry.
        QCOMPARE(afterReorder.size(), 4);
        // B stays at 1.
        QCOMPARE(afterReorder.value(idsInOrder.at(1)), beforeReorder.value(idsInOrder.at(1)));
        QVERIFY(store::findSignature(*f.library, idsInOrder.at(1))->updatedAt != f.nowText());
        // D went from 2 to 3, C from 2 to 0 and A from 0 to 2.
        for (const QString &moved : {d.id, idsInOrder.at(2), idsInOrder.at(0)}) {
            QVERIFY(afterReorder.value(moved) > beforeReorder.value(moved));
            QCOMPARE(store::findSignature(*f.library, moved)->updatedAt, f.nowText());
        }
    }

    void reorderClosesGaps()
    {
        JobLibrary f;
        QStringList idsInOrder;
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            idsInOrder.append(store::addSignature(*f.library, pngBytes(5, 5, false), name, QString()).id);
            tick(f);
        }
        // Sets positions 0, 2 and 5 directly in the table to make gaps. The queue is read
        // afterwards, so anything this statement may do to it is not counted as the reorder's
        // work.
        f.run(QStringLiteral("UPDATE signatures SET position = CASE name WHEN 'A' THEN 0 WHEN 'B' THEN 2 ELSE 5 END"));
        const QHash<QString, qint64> before = changeSeqs(f);
        // With no ids named, all signatures count as unnamed and are numbered again in their
        // present order: B goes from 2 to 1 and C from 5 to 2, while A is already right and keeps
        // its entry.
        QCOMPARE(names(store::reorderSignatures(*f.library, {})), (QStringList{"A@0", "B@1", "C@2"}));
        const QHash<QString, qint64> after = changeSeqs(f);
        QCOMPARE(after.value(idsInOrder.at(0)), before.value(idsInOrder.at(0)));
        QVERIFY(after.value(idsInOrder.at(1)) > before.value(idsInOrder.at(1)));
        QVERIFY(after.value(idsInOrder.at(2)) > before.value(idsInOrder.at(2)));
        // A second call finds everything in place and writes nothing.
        QCOMPARE(names(store::reorderSignatures(*f.library, {})), (QStringList{"A@0", "B@1", "C@2"}));
        QCOMPARE(changeSeqs(f), after);
    }

    // Purging removes signature rows deleted before a given time. Their pictures are marked as
    // orphaned only if nothing else uses them, so the three signatures cover a live one, a deleted
    // one shown in a note and a deleted one with no other use.
    void purge()
    {
        JobLibrary f;
        const auto kept = store::addSignature(*f.library, pngBytes(6, 6, false), QStringLiteral("Kept"), QString());
        const auto shown = store::addSignature(*f.library, pngBytes(7, 7, false), QStringLiteral("Shown"), QString());
        const auto alone = store::addSignature(*f.library, pngBytes(8, 8, false), QStringLiteral("Alone"), QString());
        // A note shows the picture of one of them by its own resource row.
        f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("Uses"),
                              store::documentFromJson(QJsonDocument(QJsonObject{
                                  {"type", "doc"},
                                  {"content", QJsonArray{QJsonObject{
                                                  {"type", "image"},
                                                  {"attrs", QJsonObject{{"resourceId", shown.resourceId}}}}}}})
                                                          .toJson()));
        const qint64 deletedAt = f.now;
        store::deleteSignature(*f.library, shown.id);
        store::deleteSignature(*f.library, alone.id);
        f.now += store::kSignaturePurgeAgeMs + 5000;
        // The limit is exclusive: a signature deleted at exactly the given time stays.
        QCOMPARE(store::purgeDeletedSignatures(*f.library, deletedAt), 0);
        QCOMPARE(store::signatures(*f.library, true).size(), size_t(3));
        // The clock was moved by the purge age plus 5000 ms, so this limit lies 5000 ms after the
        // deletion and both deleted rows go.
        QCOMPARE(store::purgeDeletedSignatures(*f.library, f.now - store::kSignaturePurgeAgeMs), 2);
        QCOMPARE(names(store::signatures(*f.library, true)), QStringList{"Kept@0"});
        QCOMPARE(f.value(QStringLiteral("SELECT orphaned_at FROM resources WHERE id = ?"), {alone.resourceId}).toString(),
                 f.nowText());
        // The note still refers to this resource, so it must not be marked although its signature
        // is gone.
        QVERIFY(f.value(QStringLiteral("SELECT orphaned_at FROM resources WHERE id = ?"), {shown.resourceId}).isNull());
        QVERIFY(f.value(QStringLiteral("SELECT orphaned_at FROM resources WHERE id = ?"), {kept.resourceId}).isNull());
        // The deletions go to the other devices.
        QVERIFY(changeSeqs(f).contains(alone.id));
        // The row itself is gone while its change entry remains; that entry is what carries the
        // deletion.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM signatures WHERE id = ?"), {alone.id}).toInt(), 0);
    }

    void imageNode()
    {
        JobLibrary f;
        const QByteArray png = pngBytes(30, 10, true);
        const auto saved = store::addSignature(*f.library, png, QStringLiteral("Anna B"), QString());
        // Deleted first on purpose: a deleted signature can still be turned into an image node.
        store::deleteSignature(*f.library, saved.id);
        const store::ResourceNode made = store::signatureImageNode(*f.library, saved.id, 120.5);
        // The note gets a resource row of its own, with a new id, a filename made from the
        // signature's name and no role. The equal sha256 shows that both rows point to the same
        // content.
        QVERIFY(made.resource.id != saved.resourceId);
        QCOMPARE(made.resource.filename, QStringLiteral("Anna B.png"));
        QCOMPARE(made.resource.role, QString());
        QCOMPARE(made.resource.sha256, f.library->resource(saved.resourceId)->sha256);
        QCOMPARE(made.node.value("type").toString(), QStringLiteral("image"));
        const QJsonObject attrs = made.node.value("attrs").toObject();
        QCOMPARE(attrs.value("resourceId").toString(), made.resource.id);
        QCOMPARE(attrs.value("displayWidth").toDouble(), 120.5);
        QCOMPARE(attrs.value("signature").toBool(), true);
        // These attributes must be present and hold an explicit JSON null; the key is printed if
        // one fails.
        for (const char *key : {"alt", "alignment", "wrap"})
            QVERIFY2(attrs.contains(QLatin1String(key)) && attrs.value(QLatin1String(key)).isNull(), key);
        QCOMPARE(signatureError([&] { store::signatureImageNode(*f.library, ids::newId(), 10); }), 2);
        // A picture whose file is gone.
        f.run(QStringLiteral("DELETE FROM resources WHERE id = ?"), {saved.resourceId});
        // The signature's row still exists but its resource row does not, and the caller gets the
        // same code as for an unknown id.
        QCOMPARE(signatureError([&] { store::signatureImage(*f.library, saved.id); }), 2);
    }

    void signedCopyNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // The ending is matched without regard to case and always written in lower case.
        QTest::newRow("upper-case extension") << "Lease.PDF" << "Lease (signed).pdf";
        // Nothing is left once the ending is removed, so the whole name becomes "Signed.pdf"
        // instead of a suffix with nothing before it.
        QTest::newRow("only the extension") << ".pdf" << "Signed.pdf";
        QTest::newRow("spaces before the extension") << " Offer  .pdf\n" << "Offer (signed).pdf";
        // Only a PDF ending is removed; another one stays as part of the name.
        QTest::newRow("another extension") << "scan.png" << "scan.png (signed).pdf";
        QTest::newRow("empty") << "" << "Signed.pdf";
    }
    void signedCopyNames()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(store::signedCopyName(source), expected);
    }

    void signedCopy()
    {
        JobLibrary f;
        // The source only has to exist and supply a filename; the signed bytes are passed
        // separately and stored as a new resource.
        const store::Resource source = f.store(testing::pdfBytes("lease"), QStringLiteral("Lease.PDF"));
        const QByteArray signedBytes = testing::pdfBytes("lease, signed");
        const store::ResourceNode copy = store::addSignedCopy(*f.library, signedBytes, source.id);
        QCOMPARE(copy.resource.filename, QStringLiteral("Lease (signed).pdf"));
        QCOMPARE(f.library->fileBytes(copy.resource.sha256), std::optional(signedBytes));
        QCOMPARE(copy.node.value("type").toString(), QStringLiteral("attachment"));
        QCOMPARE(copy.node.value("attrs").toObject().value("resourceId").toString(), copy.resource.id);
        QCOMPARE(copy.node.value("attrs").toObject().value("filename").toString(), copy.resource.filename);
        // An ordinary attachment: its text is extracted and searched.
        QCOMPARE(f.jobState(store::kExtractTextJob, copy.resource.sha256), QStringLiteral("queued"));
        QCOMPARE(signatureError([&] { store::addSignedCopy(*f.library, signedBytes, ids::newId()); }), 2);
    }
};

VELM_TEST_GUILESS_MAIN(SignaturesTest)

#include "tst_signatures.moc"

} // namespace tst_signatures
