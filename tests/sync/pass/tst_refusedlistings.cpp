// Sync passes through Dropbox, Box, OneDrive and iCloud (their stand-ins beside the provider tests) while
// the service, or something in the way, answers a listing with what isn't one: a sign-in page, a
// body cut short, another shape, an error object, pages that go round in circles. Each pass ends
// soon with its error and leaves what the library knows of the repository as it was; once the
// answers are good again, the next pass costs what an idle pass costs and sends nothing.

#include "sync/pass/syncengine.h"
#include "sync/providers/boxprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/store/clockedlibrary.h"
#include "tests/sync/providers/boxfake.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/sync/providers/dropboxfake.h"
#include "tests/sync/providers/onedrivefake.h"
#include "tests/residentmemory.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <map>

namespace tst_refusedlistings {

using namespace velm;
using namespace velm::sync;
using testing::ClockedLibrary;

namespace {

// Served by portal() as raw bytes under a text/html type instead of as a JSON body. With status
// 200 the request itself counts as a success, so only a look at what came back can tell that this
// is no listing.
const QByteArray portalPage =
    QByteArrayLiteral("<!DOCTYPE html><html><head><title>Sign in to the hotel network</title></head>"
                      "<body><form action=\"/login\"><input name=\"room\"></form></body></html>");

// One answer given instead of the service's: to the requests `at` matches, `times` over.
QJsonObject answer(const QString &at, const QJsonValue &body, int times = 1)
{
    // The status is 200 throughout, so a refusal has to come from the body. "at" is a neutral key:
    // addFaults() renames it to the one the cloud's fake matches on, which lets the same builders
    // serve all four clouds.
    return {{"at", at}, {"status", 200}, {"body", body}, {"times", times}};
}

QJsonObject portal(const QString &at)
{
    // A header is a name and value pair inside an outer array. The pair is appended because braces
    // around a single QJsonArray can copy it instead of nesting it, depending on the compiler, and
    // the list would then lose a level.
    QJsonArray type{QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=utf-8")};
    QJsonArray headers;
    headers.append(type);
    return {{"at", at},
            {"status", 200},
            {"raw", QString::fromLatin1(portalPage)},
            {"headers", headers},
            {"times", 1}};
}

// The body, announced whole, of which only `bytes` arrive before the connection drops.
QJsonObject cut(const QString &at, const QJsonValue &body, int bytes)
{
    // The body given here is a good answer or the start of one; what spoils it is the lost
    // connection. The rows built with this therefore expect StorageError::offline with an empty
    // message, where an answer that arrives whole but wrong is expected as corrupt.
    QJsonObject fault = answer(at, body);
    fault.insert("cut", bytes);
    return fault;
}

// The same answer `times` over, with the count of answers given so far for each "#n#" in it.
QJsonObject numbered(const QString &at, const QJsonValue &body, int times)
{
    // With a number in the position no two pages name the same one, which sets these rows apart
    // from those that repeat a position or alternate between two: noticing a position met before
    // is no help here.
    QJsonObject fault = answer(at, body, times);
    fault.insert("numbered", true);
    return fault;
}

// A position that is new on each page ("#n#" numbers it) and `length` characters long.
QString longPosition(const QString &lead, qsizetype length)
{
    // Eight characters are kept free for the number. With the lead "AAE" and a length of 8000, 3
    // characters of lead and 7989 of filling make 7992, so the finished position stays within 8000
    // for numbers of up to eight digits. Sent through answer() instead of numbered(), the marker
    // stays in as three literal characters.
    return lead + QStringLiteral("#n#") + QString(length - lead.size() - 8, u'x');
}

constexpr qsizetype mebibyte = 1024 * 1024;

using velm::testing::resetPeak;
using velm::testing::statusBytes;

// Answers that go round between the positions, `rounds` times over.
QJsonArray inTurn(const QString &at, const std::function<QJsonValue(const QString &)> &page,
                  const QStringList &positions, int rounds = 20)
{
    // Each answer is a fault of its own, good for one request, so two positions over 20 rounds
    // queue 40 of them in the order A, B, A, B. A position comes back only on the second page
    // after it, so comparing a page with just the one before would not notice the loop.
    QJsonArray faults;
    for (int i = 0; i < rounds; ++i) {
        for (const QString &position : positions)
            faults.append(answer(at, page(position)));
    }
    return faults;
}

// Every request's whole deadline cut to this, so that an answer that drips is given up in
// seconds rather than the minute or two a pass gives it.
constexpr qint64 shortDeadline = 3000;

// Wraps the real transport and changes only the deadline, so everything else about a request, and
// any error from it, passes through as it is. providerOf() gives one to each provider, which means
// the passes that set a cloud up run under the short deadline too.
class ShortDeadlines : public HttpTransport {
public:
    HttpResponse send(const HttpRequest &request) override
    {
        HttpRequest shorter = request;
        // Only ever lowers the limit. A request without a deadline of its own falls back on its
        // time-out: deadline 0 with a time-out of 30000 becomes 3000, while a deadline of 1000
        // stays 1000. The cast gives std::min two arguments of the same type.
        shorter.deadline = std::min(request.deadline > 0 ? request.deadline : qint64(request.timeout), shortDeadline);
        return m_transport.send(shorter);
    }

private:
    NetworkTransport m_transport;
};

// An answer sent one byte every quarter of a second: a listing of a few hundred bytes would take
// a minute or more, every byte well inside the time-out.
QJsonObject drip(const QString &at, const QJsonValue &body)
{
    QJsonObject fault = answer(at, body);
    // Four bytes a second, so a page of some fifty bytes would need over twelve seconds, well
    // beyond shortDeadline. Since bytes keep coming, a limit on silence alone would not end the
    // request; a limit on the whole of it does.
    fault.insert("drip", 0.25);
    return fault;
}

// Recognises such rows by the key that only drip() sets, so refuses() can hold them to a tighter
// time range without another data column.
bool drips(const QJsonArray &faults)
{
    return std::any_of(faults.begin(), faults.end(),
                       [](const QJsonValue &fault) { return fault.toObject().contains("drip"); });
}

// A page sent as gzip, with `piece` (JSON text) `count` times over where its body holds
// "#repeat#": a few hundred KB that unpack to tens of MB.
QJsonObject packedMany(const QString &at, const QJsonValue &body, const QString &piece, int count)
{
    // The count has to carry the unpacked body past the cap for the shortest piece used. That is
    // OneDrive's item with 66 characters: 200000 of them make 13.2 million bytes, against 8388608
    // for 8 MiB. A shorter piece or a smaller count could drop below the cap and leave the row
    // testing something else.
    QJsonObject fault = answer(at, body);
    fault.insert("repeat", QJsonArray{piece, count});
    fault.insert("packed", true);
    return fault;
}

// A page followed by that many bytes of white space, as JSON allows.
QJsonObject padded(const QString &at, const QJsonValue &body, qsizetype bytes)
{
    // The JSON before the white space is complete and well formed, so a parser would accept the
    // whole body. The rows expect "too large", which makes size the only ground for refusing it.
    QJsonObject fault = answer(at, body);
    fault.insert("pad", bytes);
    return fault;
}

// Past the largest JSON answer taken, 8 MiB, whether packed or not.
constexpr int manyEntries = 200000;
// 4 MiB beyond the cap, sent unpacked, so here the bytes on the wire are themselves too many,
// unlike those of packedMany().
constexpr qsizetype padding = 12 * 1024 * 1024;

// What the library knows of the repository: what it last exchanged, where its feed stands, what
// it leaves for later and what waits to be sent.
struct SyncState {
    QHash<QString, store::SyncedItem> synced;
    std::optional<QString> cursor;
    std::optional<QString> deferred;
    // The number of the library's latest recorded change. If a refused pass wrote to an item, or
    // marked one to be sent again, through a new change, this would have moved on even where the
    // synced items look the same.
    qint64 lastChange = 0;

    static SyncState of(store::Library &library)
    {
        // Filled by position, so the order must follow the members above. The keys start with
        // "primary" because that is the target options() sets; with another target the snapshots
        // would compare values the pass never touches.
        return {library.syncedItems(QStringLiteral("primary")),
                library.syncMeta(QStringLiteral("primary.cursor")),
                library.syncMeta(QStringLiteral("primary.deferred")), library.lastChangeSeq()};
    }
    // Compares all four members, so a member added to SyncState is checked after each refused pass
    // without further code.
    friend bool operator==(const SyncState &, const SyncState &) = default;
};

// Holds what pass() caught. The message is compared as well as the kind because many different
// refusals share the kind corrupt, and the text tells which check turned the answer down. The kind
// is a plain int to match the data column.
struct Failure {
    int kind = -1; // -1: the pass went through
    QString message;
};

} // namespace

// Each cloud has a data slot that lists its rows and a slot that hands them to refuses(). The rows
// of a cloud share one synced library and one fake, set up by syncedWith() when the first row asks
// for them, so a row that left either changed would disturb those after it. refuses() checks the
// library and clears the fake for that reason.
class RefusedListingsTest : public QObject {
    Q_OBJECT

