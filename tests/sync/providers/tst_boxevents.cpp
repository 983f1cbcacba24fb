// The Box change feed against the stand-in: full listings with a fresh cursor, the events
// stream read from a twenty-digit position, events that must be left out, bounded paging, and
// removing the repository.

#include "sync/providers/boxprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/boxfake.h"
#include "tests/testmain.h"

#include <QTest>
#include <algorithm>

namespace tst_boxevents {

using namespace velm::sync;
using velm::testing::BoxFake;
using velm::testing::FixedTokens;
using velm::testing::storageFailure;

namespace {

// Sorts the paths because comparing two QStringLists depends on their order, and these tests don't
// fix the order in which a listing or the events name their entries. Use pathsOf instead where the
// order itself matters.
QStringList sortedPaths(const std::vector<RemoteEntry> &entries)
{
    QStringList paths;
    for (const RemoteEntry &entry : entries)
        paths.append(entry.path);
    paths.sort();
    return paths;
}

// Takes the list by value, so the removals being checked keep their own order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// One fake process serves the whole class, while each test builds its own provider, so folder ids
// cached by one test can't help another. What the account holds comes from the test's own puts,
// after init has sent the reset.
class BoxEventsTest : public QObject {
    Q_OBJECT

    BoxFake fake;

    // With the default empty folder the provider works in "Velmora" below the account's root: the
    // tests put "Velmora/items/a.json" in the fake and read it back as "items/a.json".
    std::unique_ptr<BoxStorageProvider> make(const QString &folder = QString())
    {
        auto provider = std::make_unique<BoxStorageProvider>(std::make_shared<FixedTokens>(),
                                                             std::make_shared<NetworkTransport>(), folder,
                                                             52428800, fake.endpoints());
        // Waits return at once, so a delay the provider asks for costs the test no real time.
        provider->setSleep([](int) {});
        return provider;
    }

    // Passed around as text because a twenty-digit number loses its last digits in a double. It is
    // the position at the moment of the call, so compare a cursor with it before putting anything
    // else.
    QString position() { return fake.control(QStringLiteral("position")).value("position").toString(); }

    // Builds the revision the provider is expected to report, id and etag joined by a dot: id
    // "555" with etag "1" gives "555.1". A path the fake doesn't hold gives just ".".
    QString revisionOf(const QString &path)
    {
        const QJsonObject file = fake.files().value(path).toObject();
        return file.value("id").toString() + u'.' + file.value("etag").toString();
    }

    // Also answers for folders, which files() doesn't list; the hand-made events need the ids of
    // folders.
    QString idOf(const QString &path) { return fake.control("id", {{"path", path}}).value("id").toString(); }

    // Counts the requests since the log was last taken, as requests() empties it. Tests therefore
    // call fake.requests() and drop the result just before the step they measure. Calling this
    // twice in a row gives 0 the second time, and requests to other paths are lost with it.
    int eventRequests()
    {
        int count = 0;
        for (const QJsonObject &request : fake.requests())
            count += request.value("path").toString() == "/2.0/events";
        return count;
    }

private slots:
    // start() answers with an error text, empty on success. Qt Test skips the test functions when
    // this slot fails, so a fake that didn't start shows up as one failure with its reason.
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_BOX_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Qt Test calls this before every test function and every data row.
    void init() { fake.control(QStringLiteral("reset")); }

    // Of the six files just two belong in the listing: velm.json and blobs/c aren't below items,
    // .velm-check is hidden, and items2 merely shares its first letters with items.
    void theFirstPassListsEverythingWithTheCurrentPosition()
    {
        for (const char *path : {"Velmora/velm.json", "Velmora/items/note/a.json", "Velmora/items/tag/b.json",
                                 "Velmora/blobs/c", "Velmora/items/.velm-check", "Velmora/items2/d.json"})
            fake.put(QString::fromLatin1(path), "x");
        // Read before the listing, with no put in between, so the cursor handed out has to be
        // exactly this position.
        const QString now = position();
        QCOMPARE(now.size(), 20);
        const auto provider = make();
        const RemoteChanges changes = provider->changes(std::nullopt);
        QVERIFY(changes.full);
        QVERIFY(changes.removed.isEmpty());
        QCOMPARE(changes.cursor, "box-events:" + now);
        QCOMPARE(sortedPaths(changes.entries), (QStringList{"items/note/a.json", "items/tag/b.json"}));
        const auto entry = std::find_if(changes.entries.cbegin(), changes.entries.cend(),
                                        [](const RemoteEntry &e) { return e.path == "items/note/a.json"; });
        QCOMPARE(entry->revision, revisionOf("Velmora/items/note/a.json"));
        QCOMPARE(entry->size, 1);
    }

