// The iCloud provider against a stand-in for CloudKit web services written from its reference:
// record names (held to Python's urllib and hashlib), contents inline up to 512 KiB and as assets
// above, empty and lost contents, write conditions, the zone made on the first write, the change
// feed with its resets, paging and deletions, the account, and the web-auth token that rotates
// with every answer.

#include "sync/providers/icloudprovider.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>

namespace tst_icloudprovider {

using namespace velm::sync;
using velm::testing::CloudKitFake;
using velm::testing::pathsOf;
using velm::testing::storageFailure;

namespace {

// Asset transfers are logged under an "asset" key ("upload" or "download") in place of an
// operation, so both kinds are folded into one list in the order they were sent. Saving a large
// file thus reads "assets/upload", "upload", "records/modify".
QStringList operationsOf(const QList<QJsonObject> &requests)
{
    QStringList operations;
    for (const QJsonObject &request : requests)
        operations.append(request.contains("asset") ? request.value("asset").toString()
                                                   : request.value("operation").toString());
    return operations;
}

// Python's answer for each line of input, as JSON.
QList<QJsonValue> python(const QString &body, const QList<QJsonValue> &inputs)
{
    // The body given is the inside of a Python function answer(value). It must be indented by two
    // spaces or more and return something json.dumps can write. The script answers each input line
    // with one line of output, so answers keep the order of the inputs.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QStringLiteral("import base64, hashlib, json, string, sys, urllib.parse\n"
                                                        "def answer(value):\n") +
                                             body +
                                             QStringLiteral("\nfor line in sys.stdin.read().split('\\n'):\n"
                                                            "  if line:\n"
                                                            "    print(json.dumps(answer(json.loads(line)[0])))\n")});
    // Each value is wrapped in an array of one, since a QJsonDocument holds only an object or an
    // array at the top, and the script unwraps it with [0]. The compact form escapes line breaks
    // inside strings, so "aGk=\n" still takes up a single line.
    QByteArray lines;
    for (const QJsonValue &input : inputs)
        lines += QJsonDocument(QJsonArray{input}).toJson(QJsonDocument::Compact) + '\n';
    process.write(lines);
    // The script reads its input to the end before answering, so without closing the channel it
    // would wait until the timeout.
    process.closeWriteChannel();
    // The result of the wait isn't looked at. A script that fails or stops early gives fewer
    // answers than there were inputs, which is why callers compare the two sizes before they index
    // into the answers.
    process.waitForFinished(30000);
    QList<QJsonValue> out;
    // Answers may be bare strings or null, which QJsonDocument doesn't read on their own, so
    // brackets are put around each and taken off again. Python's None arrives as a null value.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson("[" + line + "]").array().first());
    }
    return out;
}

// The shape of a string field inside a CloudKit record. Tests that put records straight into the
// fake use it for the "path" field, which takes the full path with the root, such as
// "Notes/a.json".
QJsonObject textField(const QString &value)
{
    return {{"value", value}, {"type", "STRING"}};
}

} // namespace

// One fake serves the whole run and is reset before each test, while providers and sessions are
// made anew by the tests themselves. Faults are queued on the fake ahead of the call meant to meet
// them, and its request log shows what the provider sent.
class ICloudProviderTest : public QObject {
    Q_OBJECT

    CloudKitFake fake;
    // Belongs to the provider made last. It is kept here so that a test can look at the web-auth
    // token, or spoil it, behind the provider's back.
    std::shared_ptr<MemoryCloudKitSession> session;

    // Replaces the shared session, so a test that called this twice would see only the second
    // provider's token in it. Under the default root the file "a.json" is stored as the record
    // "Notes%2Fa.json".
    std::unique_ptr<ICloudStorageProvider> make(const QString &root = QStringLiteral("Notes"))
    {
        session = fake.session();
        return fake.provider(session, root);
    }

private slots:
    // Qt Test runs this once, ahead of all tests, and skips them if it fails. An empty string from
    // start() means that the fake is up; otherwise it holds the reason.
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_CLOUDKIT_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Qt Test calls this before each test function and again for each data row, so a row never
    // sees records written by the row before it.
    void init() { fake.control(QStringLiteral("reset")); }

