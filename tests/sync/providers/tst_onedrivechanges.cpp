// OneDrive's change feed against the stand-in: the first delta lists everything, later ones what
// changed, folders known by id in the cursor, fresh starts after 410, 400 and 404, and the
// links and pages a hostile or broken feed may send.

#include "sync/providers/onedriveprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/onedrivefake.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_onedrivechanges {

using namespace velm::sync;
using velm::testing::FixedTokens;
using velm::testing::OneDriveFake;
using velm::testing::pathsOf;
using velm::testing::storageFailure;

namespace {

// A cursor that is a bare link is no JSON; Qt then gives an empty object, and a missing member
// reads as an empty string or object rather than an error.
QJsonObject cursorObject(const QString &cursor)
{
    return QJsonDocument::fromJson(cursor.toUtf8()).object();
}

} // namespace

class OneDriveChangesTest : public QObject {
    Q_OBJECT

    OneDriveFake fake;
    std::shared_ptr<FixedTokens> tokens;

    // Paths come back relative to the root: with the default, a file put as "Repo/a.json" is
    // reported as "a.json". An empty root means the application folder itself.
    std::unique_ptr<OneDriveStorageProvider> make(const QString &root = QStringLiteral("Repo"))
    {
        tokens = std::make_shared<FixedTokens>(QStringLiteral("onedrive-token"));
        return fake.provider(tokens, root);
    }

    // The log keeps the query apart from the path, so follow-up pages and saved links, which
    // differ in their query, count here too.
    int deltaRequests(const QList<QJsonObject> &requests)
    {
        int count = 0;
        for (const QJsonObject &request : requests)
            count += request.value("path").toString().endsWith("/delta");
        return count;
    }

    // Requests for one item by its id: the parent folders looked up.
    int lookups(const QList<QJsonObject> &requests)
    {
        // The id must be the last segment, so requests for something below an item don't count,
        // nor does the root folder, which is asked for under special/approot.
        static const QRegularExpression byId(QStringLiteral("^/v1\\.0/me/drive/items/[^/]+$"));
        int count = 0;
        for (const QJsonObject &request : requests)
            count += byId.match(request.value("path").toString()).hasMatch();
        return count;
    }

private slots:
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_ONEDRIVE_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void init() { fake.control(QStringLiteral("reset")); }

    void firstAndLaterDeltas()
    {
        // Seven files and folders are put in, eight with the root. At three a page both make three
        // pages, which the count of delta requests below relies on.
        fake.control("config", {{"delta_page_size", 3}});
        fake.put("velm.json", "v");
        fake.put("items/note/a.json", "a");
        fake.put(".velm-check", "ok");
        fake.put("items/task/b.json", "b");
        const auto provider = make(QString());
        const RemoteChanges first = provider->changes(std::nullopt);
        QVERIFY(first.full);
        // Folders are left out, and so is .velm-check though it was put; the rest keeps the feed's
        // order.
        QCOMPARE(pathsOf(first.entries), (QStringList{"velm.json", "items/note/a.json", "items/task/b.json"}));
        QVERIFY(first.removed.isEmpty());
        const QJsonObject cursor = cursorObject(first.cursor);
        QCOMPARE(cursor.keys(), (QStringList{"folders", "link"}));
        const QString approot = fake.control("tree").value("approot").toString();
        QCOMPARE(cursor.value("folders").toObject().value(approot).toString(), QString());
        // Ids lead to paths from the provider's root, so a later change that names just its
        // parent's id gets its path without another request.
        QCOMPARE(cursor.value("folders").toObject().value(fake.itemId("items/note")).toString(), QString("items/note"));
        QVERIFY(cursor.value("link").toString().startsWith(fake.base()));
        // requests() hands over what was logged since its last call, so the idle check below
        // starts from an empty log.
        QCOMPARE(deltaRequests(fake.requests()), 3);

        // Idle: the root folder and one delta page.
        const RemoteChanges idle = provider->changes(first.cursor);
        QVERIFY(!idle.full);
        QVERIFY(idle.entries.empty());
        QCOMPARE(fake.requests().size(), 2);

        // The id has to be read while the folder still exists.
        const QString task = fake.itemId("items/task");
        QVERIFY(cursor.value("folders").toObject().contains(task));
        fake.put("items/note/c.json", "c");
        fake.put("velm.json", "v2");
        fake.control("remove", {{"path", "items/task"}});
        fake.control("remove", {{"path", ".velm-check"}});
        const RemoteChanges next = provider->changes(idle.cursor);
        QVERIFY(!next.full);
        // In the feed's order, not sorted.
        QCOMPARE(pathsOf(next.entries), (QStringList{"items/note/c.json", "velm.json"}));
        // Removing the folder shows up as the file that was in it, not as the folder itself. Here
        // .velm-check is reported, unlike in the entries.
        QCOMPARE(next.removed, (QStringList{"items/task/b.json", ".velm-check"}));
        // Every parent was known from the cursor: no lookups.
        QCOMPARE(lookups(fake.requests()), 0);
        // The deleted folder left the cache.
        const QJsonObject folders = cursorObject(next.cursor).value("folders").toObject();
        QVERIFY(!folders.contains(task));
        QVERIFY(folders.contains(fake.itemId("items/note")));
    }

