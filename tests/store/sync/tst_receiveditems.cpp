/*
 * Applies single received items to a small library with applyRemoteItem and checks the result, the
 * stored row and the change sequence. A call can end in three ways: true when the item was taken,
 * false when it was left for now, or a StoreError when it was refused; the last two must leave
 * nothing behind. World first creates the rows that payloads refer to by "$" names, then resolves
 * those names just before the item is applied. Other tests cover applyRemoteItemIfUnchanged, which
 * also compares the hash the caller last saw, as well as tag names and parents, rollback after a
 * failed write, and extracted text for signature pictures.
 */
#include "clockedlibrary.h"
#include "storefailure.h"
#include "taskfixture.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/payloadevent.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTest>

namespace tst_receiveditems {

using namespace velm;
using namespace velm::store;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;
using velm::testing::failureOf;

namespace {

// Gives the SHA-256 as 64 lower-case hex digits, the form a resource payload must use: the row
// that sends the same digits in upper case expects a refusal.
QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One time serves as both creation and update time, in UTC with milliseconds and a closing Z.
const QString stamp = QStringLiteral("2025-05-01T10:00:00.000Z");

// The rows every item of the table may refer to; payloads name them as "$stack", "$task", ...
struct World {
    // Maps a "$" name to a real id or file hash. It is filled by the constructor and only read
    // afterwards.
    QHash<QString, QString> names;

    // Builds the rows in order of dependence: the task needs its note, and its id can be looked up
    // only once it exists. A test must construct this before it notes the change sequence, or
    // these writes would be counted as the item's own.
    explicit World(ClockedLibrary &fx)
    {
        // This id is generated but inserted nowhere, so an item that uses it starts out absent and
        // can only end as created.
        names.insert(QStringLiteral("$new"), ids::newId());
        names.insert(QStringLiteral("$stack"), ids::newId());
        // The name 'Old' differs from the "Renamed" that the table sends, so replacing the stack
        // has to change its hash.
        fx.run(
            QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, 'Old', ?, ?)"),
            {names.value("$stack"), stamp, stamp});
        const QString note =
            fx->createNote(QString(), QStringLiteral("Home"), ClockedLibrary::prepared(QStringLiteral("x")))
                .id;
        names.insert(QStringLiteral("$note"), note);
        fx.task(note, QStringLiteral("Call"));
        // The id is read back through the note, which works because this note was given just one
        // task.
        names.insert(QStringLiteral("$task"),
                     fx.value(QStringLiteral("SELECT id FROM tasks WHERE note_id = ?"), {note}).toString());
        names.insert(QStringLiteral("$event"), ids::newId());
        fx.run(
            QStringLiteral("INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                           "created_at, updated_at) VALUES (?, 'Day', 1, '2025-06-01', '2025-06-02', "
                           "'2025-06-01T00:00:00.000Z', ?, ?)"),
            {names.value("$event"), stamp, stamp});
        names.insert(QStringLiteral("$resource"), ids::newId());
        fx.resource(names.value("$resource"));
        // Only the bytes "stored" are put into the library. The hash of "missing" below is valid
        // in form but has no bytes behind it, which is what the row about bytes that haven't
        // arrived needs.
        fx->putFileBytes("stored", hashOf("stored"));
        names.insert(QStringLiteral("$file"), hashOf("stored"));
        names.insert(QStringLiteral("$missingFile"), hashOf("missing"));
    }

    // Text that isn't a known name comes back unchanged, so literal ids, titles and malformed ids
    // can pass through the same call.
    QString name(const QString &text) const { return names.value(text, text); }