    testing::DropboxFake dropbox;
    testing::BoxFake box;
    testing::OneDriveFake oneDrive;
    testing::CloudKitFake iCloud;

    testing::ControlledFake &fakeOf(const QString &cloud)
    {
        if (cloud == QLatin1String("dropbox"))
            return dropbox;
        if (cloud == QLatin1String("box"))
            return box;
        if (cloud == QLatin1String("iCloud"))
            return iCloud;
        // Any other name ends here, as it does in providerOf() and resetFake(), and "oneDrive"
        // relies on that. A new cloud needs a branch of its own in all three, or it would quietly
        // run against OneDrive's fake.
        return oneDrive;
    }

    std::unique_ptr<StorageProvider> providerOf(const QString &cloud)
    {
        const auto transport = std::make_shared<ShortDeadlines>();
        if (cloud == QLatin1String("dropbox"))
            return dropbox.provider(std::make_shared<testing::FixedTokens>(QStringLiteral("dropbox-token")),
                                    QStringLiteral("Notes"), DropboxStorageProvider::defaultSessionThreshold,
                                    transport);
        if (cloud == QLatin1String("box"))
            return std::make_unique<BoxStorageProvider>(std::make_shared<testing::FixedTokens>(), transport,
                                                        QString(), 52428800, box.endpoints());
        if (cloud == QLatin1String("iCloud"))
            return iCloud.provider(iCloud.session(), QStringLiteral("Notes"), transport);
        return oneDrive.provider(std::make_shared<testing::FixedTokens>(QStringLiteral("onedrive-token")),
                                 QStringLiteral("Repo"), transport);
    }

