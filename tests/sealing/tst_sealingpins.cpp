// The pinned device lists: a storage that can't be read yet, damaged entries, the oldest-checked
// contacts making room, and over a real desktop keyring forty ten-device contacts that outlive a
// restart, entries split over several secrets that outside tools join, and a writer killed between
// parts that leaves the pins it had.

#include "sealing/sealingpins.h"
#include "sealing/sealingtext.h"
#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

namespace tst_sealingpins {

using namespace velm;
using storage::SealingPins;

namespace {

// Set only in the environment of the child process started by the kill test. The same binary then
// runs runChild instead of the tests.
constexpr char childVariable[] = "VELMORA_PINS_CHILD";
const QString ownId = QStringLiteral("account-1");

// The buffer starts uninitialized because the loop fills every byte. The upper bound of bounded is
// exclusive, so values run from 0 to 255.
QByteArray randomBytes(QRandomGenerator &random, int n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (char &c : out)
        c = char(random.bounded(256));
    return out;
}

// A pin of a list with the given number of devices; the bytes are random, as the store never
// checks them.
seal::KnownDeviceList pin(const QString &account, int devices, qint64 checked, quint32 seed)
{
    // A fixed seed makes the pin a pure function of its arguments. Tests rely on this when they
    // build the same pin again to compare it, instead of keeping the first one.
    QRandomGenerator random(seed);
    seal::KnownDeviceList known;
    known.account = account;
    known.seq = 3;
    known.hash = randomBytes(random, 32);
    // Padding to three digits keeps names of one length for seeds below 1000, so seed 7 ends in
    // 007. The accented letter takes non-ASCII text through every save and load.
    known.name = QStringLiteral("Person \u00e9 %1").arg(seed, 3, 10, QLatin1Char('0'));
    known.checked = checked;
    // May go below zero: a pin checked at 0 gets -5 here.
    known.confirmed = checked - 5;
    // Only the first device gets a value in its last, optional field, so a list of two or more
    // covers both the set and the unset case.
    for (int i = 0; i < devices; ++i)
        known.keys.push_back({seal::toBase64Url(randomBytes(random, 16)), randomBytes(random, 65), randomBytes(random, 65),
                              QStringLiteral("Device %1").arg(i), 1000 + i, i == 0 ? std::optional<qint64>(checked + 1) : std::nullopt});
    return known;
}

// Padding also makes text order match number order, so a sorted key list can be compared with
// addresses written in rising order.
QString contactAddress(int i)
{
    // Of one length, so that every pin of a test takes the same room.
    return QStringLiteral("contact%1@example.com").arg(i, 3, 10, QLatin1Char('0'));
}

// Compares the JSON forms, so a difference shows only in what toJson writes. Two empty values
// count as equal, which the kill test needs when no own pin was stored before.
bool same(const std::optional<seal::KnownDeviceList> &a, const std::optional<seal::KnownDeviceList> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both are empty or both are set by now, so checking a alone is enough before dereferencing
    // the two.
    return !a || a->toJson() == b->toJson();
}

// Gives an empty object both when nothing is stored and when the bytes are not a JSON object.
// Callers tell these cases apart, where it matters, by the keys they expect.
QJsonObject storedObject(storage::SealingPinStorage &storage)
{
    const std::optional<QByteArray> bytes = storage.read();
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// Global because a Qt message handler is a plain function and can carry no state of its own. Each
// test that captures must clear it first, or it sees messages of an earlier one.
QStringList capturedMessages;

// Stores the category, a space and the text, so tests can check both with one comparison. Nothing
// is printed while this handler is installed.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    capturedMessages.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

// Kills its own process with SIGKILL as its given write starts, as a crash or kill -9 would.
class DyingStore : public seal::SecretStore {
public:
    // Writes are counted from 1, so a dieAt of 0 never matches and the process lives on.
    DyingStore(std::shared_ptr<seal::SecretStore> inner, int dieAt) : inner(std::move(inner)), dieAt(dieAt) {}
    std::optional<QByteArray> read(const QString &name) override { return inner->read(name); }
    void write(const QString &name, const QByteArray &bytes) override
    {
        // SIGKILL can't be caught, so no destructor or cleanup runs. The fatal write never reaches
        // the inner store: with dieAt 25, exactly 24 writes got through.
        if (++writes == dieAt)
            ::raise(SIGKILL);
        inner->write(name, bytes);
    }
    void remove(const QString &name) override { inner->remove(name); }
    QStringList names(const QString &startingWith) override { return inner->names(startingWith); }

private:
    std::shared_ptr<seal::SecretStore> inner;
    int dieAt;
    // Reads, removals and listings are not counted, so dieAt refers to writes alone.
    int writes = 0;
};

// The child of the kill -9 test: pins forty other contacts over the keyring, dying at write n.
int runChild(const QStringList &arguments)
{
    // The arguments are the secret prefix and the number of the write to die at. The prefix comes
    // from the parent so that both processes work on the same entries.
    auto keyring = std::make_shared<seal::CredentialSecretStore>(arguments.value(0));
    auto dying = std::make_shared<DyingStore>(keyring, arguments.value(1).toInt());
    SealingPins pins(std::make_shared<storage::SecretStorePinStorage>(dying));
    // This one change saves the whole entry again, with the contacts already stored. The parent
    // builds a pin from the same arguments to work out the entry's size, so the two calls must
    // stay alike.
    pins.setOwn(ownId, pin(QStringLiteral("me@example.com"), 10, 1, 999));
    // Reached only if the process outlives its writes. The parent expects no output at all, so
    // this line would show that the kill did not happen.
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestSealingPins : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;
    // Chosen once in initTestCase and used by every test over the keyring, which therefore share
    // one stored entry.
    QString m_prefix;

    // Starts the session on the first call and reuses it afterwards, recognising a running one by
    // its address. Every keyring test calls this, so each can also be run alone.
    bool startKeyring(QString *error)
    {
        return !m_keyring.address.isEmpty() || m_keyring.start(error);
    }

private slots:
    void initTestCase()
    {
        qputenv("VELMORA_DATA_DIR", "/tmp/velmora-pins-test");
        m_prefix = seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing"));
    }

    void emptyStore()
    {
        auto storage = std::make_shared<storage::MemorySealingPinStorage>();
        SealingPins pins(storage);
        QVERIFY(!pins.contact(contactAddress(1)));
        QVERIFY(!pins.own(ownId));
        // Looking up pins in an empty store must not write anything.
        QCOMPARE(storage->read(), std::nullopt);
        const seal::KnownDeviceList mine = pin(QStringLiteral("me@example.com"), 2, 50, 1);
        pins.setOwn(ownId, mine);
        const QJsonObject stored = storedObject(*storage);
        // The contacts object is written even when it is empty.
        QCOMPARE(stored.value(QStringLiteral("contacts")), QJsonValue(QJsonObject()));
        QCOMPARE(stored.value(QStringLiteral("own")).toObject().keys(), QStringList{ownId});
        // A second SealingPins over the same storage has none of the first one's memory, so it
        // sees only what was saved, as after a restart.
        QVERIFY(same(SealingPins(storage).own(ownId), mine));
        // Keys are exact: another case is another person.
        pins.setContact(contactAddress(1), mine);
        QVERIFY(!pins.contact(contactAddress(1).toUpper()));
        pins.setContact(contactAddress(1), std::nullopt);
        QVERIFY(!SealingPins(storage).contact(contactAddress(1)));
    }

    // Changes made while the storage can't be read are held in memory and laid over the stored
    // pins once it can. Both additions and removals have to survive that merge.
    void unreadableThenReadable()
    {
        auto storage = std::make_shared<storage::MemorySealingPinStorage>();
        const seal::KnownDeviceList stored = pin(contactAddress(3), 3, 10, 3);
        const seal::KnownDeviceList gone = pin(contactAddress(4), 3, 10, 4);
        // Each temporary object saves by itself, so the second must load the first one's contact
        // and write it back along with its own.
        SealingPins(storage).setContact(contactAddress(3), stored);
        SealingPins(storage).setContact(contactAddress(4), gone);
        storage->setUnavailable(true);

        // Created after the storage went away, so it can't have loaded either stored contact.
        SealingPins pins(storage);
        const seal::KnownDeviceList l = pin(contactAddress(1), 2, 20, 1);
        const seal::KnownDeviceList l2 = pin(contactAddress(2), 2, 20, 2);
        pins.setContact(contactAddress(1), l);
        QVERIFY(same(pins.contact(contactAddress(1)), l));
        // A contact added and removed again before the merge must leave no trace in the stored
        // entry.
        pins.setContact(contactAddress(1), std::nullopt);
        QVERIFY(!pins.contact(contactAddress(1)));
        pins.setContact(contactAddress(2), l2);
        // This contact is stored but not visible yet. The removal has to be remembered as such, or
        // the merge would bring the stored pin back.
        pins.setContact(contactAddress(4), std::nullopt);
        pins.setOwn(ownId, l2);
        // What was stored can't be seen yet.
        QVERIFY(!pins.contact(contactAddress(3)));

        storage->setUnavailable(false);
        // This lookup is the first call after the storage returns. It has to load the stored pins
        // and also write the waiting changes, as the stored object is checked next without another
        // change in between.
        QVERIFY(same(pins.contact(contactAddress(3)), stored));
        const QJsonObject object = storedObject(*storage);
        // Contact 3 was stored before and contact 2 added meanwhile; 1 and 4 were removed.
        // QJsonObject keeps its keys sorted, so the order here is fixed.
        QCOMPARE(object.value(QStringLiteral("contacts")).toObject().keys(),
                 (QStringList{contactAddress(2), contactAddress(3)}));
        QCOMPARE(object.value(QStringLiteral("own")).toObject().keys(), QStringList{ownId});
        SealingPins restarted(storage);
        QVERIFY(same(restarted.contact(contactAddress(2)), l2));
        QVERIFY(!restarted.contact(contactAddress(4)));
        QVERIFY(same(restarted.own(ownId), l2));
    }

    void damagedEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("readable");
        const QJsonObject good = pin(contactAddress(1), 2, 5, 1).toJson();
        // A copy that differs from the good pin in its hash alone, so that one field decides
        // whether the entry is accepted.
        QJsonObject bad = good;
        bad.insert(QStringLiteral("hash"), QString());
        // One entry mixes a good contact, a bad one and an own pin that is a number instead of an
        // object. The damage must cost only the damaged pins.
        const QJsonObject both{{QStringLiteral("contacts"), QJsonObject{{contactAddress(1), good}, {contactAddress(2), bad}}},
                               {QStringLiteral("own"), QJsonObject{{ownId, 5}}}};
        QTest::newRow("one good, one bad") << QJsonDocument(both).toJson() << 1;
        QTest::newRow("not JSON") << QByteArray("{\"contacts\":") << 0;
        QTest::newRow("an array") << QByteArray("[1,2]") << 0;
        // 5000 open brackets nest deeper than Qt's JSON parser accepts, so parsing has to end in
        // an error and not in endless recursion.
        QTest::newRow("deep") << QByteArray(5000, '[') << 0;
        // Valid JSON with the right top-level keys, but a list where an object of contacts
        // belongs.
        QTest::newRow("contacts an array") << QByteArray(R"({"contacts":[1],"own":{}})") << 0;
    }

    void damagedEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, readable);
        auto storage = std::make_shared<storage::MemorySealingPinStorage>();
        // Written straight to the storage, as SealingPins would not produce such bytes.
        storage->write(entry);
        SealingPins pins(storage);
        QCOMPARE(pins.contact(contactAddress(1)).has_value(), readable == 1);
        QVERIFY(!pins.contact(contactAddress(2)));
        QVERIFY(!pins.own(ownId));
        pins.setContact(contactAddress(7), pin(contactAddress(7), 1, 5, 7));
        const QJsonObject contacts = storedObject(*storage).value(QStringLiteral("contacts")).toObject();
        // The next save drops what could not be read. With one readable contact the entry then
        // holds contacts 1 and 7, otherwise only 7.
        QCOMPARE(contacts.size(), readable + 1);
        QVERIFY(!contacts.contains(contactAddress(2)));
    }