    // Walks arrays and objects recursively and swaps strings that are exactly a known name.
    // {"stackId": "$stack"} becomes the stack's id, while a longer string that merely contains
    // "$stack" stays as it is. Object keys are not translated.
    QJsonValue resolve(const QJsonValue &value) const
    {
        if (value.isString())
            return name(value.toString());
        if (value.isArray()) {
            QJsonArray out;
            for (const QJsonValue &v : value.toArray())
                out.append(resolve(v));
            return out;
        }
        if (value.isObject()) {
            QJsonObject out;
            // toObject() returns a new object on each call, so it is held in a variable: begin()
            // and end() must come from the same one.
            const QJsonObject in = value.toObject();
            for (auto it = in.begin(); it != in.end(); ++it)
                out.insert(it.key(), resolve(it.value()));
            return out;
        }
        // Numbers, booleans, null and undefined pass through untouched. The rows that send JSON
        // null depend on null not turning into undefined, because undefined means a deletion.
        return value;
    }
};

// The smallest payload that a stack, notebook or tag accepts in these tests. It holds no id, since
// the id travels beside the payload in SyncItem.
QJsonObject named(const QString &name)
{
    return QJsonObject{{"name", name}, {"createdAt", stamp}, {"updatedAt", stamp}};
}

// Members in changes win over those in object, and new ones are added: with(named("x"), {{"name",
// 5}}) has the number 5 as its name. It can't remove a member, so a payload that lacks one has to
// be written out.
QJsonObject with(QJsonObject object, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A picture that is accepted as it stands once "$file" is resolved. The byteSize of 6 is the
// length of "stored", the bytes World puts into the library.
QJsonObject resourcePayload(const QJsonObject &changes = {})
{
    return with(QJsonObject{{"sha256", "$file"},
                            {"filename", "photo.png"},
                            {"mimeType", "image/png"},
                            {"kind", "image"},
                            {"byteSize", 6},
                            {"createdAt", stamp}},
                changes);
}

// Points at the resource row that World created. A row that overrides resourceId with a new id
// gets a signature whose picture isn't known here.
QJsonObject signaturePayload(const QJsonObject &changes = {})
{
    return with(QJsonObject{{"resourceId", "$resource"},
                            {"width", 120},
                            {"height", 40},
                            {"createdAt", stamp},
                            {"updatedAt", stamp},
                            {"name", "Mine"}},
                changes);
}

// Unlike a stack's payload, this one carries its own id, so it needs "$new" to resolve to the same
// id as the item around it.
QJsonObject reminderPayload(const QJsonObject &changes = {})
{
    return with(QJsonObject{{"id", "$new"}, {"taskId", "$task"}, {"kind", "dueOffset"}, {"minutes", -30}},
                changes);
}

// Goes through the library's own payload writer, so the member names follow the format in use. The
// "$" names are plain strings to that writer and are replaced later by World::resolve.
QJsonObject taskPayload()
{
    payload::Task task(QStringLiteral("$note"), ids::newId(), QStringLiteral("Received"), 1746093600000,
                       QStringLiteral("$new"));
    return payload::writeTaskEntry(task, std::nullopt);
}

// The changes are laid over the finished JSON, not over the struct, so a row can replace one
// written member with any value. The event starts at 10:00 UTC and lasts 3,600,000 milliseconds,
// an hour; a row that ends it at 09:00 puts the end before the start.
QJsonObject eventPayload(const QJsonObject &changes = {})
{
    payload::LocalEvent event;
    event.id = QStringLiteral("$new");
    event.title = QStringLiteral("Lunch");
    event.startAt = 1746093600000;
    event.endAt = 1746097200000;
    event.timeZone = QStringLiteral("Europe/Berlin");
    event.createdAt = event.updatedAt = 1746093600000;
    return with(payload::writeLocalEvent(event), changes);
}

// The stored row of the item, or nothing; it says what a refused item left.
QString rowOf(ClockedLibrary &fx, Kind kind, const QString &id)
{
    // An absent item hashes to the text "deleted". receivedItems relies on that to tell a created
    // item from a replaced one, so one string shows both whether the item exists and whether its
    // content changed.
    return sync::itemHash(fx->itemPayloadOf(kind, id).payload);
}

} // namespace

// Qt Test runs a slot once per row of the function with the same name and "_data", or a single
// time where there is none. The tests build their own ClockedLibrary, so nothing carries over from
// one row to the next.
class ReceivedItemsTest : public QObject {
    Q_OBJECT

private slots:
    void receivedItems_data();
    void receivedItems();
    void unknownKindsWriteNothing();
    void appliedOnlyWhileUnchanged_data();
    void appliedOnlyWhileUnchanged();
    void tagNamesClash_data();
    void tagNamesClash();
    void tagParents();
    void resourceFileTextStaysOutForSignatures();
    void failedStatementLeavesTheItemAsItWas_data();
    void failedStatementLeavesTheItemAsItWas();
};

// "created" and "replaced" expect true, "kept" expects false, and "refused" expects an exception.
// checkSql is run only for created and replaced items, because the test returns earlier for the
// other two.
void ReceivedItemsTest::receivedItems_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QJsonValue>("payload");
    QTest::addColumn<QString>("outcome");  // created, replaced, kept, refused
    QTest::addColumn<QString>("message");  // a refusal's text, or "" for the database's own
    QTest::addColumn<QString>("checkSql"); // one value of the stored row afterwards, by id
    QTest::addColumn<QVariant>("checkValue");