    // A fresh repository whose feeds and listings take several pages for a few items.
    void resetFake(const QString &cloud)
    {
        testing::ControlledFake &fake = fakeOf(cloud);
        fake.control(QStringLiteral("reset"));
        fake.control(QStringLiteral("config"), {{"log_requests", false}});
        // Pages of two are what lets the rows reach a continuation request. syncedWith() pushes at
        // least three items, so a full listing cannot fit one page, and a fault set on the second
        // request of a listing is really met.
        if (cloud == QLatin1String("dropbox"))
            fake.control(QStringLiteral("config"), {{"page_size", 2}});
        else if (cloud == QLatin1String("box"))
            fake.control(QStringLiteral("config"), {{"page_size", 2}, {"event_page_size", 2}});
        else if (cloud == QLatin1String("iCloud"))
            fake.control(QStringLiteral("config"), {{"page_size", 2}});
        else
            fake.control(QStringLiteral("config"), {{"page_size", 2}, {"delta_page_size", 2}});
    }

    // A library synced with one cloud, shared by that cloud's rows: each row must leave it as it
    // found it, and the next row starts from there.
    struct Synced {
        ClockedLibrary library;
        std::unique_ptr<StorageProvider> provider;
        QJsonObject idleCost[2]; // of a pass that finds nothing new: after a cursor, from a full listing
    };
    // Keyed by the cloud's name. An entry stays null until its setup has gone through completely,
    // and it then lives as long as the test object.
    std::map<QString, std::unique_ptr<Synced>> clouds;

    Synced *syncedWith(const QString &cloud)
    {
        // A reference into the map, which std::map keeps valid. It is assigned only at the end, so
        // a setup that fails half-way leaves it null and the next row starts over from a reset
        // fake. Failure is reported by a null pointer because QVERIFY returns without a value and
        // cannot be used here; refuses() checks the result.
        std::unique_ptr<Synced> &synced = clouds[cloud];
        if (synced)
            return synced.get();
        resetFake(cloud);
        auto made = std::make_unique<Synced>();
        ClockedLibrary &library = made->library;
        for (const char *title : {"Plan", "Trip", "Shopping"})
            library->createNote(QString(), QString::fromLatin1(title),
                                ClockedLibrary::prepared(QStringLiteral("one")));
        made->provider = providerOf(cloud);
        SyncReport first;
        if (pass(library, *made->provider, &first).kind != -1 || first.pushed < 3)
            return nullptr;
        // The feed still holds what the first pass wrote after it pulled.
        if (pass(library, *made->provider).kind != -1)
            return nullptr;
        // The case with a cursor comes first because it needs the one the pass before left behind.
        // The second round drops the cursor itself, and its pass stores a new one for the first
        // row to start from.
        for (const bool full : {false, true}) {
            forgetCursor(library, full);
            // Called for its effect: counts() reports the requests since the last call, so this
            // discards those of the earlier passes and the reading after the pass covers that pass
            // alone.
            counts(cloud);
            SyncReport idle;
            // A pass that still pulled or pushed something would record too high a cost, and later
            // rows would be measured against it. The setup is given up instead.
            if (pass(library, *made->provider, &idle).kind != -1 || idle.pulled != 0 || idle.pushed != 0)
                return nullptr;
            made->idleCost[full] = counts(cloud);
        }
        synced = std::move(made);
        return synced.get();
    }

    static void forgetCursor(ClockedLibrary &library, bool full)
    {
        // Without a stored cursor the next pass has to list everything. When `full` is false the
        // stored cursor stays, and the pass asks for the feed from there.
        if (full)
            library->setSyncMeta(QStringLiteral("primary.cursor"), std::nullopt);
    }

