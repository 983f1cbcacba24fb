// The Box provider against a stand-in for Box written from its API reference: the repository
// folder found or made, reads and listings through the id caches while another device changes
// Box behind them, the account probe, and Box's refusals as storage errors.

#include "sync/providers/boxprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/boxfake.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_boxprovider {

using namespace velm::sync;
using velm::testing::BoxFake;
using velm::testing::FixedTokens;
using velm::testing::pathsOf;
using velm::testing::storageFailure;

namespace {

// "GET /2.0/folders/N/items" and the like, one per request.
QStringList shapes(const QList<QJsonObject> &requests)
{
    QStringList found;
    // Ids differ from run to run, so they become N: /2.0/files/123/content turns into
    // /2.0/files/N/content. The lookahead leaves the fixed words content and upload_sessions alone
    // where an id would stand. Folder 0 becomes N as well, so a listing of the root and one of a
    // cached folder look alike here.
    static const QRegularExpression ids(
        QStringLiteral("(/(?:files|folders|upload_sessions))/(?!content$|upload_sessions(?:/|$))[^/]+"));
    for (const QJsonObject &request : requests)
        found.append(request.value("method").toString() + u' ' +
                     request.value("path").toString().replace(ids, QStringLiteral("\\1/N")));
    return found;
}

} // namespace

// One object serves all the tests, so whatever a test leaves in the fake or in the members has to
// be cleared by init(). Tests reach Box from two sides: through a provider, and through fake.put()
// and fake.control(), which change Box without the provider's caches hearing of it.
// fake.requests() returns what came in since it was last called, so a bare call to it starts a new
// count.
class BoxProviderTest : public QObject {
    Q_OBJECT

    BoxFake fake;
    // Replaced by each make(), so the counts in it belong to the newest provider.
    std::shared_ptr<FixedTokens> tokens;
    // Milliseconds the provider asked to wait, in order; nothing really sleeps.
    QList<int> sleeps;

    // Gives a provider with empty id caches that talks over the real transport to the fake's
    // endpoints. A test that is about caching must therefore keep using the same provider.
    std::unique_ptr<BoxStorageProvider> make(const QString &folder = QString(), qint64 threshold = 52428800)
    {
        tokens = std::make_shared<FixedTokens>();
        auto provider = std::make_unique<BoxStorageProvider>(tokens, std::make_shared<NetworkTransport>(),
                                                             folder, threshold, fake.endpoints());
        // The callback holds this object's address, so the provider must not outlive the test
        // object. Recording instead of waiting lets tests ask for waits of many seconds and still
        // check the exact lengths.
        provider->setSleep([this](int milliseconds) { sleeps.append(milliseconds); });
        return provider;
    }