    // Lets a row stop at its outcome: without a message a refusal may carry either error code, and
    // without checkSql no column is read. The kind goes in as int to match the column's type.
    const auto row = [](const char *name, Kind kind, const QString &id, const QJsonValue &payload,
                        const QString &outcome, const QString &message = {}, const QString &checkSql = {},
                        const QVariant &checkValue = {}) {
        QTest::newRow(name) << int(kind) << id << payload << outcome << message << checkSql << checkValue;
    };
    const QString fresh = QStringLiteral("$new");

    row("new stack", Kind::stack, fresh, named("Work"), "created");
    row("renamed stack", Kind::stack, "$stack", named("Renamed"), "replaced", {},
        "SELECT name FROM stacks WHERE id = ?", "Renamed");
    // A required member that is missing or of the wrong type makes a stack wait (false) instead of
    // failing. The blank name below has the right type but is refused.
    row("stack without a name", Kind::stack, "$stack",
        QJsonObject{{"createdAt", stamp}, {"updatedAt", stamp}}, "kept");
    // Null is a value that can't be read as a stack, so the existing row must stay. A deletion
    // arrives as undefined instead.
    row("JSON null is no deletion", Kind::stack, "$stack", QJsonValue(QJsonValue::Null), "kept");
    row("stack name a number", Kind::stack, fresh, with(named("x"), {{"name", 5}}), "kept");
    row("blank stack name", Kind::stack, fresh, named("   "), "refused");
    // A notebook doesn't wait for its stack: it is stored with a null stack_id. Signatures,
    // reminders and event links do wait for the rows they point to.
    row("notebook in an unknown stack", Kind::notebook, fresh,
        with(named("Books"), {{"stackId", ids::newId()}}), "created", {},
        "SELECT stack_id IS NULL FROM notebooks WHERE id = ?", 1);
    row("notebook in a known stack", Kind::notebook, fresh, with(named("Books"), {{"stackId", "$stack"}}),
        "created", {}, "SELECT stack_id IS NOT NULL FROM notebooks WHERE id = ?", 1);
    row("file with its bytes", Kind::resource, fresh, resourcePayload(), "created");
    // A resource row is written only once the bytes for its hash are in the library; until then
    // the call returns false.
    row("file whose bytes haven't arrived", Kind::resource, fresh,
        resourcePayload({{"sha256", "$missingFile"}}), "kept");
    // Both kinds of slash count as separators and only the last part is kept, so this name is
    // stored as "run.exe".
    row("file name with a path", Kind::resource, fresh,
        resourcePayload({{"filename", "../../..\\Startup\\run.exe"}}), "created", {},
        "SELECT filename FROM resources WHERE id = ?", "run.exe");
    // ".." names a directory, so nothing of it can be kept and the name falls back to "File".
    row("file name of dots", Kind::resource, fresh, resourcePayload({{"filename", ".."}}), "created", {},
        "SELECT filename FROM resources WHERE id = ?", "File");
    // The hash has to be exactly lower-case hex. A message of "resource" means that the code must
    // be invalidContent, so the item is turned down for its content and not by a failed statement.
    row("file hash with a path", Kind::resource, fresh,
        resourcePayload({{"sha256", "../../velmora.sqlite3"}}), "refused", "resource");
    row("file hash in upper case", Kind::resource, fresh,
        resourcePayload({{"sha256", hashOf("stored").toUpper()}}), "refused", "resource");
    // 1e300 doesn't fit a 64-bit integer, so it can't be read as a size and the item is kept. The
    // -1 below is a readable integer, and is refused.
    row("file size beyond any file", Kind::resource, fresh, resourcePayload({{"byteSize", 1e300}}), "kept");
    row("negative file size", Kind::resource, fresh, resourcePayload({{"byteSize", -1}}), "refused");
    row("unknown file kind", Kind::resource, fresh, resourcePayload({{"kind", "exe"}}), "refused");
    // The pixel width is optional, so a number too large for an integer is dropped to null and the
    // resource is still stored. The same kind of value in byteSize holds the whole item back.
    row("picture size beyond any picture", Kind::resource, fresh, resourcePayload({{"pixelWidth", 1e20}}),
        "created", {}, "SELECT pixel_width IS NULL FROM resources WHERE id = ?", 1);
    // The query goes from the signature to its resource: storing the signature has to leave that
    // picture with the role 'signature'.
    row("signature", Kind::signature, fresh, signaturePayload(), "created", {},
        "SELECT role FROM resources WHERE id = (SELECT resource_id FROM signatures WHERE id = ?)",
        "signature");
    row("signature of width 0", Kind::signature, fresh, signaturePayload({{"width", 0}}), "kept");
    row("signature before its picture", Kind::signature, fresh,
        signaturePayload({{"resourceId", ids::newId()}}), "kept");
    // A name of nothing but white space counts as no name and becomes "Signature". A blank stack
    // name is refused instead.
    row("signature named by spaces", Kind::signature, fresh, signaturePayload({{"name", " \n\t "}}),
        "created", {}, "SELECT name FROM signatures WHERE id = ?", "Signature");
    row("task", Kind::task, fresh, taskPayload(), "created");
    // Null is refused for a task, although it is merely kept for a stack.
    row("task from JSON null", Kind::task, fresh, QJsonValue(QJsonValue::Null), "refused", "task");
    // The payload says "$new" while the item carries a different id. The two must agree, or a task
    // could be written under an id that its payload contradicts.
    row("task under another id", Kind::task, ids::newId(), taskPayload(), "refused", "task");
    row("series without a rule", Kind::series, fresh, QJsonObject{{"id", "$new"}}, "refused", "series");
    row("reminder", Kind::reminder, fresh, reminderPayload(), "created");
    row("reminder before its task", Kind::reminder, fresh, reminderPayload({{"taskId", ids::newId()}}),
        "kept");
    // Hours and minutes out of range are pulled to the nearest allowed value instead of holding
    // the reminder back: 1000 becomes 23, and minute -1 in the next row becomes 0.
    row("reminder at hour 1000", Kind::reminder, fresh, reminderPayload({{"dateOnlyHour", 1000}}), "created",
        {}, "SELECT date_only_hour FROM reminders WHERE id = ?", 23);
    row("reminder at minute -1", Kind::reminder, fresh, reminderPayload({{"dateOnlyMinute", -1}}), "created",
        {}, "SELECT date_only_minute FROM reminders WHERE id = ?", 0);
    row("reminder of an unknown kind", Kind::reminder, fresh, reminderPayload({{"kind", "often"}}), "refused",
        "reminder");
    // An event with a time sorts by its start, so the two columns must hold the same text.
    row("timed local event", Kind::localEvent, fresh, eventPayload(), "created", {},
        "SELECT sort_start = start_at FROM local_events WHERE id = ?", 1);
    row("local event ending before it starts", Kind::localEvent, fresh,
        eventPayload({{"endAt", "2025-05-01T09:00:00.000Z"}}), "kept");
    row("local event of no shape", Kind::localEvent, fresh, QJsonObject{{"id", "$new"}}, "refused",
        "local event");
    row("event link", Kind::eventLink, fresh,
        QJsonObject{{"noteId", "$note"}, {"eventId", "$event"}, {"createdAt", stamp}}, "created");
    row("event link before its event", Kind::eventLink, fresh,
        QJsonObject{{"noteId", "$note"}, {"eventId", ids::newId()}, {"createdAt", stamp}}, "kept");
    // The id is checked for its form whatever the payload holds: a path, upper-case letters and an
    // empty string are refused, each with the kind's name as the message.
    row("id with a path", Kind::stack, "../../etc/passwd", named("Work"), "refused", "stack");
    row("id in upper case", Kind::notebook, ids::newId().toUpper(), named("Work"), "refused", "notebook");
    row("empty id", Kind::note, "", named("Work"), "refused", "note");
}