    void addFaults(const QString &cloud, const QJsonArray &faults)
    {
        for (const QJsonValue &value : faults) {
            QJsonObject fault = value.toObject();
            fault.insert(cloud == QLatin1String("dropbox") ? "endpoint" : "path", fault.take("at"));
            fakeOf(cloud).control(QStringLiteral("fault"), fault);
        }
    }

    // The requests since the last call, by the fake's name of each kind of request.
    QJsonObject counts(const QString &cloud)
    {
        return fakeOf(cloud).control(QStringLiteral("counts")).value("counts").toObject();
    }

    static SyncOptions options(ClockedLibrary &library)
    {
        SyncOptions options;
        options.target = QStringLiteral("primary");
        options.mode = SyncOptions::pullAndPush;
        options.deviceName = QStringLiteral("Desk");
        // Holds a reference to the library, so the options must not outlive it. pass() uses them
        // up within its own call.
        options.clock = [&library] { return library.now; };
        return options;
    }

    static Failure pass(ClockedLibrary &library, StorageProvider &provider, SyncReport *report = nullptr)
    {
        try {
            // A new engine for each pass, so whatever carries over from one pass to the next does
            // so through the library, the provider or the service. A StorageError becomes a
            // Failure and leaves *report untouched; an exception of another type goes on to the
            // caller and fails the test.
            SyncEngine engine(&library.library(), &provider, options(library));
            const SyncReport done = engine.run();
            if (report)
                *report = done;
        } catch (const StorageError &error) {
            return {error.kind(), error.message()};
        }
        return {};
    }

    // Runs the rows of one cloud: a library synced with it, then a pass that meets the answers,
    // then one that meets the service's own.
    void refuses(const QString &cloud)
    {
        QFETCH(QJsonArray, faults);
        QFETCH(bool, full);
        QFETCH(int, kind);
        QFETCH(QString, message);

        Synced *synced = syncedWith(cloud);
        QVERIFY(synced);
        ClockedLibrary &library = synced->library;
        StorageProvider *provider = synced->provider.get();
        // Answers a failed row left are not the next row's.
        const auto clearFaults = [&] {
            fakeOf(cloud).control(QStringLiteral("config"), {{"faults", QJsonArray()}});
        };
        // A failed QVERIFY or QCOMPARE returns from this function at once, so the clearing has to
        // be tied to leaving the scope. Otherwise one failed row would make the following rows
        // fail as well.
        const auto clearOnLeaving = qScopeGuard(clearFaults);

        // Comes before the snapshot, so in a full row `before` holds no cursor and the refused
        // pass must not have stored one, not even from a good first page.
        forgetCursor(library, full);
        const SyncState before = SyncState::of(library.library());
        addFaults(cloud, faults);
        // The peak is reset before the resident size is read, so the later VmHWM covers this pass
        // and not the memory of an earlier row.
        QVERIFY(resetPeak());
        const qint64 resident = statusBytes("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const Failure failure = pass(library, *provider);
        const qint64 took = clock.elapsed();
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.message, message);
        // The limit for every row; dripping rows are held closer below, from 3 to 5 seconds. Their
        // lower bound shows that the deadline ended the request and not some earlier error, and
        // their upper one leaves no room for a second try, which would bring the pass to 6
        // seconds.
        QVERIFY2(took < 20000, qPrintable(QString::number(took)));
        // A drip is given up at its deadline, not when it ends.
        if (drips(faults))
            QVERIFY2(took >= shortDeadline && took < shortDeadline + 2000, qPrintable(QString::number(took)));
        // Whatever the answers held, the pass never held more than this of them at once.
        const qint64 grown = statusBytes("VmHWM") - resident;
        // The rows that send a 1 MiB position on each page have 300 of them ready, so a pass that
        // went on collecting them would pass 128 MiB less than half-way. Were both readings zero
        // the growth would be zero too, hence the check on the resident size.
        QVERIFY2(resident > 0 && grown < 128 * mebibyte, qPrintable(QString::number(grown)));
        // No synced revision dropped, nothing queued to be sent again, the feed where it was.
        QVERIFY(SyncState::of(library.library()) == before);

        // Most of the queued answers can still be waiting, since rows queue up to 1000 and the
        // pass gives up early. They have to go before the next pass, which is to meet the
        // service's own answers.
        clearFaults();
        counts(cloud);
        SyncReport after;
        QCOMPARE(pass(library, *provider, &after).kind, -1);
        QCOMPARE(after.pulled, 0);
        QCOMPARE(after.pushed, 0);
        QCOMPARE(after.deferred, 0);
        // The same requests, kind by kind, as the idle pass measured in syncedWith(). Any item
        // read again or listing repeated because of the refused answers would show here, even if
        // nothing was pulled or pushed.
        QCOMPARE(counts(cloud), synced->idleCost[full]);
        // The cursor is left out of this comparison: a good pass may store a new one, and in a
        // full row it must, as there was none before.
        const SyncState settled = SyncState::of(library.library());
        QVERIFY(settled.synced == before.synced);
        QCOMPARE(settled.lastChange, before.lastChange);
    }

