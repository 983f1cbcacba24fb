/*
 * Tests how the store records sync conflicts, lists them, settles them with the other version, and
 * stores notes merged from two devices. Every run opens its own ClockedLibrary, so counts and
 * queries without a condition see just the rows of that run. Conflicts go in through
 * recordConflict(), or through SQL where a row must be one that call wouldn't write. The results
 * are checked in three places: the item itself, the sync_conflicts table, and the note's history
 * in note_revisions, whose reason column tells why a version was kept.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "document/ids.h"
#include "document/json.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QTest>

namespace tst_syncconflicts {

using namespace velm;
using namespace velm::store;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;
using velm::testing::failureOf;

namespace {

// One fixed time for payloads and hand-written rows. It lies before the clock times set in the
// tests below, so it also serves as the oldest detection time.
const QString stamp = QStringLiteral("2025-05-01T10:00:00.000Z");

QJsonObject notePayload(const QString &id, const QString &title, const QString &body)
{
    return ClockedLibrary::notePayload(id, title, ClockedLibrary::documentOf(body), stamp, stamp);
}

// The text "mine" is what later tests look for when they check whether the local content survived
// or went to the history.
QString localNote(ClockedLibrary &fx)
{
    return fx->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared(QStringLiteral("mine")))
        .id;
}

QString documentText(ClockedLibrary &fx, const QString &noteId)
{
    return fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId})
        .toString();
}

// Gives the expected document as text, made by the same preparation as the local note's content.
// Comparing it with a stored document_json therefore demands the same JSON text, not just the same
// meaning.
QString jsonText(const QString &body)
{
    return QString::fromUtf8(ClockedLibrary::prepared(body).documentJson);
}

} // namespace

class SyncConflictsTest : public QObject {
    Q_OBJECT

private slots:
    void recordingConflicts_data();
    void recordingConflicts();
    void listedOpenOldestFirst();
    void usingTheOtherTag();
    void usingTheOtherNote();
    void versionsThatCannotBeUsed_data();
    void versionsThatCannotBeUsed();
    void storingMergedNotes_data();
    void storingMergedNotes();
};

// A version goes into the note's history just when the note exists here and the payload holds a
// usable document. The conflict itself is recorded in every row, also for a deletion or a broken
// document. The notes pass "$" as their id, so the item id checked later can only come from the
// SyncItem.
void SyncConflictsTest::recordingConflicts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("localNote");
    QTest::addColumn<QJsonValue>("payload");
    QTest::addColumn<QVariant>("title");
    QTest::addColumn<int>("versions"); // 'conflict' versions kept in the note's history

    // An undefined payload stands for an item deleted on the other device. It differs from a JSON
    // null and ends up as NULL in the table.
    const QJsonValue gone(QJsonValue::Undefined);
    const int note = int(Kind::note);
    QTest::newRow("note here") << note << true << QJsonValue(notePayload("$", "Theirs", "their text"))
                               << QVariant("Theirs") << 1;
    QTest::newRow("note not here") << note << false << QJsonValue(notePayload("$", "Theirs", "their text"))
                                   << QVariant("Theirs") << 0;
    QTest::newRow("note without a document")
        << note << true << QJsonValue(QJsonObject{{"title", "Theirs"}}) << QVariant("Theirs") << 0;
    QTest::newRow("note whose document isn't one")
        << note << true << QJsonValue(QJsonObject{{"title", "T"}, {"document", QJsonObject{{"type", "x"}}}})
        << QVariant("T") << 0;
    QTest::newRow("note deleted there") << note << true << gone << QVariant() << 0;
    QTest::newRow("tag") << int(Kind::tag) << false << QJsonValue(QJsonObject{{"name", "Work"}})
                         << QVariant("Work") << 0;
    // A reminder payload has nothing to show as a title, so the conflict is expected to have none,
    // unlike the tag, whose name is used.
    QTest::newRow("reminder") << int(Kind::reminder) << false
                              << QJsonValue(QJsonObject{{"kind", "nextCheck"}}) << QVariant() << 0;
}

void SyncConflictsTest::recordingConflicts()
{
    QFETCH(int, kind);
    QFETCH(bool, localNote);
    QFETCH(QJsonValue, payload);
    QFETCH(QVariant, title);
    QFETCH(int, versions);
    ClockedLibrary fx;
    // The fetched bool `localNote` hides the helper of the same name, so the call has to name the
    // namespace.
    const QString id = localNote ? tst_syncconflicts::localNote(fx) : ids::newId();
    fx->recordConflict(SyncItem{Kind(kind), id, payload, {}}, QStringLiteral("Laptop"));

    const auto open = fx->conflicts();
    QCOMPARE(open.size(), size_t(1));
    QCOMPARE(int(open.front().kind), kind);
    QCOMPARE(open.front().itemId, id);
    QCOMPARE(open.front().device, std::optional<QString>(QStringLiteral("Laptop")));
    QCOMPARE(open.front().detectedAt, fx.nowText());
    QCOMPARE(open.front().title, title.isNull() ? std::nullopt : std::optional<QString>(title.toString()));
    const QVariant stored = fx.value(QStringLiteral("SELECT payload FROM sync_conflicts"));
    // The payload is kept whole as compact JSON, even when it couldn't be read as a note. A
    // missing payload must be NULL and not an empty text, which toString() alone wouldn't show.
    if (payload.isUndefined())
        QVERIFY(stored.isNull());
    else
        QCOMPARE(stored.toString(), QString::fromUtf8(json::compact(payload)));
    QCOMPARE(fx.count(QStringLiteral("note_revisions"), QStringLiteral("note_id = ? AND reason = 'conflict'"),
                      {id}),
             versions);
    // Joining title and document in SQL checks both columns of the kept version with one
    // comparison.
    if (versions > 0)
        QCOMPARE(fx.value(QStringLiteral("SELECT title || document_json FROM note_revisions WHERE reason = "
                                         "'conflict'"))
                     .toString(),
                 QStringLiteral("Theirs") + jsonText(QStringLiteral("their text")));
}

// The later conflict is recorded first, so the expected order can come from the detection time but
// not from the order of insertion.
void SyncConflictsTest::listedOpenOldestFirst()
{
    ClockedLibrary fx;
    const QString first = ids::newId();
    const QString second = ids::newId();
    const QString settled = ids::newId();
    fx.setNow(QStringLiteral("2025-06-03T00:00:00.000Z"));
    fx->recordConflict(SyncItem{Kind::stack, second, QJsonObject{{"name", "B"}}, {}}, std::nullopt);
    fx.setNow(QStringLiteral("2025-06-01T00:00:00.000Z"));
    fx->recordConflict(SyncItem{Kind::stack, first, QJsonObject{{"name", "A"}}, {}}, std::nullopt);
    fx->recordConflict(SyncItem{Kind::tag, settled, QJsonObject{{"name", "C"}}, {}}, std::nullopt);
    fx->recordConflict(SyncItem{Kind::tag, settled, QJsonObject{{"name", "D"}}, {}}, std::nullopt);
    // A kind this program doesn't know is left out.
    fx.run(QStringLiteral(
               "INSERT INTO sync_conflicts (id, kind, item_id, detected_at) VALUES (?, 'gadget', ?, ?)"),
           {ids::newId(), ids::newId(), stamp});
    // One call settles both conflicts of this tag, since it goes by kind and item rather than by
    // conflict id.
    fx->resolveConflicts(Kind::tag, settled);

    const auto open = fx->conflicts();
    // Five rows are in the table: two are settled and one has the unknown kind, which leaves two.
    // The unknown one has the oldest time and would come first if it were listed.
    QCOMPARE(open.size(), size_t(2));
    QCOMPARE(open.at(0).itemId, first);
    QCOMPARE(open.at(1).itemId, second);
    QCOMPARE(open.at(0).device, std::nullopt);
    QCOMPARE(fx.count(QStringLiteral("sync_conflicts"), QStringLiteral("item_id = ? AND resolved_at = ?"),
                      {settled, fx.nowText()}),
             2);
}

// Taking the other version of a tag swaps the two: theirs becomes the item, and the version that
// was here moves into sync_conflicts as an already settled row, so it isn't lost.
void SyncConflictsTest::usingTheOtherTag()
{
    ClockedLibrary fx;
    const QString id = fx->createTag(QStringLiteral("Mine"), QString()).id;
    const QJsonValue mine = fx->itemPayloadOf(Kind::tag, id).payload;
    // Starts from the local payload so that name and color are the only differences, and updatedAt
    // is still the local one.
    QJsonObject theirs = mine.toObject();
    theirs.insert(QStringLiteral("name"), QStringLiteral("Theirs"));
    theirs.insert(QStringLiteral("color"), QStringLiteral("#112233"));
    fx->recordConflict(SyncItem{Kind::tag, id, theirs, {}}, QStringLiteral("Phone"));
    const QString conflictId = fx->conflicts().front().id;
    // Moved on before the choice, so the time of choosing can be told from the updatedAt that
    // `theirs` carries.
    fx.setNow(QStringLiteral("2025-06-05T00:00:00.000Z"));

    QVERIFY(fx->useConflictVersion(conflictId));

    QJsonObject expected = theirs;
    // The chosen version is stored with the time of the choice instead of its own. All other
    // fields must match `theirs` exactly.
    expected.insert(QStringLiteral("updatedAt"), fx.nowText());
    QCOMPARE(fx->itemPayloadOf(Kind::tag, id).payload, QJsonValue(expected));
    QVERIFY(fx->conflicts().empty());
    // The replaced version stays as a settled conflict of no device.
    const auto kept =
        queryRows(fx->database(),
                  QStringLiteral("SELECT payload, device, resolved_at FROM sync_conflicts WHERE id <> ?"),
                  {conflictId});
    QCOMPARE(kept.size(), size_t(1));
    QCOMPARE(kept.front().at(0).toString(), QString::fromUtf8(json::compact(mine)));
    QVERIFY(kept.front().at(1).isNull());
    QCOMPARE(kept.front().at(2).toString(), fx.nowText());
}

// A note differs from a tag in where the replaced version goes: into its history with the reason
// 'sync'. Filtering by that reason matters, as recording the conflict already put the other
// version there with the reason 'conflict'.
void SyncConflictsTest::usingTheOtherNote()
{
    ClockedLibrary fx;
    const QString id = localNote(fx);
    fx->recordConflict(SyncItem{Kind::note, id, notePayload(id, "Theirs", "their text"), {}}, std::nullopt);
    QVERIFY(fx->useConflictVersion(fx->conflicts().front().id));

    QCOMPARE(documentText(fx, id), jsonText(QStringLiteral("their text")));
    QCOMPARE(fx->note(id).summary.title, QStringLiteral("Theirs"));
    // The replaced content went to the history, not to another conflict.
    QCOMPARE(
        fx.value(QStringLiteral("SELECT document_json FROM note_revisions WHERE note_id = ? AND reason = "
                                "'sync'"),
                 {id})
            .toString(),
        jsonText(QStringLiteral("mine")));
    // The condition 1 matches every row, so this counts settled conflicts too: just the original
    // one, with none added for the replaced note.
    QCOMPARE(fx.count(QStringLiteral("sync_conflicts"), QStringLiteral("1")), 1);
    QVERIFY(fx->conflicts().empty());
}

void SyncConflictsTest::versionsThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("unknown conflict") << "unknown";
    QTest::newRow("deletion") << "deletion";
    QTest::newRow("not an object") << "array";
    QTest::newRow("unknown kind") << "kind";
    QTest::newRow("file whose bytes are missing") << "file";
    QTest::newRow("stack without a name") << "nameless";
}

// A version that can't be used has to make useConflictVersion() return false and leave everything
// as it was: the conflict stays open and no item appears.
void SyncConflictsTest::versionsThatCannotBeUsed()
{
    QFETCH(QString, version);
    ClockedLibrary fx;
    const QString itemId = ids::newId();
    // Starts as an id that no row has, which is all the "unknown conflict" case needs.
    QString conflictId = ids::newId();
    if (version == u"deletion") {
        fx->recordConflict(SyncItem{Kind::stack, itemId, QJsonValue(QJsonValue::Undefined), {}},
                           std::nullopt);
    } else if (version == u"array" || version == u"kind") {
        // Written with SQL because recordConflict() takes a Kind, which has no value for 'gadget'.
        // These rows use the id chosen above.
        fx.run(QStringLiteral(
                   "INSERT INTO sync_conflicts (id, kind, item_id, payload, detected_at) VALUES (?, ?, ?, "
                   "?, ?)"),
               {conflictId, version == u"kind" ? QStringLiteral("gadget") : QStringLiteral("stack"), itemId,
                version == u"kind" ? QStringLiteral("{\"name\":\"x\"}") : QStringLiteral("[1]"), stamp});
    } else if (version == u"file") {
        // A well-formed hash of bytes that were never added to the library, so the payload is
        // complete but its file can't be found.
        const QString missing =
            QString::fromLatin1(QCryptographicHash::hash("missing", QCryptographicHash::Sha256).toHex());
        fx->recordConflict(SyncItem{Kind::resource,
                                    itemId,
                                    QJsonObject{{"sha256", missing},
                                                {"filename", "a"},
                                                {"mimeType", "text/plain"},
                                                {"kind", "file"},
                                                {"byteSize", 1},
                                                {"createdAt", stamp}},
                                    {}},
                           std::nullopt);
    } else if (version == u"nameless") {
        fx->recordConflict(SyncItem{Kind::stack, itemId, QJsonObject{{"createdAt", stamp}}, {}},
                           std::nullopt);
    }
    // recordConflict() picks the conflict id itself, so it is read back here. Without this, those
    // cases would pass as unknown conflicts and test nothing of their own.
    if (version != u"unknown" && version != u"array" && version != u"kind")
        conflictId = fx.value(QStringLiteral("SELECT id FROM sync_conflicts")).toString();
    const auto before = queryRows(fx->database(), QStringLiteral("SELECT * FROM sync_conflicts"));

    QVERIFY(!fx->useConflictVersion(conflictId));
    QCOMPARE(queryRows(fx->database(), QStringLiteral("SELECT * FROM sync_conflicts")), before);
    // Both kinds are asked for in every case. The item id is new, so an undefined payload means
    // that nothing was created under it.
    QVERIFY(fx->itemPayloadOf(Kind::stack, itemId).payload.isUndefined());
    QVERIFY(fx->itemPayloadOf(Kind::resource, itemId).payload.isUndefined());
}

// The merged text is always "mine and theirs". The other version is kept as a conflict when the
// merge had overlaps and that version has words the merged note lacks, and then only if the merge
// is stored.
void SyncConflictsTest::storingMergedNotes_data()
{
    QTest::addColumn<bool>("stale"); // the local note changed after the engine read it
    QTest::addColumn<int>("overlaps");
    QTest::addColumn<bool>("mergedIsNote");
    QTest::addColumn<QString>("outcome"); // stored, restart, notStored
    QTest::addColumn<QString>("theirs");   // the other device's text
    QTest::addColumn<bool>("kept");        // the other version kept as a conflict

    QTest::newRow("clean merge") << false << 0 << true << "stored" << "theirs" << false;
    // The word "alone" is missing from "mine and theirs", so storing the merge would lose it and
    // the other version is kept.
    QTest::newRow("merge with overlaps") << false << 2 << true << "stored" << "theirs alone" << true;
    // Every word of the other version is in the merged note: nothing to keep apart.
    QTest::newRow("overlaps, nothing the note lacks") << false << 2 << true << "stored" << "theirs and mine"
                                                      << false;
    // Words are compared by how often they occur: "theirs" comes twice here but once in the merged
    // note, so the version is kept although no word is new.
    QTest::newRow("overlaps, a word more often") << false << 1 << true << "stored" << "theirs and theirs"
                                                 << true;
    QTest::newRow("local note changed meanwhile") << true << 2 << true << "restart" << "theirs alone" << false;
    QTest::newRow("merged payload not a note") << false << 2 << false << "notStored" << "theirs alone" << false;
}

void SyncConflictsTest::storingMergedNotes()
{
    QFETCH(bool, stale);
    QFETCH(int, overlaps);
    QFETCH(bool, mergedIsNote);
    QFETCH(QString, outcome);
    QFETCH(QString, theirs);
    QFETCH(bool, kept);
    ClockedLibrary fx;
    const QString id = localNote(fx);
    // The hash of the note as the merge saw it. It is taken before the stale edit, so that edit
    // makes it differ from the note's current state.
    const QString seen = payloadHash(fx->itemPayloadOf(Kind::note, id));
    if (stale)
        fx->saveNote(id, std::nullopt, ClockedLibrary::prepared(QStringLiteral("mine, typed on")));
    // Read after the stale edit, so a restart is expected to leave "mine, typed on" in place and
    // not the older "mine".
    const QString localBefore = documentText(fx, id);

    QJsonObject merged = notePayload(id, "Plan", "mine and theirs");
    if (!mergedIsNote)
        merged.remove(QStringLiteral("updatedAt"));
    const SyncItem remote{Kind::note, id, notePayload(id, "Plan", theirs), {}};
    // Three outcomes are told apart: a value means stored, no value means the merge must start
    // over from the changed note, and MergeNotStored means the merged payload was refused. The
    // exception leaves `result` empty too, hence the separate flag.
    std::optional<bool> result;
    bool notStored = false;
    try {
        result = fx->storeMergedNote(SyncItem{Kind::note, id, merged, {}}, seen, remote, overlaps,
                                     QStringLiteral("Tablet"));
    } catch (const MergeNotStored &error) {
        notStored = true;
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("merged note not stored"));
    }

    QCOMPARE(notStored, outcome == u"notStored");
    QCOMPARE(result.has_value(), outcome == u"stored");
    const bool stored = outcome == u"stored";
    QCOMPARE(documentText(fx, id), stored ? jsonText(QStringLiteral("mine and theirs")) : localBefore);
    const auto open = fx->conflicts();
    // After a restart or a refusal no conflict may remain, even with 2 overlaps, because the other
    // version hasn't been merged yet.
    QCOMPARE(open.size(), size_t(kept ? 1 : 0));
    if (!open.empty()) {
        QCOMPARE(open.front().device, std::optional<QString>(QStringLiteral("Tablet")));
        // What is kept is the other device's payload as received, not the merged one.
        QCOMPARE(fx.value(QStringLiteral("SELECT payload FROM sync_conflicts")).toString(),
                 QString::fromUtf8(json::compact(remote.payload)));
    }
    // A stored merge reaches an open editor through the outside markers.
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {id}).toInt(),
             stored ? 1 : 0);
}

VELM_TEST_GUILESS_MAIN(SyncConflictsTest)

#include "tst_syncconflicts.moc"

} // namespace tst_syncconflicts