// Takes the hash and the change sequence before and after one call and compares them as the
// outcome demands.
void ReceivedItemsTest::receivedItems()
{
    QFETCH(int, kind);
    QFETCH(QString, id);
    QFETCH(QJsonValue, payload);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    QFETCH(QString, checkSql);
    QFETCH(QVariant, checkValue);
    ClockedLibrary fx;
    const World world(fx);
    // The id and the payload are resolved against the same World, so "$new" gives the same id in
    // both.
    const SyncItem item{Kind(kind), world.name(id), world.resolve(payload), {}};
    const QString before = rowOf(fx, item.kind, item.id);
    const int changesBefore = int(fx->lastChangeSeq());

    bool result = false;
    // failureOf turns an exception into a value, with code -1 when nothing was thrown, so one path
    // can check all the outcomes. After a refusal, result keeps its initial false and isn't looked
    // at.
    const auto failure = failureOf([&] { result = fx->applyRemoteItem(item); });
    const QString after = rowOf(fx, item.kind, item.id);
    if (outcome == u"refused") {
        // A row without a message accepts both codes, since the database's own constraints may be
        // what stops the item.
        QVERIFY(failure.code == StoreError::invalidContent || failure.code == StoreError::databaseFailure);
        if (!message.isEmpty()) {
            QCOMPARE(failure.code, StoreError::invalidContent);
            QCOMPARE(failure.message, message);
        }
    } else {
        QCOMPARE(failure.code, -1);
        QCOMPARE(result, outcome != u"kept");
    }
    // Neither outcome may leave a trace: the item's hash is the same as before and no change was
    // queued.
    if (outcome == u"kept" || outcome == u"refused") {
        QCOMPARE(after, before);
        QCOMPARE(int(fx->lastChangeSeq()), changesBefore);
        return;
    }
    // An item that was absent must be "created" and one that was present must be "replaced", so a
    // wrong label in the table fails here too.
    QCOMPARE(before == u"deleted", outcome == u"created");
    QVERIFY(after != u"deleted");
    QVERIFY(after != before);
    // Written like any edit: the item stands on the change queue.
    QVERIFY(fx->lastChangeSeq() > changesBefore);
    // Both sides are compared as text, so an SQL result of 1 matches the number 1 in the table.
    if (!checkSql.isEmpty())
        QCOMPARE(fx.value(checkSql, {item.id}).toString(), checkValue.toString());
}