    static void columns()
    {
        // Each data slot calls this before its first row, and the values of a row follow in this
        // order. QTest checks their types against the columns, which is why the kinds are passed
        // as int and not as the enum.
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<bool>("full"); // met in a full listing, else in the feed after a cursor
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
    }

private slots:
    void initTestCase()
    {
        // Runs before any data slot, so the fakes are up when rows are built. start() gives back
        // an empty text on success; if one fails, QTest runs none of the rows.
        for (auto [fake, script] :
             {std::pair<testing::ControlledFake *, const char *>{&dropbox, VELMORA_DROPBOX_FAKE},
              {&box, VELMORA_BOX_FAKE},
              {&oneDrive, VELMORA_ONEDRIVE_FAKE},
              {&iCloud, VELMORA_CLOUDKIT_FAKE}}) {
            const QString failed = fake->start(QString::fromUtf8(script));
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }
    }

    void dropboxRefuses_data()
    {
        columns();
        const int corrupt = StorageError::corrupt;
        // The two requests stand for different moments. A fault on the first is met only when a
        // listing starts from nothing; one on the second is met either as the feed after a cursor
        // or, in a full row, on the second page, after a good first one.
        const QString first = QStringLiteral("files/list_folder");
        const QString next = QStringLiteral("files/list_folder/continue");
        // has_more is a QJsonValue and not a bool so that one row can send it as the text "true",
        // which must not be taken for the boolean.
        const auto page = [](const QString &cursor, const QJsonValue &more = true) {
            return QJsonObject{{"entries", QJsonArray()}, {"cursor", cursor}, {"has_more", more}};
        };
        QTest::newRow("sign-in page for the feed")
            << QJsonArray{portal(next)} << false << corrupt << "Dropbox listing";
        QTest::newRow("sign-in page mid-listing")
            << QJsonArray{portal(next)} << true << corrupt << "Dropbox listing";
        QTest::newRow("feed cut short")
            << QJsonArray{cut(next, page("AAEnext", false), 20)} << false << int(StorageError::offline) << "";
        QTest::newRow("first page cut short")
            << QJsonArray{cut(first, page("AAEnext", false), 20)} << true << int(StorageError::offline) << "";
        QTest::newRow("entries no array")
            << QJsonArray{answer(
                   first, QJsonObject{{"entries", QJsonObject()}, {"cursor", "AAEx"}, {"has_more", false}})}
            << true << corrupt << "Dropbox listing";
        QTest::newRow("empty object")
            << QJsonArray{answer(first, QJsonObject())} << true << corrupt << "Dropbox listing";
        QTest::newRow("has_more as text")
            << QJsonArray{answer(next, page("AAEx", "true"))} << false << corrupt << "Dropbox listing";
        // The page promises more but names no place to go on from. Taking it as the end would lose
        // items, and asking with an empty cursor could not work, so it counts as a broken listing.
        QTest::newRow("more without a cursor")
            << QJsonArray{answer(next, page(""))} << false << corrupt << "Dropbox listing";
        QTest::newRow("error object")
            << QJsonArray{answer(next, QJsonObject{{"error_summary", "other/.."},
                                                   {"error", QJsonObject{{".tag", "other"}}}})}
            << false << corrupt << "Dropbox listing";
        QTest::newRow("the same cursor again")
            << QJsonArray{answer(next, page("AAEsame"), 50)} << false << corrupt << "Dropbox cursor";
        QTest::newRow("has_more forever, two cursors in turn")
            << inTurn(next, [&](const QString &cursor) { return page(cursor); }, {"AAEone", "AAEtwo"}) << true
            << corrupt << "Dropbox cursor";
        QTest::newRow("feed dripping") << QJsonArray{drip(next, page("AAEnext", false))} << false
                                       << int(StorageError::offline) << "";
        QTest::newRow("first page dripping") << QJsonArray{drip(first, page("AAEnext", false))} << true
                                             << int(StorageError::offline) << "";
        // The path lies outside the "Notes" folder that providerOf() names, so the entry is well
        // formed but belongs to no item of the repository. 200000 copies of its 107 characters
        // make about 21 MB.
        const QString entry = QStringLiteral(R"({".tag": "file", "name": "a.txt", "path_display": "/Elsewhere/a.txt", "rev": "015f1c2a3b4c5d6e", "size": 1})");
        QTest::newRow("packed listing past the cap")
            << QJsonArray{packedMany(first, QJsonObject{{"entries", QJsonArray{"#repeat#"}}, {"cursor", "AAEx"}, {"has_more", false}},
                                     entry, manyEntries)}
            << true << corrupt << "too large";
        QTest::newRow("padded feed past the cap")
            << QJsonArray{padded(next, page("AAEnext", false), padding)} << false << corrupt << "too large";
        QTest::newRow("has_more forever, a new 1 MiB cursor each page")
            << QJsonArray{numbered(next, page(longPosition("AAE", mebibyte)), 300)} << false << corrupt
            << "Dropbox cursor";
        QTest::newRow("has_more forever, a new long cursor each empty page")
            << QJsonArray{numbered(next, page(longPosition("AAE", 8000)), 1000)} << true << corrupt
            << "Dropbox cursor";
        // Pages that hold an entry, unlike those of the row above. A rule that only stopped a run
        // of empty pages would let these go on, although the one entry they bring is already
        // known.
        QJsonObject again = page(QStringLiteral("AAEagain#n#"));
        again.insert("entries", QJsonArray{QJsonDocument::fromJson(entry.toUtf8()).object()});
        // has_more is false, so there is no loop to notice and only the cursor's length, 8995
        // characters, can be the reason. Accepting it would store it as the place where the next
        // pass starts.
        QTest::newRow("the feed ends at a cursor past the longest")
            << QJsonArray{answer(next, page(longPosition("AAE", 9000), false))} << false << corrupt
            << "Dropbox cursor";
        QTest::newRow("has_more forever, the same entry under a new cursor each page")
            << QJsonArray{numbered(next, again, 1000)} << false << corrupt << "Dropbox cursor";
    }
    void dropboxRefuses() { refuses(QStringLiteral("dropbox")); }

