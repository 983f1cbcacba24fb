// The Dropbox provider against a stand-in for Dropbox written from its API reference: paths and
// the header argument (held to Python's json), reads and writes under each condition, large files
// through upload sessions, listings and the change cursor, the account probe, removal, and
// Dropbox's refusals as storage errors.

#include "sync/providers/dropboxprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/dropboxfake.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>

namespace tst_dropboxprovider {

using namespace velm::sync;
using velm::testing::DropboxFake;
using velm::testing::FixedTokens;
using velm::testing::pathsOf;
using velm::testing::storageFailure;

namespace {

// Keeps the requests in the order the fake logged them, so a test can compare a whole exchange
// with one list. An extra, a missing or a reordered call then fails the comparison.
QStringList endpointsOf(const QList<QJsonObject> &requests)
{
    QStringList endpoints;
    for (const QJsonObject &request : requests)
        endpoints.append(request.value("endpoint").toString());
    return endpoints;
}

// Python's own ensure_ascii writing of each JSON text, one a line.
QList<QByteArray> pythonDumps(const QList<QByteArray> &texts)
{
    // One interpreter serves all texts, split at newlines. That works because compact JSON writes
    // a newline inside a string as an escape, so a text never spans two lines. sort_keys and the
    // bare separators match what QJsonObject gives: sorted keys and no spaces.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys\n"
                                 "for line in sys.stdin.read().split('\\n'):\n"
                                 "  if line:\n"
                                 "    print(json.dumps(json.loads(line), ensure_ascii=True, "
                                 "separators=(',', ':'), sort_keys=True))\n")});
    python.write(texts.join('\n') + '\n');
    // The script reads its input to the end before it prints anything. Without closing the channel
    // it would wait for more, and the wait below would run into its 30 seconds.
    python.closeWriteChannel();
    python.waitForFinished(30000);
    // Trimming drops the newline after the last print, which would otherwise become an extra empty
    // element and spoil the comparison of the lists.
    return python.readAllStandardOutput().trimmed().split('\n');
}

} // namespace

// One fake runs for the whole class and init() resets it before each test, so the tests can count
// requests and files from zero. Each test gets its provider from make(), arranges the fake's
// files, faults or settings, calls the provider, and then checks both the result and what reached
// the fake.
class DropboxProviderTest : public QObject {
    Q_OBJECT

    DropboxFake fake;
    // Shared with the provider made last, so that a test can see how often a token was asked for.
    // Each make() replaces it, and the count starts again with it.
    std::shared_ptr<FixedTokens> tokens;

    // The threshold is the size up to which a file goes up in a single request. Tests lower it to
    // 4096 or 16 bytes, so that small files take the upload session path.
    std::unique_ptr<DropboxStorageProvider> make(const QString &root = QStringLiteral("Notes"),
                                                 qint64 threshold = DropboxStorageProvider::defaultSessionThreshold)
    {
        tokens = std::make_shared<FixedTokens>(QStringLiteral("dropbox-token"));
        return fake.provider(tokens, root, threshold);
    }

private slots:
    void initTestCase()
    {
        // start() answers with the reason it failed, or an empty string. A failure here makes
        // QTest skip the test functions, which is right, since each of them needs the running
        // fake.
        const QString failed = fake.start(QStringLiteral(VELMORA_DROPBOX_FAKE));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // QTest calls this before each data row too, not only before each function. Tests that expect
    // an exact list of requests or files depend on it, as does a test that follows one with unused
    // faults.
    void init() { fake.control(QStringLiteral("reset")); }

    void remotePaths_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("remote");
        // Slashes around the root are dropped and a single one is put in front, so "/Notes/" and
        // "items/note/abc.json" join without a doubled slash. With neither a root nor a path the
        // result is the empty string, not "/", because that is how Dropbox's API names the top
        // folder.
        QTest::newRow("root with slashes") << "/Notes/" << "items/note/abc.json" << "/Notes/items/note/abc.json";
        QTest::newRow("app folder") << "" << "velm.json" << "/velm.json";
        QTest::newRow("app folder itself") << "" << "" << "";
        QTest::newRow("root itself") << "//Deep/Notes//" << "" << "/Deep/Notes";
    }