// A kind this library doesn't know still returns true, so it counts as dealt with, unlike a kept
// item, which returns false. The unchanged sequence shows that nothing was written.
void ReceivedItemsTest::unknownKindsWriteNothing()
{
    ClockedLibrary fx;
    const qint64 before = fx->lastChangeSeq();
    const SyncItem item{Kind(11), ids::newId(), named("Work"), {}};
    QVERIFY(fx->applyRemoteItem(item));
    QCOMPARE(fx->lastChangeSeq(), before);
}

// The result has three states: no value when the caller's hash no longer matches, and otherwise
// the true or false of applying the item. A null QVariant in the table stands for the first.
void ReceivedItemsTest::appliedOnlyWhileUnchanged_data()
{
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<bool>("localChangedSince"); // the caller's hash is of an older local version
    QTest::addColumn<bool>("callerSawNothing");  // the caller passed "deleted"
    QTest::addColumn<bool>("receivedDeletion");
    QTest::addColumn<QVariant>("result"); // null: nothing back
    QTest::addColumn<QString>("name");    // the notebook's name afterwards; empty when gone

    const QVariant none;
    QTest::newRow("absent, seen absent, received")
        << false << false << true << false << QVariant(true) << "Theirs";
    // The caller's hash describes a notebook, but none exists here any more. The received one must
    // not bring it back.
    QTest::newRow("absent, seen present") << false << false << false << false << none << "";
    QTest::newRow("unchanged, received") << true << false << false << false << QVariant(true) << "Theirs";
    QTest::newRow("changed since, received") << true << true << false << false << none << "Mine now";
    QTest::newRow("present, seen absent") << true << false << true << false << none << "Mine";
    QTest::newRow("unchanged, received deletion") << true << false << false << true << QVariant(true) << "";
    QTest::newRow("changed since, received deletion") << true << true << false << true << none << "Mine now";
    // Deleting something already absent succeeds, since both sides agree.
    QTest::newRow("absent, seen absent, received deletion")
        << false << false << true << true << QVariant(true) << "";
}