    void boxRefuses_data()
    {
        columns();
        const int corrupt = StorageError::corrupt;
        // These are patterns, so the dots are escaped and any folder's number matches. The events
        // address serves two purposes: the feed after a cursor and, in a full row, the position
        // from which later feeds go on.
        const QString events = QStringLiteral("/2\\.0/events");
        const QString items = QStringLiteral("/2\\.0/folders/\\d+/items");
        // The marker is any JSON value: null ends the listing, text asks for another page, and the
        // number 7 in a row below is neither.
        const auto page = [](const QJsonValue &marker) {
            return QJsonObject{{"entries", QJsonArray()}, {"limit", 2}, {"next_marker", marker}};
        };
        QTest::newRow("sign-in page for the feed")
            << QJsonArray{portal(events)} << false << corrupt << "Box events";
        QTest::newRow("sign-in page for the position")
            << QJsonArray{portal(events)} << true << corrupt << "Box events";
        QTest::newRow("sign-in page for a listing")
            << QJsonArray{portal(items)} << true << corrupt << "Box listing";
        QTest::newRow("feed cut short")
            << QJsonArray{cut(
                   events,
                   QJsonObject{{"chunk_size", 0}, {"next_stream_position", 1}, {"entries", QJsonArray()}},
                   12)}
            << false << int(StorageError::offline) << "";
        QTest::newRow("listing cut short")
            << QJsonArray{cut(items, page(QJsonValue::Null), 12)} << true << int(StorageError::offline) << "";
        QTest::newRow("error object for the feed")
            << QJsonArray{answer(
                   events,
                   QJsonObject{{"type", "error"}, {"status", 500}, {"code", "internal_server_error"}})}
            << false << corrupt << "Box events";
        QTest::newRow("entries no array")
            << QJsonArray{answer(items, QJsonObject{{"entries", QJsonObject()}, {"limit", 2}})} << true
            << corrupt << "Box listing";
        QTest::newRow("empty object")
            << QJsonArray{answer(items, QJsonObject())} << true << corrupt << "Box listing";
        // The body says 404 but the response itself says 200. It must be refused as corrupt: read
        // as a folder that isn't there, it would make the items in it look deleted.
        QTest::newRow("error object for a listing")
            << QJsonArray{answer(items,
                                 QJsonObject{{"type", "error"}, {"status", 404}, {"code", "not_found"}})}
            << true << corrupt << "Box listing";
        QTest::newRow("marker no text") << QJsonArray{answer(items, page(7))} << true << corrupt << "Box listing";
        QTest::newRow("the same marker again")
            << QJsonArray{answer(items, page("same"), 50)} << true << corrupt << "Box marker";
        QTest::newRow("markers forever, two in turn")
            << inTurn(items, [&](const QString &marker) { return page(marker); }, {"one", "two"}) << true
            << corrupt << "Box marker";
        QTest::newRow("feed dripping")
            << QJsonArray{drip(events, QJsonObject{{"chunk_size", 0}, {"next_stream_position", 1},
                                                   {"entries", QJsonArray()}})}
            << false << int(StorageError::offline) << "";
        QTest::newRow("listing dripping") << QJsonArray{drip(items, page(QJsonValue::Null))} << true
                                          << int(StorageError::offline) << "";
        const QString item = QStringLiteral(R"({"type": "file", "id": "9000", "name": "a.txt", "etag": "0", "size": 1})");
        QTest::newRow("packed listing past the cap")
            << QJsonArray{packedMany(items, QJsonObject{{"entries", QJsonArray{"#repeat#"}}, {"limit", 2}}, item, manyEntries)}
            << true << corrupt << "too large";
        QTest::newRow("padded feed past the cap")
            << QJsonArray{padded(events, QJsonObject{{"chunk_size", 0}, {"next_stream_position", 1},
                                                     {"entries", QJsonArray()}}, padding)}
            << false << corrupt << "too large";
        QTest::newRow("markers forever, a new 1 MiB one each page")
            << QJsonArray{numbered(items, page(longPosition("m", mebibyte)), 300)} << true << corrupt
            << "Box marker";
        QTest::newRow("markers forever, a new long one each empty page")
            << QJsonArray{numbered(items, page(longPosition("m", 8000)), 1000)} << true << corrupt
            << "Box marker";
        // The marker changes with each page while the entry stays the same, so neither a repeated
        // marker nor an empty page gives the loop away.
        QJsonObject again = page(QStringLiteral("again#n#"));
        again.insert("entries", QJsonArray{QJsonDocument::fromJson(item.toUtf8()).object()});
        QTest::newRow("markers forever, the same entry under a new one each page")
            << QJsonArray{numbered(items, again, 1000)} << true << corrupt << "Box marker";
    }
    void boxRefuses() { refuses(QStringLiteral("box")); }

