/*
 * Tests the runner that works through a stored queue of image downloads, using a real library
 * database, a fake fetcher and a clock that the test moves by hand. A pass hands the due requests
 * to the fetcher, a few at a time, and reports the outcomes together once all of them are settled.
 * The fake holds each completion until the test answers it, so the test decides the order and
 * result of downloads without an event loop. The checks then compare the reported outcomes with
 * the rows left in the queue and the pictures in the library.
 */
#include "jobs/remoteimages.h"
#include "jobs/webimages.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace tst_remoteimagerunner {

namespace {

using velm::storage::RemoteImageError;
using velm::storage::RemoteImageFetcher;
using velm::storage::RemoteImageOutcome;
using velm::storage::RemoteImageResult;
using velm::storage::RemoteImageRunner;
using velm::store::RemoteImageRequest;

// The clock's first value, in milliseconds. A fixed start lets the tests compare due times
// exactly.
constexpr qint64 start = 1'700'000'000'000;

// Encodes a real picture, 3 pixels wide and 2 high, because the library reads the image itself
// before it stores one.
QByteArray pictureBytes(const char *format)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Answers in the test's time: every fetch waits until the test answers it. Addresses starting
// with "refused" are not allowed.
class FakeFetcher : public RemoteImageFetcher {
public:
    // A download that has begun and waits for the test: its address and the completion to run.
    struct Call {
        QUrl url;
        Done done;
    };

    std::optional<QUrl> allowedUrl(const QString &text) const override
    {
        if (text.startsWith(QLatin1String("refused")))
            return std::nullopt;
        return QUrl(text);
    }

    // Only records the call, so a completion never runs inside fetch(). The highest number of open
    // downloads is taken right after the append, when the list is at its longest.
    void fetch(const QUrl &url, Done done) override
    {
        waiting.append({url, std::move(done)});
        ++calls;
        mostInFlight = std::max(mostInFlight, int(waiting.size()));
    }

    // index refers to the list as it is now, and the list shrinks with each answer, so calling
    // answer(0) twice settles two different downloads.
    void answer(int index, RemoteImageError error, const QByteArray &bytes = pictureBytes("PNG"),
                velm::webimages::ImageKind kind = velm::webimages::ImageKind::png)
    {
        // The call leaves the list before its completion runs, because the completion can start
        // further downloads, which append to the same list.
        const Call call = waiting.takeAt(index);
        RemoteImageResult result;
        result.error = int(error);
        result.url = call.url;
        // With an error, the bytes, kind and status keep their defaults, so a failed download
        // carries no picture.
        if (error == RemoteImageError::none) {
            result.bytes = bytes;
            result.kind = int(kind);
            result.httpStatus = 200;
        }
        call.done(result);
    }