    // Each row is a cursor that can't be continued from. In the second row the digits fit into 64
    // bits, so the spelling of the prefix is what rules it out. In "too far" the twenty nines
    // exceed 18446744073709551615, the largest unsigned 64-bit value.
    void unusableCursorsGiveAFullListing_data()
    {
        QTest::addColumn<QString>("cursor");
        QTest::newRow("another provider's") << "folder";
        QTest::newRow("prefix in other letters") << "BOX-EVENTS:12345678901234567890";
        QTest::newRow("not a position") << "box-events:yesterday";
        QTest::newRow("too far") << "box-events:99999999999999999999";
        QTest::newRow("expired") << "expired";
    }

    void unusableCursorsGiveAFullListing()
    {
        QFETCH(QString, cursor);
        fake.put(QStringLiteral("Velmora/items/a.json"), "x");
        // "expired" is a marker, not a cursor: a real position is known only while the test runs.
        // The second put moves the stream past the position taken here before the fake is told to
        // expire it.
        if (cursor == "expired") {
            cursor = "box-events:" + position();
            fake.put(QStringLiteral("Velmora/items/b.json"), "y");
            fake.control(QStringLiteral("expire"));
        }
        const auto provider = make();
        const RemoteChanges changes = provider->changes(cursor);
        QVERIFY(changes.full);
        // The new cursor has to be the current position. Handing back the unusable one would lead
        // to a full listing on every later call.
        QCOMPARE(changes.cursor, "box-events:" + position());
        QVERIFY(!sortedPaths(changes.entries).isEmpty());
    }

    // The cursor is a good one here, yet the answer is still full, because there is no folder to
    // apply events to. The last check makes sure that asking for changes didn't create the
    // repository.
    void aMissingRepositoryGivesAnEmptyFullListing()
    {
        const auto provider = make();
        const RemoteChanges changes = provider->changes("box-events:" + position());
        QVERIFY(changes.full);
        QVERIFY(changes.entries.empty());
        QVERIFY(fake.folders().isEmpty());
    }

    void eventsSinceTheCursorAreChangesAndRemovals()
    {
        fake.put(QStringLiteral("Velmora/items/note/kept.json"), "1");
        fake.put(QStringLiteral("Velmora/items/note/gone.json"), "1");
        fake.put(QStringLiteral("Velmora/items/note/brief.json"), "1");
        const auto provider = make();
        const RemoteChanges first = provider->changes(std::nullopt);
        QCOMPARE(first.entries.size(), std::size_t(3));

        fake.put(QStringLiteral("Velmora/items/note/kept.json"), "2");
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/items/note/gone.json"}});
        fake.put(QStringLiteral("Velmora/items/tag/new.json"), "3");      // a new folder, then a file in it
        fake.put(QStringLiteral("Velmora/items/note/passing.json"), "4"); // made and trashed within one call
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/items/note/passing.json"}});
        fake.put(QStringLiteral("Velmora/velm.json"), "descriptor");  // not below items
        fake.put(QStringLiteral("Velmora/items2/x.json"), "sibling"); // only begins with "items"
        fake.put(QStringLiteral("Velmora/items/.velm-check"), "ok");  // hidden
        fake.put(QStringLiteral("Other/items/y.json"), "outside");    // outside the repository
        // Empties the log, so that the count below covers the next changes() call alone.
        fake.requests();

        const RemoteChanges changes = provider->changes(first.cursor);
        QVERIFY(!changes.full);
        QCOMPARE(sortedPaths(changes.entries), (QStringList{"items/note/kept.json", "items/tag/new.json"}));
        // passing.json is reported as removed although no earlier listing named it. Whoever
        // applies the changes has to accept removals of paths it doesn't know.
        QCOMPARE(sorted(changes.removed), (QStringList{"items/note/gone.json", "items/note/passing.json"}));
        // Entry paths start below the repository and the fake's paths below the account's root,
        // hence the prefix. The revisions must match what the fake holds now, not what it held at
        // the first listing.
        for (const RemoteEntry &entry : changes.entries)
            QCOMPARE(entry.revision, revisionOf("Velmora/" + entry.path));
        QCOMPARE(changes.cursor, "box-events:" + position());
        QCOMPARE(eventRequests(), 2); // one page of events and the empty page that ends them

        // Nothing since: one request, no changes, the same cursor.
        const RemoteChanges idle = provider->changes(changes.cursor);
        QVERIFY(idle.entries.empty() && idle.removed.isEmpty() && !idle.full);
        QCOMPARE(idle.cursor, changes.cursor);
        QCOMPARE(eventRequests(), 1);
    }