    void oneDriveRefuses_data()
    {
        columns();
        const int corrupt = StorageError::corrupt;
        const QString delta = QStringLiteral(".*/delta");
        // OneDrive's next link is a whole address, so it points back at the fake, and its path
        // again ends in /delta. Following it thus meets the next queued answer instead of leaving
        // for another host.
        const QString loop = oneDrive.base() + QStringLiteral("/v1.0/me/drive/items/loop/delta?token=");
        const auto page = [&](const QString &token) {
            return QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", loop + token}};
        };
        QTest::newRow("sign-in page for the feed")
            << QJsonArray{portal(delta)} << false << corrupt << "OneDrive change feed";
        QTest::newRow("sign-in page for a full feed")
            << QJsonArray{portal(delta)} << true << corrupt << "OneDrive change feed";
        QTest::newRow("feed cut short")
            << QJsonArray{cut(delta, page("1"), 15)} << false << int(StorageError::offline) << "";
        QTest::newRow("value no array") << QJsonArray{answer(delta, QJsonObject{{"value", QJsonObject()}})}
                                        << true << corrupt << "OneDrive change feed";
        QTest::newRow("empty object")
            << QJsonArray{answer(delta, QJsonObject())} << true << corrupt << "OneDrive change feed";
        QTest::newRow("error object")
            << QJsonArray{answer(delta, QJsonObject{{"error", QJsonObject{{"code", "generalException"}}}})}
            << false << corrupt << "OneDrive change feed";
        // The page is well formed and only the link's scheme is wrong. The expected message names
        // the link and not the feed, which shows that the address was refused before any request
        // went to it.
        QTest::newRow("next link no web address")
            << QJsonArray{answer(delta, QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", "ftp://127.0.0.1/x"}})}
            << true << corrupt << "OneDrive link";
        QTest::newRow("the same link again")
            << QJsonArray{answer(delta, page("same"), 50)} << false << corrupt << "OneDrive change feed";
        QTest::newRow("next links forever, two in turn")
            << inTurn(delta, page, {"1", "2"}) << true << corrupt << "OneDrive change feed";
        QTest::newRow("feed dripping") << QJsonArray{drip(delta, page("1"))} << false
                                       << int(StorageError::offline) << "";
        const QString item = QStringLiteral(R"({"id": "x1", "name": "a.txt", "eTag": "e1", "size": 1, "file": {}})");
        QTest::newRow("packed feed past the cap")
            << QJsonArray{packedMany(delta, QJsonObject{{"value", QJsonArray{"#repeat#"}}}, item, manyEntries)} << true
            << corrupt << "too large";
        QTest::newRow("padded feed past the cap")
            << QJsonArray{padded(delta, page("1"), padding)} << false << corrupt << "too large";
        QTest::newRow("next links forever, a new 1 MiB one each page")
            << QJsonArray{numbered(delta, page(longPosition("t", mebibyte)), 300)} << false << corrupt
            << "OneDrive change feed";
        // The link's fixed part is taken off the length, so the whole link, and not just its
        // token, stays within 8000 characters.
        QTest::newRow("next links forever, a new long one each empty page")
            << QJsonArray{numbered(delta, page(longPosition("t", 8000 - loop.size())), 1000)} << true << corrupt
            << "OneDrive change feed";
        QJsonObject again = page(QStringLiteral("again#n#"));
        again.insert("value", QJsonArray{QJsonDocument::fromJson(item.toUtf8()).object()});
        // A delta link ends the feed and would be kept for the next pass. With more than 9000
        // characters it is refused for its length alone, as the page has neither a next link nor
        // entries.
        QTest::newRow("the feed ends at a delta link past the longest")
            << QJsonArray{answer(delta, QJsonObject{{"value", QJsonArray()},
                                                    {"@odata.deltaLink", loop + QString(9000, u'x')}})}
            << false << corrupt << "OneDrive change feed";
        QTest::newRow("next links forever, the same entry under a new one each page")
            << QJsonArray{numbered(delta, again, 1000)} << false << corrupt << "OneDrive change feed";
    }
    void oneDriveRefuses() { refuses(QStringLiteral("oneDrive")); }

    void iCloudRefuses_data()
    {
        columns();
        const int corrupt = StorageError::corrupt;
        // CloudKit's full listing and its feed after a token go through this one request, so
        // `full` alone decides which of the two a row meets.
        const QString feed = QStringLiteral("changes/zone");
        const auto page = [](const QJsonValue &token, bool more = true) {
            QJsonObject zone{{"moreComing", more}};
            if (!token.isUndefined())
                zone.insert("syncToken", token);
            return QJsonObject{{"zones", QJsonArray{zone}}};
        };
        QTest::newRow("sign-in page for the feed") << QJsonArray{portal(feed)} << false << corrupt
                                                   << "CloudKit sync token";
        QTest::newRow("sign-in page for a full feed") << QJsonArray{portal(feed)} << true << corrupt
                                                      << "CloudKit sync token";
        QTest::newRow("feed cut short") << QJsonArray{cut(feed, page("st-9", false), 12)} << false
                                        << int(StorageError::offline) << "";
        QTest::newRow("no token") << QJsonArray{answer(feed, page(QJsonValue(), false))} << false << corrupt
                                  << "CloudKit sync token";
        QTest::newRow("empty object") << QJsonArray{answer(feed, QJsonObject())} << true << corrupt
                                      << "CloudKit sync token";
        QTest::newRow("error object") << QJsonArray{answer(feed, QJsonObject{{"serverErrorCode", "INTERNAL_ERROR"}})}
                                      << false << corrupt << "CloudKit sync token";
        QTest::newRow("the same token again") << QJsonArray{answer(feed, page("st-same"), 50)} << false << corrupt
                                              << "CloudKit change feed";
        QTest::newRow("more forever, two tokens in turn")
            << inTurn(feed, [&](const QString &token) { return page(token); }, {"st-one", "st-two"}) << true << corrupt
            << "CloudKit change feed";
        QTest::newRow("feed dripping") << QJsonArray{drip(feed, page("st-9", false))} << false
                                       << int(StorageError::offline) << "";
        const QString record = QStringLiteral(R"({"recordName": "elsewhere", "recordType": "Other", "deleted": false})");
        // QJsonObject and QJsonArray hand out copies of nested values, so the zone is taken out,
        // given its records and put back level by level. Changing the copy alone would leave
        // `many` without the marker that packedMany() fills.
        QJsonObject many = page("st-9", false);
        QJsonArray zones = many.value("zones").toArray();
        QJsonObject zone = zones.at(0).toObject();
        zone.insert("records", QJsonArray{"#repeat#"});
        many.insert("zones", QJsonArray{zone});
        QTest::newRow("packed feed past the cap") << QJsonArray{packedMany(feed, many, record, manyEntries)} << true
                                                  << corrupt << "too large";
        QTest::newRow("padded feed past the cap")
            << QJsonArray{padded(feed, page("st-9", false), padding)} << false << corrupt << "too large";
        // Refused by the token check, as the message says, and on the first page: 1 MiB is far
        // below the cap on an answer, so the body's size is not the reason.
        QTest::newRow("more forever, a new 1 MiB token each page")
            << QJsonArray{numbered(feed, page(longPosition("st-", mebibyte)), 300)} << false << corrupt
            << "CloudKit sync token";
        // The message differs from the row above. A token of up to 8000 characters gets through
        // the token check, and what is refused is a feed that goes on without bringing anything.
        QTest::newRow("more forever, a new long token each empty page")
            << QJsonArray{numbered(feed, page(longPosition("st-", 8000)), 1000)} << true << corrupt
            << "CloudKit change feed";
        // As for the other clouds, each page brings something, so the feed has to be stopped
        // although no page is empty and no token comes twice.
        QJsonObject again = page(QStringLiteral("st-again#n#"));
        QJsonObject againZone = again.value("zones").toArray().at(0).toObject();
        againZone.insert("records", QJsonArray{QJsonDocument::fromJson(record.toUtf8()).object()});
        again.insert("zones", QJsonArray{againZone});
        QTest::newRow("more forever, the same record under a new token each page")
            << QJsonArray{numbered(feed, again, 1000)} << false << corrupt << "CloudKit change feed";
    }
    void iCloudRefuses() { refuses(QStringLiteral("iCloud")); }
};

VELM_TEST_GUILESS_MAIN(RefusedListingsTest)

#include "tst_refusedlistings.moc"

} // namespace tst_refusedlistings
