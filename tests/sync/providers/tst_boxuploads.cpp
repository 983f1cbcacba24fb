// Writes to Box against the stand-in, which reads every multipart body with Python's email parser
// and checks every part's and commit's digest with hashlib: the write conditions, new files and
// new versions, stale caches, and the switch to upload sessions above the part threshold.

#include "sync/providers/boxprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/boxfake.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

namespace tst_boxuploads {

using namespace velm::sync;
using velm::testing::BoxFake;
using velm::testing::FixedTokens;
using velm::testing::storageFailure;

namespace {

// This is 50 × 1024 × 1024 bytes, the largest content that still goes in a single multipart
// request. One byte more goes through an upload session.
constexpr qint64 threshold = 52428800;

// The write must make the file. A name that is already taken has to end in a conflict and leave
// the stored file alone.
WriteCondition createOnly()
{
    return {WriteCondition::createOnly, {}};
}

// Carries no revision: the write replaces whatever holds the name, and makes a new file when
// nothing does.
WriteCondition overwrite()
{
    return {WriteCondition::overwrite, {}};
}

// The revision is the "id.etag" string that an earlier write returned. The write may go ahead only
// while that file still exists with that etag.
WriteCondition ifRevision(const QString &revision)
{
    return {WriteCondition::ifRevision, revision};
}

// Builds repeatable test content without storing it. The factor 7 alone would repeat every 256
// bytes, so every 8 MiB part would start alike; adding i / 4093 shifts the pattern as the offset
// grows. Byte 0 is 0, while byte 8388608, the first of the second part, is (0 + 2049) & 0xff = 1.
// Parts joined in the wrong order therefore change the digest of the whole.
QByteArray patterned(qint64 size)
{
    // The buffer starts with undefined contents, so the loop has to write every byte up to size.
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 4093) & 0xff);
    return bytes;
}

