// The repository's files: item files and the descriptor as written and as read back, the
// readers' refusals, the item paths, and what Python makes of a folder of written files.

#include "sync/engine/itemfiles.h"
#include "tests/sync/engine/repositorycheck.h"
#include "tests/testmain.h"

#include "document/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_itemfiles {

using namespace velm::sync;

namespace {

// The two ids differ only in their last digit, and both hold letters, so a capitals row such as
// noteId.toUpper() really is a different text.
const QString noteId = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d");
const QString otherId = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6e");
// Both names have the 64 lower-case hex digits of a SHA-256 in text form; blobB gets there as 16
// digits repeated 4 times.
const QString blobA = QString(64, u'a');
const QString blobB = QStringLiteral("0123456789abcdef").repeated(4);

// Gives lower-case hex. The case matters, because an item's hash is compared as text and the same
// digest in capitals is refused.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The texts and numbers here are ones a JSON writer can easily render differently: letters outside
// ASCII, escaped quotes, U+2028, a fraction, and keys where "count10" sorts before "count9"
// because characters are compared, not numbers. The item hash is taken over the compact form of
// this object, so any change in rendering shows up as a changed hash.
QJsonObject notePayload()
{
    return QJsonObject{{"title", QStringLiteral("Grüße \"quoted\" \u2028 line")},
                       {"updatedAt", "2026-03-01T10:00:00.000Z"},
                       {"doc", QJsonObject{{"type", "doc"}, {"content", QJsonArray{}}}},
                       {"count10", 10},
                       {"count9", 2.5}};
}

ItemEnvelope noteEnvelope()
{
    // The time is 2026-01-01T00:00:00.123Z in milliseconds since 1970; the odd 123 shows whether
    // milliseconds survive writing and reading. No schema is passed, so make fills in its own for
    // a note.
    return ItemEnvelope::make(Kind::note, noteId, notePayload(), {blobA, blobB}, "device-1", "Desk PC",
                              1767225600123);
}

QByteArray bytesOf(const QJsonObject &file)
{
    return velm::json::compact(file);
}

// A hand-made item file of the note, with members replaced or removed as a row asks.
QJsonObject noteFile()
{
    return QJsonDocument::fromJson(writeItem(noteEnvelope())).object();
}

// Folds the outcome of readItem into one text that a data row can name: "read" on success, else
// the error message. The error starts as "untouched", so a refusal that sets no message can't pass
// for one that does.
QString readFailure(const QByteArray &bytes, Kind kind = Kind::note, const QString &id = noteId)
{
    QString error = QStringLiteral("untouched");
    const std::optional<ItemEnvelope> read = readItem(bytes, kind, id, &error);
    return read ? QStringLiteral("read") : error;
}

// The outer object is one level, so the payload supplies depth - 1 nested arrays: nested(192)
// holds 191 of them. The depth must be at least 2, since 1 would leave the payload empty and the
// text would no longer be JSON.
QByteArray nested(int depth)
{
    // An item file whose payload brings the whole text to depth levels of brackets.
    QByteArray payload = QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']');
    // There is no hash member, which the reader accepts, so only the depth can decide the outcome.
    // The id and kind are the ones readFailure asks for by default.
    return QByteArray("{\"format\":\"velmora-item\",\"id\":\"") + noteId.toLatin1() +
           "\",\"kind\":\"note\",\"payload\":" + payload + "}";
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending. Rows reach the test through QFETCH by
// column name and type, so the two must be changed together.
class TestItemFiles : public QObject {
    Q_OBJECT

private slots:
    void itemRoundTrip()
    {
        const ItemEnvelope envelope = noteEnvelope();
        QCOMPARE(envelope.documentSchema, std::optional<int>(19));
        const QByteArray bytes = writeItem(envelope);
        QString error;
        const std::optional<ItemEnvelope> read = readItem(bytes, Kind::note, noteId, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->kind, Kind::note);
        QCOMPARE(read->id, noteId);
        QVERIFY(velm::json::equal(read->payload, notePayload()));
        QCOMPARE(read->blobs, QStringList({blobA, blobB}));
        QCOMPARE(read->device, QStringLiteral("device-1"));
        QCOMPARE(read->deviceName, QStringLiteral("Desk PC"));
        QCOMPARE(read->writtenAt, 1767225600123);
        QCOMPARE(read->documentSchema, std::optional<int>(19));
        // Writing what was read must give the same bytes again, so a device that reads an item and
        // writes it back unchanged leaves an identical file.
        QCOMPARE(writeItem(*read), bytes);
    }

