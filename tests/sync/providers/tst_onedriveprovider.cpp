// The OneDrive provider against a stand-in for Microsoft Graph's drive API written from its
// reference: item URLs (segments held to Python's quote), reads and writes under each condition,
// upload sessions, listings, the account check, removal, links that must not get the token, and
// the service's refusals as storage errors.

#include "sync/providers/onedriveprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/onedrivefake.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>

namespace tst_onedriveprovider {

using namespace velm::sync;
using velm::testing::FixedTokens;
using velm::testing::OneDriveFake;
using velm::testing::pathsOf;
using velm::testing::storageFailure;

namespace {

// The bytes depend on the index alone: the same size gives the same content, and a shorter result
// is the start of a longer one. Byte 1 is 7919 >> 5 = 247; byte 2 is 15838 >> 5 = 494, cut to 238
// in its eight bits. The index has 64 bits because the product outgrows 32 at the sizes used here.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 5);
    return bytes;
}

} // namespace

class OneDriveProviderTest : public QObject {
    Q_OBJECT

    OneDriveFake fake;
    // Replaced by each make(), so `asked` belongs to the provider made last.
    std::shared_ptr<FixedTokens> tokens;

    std::unique_ptr<OneDriveStorageProvider> make(const QString &root = QStringLiteral("Repo"))
    {
        tokens = std::make_shared<FixedTokens>(QStringLiteral("onedrive-token"));
        return fake.provider(tokens, root);
    }