    QList<Call> waiting;
    int calls = 0;
    int mostInFlight = 0;
};

// Turns a pass's outcomes into id:kind pairs, so one comparison covers ids, kinds and order. In
// the expected texts 0 is a stored picture, 1 a failure, 2 a retry later and 3 a request dropped
// without a download.
QString outcomeText(const std::vector<RemoteImageOutcome> &outcomes)
{
    QStringList parts;
    for (const RemoteImageOutcome &outcome : outcomes)
        parts.append(outcome.id + QLatin1Char(':') + QString::number(outcome.kind));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Each test gets its own library, fetcher and runner. No test runs the event loop, so the due
// timer never fires here: the tests read its interval, move the clock and call wake() themselves.
class TestRemoteImageRunner : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fourInFlightOneEmission();
    void wakesDuringAPassGiveOneMore();
    void storedOrDroppedWithoutDownload();
    void failedOrNotYetDueUntouched();
    void transientFailuresBackOff();
    void otherFailuresGiveUpAtOnce_data();
    void otherFailuresGiveUpAtOnce();
    void storedUnderTheKindsExtension();
    void notAnImageToTheLibrary();
    void dueTimer();
    void comingOnlineStartsAPass();
    void unreadableQueue();
    void resultThatCannotBeSaved();
    void resourceThatCannotBeStored();
    void vanishedFetcherRefusesEverything();

private:
    RemoteImageRequest queue(const QString &id, const QString &source, int attempts = 0, qint64 notBefore = start,
                             bool failed = false);
    QString idFor(int number) const;
    void referInNote(const QString &id);
    std::vector<RemoteImageRequest> queued() const;
    void breakMeta();
    void mendMeta();

    QTemporaryDir dir;
    // Numbers the database files, so each test opens a new one in the shared folder and sees no
    // rows from the test before.
    int opened = 0;
    // The runner is built on the other two, so it comes last here and goes first in cleanup().
    std::unique_ptr<velm::store::Library> library;
    std::unique_ptr<FakeFetcher> fetcher;
    std::unique_ptr<RemoteImageRunner> runner;
    // The runner reads this through a lambda, so an assignment moves its time at once.
    qint64 now = start;
    // One element for each emission, holding the complete list of that pass.
    QList<std::vector<RemoteImageOutcome>> emissions;
};

void TestRemoteImageRunner::init()
{
    now = start;
    emissions.clear();
    library = velm::store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
    fetcher = std::make_unique<FakeFetcher>();
    runner = std::make_unique<RemoteImageRunner>(*library, fetcher.get(), [this] { return now; });
    connect(runner.get(), &RemoteImageRunner::outcomes, this,
            [this](const std::vector<RemoteImageOutcome> &outcomes) { emissions.append(outcomes); });
}

// The runner uses both other objects and must go first. Downloads still unanswered disappear with
// the fake, and their completions never run.
void TestRemoteImageRunner::cleanup()
{
    runner.reset();
    fetcher.reset();
    library.reset();
}

// Pads the number to twelve decimal digits, so idFor(7) ends in 000000000007 and the ids sort in
// the order of their numbers.
QString TestRemoteImageRunner::idFor(int number) const
{
    return QStringLiteral("019b2a6e-0000-7000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

// Writes to the store without waking the runner, so the test chooses when a pass sees the request.
// Saving an id that is already queued replaces its row, which dueTimer() relies on. The returned
// copy can be compared with what the store holds later.
RemoteImageRequest TestRemoteImageRunner::queue(const QString &id, const QString &source, int attempts,
                                                qint64 notBefore, bool failed)
{
    RemoteImageRequest request;
    request.id = id;
    request.source = source;
    request.attempts = attempts;
    request.notBefore = notBefore;
    request.failed = failed;
    // Grows by a millisecond with each request already in the queue: the first gets start - 1000,
    // the second start - 999.
    request.createdAt = start - 1000 + qint64(queued().size());
    library->saveRemoteImageRequests({request});
    return request;
}

// Links the id to a new note directly in the table, as the picture itself isn't stored yet. A
// request that was tried before is dropped by the next pass if no note refers to it, so tests that
// expect a second try need this.
void TestRemoteImageRunner::referInNote(const QString &id)
{
    const QString note = library->createNote(library->defaultNotebookId(), QStringLiteral("Pictures")).id;
    velm::store::execute(library->database(),
                         QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"), {note, id});
}

std::vector<RemoteImageRequest> TestRemoteImageRunner::queued() const
{
    return velm::store::remoteImageRequests(*library);
}

// With the table renamed, both reading the queue and saving a request fail, yet the rows survive.
// queued() can't be used either until mendMeta() has run.
void TestRemoteImageRunner::breakMeta()
{
    velm::store::execute(library->database(), QStringLiteral("ALTER TABLE app_meta RENAME TO held_meta"));
}

void TestRemoteImageRunner::mendMeta()
{
    velm::store::execute(library->database(), QStringLiteral("ALTER TABLE held_meta RENAME TO app_meta"));
}

// Ten requests share four places. Each answer frees one, and the runner fills it within the same
// call while requests remain.
void TestRemoteImageRunner::fourInFlightOneEmission()
{
    for (int k = 0; k < 10; ++k)
        queue(idFor(k), QStringLiteral("https://e.org/%1.png").arg(k));
    runner->wake();
    QCOMPARE(fetcher->waiting.size(), 4);
    // Answered out of order, one at a time: the pass keeps four going until the queue runs dry.
    while (!fetcher->waiting.isEmpty()) {
        QVERIFY(fetcher->waiting.size() <= 4);
        // Checked before every answer, the last one included, so the single emission can only have
        // come from the final answer.
        QVERIFY(emissions.isEmpty());
        // The newest download is answered first, so the runner can't depend on results arriving in
        // the order of the requests.
        fetcher->answer(int(fetcher->waiting.size()) - 1, RemoteImageError::none);
    }
    QCOMPARE(fetcher->calls, 10);
    QCOMPARE(fetcher->mostInFlight, 4);
    QCOMPARE(emissions.size(), 1);
    QCOMPARE(emissions[0].size(), size_t(10));
    for (int k = 0; k < 10; ++k) {
        QVERIFY(library->resource(idFor(k)));
        QCOMPARE(library->resource(idFor(k))->kind, QStringLiteral("image"));
    }
    for (const RemoteImageOutcome &outcome : emissions[0])
        QCOMPARE(outcome.kind, int(RemoteImageOutcome::stored));
    QVERIFY(queued().empty());
}

// Wakes during a pass are remembered but not counted: three of them lead to one further pass,
// which begins when the current one ends.
void TestRemoteImageRunner::wakesDuringAPassGiveOneMore()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    runner->wake();
    QCOMPARE(fetcher->calls, 1);
    queue(idFor(2), QStringLiteral("https://e.org/2.png"));
    runner->wake();
    runner->wake();
    runner->wake();
    QCOMPARE(fetcher->calls, 1);
    fetcher->answer(0, RemoteImageError::none);
    // The one further pass started at once and found the second request.
    QCOMPARE(fetcher->calls, 2);
    queue(idFor(3), QStringLiteral("https://e.org/3.png"));
    fetcher->answer(0, RemoteImageError::none);
    // The third request was queued without a wake, so the end of the second pass starts nothing
    // and the request stays in the queue.
    QCOMPARE(fetcher->calls, 2);
    QCOMPARE(emissions.size(), 2);
    QCOMPARE(queued().size(), size_t(1));
}

// Four requests cover the choice made before a download. The first two are settled from the
// library alone, and only the last two reach the fetcher.
void TestRemoteImageRunner::storedOrDroppedWithoutDownload()
{
    // Already stored by another road.
    QBuffer buffer;
    buffer.setData(pictureBytes("PNG"));
    buffer.open(QIODevice::ReadOnly);
    library->addResource(buffer, QStringLiteral("a.png"), QString(), idFor(1), QString());
    queue(idFor(1), QStringLiteral("https://e.org/1.png"), 2);
    // Tried before, and no note uses it any more.
    queue(idFor(2), QStringLiteral("https://e.org/2.png"), 1);
    // Tried before and still used.
    queue(idFor(3), QStringLiteral("https://e.org/3.png"), 1);
    referInNote(idFor(3));
    // Never tried, and no note saved with it yet.
    queue(idFor(4), QStringLiteral("https://e.org/4.png"), 0);
    bool completed = false;
    runner->runOnce([&completed](const std::vector<RemoteImageOutcome> &) { completed = true; });
    QCOMPARE(fetcher->calls, 2);
    QCOMPARE(fetcher->waiting[0].url, QUrl(QStringLiteral("https://e.org/3.png")));
    QCOMPARE(fetcher->waiting[1].url, QUrl(QStringLiteral("https://e.org/4.png")));
    // The completion waits for the two open downloads, although the first two requests are already
    // settled.
    QVERIFY(!completed);
    fetcher->answer(0, RemoteImageError::none);
    fetcher->answer(0, RemoteImageError::none);
    QVERIFY(completed);
    QCOMPARE(emissions.size(), 1);
    // The picture that was already there counts as stored, although nothing was downloaded for it.
    QCOMPARE(outcomeText(emissions[0]),
             QStringList({idFor(1) + ":0", idFor(2) + ":3", idFor(3) + ":0", idFor(4) + ":0"}).join(' '));
    QVERIFY(queued().empty());
    QVERIFY(!library->resource(idFor(2)));
}

// With nothing due, runOnce() completes before it returns, with an empty list, and no signal is
// emitted.
void TestRemoteImageRunner::failedOrNotYetDueUntouched()
{
    const RemoteImageRequest failed = queue(idFor(1), QStringLiteral("https://e.org/1.png"), 3, start, true);
    const RemoteImageRequest later = queue(idFor(2), QStringLiteral("https://e.org/2.png"), 1, start + 1);
    // The second request has been tried once, so without a note it would be dropped when due and
    // the fetch at the end would never start.
    referInNote(idFor(2));
    std::optional<std::vector<RemoteImageOutcome>> result;
    runner->runOnce([&result](const std::vector<RemoteImageOutcome> &outcomes) { result = outcomes; });
    QVERIFY(result);
    QVERIFY(result->empty());
    QVERIFY(emissions.isEmpty());
    QCOMPARE(fetcher->calls, 0);
    // Whole rows are compared, so a pass that changed only a counter or a time would be noticed
    // too.
    QCOMPARE(queued(), (std::vector<RemoteImageRequest>{failed, later}));
    // The request is due exactly at its notBefore time, not a millisecond after it.
    now = start + 1;
    runner->wake();
    QCOMPARE(fetcher->calls, 1);
}

// Follows one request through eight transient failures: seven are followed by a wait, and the
// eighth ends in failure. Each round checks the outcome, the saved row and the timer.
void TestRemoteImageRunner::transientFailuresBackOff()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    referInNote(idFor(1));
    // Runs the first pass and also switches the due timer on, which wake() alone doesn't do.
    runner->start();
    // Seconds to wait after each failure, growing from one minute to an hour and then staying
    // there. The first failure at time now makes the request due at now + 60,000 ms. There are
    // seven entries because nothing follows the eighth failure.
    const QList<int> waits{60, 300, 900, 3600, 3600, 3600, 3600};
    for (int attempt = 1; attempt <= 8; ++attempt) {
        QCOMPARE(fetcher->waiting.size(), 1);
        fetcher->answer(0, RemoteImageError::transient);
        QCOMPARE(emissions.size(), attempt);
        const RemoteImageOutcome outcome = emissions.last().at(0);
        const std::vector<RemoteImageRequest> saved = queued();
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved[0].attempts, attempt);
        if (attempt < 8) {
            QCOMPARE(outcome.kind, int(RemoteImageOutcome::retryLater));
            QVERIFY(!saved[0].failed);
            QCOMPARE(saved[0].notBefore, now + waits[attempt - 1] * 1000LL);
            QCOMPARE(runner->dueTimerInterval(), std::optional<int>(waits[attempt - 1] * 1000));
            // One millisecond early nothing happens; on time the next try starts.
            now = saved[0].notBefore - 1;
            runner->wake();
            QCOMPARE(fetcher->waiting.size(), 0);
            now = saved[0].notBefore;
            runner->wake();
        } else {
            QCOMPARE(outcome.kind, int(RemoteImageOutcome::failed));
            QVERIFY(saved[0].failed);
            // The outcome carries the request as it was saved, with the new count and the failed
            // flag, not as it was when the pass began.
            QCOMPARE(outcome.request, saved[0]);
            QCOMPARE(runner->dueTimerInterval(), std::nullopt);
        }
    }
    QCOMPARE(fetcher->calls, 8);
}

void TestRemoteImageRunner::otherFailuresGiveUpAtOnce_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("attempts");
    QTest::newRow("not an image") << "https://e.org/a.png" << int(RemoteImageError::notAnImage) << 0;
    QTest::newRow("too large") << "https://e.org/a.png" << int(RemoteImageError::tooLarge) << 0;
    QTest::newRow("refused by the fetcher") << "https://e.org/a.png" << int(RemoteImageError::refused) << 0;
    QTest::newRow("too many redirects") << "https://e.org/a.png" << int(RemoteImageError::tooManyRedirects) << 0;
    QTest::newRow("failed") << "https://e.org/a.png" << int(RemoteImageError::failed) << 0;
    // Starts with three attempts and still fails at once, so the kind of error decides here and
    // not the number of tries.
    QTest::newRow("failed after transient ones") << "https://e.org/a.png" << int(RemoteImageError::failed) << 3;
    // The fake's allowedUrl() turns this one down, so no download begins. The -1 tells the test
    // that there is nothing to answer.
    QTest::newRow("address not allowed") << "refused://e.org/a.png" << -1 << 0;
}