    void itemFileMembers()
    {
        const QByteArray bytes = writeItem(noteEnvelope());
        QVERIFY(bytes.endsWith('}'));
        const QJsonObject file = QJsonDocument::fromJson(bytes).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list catches an extra member as well as a missing one.
        QCOMPARE(file.keys(),
                 QStringList({"blobs", "deleted", "device", "deviceName", "documentSchema", "format", "hash",
                              "id", "kind", "payload", "version", "writtenAt"}));
        QCOMPARE(file.value("format").toString(), QStringLiteral("velmora-item"));
        // The default of true makes a missing or non-boolean member fail here; with toBool() alone
        // it would pass as false.
        QCOMPARE(file.value("deleted").toBool(true), false);
        QCOMPARE(file.value("version").toInt(), 1);
        QCOMPARE(file.value("writtenAt").toString(), QStringLiteral("2026-01-01T00:00:00.123Z"));
        // The hash covers the payload alone, not the members around it. That is why other tests
        // can change blobs, device or writtenAt in a written file without the hash refusing it.
        QCOMPARE(file.value("hash").toString(), sha256(velm::json::compact(notePayload())));
        // Members in canonical order, the payload exactly as the hash saw it.
        QVERIFY(bytes.startsWith("{\"blobs\":[\""));
        // In sorted order "version" follows "payload" directly, so this search pins the payload's
        // exact bytes from its first to its last character.
        QVERIFY(bytes.contains("\"payload\":" + velm::json::compact(notePayload()) + ",\"version\":1,"));
    }

    void envelopeSchema_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("deleted");
        // An empty optional in "given" means the caller names no schema; an empty one in "schema"
        // means the envelope carries none. Only a live note gets the default of 19, and a schema
        // passed in wins over it.
        QTest::addColumn<std::optional<int>>("given");
        QTest::addColumn<std::optional<int>>("schema");
        QTest::newRow("note") << int(Kind::note) << false << std::optional<int>() << std::optional<int>(19);
        QTest::newRow("note with its own schema")
            << int(Kind::note) << false << std::optional<int>(7) << std::optional<int>(7);
        QTest::newRow("deleted note")
            << int(Kind::note) << true << std::optional<int>() << std::optional<int>();
        QTest::newRow("tag") << int(Kind::tag) << false << std::optional<int>() << std::optional<int>();
    }
    void envelopeSchema()
    {
        QFETCH(int, kind);
        QFETCH(bool, deleted);
        QFETCH(std::optional<int>, given);
        QFETCH(std::optional<int>, schema);
        // An undefined payload is how a caller asks for a deletion; an empty object is a live item
        // with nothing in it.
        const QJsonValue payload = deleted ? QJsonValue(QJsonValue::Undefined) : QJsonValue(QJsonObject{});
        QCOMPARE(ItemEnvelope::make(Kind(kind), noteId, payload, {}, "d", "n", 0, given).documentSchema,
                 schema);
    }

    void deletedItem()
    {
        const ItemEnvelope envelope =
            ItemEnvelope::make(Kind::note, noteId, QJsonValue(QJsonValue::Undefined), {}, "d", "n", 5);
        const QByteArray bytes = writeItem(envelope);
        const QJsonObject file = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(file.value("deleted").toBool(), true);
        // A deletion has no content to hash, so the fixed word "deleted" stands in the hash
        // member.
        QCOMPARE(file.value("hash").toString(), QStringLiteral("deleted"));
        QVERIFY(!file.contains("payload"));
        QVERIFY(!file.contains("documentSchema"));
        QVERIFY(!file.contains("blobs"));
        const std::optional<ItemEnvelope> read = readItem(bytes, Kind::note, noteId);
        QVERIFY(read);
        QVERIFY(read->payload.isUndefined());
        // The round trip isn't symmetric here: the file has no documentSchema, and the reader
        // turns a missing one into 0 and not into an empty optional.
        QCOMPARE(read->documentSchema, std::optional<int>(0));
    }