    // Past what 64 secrets hold, the contacts checked longest ago go first, never the own pin.
    void oldestCheckedMakeRoom()
    {
        auto storage = std::make_shared<storage::MemorySealingPinStorage>();
        SealingPins pins(storage);
        // Checked at 0, earlier than every contact below, so it would be the first to go if own
        // pins were counted among the candidates.
        const seal::KnownDeviceList mine = pin(QStringLiteral("me@example.com"), 10, 0, 500);
        pins.setOwn(ownId, mine);
        // Checked times in another order than the addresses and the order pinned.
        std::vector<qint64> checked;
        // 37 and 90 share no factor, so the times are the numbers 200 to 289, each used once. The
        // first four are 200, 237, 274 and 221. Without ties, the split between kept and dropped
        // is exact.
        for (int i = 0; i < 90; ++i)
            checked.push_back((i * 37) % 90 + 200);
        capturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        for (int i = 0; i < 90; ++i)
            pins.setContact(contactAddress(i), pin(contactAddress(i), 10, checked[size_t(i)], quint32(i)));
        // Restored before the checks, because a failing QCOMPARE returns at once and would leave
        // the capturing handler installed.
        qInstallMessageHandler(previous);
        QVERIFY(!capturedMessages.isEmpty());
        // All contact pins take the same room, so each new one pushes out a single other and no
        // message may report more.
        for (const QString &message : std::as_const(capturedMessages))
            QCOMPARE(message, QStringLiteral("velm.sealed SEALING_PINS_DROPPED 1"));
        const std::optional<QByteArray> bytes = storage->read();
        QVERIFY(bytes);
        QVERIFY(bytes->size() <= storage::pinsEntryLimit());
        // The entry must also stay nearly full: fewer than 4000 bytes may be free, so dropping
        // more contacts than needed fails here.
        QVERIFY(bytes->size() > storage::pinsEntryLimit() - 4000);
        SealingPins restarted(storage);
        QVERIFY(same(restarted.own(ownId), mine));
        int kept = 0;
        // The two starting values lie outside the range 200 to 289, so the first kept and the
        // first dropped contact replace them.
        qint64 oldestKept = 1 << 30;
        qint64 newestDropped = -1;
        for (int i = 0; i < 90; ++i) {
            if (restarted.contact(contactAddress(i))) {
                ++kept;
                oldestKept = std::min(oldestKept, checked[size_t(i)]);
            } else {
                newestDropped = std::max(newestDropped, checked[size_t(i)]);
            }
        }
        QVERIFY(kept > 40);
        QVERIFY(kept < 90);
        // Every kept contact was checked later than every dropped one. This also covers a contact
        // that arrives at a full entry with the earliest time: it must be the one to go.
        QVERIFY2(newestDropped < oldestKept, qPrintable(QStringLiteral("%1 %2").arg(newestDropped).arg(oldestKept)));
        // The object in memory dropped them too.
        QVERIFY(!pins.contact(contactAddress(0)) || checked[0] >= oldestKept);
    }