    // The events are made by hand for file 555, which isn't in the fake's tree, so the result can
    // come from the events alone.
    void theLaterEventForAPathWins()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "1");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor;
        const QString folder = idOf("Velmora/items");
        const QString repository = idOf("Velmora");
        // The way from the account's root, id "0", down to items, with the ids the fake really
        // gave to the two lower folders.
        const QJsonObject path{
            {"entries", QJsonArray{QJsonObject{{"type", "folder"}, {"id", "0"}, {"name", "All Files"}},
                                   QJsonObject{{"type", "folder"}, {"id", repository}, {"name", "Velmora"}},
                                   QJsonObject{{"type", "folder"}, {"id", folder}, {"name", "items"}}}}};
        const auto event = [&](const char *type, const char *etag, const char *status) {
            QJsonObject source{{"type", "file"},
                               {"id", "555"},
                               {"name", "b.json"},
                               {"path_collection", path},
                               {"item_status", status}};
            // A null etag leaves the member out altogether, as for the ITEM_DELETE event below,
            // which has to work without one.
            if (etag)
                source.insert("etag", etag);
            fake.control(QStringLiteral("event"), {{"event_type", type}, {"source", source}});
        };
        event("ITEM_TRASH", "0", "trashed");
        event("ITEM_UPLOAD", "1", "active"); // trashed, then given a new version
        const RemoteChanges changes = provider->changes(cursor);
        QCOMPARE(changes.entries.size(), std::size_t(1));
        // The revision is "555.1" from the id and the etag of the later event. The size is 0
        // because the source carries none.
        QCOMPARE(changes.entries.front(), (RemoteEntry{"items/b.json", "555.1", 0}));
        QVERIFY(changes.removed.isEmpty());

        event("ITEM_UPLOAD", "2", "active");
        // The item still says "active", so the event type by itself has to make this a removal.
        event("ITEM_DELETE", nullptr, "active");
        const RemoteChanges later = provider->changes(changes.cursor);
        QVERIFY(later.entries.empty());
        QCOMPARE(later.removed, QStringList{"items/b.json"});
    }