    void readingItems_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome");
        // Each row starts from a fresh written file, with removals made before changes. The hash
        // is not worked out again, so a row that alters what the hash covers must also set the
        // hash, or expect "item hash".
        const auto with = [](std::initializer_list<std::pair<QString, QJsonValue>> changes,
                             const QStringList &removed = {}) {
            QJsonObject file = noteFile();
            for (const QString &key : removed)
                file.remove(key);
            for (const auto &[key, value] : changes)
                file.insert(key, value);
            return bytesOf(file);
        };
        const QString deletedHash = QStringLiteral("deleted");
        QTest::newRow("written file") << writeItem(noteEnvelope()) << "read";
        // Once deleted is true, the hash is held against the word "deleted" and not against the
        // payload. So this row is read although a payload is present, while the next one is
        // refused with a hash that does match its payload.
        QTest::newRow("deleted with a payload and its hash 'deleted'")
            << with({{"deleted", true}, {"hash", deletedHash}}) << "read";
        QTest::newRow("deleted with a payload and a real hash") << with({{"deleted", true}}) << "item hash";
        // Only the JSON value true marks a deletion. The text "true" and the number 1 leave the
        // item live, and a live item without a payload is refused.
        QTest::newRow("deleted as the text true")
            << with({{"deleted", "true"}}, {"payload"}) << "item: no payload";
        QTest::newRow("deleted as the number 1") << with({{"deleted", 1}}, {"payload"}) << "item: no payload";
        QTest::newRow("no payload") << with({}, {"payload"}) << "item: no payload";
        // A hash is checked only if it is there as a text: a missing one, or the number 5 below,
        // lets the item through, while a text that differs even just in case is refused.
        QTest::newRow("no hash") << with({}, {"hash"}) << "read";
        QTest::newRow("hash in capitals")
            << with({{"hash", noteFile().value("hash").toString().toUpper()}}) << "item hash";
        QTest::newRow("hash of other content") << with({{"hash", sha256("{}")}}) << "item hash";
        QTest::newRow("hash not a text") << with({{"hash", 5}}) << "read";
        // The format, kind and id inside the file must match what the caller asked for exactly. A
        // file put under another item's name is therefore refused, not taken for that item.
        QTest::newRow("other id") << with({{"id", otherId}}) << "item: not this item's file";
        QTest::newRow("id in capitals") << with({{"id", noteId.toUpper()}}) << "item: not this item's file";
        QTest::newRow("other kind") << with({{"kind", "tag"}}) << "item: not this item's file";
        QTest::newRow("descriptor format")
            << with({{"format", "velmora-sync"}}) << "item: not this item's file";
        QTest::newRow("no format") << with({}, {"format"}) << "item: not this item's file";
        QTest::newRow("kind not a text") << with({{"kind", 9}}) << "item: not this item's file";
        QTest::newRow("not JSON") << QByteArray("{\"format\":") << "item: not JSON";
        // Valid JSON whose top level isn't an object gets the same message as broken JSON.
        QTest::newRow("an array") << QByteArray("[]") << "item: not JSON";
        QTest::newRow("empty") << QByteArray() << "item: not JSON";
        // 192 levels is the last depth accepted and 193 the first refused; the outer object counts
        // as one of them.
        QTest::newRow("192 levels") << nested(192) << "read";
        QTest::newRow("193 levels") << nested(193) << "item: not JSON";
    }
    void readingItems()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        QCOMPARE(readFailure(bytes), outcome);
    }

    void nullIsAPayload()
    {
        // QJsonValue() is null, not undefined, so this is a live tag whose content is null. It is
        // hashed over the four characters null and must come back as null, since mixing the two up
        // would turn it into a deletion.
        const ItemEnvelope envelope = ItemEnvelope::make(Kind::tag, noteId, QJsonValue(), {}, "d", "n", 0);
        const QByteArray bytes = writeItem(envelope);
        QCOMPARE(QJsonDocument::fromJson(bytes).object().value("hash").toString(), sha256("null"));
        const std::optional<ItemEnvelope> read = readItem(bytes, Kind::tag, noteId);
        QVERIFY(read);
        QVERIFY(read->payload.isNull());
    }

    // The push hands writeItem the payload it already made compact and hashed; the file must be
    // the one the whole envelope makes as one JSON object, whatever the texts around the payload
    // hold.
    void writtenFromACompactPayload_data()
    {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QStringList>("blobs");
        // This text imitates the end of an item file, closing quote included. A writer that finds
        // the payload's place by searching for the member's name would be misled by it, in the
        // title or in the device name.
        const QString lookalike = QStringLiteral("\",\"payload\":null,\"version\":1}");
        QTest::newRow("note") << QJsonValue(notePayload()) << "Desk PC" << QStringList{blobA, blobB};
        QTest::newRow("deleted") << QJsonValue(QJsonValue::Undefined) << "Desk PC" << QStringList();
        QTest::newRow("null") << QJsonValue() << "Desk PC" << QStringList();
        // The text "null" keeps its quotes in compact form, so its bytes and its hash differ from
        // those of the real null in the row above.
        QTest::newRow("text") << QJsonValue(QStringLiteral("null")) << "n" << QStringList();
        QTest::newRow("payload holds the member's text")
            << QJsonValue(QJsonObject{{"payload", QJsonValue()}, {"version", 1}, {"title", lookalike}}) << "n"
            << QStringList();
        QTest::newRow("device name holds the member's text")
            << QJsonValue(QJsonObject{{"title", "t"}}) << lookalike << QStringList{blobA};
        QTest::newRow("array") << QJsonValue(QJsonArray{1, "two", QJsonValue(), QJsonObject{{"payload", 3}}})
                               << "\u00e9\u2028" << QStringList();
    }
    void writtenFromACompactPayload()
    {
        QFETCH(QJsonValue, payload);
        QFETCH(QString, deviceName);
        QFETCH(QStringList, blobs);
        const ItemEnvelope envelope =
            ItemEnvelope::make(Kind::note, noteId, payload, blobs, "device-1", deviceName, 1767225600123);
        // The expected file is put together by hand as a plain object and made compact in one go,
        // so it doesn't depend on how writeItem joins its pieces.
        QJsonObject whole{{"deleted", payload.isUndefined()},
                          {"device", "device-1"},
                          {"deviceName", deviceName},
                          {"format", "velmora-item"},
                          {"hash", payload.isUndefined() ? QStringLiteral("deleted") : sha256(velm::json::compact(payload))},
                          {"id", noteId},
                          {"kind", "note"},
                          {"version", 1},
                          {"writtenAt", "2026-01-01T00:00:00.123Z"}};
        // The optional members are left out altogether when they have no value: no empty blobs
        // list, no null schema, and no payload for a deletion.
        if (!blobs.isEmpty())
            whole.insert("blobs", QJsonArray::fromStringList(blobs));
        if (envelope.documentSchema)
            whole.insert("documentSchema", *envelope.documentSchema);
        if (!payload.isUndefined())
            whole.insert("payload", payload);
        const QByteArray expected = bytesOf(whole);
        // Both ways of calling writeItem must give the same bytes. The caller of the two-argument
        // form has to pass the compact form of this envelope's own payload, as is done here.
        QCOMPARE(writeItem(envelope, compactPayload(payload)), expected);
        QCOMPARE(writeItem(envelope), expected);
        const std::optional<ItemEnvelope> read = readItem(expected, Kind::note, noteId);
        QVERIFY(read);
        QCOMPARE(read->payload, payload);
    }

    // Names the library can't store under are dropped; the others keep their order and are read
    // in the lower case the library names its files in.
    void blobNames()
    {
        // Only blobB and blobA in capitals are 64 ASCII hex digits. The others are too short, too
        // long, end in g, are no text, or consist of the fullwidth A (U+FF21) or fullwidth zero
        // (U+FF10), which Unicode counts as a letter and a digit but which are not hex digits in a
        // file name.
        QJsonObject file = noteFile();
        file.insert("blobs", QJsonArray{QString(63, u'a'), blobB, QString(63, u'a') + u'g', 5,
                                        QString(64, QChar(0xff21)), blobA.toUpper(), QString(65, u'a'),
                                        QString(64, QChar(0xff10))});
        const std::optional<ItemEnvelope> read = readItem(bytesOf(file), Kind::note, noteId);
        QVERIFY(read);
        QCOMPARE(read->blobs, QStringList({blobB, blobA}));

        // A blobs member of the wrong type reads as an empty list, just like a missing one; it
        // doesn't refuse the item.
        file.insert("blobs", "not a list");
        QCOMPARE(readItem(bytesOf(file), Kind::note, noteId)->blobs, QStringList());
        file.remove("blobs");
        QCOMPARE(readItem(bytesOf(file), Kind::note, noteId)->blobs, QStringList());
    }

    void missingMembersTakeDefaults()
    {
        QJsonObject file = noteFile();
        file.remove("writtenAt");
        file.remove("device");
        file.insert("deviceName", 4);
        file.remove("documentSchema");
        // A missing writtenAt becomes the time of reading. The clock is taken on both sides of the
        // call, because the exact value can't be known beforehand.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const std::optional<ItemEnvelope> read = readItem(bytesOf(file), Kind::note, noteId);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(read);
        QVERIFY(read->writtenAt >= before && read->writtenAt <= after);
        QCOMPARE(read->device, QString());
        QCOMPARE(read->deviceName, QString());
        QCOMPARE(read->documentSchema, std::optional<int>(0));

        // A text that isn't a time counts as missing. The earlier "before" still serves as the
        // lower bound, since this read comes later.
        file.insert("writtenAt", "yesterday");
        QVERIFY(readItem(bytesOf(file), Kind::note, noteId)->writtenAt >= before);
    }

    // A schema too large for int must still read as newer than any the program knows.
    void hugeSchemaStaysHuge()
    {
        QJsonObject file = noteFile();
        // 4294967315 is 2^32 + 19. Cut down to 32 bits it would become 19, the very schema the
        // program supports, and the file would pass as readable; held at the largest int it stays
        // newer.
        file.insert("documentSchema", 4294967315.0);
        QCOMPARE(readItem(bytesOf(file), Kind::note, noteId)->documentSchema,
                 std::optional<int>(std::numeric_limits<int>::max()));
        QJsonObject descriptor = QJsonDocument::fromJson(writeDescriptor({"lib", 0, 19})).object();
        descriptor.insert("documentSchema", 4294967315.0);
        int reason = -1;
        QVERIFY(!readDescriptor(bytesOf(descriptor), 19, &reason));
        // Reason 1 is the one a plainly newer schema gives as well, such as 20 where 19 is
        // supported.
        QCOMPARE(reason, 1);
    }

    void descriptorRoundTrip()
    {
        const RepositoryDescriptor descriptor{"0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d", 1767225600123, 19};
        const QByteArray bytes = writeDescriptor(descriptor);
        // Unlike the compact item files, the descriptor is indented, with a space on both sides of
        // each colon and no line break after the last brace. The comparison is byte for byte, so
        // any change of layout fails here.
        QCOMPARE(bytes, QByteArray("{\n"
                                   "  \"createdAt\" : \"2026-01-01T00:00:00.123Z\",\n"
                                   "  \"documentSchema\" : 19,\n"
                                   "  \"format\" : \"velmora-sync\",\n"
                                   "  \"libraryId\" : \"0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d\",\n"
                                   "  \"version\" : 1\n"
                                   "}"));
        int reason = -1;
        QCOMPARE(readDescriptor(bytes, 19, &reason), std::optional<RepositoryDescriptor>(descriptor));
        // A successful read leaves the caller's reason alone, which is what lets -1 stand for
        // "read" in the rows below.
        QCOMPARE(reason, -1);
    }

    void readingDescriptors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("supported");
        QTest::addColumn<int>("reason"); // -1: read
        // Starts from a valid descriptor with schema 18, one below the 19 most rows support, so
        // that only the row's own change can bring a refusal.
        const auto with = [](std::initializer_list<std::pair<QString, QJsonValue>> changes,
                             const QStringList &removed = {}) {
            QJsonObject file = QJsonDocument::fromJson(writeDescriptor({"lib", 5, 18})).object();
            for (const QString &key : removed)
                file.remove(key);
            for (const auto &[key, value] : changes)
                file.insert(key, value);
            return bytesOf(file);
        };
        QTest::newRow("schema 18") << with({}) << 19 << -1;
        // Reason 1 means the descriptor is newer than the reader can handle, by version or by
        // schema; reason 0 below means it isn't a usable descriptor at all.
        QTest::newRow("version 2") << with({{"version", 2}}) << 19 << 1;
        // Only a whole number above 1 counts as a newer version. The text "2" and the number 1.5
        // are passed over and the descriptor is read.
        QTest::newRow("version \"2\"") << with({{"version", "2"}}) << 19 << -1;
        QTest::newRow("version 1.5") << with({{"version", 1.5}}) << 19 << -1;
        QTest::newRow("schema 20") << with({{"documentSchema", 20}}) << 19 << 1;
        QTest::newRow("schema 20 where 20 is known") << with({{"documentSchema", 20}}) << 20 << -1;
        // Support is set to the largest int, so the schema of 1000000 can't be what refuses this
        // one; version 2 must do it alone.
        QTest::newRow("encrypted outer descriptor")
            << with({{"version", 2}, {"libraryId", "encrypted"}, {"documentSchema", 1000000}}) << 2147483647
            << 1;
        QTest::newRow("no libraryId") << with({}, {"libraryId"}) << 19 << 0;
        QTest::newRow("libraryId a number") << with({{"libraryId", 3}}) << 19 << 0;
        QTest::newRow("item format") << with({{"format", "velmora-item"}}) << 19 << 0;
        QTest::newRow("not JSON") << QByteArray("velm") << 19 << 0;
        QTest::newRow("a text") << QByteArray("\"velmora-sync\"") << 19 << 0;
    }
    void readingDescriptors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, supported);
        QFETCH(int, reason);
        int got = -1;
        const std::optional<RepositoryDescriptor> read = readDescriptor(bytes, supported, &got);
        QCOMPARE(got, reason);
        // The result and the reason have to agree: a descriptor comes back exactly when the reason
        // was left at -1.
        QCOMPARE(bool(read), reason == -1);
    }

    void descriptorDefaults()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // Just the format and the libraryId are needed. A missing version is accepted, a missing
        // schema reads as 0 and a missing createdAt as the present time.
        const std::optional<RepositoryDescriptor> read =
            readDescriptor("{\"format\":\"velmora-sync\",\"libraryId\":\"x\"}", 19);
        QVERIFY(read);
        QCOMPARE(read->documentSchema, 0);
        QVERIFY(read->createdAt >= before);
        QCOMPARE(read->libraryId, QStringLiteral("x"));
    }

    void itemPaths()
    {
        QCOMPARE(itemPath(Kind::localEvent, noteId), QStringLiteral("items/localEvent/") + noteId + ".json");
        QCOMPARE(itemPath(Kind::note, noteId), QStringLiteral("items/note/") + noteId + ".json");
        // Casting 11 to Kind gives a value whose path must not parse back, so a kind without a
        // usable folder name can't return as some other kind.
        QCOMPARE(parseItemPath(itemPath(Kind(11), noteId)), std::nullopt);
    }

    void parsingItemPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind"); // -1: refused
        QTest::addColumn<QString>("id");
        QTest::newRow("note") << "items/note/" + noteId + ".json" << int(Kind::note) << noteId;
        QTest::newRow("event link") << "items/eventLink/" + noteId + ".json" << int(Kind::eventLink)
                                    << noteId;
        // Empty parts between slashes are ignored, so a leading or doubled slash still leaves the
        // three parts items, kind and id.
        QTest::newRow("leading slash") << "/items/tag/" + noteId + ".json" << int(Kind::tag) << noteId;
        QTest::newRow("doubled slash") << "items//tag/" + noteId + ".json" << int(Kind::tag) << noteId;
        // The id is handed back as spelled, not in lower case. readItem compares ids exactly, so a
        // file at this path is accepted only if the id inside it is in capitals too.
        QTest::newRow("id in capitals")
            << "items/tag/" + noteId.toUpper() + ".json" << int(Kind::tag) << noteId.toUpper();
        // The kind's folder and the .json ending are matched with case, although the id may be in
        // either.
        QTest::newRow("kind in capitals") << "items/Note/" + noteId + ".json" << -1 << "";
        QTest::newRow("ending in capitals") << "items/note/" + noteId + ".JSON" << -1 << "";
        QTest::newRow("fourth part") << "items/note/x/" + noteId + ".json" << -1 << "";
        QTest::newRow("not a UUID") << "items/note/readme.json" << -1 << "";
        QTest::newRow("blob") << "blobs/" + blobA << -1 << "";
        QTest::newRow("descriptor") << "velm.json" << -1 << "";
        QTest::newRow("other folder") << "things/note/" + noteId + ".json" << -1 << "";
    }
    void parsingItemPaths()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, id);
        const auto parsed = parseItemPath(path);
        QCOMPARE(bool(parsed), kind != -1);
        if (parsed) {
            QCOMPARE(int(parsed->first), kind);
            QCOMPARE(parsed->second, id);
        }
    }

    // Another program reads what we write: Python's json, hashlib and datetime over a folder of
    // written files.
    void pythonReadsWrittenFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Creates the parent folders first, since QFile makes none itself. The file is closed when
        // the lambda returns, so its bytes are on disk before Python starts.
        const auto put = [&](const QString &path, const QByteArray &bytes) {
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(path)).path()));
            QFile file(dir.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        put("velm.json", writeDescriptor({noteId, 1767225600123, 19}));
        put(itemPath(Kind::note, noteId), writeItem(noteEnvelope()));
        // The deletion is written at time 0, the start of 1970, which is the early end of the
        // times tried here.
        put(itemPath(Kind::note, otherId),
            writeItem(ItemEnvelope::make(Kind::note, otherId, QJsonValue(QJsonValue::Undefined), {}, "d",
                                         QStringLiteral("Ünïcode \"PC\""), 0)));
        // The tag has the same id as the note; their paths differ only by the kind's folder. Its
        // time, 253402300799999, is 9999-12-31T23:59:59.999Z, the last millisecond of the last
        // year Python's datetime can hold. The values 0.1 and 1e300 test how numbers are written.
        put(itemPath(Kind::tag, noteId),
            writeItem(ItemEnvelope::make(Kind::tag, noteId,
                                         QJsonObject{{"name", QStringLiteral("\u00e9t\u00e9 \\ \t")},
                                                     {"number", 0.1},
                                                     {"big", 1e300},
                                                     {"list", QJsonArray{1, "payload\":", QJsonValue()}}},
                                         {}, "d", "n", 253402300799999)));
        // A blob's file is named by the SHA-256 of its content, so the name can be checked against
        // the bytes.
        put("blobs/" + sha256("attachment"), "attachment");
        const velm::testing::PythonRun run = velm::testing::checkRepository(dir.path());
        QVERIFY2(run.ok, qPrintable(run.error));
        // The 5 matches the files put above: the descriptor, the live note, the deleted note, the
        // tag and the blob. Comparing the count shows that none was silently passed over.
        QCOMPARE(run.output.trimmed(), QByteArray("checked 5"));
    }
};

VELM_TEST_GUILESS_MAIN(TestItemFiles)

#include "tst_itemfiles.moc"

} // namespace tst_itemfiles