    void failedSaveIsLoggedWithoutAddresses()
    {
        auto storage = std::make_shared<storage::MemorySealingPinStorage>();
        SealingPins pins(storage);
        // Loading has to happen while the storage still works, so that the failure below is one of
        // saving and not of reading.
        QVERIFY(!pins.own(ownId)); // loaded
        storage->setUnavailable(true);
        capturedMessages.clear();
        // Turns on debug output for this category, so an address leaked at that level would be
        // caught too. The rules are cleared again after the call.
        QLoggingCategory::setFilterRules(QStringLiteral("velm.sealed.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        const seal::KnownDeviceList l = pin(contactAddress(9), 2, 5, 9);
        pins.setContact(contactAddress(9), l);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(capturedMessages.size(), 1);
        QVERIFY2(capturedMessages[0].startsWith(u"velm.sealed SEALING_PINS_NOT_SAVED"), qPrintable(capturedMessages[0]));
        QVERIFY(capturedMessages[0].contains(u"1312"));
        QVERIFY(!capturedMessages[0].contains(u"example.com"));
        // The change is kept in memory and written with the next one that succeeds.
        QVERIFY(same(pins.contact(contactAddress(9)), l));
        storage->setUnavailable(false);
        // Setting the own pin saves the whole entry, which carries the contact from the failed
        // save along.
        pins.setOwn(ownId, l);
        QVERIFY(same(SealingPins(storage).contact(contactAddress(9)), l));
    }

    // Over the secret store's parts: a short entry in one secret, a long one over parts that
    // replace each other whole.
    void entriesSplitOverSecrets()
    {
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        auto storage = std::make_shared<storage::SecretStorePinStorage>(secrets);
        storage->write("{}");
        // A value that fits in one secret is stored under the plain name, after a marker byte D.
        QCOMPARE(secrets->read(QStringLiteral("sealing.pins")), QByteArray("D{}"));
        QCOMPARE(storage->read(), QByteArray("{}"));
        // 7687 bytes fill three parts of 2559 and leave 10 for a fourth.
        const QByteArray large(3 * 2559 + 10, 'x');
        storage->write(large);
        QStringList parts = secrets->names(QStringLiteral("sealing.pins#"));
        QCOMPARE(parts.size(), 4);
        QVERIFY(secrets->read(QStringLiteral("sealing.pins"))->startsWith('P'));
        QCOMPARE(storage->read(), large);
        // 5119 bytes are two full parts and one byte, so three parts.
        const QByteArray other(2 * 2559 + 1, 'y');
        storage->write(other);
        const QStringList newParts = secrets->names(QStringLiteral("sealing.pins#"));
        QCOMPARE(newParts.size(), 3);
        // Part names are never shared between two writes in a row. The old head thus keeps naming
        // untouched parts until the new head replaces it, which is what the kill test depends on.
        for (const QString &part : parts)
            QVERIFY(!newParts.contains(part));
        QCOMPARE(storage->read(), other);
        // Going back to a short value must also remove the parts of the long one.
        storage->write("{}");
        QVERIFY(secrets->names(QStringLiteral("sealing.pins#")).isEmpty());
        // More than 64 parts is refused with 87, and what was stored stays.
        try {
            // 64 full parts hold 163776 bytes, so this single extra byte would need a 65th.
            storage->write(QByteArray(64 * 2559 + 1, 'z'));
            QFAIL("a value over 64 parts was kept");
        } catch (const seal::SecretStoreError &error) {
            QCOMPARE(error.code(), seal::secretValueTooLarge);
        }
        QCOMPARE(storage->read(), QByteArray("{}"));
        // A head that names parts that are not all there reads as nothing stored.
        storage->write(large);
        secrets->remove(secrets->names(QStringLiteral("sealing.pins#")).constLast());
        QCOMPARE(storage->read(), std::nullopt);
    }

    // Over a real keyring from here.
    void fortyContactsSurviveARestart()
    {
        QString error;
        QVERIFY2(startKeyring(&error), qPrintable(error));
        auto keyring = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        std::map<QString, seal::KnownDeviceList> expected;
        {
            // Created before the direct write below but first used after it, so it must load on
            // first use. Had it loaded earlier, it would know no contacts and save over the
            // thirty-nine.
            SealingPins pins(std::make_shared<storage::SecretStorePinStorage>(keyring));
            for (int i = 0; i < 40; ++i)
                expected.emplace(contactAddress(i), pin(contactAddress(i), 10, 1000 + i, quint32(i)));
            // Thirty-nine pins as one entry written before, so the keyring sees few whole rewrites.
            auto memory = std::make_shared<storage::MemorySealingPinStorage>();
            SealingPins staged(memory);
            for (int i = 0; i < 39; ++i)
                staged.setContact(contactAddress(i), expected.at(contactAddress(i)));
            storage::SecretStorePinStorage(keyring).write(*memory->read());
            pins.setOwn(ownId, pin(QStringLiteral("me@example.com"), 10, 1, 77));
            // The fortieth contact goes through the keyring itself, so loading a split entry and
            // writing it back changed is covered as well.
            pins.setContact(contactAddress(39), expected.at(contactAddress(39)));
        }
        SealingPins restarted(std::make_shared<storage::SecretStorePinStorage>(keyring));
        for (const auto &[address, known] : expected)
            QVERIFY2(same(restarted.contact(address), known), qPrintable(address));
        QVERIFY(same(restarted.own(ownId), pin(QStringLiteral("me@example.com"), 10, 1, 77)));
        // More than 40 parts means an entry of over 100000 bytes, far past what one secret takes.
        QVERIFY(keyring->names(QStringLiteral("sealing.pins#")).size() > 40);

        // secret-tool sees the head and the parts; joined in order, Python's json reads one object.
        QProcess search;
        search.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
                      QStringLiteral("com.velmora.Credential")});
        QVERIFY(search.waitForFinished(60000));
        QStringList targets;
        // Both streams are read, as the attribute lines may come on either one.
        const QString all = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        // The 19 characters cut off are the length of the text before the target name.
        for (const QString &line : all.split(u'\n')) {
            if (line.startsWith(u"attribute.target = "))
                targets.append(line.mid(19).trimmed());
        }
        const QString head = m_prefix + QStringLiteral("/sealing.pins");
        QVERIFY2(targets.contains(head), qPrintable(all.left(400)));
        const auto lookup = [](const QString &target) {
            QProcess tool;
            tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"), target});
            tool.waitForFinished(20000);
            return tool.readAllStandardOutput();
        };
        const QByteArray pointer = lookup(head);
        QVERIFY(pointer.startsWith('P'));
        // After the P come an identifier and the number of parts, split by a colon. A head of
        // Pab:3, for instance, would name the parts #ab.1, #ab.2 and #ab.3.
        const QList<QByteArray> fields = pointer.mid(1).split(':');
        QCOMPARE(fields.size(), 2);
        QByteArray joined;
        // Parts are numbered from 1. Each has its own D in front, which must come off before
        // joining or the JSON would be broken at every seam.
        for (int i = 1; i <= fields[1].toInt(); ++i) {
            const QString part = head + u'#' + QString::fromLatin1(fields[0]) + u'.' + QString::number(i);
            QVERIFY(targets.contains(part));
            const QByteArray value = lookup(part);
            QVERIFY(value.startsWith('D'));
            joined += value.mid(1);
        }
        // No parts of the earlier writes may be left: the keyring holds exactly as many as the
        // head names.
        QCOMPARE(targets.filter(head + u'#').size(), fields[1].toInt());
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import json, sys\nv = json.loads(sys.stdin.buffer.read())\n"
                           "print(len(v['contacts']), len(v['own']), sorted(v) == ['contacts', 'own'])"),
            {}, joined);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.trimmed(), QByteArray("40 1 True"));
    }

    // A writer killed at any write of a new entry: before the first part, between parts, before
    // the head. The pins written before are all there at the next start, and the next write that
    // succeeds clears the stray parts.
    void killedBetweenPartsKeepsThePreviousPins_data()
    {
        QTest::addColumn<int>("dieAt");
        QTest::newRow("first part") << 1;
        QTest::newRow("second part") << 2;
        QTest::newRow("middle part") << 25;
        // Zero is only a marker here, since the number of parts is not known until the test has
        // measured the entry.
        QTest::newRow("before the head") << 0; // the write after the last part
    }

    void killedBetweenPartsKeepsThePreviousPins()
    {
        QFETCH(int, dieAt);
        QString error;
        QVERIFY2(startKeyring(&error), qPrintable(error));
        auto keyring = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        auto storage = std::make_shared<storage::SecretStorePinStorage>(keyring);
        // After the restart test the forty contacts are already in the keyring and are used again.
        // The later rows find them there as well.
        if (!SealingPins(storage).contact(contactAddress(5))) {
            // Run on its own: the forty contacts first.
            auto memory = std::make_shared<storage::MemorySealingPinStorage>();
            SealingPins staged(memory);
            for (int i = 0; i < 40; ++i)
                staged.setContact(contactAddress(i), pin(contactAddress(i), 10, 1000 + i, quint32(i)));
            storage->write(*memory->read());
        }
        SealingPins before(storage);
        // Also makes sure the pins are loaded before the child touches the keyring, so that they
        // can serve as the state to compare with.
        QVERIFY(before.contact(contactAddress(5)));
        const QStringList partsBefore = keyring->names(QStringLiteral("sealing.pins#"));
        // Works out the size of the entry the child will try to write, by making the same change
        // to a copy in memory. The keyring itself stays as it was.
        const qsizetype entrySize = [&] {
            auto memory = std::make_shared<storage::MemorySealingPinStorage>();
            memory->write(*storage->read());
            SealingPins copy(memory);
            copy.setOwn(ownId, pin(QStringLiteral("me@example.com"), 10, 1, 999));
            return memory->read()->size();
        }();
        // Rounds up: an entry one byte over two chunks takes three parts.
        const int parts = int((entrySize + storage::credentialChunkBytes - 1) / storage::credentialChunkBytes);
        // The head is written after all parts, so it is write number parts + 1.
        if (dieAt == 0)
            dieAt = parts + 1;
        // A later write would never happen. The child would then finish normally and the row would
        // test nothing.
        QVERIFY(dieAt <= parts + 1);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {m_prefix, QString::number(dieAt)});
        QVERIFY(child.waitForFinished(120000));
        // Qt reports a process ended by a signal as a crash. A normal exit would mean that the
        // chosen write was never reached.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.readAllStandardOutput(), QByteArray());

        SealingPins after(std::make_shared<storage::SecretStorePinStorage>(keyring));
        for (int i = 0; i < 40; ++i)
            QVERIFY2(same(after.contact(contactAddress(i)), before.contact(contactAddress(i))), qPrintable(contactAddress(i)));
        // The child's own pin must not show, as its head was never written.
        QVERIFY(same(after.own(ownId), before.own(ownId)));
        // Stray parts of the killed write, if any, go with the next whole write.
        QCOMPARE(keyring->names(QStringLiteral("sealing.pins#")).size() - partsBefore.size(), qsizetype(dieAt - 1));
        after.setContact(contactAddress(100), pin(contactAddress(100), 1, 5, 100));
        const QStringList partsNow = keyring->names(QStringLiteral("sealing.pins#"));
        // Exactly the parts of the current entry remain, so both the replaced ones and the strays
        // are gone.
        QCOMPARE(partsNow.size(), (storage->read()->size() + storage::credentialChunkBytes - 1) / storage::credentialChunkBytes);
        for (const QString &part : partsNow)
            QVERIFY(!partsBefore.contains(part));
        // Takes the extra contact out again, so that the next row starts from the same forty.
        after.setContact(contactAddress(100), std::nullopt);
    }
};

// A main of its own is needed because the kill test starts this binary a second time as the
// writer.
static int sealingPinsMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Only the presence of the variable counts, not its value. This has to come before qExec,
    // which would take the prefix and the write number for its own arguments.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestSealingPins test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(sealingPinsMain)

#include "tst_sealingpins.moc"

} // namespace tst_sealingpins