// Lowercase hex, the form in which the fake reports its digests. The digest header of a commit
// holds the same hash in base64 instead and can't be compared with this.
QString sha1Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Keeps the requests whose path starts with "/api/", which covers single uploads, sessions, parts
// and commits, and drops the folder calls under "/2.0/". The order is kept, so in a session upload
// the first entry opens the session and the last one is the commit.
QList<QJsonObject> uploadsIn(const QList<QJsonObject> &requests)
{
    QList<QJsonObject> uploads;
    for (const QJsonObject &request : requests) {
        if (request.value("path").toString().startsWith("/api/"))
            uploads.append(request);
    }
    return uploads;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. All tests share one running fake, so each relies on init() to clear what the test
// before it left there.
class BoxUploadsTest : public QObject {
    Q_OBJECT

    BoxFake fake;
    // Pauses the provider asked for, in milliseconds and in order. They are recorded instead of
    // waited out.
    QList<int> sleeps;

    // Gives each test a provider that has seen nothing yet. A test about stale caches must
    // therefore fill them through the same provider before it changes the fake behind its back. A
    // small partThreshold sends even 100 bytes through an upload session.
    std::unique_ptr<BoxStorageProvider> make(qint64 partThreshold = threshold)
    {
        auto provider = std::make_unique<BoxStorageProvider>(std::make_shared<FixedTokens>(),
                                                             std::make_shared<NetworkTransport>(), QString(),
                                                             partThreshold, fake.endpoints());
        // The replacement returns at once, so the commit test with thirty pauses of a second
        // doesn't take half a minute. It captures this, which is valid because the providers are
        // locals of the tests and die before the test object.
        provider->setSleep([this](int milliseconds) { sleeps.append(milliseconds); });
        return provider;
    }

    // Paths include the repository folder "Velmora", which the names passed to the provider leave
    // out. An absent path gives an empty object, so its fields read as empty strings rather than
    // failing.
    QJsonObject file(const QString &path) { return fake.files().value(path).toObject(); }
    // Builds the revision from the fake's own state in the form the provider returns: id "5" with
    // etag "0" gives "5.0". For an absent file the result is just ".", which matches no real
    // revision.
    QString revisionOf(const QString &path)
    {
        const QJsonObject stored = file(path);
        return stored.value("id").toString() + u'.' + stored.value("etag").toString();
    }

private slots:
    // Runs once before all tests. start() returns an empty string on success and otherwise the
    // reason, which becomes the failure message; Qt Test then skips the remaining tests.
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_BOX_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Runs before every test and before every data row. Without it, files or recorded pauses from
    // one row would reach the next and break the exact comparisons.
    void init()
    {
        fake.control(QStringLiteral("reset"));
        sleeps.clear();
    }

    void aNewFileGoesInOneMultipartRequest()
    {
        const auto provider = make();
        // The content is chosen to trip a body built or scanned as text: line breaks, a line that
        // looks like a boundary, a byte that is not valid UTF-8, and a NUL. The length is passed
        // because QByteArray would otherwise stop at the NUL.
        const QByteArray bytes("{\"kind\":\"note\"}\r\n--Velmora-not-a-boundary\r\n\xff\x00 end", 45);
        const QString revision = provider->write(QStringLiteral("items/note/a.json"), bytes, createOnly());
        QCOMPARE(revision, revisionOf("Velmora/items/note/a.json"));
        QCOMPARE(file("Velmora/items/note/a.json").value("sha1").toString(), sha1Of(bytes));

        const QList<QJsonObject> seen = fake.requests();
        // Each missing folder made in turn, from the repository folder down.
        QStringList folders;
        for (const QJsonObject &request : seen) {
            if (request.value("path").toString() == "/2.0/folders")
                folders.append(request.value("json").toObject().value("name").toString());
        }
        QCOMPARE(folders, (QStringList{"Velmora", "items", "note"}));
        const QList<QJsonObject> uploads = uploadsIn(seen);
        QCOMPARE(uploads.size(), 1);
        const QJsonObject upload = uploads.first();
        QCOMPARE(upload.value("path").toString(), QString("/api/2.0/files/content"));
        QCOMPARE(upload.value("filename").toString(), QString("a.json"));
        QCOMPARE(upload.value("partType").toString(), QString("application/octet-stream"));
        QCOMPARE(upload.value("sha1").toString(), sha1Of(bytes));
        // The id of the innermost folder, needed because the parent in the attributes must be the
        // folder made last and not one of its ancestors.
        const QString noteFolder =
            fake.control("id", {{"path", "Velmora/items/note"}}).value("id").toString();
        // Compared as text and not as parsed JSON, so the key order and the absence of spaces
        // count too.
        QCOMPARE(upload.value("attributesText").toString(),
                 QStringLiteral("{\"name\":\"a.json\",\"parent\":{\"id\":\"%1\"}}").arg(noteFolder));
        // The fixed prefix is followed by an uppercase UUID. The content above holds a line with
        // the same prefix, so it is the UUID that keeps the two apart.
        static const QRegularExpression boundary(
            QStringLiteral("^Velmora-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(boundary.match(upload.value("boundary").toString()).hasMatch(),
                 qPrintable(upload.value("boundary").toString()));
        // A new file has no earlier version, so there is no etag to make the upload conditional
        // on.
        QVERIFY(upload.value("ifMatch").isNull());

        QCOMPARE(provider->read(QStringLiteral("items/note/a.json"))->bytes, bytes);
    }

    // A quote would end the quoted file name early, and a carriage return or line feed would start
    // a header line of its own, as the "line feed" row tries to do. The other control characters
    // are refused along with them.
    void namesThatWouldBreakTheMultipartHeaderAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("quote") << "a\".json";
        QTest::newRow("carriage return") << "a\r.json";
        QTest::newRow("line feed") << "a\nContent-Type: text.json";
        QTest::newRow("control") << QStringLiteral("a%1.json").arg(QChar(1));
        QTest::newRow("delete") << QStringLiteral("a%1.json").arg(QChar(0x7f));
    }

    void namesThatWouldBreakTheMultipartHeaderAreRefused()
    {
        QFETCH(QString, name);
        const auto provider = make();
        const auto failure = storageFailure([&] { provider->write("items/" + name, "x", overwrite()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("path"));
        // An empty log shows that the name is checked before anything is sent. A later check would
        // already have made the folders.
        QVERIFY(fake.requests().isEmpty());
    }

    void namesOutsideAsciiGoInAsUtf8()
    {
        const auto provider = make();
        provider->write(QStringLiteral("items/Grüße ☃.json"), "x", createOnly());
        // The fake reports the name as its parser decoded it, so equality here means the bytes in
        // the part header were read back as the same characters.
        QCOMPARE(uploadsIn(fake.requests()).first().value("filename").toString(), QString("Grüße ☃.json"));
        QVERIFY(fake.files().contains("Velmora/items/Grüße ☃.json"));
    }

    void createOnlyOntoAnExistingNameIsAConflict()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "theirs");
        // Taken before the write so that the comparison afterwards notices both a new version,
        // through the etag, and a replaced file, through the id.
        const QString before = revisionOf("Velmora/items/a.json");
        const auto provider = make();
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("items/a.json"), "mine", createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        QCOMPARE(failure.detail, std::nullopt);
        QCOMPARE(revisionOf("Velmora/items/a.json"), before);
        QCOMPARE(file("Velmora/items/a.json").value("text").toString(), QString("theirs"));
    }

    void ifRevisionWritesANewVersionOfThatFile()
    {
        const auto provider = make();
        const QString first = provider->write(QStringLiteral("a.json"), "one", createOnly());
        // Reading the log also empties it. Without this call the upload of the first write would
        // be counted below, giving two entries instead of one.
        fake.requests();
        const QString second = provider->write(QStringLiteral("a.json"), "two", ifRevision(first));
        QVERIFY(second != first);
        QCOMPARE(second.section(u'.', 0, 0), first.section(u'.', 0, 0)); // the same file id
        QCOMPARE(second, revisionOf("Velmora/a.json"));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        QCOMPARE(uploads.size(), 1);
        // Everything after the first dot is the etag; the part before it went into the upload path
        // as the file id.
        QCOMPARE(uploads.first().value("ifMatch").toString(), first.section(u'.', 1));
        // No parent is sent here, unlike for a new file: the upload is addressed to an existing
        // file id, which already has its folder.
        QCOMPARE(uploads.first().value("attributesText").toString(), QString("{\"name\":\"a.json\"}"));
    }

    void ifRevisionWithAStaleEtagIsAConflict()
    {
        const auto provider = make();
        const QString first = provider->write(QStringLiteral("a.json"), "one", createOnly());
        // Changes the file without the provider's knowledge, so the revision held in first is out
        // of date when it is used.
        fake.put(QStringLiteral("Velmora/a.json"), "theirs");
        fake.requests();
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "mine", ifRevision(first)); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        QCOMPARE(failure.detail, std::nullopt);
        // The old etag does reach the server, so the conflict comes from the server's comparison
        // and not from a guess made out of the cache.
        QCOMPARE(uploadsIn(fake.requests()).first().value("ifMatch").toString(), first.section(u'.', 1));
        QCOMPARE(file("Velmora/a.json").value("text").toString(), QString("theirs"));
    }

    void ifRevisionForADeletedFileIsAConflict()
    {
        const auto provider = make();
        const QString first = provider->write(QStringLiteral("a.json"), "one", createOnly());
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/a.json"}});
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "two", ifRevision(first)); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        // A condition on a file that is gone must not fall back to making a new one, as an
        // overwrite would.
        QVERIFY(!fake.files().contains("Velmora/a.json"));
        // The name's cache entry went with it: an overwrite makes a new file.
        const QString again = provider->write(QStringLiteral("a.json"), "three", overwrite());
        QVERIFY(again.section(u'.', 0, 0) != first.section(u'.', 0, 0));
        QCOMPARE(again, revisionOf("Velmora/a.json"));
    }

    // The id is everything before the last dot and the etag is the rest: "12.34.5" gives id
    // "12.34" and etag "5". Without a dot there is no etag to send, so those rows expect a
    // conflict with no upload at all.
    void revisionsSplitAtTheLastDot_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("uploadPath"); // empty: nothing may be uploaded
        QTest::newRow("two dots") << "12.34.5"
                                  << "/api/2.0/files/12.34/content";
        QTest::newRow("no dot") << "1234"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void revisionsSplitAtTheLastDot()
    {
        QFETCH(QString, revision);
        QFETCH(QString, uploadPath);
        const auto provider = make();
        provider->write(QStringLiteral("a.json"), "one", createOnly());
        fake.requests();
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "two", ifRevision(revision)); });
        // Every row ends in a conflict, so the kind alone doesn't show how the revision was split.
        // The upload log below does: the row with two dots is refused by the fake, which has no
        // such file, the others before sending.
        QCOMPARE(failure.kind, int(StorageError::conflict));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        if (uploadPath.isEmpty()) {
            QVERIFY(uploads.isEmpty());
        } else {
            QCOMPARE(uploads.size(), 1);
            QCOMPARE(uploads.first().value("path").toString(), uploadPath);
            QCOMPARE(uploads.first().value("ifMatch").toString(), QString("5"));
        }
    }

    // The provider has no cached id for the name, so it first tries to make a new file and learns
    // the existing id from the refusal. The unchanged id in the returned revision proves that the
    // file got a new version and was not replaced by another one.
    void overwriteOfAnUncachedNameMakesANewVersionOfIt()
    {
        const QString id = fake.put(QStringLiteral("Velmora/items/a.json"), "theirs").value("id").toString();
        fake.control(QStringLiteral("folder"), {{"path", "Velmora/items"}});
        const auto provider = make();
        const QString revision = provider->write(QStringLiteral("items/a.json"), "mine", overwrite());
        QCOMPARE(revision.section(u'.', 0, 0), id);
        QCOMPARE(revision, revisionOf("Velmora/items/a.json"));
        QCOMPARE(file("Velmora/items/a.json").value("text").toString(), QString("mine"));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        QCOMPARE(uploads.size(), 2); // refused as a new file, then a version of the named id
        QCOMPARE(uploads.last().value("path").toString(),
                 QStringLiteral("/api/2.0/files/%1/content").arg(id));
    }

    // Walks the longest fallback: the upload to the cached id fails because that file is gone, the
    // attempt to make a new file is refused without naming an id, and only a fresh listing yields
    // the id that the final version upload needs.
    void overwriteWhenBoxNamesNoConflictingIdListsAfresh()
    {
        const QString id = fake.put(QStringLiteral("Velmora/a.json"), "theirs").value("id").toString();
        const auto provider = make();
        provider->list(QString()); // caches the folder...
        fake.control(QStringLiteral("replace"), {{"path", "Velmora/a.json"}, {"text", "newer"}});
        const QString newId = fake.files().value("Velmora/a.json").toObject().value("id").toString();
        QVERIFY(newId != id);
        // ...whose cached id is gone now, and Box's refusal of the new file names no id.
        fake.fault("POST", "/api/2.0/files/content", 409, QJsonObject{{"code", "item_name_in_use"}});
        const QString revision = provider->write(QStringLiteral("a.json"), "mine", overwrite());
        QCOMPARE(revision.section(u'.', 0, 0), newId);
        QCOMPARE(file("Velmora/a.json").value("text").toString(), QString("mine"));
    }

    void overwriteWhoseNameNoListingShowsIsAConflict()
    {
        const auto provider = make();
        // Makes the repository folder and one other file in it, so a listing has something to show
        // but not the wanted name. It has to come before the fault, which would otherwise hit this
        // write.
        provider->write(QStringLiteral("b.json"), "x", createOnly());
        fake.fault("POST", "/api/2.0/files/content", 409, QJsonObject{});
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "mine", overwrite()); });
        // With no id from the refusal or from the listing, there is nothing to write a version of,
        // so the write ends in a conflict instead of trying on.
        QCOMPARE(failure.kind, int(StorageError::conflict));
    }

    // The write goes to the cached id first and starts over as a new file once that id proves to
    // be gone. Under ifRevision the same situation is a conflict, because there the caller insists
    // on that very file.
    void overwriteWhoseCachedIdWasDeletedMakesANewFile()
    {
        const auto provider = make();
        const QString first = provider->write(QStringLiteral("a.json"), "one", createOnly());
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/a.json"}});
        fake.requests();
        const QString second = provider->write(QStringLiteral("a.json"), "two", overwrite());
        QVERIFY(second.section(u'.', 0, 0) != first.section(u'.', 0, 0));
        QCOMPARE(second, revisionOf("Velmora/a.json"));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads.first().value("path").toString(),
                 QStringLiteral("/api/2.0/files/%1/content").arg(first.section(u'.', 0, 0)));
        QCOMPARE(uploads.last().value("path").toString(), QString("/api/2.0/files/content"));
    }

    void aFolderDeletedUnderAWriteIsMadeAgain()
    {
        const auto provider = make();
        provider->write(QStringLiteral("items/note/a.json"), "one", createOnly());
        // Removes the "note" folder below it as well, so the provider is left with outdated ids
        // for two levels and both have to be made again.
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/items"}});
        const QString revision = provider->write(QStringLiteral("items/note/b.json"), "two", createOnly());
        QCOMPARE(revision, revisionOf("Velmora/items/note/b.json"));
        // Exactly one file also shows that a.json, deleted with its folder, has not come back.
        QCOMPARE(fake.files().keys(), QStringList{"Velmora/items/note/b.json"});
    }

    // Each row is one canned answer to the upload and the error it must become. Status 413 and the
    // storage limit code both mean a full account. The 201 rows report success but lack an id or
    // etag, so no revision can be built and the answer counts as corrupt.
    void otherUploadRefusalsAreStorageErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("409 other code")
            << 409 << QJsonValue(QJsonObject{{"code", "operation_blocked_temporary"}})
            << int(StorageError::conflict) << "";
        QTest::newRow("413") << 413 << QJsonValue() << int(StorageError::quotaExceeded) << "";
        QTest::newRow("storage limit") << 403 << QJsonValue(QJsonObject{{"code", "storage_limit_exceeded"}})
                                       << int(StorageError::quotaExceeded) << "";
        QTest::newRow("502") << 502 << QJsonValue() << int(StorageError::unavailable) << "Box 502";
        QTest::newRow("no entries") << 201 << QJsonValue(QJsonObject{{"entries", QJsonArray{}}})
                                    << int(StorageError::corrupt) << "upload result";
        QTest::newRow("no etag") << 201
                                 << QJsonValue(QJsonObject{{"entries", QJsonArray{QJsonObject{{"id", "5"}}}}})
                                 << int(StorageError::corrupt) << "upload result";
    }

    void otherUploadRefusalsAreStorageErrors()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const auto provider = make();
        // The fault answers one request and is then used up. If the provider repeated the upload
        // after the 502, the second try would succeed and the expected failure would not appear.
        fake.fault("POST", "/api/2.0/files/content", status, body);
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "x", createOnly()); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
    }

    // The answer to an upload is Box's JSON; a proxy's page that holds the same text is not.
    void uploadAnswersThatAreNotJsonAreRefused()
    {
        const auto provider = make();
        // Read as JSON, this body would give the revision "5.0", so the content type alone is what
        // must cause the refusal.
        fake.fault("POST", "/api/2.0/files/content", 201, {}, {{"Content-Type", "text/html"}}, 1,
                   QByteArray(R"({"entries":[{"id":"5","etag":"0","size":1}]})"));
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("a.json"), "x", createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("upload result"));
    }

    // The limit is inclusive: 52,428,800 bytes equal the threshold and go in one request, while
    // 52,428,801 exceed it and open a session.
    void theThresholdItselfGoesInOneRequest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("session");
        QTest::newRow("52,428,800") << qint64(52428800) << false;
        QTest::newRow("52,428,801") << qint64(52428801) << true;
    }

    void theThresholdItselfGoesInOneRequest()
    {
        QFETCH(qint64, size);
        QFETCH(bool, session);
        const auto provider = make();
        const QByteArray bytes = patterned(size);
        const QString revision = provider->write(QStringLiteral("blobs/big"), bytes, createOnly());
        QCOMPARE(revision, revisionOf("Velmora/blobs/big"));
        QCOMPARE(file("Velmora/blobs/big").value("size").toInteger(), size);
        QCOMPARE(file("Velmora/blobs/big").value("sha1").toString(), sha1Of(bytes));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        if (!session) {
            QCOMPARE(uploads.size(), 1);
            QCOMPARE(uploads.first().value("path").toString(), QString("/api/2.0/files/content"));
        } else {
            // Six parts of 8,388,608 bytes hold 50,331,648, which leaves 2,097,153 bytes for a
            // seventh, shorter part.
            QCOMPARE(uploads.size(), 1 + 7 + 1); // session, seven parts of 8 MiB, commit
            QCOMPARE(uploads.first().value("path").toString(), QString("/api/2.0/files/upload_sessions"));
            QCOMPARE(uploads.last().value("sha1").toString(), sha1Of(bytes));
        }
    }

    void sixtyMillionBytesGoInEightParts()
    {
        const auto provider = make();
        const QByteArray bytes = patterned(60000000);
        provider->write(QStringLiteral("blobs/video"), bytes, createOnly());
        QCOMPARE(file("Velmora/blobs/video").value("sha1").toString(), sha1Of(bytes));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        // One request opens the session, eight carry parts and one commits. Seven full parts hold
        // 58,720,256 bytes and the eighth takes the remaining 1,279,744.
        QCOMPARE(uploads.size(), 10);
        const QJsonObject session = uploads.first().value("json").toObject();
        QCOMPARE(session.value("file_size").toInteger(), 60000000);
        QCOMPARE(session.value("file_name").toString(), QString("video"));
        QVERIFY(session.contains("folder_id"));
        QStringList ranges;
        // Starts at 1 because entry 0 opened the session, and stops at 8 because entry 9 is the
        // commit.
        for (qsizetype k = 1; k <= 8; ++k) {
            QCOMPARE(uploads[k].value("method").toString(), QString("PUT"));
            QCOMPARE(uploads[k].value("type").toString(), QString("application/octet-stream"));
            QVERIFY(uploads[k].value("digest").toString().startsWith("sha="));
            ranges.append(uploads[k].value("range").toString());
        }
        // Both ends of a range are inclusive, so the first part of 8,388,608 bytes ends at 8388607
        // and the next starts one higher. The last range must end at the size minus one.
        QCOMPARE(ranges.first(), QString("bytes 0-8388607/60000000"));
        QCOMPARE(ranges.at(1), QString("bytes 8388608-16777215/60000000"));
        QCOMPARE(ranges.last(), QString("bytes 58720256-59999999/60000000"));
        const QJsonObject commit = uploads.last();
        QCOMPARE(commit.value("json").toObject().value("parts").toArray().size(), 8);
        // The header takes base64 of the raw 20-byte hash of the whole file, not of its hex text.
        QCOMPARE(commit.value("digest").toString(),
                 "sha=" + QString::fromLatin1(
                              QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64()));
        QVERIFY(commit.value("ifMatch").isNull());
    }

    void aSessionForANewVersionCarriesIfMatchOnTheCommit()
    {
        // With a threshold of 1000, the five bytes of "small" go in one request and the 2500 bytes
        // written later need a session.
        const auto provider = make(1000);
        const QString first = provider->write(QStringLiteral("blob"), "small", createOnly());
        fake.control(QStringLiteral("config"), {{"part_size", 1024}});
        fake.requests();
        const QByteArray bytes = patterned(2500);
        const QString second = provider->write(QStringLiteral("blob"), bytes, ifRevision(first));
        QCOMPARE(second.section(u'.', 0, 0), first.section(u'.', 0, 0));
        QCOMPARE(file("Velmora/blob").value("sha1").toString(), sha1Of(bytes));
        const QList<QJsonObject> uploads = uploadsIn(fake.requests());
        // Parts of 1024 bytes split 2500 into 1024, 1024 and 452, so three parts go between the
        // session request and the commit.
        QCOMPARE(uploads.size(), 5);
        QCOMPARE(uploads.first().value("path").toString(),
                 QStringLiteral("/api/2.0/files/%1/upload_sessions").arg(first.section(u'.', 0, 0)));
        // Only the size is sent: the file id in the path already settles the name and the folder.
        QCOMPARE(uploads.first().value("json").toObject(), (QJsonObject{{"file_size", 2500}}));
        // The condition is not sent when the session opens but with the commit, the step that
        // makes the new version.
        QVERIFY(uploads.first().value("ifMatch").isNull());
        QCOMPARE(uploads.last().value("ifMatch").toString(), first.section(u'.', 1));

        // A stale etag fails at the commit.
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("blob"), bytes, ifRevision(first)); });
        // The revision in first went stale with the successful write above, which gave the file a
        // new etag.
        QCOMPARE(failure.kind, int(StorageError::conflict));
    }

    // Each row breaks one thing the provider needs before it can cut the content: a positive
    // numeric part size, which a zero or a string is not, and the addresses for both parts and
    // commit.
    void malformedSessionsAreCorrupt_data()
    {
        QTest::addColumn<QJsonObject>("session");
        const QJsonObject endpoints{{"upload_part", "http://127.0.0.1:1/p"},
                                    {"commit", "http://127.0.0.1:1/c"}};
        QTest::newRow("no part size") << QJsonObject{{"session_endpoints", endpoints}};
        QTest::newRow("part size 0") << QJsonObject{{"part_size", 0}, {"session_endpoints", endpoints}};
        QTest::newRow("part size text")
            << QJsonObject{{"part_size", "1024"}, {"session_endpoints", endpoints}};
        QTest::newRow("no commit") << QJsonObject{
            {"part_size", 1024}, {"session_endpoints", QJsonObject{{"upload_part", "http://x/p"}}}};
    }

    void malformedSessionsAreCorrupt()
    {
        QFETCH(QJsonObject, session);
        const auto provider = make(10);
        fake.fault("POST", "/api/2.0/files/upload_sessions", 201, session);
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("blob"), patterned(100), createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        // This message, and not one about a part or commit, shows that the session is checked as a
        // whole before any content is sent.
        QCOMPARE(failure.message, QString("upload session"));
    }

    void aPartAnswerWithoutAPartIsCorrupt()
    {
        const auto provider = make(10);
        // The pattern matches the part upload whatever id the session got. The answer has status
        // 200 but no part, and the commit has to list every part, so the provider can't carry on
        // without it.
        fake.fault("PUT", "/api/2.0/files/upload_sessions/.*", 200, QJsonObject{{"part", QJsonValue::Null}});
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("blob"), patterned(100), createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("upload part"));
    }

    void aCommitNotReadyIsPostedAgain()
    {
        const auto provider = make(10);
        // Only the first commit gets this answer; the second reaches the fake's normal handling
        // and completes the file.
        fake.fault("POST", "/api/2.0/files/upload_sessions/.*/commit", 202, QJsonValue(),
                   {{"Retry-After", "3"}});
        const QByteArray bytes = patterned(100);
        provider->write(QStringLiteral("blob"), bytes, createOnly());
        // Retry-After is given in seconds and the pause in milliseconds, so 3 becomes 3000. A
        // single entry also shows that one repeat was enough.
        QCOMPARE(sleeps, QList<int>{3000});
        QCOMPARE(file("Velmora/blob").value("sha1").toString(), sha1Of(bytes));
    }

    void aCommitNeverReadyGivesUp()
    {
        const auto provider = make(10);
        // The fault answers thirty commits and sends no Retry-After, so the provider falls back to
        // its pause of one second.
        fake.fault("POST", "/api/2.0/files/upload_sessions/.*/commit", 202, QJsonValue(), {}, 30);
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("blob"), patterned(100), createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::unavailable));
        QCOMPARE(failure.message, QString("Box upload commit"));
        // Thirty entries of 1000; with braces instead of parentheses this would be a list of the
        // two numbers.
        QCOMPARE(sleeps, QList<int>(30, 1000));
        // A thirty-first commit would get past the fault and make the file, so its absence
        // confirms that the provider stopped after thirty.
        QVERIFY(!fake.files().contains("Velmora/blob"));
    }

    void aSessionOntoATakenNameIsACreateOnlyConflict()
    {
        fake.put(QStringLiteral("Velmora/blob"), "theirs");
        const auto provider = make(10);
        const auto failure =
            storageFailure([&] { provider->write(QStringLiteral("blob"), patterned(100), createOnly()); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        // An overwrite takes the named file over through a session of its own.
        const QByteArray bytes = patterned(100);
        provider->write(QStringLiteral("blob"), bytes, overwrite());
        QCOMPARE(file("Velmora/blob").value("sha1").toString(), sha1Of(bytes));
    }
};

VELM_TEST_GUILESS_MAIN(BoxUploadsTest)

#include "tst_boxuploads.moc"

} // namespace tst_boxuploads