    // Builds the expected revision from the fake's own state: id 12 with etag 3 gives "12.3". With
    // the id in it, a file deleted and made again under the same name gets another revision even
    // if its etag repeats.
    QString revisionOf(const QString &path)
    {
        const QJsonObject file = fake.files().value(path).toObject();
        return file.value("id").toString() + u'.' + file.value("etag").toString();
    }

private slots:
    void initTestCase()
    {
        // start() hands back an error text, empty when the fake is up. A failure here makes Qt
        // Test skip all the test functions, which have nothing to talk to without the fake.
        const QString failed = fake.start(QStringLiteral(VELMORA_BOX_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Qt Test runs this before each test function and again before each data row, so rows of one
    // table can't see each other's files, faults or sleeps.
    void init()
    {
        fake.control(QStringLiteral("reset"));
        sleeps.clear();
    }

    // Spaces and slashes are stripped from both ends together: in "/ Notes /" a space is still
    // left once the slashes are gone. If nothing remains, the default name is used, and the space
    // inside "Notes Sync" stays.
    void folderNameIsTrimmed_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("used");
        QTest::newRow("empty") << ""
                               << "Velmora";
        QTest::newRow("slashes only") << " /// "
                                      << "Velmora";
        QTest::newRow("spaces and slashes") << "  /Notes Sync/ "
                                            << "Notes Sync";
        QTest::newRow("inner spaces") << "/ Notes /"
                                      << "Notes";
        QTest::newRow("kept") << "Mine"
                              << "Mine";
    }

    void folderNameIsTrimmed()
    {
        QFETCH(QString, given);
        QFETCH(QString, used);
        const auto provider = make(given);
        QCOMPARE(provider->folderName(), used);
        QCOMPARE(provider->kind(), ProviderKind::box);
    }

    // On an empty account the probe has to make the repository folder, write a small file and read
    // it back. The file is left in place afterwards, which is why it must be the one file found in
    // the fake.
    void accountProbesAFreshAccount()
    {
        const auto provider = make();
        const ProviderAccount account = provider->account();
        QCOMPARE(account.label, QString("ada@example.com"));
        QCOMPARE(account.accountId, std::optional<QString>("18765432"));
        const QJsonObject files = fake.files();
        QCOMPARE(files.keys(), QStringList{"Velmora/.velm-check"});
        QCOMPARE(files.value("Velmora/.velm-check").toObject().value("text").toString(), QString("ok"));
        // The probe file never shows in a listing.
        QVERIFY(provider->list(QString()).empty());
        // Every request carried the token.
        QVERIFY(tokens->asked >= 4);
        QCOMPARE(tokens->invalidated, 0);
    }

    // The login is the preferred label, then the name, then the plain word Box. An empty login
    // counts as none, and so does one that isn't text, such as the number 5. A missing id gives no
    // account id rather than an empty one.
    void accountLabel_data()
    {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("id");
        QTest::newRow("name when no login") << QJsonObject{{"name", "Ada"}, {"login", ""}, {"id", "7"}}
                                            << "Ada" << std::optional<QString>("7");
        QTest::newRow("neither") << QJsonObject{{"type", "user"}, {"login", 5}} << "Box"
                                 << std::optional<QString>();
    }

    void accountLabel()
    {
        QFETCH(QJsonObject, me);
        QFETCH(QString, label);
        QFETCH(std::optional<QString>, id);
        // Must come before account(), which is when the provider asks who the user is.
        fake.control(QStringLiteral("config"), {{"me", me}});
        const auto provider = make();
        const ProviderAccount account = provider->account();
        QCOMPARE(account.label, label);
        QCOMPARE(account.accountId, id);
    }

    // The reply has status 200 and the right length, so checking either of those would let it
    // pass; the bytes themselves have to be compared.
    void accountFailsWhenTheProbeReadsBackOtherBytes()
    {
        const auto provider = make();
        // As many bytes as were written ("ok"), other ones.
        fake.fault("GET", "/2.0/files/\\d+/content", 200, {}, {}, 1, QByteArray("no"));
        const auto failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("probe"));
    }

    // A file's body longer than Box says the file is comes from something else.
    void aBodyLongerThanTheFileIsRefused()
    {
        const auto provider = make();
        provider->write(QStringLiteral("a.txt"), QByteArray("short"), {WriteCondition::overwrite, QString()});
        // The file has 5 bytes and the reply 20, starting with the right 5. Cutting it to size
        // would give the expected text and hide that the answer was wrong.
        fake.fault("GET", "/2.0/files/\\d+/content", 200, {}, {}, 1, QByteArray("short, and then some"));
        const auto failure = storageFailure([&] { provider->read(QStringLiteral("a.txt")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("too large"));
        // The fault was good for one request. The same provider reads the file properly now, so
        // the refused body left nothing behind in it.
        const std::optional<RemoteFile> again = provider->read(QStringLiteral("a.txt"));
        QVERIFY(again);
        QCOMPARE(again->bytes, QByteArray("short"));
    }

    void unsafePathsAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("leading slash") << "/items/a.json";
        QTest::newRow("dot dot") << "items/../a.json";
        QTest::newRow("backslash") << "items\\a.json";
        QTest::newRow("two slashes") << "items//a.json";
    }

    // The path check comes first in each operation, ahead of asking for a token, so a bad path
    // costs no request and can't touch the caches.
    void unsafePathsAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, path);
        const auto provider = make();
        for (const auto &call : std::vector<std::function<void()>>{
                 [&] { provider->read(path); },
                 [&] {
                     provider->write(path, "x", WriteCondition{WriteCondition::overwrite, {}});
                 },
                 [&] { provider->changesUnder(std::nullopt, path); }}) {
            const auto failure = storageFailure(call);
            QCOMPARE(failure.kind, int(StorageError::corrupt));
            QCOMPARE(failure.message, QString("path"));
        }
        // An empty path is wrong for a file but right for list(), where it means the whole
        // repository, so that row is left out here.
        if (!path.isEmpty()) {
            const auto failure = storageFailure([&] { provider->list(path); });
            QCOMPARE(failure.kind, int(StorageError::corrupt));
        }
        // Refusing after a lookup would also give the right error; the empty log and the token
        // count tell the two apart.
        QVERIFY(fake.requests().isEmpty());
        QCOMPARE(tokens->asked, 0);
    }