void TestRemoteImageRunner::otherFailuresGiveUpAtOnce()
{
    QFETCH(QString, source);
    QFETCH(int, error);
    QFETCH(int, attempts);
    queue(idFor(1), source, attempts);
    referInNote(idFor(1));
    runner->wake();
    // Answering when nothing is waiting would take an element from an empty list.
    if (error >= 0)
        fetcher->answer(0, RemoteImageError(error));
    QCOMPARE(fetcher->calls, error >= 0 ? 1 : 0);
    QCOMPARE(emissions.size(), 1);
    const RemoteImageOutcome outcome = emissions[0].at(0);
    QCOMPARE(outcome.kind, int(RemoteImageOutcome::failed));
    const std::vector<RemoteImageRequest> saved = queued();
    QCOMPARE(saved.size(), size_t(1));
    QVERIFY(saved[0].failed);
    // A refused address counts as an attempt as well, even though nothing was fetched.
    QCOMPARE(saved[0].attempts, attempts + 1);
    QCOMPARE(outcome.request, saved[0]);
    // Given up for good: later passes leave it alone.
    runner->wake();
    QCOMPARE(fetcher->calls, error >= 0 ? 1 : 0);
}

// The address ends in .png and has a query, while the bytes are a JPEG. The stored name keeps
// photo, drops the query and takes its extension from the detected kind.
void TestRemoteImageRunner::storedUnderTheKindsExtension()
{
    queue(idFor(1), QStringLiteral("https://e.org/pics/photo.png?size=large"));
    runner->wake();
    fetcher->answer(0, RemoteImageError::none, pictureBytes("JPEG"), velm::webimages::ImageKind::jpeg);
    const std::optional<velm::store::Resource> stored = library->resource(idFor(1));
    QVERIFY(stored);
    QCOMPARE(stored->filename, QStringLiteral("photo.jpeg"));
    QCOMPARE(stored->mimeType, QStringLiteral("image/jpeg"));
    // The width set in pictureBytes(), so the library did read the image.
    QCOMPARE(stored->pixelWidth, 3);
}