    // The requests of the method whose path matches.
    QList<QJsonObject> requestsTo(const QList<QJsonObject> &requests, const QString &method, const QString &pattern)
    {
        QList<QJsonObject> found;
        // Anchored at both ends, so the pattern must cover the whole path: "/dl/.*" finds
        // downloads and not an item path with that text inside it. The query is logged apart and
        // takes no part in the match.
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
        for (const QJsonObject &request : requests) {
            if (request.value("method").toString() == method &&
                expression.match(request.value("path").toString()).hasMatch())
                found.append(request);
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        const QString failed = fake.start(QStringLiteral(VELMORA_ONEDRIVE_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Qt calls this before each data row as well as each plain test, so the counts of files and
    // requests start afresh.
    void init() { fake.control(QStringLiteral("reset")); }

    void itemUrls_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("url");
        QTest::newRow("application folder") << "" << "" << "" << "me/drive/special/approot";
        // Slashes around the root are dropped, so "//" is the same as no root and the address
        // needs no colons.
        QTest::newRow("its children") << "//" << "" << "/children" << "me/drive/special/approot/children";
        // A path below the application folder stands between two colons, and the suffix follows
        // the second. The space becomes %20 while the slashes between segments stay.
        QTest::newRow("under a root") << "/Repo/" << "items/a b.json" << "/content"
                                      << "me/drive/special/approot:/Repo/items/a%20b.json:/content";
        QTest::newRow("root alone") << "Repo/Deep" << "" << "" << "me/drive/special/approot:/Repo/Deep:";
    }

    void itemUrls()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, suffix);
        QFETCH(QString, url);
        const auto provider = make(root);
        // Without FullyEncoded, toString() would show the %20 as a space and the comparison would
        // miss the encoding.
        QCOMPARE(provider->itemUrl(path, suffix).toString(QUrl::FullyEncoded), fake.graph().toString() + url);
    }

    void segmentsAreEncodedAsPythonQuotes()
    {
        // The names hold accented letters and an emoji as UTF-8, a bare percent sign, characters
        // with a meaning in URLs, and the four marks that stay as they are. None may hold a line
        // break, since the script takes one name a line.
        const QStringList names{QString::fromUtf8("caf\xc3\xa9 100%.json"),
                                QString::fromUtf8("\xf0\x9f\x98\x80 a+b&c=d#e?f:g;h'i\"j.json"),
                                QStringLiteral("~tilde_under-dash.dot"), QStringLiteral("[x] (y) {z} @!$*,")};
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import sys, urllib.parse\n"
                                                           "for line in sys.stdin.read().split('\\n'):\n"
                                                           "  if line:\n"
                                                           "    print(urllib.parse.quote(line, safe=''))\n")});
        python.write(names.join(u'\n').toUtf8() + '\n');
        // The script reads until its input ends; with the channel left open it would go on waiting
        // until the 30 seconds below ran out.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(30000));
        const QList<QByteArray> quoted = python.readAllStandardOutput().trimmed().split('\n');
        // Checked before the loop, which uses one index for both lists.
        QCOMPARE(quoted.size(), names.size());
        const auto provider = make(QString::fromUtf8("R\xc3\xa9po"));
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray url = provider->itemUrl(names.at(i), QString()).toEncoded();
            // The accented letter in the root becomes its two UTF-8 bytes, %C3%A9, and the closing
            // colon shows that nothing follows the name.
            QVERIFY2(url.endsWith("approot:/R%C3%A9po/" + quoted.at(i) + ':'), url.constData());
            // The stand-in refuses any other encoding, so a round trip proves it too.
            provider->write(names.at(i), names.at(i).toUtf8(), {});
            QCOMPARE(provider->read(names.at(i))->bytes, names.at(i).toUtf8());
        }
        // As many files as names, so no two names ended up at the same item.
        QCOMPARE(pathsOf(provider->list(QString())).size(), names.size());
    }

    // The first five rows have a bad path under a good root, the last two a bad root with a good
    // path. The test tells them apart by the dot in the root.
    void badPathsAreRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty segment") << "Repo" << "items//a.json";
        QTest::newRow("dot") << "Repo" << "./a.json";
        QTest::newRow("dot dot") << "Repo" << "items/../../a.json";
        QTest::newRow("backslash") << "Repo" << "items\\a.json";
        // Slashes around a root are trimmed, but one at the start of a path is refused, even under
        // an empty root.
        QTest::newRow("leading slash") << "" << "/a.json";
        QTest::newRow("root climbs out") << "../x" << "a.json";
        QTest::newRow("root with a dot") << "Repo/./x" << "a.json";
    }

    void badPathsAreRefusedBeforeAnyRequest()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        const auto provider = make(root);
        const auto refused = [&](const std::function<void()> &call) {
            const auto failure = storageFailure(call);
            return failure.kind == StorageError::corrupt && failure.message == QLatin1String("path");
        };
        QVERIFY(refused([&] { provider->read(path); }));
        QVERIFY(refused([&] { provider->write(path, "x", {}); }));
        // Five million bytes are more than the 4194304 that go in one request, so the upload
        // session's way is held to the same check.
        QVERIFY(refused([&] { provider->write(path, patterned(5000000), {}); }));
        QVERIFY(refused([&] { provider->list(path); }));
        // These calls take no path, so a bad root is the one thing they can be refused for here.
        // With a good root they would send requests.
        if (root.contains(u'.')) {
            QVERIFY(refused([&] { provider->account(); }));
            QVERIFY(refused([&] { provider->changes(std::nullopt); }));
            QVERIFY(refused([&] { provider->removeRepository(); }));
        }
        // The check comes even before the token is asked for, so a bad path costs neither a token
        // nor a request.
        QCOMPARE(tokens->asked, 0);
        QVERIFY(fake.requests().isEmpty());
    }

    // A write returns the file's new eTag as its revision, and ifRevision holds while that is the
    // current one: once "two" is written, `first` is stale. A condition that fails is reported as
    // a conflict.
    void writesFollowTheirCondition()
    {
        const auto provider = make();
        const QString first = provider->write("velm.json", "one", {WriteCondition::createOnly, {}});
        QCOMPARE(fake.files().value("Repo/velm.json").toObject().value("eTag").toString(), first);
        QCOMPARE(storageFailure([&] { provider->write("velm.json", "two", {WriteCondition::createOnly, {}}); }).kind,
                 int(StorageError::conflict));
        const QString second = provider->write("velm.json", "two", {WriteCondition::ifRevision, first});
        QCOMPARE(storageFailure([&] { provider->write("velm.json", "x", {WriteCondition::ifRevision, first}); }).kind,
                 int(StorageError::conflict));
        // The file is gone: a replace of a revision is a conflict too.
        QCOMPARE(storageFailure([&] { provider->write("gone.json", "x", {WriteCondition::ifRevision, first}); }).kind,
                 int(StorageError::conflict));
        const QString third = provider->write("velm.json", "three", {WriteCondition::overwrite, {}});
        QVERIFY(third != second);
        const std::optional<RemoteFile> back = provider->read("velm.json");
        QCOMPARE(back->bytes, QByteArray("three"));
        QCOMPARE(back->revision, third);

        // In order: create, refused create, replace, stale replace, replace of the missing file,
        // overwrite. The refused ones are in the log too, as it is the service that judges the
        // condition.
        const QList<QJsonObject> puts = requestsTo(fake.requests(), "PUT", ".*/content");
        QCOMPARE(puts.size(), 6);
        // createOnly travels in the query. A replace carries its revision in the If-Match header
        // instead, as index 2 shows, and an overwrite has neither.
        QCOMPARE(puts.at(0).value("query").toString(), QString("@microsoft.graph.conflictBehavior=fail"));
        QCOMPARE(puts.at(0).value("ifMatch"), QJsonValue(QJsonValue::Null));
        QCOMPARE(puts.at(2).value("query").toString(), QString());
        QCOMPARE(puts.at(2).value("ifMatch").toString(), first);
        QCOMPARE(puts.at(5).value("query").toString(), QString());
        QCOMPARE(puts.at(5).value("ifMatch"), QJsonValue(QJsonValue::Null));
        QCOMPARE(puts.at(5).value("type").toString(), QString("application/octet-stream"));
    }

    void uploadSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("ranges");
        // 4 * 1024 * 1024 = 4194304 bytes is the largest size that goes in one PUT. An empty list
        // of ranges stands for "no session".
        QTest::newRow("4 MiB in one request") << qint64(4194304) << QStringList{};
        QTest::newRow("a byte more in a session") << qint64(4194305) << QStringList{"bytes 0-4194304/4194305"};
        // Chunks are 10 MiB, 10485760 bytes, and the last takes the 5 MiB left over. Ranges count
        // from zero and include their last byte, so the final one ends at 26214399.
        QTest::newRow("25 MiB in three chunks")
            << qint64(26214400)
            << QStringList{"bytes 0-10485759/26214400", "bytes 10485760-20971519/26214400",
                           "bytes 20971520-26214399/26214400"};
    }

    void uploadSizes()
    {
        QFETCH(qint64, size);
        QFETCH(QStringList, ranges);
        const auto provider = make();
        const QByteArray bytes = patterned(size);
        // An empty condition works like createOnly: the session body checked below asks for
        // "fail".
        const QString etag = provider->write("blobs/big", bytes, {});
        const QList<QJsonObject> requests = fake.requests();
        // Chunks go to the session's own address under /up/, which keeps them apart from the
        // one-request uploads to /content.
        const QList<QJsonObject> chunks = requestsTo(requests, "PUT", "/up/.*");
        QStringList sent;
        for (const QJsonObject &chunk : chunks) {
            sent.append(chunk.value("range").toString());
            QCOMPARE(chunk.value("auth"), QJsonValue(QJsonValue::Null)); // chunks carry no token
        }
        QCOMPARE(sent, ranges);
        QCOMPARE(requestsTo(requests, "PUT", ".*:/content").size(), ranges.isEmpty() ? 1 : 0);
        if (!ranges.isEmpty()) {
            const QList<QJsonObject> sessions = requestsTo(requests, "POST", ".*:/createUploadSession");
            QCOMPARE(sessions.size(), 1);
            QCOMPARE(QJsonDocument::fromJson(sessions.first().value("body").toString().toUtf8()).object(),
                     (QJsonObject{{"item", QJsonObject{{"@microsoft.graph.conflictBehavior", "fail"}}}}));
        }
        // The hash covers the stored file as a whole, so a chunk lost, doubled or out of place
        // would show.
        const QJsonObject stored = fake.files().value("Repo/blobs/big").toObject();
        QCOMPARE(stored.value("eTag").toString(), etag);
        QCOMPARE(stored.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    void sessionsKeepEveryCondition()
    {
        const auto provider = make();
        // Both sizes are just above the limit for one request, so each write opens a session. The
        // contents differ by one last byte, enough to tell which of them was stored.
        const QByteArray one = patterned(4194305);
        const QByteArray two = patterned(4194306);
        const QString first = provider->write("big", one, {WriteCondition::createOnly, {}});
        QCOMPARE(storageFailure([&] { provider->write("big", two, {WriteCondition::createOnly, {}}); }).kind,
                 int(StorageError::conflict));
        QCOMPARE(storageFailure([&] { provider->write("big", two, {WriteCondition::ifRevision, "\"{x},9\""}); }).kind,
                 int(StorageError::conflict));
        const QString second = provider->write("big", two, {WriteCondition::ifRevision, first});
        QCOMPARE(provider->read("big")->bytes, two);
        const QString third = provider->write("big", one, {WriteCondition::overwrite, {}});
        QVERIFY(third != second);
        QCOMPARE(provider->read("big")->bytes, one);
        // In order: create, refused create, replace of an unknown revision, replace, overwrite.
        // The condition goes with the request that opens the session, as If-Match and in the body.
        const QList<QJsonObject> sessions = requestsTo(fake.requests(), "POST", ".*:/createUploadSession");
        QCOMPARE(sessions.size(), 5);
        QCOMPARE(sessions.at(3).value("ifMatch").toString(), first);
        QVERIFY(sessions.at(3).value("body").toString().contains("replace"));
        QCOMPARE(sessions.at(4).value("ifMatch"), QJsonValue(QJsonValue::Null));
        // A 404 on the session request of a replace is not read as a conflict.
        const auto failure = storageFailure([&] { provider->write("missing", one, {WriteCondition::ifRevision, first}); });
        // A small write with the same condition on a missing file reports a conflict; here the
        // service's own code comes through.
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive 404 itemNotFound"));
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("wait");
        // In Graph's error answers the code sits inside an "error" object.
        const auto code = [](const QString &text) { return QJsonValue(QJsonObject{{"error", QJsonObject{{"code", text}}}}); };
        // A readable Retry-After is taken as seconds: "7" gives 7.0. When it is missing, not a
        // number or below zero, the wait is 60. The message stays empty for a rate limit.
        QTest::newRow("503 with 7") << 503 << QJsonValue() << "7" << int(StorageError::rateLimited) << "" << 7.0;
        QTest::newRow("503 without") << 503 << QJsonValue() << "" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("429 unreadable") << 429 << QJsonValue() << "soon" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("429 negative") << 429 << QJsonValue() << "-1" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("502") << 502 << QJsonValue() << "" << int(StorageError::unavailable) << "OneDrive 502" << 0.0;
        QTest::newRow("403") << 403 << QJsonValue() << "" << int(StorageError::permissionDenied) << "" << 0.0;
        QTest::newRow("507") << 507 << QJsonValue() << "" << int(StorageError::quotaExceeded) << "" << 0.0;
        // The dash, the space and the exclamation mark are taken out, which leaves "itemNotFound".
        QTest::newRow("code cleaned") << 404 << code("item-Not Found!") << "" << int(StorageError::corrupt)
                                      << "OneDrive 404 itemNotFound" << 0.0;
        // A code of 60 letters is cut to 48.
        QTest::newRow("code cut") << 400 << code(QString(60, u'x')) << "" << int(StorageError::corrupt)
                                  << "OneDrive 400 " + QString(48, u'x') << 0.0;
        // Letters and digits of other scripts stay, as does the underscore; the emoji and the
        // angle brackets go, so <b> leaves "b". The expected string is split before that "b"
        // because C++ would read it as one more digit of the hex escape.
        QTest::newRow("code of other scripts")
            << 400 << code(QString::fromUtf8("\xc3\xa9t\xc3\xa9_\xd9\xa3\xf0\x9f\x98\x80<b>")) << "" << int(StorageError::corrupt)
            << QString::fromUtf8("OneDrive 400 \xc3\xa9t\xc3\xa9_\xd9\xa3" "b") << 0.0;
        // A code outside the "error" object is not used, so the message ends with the status.
        QTest::newRow("no error") << 404 << QJsonValue(QJsonObject{{"code", "x"}}) << "" << int(StorageError::corrupt)
                                  << "OneDrive 404" << 0.0;
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, retryAfter);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(double, wait);
        const auto provider = make();
        QList<std::pair<QString, QString>> headers;
        // No header at all is a case of its own, apart from one with a bad value.
        if (!retryAfter.isEmpty())
            headers.append({"Retry-After", retryAfter});
        fake.fault("PUT", ".*:/Repo/a.json:/content", status, body, headers);
        const auto failure = storageFailure([&] { provider->write("a.json", "x", {}); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.retryAfter, wait);
    }

    void reads()
    {
        const auto provider = make();
        // A missing file is an empty optional and not an error.
        QVERIFY(!provider->read("missing.json"));
        fake.put("Repo/folder/a.json", "a");
        // The folder exists but can't be read as a file, which is an error and not the empty
        // answer of a missing one.
        auto failure = storageFailure([&] { provider->read("folder"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("item metadata"));
        const std::optional<RemoteFile> file = provider->read("folder/a.json");
        QCOMPARE(file->bytes, QByteArray("a"));
        QCOMPARE(file->revision, fake.files().value("Repo/folder/a.json").toObject().value("eTag").toString());
        // A read takes two requests, the item's metadata and then the download address it names.
        // The folder was refused after the first, so one download is logged.
        const QList<QJsonObject> downloads = requestsTo(fake.requests(), "GET", "/dl/.*");
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(downloads.first().value("auth"), QJsonValue(QJsonValue::Null));
        // Gone between the metadata and the download.
        fake.fault("GET", "/dl/.*", 404);
        // The result is the same as for a file that was missing from the start.
        QVERIFY(!provider->read("folder/a.json"));
        // A download without the token is refused like any other answer.
        fake.fault("GET", "/dl/.*", 401, QJsonObject{{"error", QJsonObject{{"code", "unauthenticated"}}}});
        failure = storageFailure([&] { provider->read("folder/a.json"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive 401 unauthenticated"));
        // A download address that is no web address is never fetched.
        fake.fault("GET", ".*:/Repo/folder/a.json:", 200,
                   QJsonObject{{"eTag", "1"}, {"@microsoft.graph.downloadUrl", "file:///etc/passwd"}});
        // The status is 200 and the eTag is there, so the address alone makes the metadata
        // unusable.
        failure = storageFailure([&] { provider->read("folder/a.json"); });
        QCOMPARE(failure.message, QString("item metadata"));
        // A body longer than the item says it is comes from something else.
        fake.fault("GET", "/dl/.*", 200, {}, {}, 1, QByteArray("a, and then some"));
        // a.json holds one byte and this body sixteen.
        failure = storageFailure([&] { provider->read("folder/a.json"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("too large"));
    }

    // A file read only for its first bytes (an encrypted repository's id file) is asked for with a
    // ranged download: a large one never comes down whole, a short or empty one reads as it is.
    void readHeadDownloadsOnlyTheFirstBytes()
    {
        const auto provider = make();
        const QByteArray id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
        // 37 characters repeated 1 << 18 = 262144 times make about 9.7 million bytes, so a whole
        // download could not pass the check of the bytes sent.
        fake.control(
            "put",
            {{"path", "Repo/e1/repository"}, {"text", QString::fromLatin1(id + ' ')}, {"repeat", 1 << 18}});
        fake.control("sent");
        // The result has one byte more than the 64 asked for, which tells a longer file from one
        // that ends there.
        QCOMPARE(provider->readHead("e1/repository", 64), (id + ' ' + id + ' ' + id).left(65));
        QVERIFY(fake.control("sent").value("bytes").toInt() <= 65);
        fake.put("Repo/e1/short", "short");
        QCOMPARE(provider->readHead("e1/short", 64), QByteArray("short"));
        fake.put("Repo/e1/empty", "");
        // An empty file gives a value without bytes, a missing one gives no value. Comparing with
        // the optional itself keeps the two apart.
        QCOMPARE(provider->readHead("e1/empty", 64), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!provider->readHead("e1/missing", 64));
        // The download address still never gets the token.
        const QList<QJsonObject> downloads = requestsTo(fake.requests(), "GET", "/dl/.*");
        // With an empty list the loop below would pass without checking anything.
        QVERIFY(!downloads.isEmpty());
        for (const QJsonObject &download : downloads)
            QCOMPARE(download.value("auth"), QJsonValue(QJsonValue::Null));
    }

    void listings()
    {
        // Repo has four children here and they come two a page, so the listing is whole only if
        // next links are followed.
        fake.control("config", {{"page_size", 2}});
        fake.put("Repo/b.json", "b");
        fake.put("Repo/.velm-check", "ok");
        fake.put("Repo/.hidden/c.json", "c");
        fake.put("Repo/items/note/a.json", "a");
        fake.put("Repo/items/note/B.json", "B");
        fake.put("Repo/items/task/x.json", "x");
        fake.put("Elsewhere/y.json", "y");
        const auto provider = make();
        const std::vector<RemoteEntry> all = provider->list(QString());
        // Sorted by character code, so "B" comes before "a"; the change feed keeps its own order
        // instead. The file in the hidden folder is listed, while .velm-check and the tree outside
        // Repo are not.
        QCOMPARE(pathsOf(all), (QStringList{".hidden/c.json", "b.json", "items/note/B.json", "items/note/a.json",
                                            "items/task/x.json"}));
        QCOMPARE(all.at(1).size, qint64(1));
        QCOMPARE(all.at(1).revision, fake.files().value("Repo/b.json").toObject().value("eTag").toString());
        // Paths stay relative to the provider's root, not to the folder asked for.
        QCOMPARE(pathsOf(provider->list("items/note")), (QStringList{"items/note/B.json", "items/note/a.json"}));
        // A missing folder and, below, a missing root both give an empty list and no error.
        QVERIFY(provider->list("nothing").empty());
        QVERIFY(make("Absent")->list(QString()).empty());
    }

    void hostileChildrenAreSkipped()
    {
        const auto provider = make();
        // After the good file come a step up, a slash, a backslash, an empty name, a missing eTag,
        // a number for a name and a folder called "..". They are skipped one by one, so the good
        // file beside them still comes through.
        const QJsonArray value{
            QJsonObject{{"name", "ok.json"}, {"eTag", "1"}, {"size", 3}},
            QJsonObject{{"name", ".."}, {"eTag", "1"}},
            QJsonObject{{"name", "a/b.json"}, {"eTag", "1"}},
            QJsonObject{{"name", "back\\slash"}, {"eTag", "1"}},
            QJsonObject{{"name", ""}, {"eTag", "1"}},
            QJsonObject{{"name", "noetag.json"}},
            QJsonObject{{"name", 5}, {"eTag", "1"}},
            QJsonObject{{"name", ".."}, {"folder", QJsonObject()}},
        };
        fake.fault("GET", ".*approot:/Repo:/children", 200, QJsonObject{{"value", value}});
        const std::vector<RemoteEntry> entries = provider->list(QString());
        QCOMPARE(pathsOf(entries), QStringList{"ok.json"});
        QCOMPARE(entries.front().size, qint64(3));
        // One request in all, so the folder called ".." was not entered.
        QCOMPARE(fake.requests().size(), 1);
    }

    // A folder that holds itself as a child, again and again, ends where no path can go deeper.
    void endlessFoldersEnd()
    {
        const auto provider = make(QString());
        fake.fault("GET", ".*/children", 200,
                   QJsonObject{{"value", QJsonArray{QJsonObject{{"name", "d"}, {"folder", QJsonObject()}}}}}, {}, 1000);
        QVERIFY(provider->list(QString()).empty());
        // One request for the root and one for each of 256 levels below it. The fault could answer
        // 1000, so it is the provider's own limit that ends the walk.
        QCOMPARE(fake.requests().size(), 257);
    }

    void nextLinksElsewhereNeverGetTheToken_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("another host name") << "http://localhost:%1/v1.0/me/drive/items/x/children";
        QTest::newRow("another port") << "http://127.0.0.1:1/v1.0/me/drive/items/x/children";
        QTest::newRow("https elsewhere") << "https://graph.example.net/v1.0/me/drive/items/x/children";
        QTest::newRow("with user") << "http://user@127.0.0.1:%1/v1.0/me/drive/items/x/children";
        // Not a page to follow, and no sign that the listing is complete either.
        QTest::newRow("a file on this PC") << "file:///etc/passwd";
        QTest::newRow("no address") << "";
    }

    void nextLinksElsewhereNeverGetTheToken()
    {
        QFETCH(QString, link);
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        fake.fault("GET", ".*approot:/Repo:/children", 200,
                   QJsonObject{{"value", QJsonArray()},
                               {"@odata.nextLink", link.contains("%1") ? link.arg(fake.port()) : link}});
        // The call fails rather than return what it has: the page was empty, and passing it on
        // would look like an empty folder.
        const auto failure = storageFailure([&] { provider->list(QString()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive link"));
        QCOMPARE(fake.requests().size(), 1);
        // The one token was for the first page; none was asked for on behalf of the link.
        QCOMPARE(tokens->asked, 1);
    }

    void aRepeatedChildrenLinkEnds()
    {
        const auto provider = make();
        // The first page and the page at this link both name it as the next. It is fetched once
        // and refused when it comes up again, so there are two requests though the fault could
        // answer five.
        const QString link = fake.base() + "/v1.0/me/drive/special/approot:/Repo:/children?again";
        fake.fault("GET", ".*approot:/Repo:/children", 200,
                   QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", link}}, {}, 5);
        const auto failure = storageFailure([&] { provider->list(QString()); });
        QCOMPARE(failure.message, QString("OneDrive link"));
        QCOMPARE(fake.requests().size(), 2);
    }

    void accountProbes()
    {
        const auto provider = make();
        fake.put("Repo/keep.json", "k");
        // account() does more than read the profile: it also writes a small check file to the root
        // and reads it back. The file is still there afterwards, and listings leave it out.
        const ProviderAccount account = provider->account();
        QCOMPARE(account.label, QString("megan@example.com"));
        QCOMPARE(account.accountId, std::optional<QString>("48d31887-5fad-4d73-a9f5-3c356e68a038"));
        QCOMPARE(fake.files().value("Repo/.velm-check").toObject().value("text").toString(), QString("ok"));
        QCOMPARE(pathsOf(provider->list(QString())), QStringList{"keep.json"});
    }

    void accountLabels_data()
    {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("id");
        // An empty mail counts as none, so the principal name becomes the label.
        QTest::newRow("principal name") << QJsonObject{{"mail", ""}, {"userPrincipalName", "m@x"}, {"id", "1"}} << "m@x"
                                        << std::optional<QString>("1");
        // With neither name the label falls back to "OneDrive". The id here is a number and not a
        // string, so the account has none.
        QTest::newRow("neither") << QJsonObject{{"mail", QJsonValue::Null}, {"id", 2}} << "OneDrive"
                                 << std::optional<QString>();
    }

    void accountLabels()
    {
        QFETCH(QJsonObject, me);
        QFETCH(QString, label);
        QFETCH(std::optional<QString>, id);
        fake.control("config", {{"me", me}});
        // The application folder is there without any file put first; a named root that is missing
        // would fail the account check.
        const ProviderAccount account = make(QString())->account();
        QCOMPARE(account.label, label);
        QCOMPARE(account.accountId, id);
    }

    void accountStepsNameTheirFailure()
    {
        auto provider = make();
        fake.fault("GET", "/v1.0/me", 500);
        auto failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::unavailable));
        // The step's name is added after the error's own text.
        QCOMPARE(failure.message, QString("OneDrive 500, account"));

        // The root folder is never made before its step.
        provider = make("Absent");
        failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive 404 itemNotFound, app folder"));
        // Nothing was written, not even the check file, because the step before it had failed.
        QVERIFY(fake.files().isEmpty());

        provider = make();
        fake.put("Repo/keep.json", "k");
        // "no" is as long as the "ok" that was written, so its size gives nothing away and the
        // comparison of the content has to catch it.
        fake.fault("GET", "/dl/.*", 200, {}, {}, 1, QByteArray("no"));
        failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("probe, reading"));

        fake.fault("PUT", ".*/content", 429, {}, {{"Retry-After", "5"}});
        failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::rateLimited));
        // A rate limit passes through without a step's name and keeps its wait.
        QCOMPARE(failure.message, QString());
        QCOMPARE(failure.retryAfter, 5.0);
    }

    void removeWithARoot()
    {
        const auto provider = make();
        fake.put("Repo/a.json", "a");
        fake.put("Repo/items/b.json", "b");
        fake.put("Other/c.json", "c");
        provider->removeRepository();
        // The root goes with everything in it, and the folder beside it stays.
        QCOMPARE(fake.files().keys(), QStringList{"Other/c.json"});
        QVERIFY(!fake.control("tree").value("folders").toArray().contains("Repo"));
        // Nothing left: nothing to do.
        provider->removeRepository();
        // The second call finds no root and ends on that look, without a DELETE.
        QCOMPARE(fake.requests().last().value("method").toString(), QString("GET"));
    }

    void removeTheApplicationFolderPageByPage()
    {
        fake.control("config", {{"page_size", 2}});
        for (const char *name : {"a.json", "b.json", "c.json", "d/e.json", "f/g.json"})
            fake.put(QString::fromLatin1(name), "x");
        const auto provider = make(QString());
        fake.fault("DELETE", "/v1.0/me/drive/items/.*", 404);
        provider->removeRepository();
        QCOMPARE(fake.files().size(), 1); // the one answered "not found" was counted as gone
        const QList<QJsonObject> requests = fake.requests();
        // One DELETE for each child of the application folder: three files and two folders, which
        // take their contents with them.
        QCOMPARE(requestsTo(requests, "DELETE", ".*").size(), 5);
        // Five children at two a page are read as 2 + 2 + 1.
        QCOMPARE(requestsTo(requests, "GET", ".*children.*").size(), 3);
        // The item left behind goes in a second run, so a removal can be repeated until nothing is
        // left.
        provider->removeRepository();
        QVERIFY(fake.files().isEmpty());
        QVERIFY(fake.control("tree").value("folders").toArray().isEmpty());
    }

    void revokeHasNothingToGiveBack() { QVERIFY(!make()->revoke()); }

    // A page of children is Graph's JSON object with its "value" array: taken for an empty
    // folder, a sign-in page would hide the repository's files from a listing and end a removal
    // with the repository still there.
    void childrenThatAreNoListingAreRefused()
    {
        const auto provider = make();
        provider->write("items/a.json", "a", {});
        const QByteArray page("<html>Sign in</html>");
        // The status is 200, so the answer has to be judged by what it holds.
        fake.fault("GET", ".*/children", 200, {}, {{"Content-Type", "text/html"}}, 1, page);
        auto failure = storageFailure([&] { provider->list(QString()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive listing"));
        // This answer is JSON, but an object without the "value" array is refused in the same way.
        fake.fault("GET", ".*/children", 200,
                   QJsonObject{{"error", QJsonObject{{"code", "generalException"}}}});
        failure = storageFailure([&] { provider->removeRepository(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("OneDrive listing"));
        QVERIFY(fake.files().contains("Repo/items/a.json"));
        // Both faults are used up by now, and the same provider lists as usual: the refusals left
        // nothing behind in it.
        QCOMPARE(pathsOf(provider->list(QString())), QStringList{"items/a.json"});
    }

    // The answer to an upload is Graph's JSON; a proxy's page that holds the same text is not.
    void uploadAnswersThatAreNotJsonAreRefused()
    {
        const auto provider = make();
        // The body alone would read as a proper answer with an eTag to return as the revision, so
        // the content type is what decides.
        fake.fault("PUT", ".*/content", 201, {}, {{"Content-Type", "text/html"}}, 1,
                   QByteArray(R"({"eTag":"x"})"));
        const auto failure = storageFailure([&] { provider->write("a.json", "a", {}); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("upload"));
    }
};

VELM_TEST_GUILESS_MAIN(OneDriveProviderTest)

#include "tst_onedriveprovider.moc"

} // namespace tst_onedriveprovider
