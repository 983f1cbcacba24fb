/*
 * Checks the queue of remote images, which the library keeps as one JSON text per request in its
 * meta entries, under "remote-image/" and the id. Some tests write such entries by hand to see
 * what reading accepts; others save requests and compare both the stored text and what is read
 * back. Two more cover the sharded paths of files named by hash and the retrying of failed text
 * extraction, whose jobs refer to a file by its hash. A new database is opened before each test.
 */
#include "document/json.h"
#include "store/content/filetexts.h"
#include "store/core/library.h"
#include "store/content/remoteimages.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_remoteimagequeue {

using velm::store::Library;
using velm::store::RemoteImageRequest;

// QtTest calls init and cleanup around each test and each data row, so library is open in all of
// them and shares nothing with the one before.
class TestRemoteImageQueue : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the database is closed by the time its folder
    // is removed.
    std::unique_ptr<Library> library;
    int opened = 0;

    // Goes around saveRemoteImageRequests, which only takes whole requests, so that text it would
    // not write can be stored too.
    void putRaw(const QString &id, const QByteArray &value)
    {
        library->setMeta(QStringLiteral("remote-image/") + id, QString::fromUtf8(value));
    }

    // Gives the ids in the order the store returns them, so tests can check order and content at
    // once.
    QStringList readIds() const
    {
        QStringList ids;
        for (const RemoteImageRequest &request : velm::store::remoteImageRequests(*library))
            ids.append(request.id);
        return ids;
    }