void TestRemoteImageRunner::notAnImageToTheLibrary()
{
    // The fetcher's sniffer saw a PNG signature; the library reads the rest and disagrees.
    queue(idFor(1), QStringLiteral("https://e.org/a.png"));
    runner->wake();
    // The fetch reports success and a PNG but hands over no bytes, so it is the library that has
    // to reject the picture, and the request must end as failed.
    fetcher->answer(0, RemoteImageError::none, QByteArray(), velm::webimages::ImageKind::png);
    QCOMPARE(emissions.size(), 1);
    QCOMPARE(emissions[0].at(0).kind, int(RemoteImageOutcome::failed));
    QVERIFY(!library->resource(idFor(1)));
}

// The same id is saved again and again, each time with another due time or state, and the timer
// must follow the latest row after each wake.
void TestRemoteImageRunner::dueTimer()
{
    // Not started: no timer, whatever is queued.
    queue(idFor(1), QStringLiteral("https://e.org/1.png"), 1, start + 90'000);
    referInNote(idFor(1));
    runner->wake();
    QCOMPARE(runner->dueTimerInterval(), std::nullopt);
    runner->start();
    // The clock still stands at start, so the interval is the full distance to the due time.
    QCOMPARE(runner->dueTimerInterval(), std::optional<int>(90'000));
    // Never longer than a day.
    queue(idFor(1), QStringLiteral("https://e.org/1.png"), 1, start + 5 * 86'400'000LL);
    runner->wake();
    // Five days are 432,000,000 ms, and the cap is 86,400,000. An int of milliseconds ends at
    // about 24.8 days, so distant due times couldn't be passed on uncapped.
    QCOMPARE(runner->dueTimerInterval(), std::optional<int>(86'400'000));
    // A failed request sets no timer.
    queue(idFor(1), QStringLiteral("https://e.org/1.png"), 1, start, true);
    runner->wake();
    QCOMPARE(runner->dueTimerInterval(), std::nullopt);
    runner->stop();
    queue(idFor(1), QStringLiteral("https://e.org/1.png"), 1, start + 90'000);
    runner->wake();
    // After stop() a wake sets no timer, although a request is due in 90 seconds.
    QCOMPARE(runner->dueTimerInterval(), std::nullopt);
}

// Only Online starts a pass; a merely local connection doesn't. The runner was never started here,
// so the reaction doesn't depend on start().
void TestRemoteImageRunner::comingOnlineStartsAPass()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    runner->reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
    runner->reachabilityChanged(QNetworkInformation::Reachability::Local);
    QCOMPARE(fetcher->calls, 0);
    runner->reachabilityChanged(QNetworkInformation::Reachability::Online);
    QCOMPARE(fetcher->calls, 1);
}

void TestRemoteImageRunner::unreadableQueue()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    runner->start();
    QCOMPARE(fetcher->calls, 1);
    // Broken only after the download has begun, since a pass that couldn't read the queue would
    // have fetched nothing.
    breakMeta();
    // The download's result can't be saved, the next pass can't read the queue and the timer
    // can't learn the next due time: nothing escapes, and the timer tries again in a minute.
    fetcher->answer(0, RemoteImageError::transient);
    QVERIFY(emissions.isEmpty());
    QCOMPARE(runner->dueTimerInterval(), std::optional<int>(60'000));
    bool completed = false;
    // Becomes true only if the completion ran and its list was empty: a caller gets an answer even
    // when the queue can't be read.
    runner->runOnce([&completed](const std::vector<RemoteImageOutcome> &outcomes) { completed = outcomes.empty(); });
    QVERIFY(completed);
    mendMeta();
}

// One save fails in the middle of a pass while the other works. The failure must neither stop the
// pass nor lose the request.
void TestRemoteImageRunner::resultThatCannotBeSaved()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    queue(idFor(2), QStringLiteral("https://e.org/2.png"));
    // Only the second request needs a note. It will have one attempt when the next pass looks at
    // it, while the first still has none.
    referInNote(idFor(2));
    runner->start();
    QCOMPARE(fetcher->calls, 2);
    breakMeta();
    fetcher->answer(0, RemoteImageError::failed);
    // Mended while the second download is still open, so the same pass can save its result
    // normally.
    mendMeta();
    fetcher->answer(0, RemoteImageError::transient);
    // The first finished without an outcome and is untouched; the second was saved.
    QCOMPARE(emissions.size(), 1);
    QCOMPARE(outcomeText(emissions[0]), idFor(2) + ":2");
    std::vector<RemoteImageRequest> saved = queued();
    QCOMPARE(saved[0].attempts, 0);
    QVERIFY(!saved[0].failed);
    // It sits out passes for a minute, and the timer knows.
    QCOMPARE(runner->dueTimerInterval(), std::optional<int>(60'000));
    runner->wake();
    QCOMPARE(fetcher->calls, 2);
    now += 60'000;
    runner->wake();
    // Two downloads in the first pass and two in this one; the wake in between added none.
    QCOMPARE(fetcher->calls, 4);
    fetcher->answer(0, RemoteImageError::none);
    fetcher->answer(0, RemoteImageError::none);
    QVERIFY(library->resource(idFor(1)));
    QVERIFY(queued().empty());
}

void TestRemoteImageRunner::resourceThatCannotBeStored()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    runner->wake();
    // The table is renamed after the wake because a pass first looks whether the picture is
    // already stored. It gets its name back before the checks, which read the same table.
    velm::store::execute(library->database(), QStringLiteral("ALTER TABLE resources RENAME TO held_resources"));
    fetcher->answer(0, RemoteImageError::none);
    velm::store::execute(library->database(), QStringLiteral("ALTER TABLE held_resources RENAME TO resources"));
    // The store refused the picture: given up, not stored, nothing thrown.
    QCOMPARE(emissions.size(), 1);
    QCOMPARE(emissions[0].at(0).kind, int(RemoteImageOutcome::failed));
    QVERIFY(!library->resource(idFor(1)));
}

// The fetcher goes before the runner here, the reverse of cleanup(). The runner must notice that
// and not use a stale pointer: each request fails without a download, and the failure is saved.
void TestRemoteImageRunner::vanishedFetcherRefusesEverything()
{
    queue(idFor(1), QStringLiteral("https://e.org/1.png"));
    queue(idFor(2), QStringLiteral("https://e.org/2.png"));
    fetcher.reset();
    runner->wake();
    QCOMPARE(emissions.size(), 1);
    QCOMPARE(outcomeText(emissions[0]), idFor(1) + ":1 " + idFor(2) + ":1");
    for (const RemoteImageRequest &request : queued())
        QVERIFY(request.failed);
}

VELM_TEST_MAIN(TestRemoteImageRunner)

#include "tst_remoteimagerunner.moc"

} // namespace tst_remoteimagerunner