    // A cursor may also be the plain link, without the folder map. Two new files share a parent
    // whose id is then unknown: the first causes a lookup, the second finds the result remembered,
    // and the new cursor carries it on in the JSON form.
    void aBareLinkLooksParentsUpOnce()
    {
        const auto provider = make();
        fake.put("Repo/items/a.json", "a");
        const RemoteChanges first = provider->changes(std::nullopt);
        const QString link = cursorObject(first.cursor).value("link").toString();
        fake.put("Repo/items/b.json", "b");
        fake.put("Repo/items/c.json", "c");
        fake.requests();
        const RemoteChanges next = provider->changes(link);
        QVERIFY(!next.full);
        QCOMPARE(pathsOf(next.entries), (QStringList{"items/b.json", "items/c.json"}));
        QCOMPARE(lookups(fake.requests()), 1);
        QCOMPARE(cursorObject(next.cursor).value("folders").toObject().value(fake.itemId("Repo/items")).toString(),
                 QString("items"));
    }

    void restartsAndFullListings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withCursor");
        QTest::addColumn<int>("deltas");
        QTest::addColumn<bool>("listed"); // ended in a full listing with an empty cursor
        // The fault answers once. The delta with the saved link is refused and the fresh one
        // works, which makes two requests and a new cursor.
        QTest::newRow("410 starts again") << 410 << true << 2 << false;
        QTest::newRow("400 with a cursor starts again") << 400 << true << 2 << false;
        // Without a cursor the refused request was already a fresh start, so the provider goes to
        // the folder listing after one delta.
        QTest::newRow("400 without one lists") << 400 << false << 1 << true;
        QTest::newRow("404 lists") << 404 << true << 1 << true;
    }

    void restartsAndFullListings()
    {
        QFETCH(int, status);
        QFETCH(bool, withCursor);
        QFETCH(int, deltas);
        QFETCH(bool, listed);
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        const QString cursor = provider->changes(std::nullopt).cursor;
        fake.put("Repo/b.json", "b");
        fake.requests();
        // The error body is the same in each row, so the status and the presence of a cursor
        // decide, not the code in it.
        fake.fault("GET", ".*/delta", status, QJsonObject{{"error", QJsonObject{{"code", "resyncRequired"}}}});
        const RemoteChanges changes = provider->changes(withCursor ? std::optional<QString>(cursor) : std::nullopt);
        QVERIFY(changes.full);
        QVERIFY(changes.removed.isEmpty());
        QCOMPARE(pathsOf(changes.entries).count(), 2);
        QCOMPARE(changes.cursor.isEmpty(), listed);
        QCOMPARE(deltaRequests(fake.requests()), deltas);
    }

    void anExpiredLinkStartsAgain()
    {
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        const QString cursor = provider->changes(std::nullopt).cursor;
        fake.control("remove", {{"path", "Repo/a.json"}});
        fake.put("Repo/b.json", "b");
        fake.control("expire");
        const RemoteChanges changes = provider->changes(cursor);
        QVERIFY(changes.full);
        QCOMPARE(pathsOf(changes.entries), QStringList{"b.json"});
        QVERIFY(!changes.cursor.isEmpty());
    }

    void aFeedThatAlwaysAnswers410EndsAfterOneRestart()
    {
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        const QString cursor = provider->changes(std::nullopt).cursor;
        fake.requests();
        // A thousand answers outlast the two requests expected, so the provider has to stop by its
        // own count: the saved link, one fresh start, then the listing with its empty cursor.
        fake.fault("GET", ".*/delta", 410, {}, {}, 1000);
        const RemoteChanges changes = provider->changes(cursor);
        QVERIFY(changes.full);
        QCOMPARE(pathsOf(changes.entries), QStringList{"a.json"});
        QVERIFY(changes.cursor.isEmpty());
        QCOMPARE(deltaRequests(fake.requests()), 2);
    }

    void cursorLinksElsewhereAreDropped_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("another host name") << "http://localhost:%1/v1.0/me/drive/special/approot/delta?token=1";
        QTest::newRow("https elsewhere") << "https://graph.example.net/v1.0/me/drive/special/approot/delta";
        QTest::newRow("not a web address") << "file:///etc/hosts";
        QTest::newRow("not a link") << "::";
    }

    void cursorLinksElsewhereAreDropped()
    {
        QFETCH(QString, link);
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        const QString resolved = link.contains("%1") ? link.arg(fake.port()) : link;
        const QJsonObject wrapped{{"folders", QJsonObject{}}, {"link", resolved}};
        // Both cursor forms are tried, the bare link and the JSON with an empty folder map.
        for (const QString &cursor :
             {resolved, QString::fromUtf8(QJsonDocument(wrapped).toJson(QJsonDocument::Compact))}) {
            const RemoteChanges changes = provider->changes(cursor);
            QVERIFY(changes.full);
            QCOMPARE(pathsOf(changes.entries), QStringList{"a.json"});
            const QList<QJsonObject> requests = fake.requests();
            // One request for the root folder and one delta. That delta has the plain address and
            // no query, so nothing of the dropped link was used.
            QCOMPARE(requests.size(), 2);
            QCOMPARE(requests.last().value("path").toString(), QString("/v1.0/me/drive/special/approot:/Repo:/delta"));
            QCOMPARE(requests.last().value("query").toString(), QString());
        }
    }

    void nextLinksElsewhereAreRefused()
    {
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        fake.fault("GET", ".*/delta", 200,
                   QJsonObject{{"value", QJsonArray()},
                               {"@odata.nextLink", QStringLiteral("http://localhost:%1/v1.0/x").arg(fake.port())}});
        // Unlike a bad link from the cursor, which leads to a fresh start, a bad link inside the
        // feed is an error, since the pages read so far are not the whole answer.
        const auto failure = storageFailure([&] { provider->changes(std::nullopt); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive link"));
        QCOMPARE(fake.requests().size(), 2);
    }

    void aRepeatedPageEnds()
    {
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        // The fault matches the path without the query, so it answers this address too. The first
        // page leads here, this page leads to itself, and the second sight of the link ends the
        // feed after two deltas.
        const QString again = fake.base() + "/v1.0/me/drive/special/approot:/Repo:/delta?token=0&offset=0";
        fake.fault("GET", ".*/delta", 200, QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", again}}, {}, 10);
        const auto failure = storageFailure([&] { provider->changes(std::nullopt); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive change feed"));
        QCOMPARE(deltaRequests(fake.requests()), 2);
    }

    void theRootFolderMustAnswer()
    {
        auto provider = make("Absent");
        // list() answers an absent root with an empty list; changes() fails instead, before a
        // delta is sent.
        auto failure = storageFailure([&] { provider->changes(std::nullopt); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive 404 itemNotFound"));
        QCOMPARE(deltaRequests(fake.requests()), 0);
        provider = make(QString());
        // The answer has an id and a name but no folder member, and is refused as the root in
        // spite of its status 200.
        fake.fault("GET", ".*/approot", 200, QJsonObject{{"id", "x"}, {"name", "Velmora"}});
        failure = storageFailure([&] { provider->changes(std::nullopt); });
        QCOMPARE(failure.message, QString("app folder"));
    }

    void itemsOutsideOrUnplacedAreLeftOut()
    {
        const auto provider = make();
        fake.put("Repo/in.json", "i");
        const QString repo = fake.itemId("Repo");
        // An item is placed by its parent's id or path. f1 and f8 have a known parent and f5 a
        // path under Repo, so they are entries. f2 lies under another folder, f3 and f4 name an id
        // that leads nowhere, f6 has a slash in its name, and f7 sits in d1, whose name ".." keeps
        // it out. f8 stays though its folder is deleted later in the page; f9 comes after that
        // deletion and is dropped.
        const QJsonArray value{
            QJsonObject{{"id", "f1"}, {"name", "in.json"}, {"eTag", "1"}, {"parentReference", QJsonObject{{"id", repo}}}},
            QJsonObject{{"id", "f2"}, {"name", "out.json"}, {"eTag", "1"},
                        {"parentReference", QJsonObject{{"path", "/drive/root:/Apps/Velmora/Other"}}}},
            QJsonObject{{"id", "f3"}, {"name", "lost.json"}, {"eTag", "1"},
                        {"parentReference", QJsonObject{{"id", "nowhere"}}}},
            QJsonObject{{"id", "f4"}, {"name", "lost.json"}, {"deleted", QJsonObject()},
                        {"parentReference", QJsonObject{{"id", "nowhere"}}}},
            QJsonObject{{"id", "f5"}, {"name", "c..json"}, {"eTag", "1"},
                        {"parentReference", QJsonObject{{"path", "/drive/root:/Apps/Velmora/Repo/a%20b"}}}},
            QJsonObject{{"id", "f6"}, {"name", "a/b"}, {"eTag", "1"}, {"parentReference", QJsonObject{{"id", repo}}}},
            QJsonObject{{"id", "d1"}, {"name", ".."}, {"folder", QJsonObject()}, {"parentReference", QJsonObject{{"id", repo}}}},
            QJsonObject{{"id", "f7"}, {"name", "x.json"}, {"eTag", "1"}, {"parentReference", QJsonObject{{"id", "d1"}}}},
            QJsonObject{{"id", repo}, {"name", "Repo"}, {"folder", QJsonObject()}},
            // A folder met, then deleted, then a file deleted in it: the folder can't be looked up.
            QJsonObject{{"id", "d2"}, {"name", "sub"}, {"folder", QJsonObject()}, {"parentReference", QJsonObject{{"id", repo}}}},
            QJsonObject{{"id", "f8"}, {"name", "kept.json"}, {"eTag", "1"}, {"parentReference", QJsonObject{{"id", "d2"}}}},
            QJsonObject{{"id", "d2"}, {"name", "sub"}, {"folder", QJsonObject()}, {"deleted", QJsonObject()}},
            QJsonObject{{"id", "f9"}, {"name", "gone.json"}, {"deleted", QJsonObject()}, {"parentReference", QJsonObject{{"id", "d2"}}}},
        };
        fake.fault("GET", ".*/delta", 200, QJsonObject{{"value", value}, {"@odata.deltaLink", "x"}});
        const RemoteChanges changes = provider->changes(std::nullopt);
        // The parent path is percent-decoded, so a%20b becomes "a b". The two dots in c..json are
        // part of a longer name and not a step up.
        QCOMPARE(pathsOf(changes.entries), (QStringList{"in.json", "a b/c..json", "sub/kept.json"}));
        // f4 and f9 were deleted, but without a known folder their paths can't be told, so they
        // are not reported.
        QVERIFY(changes.removed.isEmpty());
        QVERIFY(!cursorObject(changes.cursor).value("folders").toObject().contains("d1"));
    }
};

VELM_TEST_GUILESS_MAIN(OneDriveChangesTest)

#include "tst_onedrivechanges.moc"

} // namespace tst_onedrivechanges
