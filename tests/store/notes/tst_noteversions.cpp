/*
 * Checks the life of a note's versions: when one is recorded, skipped or promoted, which ones
 * thinning and the cap remove, and what a restore adds. Tests feed versions in through
 * recordRevision, with a content time and a written time of their choosing, or let addRevision,
 * saveNote, recordEditingRevision and restoreRevision create them. They then look at the outcome
 * through the library's own readers or directly in note_revisions. Time stands still unless a test
 * changes fx.now, so ages are exact to the millisecond. Thinning and the cap run within
 * recordRevision, which is why no test calls them by name.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "store/notes/noteversions.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"

#include "document/ids.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace tst_noteversions {

using namespace velm::store;
using velm::testing::ClockedLibrary;
using velm::testing::Failure;
using velm::testing::failureOf;

namespace {

// Both are in milliseconds, like fx.now, and 64 bits wide, so products such as 20 * day are
// computed in 64 bits too.
constexpr qint64 minute = 60 * 1000;
constexpr qint64 day = 24 * 60 * minute;

// Takes the JSON from prepared(), so that the same body gives the same text wherever these tests
// compare or store it.
QString documentText(const QString &body)
{
    return QString::fromUtf8(ClockedLibrary::prepared(body).documentJson);
}

// Sorted by number, which is the order of recording and not that of the content times.
QStringList reasons(ClockedLibrary &fx, const QString &noteId)
{
    QStringList out;
    for (const auto &row : queryRows(
             fx->database(), "SELECT reason FROM note_revisions WHERE note_id = ? ORDER BY number", {noteId}))
        out.append(row.at(0).toString());
    return out;
}

// Sorted by title, so an expected list doesn't depend on the order in which versions were recorded
// or on their content times.
QStringList titlesLeft(ClockedLibrary &fx, const QString &noteId)
{
    QStringList out;
    for (const auto &row : queryRows(
             fx->database(), "SELECT title FROM note_revisions WHERE note_id = ? ORDER BY title", {noteId}))
        out.append(row.at(0).toString());
    return out;
}

} // namespace

class TestNoteVersions : public QObject {
    Q_OBJECT
private slots:
    void newestCheck_data();
    void newestCheck();
    void numbersKeepRising();
    void recordedFields();
    void editingCheck_data();
    void editingCheck();
    void saveKeepsStateBeforeEdit();
    void emptyNotes_data();
    void emptyNotes();
    void thinning_data();
    void thinning();
    void lateVersionThinnedAtOnce();
    void cap();
    void thinningOrphansFiles();
    void addRevision();
    void restore();
    void restoreRefused_data();
    void restoreRefused();
    void history();
    void labels();
};

void TestNoteVersions::newestCheck_data()
{
    QTest::addColumn<QString>("newestReason");
    QTest::addColumn<bool>("olderMatches"); // the content matches an older version, not the newest
    QTest::addColumn<QString>("reason");
    // Whether recordRevision hands back a version; it gives none when it neither added nor
    // promoted one.
    QTest::addColumn<bool>("returned");
    QTest::addColumn<QStringList>("reasonsAfter");

    QTest::newRow("same content") << "periodic" << false << "session" << false << QStringList{"periodic"};
    QTest::newRow("manual promotes the newest")
        << "periodic" << false << "manual" << true << QStringList{"manual"};
    // Nothing is left to promote here, so the call returns nothing and the single version stays as
    // it was.
    QTest::newRow("manual already") << "manual" << false << "manual" << false << QStringList{"manual"};
    // Only the newest version is compared. Content that goes A, B, A therefore makes three
    // versions, although the third equals the first.
    QTest::newRow("matches an older one only")
        << "periodic" << true << "session" << true << QStringList{"periodic", "periodic", "session"};
}

void TestNoteVersions::newestCheck()
{
    QFETCH(QString, newestReason);
    QFETCH(bool, olderMatches);
    QFETCH(QString, reason);
    QFETCH(bool, returned);
    QFETCH(QStringList, reasonsAfter);
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    const QString t = fx.nowText();
    const QString same = documentText("same text");
    // The versions share one content time, so front() below is decided by the tie rule: the one
    // recorded last comes first.
    fx->recordRevision(id, "Title", same, 19, newestReason, t, t, false);
    if (olderMatches)
        fx->recordRevision(id, "Title", documentText("other text"), 19, newestReason, t, t, false);
    const auto newest = fx->revisions(id).front();

    const auto result = fx->recordRevision(id, "Title", same, 19, reason, t, t, false);
    QCOMPARE(result.has_value(), returned);
    QCOMPARE(reasons(fx, id), reasonsAfter);
    // In the case with an older match the returned version is a newly added one, so it has no
    // earlier state to be compared with.
    if (returned && !olderMatches) {
        // The promoted version itself comes back, not a copy.
        NoteRevision promoted = newest;
        promoted.reason = QStringLiteral("manual");
        QCOMPARE(*result, promoted);
    }
}

// Numbers can't be derived from how many versions are left. Versions 1, 2 and 3 are recorded, 1
// and 2 are thinned away, and the next one must be 4, where a row count plus one would give 2.
void TestNoteVersions::numbersKeepRising()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    const qint64 now = fx.now;
    // Three versions on one day long ago: thinning removes the two lower numbers.
    for (int i = 0; i < 3; ++i) {
        // The content times are 12:00, 12:01 and 12:02 of the same day, 20 days back. Each newer
        // one displaces the one before it while it is being recorded.
        const auto revision =
            fx->recordRevision(id, QString::number(i), documentText(QString::number(i)), 19, "periodic",
                               velm::time::isoUtc(now - 20 * day + i * minute), fx.nowText(), false);
        QCOMPARE(revision->number, i + 1);
    }
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {id}), 1);
    const auto next = fx->recordRevision(id, "next", documentText("next"), 19, "periodic", fx.nowText(),
                                         fx.nowText(), false);
    QCOMPARE(next->number, 4);
}

void TestNoteVersions::recordedFields()
{
    ClockedLibrary fx;
    fx.resource(QStringLiteral("pic"));
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    // The double space and the tab each separate words just once, and the attachment adds none, so
    // the word count is 3. The attachment is there to produce a row in revision_resources.
    const QJsonObject document{
        {"type", "doc"},
        {"content",
         QJsonArray{ClockedLibrary::documentOf("one  two\tthree")["content"].toArray().first(),
                    QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", "pic"}}}}}}};
    const QString json = QString::fromUtf8(ClockedLibrary::prepared(document).documentJson);
    const auto revision =
        fx->recordRevision(id, "Kept", json, 19, "manual", "2025-05-01T00:00:00.000Z", fx.nowText(), false);
    QVERIFY(revision);
    QCOMPARE(revision->wordCount, 3);
    QCOMPARE(fx->revisions(id), std::vector<NoteRevision>{*revision});
    QCOMPARE(fx.count("revision_resources", "revision_id = ? AND resource_id = 'pic'", {revision->id}), 1);
    QCOMPARE(fx.value("SELECT document_json FROM note_revisions WHERE id = ?", {revision->id}).toString(),
             json);

    // An unreadable document is still kept, without words or files.
    const auto unreadable =
        fx->recordRevision(id, "Broken", QStringLiteral(R"({"type":"doc","content":[{"type":"x"}]})"), 19,
                           "sync", fx.nowText(), fx.nowText(), true);
    QVERIFY(unreadable);
    QCOMPARE(unreadable->wordCount, 0);
    QCOMPARE(fx.count("revision_resources", "revision_id = ?", {unreadable->id}), 0);
}

void TestNoteVersions::editingCheck_data()
{
    QTest::addColumn<qint64>("editAgo");    // how long ago the note was last edited
    QTest::addColumn<qint64>("versionAgo"); // how long ago the last version was written; -1: none
    QTest::addColumn<qint64>("createdAgo");
    QTest::addColumn<QString>("reason"); // the version added, or empty

    // Two limits are tested at their edges: a last edit 30 minutes back or more gives "session",
    // and otherwise a last version 10 minutes back or more gives "periodic". The first limit wins,
    // so an old edit adds a version even when the last one is a minute old.
    const qint64 none = -1;
    QTest::newRow("fresh edit, recent version") << 29 * minute + 59000 << 9 * minute << 60 * minute << "";
    QTest::newRow("version exactly 10 minutes old")
        << 29 * minute + 59000 << 10 * minute << 60 * minute << "periodic";
    QTest::newRow("edit exactly 30 minutes ago") << 30 * minute << minute << 60 * minute << "session";
    // A time ahead of the clock counts as due. Otherwise, a clock that was once set wrong would
    // hold back versions until it was caught up with.
    QTest::newRow("edit in the future") << -minute << minute << 60 * minute << "session";
    // With no version yet, the ten minutes run from the creation of the note: 5 minutes are too
    // few, 11 are enough. The LL suffix makes the value match the qint64 column, since QTest
    // insists on the exact type.
    QTest::newRow("no version, created recently") << 1000LL << none << 5 * minute << "";
    QTest::newRow("no version, created long ago") << 1000LL << none << 11 * minute << "periodic";
    QTest::newRow("version in the future") << 1000LL << -minute << 60 * minute << "periodic";
}

void TestNoteVersions::editingCheck()
{
    QFETCH(qint64, editAgo);
    QFETCH(qint64, versionAgo);
    QFETCH(qint64, createdAgo);
    QFETCH(QString, reason);
    ClockedLibrary fx;
    const qint64 now = fx.now;
    // The clock goes back while the note is created, so that the note gets its creation time from
    // createdAgo. It has to return to now before the check runs.
    fx.now = now - createdAgo;
    const QString id =
        fx->createNote({}, QStringLiteral("Edited"), ClockedLibrary::prepared("stored text")).id;
    if (versionAgo != -1) {
        // Content time and written time differ on purpose. The content is as old as the note, and
        // only the written time follows versionAgo, so the ten minutes are shown to count from
        // when the version was written.
        fx->recordRevision(id, "Old", documentText("old text"), 19, "manual", fx.nowText(),
                           velm::time::isoUtc(now - versionAgo), false);
    }
    const QString editedAt = velm::time::isoUtc(now - editAgo);
    // Set directly, because creating the note stamped its document with the creation time, while
    // editAgo must vary independently of that.
    fx.run("UPDATE note_documents SET updated_at = ? WHERE note_id = ?", {editedAt, id});
    const int before = fx.count("note_revisions", "note_id = ?", {id});

    fx.now = now;
    fx->recordEditingRevision(id, now);
    const auto list = fx->revisions(id);
    // The count before the call is 0 or 1, depending on whether an old version was recorded, so
    // only the difference matters.
    QCOMPARE(int(list.size()), before + (reason.isEmpty() ? 0 : 1));
    if (reason.isEmpty())
        return;
    // The old version is "manual" and the expected reason never is, so this can only find the
    // version just added.
    const auto added =
        std::find_if(list.begin(), list.end(), [&](const NoteRevision &r) { return r.reason == reason; });
    QVERIFY(added != list.end());
    QCOMPARE(added->title, QStringLiteral("Edited"));
    QCOMPARE(added->contentAt, editedAt);
    QCOMPARE(added->createdAt, velm::time::isoUtc(now));
    QCOMPARE(fx->revision(added->id).document, ClockedLibrary::prepared("stored text").document);

    // A note that has gone is skipped.
    fx->recordEditingRevision(velm::ids::newId(), now);
}

void TestNoteVersions::saveKeepsStateBeforeEdit()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Draft"), ClockedLibrary::prepared("before")).id;
    const QString firstEdit = fx.nowText();
    // After 45 minutes the earlier edit counts as a finished session. The save must record the
    // stored state before it overwrites it, with the time of that first edit as content time.
    fx.now += 45 * minute;
    fx->saveNote(id, QStringLiteral("Draft 2"), ClockedLibrary::prepared("after"));
    auto list = fx->revisions(id);
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(list.front().reason, QStringLiteral("session"));
    QCOMPARE(list.front().title, QStringLiteral("Draft"));
    QCOMPARE(list.front().contentAt, firstEdit);
    QCOMPARE(fx->revision(list.front().id).document, ClockedLibrary::prepared("before").document);

    // Within ten minutes of that version the next save adds none; saveNoteContent may skip the check.
    fx.now += 5 * minute;
    fx->saveNote(id, std::nullopt, ClockedLibrary::prepared("again"));
    // An hour later, a checked save would add a "session" version. The false passed below turns
    // the check off, so the count stays at 1.
    fx.now += 60 * minute;
    fx->saveNoteContent(id, std::nullopt, ClockedLibrary::prepared("unchecked"), false);
    QCOMPARE(fx->revisions(id).size(), size_t(1));
}

void TestNoteVersions::emptyNotes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("kept");
    // Spaces, line breaks and tabs count as no text, so this note is empty although its document
    // isn't.
    QTest::newRow("blank text, no title") << "" << ClockedLibrary::documentOf(" \n\t") << false;
    QTest::newRow("title only") << "Title" << ClockedLibrary::documentOf("") << true;
    QTest::newRow("text only") << "" << ClockedLibrary::documentOf("words") << true;
    // A rule has no text at all, so a test for emptiness that looked only at words would lose this
    // note.
    QTest::newRow("a rule and nothing else")
        << ""
        << QJsonObject{{"type", "doc"}, {"content", QJsonArray{QJsonObject{{"type", "horizontalRule"}}}}}
        << true;
}

void TestNoteVersions::emptyNotes()
{
    QFETCH(QString, title);
    QFETCH(QJsonObject, document);
    QFETCH(bool, kept);
    ClockedLibrary fx;
    const QString id = fx->createNote({}, title, ClockedLibrary::prepared(document)).id;
    // Past the 30 minutes a "session" version is due in any case, which leaves emptiness as the
    // only reason for not getting one.
    fx.now += 31 * minute;
    fx->recordEditingRevision(id, fx.now);
    QCOMPARE(fx.count("note_revisions", "note_id = ? AND reason = 'session'", {id}), kept ? 1 : 0);
    // Saved by hand, even an empty note gets its version.
    QVERIFY(fx->addRevision(id, QStringLiteral("manual")));
}

void TestNoteVersions::thinning_data()
{
    QTest::addColumn<QStringList>("contentTimes"); // titles are "v0", "v1", ... in this order
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("openConflict");
    QTest::addColumn<QStringList>("survivors");

    // The latest time is in the middle, so the survivor v1 is neither the first nor the last
    // recorded. Picking by order of recording instead of content time would fail.
    const QStringList tenDaysAgo{"2025-05-22T08:00:00.000Z", "2025-05-22T18:00:00.000Z",
                                 "2025-05-22T12:00:00.000Z"};
    // Three different days of one month: at this age one version is kept for the month, where ten
    // days back it would be one for each day.
    const QStringList threeMonthsAgo{"2025-02-03T08:00:00.000Z", "2025-02-20T08:00:00.000Z",
                                     "2025-02-10T08:00:00.000Z"};
    const QStringList periodic{"periodic", "periodic", "periodic"};
    QTest::newRow("one day, 10 days ago") << tenDaysAgo << periodic << false << QStringList{"v1"};
    QTest::newRow("one month, 100 days ago") << threeMonthsAgo << periodic << false << QStringList{"v1"};
    QTest::newRow("manual stays") << tenDaysAgo << QStringList{"manual", "periodic", "periodic"} << false
                                  << QStringList{"v0", "v1"};
    // A manual version is kept in addition and doesn't stand for its day. Here v1 is manual and
    // has the latest time, 18:00, yet v2 from 12:00 stays as the newest of the others, and only v0
    // goes.
    QTest::newRow("manual is not the day's newest")
        << tenDaysAgo << QStringList{"periodic", "manual", "periodic"} << false << QStringList{"v1", "v2"};
    // This case and the next differ only in whether the note's conflict is still open. While it
    // is, its "conflict" version is protected; once resolved, that version is thinned like a
    // periodic one.
    QTest::newRow("open conflict stays")
        << tenDaysAgo << QStringList{"conflict", "periodic", "periodic"} << true << QStringList{"v0", "v1"};
    QTest::newRow("resolved conflict goes")
        << tenDaysAgo << QStringList{"conflict", "periodic", "periodic"} << false << QStringList{"v1"};
    // Now is 2025-06-01T12:00:00Z, so v2 lies one second inside the last seven days. Within them
    // even two versions of one day, v0 and v1, both stay.
    QTest::newRow("last week all kept")
        << QStringList{"2025-05-30T08:00:00.000Z", "2025-05-30T09:00:00.000Z", "2025-05-25T12:00:01.000Z"}
        << periodic << false << QStringList{"v0", "v1", "v2"};
    // Each day is thinned by itself: v0 is alone on the 20th, and on the 21st v2 displaces v1.
    QTest::newRow("two days") << QStringList{"2025-05-20T08:00:00.000Z", "2025-05-21T08:00:00.000Z",
                                             "2025-05-21T09:00:00.000Z"}
                              << periodic << false << QStringList{"v0", "v2"};
}

void TestNoteVersions::thinning()
{
    QFETCH(QStringList, contentTimes);
    QFETCH(QStringList, reasons);
    QFETCH(bool, openConflict);
    QFETCH(QStringList, survivors);
    ClockedLibrary fx; // now is 2025-06-01T12:00:00Z
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    // A null resolved_at marks the conflict as open. The row has to exist before the first version
    // is recorded, because each recording may already thin.
    fx.run("INSERT INTO sync_conflicts (id, kind, item_id, detected_at, resolved_at) VALUES (?, 'note', ?, "
           "?, ?)",
           {velm::ids::newId(), id, fx.nowText(), openConflict ? QVariant() : QVariant(fx.nowText())});
    for (int i = 0; i < contentTimes.size(); ++i) {
        const QString title = QStringLiteral("v%1").arg(i);
        fx->recordRevision(id, title, documentText(title), 19, reasons.at(i), contentTimes.at(i),
                           fx.nowText(), false);
    }
    QCOMPARE(titlesLeft(fx, id), survivors);
}

void TestNoteVersions::lateVersionThinnedAtOnce()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    fx->recordRevision(id, "later", documentText("later"), 19, "periodic", "2025-05-10T18:00:00.000Z",
                       fx.nowText(), false);
    // Content from earlier that day arrives now: the day already has a later version.
    const auto late = fx->recordRevision(id, "earlier", documentText("earlier"), 19, "sync",
                                         "2025-05-10T08:00:00.000Z", fx.nowText(), false);
    // A returned version need not be stored any more: this one was thinned within the very call
    // that recorded it. Its id must not be relied on for a later lookup.
    QVERIFY(late);
    QCOMPARE(titlesLeft(fx, id), QStringList{"later"});
}

void TestNoteVersions::cap()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    // Six days back keeps the content inside the week in which nothing is thinned by day. The 500
    // versions, one minute apart, span less than nine hours, so only the cap can remove any.
    const qint64 start = fx.now - 6 * day;
    // This is the oldest version by content time, so a cap that went by age alone would remove it
    // first.
    fx->recordRevision(id, "kept by hand", documentText("manual"), 19, "manual",
                       velm::time::isoUtc(start - minute), fx.nowText(), false);
    fx->transaction([&] {
        for (int i = 0; i < 500; ++i)
            fx->recordRevision(id, QStringLiteral("v%1").arg(i), documentText(QString::number(i)), 19,
                               "periodic", velm::time::isoUtc(start + i * minute), fx.nowText(), false);
    });
    // 500 unprotected plus the manual one: the oldest unprotected went already.
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {id}), 500);
    QCOMPARE(fx.count("note_revisions", "note_id = ? AND title = 'v0'", {id}), 0);
    QCOMPARE(fx.count("note_revisions", "note_id = ? AND reason = 'manual'", {id}), 1);

    // One more makes 501 again, and v1, now the oldest unprotected version, goes. That leaves v2
    // to v499, "newest" and the manual one: 498 + 1 + 1 = 500.
    fx->recordRevision(id, "newest", documentText("newest"), 19, "periodic", fx.nowText(), fx.nowText(),
                       false);
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {id}), 500);
    QCOMPARE(fx.count("note_revisions", "note_id = ? AND title = 'v1'", {id}), 0);
    QCOMPARE(fx.count("note_revisions", "note_id = ? AND title IN ('v2', 'newest', 'kept by hand')", {id}),
             3);
}

void TestNoteVersions::thinningOrphansFiles()
{
    ClockedLibrary fx;
    fx.resource(QStringLiteral("old"));
    fx.resource(QStringLiteral("kept"));
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    auto withFile = [](const QString &resourceId, const QString &body) {
        QJsonArray content = ClockedLibrary::documentOf(body)["content"].toArray();
        content.append(
            QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", resourceId}}}});
        return QString::fromUtf8(
            ClockedLibrary::prepared(QJsonObject{{"type", "doc"}, {"content", content}}).documentJson);
    };
    // "kept" is also in the note itself; "old" only in the version that thinning removes.
    fx->saveNote(id, std::nullopt,
                 ClockedLibrary::prepared(QJsonObject{
                     {"type", "doc"},
                     {"content", QJsonArray{QJsonObject{{"type", "attachment"},
                                                        {"attrs", QJsonObject{{"resourceId", "kept"}}}}}}}));
    // Each version displaces the one before it on the same day. Recording b removes a, the last
    // holder of "old"; recording c removes b, after which "kept" is held by the note alone.
    fx->recordRevision(id, "a", withFile("old", "a"), 19, "periodic", "2025-05-10T08:00:00.000Z",
                       fx.nowText(), false);
    fx->recordRevision(id, "b", withFile("kept", "b"), 19, "periodic", "2025-05-10T09:00:00.000Z",
                       fx.nowText(), false);
    fx->recordRevision(id, "c", documentText("c"), 19, "periodic", "2025-05-10T10:00:00.000Z", fx.nowText(),
                       false);
    QCOMPARE(titlesLeft(fx, id), QStringList{"c"});
    // The clock hasn't moved, so the moment of orphaning is exactly the present time.
    QCOMPARE(fx.value("SELECT orphaned_at FROM resources WHERE id = 'old'").toString(), fx.nowText());
    QVERIFY(fx.value("SELECT orphaned_at FROM resources WHERE id = 'kept'").isNull());
    // The condition "1" matches every row. The links went with their versions, and c has no file
    // of its own.
    QCOMPARE(fx.count("revision_resources", "1"), 0);
}

void TestNoteVersions::addRevision()
{
    ClockedLibrary fx;
    QCOMPARE(failureOf([&] { fx->addRevision(velm::ids::newId(), "manual"); }).code,
             int(StoreError::notFound));
    QCOMPARE(failureOf([&] { fx->addRevision(velm::ids::newId(), "manual"); }).message,
             QStringLiteral("No such note."));

    const QString id = fx->createNote({}, QStringLiteral("Stored"), ClockedLibrary::prepared("stored")).id;
    const QString editedAt = fx.nowText();
    // A day passes without an edit, so that content time and written time of the next version can
    // be told apart.
    fx.now += day;

    // From the stored note: its title, document and last edit.
    const auto stored = fx->addRevision(id, "manual");
    QVERIFY(stored);
    QCOMPARE(stored->title, QStringLiteral("Stored"));
    QCOMPARE(stored->contentAt, editedAt);
    QCOMPARE(stored->createdAt, fx.nowText());
    QVERIFY(!fx->addRevision(id, "manual")); // "This version is already saved."

    // A prepared document with a content time in the future is stored as of now.
    const auto paste = fx->addRevision(id, "large_paste", QStringLiteral("Field title"),
                                       ClockedLibrary::prepared("before the paste"), fx.now + day);
    QVERIFY(paste);
    QCOMPARE(paste->contentAt, fx.nowText());
    QCOMPARE(paste->title, QStringLiteral("Field title"));
    QCOMPARE(fx->revision(paste->id).document, ClockedLibrary::prepared("before the paste").document);
    // A content time in the past is taken as it is; only one in the future is pulled back to now.
    const auto earlier = fx->addRevision(id, "destructive_change", std::nullopt,
                                         ClockedLibrary::prepared("cut"), fx.now - minute);
    QCOMPARE(earlier->contentAt, velm::time::isoUtc(fx.now - minute));

    // Saving by hand what the newest version holds promotes it instead of copying it.
    const auto promoted =
        fx->addRevision(id, "manual", std::nullopt, ClockedLibrary::prepared("cut"), std::nullopt);
    QVERIFY(promoted);
    QCOMPARE(promoted->id, earlier->id);
    QCOMPARE(promoted->reason, QStringLiteral("manual"));
    // The three are the stored state, the paste and the cut; the repeated manual save and the
    // promotion added no row.
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {id}), 3);
}

void TestNoteVersions::restore()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("First"), ClockedLibrary::prepared("first text")).id;
    const auto first = fx->addRevision(id, "manual");
    // Five minutes stay below both limits of the editing check, so the save adds no version and
    // the three counted below come from the manual save and the restore.
    fx.now += 5 * minute;
    fx->saveNote(id, QStringLiteral("Second"), ClockedLibrary::prepared("second text"));
    const QString secondEdit = fx.nowText();
    fx.now += 5 * minute;

    // Restoring replaces the note's title as well as its document and counts as an edit made now,
    // whatever the age of the version.
    const NoteSummary summary = fx->restoreRevision(first->id);
    QCOMPARE(summary.title, QStringLiteral("First"));
    QCOMPARE(summary.updatedAt, fx.nowText());
    QCOMPARE(fx->note(id).document, ClockedLibrary::prepared("first text").document);
    const auto list = fx->revisions(id);
    QCOMPARE(list.size(), size_t(3));
    // Newest content first: the restored state, then what it replaced, then the version itself.
    QCOMPARE(list.at(0).reason, QStringLiteral("restore"));
    QCOMPARE(list.at(0).title, QStringLiteral("First"));
    QCOMPARE(list.at(0).contentAt, fx.nowText());
    QCOMPARE(list.at(1).reason, QStringLiteral("before_restore"));
    QCOMPARE(list.at(1).title, QStringLiteral("Second"));
    QCOMPARE(list.at(1).contentAt, secondEdit);
    QCOMPARE(fx->revision(list.at(1).id).document, ClockedLibrary::prepared("second text").document);
    QCOMPARE(list.at(2).id, first->id);

    // Restoring the same version again: both states equal the newest version, so none is added.
    fx.now += minute;
    fx->restoreRevision(first->id);
    QCOMPARE(fx->revisions(id).size(), size_t(3));
}

void TestNoteVersions::restoreRefused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The codes are cast because the column is declared as int, and the value fetched must have
    // that same type.
    QTest::newRow("note in the Trash")
        << "trash" << int(StoreError::inTrash) << "Restore the note from the Trash first.";
    QTest::newRow("no such version") << "missing" << int(StoreError::notFound) << "No such version.";
    QTest::newRow("saved by a newer program")
        << "newer" << int(StoreError::newerVersion) << "This version was saved by a newer Velmora.";
    QTest::newRow("unreadable version")
        << "unreadable" << int(StoreError::invalidContent) << "This version can't be read.";
}

void TestNoteVersions::restoreRefused()
{
    QFETCH(QString, situation);
    QFETCH(int, code);
    QFETCH(QString, message);
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note"), ClockedLibrary::prepared("old text")).id;
    QString versionId = fx->addRevision(id, "manual")->id;
    // The note must differ from its version; otherwise a restore that wrote something before it
    // failed would go unnoticed.
    fx->saveNote(id, std::nullopt, ClockedLibrary::prepared("new text"));
    if (situation == u"trash")
        fx->trashNote(id);
    else if (situation == u"missing")
        versionId = velm::ids::newId();
    else if (situation == u"newer")
        fx.run("UPDATE note_revisions SET document_schema_version = 20 WHERE id = ?", {versionId});
    else
        fx.run(
            R"(UPDATE note_revisions SET document_json = '{"type":"doc","content":[{"type":"x"}]}' WHERE id = ?)",
            {versionId});
    // Read after the situation is set up, so that only changes made by the refused restore could
    // show.
    const QString documentBefore =
        fx.value("SELECT document_json FROM note_documents WHERE note_id = ?", {id}).toString();
    const int versionsBefore = fx.count("note_revisions", "note_id = ?", {id});

    const Failure failure = failureOf([&] { fx->restoreRevision(versionId); });
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.message, message);
    QCOMPARE(fx.value("SELECT document_json FROM note_documents WHERE note_id = ?", {id}).toString(),
             documentBefore);
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {id}), versionsBefore);
    // In the two cases left, merely opening the version fails with the same code, so the refusal
    // isn't peculiar to restoring.
    if (situation != u"trash" && situation != u"missing")
        QCOMPARE(failureOf([&] { fx->revision(versionId); }).code, code);
}

void TestNoteVersions::history()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Note")).id;
    QVERIFY(fx->revisions(id).empty());
    const QString t = fx.nowText();
    const QString earlier = velm::time::isoUtc(fx.now - minute);
    fx->recordRevision(id, "a", documentText("a"), 19, "manual", t, t, false);
    fx->recordRevision(id, "b", documentText("b"), 19, "manual", earlier, t, false);
    fx->recordRevision(id, "c", documentText("c"), 19, "manual", t, t, false);
    QStringList order;
    for (const auto &revision : fx->revisions(id))
        order.append(revision.title);
    // Later content comes first, and among equal times the one recorded last. So c precedes a, and
    // b is last because its content is a minute older, although it was recorded second.
    QCOMPARE(order, (QStringList{"c", "a", "b"}));
}

void TestNoteVersions::labels()
{
    // An unknown reason comes back unchanged, which is how the loop below can tell that a reason
    // has no label.
    QCOMPARE(revisionReasonLabel(QStringLiteral("no such reason")), QStringLiteral("no such reason"));
    QSet<QString> seen;
    for (const char *reason : {"session", "periodic", "large_paste", "destructive_change", "manual",
                               "restore", "before_restore", "import", "sync", "conflict"}) {
        const QString label = revisionReasonLabel(QString::fromLatin1(reason));
        QVERIFY2(label != QString::fromLatin1(reason), reason);
        seen.insert(label);
    }
    // Ten different labels for ten reasons: two reasons sharing a label would make the set
    // smaller. A reason added to the list needs this number raised too.
    QCOMPARE(seen.size(), 10);
    QCOMPARE(revisionReasonLabel(QStringLiteral("conflict")), QStringLiteral("Another device's version"));
}

VELM_TEST_GUILESS_MAIN(TestNoteVersions)

#include "tst_noteversions.moc"

} // namespace tst_noteversions