// Prepares the local state, works out the hash the caller would hold, and applies the item against
// that hash.
void ReceivedItemsTest::appliedOnlyWhileUnchanged()
{
    QFETCH(bool, localExists);
    QFETCH(bool, localChangedSince);
    QFETCH(bool, callerSawNothing);
    QFETCH(bool, receivedDeletion);
    QFETCH(QVariant, result);
    QFETCH(QString, name);
    ClockedLibrary fx;
    QString id = ids::newId();
    // Used when there is no local notebook: the hash of a version the caller saw and that has
    // since gone. An existing notebook replaces it below.
    QString seenHash = sync::itemHash(named("Mine"));
    if (localExists) {
        id = fx.notebook(QStringLiteral("Mine"));
        seenHash = payloadHash(fx->itemPayloadOf(Kind::notebook, id));
        // The rename comes after the hash was taken, which is what makes that hash out of date.
        if (localChangedSince)
            fx->renameNotebook(id, QStringLiteral("Mine now"));
    }
    // Overrides either hash, also when the notebook exists: that is the "present, seen absent"
    // row.
    if (callerSawNothing)
        seenHash = QStringLiteral("deleted");
    // An undefined payload is a deletion; any defined one is content to store.
    const SyncItem item{Kind::notebook,
                        id,
                        receivedDeletion ? QJsonValue(QJsonValue::Undefined) : QJsonValue(named("Theirs")),
                        {}};

    const std::optional<bool> applied = fx->applyRemoteItemIfUnchanged(item, seenHash);
    // Whether there is a value has to be settled before it is read. For a deleted notebook the
    // query below finds no row and gives empty text, matching the table's "".
    QCOMPARE(applied.has_value(), !result.isNull());
    if (applied)
        QCOMPARE(*applied, result.toBool());
    QCOMPARE(fx.value(QStringLiteral("SELECT name FROM notebooks WHERE id = ?"), {id}).toString(), name);
}

// Two tags can't share a name, so a received one that clashes gets the first free number. The
// names already here keep theirs.
void ReceivedItemsTest::tagNamesClash_data()
{
    QTest::addColumn<QStringList>("localNames");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("stored");

    QTest::newRow("free name") << QStringList{"Home"} << "Work"
                               << "Work";
    QTest::newRow("second Work") << QStringList{"Work"} << "Work"
                                 << "Work (2)";
    QTest::newRow("third Work") << QStringList{"Work", "Work (2)"} << "Work"
                                << "Work (3)";
    // Numbers are added to the name as received, not to the last one tried: "Work" and "Work (2)"
    // are taken, so it becomes "Work (3)" and never "Work (2) (something)".
    QTest::newRow("numbered from the received name")
        << QStringList{"Work", "Work (2)", "Work (2) (2)"} << "Work"
        << "Work (3)";
    // Names clash regardless of case, but the stored name keeps the spelling that was received.
    QTest::newRow("other case") << QStringList{"work"} << "WORK"
                                << "WORK (2)";
    // These are full-width letters, which compatibility normalisation turns into plain "Work", so
    // the two names count as the same.
    QTest::newRow("other Unicode form") << QStringList{QString::fromUtf8("Ｗｏｒｋ")} << "Work"
                                        << "Work (2)";
}

// Applies the same tag twice. The second time its own row must not count as a clash, or "Work (2)"
// would move on to another number with each sync.
void ReceivedItemsTest::tagNamesClash()
{
    QFETCH(QStringList, localNames);
    QFETCH(QString, received);
    QFETCH(QString, stored);
    ClockedLibrary fx;
    for (const QString &name : localNames)
        fx->createTag(name, QString());
    const QString id = ids::newId();
    QVERIFY(fx->applyRemoteItem(SyncItem{Kind::tag, id, named(received), {}}));
    QCOMPARE(fx.value(QStringLiteral("SELECT name FROM tags WHERE id = ?"), {id}).toString(), stored);
    // Received again under the same id, it keeps the name it holds.
    QVERIFY(fx->applyRemoteItem(SyncItem{Kind::tag, id, named(received), {}}));
    QCOMPARE(fx.value(QStringLiteral("SELECT name FROM tags WHERE id = ?"), {id}).toString(), stored);
}