    // Covers three ways to be absent: no repository folder, a repository without the folders on
    // the path, and a file missing from a folder that is there. Reading must not make folders,
    // which is left to writing.
    void readOfAMissingFolderCreatesNothing()
    {
        const auto provider = make();
        QCOMPARE(provider->read(QStringLiteral("items/note/a.json")), std::nullopt);
        fake.control(QStringLiteral("folder"), {{"path", "Velmora"}});
        QCOMPARE(provider->read(QStringLiteral("items/note/a.json")), std::nullopt);
        QCOMPARE(provider->read(QStringLiteral("velm.json")), std::nullopt);
        QCOMPARE(fake.folders(), QStringList{"Velmora"});
        QVERIFY(!shapes(fake.requests()).contains("POST /2.0/folders"));
    }

    // A file read only for its first bytes (an encrypted repository's id file) is asked for with a
    // ranged download: a large one never comes down whole, a short or empty one reads as it is.
    void readHeadDownloadsOnlyTheFirstBytes()
    {
        // 36 characters and a space make 37 bytes, repeated 16384 times: 606208 bytes, far more
        // than the head asked for.
        const QByteArray id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
        QByteArray big;
        for (int i = 0; i < 1 << 14; ++i)
            big += id + ' ';
        fake.put(QStringLiteral("Velmora/e1/repository"), big);
        fake.put(QStringLiteral("Velmora/e1/short"), "short");
        fake.put(QStringLiteral("Velmora/e1/empty"), "");
        const auto provider = make();
        // Called for its effect, with the answer dropped: the count of bytes sent has to start
        // again here for the check after readHead() to hold.
        fake.control("sent");
        // With a limit of 64 up to 65 bytes come back. The one extra byte shows that the file goes
        // on past the limit, which 64 bytes alone couldn't say.
        QCOMPARE(provider->readHead(QStringLiteral("e1/repository"), 64), big.left(65));
        QVERIFY(fake.control("sent").value("bytes").toInt() <= 65);
        QCOMPARE(provider->readHead(QStringLiteral("e1/short"), 64), QByteArray("short"));
        // An empty file and a missing one must stay apart: the first gives a value with no bytes
        // in it, the second gives no value at all.
        QCOMPARE(provider->readHead(QStringLiteral("e1/empty"), 64), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!provider->readHead(QStringLiteral("e1/missing"), 64));
    }