    // Every event here is an ITEM_UPLOAD, so it is the source that must get it dropped: a folder,
    // no etag, a hidden name, no name, a numeric id, "..", a backslash in the name, or a path that
    // ends at the account's root.
    void eventsThatAreLeftOut()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "1");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor;
        const QString folder = idOf("Velmora/items");
        const QString repository = idOf("Velmora");
        const QJsonObject path{
            {"entries", QJsonArray{QJsonObject{{"type", "folder"}, {"id", "0"}, {"name", "All Files"}},
                                   QJsonObject{{"type", "folder"}, {"id", repository}, {"name", "Velmora"}},
                                   QJsonObject{{"type", "folder"}, {"id", folder}, {"name", "items"}}}}};
        const QList<QJsonObject> sources{
            {{"type", "folder"}, {"id", "600"}, {"name", "sub"}, {"etag", "0"}, {"path_collection", path}},
            {{"type", "file"}, {"id", "601"}, {"name", "no-etag.json"}, {"path_collection", path}},
            {{"type", "file"}, {"id", "602"}, {"name", ".hidden"}, {"etag", "0"}, {"path_collection", path}},
            {{"type", "file"}, {"id", "603"}, {"etag", "0"}, {"path_collection", path}},
            {{"type", "file"},
             {"id", 604},
             {"name", "numeric-id.json"},
             {"etag", "0"},
             {"path_collection", path}},
            {{"type", "file"}, {"id", "605"}, {"name", ".."}, {"etag", "0"}, {"path_collection", path}},
            {{"type", "file"},
             {"id", "606"},
             {"name", "a\\b.json"},
             {"etag", "0"},
             {"path_collection", path}},
            {{"type", "file"},
             {"id", "607"},
             {"name", "far.json"},
             {"etag", "0"},
             {"path_collection",
              QJsonObject{{"entries", QJsonArray{QJsonObject{{"type", "folder"}, {"id", "0"}}}}}}},
        };
        for (const QJsonObject &source : sources)
            fake.control(QStringLiteral("event"), {{"event_type", "ITEM_UPLOAD"}, {"source", source}});
        // A source that is no object at all must be passed over as well, without an error.
        fake.control(QStringLiteral("event"), {{"event_type", "ITEM_UPLOAD"}, {"source", "not an object"}});
        const RemoteChanges changes = provider->changes(cursor);
        // Leaving events out must not turn the answer into a full listing. far.json is known to
        // lie outside the repository, unlike an event whose folder can't be told.
        QVERIFY(!changes.full);
        QVERIFY(changes.entries.empty());
        QVERIFY(changes.removed.isEmpty());
    }

    void eventsWithoutPathsArePlacedByTheirParentFolder()
    {
        fake.put(QStringLiteral("Velmora/items/note/a.json"), "1");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor; // lists, so caches every folder id
        // From here on the fake's events come without their folder path, so the provider has to
        // find the place from the parent folder's id and the ids it cached in the listing above.
        fake.control(QStringLiteral("config"), {{"pathless_events", true}});
        fake.put(QStringLiteral("Velmora/items/note/a.json"), "2");
        const RemoteChanges changes = provider->changes(cursor);
        QVERIFY(!changes.full);
        QCOMPARE(sortedPaths(changes.entries), QStringList{"items/note/a.json"});

        // A folder the provider has not seen cannot be placed: the whole call lists everything.
        fake.put(QStringLiteral("Velmora/items/tag/b.json"), "3");
        const RemoteChanges listed = provider->changes(changes.cursor);
        QVERIFY(listed.full);
        // a.json is named again although it hasn't changed since the last cursor: a full listing
        // replaces what the caller knew instead of adding to it.
        QCOMPARE(sortedPaths(listed.entries), (QStringList{"items/note/a.json", "items/tag/b.json"}));
    }

    void aTwentyDigitPositionSurvivesDigitForDigit()
    {
        const auto provider = make();
        fake.put(QStringLiteral("Velmora/items/a.json"), "1");
        const QString now = position();
        QCOMPARE(now.size(), 20);
        QVERIFY(QString::number(now.toDouble(), 'f', 0) != now); // a double cannot keep it
        const RemoteChanges changes = provider->changes(std::nullopt);
        QCOMPARE(changes.cursor, "box-events:" + now);
        fake.put(QStringLiteral("Velmora/items/a.json"), "2");
        // Sends the cursor back to the service as well. A position rounded on the way in or out
        // would miss the one new event or end at another place.
        const RemoteChanges next = provider->changes(changes.cursor);
        QCOMPARE(next.cursor, "box-events:" + position());
        QCOMPARE(next.entries.size(), std::size_t(1));
    }

    void readingStopsAfterTwoHundredPages()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "0");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor;
        // Skips the eleven characters of "box-events:". The twenty digits of the position fit into
        // an unsigned 64-bit number, so the sum below is exact.
        const qulonglong start = cursor.mid(11).toULongLong();
        // One event to a page, so the 205 puts below need 205 pages and run over the limit of two
        // hundred.
        fake.control(QStringLiteral("config"), {{"event_page_size", 1}});
        for (int i = 1; i <= 205; ++i)
            fake.put(QStringLiteral("Velmora/items/f%1.json").arg(i), "x");
        fake.requests();
        const RemoteChanges first = provider->changes(cursor);
        QCOMPARE(eventRequests(), 200);
        // The cursor stands after the last page that was read, 200 events on from the start.
        // Handing out the end of the stream here would lose f201 to f205 for good.
        QCOMPARE(first.cursor, QStringLiteral("box-events:%1").arg(start + 200));
        QCOMPARE(first.entries.size(), std::size_t(200));
        const RemoteChanges rest = provider->changes(first.cursor);
        QCOMPARE(sortedPaths(rest.entries),
                 (QStringList{"items/f201.json", "items/f202.json", "items/f203.json", "items/f204.json",
                              "items/f205.json"}));
        QCOMPARE(rest.cursor, "box-events:" + position());
        // Five pages with one event each, then the empty page that ends the stream.
        QCOMPARE(eventRequests(), 6);
    }

    // Events move the position on: a stream that hands them out at the same place again is read
    // round and round, and ends as corrupt rather than after two hundred pages of the same.
    void eventsThatLeaveThePositionWhereItWasAreRefused()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "0");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor;
        const QString at = cursor.mid(11);
        const QJsonObject event{{"event_type", "ITEM_UPLOAD"},
                                {"source", QJsonObject{{"type", "file"}, {"id", idOf("Velmora/items/a.json")},
                                                       {"name", "a.json"}, {"etag", "1"},
                                                       {"parent", QJsonObject{{"id", "0"}}}}}};
        // Gives back the very position that was asked for, together with an event. The same
        // position with no entries is the normal end of the stream. The fault lasts for 300
        // requests, more than the page limit, so a provider that kept reading would show up in the
        // count below.
        fake.fault("GET", "/2.0/events", 200,
                   QJsonObject{{"next_stream_position", at}, {"entries", QJsonArray{event}}}, {}, 300);
        fake.requests();
        const auto failure = storageFailure([&] { provider->changes(cursor); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Box events"));
        QCOMPARE(eventRequests(), 1);
    }

    // "blobsy" begins with "blobs" but is another folder, so the match has to be on whole path
    // segments. Files in folders further down, such as blobs/sub/b, belong to it.
    void changesUnderKeepsToItsFolder()
    {
        for (const char *path :
             {"Velmora/blobs/a", "Velmora/blobs/sub/b", "Velmora/blobsy/c", "Velmora/items/d.json"})
            fake.put(QString::fromLatin1(path), "x");
        const auto provider = make();
        const RemoteChanges all = provider->changesUnder(std::nullopt, QStringLiteral("blobs"));
        QCOMPARE(sortedPaths(all.entries), (QStringList{"blobs/a", "blobs/sub/b"}));
        fake.put(QStringLiteral("Velmora/blobs/e"), "x");
        fake.put(QStringLiteral("Velmora/blobsy/f"), "x");
        // The cursor from the full listing continues with events here, and the same folder has to
        // be given again: the filter applies to events as it does to listings.
        const RemoteChanges some = provider->changesUnder(all.cursor, QStringLiteral("blobs"));
        QCOMPARE(sortedPaths(some.entries), QStringList{"blobs/e"});

        // An empty folder is refused and doesn't stand for the whole repository.
        const auto failure = storageFailure([&] { provider->changesUnder(std::nullopt, QString()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("path"));
    }

    void noPositionForTheFallbackIsCorrupt()
    {
        const auto provider = make();
        // A full listing takes its cursor from this same address. Without a position the call has
        // to fail, since a listing without a usable cursor would leave the caller nothing to
        // continue from.
        fake.fault("GET", "/2.0/events", 200, QJsonObject{{"entries", QJsonArray{}}});
        const auto failure = storageFailure([&] { provider->changes(std::nullopt); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Box events"));
    }

    // The position may arrive as a JSON string instead of a number. It goes into the cursor
    // unchanged, and it needn't have twenty digits.
    void positionsGivenAsTextAreTakenAsTheyAre()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "x");
        const auto provider = make();
        fake.fault("GET", "/2.0/events", 200,
                   QJsonObject{{"next_stream_position", "98765"}, {"entries", QJsonArray{}}});
        QCOMPARE(provider->changes(std::nullopt).cursor, QString("box-events:98765"));
    }

    void aFailingEventsRequestHandsOutNoCursor()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "x");
        const auto provider = make();
        const QString cursor = provider->changes(std::nullopt).cursor;
        // The fault answers one request only, so a second try would have succeeded: the failure
        // shows that the 503 is passed on at once. As the call throws, the caller gets no new
        // cursor and can ask again with the old one.
        fake.fault("GET", "/2.0/events", 503);
        const auto failure = storageFailure([&] { provider->changes(cursor); });
        QCOMPARE(failure.kind, int(StorageError::unavailable));
        QCOMPARE(failure.message, QString("Box 503"));
    }

    // The lookup finds no folder of that name, which counts as done. The unrelated folder must
    // still be there afterwards.
    void removingAMissingRepositoryDoesNothing()
    {
        fake.put(QStringLiteral("Other/a.json"), "x");
        const auto provider = make();
        provider->removeRepository();
        QCOMPARE(fake.folders(), QStringList{"Other"});
    }

    // The folder's name matches whatever the case of its letters, so VELMORA is the repository,
    // but it has to match as a whole: Velmorax stays.
    void removingDeletesTheFirstMatchingFolderWithItsContent()
    {
        fake.put(QStringLiteral("VELMORA/items/a.json"), "x");
        fake.put(QStringLiteral("Velmorax/b.json"), "y");
        const auto provider = make();
        // Besides checking the match, this read makes the provider look up the folders before they
        // go, which gives the checks after the removal something stale to trip over.
        QCOMPARE(provider->read(QStringLiteral("items/a.json"))->bytes, QByteArray("x"));
        fake.requests();
        provider->removeRepository();
        QCOMPARE(fake.folders(), QStringList{"Velmorax"});
        const QList<QJsonObject> seen = fake.requests();
        QCOMPARE(seen.last().value("method").toString(), QString("DELETE"));
        // The folder still has content, and Box deletes such a folder only when asked to do so
        // recursively.
        QCOMPARE(seen.last().value("rawQuery").toString(), QString("recursive=true"));
        // The caches went with it: a read finds nothing, a write makes the folders again.
        QCOMPARE(provider->read(QStringLiteral("items/a.json")), std::nullopt);
        // createOnly demands that the path is free. The folder comes back as "Velmora", the
        // provider's own spelling, and not as the VELMORA that was removed.
        provider->write(QStringLiteral("items/a.json"), "z", WriteCondition{WriteCondition::createOnly, {}});
        QVERIFY(fake.files().contains("Velmora/items/a.json"));
    }

    // Taken for an empty account, a sign-in page or a listing in circles would report the
    // repository gone while it stays.
    void removalStopsAtAnswersThatAreNoListing_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign-in page")
            << QJsonValue() << QByteArray("<html><body>Sign in</body></html>") << 1 << "Box listing";
        // Sent with HTTP status 200 like the other rows, so the status can't give it away; the
        // body has to be checked.
        QTest::newRow("error object") << QJsonValue(QJsonObject{{"type", "error"}, {"status", 500}})
                                      << QByteArray() << 1 << "Box listing";
        // The first answer points to the marker "again" and the second points there once more,
        // which is where the provider has to stop. Fifty repeats keep the circle going well beyond
        // that.
        QTest::newRow("the same marker again")
            << QJsonValue(QJsonObject{{"entries", QJsonArray()}, {"next_marker", "again"}}) << QByteArray()
            << 50 << "Box marker";
    }

    void removalStopsAtAnswersThatAreNoListing()
    {
        QFETCH(QJsonValue, body);
        QFETCH(QByteArray, raw);
        QFETCH(int, times);
        QFETCH(QString, message);
        fake.put(QStringLiteral("Velmora/a.json"), "x");
        const auto provider = make();
        // An empty raw means that the JSON body is the answer. Otherwise the raw text goes out,
        // labelled as HTML.
        fake.fault("GET", "/2.0/folders/0/items", 200, body,
                   raw.isEmpty() ? QList<std::pair<QString, QString>>{}
                                 : QList<std::pair<QString, QString>>{{"Content-Type", "text/html"}},
                   times, raw.isEmpty() ? std::nullopt : std::optional<QByteArray>(raw));
        const auto failure = storageFailure([&] { provider->removeRepository(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, message);
        // The failure must come before anything is deleted.
        QCOMPARE(fake.folders(), QStringList{"Velmora"});
    }

    void removingOnlyTheFirstOfTwoMatches()
    {
        // Written by hand to get two folders whose names differ only in case. Their ids exist in
        // this answer alone, so the DELETE needs its own prepared answer. The null marker ends the
        // listing.
        const QJsonObject listing{
            {"entries", QJsonArray{QJsonObject{{"type", "folder"}, {"id", "901"}, {"name", "velmora"}},
                                   QJsonObject{{"type", "folder"}, {"id", "902"}, {"name", "Velmora"}}}},
            {"next_marker", QJsonValue::Null}};
        const auto provider = make();
        fake.fault("GET", "/2.0/folders/0/items", 200, listing);
        fake.fault("DELETE", "/2.0/folders/901", 204);
        fake.requests();
        provider->removeRepository();
        const QList<QJsonObject> seen = fake.requests();
        // One listing and one DELETE: the second match, 902, must not be touched.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last().value("path").toString(), QString("/2.0/folders/901"));
    }

    void removingWhatIsAlreadyGoneSucceeds()
    {
        fake.put(QStringLiteral("Velmora/a.json"), "x");
        const auto provider = make();
        // The fault answers in place of the deletion, so the folder really stays in the fake. That
        // is why the second removal finds it again and can run into the 403, which has to be
        // reported, whereas 404 counts as success.
        fake.fault("DELETE", "/2.0/folders/\\d+", 404);
        provider->removeRepository();
        fake.fault("DELETE", "/2.0/folders/\\d+", 403);
        QCOMPARE(storageFailure([&] { provider->removeRepository(); }).kind,
                 int(StorageError::permissionDenied));
    }
};

VELM_TEST_GUILESS_MAIN(BoxEventsTest)

#include "tst_boxevents.moc"

} // namespace tst_boxevents