// Covers a parent that would close a loop, one not known yet, one known to be gone, and then the
// colour.
void ReceivedItemsTest::tagParents()
{
    ClockedLibrary fx;
    const QString top = fx->createTag(QStringLiteral("Top"), QString()).id;
    const QString middle = fx->createTag(QStringLiteral("Middle"), top).id;
    const QString bottom = fx->createTag(QStringLiteral("Bottom"), middle).id;
    // Gives a null variant for a tag without a parent and an invalid one when there is no such
    // tag. isNull() is true for both, so the check for an absent tag uses isValid().
    const auto parentOf = [&](const QString &id) {
        return fx.value(QStringLiteral("SELECT parent_id FROM tags WHERE id = ?"), {id});
    };

    // Its own descendant as its parent: stored at the top level.
    QVERIFY(fx->applyRemoteItem(SyncItem{Kind::tag, top, with(named("Top"), {{"parentId", bottom}}), {}}));
    // Top > Middle > Bottom > Top would be a loop with no top level, so the parent is dropped and
    // the tag is still taken.
    QVERIFY(parentOf(top).isNull());

    // A parent never seen here: not yet.
    const QString unseen = ids::newId();
    const QString child = ids::newId();
    // The same item is applied twice; only what the library knows about the parent changes in
    // between.
    const SyncItem orphan{Kind::tag, child, with(named("Child"), {{"parentId", unseen}}), {}};
    // The parent may still be on its way. Storing the child now would lose its place, so the call
    // returns false and writes no row.
    QVERIFY(!fx->applyRemoteItem(orphan));
    QVERIFY(!parentOf(child).isValid());
    // Once the parent is known to sync and gone here, the child comes without it.
    fx.run(
        QStringLiteral("INSERT INTO sync_items (target, kind, item_id, hash, synced_at) VALUES ('primary', "
                       "'tag', ?, 'x', ?)"),
        {unseen, stamp});
    QVERIFY(fx->applyRemoteItem(orphan));
    QVERIFY(parentOf(child).isNull());

    // A colour is normalised; one that isn't a colour is dropped.
    QVERIFY(fx->applyRemoteItem(SyncItem{Kind::tag, child, with(named("Child"), {{"color", "a1b"}}), {}}));
    // The short form has each digit doubled, and the result gets a "#" and upper case: a1b becomes
    // #AA11BB.
    QCOMPARE(fx.value(QStringLiteral("SELECT color FROM tags WHERE id = ?"), {child}).toString(),
             QStringLiteral("#AA11BB"));
    QVERIFY(
        fx->applyRemoteItem(SyncItem{Kind::tag, child, with(named("Child"), {{"color", "red'); --"}}), {}}));
    // The earlier colour is cleared, not left standing, and the tag itself is still applied.
    QVERIFY(fx.value(QStringLiteral("SELECT color FROM tags WHERE id = ?"), {child}).isNull());
}

// The triggers make a chosen statement fail part of the way through. RAISE(ABORT) undoes just that
// statement, so the writes before it vanish only if the library rolls back the whole item.
void ReceivedItemsTest::failedStatementLeavesTheItemAsItWas_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("refusal"); // a trigger that makes one of the item's writes fail

    const QString tagLink = QStringLiteral(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON note_tags BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The last write of a note: its notebook, pin, dates and place, after its content and tags.
    const QString pinned = QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes WHEN NEW.is_pinned = 1 "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QTest::newRow("new note, its tag") << false << tagLink;
    QTest::newRow("changed note, its tag") << true << tagLink;
    // The note starts unpinned, so updates of its row that leave the pin at 0 don't set the
    // trigger off; the one that sets it to 1 does.
    QTest::newRow("changed note, its last write") << true << pinned;
}