    // Slashes around the root don't reach the record name. Letters, digits, "-", "." and "~" stand
    // as they are, whereas "_" becomes %5F. Other characters are escaped byte by byte from UTF-8:
    // "é" is the two bytes C3 A9 and gives %C3%A9.
    void recordNames_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("with root") << "/Notes/" << "items/note/a.json" << "Notes%2Fitems%2Fnote%2Fa.json";
        QTest::newRow("no root") << "" << "velm.json" << "velm.json";
        QTest::newRow("underscore") << "" << "a_b-c.d~e" << "a%5Fb-c.d~e";
        QTest::newRow("non-ASCII and space") << "" << QStringLiteral("é x") << "%C3%A9%20x";
    }
    // Names are held in both directions, because the change feed reports a deleted record by its
    // name alone and the path has to be worked out from that.
    void recordNames()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, name);
        const auto provider = make(root);
        QCOMPARE(cloudKitRecordName(provider->remotePath(path)), name);
        QCOMPARE(pathFromRecordName(name), std::optional<QString>(provider->remotePath(path)));
    }

    void recordNamesAgreeWithPython()
    {
        // The lengths sit around the limit of 255 characters, counted after escaping. 255 times
        // "b" just fits. "Notes/" with 60 "é" is only 66 characters, but escapes to 8 + 60 * 6 =
        // 368 and is hashed, as are 256 slashes at 768.
        const QList<QJsonValue> paths{QStringLiteral("Notes/items/note/a.json"), QStringLiteral("a_b c+d%e"),
                                      QStringLiteral("été/😀/x"), QStringLiteral("Notes/") + QString(120, u'a'),
                                      QStringLiteral("Notes/") + QString(60, u'é'), QString(255, u'b'), QString(256, u'/')};
        // The assert makes Python undo its own escaping with urllib. Should that not give the path
        // back, the script ends there, and the missing answers show in the size check below.
        const QList<QJsonValue> expected = python(
            QStringLiteral("  safe = set((string.ascii_letters + string.digits + '-.~').encode())\n"
                           "  raw = value.encode('utf-8')\n"
                           "  name = ''.join(chr(b) if b in safe else '%%%02X' % b for b in raw)\n"
                           "  if len(name) > 255:\n"
                           "    return 'sha256-' + hashlib.sha256(raw).hexdigest()\n"
                           "  assert urllib.parse.unquote_to_bytes(name).decode('utf-8') == value\n"
                           "  return name"),
            paths);
        QCOMPARE(expected.size(), paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString name = cloudKitRecordName(paths.at(i).toString());
            QCOMPARE(name, expected.at(i).toString());
            if (name.startsWith(QLatin1String("sha256-"))) {
                // The prefix has 7 characters and a SHA-256 in hex 64. No path can be had back
                // from a hash, hence the empty result expected for these names.
                QCOMPARE(name.size(), 71);
                QCOMPARE(pathFromRecordName(name), std::nullopt);
            } else {
                QCOMPARE(pathFromRecordName(name), std::optional<QString>(paths.at(i).toString()));
            }
        }
    }

    // Escaped, the path with its root comes to 23 + 240 + 5 = 268 characters, over the 255 a name
    // may have. As the hashed name can't be turned back, the listing has to take the path from the
    // record's "path" field.
    void longPathGetsHashedNameAndKeepsItsPath()
    {
        const auto provider = make();
        const QString path = QStringLiteral("items/note/") + QString(240, u'x') + QStringLiteral(".json");
        provider->write(path, "long", {WriteCondition::createOnly, {}});
        const QString name = cloudKitRecordName(QStringLiteral("Notes/") + path);
        QVERIFY(name.startsWith(QLatin1String("sha256-")));
        const QJsonObject stored = fake.record(name);
        QVERIFY(stored.value("found").toBool());
        QCOMPARE(stored["stored"]["path"]["value"].toString(), QStringLiteral("Notes/") + path);
        // The path is stored as an encrypted field, unlike a plain record name, which spells it
        // out.
        QCOMPARE(stored["stored"]["path"]["isEncrypted"].toBool(), true);
        QCOMPARE(provider->read(path)->bytes, QByteArray("long"));
        QCOMPARE(pathsOf(provider->list({})), QStringList{path});
    }

    void unsafePathsAreRefusedBeforeAnyRequest()
    {
        const auto provider = make();
        // Taking the log also empties it, so the check at the end of the test sees only requests
        // caused by the calls in between.
        fake.requests();
        // A step upwards, a leading slash and a path with nothing in it are refused for reading
        // and writing alike, and listing refuses a folder with a doubled slash. The check has to
        // come first: otherwise such a path would already have been sent as a record name.
        for (const QString &path : {QStringLiteral("items/../velm.json"), QStringLiteral("/velm.json"), QString()}) {
            QCOMPARE(storageFailure([&] { provider->read(path); }).message, QStringLiteral("path"));
            QCOMPARE(storageFailure([&] { provider->write(path, "x", {}); }).message, QStringLiteral("path"));
        }
        QCOMPARE(storageFailure([&] { provider->list(QStringLiteral("a//b")); }).message, QStringLiteral("path"));
        QVERIFY(fake.requests().isEmpty());
    }

    // A file read only for its first bytes (an encrypted repository's id file) is asked for with a
    // ranged download where it is an asset: a large one never comes down whole.
    void readHeadDownloadsOnlyTheFirstBytes()
    {
        const auto provider = make();
        // 36 characters and a space make 37 bytes, and 16384 of them 606208. That is over 524288,
        // so the file is stored as an asset and the ranged download is the way under test.
        const QByteArray id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
        QByteArray big;
        for (int i = 0; i < 1 << 14; ++i)
            big += id + ' ';
        provider->write(QStringLiteral("e1/repository"), big, {WriteCondition::overwrite, {}});
        provider->write(QStringLiteral("e1/short"), "short", {WriteCondition::overwrite, {}});
        provider->write(QStringLiteral("e1/empty"), "", {WriteCondition::overwrite, {}});
        fake.control("sent");
        // Asked for 64 bytes, readHead gives up to 65. The one byte more lets a caller tell a file
        // of exactly 64 bytes from one that goes on.
        QCOMPARE(provider->readHead(QStringLiteral("e1/repository"), 64), big.left(65));
        QVERIFY(fake.control("sent").value("bytes").toInt() <= 65);
        QCOMPARE(provider->readHead(QStringLiteral("e1/short"), 64), QByteArray("short"));
        // An empty file and a missing one must stay apart: the first gives a value holding no
        // bytes, the second no value at all.
        QCOMPARE(provider->readHead(QStringLiteral("e1/empty"), 64), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!provider->readHead(QStringLiteral("e1/missing"), 64));
    }

    // With no zone there can be no file, so a read answers "not found" instead of failing. It must
    // not make the zone either; that is left to calls such as write, changes and account.
    void readBeforeTheZoneExists()
    {
        const auto provider = make();
        QCOMPARE(provider->read(QStringLiteral("velm.json")), std::nullopt);
        QCOMPARE(fake.state().value("zone").toBool(), false);
    }

    // The provider doesn't ask beforehand whether the zone is there. It tries the save, makes the
    // zone when that is refused for want of one, and then sends the same save again, which gives
    // the three requests in this order.
    void firstWriteMakesTheZone()
    {
        const auto provider = make();
        fake.requests();
        const QString tag = provider->write(QStringLiteral("velm.json"), "{}", {WriteCondition::createOnly, {}});
        QCOMPARE(operationsOf(fake.requests()),
                 (QStringList{"records/modify", "zones/modify", "records/modify"}));
        const std::optional<RemoteFile> file = provider->read(QStringLiteral("velm.json"));
        QVERIFY(file);
        QCOMPARE(file->bytes, QByteArray("{}"));
        // The revision that a write returns is the one a later read reports, so a caller can use
        // it for a WriteCondition::ifRevision without reading the file back.
        QCOMPARE(file->revision, tag);
        QCOMPARE(file->path, QStringLiteral("velm.json"));
        // Every answer brought a new token, and the session kept the latest.
        QCOMPARE(session->webAuthToken(), std::optional<QString>(fake.webToken()));
    }

    // CloudKit reports trouble with a single zone inside an answer of status 200, so the error
    // code in the entry has to be looked at as well as the status. When making the zone is
    // refused, the write ends with that error and isn't tried again.
    void secondZoneFailureIsThrown()
    {
        const auto provider = make();
        fake.faultOn(QStringLiteral("zones/modify"), 200,
                     QJsonObject{{"zones", QJsonArray{QJsonObject{{"serverErrorCode", "ACCESS_DENIED"}}}}});
        const auto failure = storageFailure([&] { provider->write(QStringLiteral("a"), "x", {}); });
        QCOMPARE(failure.kind, int(StorageError::permissionDenied));
    }

    // The limit belongs to the inline side: 524288 bytes still go into the record, and a single
    // byte more makes the file an asset.
    void sizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("asset");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("512 KiB") << 524288 << false;
        QTest::newRow("512 KiB and one") << 524289 << true;
        QTest::newRow("2 MiB") << 2 * 1024 * 1024 << true;
    }
    void sizes()
    {
        QFETCH(int, size);
        QFETCH(bool, asset);
        const auto provider = make();
        // This write has the zone made, so that the requests for it don't turn up in the lists
        // compared below.
        provider->write(QStringLiteral("velm.json"), "{}", {});
        QByteArray bytes(size, '\0');
        // The values repeat every 251 bytes (7, 138, 18 and so on). That length doesn't line up
        // with blocks sized by powers of two, so a block lost or swapped on the way would show in
        // the comparison.
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + 7) % 251);
        fake.requests();
        const QString path = QStringLiteral("blobs/") +
                             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        const QString tag = provider->write(path, bytes, {WriteCondition::createOnly, {}});
        const QList<QJsonObject> requests = fake.requests();
        // The order matters for large files: first a link to upload to, then the bytes, and last
        // the record that refers to them. A record saved earlier would point at contents that
        // aren't there yet.
        const QStringList expectedWrite = asset ? QStringList{"assets/upload", "upload", "records/modify"}
                                                : QStringList{"records/modify"};
        QCOMPARE(operationsOf(requests), expectedWrite);
        const QJsonObject stored = fake.record(cloudKitRecordName(QStringLiteral("Notes/") + path))["stored"].toObject();
        // The size is stored with the record in every case, and the contents are in exactly one of
        // "data" and "asset". An empty file counts as inline and has a "data" field too.
        QCOMPARE(stored["size"]["value"].toInt(), size);
        QCOMPARE(stored.contains("data"), !asset);
        QCOMPARE(stored.contains("asset"), asset);
        if (asset)
            QCOMPARE(requests.at(1).value("type").toString(), QStringLiteral("application/octet-stream"));
        else
            QCOMPARE(stored["data"]["value"].toString(), QString::fromLatin1(bytes.toBase64()));
        fake.requests();
        const std::optional<RemoteFile> file = provider->read(path);
        QVERIFY(file);
        QCOMPARE(file->bytes.size(), bytes.size());
        QVERIFY(file->bytes == bytes);
        QCOMPARE(file->revision, tag);
        const QList<QJsonObject> reads = fake.requests();
        const QStringList expectedRead = asset ? QStringList{"records/lookup", "download"} : QStringList{"records/lookup"};
        QCOMPARE(operationsOf(reads), expectedRead);
        // CloudKit's tokens travel in query parameters that start with "ck". The download goes to
        // a link taken from the record, and none of them may be passed along to it.
        if (asset)
            QVERIFY(!reads.at(1).value("query").toString().contains(QLatin1String("ck")));
        const std::vector<RemoteEntry> listed = provider->list(QStringLiteral("blobs"));
        QCOMPARE(listed.size(), std::size_t(1));
        // Size and revision in a listing come from the record, without a download, and must agree
        // with what the write stored and returned.
        QCOMPARE(listed.front().size, qint64(size));
        QCOMPARE(listed.front().revision, tag);
    }

    // An asset's body longer than its record's size comes from something else.
    void anAssetLongerThanItsRecordIsRefused()
    {
        const auto provider = make();
        const QByteArray bytes(524289, 'a');
        provider->write(QStringLiteral("blobs/large"), bytes, {WriteCondition::overwrite, {}});
        // The faked download has status 200 and a body one byte longer than the 524289 the record
        // tells of, so only a comparison with the record's size can find it out.
        fake.faultOn(QStringLiteral("/download/.*"), 200, {}, {}, 1, bytes + 'a');
        const auto failure = storageFailure([&] { provider->read(QStringLiteral("blobs/large")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("too large"));
        // The fault was good for one request. The second read gets the real contents, which shows
        // that the refusal left neither the record nor the provider unusable.
        const std::optional<RemoteFile> again = provider->read(QStringLiteral("blobs/large"));
        QVERIFY(again);
        QVERIFY(again->bytes == bytes);
    }

    // A kind of -1 stands for no failure. A record with neither data nor asset passes as an empty
    // file only if its size is absent or the number 0. A size of 10, or the string "0", means that
    // contents are missing. Links to download from must be https and carry no user name.
    void contents_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no content, no size") << QJsonObject() << -1 << "" << QByteArray();
        QTest::newRow("no content, size 0") << QJsonObject{{"size", QJsonObject{{"value", 0}}}} << -1 << "" << QByteArray();
        QTest::newRow("lost content") << QJsonObject{{"size", QJsonObject{{"value", 10}}}} << int(StorageError::corrupt)
                                      << "A file in iCloud lost its content." << QByteArray();
        QTest::newRow("size not a number") << QJsonObject{{"size", QJsonObject{{"value", "0"}}}} << int(StorageError::corrupt)
                                           << "A file in iCloud lost its content." << QByteArray();
        QTest::newRow("base64") << QJsonObject{{"data", QJsonObject{{"value", "aGk="}}}} << -1 << "" << QByteArray("hi");
        QTest::newRow("not base64") << QJsonObject{{"data", QJsonObject{{"value", "aG k="}}}} << int(StorageError::corrupt)
                                    << "CloudKit bytes" << QByteArray();
        QTest::newRow("http download") << QJsonObject{{"asset", QJsonObject{{"value", QJsonObject{{"downloadURL", "http://example.com/${f}"}}}}}}
                                       << int(StorageError::corrupt) << "CloudKit link" << QByteArray();
        QTest::newRow("user in download") << QJsonObject{{"asset", QJsonObject{{"value", QJsonObject{{"downloadURL", "https://u@example.com/x"}}}}}}
                                          << int(StorageError::corrupt) << "CloudKit link" << QByteArray();
    }
    void contents()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QByteArray, bytes);
        const auto provider = make();
        fields.insert("path", textField("Notes/a.json"));
        // The record is put into the fake directly, past the provider's write, so that it can have
        // fields in combinations and forms which a write doesn't produce.
        fake.putRecord(QStringLiteral("Notes%2Fa.json"), fields);
        std::optional<RemoteFile> file;
        // storageFailure gives the kind -1 and an empty message when nothing was thrown, so the
        // same two comparisons do for the good rows and the bad ones.
        const auto failure = storageFailure([&] { file = provider->read(QStringLiteral("a.json")); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        if (kind < 0)
            QCOMPARE(file.value().bytes, bytes);
    }

    // Python's strict reading of base64 accepts what the provider does and gives the same bytes;
    // the provider alone refuses a surplus "=" after a whole group.
    void base64AgreesWithPython()
    {
        // Beside whole groups there are values with padding missing, surplus or in the middle, the
        // URL alphabet with "-" and "_", and white space at either end.
        const QList<QJsonValue> values{"", "aGk=", "aGk", "aGk==", "aGlq", "aGlq=", "aR==", "aQ==", "a", "aGk=aGk=",
                                       "aG-k", "aG_k", "aGk=\n", " aGk=", "////", "+/+/", "=", "===="};
        // Python decodes and encodes again, so bytes are compared and not spelling. "aR==" has
        // stray bits after its one byte "i" and comes back as "aQ==", which is also what the
        // provider's bytes must encode to.
        const QList<QJsonValue> expected = python(
            QStringLiteral("  try:\n"
                           "    return base64.b64encode(base64.b64decode(value, validate=True)).decode()\n"
                           "  except Exception:\n"
                           "    return None"),
            values);
        QCOMPARE(expected.size(), values.size());
        const auto provider = make();
        for (qsizetype i = 0; i < values.size(); ++i) {
            fake.putRecord(QStringLiteral("Notes%2Fb.json"), {{"data", QJsonObject{{"value", values.at(i)}}}});
            std::optional<RemoteFile> file;
            const auto failure = storageFailure([&] { file = provider->read(QStringLiteral("b.json")); });
            const QString value = values.at(i).toString();
            // What the provider accepts, Python must accept too, and with the same bytes. The
            // other branch holds the reverse, apart from the one kind of value that the provider
            // alone may refuse.
            if (failure.kind < 0) {
                QVERIFY2(!expected.at(i).isNull(), qPrintable(value));
                QCOMPARE(QString::fromLatin1(file->bytes.toBase64()), expected.at(i).toString());
            } else {
                QCOMPARE(failure.message, QStringLiteral("CloudKit bytes"));
                // "aGlq=" has 5 characters, 5 % 4 is 1, and it ends in a single "=", so the
                // provider may refuse it on its own. "aGk==" has 5 as well but ends in two, so
                // there Python has to refuse it too.
                const bool surplusPadding = value.size() % 4 == 1 && value.endsWith(u'=') && !value.endsWith(QLatin1String("=="));
                QVERIFY2(expected.at(i).isNull() || surplusPadding, qPrintable(value));
            }
        }
    }

    // Each successful write gives the file a new revision and makes the one before it stale. A
    // condition that isn't met ends in a conflict without detail, and the file keeps its contents.
    void conditions()
    {
        const auto provider = make();
        const QString first = provider->write(QStringLiteral("a.json"), "1", {WriteCondition::createOnly, {}});
        auto failure = storageFailure([&] { provider->write(QStringLiteral("a.json"), "2", {WriteCondition::createOnly, {}}); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        QCOMPARE(failure.detail, std::nullopt);
        const QString second = provider->write(QStringLiteral("a.json"), "2", {WriteCondition::ifRevision, first});
        QVERIFY(second != first);
        failure = storageFailure([&] { provider->write(QStringLiteral("a.json"), "3", {WriteCondition::ifRevision, first}); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        QCOMPARE(failure.detail, std::nullopt);
        // A revision was named, so the caller believed the file to be there. Its absence is a
        // conflict, and the file isn't made anew.
        failure = storageFailure([&] { provider->write(QStringLiteral("gone.json"), "3", {WriteCondition::ifRevision, first}); });
        QCOMPARE(failure.kind, int(StorageError::conflict));
        // Overwriting needs no revision and goes through whatever the file's present one is.
        const QString third = provider->write(QStringLiteral("a.json"), "4", {WriteCondition::overwrite, {}});
        QCOMPARE(provider->read(QStringLiteral("a.json"))->revision, third);
        QCOMPARE(provider->read(QStringLiteral("a.json"))->bytes, QByteArray("4"));
    }

    // The same answer means different things. With ifRevision it says that the expected file has
    // gone, which a caller can deal with as a conflict. The other two modes don't depend on an
    // existing record, so there the answer makes no sense and counts as corrupt.
    void notFoundIsConflictOnlyForIfRevision_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("createOnly") << int(WriteCondition::createOnly) << int(StorageError::corrupt) << "CloudKit NOT_FOUND";
        QTest::newRow("overwrite") << int(WriteCondition::overwrite) << int(StorageError::corrupt) << "CloudKit NOT_FOUND";
        QTest::newRow("ifRevision") << int(WriteCondition::ifRevision) << int(StorageError::conflict) << "";
    }
    void notFoundIsConflictOnlyForIfRevision()
    {
        QFETCH(int, mode);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const auto provider = make();
        fake.faultOn(QStringLiteral("records/modify"), 200,
                     QJsonObject{{"records", QJsonArray{QJsonObject{{"serverErrorCode", "NOT_FOUND"}}}}});
        // The tag "t" is passed in all three modes, so the mode alone decides between conflict and
        // corrupt.
        const auto failure = storageFailure([&] { provider->write(QStringLiteral("a"), "x", {mode, QStringLiteral("t")}); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
    }

    // The faked answer names a record but has no recordChangeTag. That tag is the revision write
    // has to return, so a save without it can't be reported as done.
    void saveWithoutTagIsCorrupt()
    {
        const auto provider = make();
        fake.faultOn(QStringLiteral("records/modify"), 200, QJsonObject{{"records", QJsonArray{QJsonObject{{"recordName", "a"}}}}});
        QCOMPARE(storageFailure([&] { provider->write(QStringLiteral("a"), "x", {}); }).message, QStringLiteral("CloudKit save"));
    }

    // An answer whose array is empty describes no record: a lookup finds nothing, a save is
    // unconfirmed.
    void emptyAnswers()
    {
        const auto provider = make();
        fake.faultOn(QStringLiteral("records/lookup"), 200, QJsonObject{{"records", QJsonArray()}});
        QCOMPARE(provider->read(QStringLiteral("a")), std::nullopt);
        fake.faultOn(QStringLiteral("records/modify"), 200, QJsonObject{{"records", QJsonArray()}});
        QCOMPARE(storageFailure([&] { provider->write(QStringLiteral("a"), "x", {}); }).message, QStringLiteral("CloudKit save"));
        // An account can't be told without a user, so here an empty array is an error, as with a
        // save and unlike a lookup.
        fake.faultOn(QStringLiteral("users/caller"), 200, QJsonObject{{"users", QJsonArray()}});
        QCOMPARE(storageFailure([&] { provider->account(); }).message, QStringLiteral("CloudKit user"));
    }

    // The rows follow the steps of an upload: the link is missing or not https, the upload is
    // refused, and the receipt isn't an object. A status of 503 is told apart as rateLimited,
    // since trying later may help, while 413 is final and is named in the message.
    void uploadFailures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no url") << "assets/upload" << 200 << QJsonValue(QJsonObject{{"tokens", QJsonArray{QJsonObject()}}})
                                << int(StorageError::corrupt) << "CloudKit upload URL";
        QTest::newRow("http url") << "assets/upload" << 200
                                  << QJsonValue(QJsonObject{{"tokens", QJsonArray{QJsonObject{{"url", "http://example.com/u"}}}}})
                                  << int(StorageError::corrupt) << "CloudKit link";
        // The pattern wants something after the slash, so it meets the upload of the bytes and not
        // the earlier request for a link, whose operation ends in "upload".
        QTest::newRow("refused upload") << "/upload/\\w+" << 413 << QJsonValue(QJsonObject()) << int(StorageError::corrupt)
                                        << "CloudKit upload 413";
        QTest::newRow("busy upload") << "/upload/\\w+" << 503 << QJsonValue(QJsonObject()) << int(StorageError::rateLimited) << "";
        QTest::newRow("no receipt") << "/upload/\\w+" << 200 << QJsonValue(QJsonObject{{"singleFile", 1}})
                                    << int(StorageError::corrupt) << "CloudKit asset receipt";
    }
    void uploadFailures()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const auto provider = make();
        provider->write(QStringLiteral("velm.json"), "{}", {});
        fake.faultOn(operation, status, body);
        // 600000 bytes are over the inline limit of 524288, so this write has to go through the
        // upload steps.
        const auto failure = storageFailure([&] { provider->write(QStringLiteral("big"), QByteArray(600000, 'b'), {}); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        // The record is saved last, so an upload that fails on the way leaves no file behind, not
        // even an empty one.
        QCOMPARE(provider->read(QStringLiteral("big")), std::nullopt);
    }

    void changesAndCursor()
    {
        const auto provider = make();
        provider->write(QStringLiteral("velm.json"), "{}", {});
        provider->write(QStringLiteral("items/note/a.json"), "a", {});
        // Four records that a walk has to cope with: one under another root, one of another record
        // type, one whose path climbs out of the root, and one with a negative size. The first
        // three are left out; the last is kept and its size taken as 0.
        fake.putRecord(QStringLiteral("Other%2Fx.json"), {{"path", textField("Other/x.json")}});
        fake.putRecord(QStringLiteral("Notes%2Fodd"), {{"path", textField("Notes/odd")}}, QStringLiteral("Something"));
        fake.putRecord(QStringLiteral("Notes%2Fevil"), {{"path", textField("Notes/../evil")}});
        fake.putRecord(QStringLiteral("Notes%2Fsize.json"),
                       {{"path", textField("Notes/size.json")}, {"size", QJsonObject{{"value", -5}}}});
        // Without a cursor the walk starts at the beginning. The result is marked full: the
        // entries are all there is, and nothing is listed as removed.
        const RemoteChanges all = provider->changes(std::nullopt);
        QVERIFY(all.full);
        QCOMPARE(pathsOf(all.entries), (QStringList{"items/note/a.json", "size.json", "velm.json"}));
        QCOMPARE(all.entries.at(1).size, qint64(0));
        QVERIFY(all.removed.isEmpty());
        QVERIFY(!all.cursor.isEmpty());

        // Changed then deleted: removed only. Deleted then made again: an entry only.
        provider->write(QStringLiteral("items/note/b.json"), "b", {});
        fake.deleteRecord(QStringLiteral("Notes%2Fitems%2Fnote%2Fb.json"));
        fake.deleteRecord(QStringLiteral("Notes%2Fitems%2Fnote%2Fa.json"));
        provider->write(QStringLiteral("items/note/a.json"), "a2", {});
        // The name of this record is a hash, and a deletion in the feed brings only the name. Its
        // path can't be told from that, so the file is missing from the removed paths compared
        // below.
        const QString longPath = QStringLiteral("items/") + QString(300, u'l');
        provider->write(longPath, "l", {});
        fake.deleteRecord(cloudKitRecordName(QStringLiteral("Notes/") + longPath));
        const RemoteChanges since = provider->changes(all.cursor);
        QVERIFY(!since.full);
        QCOMPARE(pathsOf(since.entries), QStringList{"items/note/a.json"});
        QCOMPARE(since.removed, QStringList{"items/note/b.json"});
        // A cursor stands for everything reported so far: used again at once, it brings nothing
        // new. An empty one counts as none and gives a full walk.
        QCOMPARE(provider->changes(since.cursor).entries.size(), std::size_t(0));
        QCOMPARE(provider->changes(QString()).full, true);
    }

    // Across the pages of one walk: changed then deleted is removed only, deleted then made
    // again is an entry only, and a deleted "sha256-" record is not reported.
    void laterPagesWin()
    {
        const auto provider = make();
        // A changed record in the form the feed sends it. A deleted one, built below, has just its
        // name and a flag, so the provider must work the path out from the name.
        const auto record = [](const QString &path) {
            return QJsonObject{{"recordName", cloudKitRecordName(path)}, {"recordType", "RepositoryFile"},
                               {"recordChangeTag", "t"}, {"fields", QJsonObject{{"path", textField(path)}}}};
        };
        const auto gone = [](const QString &path) {
            return QJsonObject{{"recordName", cloudKitRecordName(path)}, {"deleted", true}};
        };
        const QString longPath = QStringLiteral("Notes/") + QString(300, u'l');
        // The two faults are answered in the order they were added and make up one walk:
        // moreComing in the first page makes the provider ask for the second.
        fake.faultOn(QStringLiteral("changes/zone"), 200,
                     QJsonObject{{"zones", QJsonArray{QJsonObject{
                                               {"records", QJsonArray{record("Notes/b"), gone("Notes/a"), gone(longPath)}},
                                               {"syncToken", "p1"}, {"moreComing", true}}}}});
        // This page turns both files around: "b", changed on the first page, is now deleted, and
        // "a", deleted there, is back. The 7 isn't a record at all and is passed over without
        // failing the walk.
        fake.faultOn(QStringLiteral("changes/zone"), 200,
                     QJsonObject{{"zones", QJsonArray{QJsonObject{
                                               {"records", QJsonArray{gone("Notes/b"), record("Notes/a"), 7}},
                                               {"syncToken", "p2"}, {"moreComing", false}}}}});
        const RemoteChanges changes = provider->changes(QStringLiteral("p0"));
        QCOMPARE(pathsOf(changes.entries), QStringList{"a"});
        QCOMPARE(changes.removed, QStringList{"b"});
        // The cursor is the token of the last page. The token of an earlier page would have the
        // next walk report the second page again.
        QCOMPARE(changes.cursor, QStringLiteral("p2"));
    }

    // 25 files at 4 to a page take six full pages and a seventh with the last one, hence 7
    // requests. The root is left empty because the bulk files lie in "items" at the top.
    void feedPages()
    {
        const auto provider = make(QString());
        fake.control(QStringLiteral("bulk"), {{"folder", "items"}, {"count", 25}});
        fake.control(QStringLiteral("config"), {{"page_size", 4}});
        fake.requests();
        const std::vector<RemoteEntry> listed = provider->list(QStringLiteral("items"));
        QCOMPARE(listed.size(), std::size_t(25));
        QCOMPARE(listed.front().path, QStringLiteral("items/000000.json"));
        QCOMPARE(fake.requests().size(), 7);
        for (const QJsonObject &request : fake.requests())
            QCOMPARE(request["json"]["desiredKeys"].toArray(), (QJsonArray{"path", "size"}));
    }

    // A cursor that CloudKit no longer takes isn't an error for the caller. The provider walks
    // again from the beginning and marks the result full, so velm.json is reported once more
    // although it came before the cursor.
    void expiredTokenStartsOver()
    {
        const auto provider = make();
        provider->write(QStringLiteral("velm.json"), "{}", {});
        const QString cursor = provider->changes(std::nullopt).cursor;
        provider->write(QStringLiteral("a.json"), "a", {});
        fake.control(QStringLiteral("expire"));
        const RemoteChanges changes = provider->changes(cursor);
        QVERIFY(changes.full);
        QCOMPARE(pathsOf(changes.entries), (QStringList{"a.json", "velm.json"}));

        // A second refusal within the same walk is thrown.
        fake.faultOn(QStringLiteral("changes/zone"), 400, QJsonObject{{"serverErrorCode", "BAD_REQUEST"}}, {}, 2);
        const auto failure = storageFailure([&] { provider->changes(changes.cursor); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QStringLiteral("CloudKit BAD_REQUEST"));
    }

    // Unlike read, asking for changes makes the zone when there is none. The result is a full walk
    // without entries, the same as for a zone that is there but empty.
    void missingZoneInTheFeedIsMade()
    {
        const auto provider = make();
        const RemoteChanges changes = provider->changes(std::nullopt);
        QVERIFY(changes.full);
        QVERIFY(changes.entries.empty());
        QCOMPARE(fake.state().value("zone").toBool(), true);
    }

    // Without a usable token the next walk would have nowhere to start from, so one that is
    // missing, empty or longer than 16384 characters fails the walk. The last row gives back the
    // very token "st-0" that was sent while promising more, so asking again would get no further.
    void brokenFeeds_data()
    {
        QTest::addColumn<QJsonObject>("zone");
        QTest::addColumn<QString>("message");
        QTest::newRow("no token") << QJsonObject{{"moreComing", false}} << "CloudKit sync token";
        QTest::newRow("empty token") << QJsonObject{{"syncToken", ""}} << "CloudKit sync token";
        QTest::newRow("long token") << QJsonObject{{"syncToken", QString(16385, u't')}} << "CloudKit sync token";
        QTest::newRow("repeated token") << QJsonObject{{"syncToken", "st-0"}, {"moreComing", true}} << "CloudKit change feed";
    }
    void brokenFeeds()
    {
        QFETCH(QJsonObject, zone);
        QFETCH(QString, message);
        const auto provider = make();
        fake.faultOn(QStringLiteral("changes/zone"), 200, QJsonObject{{"zones", QJsonArray{zone}}});
        QCOMPARE(storageFailure([&] { provider->changes(QStringLiteral("st-0")); }).message, message);
    }

    // A feed whose tokens go round in turn while more is coming never ends on its own.
    void aFeedGoingRoundIsRefused()
    {
        const auto provider = make();
        // Forty answers are queued, st-1 and st-2 in turn. Each token differs from the one just
        // sent, so comparing with the last token alone wouldn't notice the circle. The walk has to
        // be refused before the queue runs out.
        for (int round = 0; round < 20; ++round) {
            for (const char *token : {"st-1", "st-2"})
                fake.faultOn(QStringLiteral("changes/zone"), 200,
                             QJsonObject{{"zones", QJsonArray{QJsonObject{{"syncToken", token},
                                                                          {"moreComing", true}}}}});
        }
        const auto failure = storageFailure([&] { provider->changes(QStringLiteral("st-0")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QStringLiteral("CloudKit change feed"));
    }

    // Asking for the account makes the zone, but writes no record into it. The id is the
    // userRecordName that CloudKit gives, and an empty one is refused, since accounts couldn't be
    // told apart by it.
    void account()
    {
        const auto provider = make();
        QCOMPARE(provider->account(), (ProviderAccount{"iCloud", QStringLiteral("_0123456789abcdef0123456789abcdef")}));
        QCOMPARE(fake.state().value("zone").toBool(), true);
        QVERIFY(fake.state().value("records").toArray().isEmpty());
        fake.faultOn(QStringLiteral("users/caller"), 200, QJsonObject{{"users", QJsonArray{QJsonObject{{"userRecordName", ""}}}}});
        QCOMPARE(storageFailure([&] { provider->account(); }).message, QStringLiteral("CloudKit user"));
    }

    // CloudKit turns the web-auth token over with every answer. One cut short after its headers
    // has spent the old token all the same: the session keeps the new one and goes on working.
    void anAnswerCutShortStillTurnsTheToken()
    {
        const auto provider = make();
        provider->write(QStringLiteral("a.json"), "a", {WriteCondition::createOnly, {}});
        const QJsonObject zone{{"syncToken", "st-1"}, {"moreComing", false}};
        // "cut" breaks the answer off within its body, after the headers with the new token have
        // gone out. The body alone would have been a good page, so the failure comes from the cut.
        fake.addFault({{"path", "changes/zone"}, {"cut", 10}}, 200, QJsonObject{{"zones", QJsonArray{zone}}}, {}, 1,
                      std::nullopt);
        const auto failure = storageFailure([&] { provider->changes(std::nullopt); });
        // A broken transfer counts as offline and not as corrupt: it says something about the
        // connection, not about what is stored.
        QCOMPARE(failure.kind, int(StorageError::offline));
        QCOMPARE(session->webAuthToken(), std::optional<QString>(fake.webToken()));
        // This read works only with the token from the cut answer, as the one before it was spent.
        // Without that token the user would have to sign in again after a mere dropped connection.
        QCOMPARE(provider->read(QStringLiteral("a.json"))->bytes, QByteArray("a"));
    }

    // A web-auth token that CloudKit refuses is of no more use. The session forgets it, so it
    // isn't sent again, and the caller learns through authenticationRequired that a sign-in is
    // needed.
    void signInAskedForDropsTheToken()
    {
        const auto provider = make();
        session->setWebAuthToken(QStringLiteral("stale"));
        const auto failure = storageFailure([&] { provider->read(QStringLiteral("a")); });
        QCOMPARE(failure.kind, int(StorageError::authenticationRequired));
        QCOMPARE(session->webAuthToken(), std::nullopt);
        // Neither token reaches the error.
        QVERIFY(!failure.message.contains(CloudKitFake::apiToken()));
    }
};

VELM_TEST_GUILESS_MAIN(ICloudProviderTest)

#include "tst_icloudprovider.moc"

} // namespace tst_icloudprovider