    void remotePaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, remote);
        QCOMPARE(make(root)->remotePath(path), remote);
    }

    void badPathsAreRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << "Notes" << "items/../velm.json";
        QTest::newRow("backslash") << "Notes" << "items\\a.json";
        QTest::newRow("leading slash") << "" << "/velm.json";
        QTest::newRow("empty segment") << "Notes" << "items//a.json";
        QTest::newRow("too long") << "Notes" << QString(513, u'a');
        // In this row and the next the path is a good one, so the refusal can only come from the
        // root.
        QTest::newRow("root climbs out") << "../x" << "velm.json";
        QTest::newRow("root with dot") << "Notes/./x" << "velm.json";
    }

    void badPathsAreRefusedBeforeAnyRequest()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        const auto provider = make(root);
        // Checks the message as well as the kind. Corrupt is also the kind for odd answers from
        // the server, and "path" alone shows that the path check was what refused.
        const auto refused = [&](const std::function<void()> &call) {
            const auto failure = storageFailure(call);
            return failure.kind == StorageError::corrupt && failure.message == QLatin1String("path");
        };
        QVERIFY(refused([&] { provider->read(path); }));
        QVERIFY(refused([&] { provider->write(path, "x", {}); }));
        QVERIFY(refused([&] { provider->list(path); }));
        // These calls take no path, so only a bad root can make them fail. In the table a dot in
        // the root marks just those rows. The call with a cursor is tried too: Dropbox continues a
        // listing from the cursor alone, so the root would not go out with that request and has to
        // be checked separately.
        if (root.contains(u'.')) {
            QVERIFY(refused([&] { provider->changes(std::nullopt); }));
            QVERIFY(refused([&] { provider->changes(QStringLiteral("AAEcursor")); }));
            QVERIFY(refused([&] { provider->removeRepository(); }));
            QVERIFY(refused([&] { provider->account(); }));
        }
        // Not even a token may be asked for, since asking can itself lead to work outside the
        // provider. The empty request log then shows that nothing was sent either.
        QCOMPARE(tokens->asked, 0);
        QVERIFY(fake.requests().isEmpty());
    }

    void headerArgumentMatchesPython()
    {
        const QList<QJsonObject> arguments{
            {{"path", QString::fromUtf8("/Notes/caf\xc3\xa9.json")}},
            {{"path", QString::fromUtf8("/Notes/\xf0\x9f\x98\x80 smile.json")}, {"mode", "add"}},
            {{"path", "/Notes/say \"hi\" \\ back\\slash"}, {"z", 1}, {"a", QJsonArray{true, false}}},
            {{"path", QString::fromUtf8("/\x7f\x01\t tab \xe2\x80\xa8 sep \xef\xbf\xbf")}},
        };
        QList<QByteArray> ours;
        QList<QByteArray> plain;
        for (const QJsonObject &argument : arguments) {
            ours.append(dropboxApiArg(argument));
            plain.append(QJsonDocument(argument).toJson(QJsonDocument::Compact));
        }
        QCOMPARE(ours, pythonDumps(plain));
        QCOMPARE(ours.at(0), QByteArray(R"({"path":"/Notes/caf\u00e9.json"})"));
        QCOMPARE(ours.at(1), QByteArray(R"({"mode":"add","path":"/Notes/\ud83d\ude00 smile.json"})"));
    }

    void headerOfARealUploadMatchesPython()
    {
        const auto provider = make();
        const QString path = QString::fromUtf8("items/caf\xc3\xa9 \"\xf0\x9f\x98\x80\".json");
        provider->write(path, "x", {});
        QVERIFY(provider->read(path));
        const QList<QJsonObject> requests = fake.requests();
        QCOMPARE(requests.size(), 2);
        // Covers the upload and the download. Python parses the header as it was sent and writes
        // it again; the same text must come back, which holds only if it was already pure ASCII,
        // compact and sorted.
        for (const QJsonObject &request : requests) {
            const QByteArray sent = request.value("arg").toString().toUtf8();
            QCOMPARE(QList<QByteArray>{sent}, pythonDumps({sent}));
        }
        // The server side decoded the escapes back to the real name. A header could be well formed
        // and still name another file, and this check would show it.
        QVERIFY(fake.files().contains(QString::fromUtf8("/Notes/items/caf\xc3\xa9 \"\xf0\x9f\x98\x80\".json")));
    }

    void writesFollowTheirCondition()
    {
        const auto provider = make();
        // The revision a write returns must be the one the server stored, because callers pass it
        // back as the condition of their next write.
        const QString first = provider->write("velm.json", "one", {WriteCondition::createOnly, {}});
        QCOMPARE(fake.files().value("/Notes/velm.json").toObject().value("rev").toString(), first);
        QCOMPARE(storageFailure([&] { provider->write("velm.json", "two", {WriteCondition::createOnly, {}}); }).kind,
                 int(StorageError::conflict));
        const QString second = provider->write("velm.json", "two", {WriteCondition::ifRevision, first});
        QVERIFY(second != first);
        // The second write replaced the revision in first, so this condition is out of date. The
        // conflict carries no detail: the provider does not name the current revision, and a
        // caller that wants it has to read the file.
        const auto stale = storageFailure([&] { provider->write("velm.json", "three", {WriteCondition::ifRevision, first}); });
        QCOMPARE(stale.kind, int(StorageError::conflict));
        QCOMPARE(stale.detail, std::optional<QString>());
        const QString third = provider->write("velm.json", "four", {WriteCondition::overwrite, {}});
        const std::optional<RemoteFile> back = provider->read("velm.json");
        QVERIFY(back);
        QCOMPARE(back->bytes, QByteArray("four"));
        QCOMPARE(back->revision, third);
        QCOMPARE(back->path, QString("velm.json"));

        const QList<QJsonObject> requests = fake.requests();
        const QJsonObject upload = requests.first();
        QCOMPARE(upload.value("base").toString(), QString("content"));
        QCOMPARE(upload.value("type").toString(), QString("application/octet-stream"));
        QCOMPARE(upload.value("auth").toString(), QString("Bearer dropbox-token"));
        // The commit as it goes over the wire for createOnly, which maps to the mode "add". With
        // autorename on, Dropbox would store a clashing file under another name instead of
        // reporting a conflict. strict_conflict makes it report one even when the contents are the
        // same.
        QCOMPARE(QJsonDocument::fromJson(upload.value("arg").toString().toUtf8()).object(),
                 (QJsonObject{{"autorename", false}, {"mode", QJsonObject{{".tag", "add"}}}, {"mute", true},
                              {"path", "/Notes/velm.json"}, {"strict_conflict", true}}));
    }

    void uploadRefusals_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // Summaries with a storage error of their own map to its kind and leave the message empty.
        // Others become corrupt and pass the summary on as the message, so
        // "path/malformed_path/.." arrives unchanged. With no summary the message is empty too.
        QTest::newRow("insufficient space") << "path/insufficient_space/.." << int(StorageError::quotaExceeded) << "";
        QTest::newRow("no write permission") << "path/no_write_permission/.." << int(StorageError::permissionDenied)
                                             << "";
        QTest::newRow("other") << "path/malformed_path/.." << int(StorageError::corrupt) << "path/malformed_path/..";
        QTest::newRow("no summary") << "" << int(StorageError::corrupt) << "";
    }

    void uploadRefusals()
    {
        QFETCH(QString, summary);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const auto provider = make();
        // The fault replaces the answer to the next upload, so the refusal comes from the faked
        // 409 and not from the state of the stored files.
        fake.fault("files/upload", 409, QJsonObject{{"error_summary", summary}});
        const auto failure = storageFailure([&] { provider->write("a.json", "x", {}); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("wait");
        // Only a 429 yields a wait: the header's 7 seconds, or 60 when the header is missing or
        // negative. The 503 row sends a 7 as well and still expects 0, so the header must not be
        // read for other statuses.
        QTest::newRow("429 without Retry-After") << 429 << "" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("429 with 7") << 429 << "7" << int(StorageError::rateLimited) << "" << 7.0;
        QTest::newRow("429 negative") << 429 << "-3" << int(StorageError::rateLimited) << "" << 60.0;
        QTest::newRow("503") << 503 << "7" << int(StorageError::unavailable) << "Dropbox 503" << 0.0;
        QTest::newRow("507") << 507 << "" << int(StorageError::quotaExceeded) << "" << 0.0;
        QTest::newRow("403") << 403 << "" << int(StorageError::permissionDenied) << "" << 0.0;
        QTest::newRow("400") << 400 << "" << int(StorageError::corrupt) << "Dropbox 400" << 0.0;
        QTest::newRow("409 on the account") << 409 << "" << int(StorageError::corrupt) << "Dropbox 409" << 0.0;
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QString, retryAfter);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(double, wait);
        const auto provider = make();
        QList<std::pair<QString, QString>> headers;
        // An empty column sends no header at all, which is the case the rows without a value are
        // about, rather than a header with an empty value.
        if (!retryAfter.isEmpty())
            headers.append({"Retry-After", retryAfter});
        // The body has the same summary for every status. On this endpoint the status alone
        // decides, so the 409 row expects "Dropbox 409" and not the summary, unlike the refused
        // uploads above.
        fake.fault("users/get_current_account", status, QJsonObject{{"error_summary", "too_many_requests/.."}}, headers);
        const auto failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.retryAfter, wait);
    }

    void revokeAnswers409AsCorrupt()
    {
        const auto provider = make();
        // Revoking also goes by the status alone: the summary "x/.." must not turn up in the
        // message.
        fake.fault("auth/token/revoke", 409, QJsonObject{{"error_summary", "x/.."}});
        const auto failure = storageFailure([&] { provider->revoke(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Dropbox 409"));
    }

    void reads()
    {
        const auto provider = make();
        // A missing file is an empty optional and not an error, so callers can test for a first
        // write without catching anything.
        QVERIFY(!provider->read("missing.json"));
        fake.put("/Notes/a.json", "bytes");
        // A 200 with a body but no Dropbox-API-Result header. The revision comes from that header,
        // so without it the bytes can't be handed over as a file.
        fake.fault("files/download", 200, {}, {}, 1, QByteArray("bytes"));
        auto failure = storageFailure([&] { provider->read("a.json"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("download metadata"));
        // A metadata header nested past the depth limit is no metadata.
        const QByteArray deep = QByteArray("{\"rev\":\"1\",\"x\":") + QByteArray(200, '[') + QByteArray(200, ']') + '}';
        // The object and its 200 arrays make 201 levels. The text is otherwise valid JSON with a
        // rev, so only the depth can be what gets it refused.
        fake.fault("files/download", 200, {}, {{"Dropbox-API-Result", QString::fromLatin1(deep)}}, 1, QByteArray("x"));
        failure = storageFailure([&] { provider->read("a.json"); });
        QCOMPARE(failure.message, QString("download metadata"));
        // Not every 409 on a download means that the file is missing. Read as missing, this one
        // would tell the caller there is no file at a path that is in use.
        fake.fault("files/download", 409, QJsonObject{{"error_summary", "path/not_file/.."}});
        failure = storageFailure([&] { provider->read("a.json"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("path/not_file/.."));
        QCOMPARE(provider->read("a.json")->bytes, QByteArray("bytes"));
    }

    // A download longer than its metadata says the file is comes from something else, and is
    // given up there; metadata without a size leaves the body as it comes.
    void aDownloadIsNoLongerThanItsMetadataSays()
    {
        const auto provider = make();
        fake.put("/Notes/a.json", "bytes");
        // The header promises 5 bytes and the body has 20, so the read fails instead of returning
        // either the whole body or its first part.
        fake.fault("files/download", 200, {}, {{"Dropbox-API-Result", R"({"rev":"1","size":5})"}}, 1,
                   QByteArray("bytes, and then some"));
        const auto failure = storageFailure([&] { provider->read("a.json"); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("too large"));
        fake.fault("files/download", 200, {}, {{"Dropbox-API-Result", R"({"rev":"1"})"}}, 1,
                   QByteArray("bytes, and then some"));
        QCOMPARE(provider->read("a.json")->bytes, QByteArray("bytes, and then some"));
        QCOMPARE(provider->read("a.json")->bytes, QByteArray("bytes"));
    }

    // A file read only for its first bytes (an encrypted repository's id file) is asked for with a
    // ranged download: a large one never comes down whole, a short or empty one reads as it is.
    void readHeadDownloadsOnlyTheFirstBytes()
    {
        const auto provider = make();
        const QByteArray id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
        // The id and its space are 37 bytes, and 1 << 18 repeats make about 9.7 million, far more
        // than the head asked for.
        fake.control(
            "put",
            {{"path", "/Notes/e1/repository"}, {"text", QString::fromLatin1(id + ' ')}, {"repeat", 1 << 18}});
        fake.control("sent");
        // The result may be one byte longer than the limit, which tells a caller that the file
        // goes on. Here the 65 bytes are the first 37-byte repeat and 28 bytes of the second.
        QCOMPARE(provider->readHead("e1/repository", 64), (id + ' ' + id + ' ' + id).left(65));
        QVERIFY(fake.control("sent").value("bytes").toInt() <= 65);
        fake.put("/Notes/e1/short", "short");
        QCOMPARE(provider->readHead("e1/short", 64), QByteArray("short"));
        // In HTTP no byte range of an empty file can be satisfied, so the server may answer this
        // differently from other files. The result must still be a present value with no bytes, as
        // opposed to the empty optional for a missing file.
        fake.put("/Notes/e1/empty", "");
        QCOMPARE(provider->readHead("e1/empty", 64), QByteArray(""));
        QVERIFY(provider->readHead("e1/empty", 64).has_value());
        QVERIFY(!provider->readHead("e1/missing", 64));
    }

    void listingsPageAndMapBackIntoTheRoot()
    {
        // Five files lie under the root, so with three entries a page the listing has to follow
        // the cursor at least once.
        fake.control("config", {{"page_size", 3}});
        // Dropbox compares paths without regard to case, so a file under "/notes" belongs to the
        // root "/Notes" and must be mapped back by length and not by an exact prefix. "/NotesMore"
        // shares the letters but not the folder and has to stay out.
        fake.put("/notes/items/note/B.json", "b");
        fake.put("/Notes/items/note/a.json", "a");
        fake.put("/Notes/velm.json", "v");
        fake.put("/Notes/.velm-check", "ok");
        fake.put("/Notes/items/.hidden/c.json", "c");
        fake.put("/Other/x.json", "x");
        fake.put("/NotesMore/y.json", "y");
        const auto provider = make(QStringLiteral("/Notes/"));
        const std::vector<RemoteEntry> all = provider->list(QString());
        // The order is by code units: "." before "n", and "B" before "a". Of the names with a
        // leading dot only the probe file is left out; a file in a hidden folder is listed.
        QCOMPARE(pathsOf(all), (QStringList{"items/.hidden/c.json", "items/note/B.json", "items/note/a.json",
                                            "velm.json"}));
        QCOMPARE(all.back().size, qint64(1));
        QCOMPARE(all.back().revision, fake.files().value("/Notes/velm.json").toObject().value("rev").toString());
        QCOMPARE(pathsOf(provider->list("items/note")), (QStringList{"items/note/B.json", "items/note/a.json"}));
        QVERIFY(provider->list("nothing/here").empty());
        QVERIFY(make(QStringLiteral("Absent"))->list(QString()).empty());
    }

    void hostileListingEntriesAreSkipped()
    {
        const auto provider = make();
        // Paths from a listing are later used as paths within the repository, so entries that
        // climb out, have an empty part or a backslash, or lie elsewhere are dropped. A file
        // without a rev or with a path that isn't a string goes too, as do folders. A deletion
        // needs no rev, but its path meets the same checks. One file and one deletion are left.
        const QJsonArray entries{
            QJsonObject{{".tag", "file"}, {"path_display", "/Notes/ok.json"}, {"rev", "1"}, {"size", 2}},
            QJsonObject{{".tag", "file"}, {"path_display", "/Notes/../escape.json"}, {"rev", "1"}},
            QJsonObject{{".tag", "file"}, {"path_display", "/Notes/a//b.json"}, {"rev", "1"}},
            QJsonObject{{".tag", "file"}, {"path_display", "/Notes/back\\slash"}, {"rev", "1"}},
            QJsonObject{{".tag", "file"}, {"path_display", "/Elsewhere/x.json"}, {"rev", "1"}},
            QJsonObject{{".tag", "file"}, {"path_display", "/Notes/norev.json"}},
            QJsonObject{{".tag", "file"}, {"path_display", 5}, {"rev", "1"}},
            QJsonObject{{".tag", "folder"}, {"path_display", "/Notes/items"}},
            QJsonObject{{".tag", "deleted"}, {"path_display", "/Notes/../gone.json"}},
            QJsonObject{{".tag", "deleted"}, {"path_display", "/Notes/gone.json"}},
        };
        fake.fault("files/list_folder/continue", 200,
                   QJsonObject{{"entries", entries}, {"cursor", "next"}, {"has_more", false}});
        const RemoteChanges changes = provider->changes(QStringLiteral("AAEcursor"));
        QCOMPARE(pathsOf(changes.entries), QStringList{"ok.json"});
        QCOMPARE(changes.entries.front().size, qint64(2));
        QCOMPARE(changes.removed, QStringList{"gone.json"});
        QCOMPARE(changes.cursor, QString("next"));
        QVERIFY(!changes.full);
    }

    // A listing is what Dropbox documents or nothing: taken for an empty page, a sign-in page
    // would end a removal with the repository still there, and a cursor that comes round again
    // would page forever.
    void listingsThatAreNoListingsAreRefused()
    {
        // With an empty root the repository is the app folder itself, so a removal has to start
        // from a listing. That makes a false empty listing harmful here.
        const auto provider = make(QString());
        provider->write("a.json", "a", {});
        provider->write("b.json", "b", {});
        fake.fault("files/list_folder", 200, {}, {{"Content-Type", "text/html"}}, 1,
                   QByteArray("<html>Sign in</html>"));
        auto failure = storageFailure([&] { provider->removeRepository(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Dropbox listing"));
        // Both files are still there, so the removal failed before it deleted anything.
        QCOMPARE(fake.files().keys(), (QStringList{"/a.json", "/b.json"}));

        fake.control("config", {{"page_size", 1}});
        // With one entry a page the real first page leads to a continuation. The faulty answers
        // then keep returning "AAEagain" with more to come, so the second of them repeats the
        // cursor it was asked with. Fifty are queued so that a loop would go on being fed.
        fake.fault("files/list_folder/continue", 200,
                   QJsonObject{{"entries", QJsonArray()}, {"cursor", "AAEagain"}, {"has_more", true}}, {},
                   50);
        failure = storageFailure([&] { provider->list(QString()); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("Dropbox cursor"));
        // Most of the fifty faults are still waiting. They have to go before the same provider can
        // show that it lists normally again after the failure.
        fake.control("config", {{"faults", QJsonArray()}});
        QCOMPARE(pathsOf(provider->list(QString())), (QStringList{"a.json", "b.json"}));
    }

    // An upload's answer is Dropbox's JSON: a proxy's page that happens to hold a "rev" is not.
    void uploadAnswersThatAreNotDropboxsAreRefused()
    {
        const auto provider = make();
        // The body alone would pass as a good answer, so the content type is what has to give it
        // away. Accepted, its rev would be kept as the revision of a file that Dropbox may never
        // have stored.
        fake.fault("files/upload", 200, {}, {{"Content-Type", "text/html"}}, 1,
                   QByteArray(R"({"rev":"0123456789a"})"));
        const auto failure = storageFailure([&] { provider->write("a.json", "a", {}); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("upload result"));
    }

    void changesFollowTheCursor()
    {
        fake.control("config", {{"page_size", 2}});
        const auto provider = make();
        provider->write("a.json", "a", {});
        provider->write("b.json", "b", {});
        provider->write("items/c.json", "c", {});
        // Without a cursor the answer is a full listing, gathered over several pages and marked as
        // full. Its cursor stands for the state after the last page, so the next call starts from
        // there.
        const RemoteChanges first = provider->changes(std::nullopt);
        QVERIFY(first.full);
        QCOMPARE(pathsOf(first.entries), (QStringList{"a.json", "b.json", "items/c.json"}));
        QVERIFY(!first.cursor.isEmpty());

        const RemoteChanges idle = provider->changes(first.cursor);
        QVERIFY(!idle.full);
        QVERIFY(idle.entries.empty());
        QVERIFY(idle.removed.isEmpty());

        fake.put("/Notes/d.json", "d");
        fake.control("remove", {{"path", "/Notes/a.json"}});
        fake.put("/Notes/b.json", "b2");
        fake.control("remove", {{"path", "/Notes/items"}});
        const RemoteChanges next = provider->changes(idle.cursor);
        QVERIFY(!next.full);
        // Changes keep the order in which they happened: "d.json" was put before "b.json", while a
        // full listing would sort them the other way round.
        QCOMPARE(pathsOf(next.entries), (QStringList{"d.json", "b.json"}));
        // Removing a folder reports the files in it and the folder itself. Dropbox's deletions do
        // not say whether the path was a file or a folder, so a caller has to accept a removed
        // path that it never knew as a file.
        QCOMPARE(next.removed, (QStringList{"a.json", "items/c.json", "items"}));

        // Once the cursor is refused, the provider starts again with a full listing. The full flag
        // is what tells the caller that known files absent from the entries are gone, since
        // removed stays empty.
        fake.control("expire");
        const RemoteChanges reset = provider->changes(next.cursor);
        QVERIFY(reset.full);
        QVERIFY(reset.removed.isEmpty());
        QCOMPARE(pathsOf(reset.entries), (QStringList{"b.json", "d.json"}));
    }

    void anEmptyCursorListsEverything()
    {
        const auto provider = make();
        provider->write("a.json", "a", {});
        // An empty string counts as no cursor, so a caller that stored nothing gets the full
        // listing and not an error.
        const RemoteChanges changes = provider->changes(QString());
        QVERIFY(changes.full);
        QCOMPARE(pathsOf(changes.entries), QStringList{"a.json"});
        QVERIFY(!changes.cursor.isEmpty());
    }

    void otherCursorFailuresPassThrough()
    {
        const auto provider = make();
        // Only an expired cursor may fall back to a full listing. Another failure must reach the
        // caller, who would otherwise see a costly new listing in place of the error.
        fake.fault("files/list_folder/continue", 409, QJsonObject{{"error_summary", "other/.."}});
        const auto failure = storageFailure([&] { provider->changes(QStringLiteral("AAEx")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("other/.."));
    }

    void accountProbes()
    {
        const auto provider = make();
        const ProviderAccount account = provider->account();
        QCOMPARE(account.label, QString("franz@example.com"));
        QCOMPARE(account.accountId, std::optional<QString>("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"));
        // Naming the account is not enough: the provider also writes "ok" to a small file and
        // reads it back, which proves the rights to do both. The file stays in the store
        // afterwards.
        QCOMPARE(fake.files().value("/Notes/.velm-check").toObject().value("text").toString(), QString("ok"));
        const QList<QJsonObject> requests = fake.requests();
        QCOMPARE(endpointsOf(requests),
                 (QStringList{"users/get_current_account", "files/upload", "files/download"}));
        // The account request carries no body and so no type.
        QCOMPARE(requests.first().value("type"), QJsonValue(QJsonValue::Null));
        QCOMPARE(requests.first().value("size").toInt(), 0);
        // The probe file never shows in a listing.
        QVERIFY(provider->list(QString()).empty());
    }

    void accountLabels_data()
    {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("id");
        // The label falls back from a non-empty email to the display name and then to "Dropbox".
        // In the second row the name is a string instead of an object and the id is a number; both
        // count as missing.
        QTest::newRow("display name") << QJsonObject{{"email", ""}, {"name", QJsonObject{{"display_name", "Franz"}}},
                                                     {"account_id", "dbid:1"}}
                                      << "Franz" << std::optional<QString>("dbid:1");
        QTest::newRow("neither") << QJsonObject{{"name", "Franz"}, {"account_id", 7}} << "Dropbox"
                                 << std::optional<QString>();
    }

    void accountLabels()
    {
        QFETCH(QJsonObject, me);
        QFETCH(QString, label);
        QFETCH(std::optional<QString>, id);
        fake.control("config", {{"me", me}});
        const ProviderAccount account = make()->account();
        QCOMPARE(account.label, label);
        QCOMPARE(account.accountId, id);
    }

    void aProbeReadBackWrongFails()
    {
        const auto provider = make();
        // The metadata is valid and gives no size, so the download itself succeeds. Only the
        // comparison of "no" with the "ok" that was written can fail.
        fake.fault("files/download", 200, {}, {{"Dropbox-API-Result", R"({"rev":"9"})"}}, 1, QByteArray("no"));
        const auto failure = storageFailure([&] { provider->account(); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("probe"));
    }

    void removeTheRootFolder()
    {
        const auto provider = make();
        provider->write("items/a.json", "a", {});
        fake.put("/Keep/b.json", "b");
        // A named root goes with one delete of the folder, whatever it holds. The second removal
        // sends its own delete and takes "not found" for success, which is why two are counted.
        provider->removeRepository();
        QCOMPARE(fake.files().keys(), QStringList{"/Keep/b.json"});
        // Gone already: done.
        provider->removeRepository();
        QCOMPARE(endpointsOf(fake.requests()).count("files/delete_v2"), 2);
    }

    void removeTheWholeAppFolder()
    {
        // The app folder can't be deleted itself, so its top entries go one by one: two files and
        // two folders, on two pages. The folders take their contents along, so "c.json" and
        // "d.json" need no delete of their own.
        fake.control("config", {{"page_size", 2}});
        fake.put("/a.json", "a");
        fake.put("/b.json", "b");
        fake.put("/items/c.json", "c");
        fake.put("/more/d.json", "d");
        const auto provider = make(QString());
        // One entry is gone by the time it is deleted.
        fake.fault("files/delete_v2", 409, QJsonObject{{"error_summary", "path_lookup/not_found/.."}});
        provider->removeRepository();
        const QJsonObject files = fake.files();
        QCOMPARE(files.size(), 1); // the one whose deletion was answered "not found"
        // Each page is deleted before the next is asked for. The delete answered "not found" does
        // not stop the loop, because an entry that is already gone is what the removal wants.
        QCOMPARE(endpointsOf(fake.requests()),
                 (QStringList{"files/list_folder", "files/delete_v2", "files/delete_v2",
                              "files/list_folder/continue", "files/delete_v2", "files/delete_v2"}));
        fake.control("remove", {{"path", files.keys().first()}});
        provider->removeRepository();
        QVERIFY(fake.files().isEmpty());
    }

    void revokeGivesTheTokenBack()
    {
        const auto provider = make();
        QVERIFY(provider->revoke());
        QVERIFY(fake.control("tokens").value("tokens").toArray().isEmpty());
    }

    // Above the threshold a file goes in 8 MiB chunks: the first with the session's start, the
    // last with its finish, which carries the same commit as a single upload.
    void largeFilesGoThroughASession_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("endpoints");
        QTest::addColumn<QList<int>>("sizes");
        const int chunk = int(DropboxStorageProvider::sessionChunkSize);
        const QString start = "files/upload_session/start";
        const QString append = "files/upload_session/append_v2";
        const QString finish = "files/upload_session/finish";
        // The threshold itself still counts as small. One byte more opens a session, where the
        // start already carries all 4097 bytes and the finish carries none but is still needed to
        // commit the file.
        QTest::newRow("at the threshold") << 4096 << QStringList{"files/upload"} << QList<int>{4096};
        QTest::newRow("one byte more") << 4097 << QStringList{start, finish} << QList<int>{4097, 0};
        QTest::newRow("two chunks") << 2 * chunk << QStringList{start, finish} << QList<int>{chunk, chunk};
        // A middle chunk is what brings in an append: 16777217 bytes go as 8388608, 8388608 and 1.
        // With exactly two chunks the start and the finish are enough.
        QTest::newRow("two chunks and a byte")
            << 2 * chunk + 1 << QStringList{start, append, finish} << QList<int>{chunk, chunk, 1};
    }

    void largeFilesGoThroughASession()
    {
        QFETCH(int, size);
        QFETCH(QStringList, endpoints);
        QFETCH(QList<int>, sizes);
        const auto provider = make(QStringLiteral("Notes"), 4096);
        QByteArray bytes(size, Qt::Uninitialized);
        // The product passes the range of an int after about 271,000 bytes, and the larger rows
        // have some 16 million, so it is calculated in 64 bits.
        for (int i = 0; i < size; ++i)
            bytes[i] = char((qint64(i) * 7919) >> 3);
        const QString revision = provider->write("blobs/big", bytes, {});
        const QList<QJsonObject> requests = fake.requests();
        QCOMPARE(endpointsOf(requests), endpoints);
        QList<int> sent;
        for (const QJsonObject &request : requests)
            sent.append(request.value("size").toInt());
        QCOMPARE(sent, sizes);
        const QJsonObject stored = fake.files().value("/Notes/blobs/big").toObject();
        QCOMPARE(stored.value("rev").toString(), revision);
        QCOMPARE(stored.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // A single upload has its commit fields at the top of the argument, so only the session
        // rows have a "commit" object to look into.
        if (endpoints.size() > 1) {
            const QJsonObject commit =
                QJsonDocument::fromJson(requests.last().value("arg").toString().toUtf8()).object().value("commit").toObject();
            QCOMPARE(commit, (QJsonObject{{"autorename", false}, {"mode", QJsonObject{{".tag", "add"}}}, {"mute", true},
                                          {"path", "/Notes/blobs/big"}, {"strict_conflict", true}}));
        }
    }

    void sessionsKeepEveryCondition()
    {
        // A threshold of 16 sends the files of 100 and 200 bytes through sessions. The condition
        // travels with the finish, so a conflict shows up only after the bytes have gone up, and
        // the read that follows checks that the old contents are still in place.
        const auto provider = make(QStringLiteral("Notes"), 16);
        const QByteArray one(100, 'a');
        const QByteArray two(200, 'b');
        const QString first = provider->write("big", one, {WriteCondition::createOnly, {}});
        QCOMPARE(storageFailure([&] { provider->write("big", two, {WriteCondition::createOnly, {}}); }).kind,
                 int(StorageError::conflict));
        QCOMPARE(storageFailure([&] { provider->write("big", two, {WriteCondition::ifRevision, "0000"}); }).kind,
                 int(StorageError::conflict));
        QCOMPARE(provider->read("big")->bytes, one);
        const QString second = provider->write("big", two, {WriteCondition::ifRevision, first});
        QCOMPARE(provider->read("big")->bytes, two);
        const QString third = provider->write("big", one, {WriteCondition::overwrite, {}});
        QVERIFY(third != second);
        const std::optional<RemoteFile> back = provider->read("big");
        QCOMPARE(back->bytes, one);
        QCOMPARE(back->revision, third);
        // Without this check the test could pass through plain uploads and say nothing about
        // sessions.
        for (const QJsonObject &request : fake.requests()) {
            if (request.value("endpoint") == QLatin1String("files/upload"))
                QFAIL("a file above the threshold went up in one request");
        }
        fake.fault("files/upload_session/finish", 409, QJsonObject{{"error_summary", "path/insufficient_space/.."}});
        QCOMPARE(storageFailure([&] { provider->write("big", two, {WriteCondition::overwrite, {}}); }).kind,
                 int(StorageError::quotaExceeded));
        // The start succeeds but its answer names no session. With nothing to append to or finish,
        // the write has to stop there.
        fake.fault("files/upload_session/start", 200, QJsonObject{{"nothing", true}});
        const auto failure = storageFailure([&] { provider->write("big", two, {}); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QString("upload session"));
    }
};

VELM_TEST_GUILESS_MAIN(DropboxProviderTest)

#include "tst_dropboxprovider.moc"

} // namespace tst_dropboxprovider