private slots:
    // The counter gives l1.sqlite3, l2.sqlite3 and so on, because the folder is shared by all
    // tests and a reused name would bring back old entries.
    void init() { library = Library::open(dir.filePath(QStringLiteral("l%1.sqlite3").arg(++opened))); }
    void cleanup() { library.reset(); }

    void readingSkipsWhatIsNotARequest_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("read");
        // Written without its braces, which the first row adds. The object rows after it each
        // spoil a single part, so a rejected row points to the check that caught it.
        const QByteArray good =
            R"("attempts":0,"createdAt":5,"failed":false,"id":"x","notBefore":5,"source":"https://e.org/a.png")";
        QTest::newRow("request") << "{" + good + "}" << true;
        QTest::newRow("not JSON") << QByteArray("{oops") << false;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("empty source")
            << QByteArray(R"({"attempts":0,"createdAt":5,"failed":false,"id":"x","notBefore":5,"source":""})")
            << false;
        QTest::newRow("no attempts")
            << QByteArray(R"({"createdAt":5,"failed":false,"id":"x","notBefore":5,"source":"s"})") << false;
        QTest::newRow("text time")
            << QByteArray(
                   R"({"attempts":0,"createdAt":5,"failed":false,"id":"x","notBefore":"5","source":"s"})")
            << false;
        QTest::newRow("failed as number")
            << QByteArray(R"({"attempts":0,"createdAt":5,"failed":0,"id":"x","notBefore":5,"source":"s"})")
            << false;
        // A fractional count of attempts rejects the whole request, while fractional times are
        // accepted and cut, as optionalPartsAndTimes shows.
        QTest::newRow("fractional attempts")
            << QByteArray(
                   R"({"attempts":1.5,"createdAt":5,"failed":false,"id":"x","notBefore":5,"source":"s"})")
            << false;
    }

    void readingSkipsWhatIsNotARequest()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, read);
        putRaw(QStringLiteral("x"), value);
        QCOMPARE(readIds().size(), read ? 1 : 0);
        // Unreadable entries stay where they are.
        QCOMPARE(library->meta(QStringLiteral("remote-image/x")), QString::fromUtf8(value));
    }

    // Optional parts of the wrong type count as absent and do not spoil the request: alt is a
    // number and noteID is null here. Times lose their fraction towards zero, so 7.9 gives 7 and
    // -3.7 gives -3, where rounding down would give -4.
    void optionalPartsAndTimes()
    {
        putRaw(
            QStringLiteral("a"),
            R"({"alt":5,"attempts":2,"createdAt":7.9,"failed":true,"id":"a","notBefore":-3.7,"noteID":null,"source":"s"})");
        const std::vector<RemoteImageRequest> requests = velm::store::remoteImageRequests(*library);
        QCOMPARE(requests.size(), size_t(1));
        QVERIFY(!requests[0].alt);
        QVERIFY(!requests[0].noteId);
        QCOMPARE(requests[0].createdAt, qint64(7));
        QCOMPARE(requests[0].notBefore, qint64(-3));
        QCOMPARE(requests[0].attempts, 2);
        QVERIFY(requests[0].failed);
    }

    void savedRequestsReadBackInOrder()
    {
        RemoteImageRequest late;
        late.id = QStringLiteral("c");
        late.source = QStringLiteral("https://e.org/c.png");
        late.alt = QStringLiteral("C");
        late.noteId = QStringLiteral("n1");
        late.createdAt = 20;
        late.notBefore = 30;
        // Copies late and changes only some parts, so notBefore stays 30, as the stored text below
        // shows. attempts and failed are not set at all and are expected as 0 and false.
        RemoteImageRequest first = late;
        first.id = QStringLiteral("b");
        first.alt.reset();
        first.noteId.reset();
        first.createdAt = 10;
        RemoteImageRequest same = first;
        same.id = QStringLiteral("a");
        // Saved in the order c, b, a and expected back as a, b, c, so the reading order does not
        // depend on the order of saving.
        library->saveRemoteImageRequests({late, first, same});
        QCOMPARE(readIds(), (QStringList{"a", "b", "c"}));
        QCOMPARE(velm::store::remoteImageRequests(*library)[2], late);
        // Absent parts are left out of the stored text, not written as null.
        const char *written =
            R"({"attempts":0,"createdAt":10,"failed":false,"id":"b","notBefore":30,"source":"https://e.org/c.png"})";
        QCOMPARE(library->meta(QStringLiteral("remote-image/b")), QString::fromUtf8(written));
        QCOMPARE(library->meta(QStringLiteral("remote-image/c")),
                 QString::fromUtf8(velm::json::compact(late.toJson())));

        // Saving one request replaces it and leaves the others.
        late.attempts = 3;
        library->saveRemoteImageRequests({late});
        QCOMPARE(velm::store::remoteImageRequests(*library).size(), size_t(3));
        QCOMPARE(velm::store::remoteImageRequests(*library)[2].attempts, 3);
        library->removeRemoteImageRequest(QStringLiteral("b"));
        // Removing an id that is not in the queue does nothing and raises no error.
        library->removeRemoteImageRequest(QStringLiteral("never"));
        QCOMPARE(readIds(), (QStringList{"a", "c"}));
    }

    // The next due time is the smallest notBefore among the requests that have not failed. The
    // failed one has 5, the earliest of all, yet the answer is 400 and not 5; with only failed
    // requests, or none, there is no time at all.
    void nextDueSkipsFailedRequests()
    {
        QVERIFY(!velm::store::nextRemoteImageDue(*library));
        RemoteImageRequest given;
        given.id = QStringLiteral("g");
        given.source = QStringLiteral("s");
        given.notBefore = 5;
        given.failed = true;
        library->saveRemoteImageRequests({given});
        QVERIFY(!velm::store::nextRemoteImageDue(*library));
        RemoteImageRequest waiting = given;
        waiting.id = QStringLiteral("w");
        waiting.failed = false;
        waiting.notBefore = 900;
        RemoteImageRequest sooner = waiting;
        sooner.id = QStringLiteral("s");
        sooner.notBefore = 400;
        library->saveRemoteImageRequests({waiting, sooner});
        QCOMPARE(velm::store::nextRemoteImageDue(*library), std::optional<qint64>(400));
    }

    // A good name is 64 lower-case hex digits, and its first two name the subfolder: "aa..." in
    // "/t" gives "/t/aa/aa...". For the other names, and for an empty folder, the result is an
    // empty string.
    void thumbnailPaths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString hash(64, u'a');
        QTest::newRow("good") << "/t" << hash << "/t/aa/" + hash;
        QTest::newRow("upper case") << "/t" << QString(63, u'a') + "A"
                                    << "";
        QTest::newRow("short") << "/t" << QString(63, u'a') << "";
        // Three characters and 61 digits make 64, so the length is right and only a check of the
        // characters can refuse this name.
        QTest::newRow("climbing") << "/t"
                                  << "../" + QString(61, u'a') << "";
        QTest::newRow("no folder") << "" << hash << "";
    }

    void thumbnailPaths()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(velm::store::shardedPath(folder, name), expected);
    }

    void retryRequeuesOnlyFailedExtractions()
    {
        int wakes = 0;
        // The handler counts how often the job runner would be woken. It holds a reference to the
        // local wakes.
        velm::store::setJobWakeHandler([&] { ++wakes; });
        velm::store::execute(
            library->database(),
            QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                           "created_at) VALUES ('r', ?, 'a.pdf', 'application/pdf', 1, 'pdf', 'x')"),
            {QString(64, u'b')});
        // The file has no extraction job yet, so there is nothing to retry. The count of 1 further
        // down shows that this refusal woke nobody.
        QVERIFY(!library->retryTextExtraction(QStringLiteral("r")));
        // The job's subject is the hash of the file and not the resource's id. It must equal the
        // sha256 inserted above, or fileText would not find the failure.
        velm::store::execute(
            library->database(),
            QStringLiteral("INSERT INTO jobs (kind, subject, state, attempts, not_before, last_error, "
                           "created_at, updated_at) VALUES ('extract_text', ?, 'failed', 3, 'x', "
                           "'boom', 'x', 'x')"),
            {QString(64, u'b')});
        QCOMPARE(int(library->fileText(QStringLiteral("r"))->state), int(velm::store::FileTextState::failed));
        QVERIFY(library->retryTextExtraction(QStringLiteral("r")));
        QCOMPARE(wakes, 1);
        QCOMPARE(int(library->fileText(QStringLiteral("r"))->state),
                 int(velm::store::FileTextState::pending));
        // The first retry has made the job pending, so a second one finds nothing failed and
        // returns false.
        QVERIFY(!library->retryTextExtraction(QStringLiteral("r")));
        QVERIFY(!library->retryTextExtraction(QStringLiteral("unknown")));
        QVERIFY(!library->fileText(QStringLiteral("unknown")));
        // Cleared before the function ends, because the handler would otherwise outlive the
        // variable it refers to.
        velm::store::setJobWakeHandler({});
    }
};

VELM_TEST_MAIN(TestRemoteImageQueue)

#include "tst_remoteimagequeue.moc"

} // namespace tst_remoteimagequeue