// A received note writes many rows (the note, its document, a revision of what it replaces, its
// tags, its search text); when one of them fails, none of them stays.
void ReceivedItemsTest::failedStatementLeavesTheItemAsItWas()
{
    QFETCH(bool, existing);
    QFETCH(QString, refusal);
    ClockedLibrary fx;
    // The tag has to exist here: there must be a link to insert into note_tags for the trigger to
    // refuse.
    const QString work = fx.tag(QStringLiteral("Work"));
    QString id = ids::newId();
    if (existing)
        id = fx->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared(QStringLiteral("first"))).id;
    QJsonObject payload = ClockedLibrary::notePayload(id, QStringLiteral("Plan, revised"),
                                                      ClockedLibrary::documentOf(QStringLiteral("second")), stamp, stamp);
    payload.insert(QStringLiteral("tagIds"), QJsonArray{work});
    // Sets off the second trigger, and shows at the end that the last write got through.
    payload.insert(QStringLiteral("isPinned"), true);
    const QString before = rowOf(fx, Kind::note, id);
    const qint64 changesBefore = fx->lastChangeSeq();

    // The trigger comes after the setup and after the snapshots, so it can hit only the writes of
    // the received note.
    fx.run(refusal);
    const auto failure = failureOf([&] { fx->applyRemoteItem(SyncItem{Kind::note, id, payload, {}}); });
    QCOMPARE(failure.code, int(StoreError::databaseFailure));

    QCOMPARE(rowOf(fx, Kind::note, id), before);
    QCOMPARE(fx.count(QStringLiteral("notes"), QStringLiteral("id = ?"), {id}), existing ? 1 : 0);
    // A revision of the replaced text is one of the writes that must be undone, so there is none,
    // even for the note that already existed.
    QCOMPARE(fx.count(QStringLiteral("note_revisions"), QStringLiteral("note_id = ?"), {id}), 0);
    QCOMPARE(fx.count(QStringLiteral("note_tags"), QStringLiteral("note_id = ?"), {id}), 0);
    QCOMPARE(fx->lastChangeSeq(), changesBefore);
    if (existing) {
        QCOMPARE(fx.value(QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {id}).toInt(), 0);
        // The search index has to roll back with the rest, or the note would be found by a word it
        // doesn't contain.
        QCOMPARE(fx->search(QStringLiteral("second"), Scope{}, 10).size(), size_t(0));
    }

    // Once the write goes through, the same item applies whole.
    fx.run(QStringLiteral("DROP TRIGGER temp.refuse"));
    // The same payload succeeds, which shows that the trigger alone caused the failure and that
    // the failed try left nothing in the way.
    QVERIFY(fx->applyRemoteItem(SyncItem{Kind::note, id, payload, {}}));
    QCOMPARE(fx.count(QStringLiteral("note_tags"), QStringLiteral("note_id = ?"), {id}), 1);
    QCOMPARE(fx.value(QStringLiteral("SELECT is_pinned FROM notes WHERE id = ?"), {id}).toInt(), 1);
}

// Extracted text and its jobs belong to a file's hash, not to a resource, so two resources with
// the same bytes share them. The test receives the same picture first as a plain file and then as
// a signature's.
void ReceivedItemsTest::resourceFileTextStaysOutForSignatures()
{
    ClockedLibrary fx;
    const World world(fx);
    const QString file = world.name(QStringLiteral("$file"));
    fx.run(QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES "
                          "(?, 'text', 'scribble', 1, ?)"),
           {file, stamp});
    // A waiting job would produce the text again later, so it has to go together with the text.
    fx.run(QStringLiteral("INSERT INTO jobs (kind, subject, not_before, created_at, updated_at) VALUES "
                          "('extract_text', ?, ?, ?, "
                          "?)"),
           {file, stamp, stamp, stamp});
    // A plain file keeps its text and its job.
    QVERIFY(
        fx->applyRemoteItem(SyncItem{Kind::resource, ids::newId(), world.resolve(resourcePayload()), {}}));
    QCOMPARE(fx.count(QStringLiteral("resource_text"), QStringLiteral("sha256 = ?"), {file}), 1);
    QCOMPARE(
        fx.count(QStringLiteral("jobs"), QStringLiteral("subject = ? AND kind = 'extract_text'"), {file}), 1);
    // The same picture as a signature's: its text goes.
    QVERIFY(fx->applyRemoteItem(
        SyncItem{Kind::resource, ids::newId(), world.resolve(resourcePayload({{"role", "signature"}})), {}}));
    // The plain resource received before still uses this hash, yet the text goes: one use as a
    // signature is enough.
    QCOMPARE(fx.count(QStringLiteral("resource_text"), QStringLiteral("sha256 = ?"), {file}), 0);
    QCOMPARE(
        fx.count(QStringLiteral("jobs"), QStringLiteral("subject = ? AND kind = 'extract_text'"), {file}), 0);
}

// The class is declared in a .cpp file, so the output of moc has to be included below it, in this
// same file.
VELM_TEST_GUILESS_MAIN(ReceivedItemsTest)

#include "tst_receiveditems.moc"

} // namespace tst_receiveditems