    void readsWhatAnotherDeviceWrote()
    {
        fake.put(QStringLiteral("Velmora/items/note/a.json"), "first");
        const auto provider = make();
        // The first read has to find its way by name from folder to folder, and this fills the id
        // caches that the second read relies on.
        std::optional<RemoteFile> file = provider->read(QStringLiteral("items/note/a.json"));
        QVERIFY(file);
        QCOMPARE(file->bytes, QByteArray("first"));
        QCOMPARE(file->path, QString("items/note/a.json"));
        QCOMPARE(file->revision, revisionOf("Velmora/items/note/a.json"));
        // The download is pinned to the version whose etag the metadata gave.
        const QList<QJsonObject> seen = fake.requests();
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const QJsonObject &r) {
            return r.value("path").toString().endsWith("/content") &&
                   r.value("query").toObject().contains("version");
        }));

        // Cached now: a second read lists nothing.
        fake.put(QStringLiteral("Velmora/items/note/a.json"), "second");
        file = provider->read(QStringLiteral("items/note/a.json"));
        QCOMPARE(file->bytes, QByteArray("second"));
        QCOMPARE(file->revision, revisionOf("Velmora/items/note/a.json"));
        // Going by the cached id still means asking for the metadata, as the etag may have
        // changed. That request is how the second read gets the new bytes and the new revision.
        QCOMPARE(shapes(fake.requests()), (QStringList{"GET /2.0/files/N", "GET /2.0/files/N/content"}));
    }

    void aFileDeletedAfterCachingReadsAsAbsent()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "here");
        const auto provider = make();
        QVERIFY(provider->read(QStringLiteral("items/a.json")));
        fake.control(QStringLiteral("remove"), {{"path", "Velmora/items/a.json"}});
        // Drops the requests of the first read so that the comparison below sees those of the
        // second one alone.
        fake.requests();
        QCOMPARE(provider->read(QStringLiteral("items/a.json")), std::nullopt);
        // A 404 for a cached id doesn't prove the file is gone, since it may have been replaced
        // under a new id. The folder is listed once to look for the name, and only then is the
        // file reported absent.
        QCOMPARE(shapes(fake.requests()), (QStringList{"GET /2.0/files/N", "GET /2.0/folders/N/items"}));
    }

    // The name stays while the id changes, so the cached id leads nowhere and the file has to be
    // found by name again. Taking the first 404 as absence would hide the other device's new file.
    void aFileReplacedAfterCachingIsReadUnderItsNewId()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "old");
        const auto provider = make();
        const QString before = provider->read(QStringLiteral("items/a.json"))->revision;
        fake.control(QStringLiteral("replace"), {{"path", "Velmora/items/a.json"}, {"text", "new"}});
        const std::optional<RemoteFile> file = provider->read(QStringLiteral("items/a.json"));
        QVERIFY(file);
        QCOMPARE(file->bytes, QByteArray("new"));
        QVERIFY(file->revision != before);
        QCOMPARE(file->revision, revisionOf("Velmora/items/a.json"));
    }

    void aFileGoneBetweenMetadataAndDownloadIsLookedUpOnceMore()
    {
        fake.put(QStringLiteral("Velmora/a.json"), "kept");
        const auto provider = make();
        QVERIFY(provider->read(QStringLiteral("a.json")));
        // No count is given, so the fault hits one request. The metadata is found, the download
        // gets a 404, and the second round goes through to the real file.
        fake.fault("GET", "/2.0/files/\\d+/content", 404);
        const std::optional<RemoteFile> file = provider->read(QStringLiteral("a.json"));
        QVERIFY(file);
        QCOMPARE(file->bytes, QByteArray("kept"));
    }

    void aDeletedRepositoryFolderFlushesTheCaches()
    {
        const auto provider = make();
        // Done through the provider so that the ids of all three folders and of the file are in
        // its caches when the repository folder disappears.
        provider->write(QStringLiteral("items/note/a.json"), "one",
                        WriteCondition{WriteCondition::createOnly, {}});
        fake.control(QStringLiteral("remove"), {{"path", "Velmora"}});
        fake.requests();
        QCOMPARE(provider->read(QStringLiteral("items/note/a.json")), std::nullopt);
        // The cached folder answers 404 once, then the folder is looked up by name and not found.
        QCOMPARE(shapes(fake.requests()),
                 (QStringList{"GET /2.0/files/N", "GET /2.0/folders/N/items", "GET /2.0/folders/N/items"}));
        QVERIFY(fake.folders().isEmpty());

        // The next write makes the folders anew.
        provider->write(QStringLiteral("items/note/a.json"), "two",
                        WriteCondition{WriteCondition::createOnly, {}});
        // All three levels have to be made again. An id kept from the deleted tree would send the
        // upload to a folder that no longer exists.
        QCOMPARE(fake.folders(), (QStringList{"Velmora", "Velmora/items", "Velmora/items/note"}));
        QCOMPARE(provider->read(QStringLiteral("items/note/a.json"))->bytes, QByteArray("two"));
    }

    void aFolderGoneTwiceIsUnavailable()
    {
        fake.put(QStringLiteral("Velmora/items/a.json"), "x");
        const auto provider = make();
        // Ten is more than the provider will try, and the pattern takes in the root, folder 0, as
        // well. Looking the folder up afresh therefore fails just as the first attempt did.
        fake.fault("GET", "/2.0/folders/\\d+/items", 404, QJsonValue(), {}, 10);
        // This must be an error and not an empty list, which would tell the caller that the
        // repository's files are gone.
        const auto failure = storageFailure([&] { provider->list(QStringLiteral("items")); });
        QCOMPARE(failure.kind, int(StorageError::unavailable));
        QCOMPARE(failure.message, QString("Box folder"));
    }

    void foldersDifferingOnlyInCaseAreTheSame()
    {
        // The folder exists as "velmora" while the provider looks for "Velmora". Matching the case
        // exactly would miss it and try to make a second folder under a name Box holds to be
        // taken.
        fake.put(QStringLiteral("velmora/items/a.json"), "x");
        const auto provider = make();
        const std::optional<RemoteFile> file = provider->read(QStringLiteral("items/a.json"));
        QVERIFY(file);
        QCOMPARE(file->bytes, QByteArray("x"));
        provider->write(QStringLiteral("ITEMS/b.json"), "y", WriteCondition{WriteCondition::createOnly, {}});
        QCOMPARE(fake.folders(), (QStringList{"velmora", "velmora/items"}));
        // The file is stored under items but is found again by the spelling it was written with.
        QCOMPARE(provider->read(QStringLiteral("ITEMS/b.json"))->bytes, QByteArray("y"));
    }

    void listsSortedWithoutDotFiles()
    {
        const auto provider = make();
        for (const char *path :
             {"Velmora/a.json", "Velmora/B.json", "Velmora/.velm-check", "Velmora/items/z/b.json",
              "Velmora/items/a.json", "Velmora/.hidden/c.json", "Velmora/items2/c.json", "Elsewhere/d.json"})
            fake.put(QString::fromLatin1(path), "x");
        const std::vector<RemoteEntry> all = provider->list(QString());
        // The order is by character code: the dot comes before B, B before a, and "items/" before
        // "items2/" because the slash is lower than 2. A folder whose name starts with a dot
        // doesn't hide the files in it. Elsewhere lies outside the repository folder and stays
        // out.
        QCOMPARE(pathsOf(all), (QStringList{".hidden/c.json", "B.json", "a.json", "items/a.json",
                                            "items/z/b.json", "items2/c.json"}));
        QCOMPARE(all[1].revision, revisionOf("Velmora/B.json"));
        QCOMPARE(all[1].size, 1);
        // The argument names a folder and is no plain text prefix, or items2/c.json would be
        // listed too.
        QCOMPARE(pathsOf(provider->list(QStringLiteral("items"))),
                 (QStringList{"items/a.json", "items/z/b.json"}));
        // A folder that isn't there, or a path that runs through a file, lists as empty and isn't
        // an error.
        QVERIFY(provider->list(QStringLiteral("blobs")).empty());
        QVERIFY(provider->list(QStringLiteral("items/a.json/x")).empty());
    }

    void listingsPageWithMarkers()
    {
        // The provider asks for 1000 entries and gets 3, so it can't take a short page for the
        // last one and has to go on for as long as a marker comes back.
        fake.control(QStringLiteral("config"), {{"page_size", 3}});
        fake.control(QStringLiteral("bulk"), {{"folder", "Velmora/items"}, {"count", 10}});
        fake.control(QStringLiteral("folder"), {{"path", "Velmora/items/sub"}});
        const auto provider = make();
        fake.requests();
        const std::vector<RemoteEntry> entries = provider->list(QStringLiteral("items"));
        // The empty folder sub takes up a place in the pages but is no entry of the result.
        QCOMPARE(entries.size(), std::size_t(10));
        QCOMPARE(entries.front().path, QString("items/000000.json"));
        const QList<QJsonObject> seen = fake.requests();
        int markers = 0;
        for (const QJsonObject &request : seen) {
            const QJsonObject query = request.value("query").toObject();
            if (!request.value("path").toString().endsWith("/items"))
                continue;
            QCOMPARE(query.value("fields").toString(), QString("type,id,name,etag,size"));
            QCOMPARE(query.value("limit").toString(), QString("1000"));
            QCOMPARE(query.value("usemarker").toString(), QString("true"));
            markers += query.contains("marker");
        }
        // The pages hold 3, 3, 3 and 2 entries. The first is asked for without a marker, which
        // leaves three requests that carry one.
        QCOMPARE(markers, 3); // 11 entries in pages of 3
    }

    // The delay is in seconds and stays 0 except for a rate limit, where 60 stands in for a
    // missing header. Status 403 means two things that only the code in the body separates: a full
    // account or a missing right.
    void boxAnswersAsStorageErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("delay");
        const QJsonValue none;
        QTest::newRow("429 with Retry-After")
            << 429 << none << "12" << int(StorageError::rateLimited) << "" << 12.0;
        QTest::newRow("429 without") << 429 << none << "" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("403 storage limit")
            << 403 << QJsonValue(QJsonObject{{"code", "storage_limit_exceeded"}}) << ""
            << int(StorageError::quotaExceeded) << "" << 0.0;
        QTest::newRow("403 other") << 403
                                   << QJsonValue(
                                          QJsonObject{{"code", "access_denied_insufficient_permissions"}})
                                   << "" << int(StorageError::permissionDenied) << "" << 0.0;
        QTest::newRow("409") << 409 << none << "" << int(StorageError::conflict) << "" << 0.0;
        QTest::newRow("412") << 412 << none << "" << int(StorageError::conflict) << "" << 0.0;
        QTest::newRow("413") << 413 << none << "" << int(StorageError::quotaExceeded) << "" << 0.0;
        QTest::newRow("507") << 507 << none << "" << int(StorageError::quotaExceeded) << "" << 0.0;
        QTest::newRow("503") << 503 << none << "" << int(StorageError::unavailable) << "Box 503" << 0.0;
        QTest::newRow("400 with code") << 400 << QJsonValue(QJsonObject{{"code", "bad_request"}}) << ""
                                       << int(StorageError::corrupt) << "Box 400 bad_request" << 0.0;
        // A code that isn't text is left out, but the space before it remains in the message.
        QTest::newRow("400 code not text") << 400 << QJsonValue(QJsonObject{{"code", 7}}) << ""
                                           << int(StorageError::corrupt) << "Box 400 " << 0.0;
        // This is the account request, where a 404 can't mean a missing file as it does in read(),
        // so it counts as an answer that makes no sense.
        QTest::newRow("404") << 404 << none << "" << int(StorageError::corrupt) << "Box 404 " << 0.0;
        QTest::newRow("304") << 304 << none << "" << int(StorageError::corrupt) << "Box 304 " << 0.0;
    }

    void boxAnswersAsStorageErrors()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, retryAfter);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(double, delay);
        const auto provider = make();
        QList<std::pair<QString, QString>> headers;
        if (!retryAfter.isEmpty())
            headers.append({QStringLiteral("Retry-After"), retryAfter});
        fake.fault("GET", "/2.0/users/me", status, body, headers);
        const auto failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.detail, std::nullopt);
        QCOMPARE(failure.retryAfter, delay);
    }

    void aTokenRefusedTwiceNeedsASignIn()
    {
        // The fake now accepts a token the provider doesn't have, so each request it sends is
        // refused.
        fake.control(QStringLiteral("config"), {{"tokens", QJsonArray{"another"}}});
        const auto provider = make();
        const auto failure = storageFailure([&] { provider->read(QStringLiteral("velm.json")); });
        QCOMPARE(failure.kind, int(StorageError::authenticationRequired));
        // The first refusal discards the token, asks for another and tries again; the second
        // discards that one too and ends in the error. Without that limit a revoked sign-in would
        // loop.
        QCOMPARE(tokens->asked, 2);
        QCOMPARE(tokens->invalidated, 2);
    }

    // A 202 means the download isn't ready yet. The wait asked for is cut to 10 seconds, and a
    // missing or negative one becomes 1 second. With 0 the sleep isn't called at all, even for two
    // such answers in a row.
    void downloadsNotReadyWaitWithinBounds_data()
    {
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("times");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("30 s asked, 10 s slept") << "30" << 1 << QList<int>{10000};
        QTest::newRow("no header, 1 s") << "" << 1 << QList<int>{1000};
        QTest::newRow("0, at once") << "0" << 2 << QList<int>{};
        QTest::newRow("fractions") << "2.5" << 1 << QList<int>{2500};
        QTest::newRow("negative, as none") << "-3" << 1 << QList<int>{1000};
    }

    void downloadsNotReadyWaitWithinBounds()
    {
        QFETCH(QString, retryAfter);
        QFETCH(int, times);
        QFETCH(QList<int>, expected);
        fake.put(QStringLiteral("Velmora/a.json"), "ready");
        const auto provider = make();
        QList<std::pair<QString, QString>> headers;
        if (!retryAfter.isEmpty())
            headers.append({QStringLiteral("Retry-After"), retryAfter});
        fake.fault("GET", "/2.0/files/\\d+/content", 202, QJsonValue(), headers, times);
        QCOMPARE(provider->read(QStringLiteral("a.json"))->bytes, QByteArray("ready"));
        QCOMPARE(sleeps, expected);
    }

    void aDownloadNeverReadyGivesUp()
    {
        fake.put(QStringLiteral("Velmora/a.json"), "late");
        const auto provider = make();
        // Eleven answers of 202 are one more than the provider will wait for: it sleeps after each
        // of the first ten, 4 seconds each, and gives up on the eleventh without sleeping again.
        fake.fault("GET", "/2.0/files/\\d+/content", 202, QJsonValue(), {{"Retry-After", "4"}}, 11);
        const auto failure = storageFailure([&] { provider->read(QStringLiteral("a.json")); });
        QCOMPARE(failure.kind, int(StorageError::unavailable));
        QCOMPARE(failure.message, QString("Box download"));
        QCOMPARE(sleeps, QList<int>(10, 4000));
    }

    // A listing is a listing only when Box says so: read as an empty folder, an answer that isn't
    // one would hide the repository's files.
    void answersThatAreNotListingsAreRefused()
    {
        fake.put(QStringLiteral("Velmora/a.json"), "x");
        const auto provider = make();
        // Nested deeper than answers may be.
        fake.fault("GET", "/2.0/folders/0/items", 200, QJsonValue(), {{"Content-Type", "application/json"}},
                   1, QByteArray(250, '[') + QByteArray(250, ']'));
        // The brackets balance, so the text is well-formed JSON, 250 levels deep; it is the depth
        // that gets it refused.
        auto failure = storageFailure([&] { provider->read(QStringLiteral("a.json")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Box listing"));
        // A listing that is no object.
        fake.fault("GET", "/2.0/folders/0/items", 200, QJsonValue("entries"));
        failure = storageFailure([&] { provider->read(QStringLiteral("a.json")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Box listing"));
        // Neither refused answer was remembered as an empty root, so the same provider still finds
        // the folder and the file.
        QCOMPARE(provider->read(QStringLiteral("a.json"))->bytes, QByteArray("x"));
    }

    // Two threads writing and reading through one provider: each operation is whole, and the
    // folders they share are made once.
    void twoThreadsShareOneProvider()
    {
        const auto provider = make();
        // Both threads add to it, so a plain int would be a data race.
        std::atomic<int> failures = 0;
        const auto work = [&](const QString &prefix) {
            // An exception leaving a thread's function would end the whole test program, so it is
            // caught and counted as a failure here.
            try {
                for (int i = 0; i < 6; ++i) {
                    const QString path = QStringLiteral("items/%1/%2.json").arg(prefix).arg(i);
                    provider->write(path, prefix.toUtf8(), WriteCondition{WriteCondition::createOnly, {}});
                    if (provider->read(path)->bytes != prefix.toUtf8())
                        ++failures;
                }
            } catch (const std::exception &) {
                ++failures;
            }
        };
        std::unique_ptr<QThread> one(QThread::create(work, QStringLiteral("one")));
        std::unique_ptr<QThread> two(QThread::create(work, QStringLiteral("two")));
        one->start();
        two->start();
        // Both threads use the provider and the counter of this function by reference, so they are
        // waited for before the results are read, for up to two minutes each.
        QVERIFY(one->wait(120000));
        QVERIFY(two->wait(120000));
        QCOMPARE(failures.load(), 0);
        // Two threads with six files each; fewer would mean that one write was lost to the other.
        QCOMPARE(provider->list(QStringLiteral("items")).size(), std::size_t(12));
        // Velmora and items are needed by both threads at about the same moment, yet each may
        // appear once.
        QCOMPARE(fake.folders(),
                 (QStringList{"Velmora", "Velmora/items", "Velmora/items/one", "Velmora/items/two"}));
    }
};

VELM_TEST_GUILESS_MAIN(BoxProviderTest)

#include "tst_boxprovider.moc"

} // namespace tst_boxprovider
