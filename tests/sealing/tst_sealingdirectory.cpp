// The sealing directory of one account looking up another account's devices on the sealing stand-in:
// the hour-long cache, trust on first use, lists rolled back or replaced by the service, devices that
// joined yesterday, received notes checked offline and online, safety numbers against pins, and the
// texts that explain them.

#include "sealing/safetynumber.h"
#include "sealing/sealingdirectory.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"
#include "tests/sealing/sealingdevices.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

namespace tst_sealingdirectory {

using namespace velm;
using storage::AccountError;
using storage::SealingDirectory;
using storage::SealingKeyPublisher;
using testing::SealingTestDevice;

namespace {

const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada"};
const testing::FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};
constexpr qint64 hour = 3'600'000;
constexpr qint64 day = 24 * hour;

// Counts only exact matches of the look-up path, so publishing and approving in the same log don't
// disturb the number. Each comparison is a bool that adds 0 or 1.
int lookUps(const QList<QJsonObject> &seen)
{
    int n = 0;
    for (const QJsonObject &entry : seen)
        n += entry.value("path").toString() == QLatin1String("/acct/api/people/sealing-keys");
    return n;
}

} // namespace

// Each test runs Bob's publishers against the fake service and then asks, as Ada, what her
// directory makes of the result. Two clocks are in play: m_devices->now is the time Bob's devices
// sign with, m_now the time Ada's directory believes it is. Moving one without the other is how a
// test ages a list or a pin. What Ada trusts is kept in m_pins, which the tests read directly to
// see whether a call moved it.
class TestSealingDirectory : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;
    std::unique_ptr<testing::SealingDevices> m_devices;
    std::shared_ptr<storage::SealingPins> m_pins;
    std::shared_ptr<storage::NativeAccountClient> m_client;
    // Read through the callback given to the directory in init(), so advancing it takes effect at
    // the directory's next call. It is declared before m_directory and therefore outlives it.
    std::atomic<qint64> m_now{0};
    std::unique_ptr<SealingDirectory> m_directory;
    std::shared_ptr<SealingTestDevice> m_bobDesk;
    std::shared_ptr<SealingTestDevice> m_bobLaptop;

    // Bob's Desk makes his list, then approves his Laptop: two versions.
    void bobWithTwoDevices()
    {
        // The order matters. Desk checks first and so makes version 1 with itself alone; Laptop's
        // check then registers its key and finds a list without it. Only Desk's second check can
        // show Laptop as pending, and at(0) relies on that. Approving signs version 2.
        m_bobDesk->publisher->check();
        m_bobLaptop->publisher->check();
        m_bobDesk->publisher->approve(m_bobDesk->publisher->check().pending.at(0));
    }

private slots:
    void initTestCase()
    {
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_devices = std::make_unique<testing::SealingDevices>(m_fake);
        // The expected texts contain dates such as "1 Feb 2026", which would differ under the
        // machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    void init()
    {
        // The reset has to come first, since the accounts are added to the emptied service. Pins,
        // client and directory are then made anew, so no trust or cached answer passes from one
        // test to the next.
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
        QVERIFY(m_fake.addAccount(bob));
        // Bob's devices sign three days before Ada's present, so by default their lists are past
        // the one-day hold for new devices. A test that wants a fresh device moves this clock up
        // to m_now.
        m_devices->now = QDateTime::currentMSecsSinceEpoch() - 3 * day;
        m_now = QDateTime::currentMSecsSinceEpoch();
        m_pins = std::make_shared<storage::SealingPins>(std::make_shared<storage::MemorySealingPinStorage>());
        m_client = m_fake.client(ada);
        m_directory = std::make_unique<SealingDirectory>(m_client, m_pins, [this] { return m_now.load(); });
        m_bobDesk = m_devices->make("BobDesk", bob);
        m_bobLaptop = m_devices->make("BobLaptop", bob);
    }

    void cleanup()
    {
        // A failed test may have left the log half-way, and a second failure from the Python check
        // would only hide the first.
        if (QTest::currentTestFailed())
            return;
        const testing::PythonRun check = m_fake.checkLog();
        QVERIFY2(check.ok, qPrintable(check.error));
    }

    void aLookUpIsCachedForAnHour()
    {
        m_bobDesk->publisher->check();
        // Capitals and the trailing space are deliberate: the answer carries Bob's address in its
        // plain form, and the pin is later found under that form too.
        std::optional<SealingDirectory::Recipient> first = m_directory->lookUp("Bob@Example.com ", false);
        QVERIFY(first);
        QCOMPARE(first->email, bob.email);
        QCOMPARE(first->name, bob.name);
        QCOMPARE(first->change.kind, seal::DeviceListChange::firstSeen);
        QCOMPARE(testing::idsOf(first->keys), QStringList{m_bobDesk->keys.id});
        QVERIFY(first->list);
        QVERIFY(!m_pins->contact(bob.email)); // first use pins only when a note goes out
        m_directory->accept(*first);
        QVERIFY(m_pins->contact(bob.email));
        // Reading the log also empties it, so this call discards the look-ups so far and the later
        // counts start from zero.
        m_fake.requests();

        // One millisecond short of an hour after the pin was made, 3,599,999 ms, still counts as
        // fresh.
        m_now += hour - 1;
        std::optional<SealingDirectory::Recipient> cached = m_directory->lookUp(bob.email, false);
        // An answer from the pin has keys but no list, because the signed list itself came only
        // with the service's reply. Tests use this to tell a cached answer from a fetched one.
        QVERIFY(cached && !cached->list);
        QCOMPARE(testing::idsOf(cached->keys), QStringList{m_bobDesk->keys.id});
        QCOMPARE(lookUps(m_fake.requests()), 0);
        // Passing true asks the service even though the pin is still fresh.
        QVERIFY(m_directory->lookUp(bob.email, true)->list);
        QCOMPARE(lookUps(m_fake.requests()), 1);
        // A full hour after that forced look-up, so even a pin refreshed by it has reached the
        // limit: an age of exactly one hour is no longer fresh.
        m_now += hour;
        const std::optional<SealingDirectory::Recipient> again = m_directory->lookUp(bob.email, false);
        QCOMPARE(again->change.kind, seal::DeviceListChange::unchanged);
        QCOMPARE(lookUps(m_fake.requests()), 1);
        QCOMPARE(m_pins->contact(bob.email)->checked, m_now.load()); // unchanged: the pin is refreshed
    }

    void aPinWithoutKeysIsNeverAnswerFromTheCache()
    {
        // Bob has a real list, so the look-up has something to find. The pin made below is as new
        // as can be, with checked equal to m_now, and by age alone would be answered from the
        // cache. With no keys in it that answer would name no device to seal to, so one request
        // has to go out.
        m_bobDesk->publisher->check();
        seal::KnownDeviceList empty;
        empty.account = bob.email;
        empty.seq = 1;
        empty.hash = QByteArray(32, 'h');
        empty.checked = m_now;
        m_pins->setContact(bob.email, empty);
        m_fake.requests();
        QVERIFY(m_directory->lookUp(bob.email, false));
        QCOMPARE(lookUps(m_fake.requests()), 1);
    }

    void nobodyAndMalformedAddresses()
    {
        // An unknown address is an ordinary outcome and gives an empty optional, while a malformed
        // one throws with the service's detail. checkSender() turns the same two cases into result
        // codes instead, noList and failed, so its callers needn't catch for them.
        QVERIFY(!m_directory->lookUp("nobody@example.com", false));
        try {
            m_directory->lookUp("not an address", false);
            QFAIL("no error");
        } catch (const AccountError &error) {
            QCOMPARE(error.code, int(AccountError::refused));
            QCOMPARE(error.detail, QStringLiteral("malformed_address"));
        }
        QCOMPARE(m_directory->checkSender("not an address", m_bobDesk->keys.id).result, int(SealingDirectory::SenderListCheck::failed));
        QCOMPARE(m_directory->checkSender("nobody@example.com", m_bobDesk->keys.id).result, int(SealingDirectory::SenderListCheck::noList));
    }

    void anOlderListKeepsThePinnedKeys()
    {
        bobWithTwoDevices();
        const std::optional<SealingDirectory::Recipient> seen = m_directory->lookUp(bob.email, true);
        m_directory->accept(*seen);
        QCOMPARE(m_pins->contact(bob.email)->seq, 2);
        // The service now serves Bob's list only up to version 1, the one with Desk alone, while
        // Ada's pin is at version 2.
        QVERIFY(m_fake.control({{"serveUpTo", QJsonObject{{bob.email, 1}}}}));
        const std::optional<SealingDirectory::Recipient> rolledBack = m_directory->lookUp(bob.email, true);
        QVERIFY(rolledBack);
        QCOMPARE(rolledBack->change.kind, seal::DeviceListChange::older);
        // With an older list on offer, the recipient carries no list to pin but sets newer, and
        // its keys come from the pin. Laptop is still among them although version 1 doesn't name
        // it.
        QVERIFY(!rolledBack->list);
        QVERIFY(rolledBack->newer);
        QCOMPARE(testing::idsOf(rolledBack->keys), (QStringList{m_bobDesk->keys.id, m_bobLaptop->keys.id}));
        const qint64 checked = m_pins->contact(bob.email)->checked;
        // The small step makes an unwanted refresh visible: had accept() touched the pin, checked
        // would now be 10 ms later. Neither the version nor the time may move on a rolled-back
        // list.
        m_now += 10;
        m_directory->accept(*rolledBack);
        QCOMPARE(m_pins->contact(bob.email)->seq, 2);
        QCOMPARE(m_pins->contact(bob.email)->checked, checked);

        // Two days make the pin too old to answer a sender check alone, so the service is asked
        // and its older list is noticed. Laptop's note still passes with result 0, since the
        // pinned keys decide, but the first note attached tells of the older list.
        m_now += 2 * day;
        const SealingDirectory::SenderListCheck sender = m_directory->checkSender(bob.email, m_bobLaptop->keys.id);
        QCOMPARE(sender.result, 0);
        QCOMPARE(sender.change.kind, seal::DeviceListChange::older);
        QCOMPARE(testing::idsOf(sender.keys), (QStringList{m_bobDesk->keys.id, m_bobLaptop->keys.id}));
        QVERIFY(!sender.notes.empty());
        QCOMPARE(sender.notes[0].kind, int(SealingDirectory::SenderNote::olderOrNewer));
    }

    void aReplacedListIsNeverPinnedByALookUp()
    {
        m_bobDesk->publisher->check();
        // Ada's pin is now version 1 with Desk alone, the state the intruder's list is measured
        // against.
        m_directory->accept(*m_directory->lookUp(bob.email, true));
        // A device Bob never approved signs a successor with itself alone.
        const testing::ListDevice intruder = testing::listDevice("Intruder");
        const seal::SealingDeviceList first = *m_bobDesk->publisher->check().list;
        // The upload goes through Bob's own signed-in client, so the service takes the list. Only
        // the signature, made by a device not on version 1, shows that it is no true successor.
        storage::putSealingDeviceList(*m_bobDesk->client, testing::nextList(first, {intruder}, intruder));
        // Two hours outlast the hour-long cache, so the look-up reaches the service without being
        // forced.
        m_now += 2 * hour;
        const std::optional<SealingDirectory::Recipient> replaced = m_directory->lookUp(bob.email, false);
        QCOMPARE(replaced->change.kind, seal::DeviceListChange::replaced);
        // Staying at version 1 is the point: were the pin moved here, the next look-up would
        // compare the intruder's list with itself and find it unchanged.
        QCOMPARE(m_pins->contact(bob.email)->seq, 1);
        const SealingDirectory::SenderListCheck sender = m_directory->checkSender(bob.email, intruder.id);
        QCOMPARE(sender.change.kind, seal::DeviceListChange::replaced);
        QCOMPARE(m_pins->contact(bob.email)->seq, 1);
    }

    void aDeviceAddedYesterdayIsHeld()
    {
        // Signing in the present replaces the three days' lead from init(), which would put Laptop
        // past its hold.
        m_devices->now = m_now.load();
        bobWithTwoDevices();
        // Desk's joining is set ten days back so that only Laptop is new. Otherwise both devices
        // would have joined within the day and the test couldn't tell one held device from a
        // wholly new list.
        QVERIFY(m_fake.control({{"joined", QJsonObject{{bob.email, QJsonObject{{m_bobDesk->keys.id, m_now - 10 * day}}}}}}));
        const std::vector<storage::PublishedPerson> people = storage::lookUpPeople(*m_client, {bob.email});
        // The hold is counted from the joining time the service recorded, so the test reads it
        // back rather than assuming it equals m_now.
        const qint64 joined = people.at(0).joined.at(m_bobLaptop->keys.id);
        // Twenty hours after joining, four of the 24 are left. The note therefore gives joined +
        // day as its end, not a day from the check.
        m_now = joined + 20 * hour;
        const SealingDirectory::SenderListCheck sender = m_directory->checkSender(bob.email, m_bobLaptop->keys.id);
        QCOMPARE(sender.result, 0);
        QCOMPARE(sender.notes.size(), size_t(1));
        QCOMPARE(sender.notes[0].kind, int(SealingDirectory::SenderNote::heldDevice));
        QCOMPARE(sender.notes[0].until, joined + day);
        QCOMPARE(sender.notes[0].device, QStringLiteral("BobLaptop"));
        QVERIFY(storage::senderNoteText(sender.notes[0], {}).startsWith(
            QStringLiteral("It was sent from \u201CBobLaptop\u201D, added to their list in the last day")));
        // Pinned now (approved by a known device, or first seen): from the pin within the day.
        m_fake.requests();
        const SealingDirectory::SenderListCheck again = m_directory->checkSender(bob.email, m_bobLaptop->keys.id);
        QCOMPARE(lookUps(m_fake.requests()), 0);
        QCOMPARE(again.notes.size(), size_t(1));
        QCOMPARE(again.notes[0].kind, int(SealingDirectory::SenderNote::heldDevice));

        const std::optional<SealingDirectory::Recipient> recipient = m_directory->lookUp(bob.email, true);
        // keys may still hold the new device; sendableKeys() is what a note may be sealed to, and
        // it leaves out Laptop until the hold ends. holdMessage() then names the device left out.
        QCOMPARE(testing::idsOf(recipient->sendableKeys()), QStringList{m_bobDesk->keys.id});
        const std::optional<QString> hold = storage::holdMessage(*recipient, "Bob", {});
        QVERIFY(hold && hold->startsWith(QStringLiteral("Not sent to \u201CBobLaptop\u201D yet: added to Bob's list")));
    }

    void offlineAnswersFromThePin_data()
    {
        // The status is what the fake service answers with, 0 meaning no answer, and times is how
        // many matching requests get it. An outage, a busy service or a refused sign-in falls back
        // on the pin with result 0, or gives 2 when there is no pin. A 400 or 302 is an answer of
        // another kind and gives 3 even when a pin exists.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<int>("result");
        QTest::newRow("no answer, pinned") << 0 << 5 << true << 0;
        QTest::newRow("503, pinned") << 503 << 1 << true << 0;
        QTest::newRow("429, pinned") << 429 << 1 << true << 0;
        QTest::newRow("401 twice, pinned") << 401 << 2 << true << 0;
        QTest::newRow("no answer, no pin") << 0 << 5 << false << 2;
        QTest::newRow("400, pinned") << 400 << 1 << true << 3;
        QTest::newRow("302, pinned") << 302 << 1 << true << 3;
    }

    void offlineAnswersFromThePin()
    {
        QFETCH(int, status);
        QFETCH(int, times);
        QFETCH(bool, pinned);
        QFETCH(int, result);
        m_bobDesk->publisher->check();
        if (pinned)
            m_directory->accept(*m_directory->lookUp(bob.email, true));
        // Kept before the clock moves, because the note must show the day of the last successful
        // check, not the day of the failed one.
        const qint64 checked = m_now;
        // Two days take the pin past the day in which a sender check is answered without a
        // request; otherwise the fault set below would never be met.
        m_now += 2 * day;
        QVERIFY(m_fake.fault("POST", "/acct/api/people/", status, times));
        const SealingDirectory::SenderListCheck sender = m_directory->checkSender(bob.email, m_bobDesk->keys.id);
        QCOMPARE(sender.result, result);
        if (result == 0) {
            QCOMPARE(testing::idsOf(sender.keys), QStringList{m_bobDesk->keys.id});
            QVERIFY(!sender.notes.empty());
            QCOMPARE(sender.notes[0].kind, int(SealingDirectory::SenderNote::notCheckedOnline));
            QCOMPARE(sender.notes[0].time, std::optional<qint64>(checked));
            QVERIFY(storage::senderNoteText(sender.notes[0], {}).contains(
                QStringLiteral("checked against it as it was on %1.").arg(storage::formatDay(checked))));
            // Bob's list was last vouched for when it was signed, five days ago by now.
            QCOMPARE(sender.notes.size(), size_t(2));
            QCOMPARE(sender.notes[1].kind, int(SealingDirectory::SenderNote::unconfirmed));
        }
    }

    void safetyNumbersNeedAPin()
    {
        m_bobDesk->publisher->check();
        const std::vector<seal::PublishedSealingKey> mine{testing::listDevice("AdaDesk").entry()};
        // Without a pin there is no number at all, since it is computed over the keys Ada last
        // accepted.
        QVERIFY(!m_directory->safetyNumber(ada.email, mine, bob.email));
        const std::optional<SealingDirectory::Recipient> recipient = m_directory->lookUp(bob.email, true);
        QVERIFY(!m_directory->safetyNumber(ada.email, mine, bob.email)); // looked up, not yet sent to
        m_directory->accept(*recipient);
        // Ada's address in capitals must give the same number as the plain form. Otherwise two
        // people comparing could see different numbers for the same keys.
        QCOMPARE(m_directory->safetyNumber("ADA@example.com", mine, bob.email),
                 std::optional<QString>(seal::safetyNumber(ada.email, mine, bob.email, recipient->keys)));
        // A malformed address of one's own gives no number here instead of throwing.
        QVERIFY(!m_directory->safetyNumber("not an address", mine, bob.email));

        // The mark has to survive both an answer from the pin and a forced look-up, and to fall
        // away once Laptop joins and the keys behind the number differ.
        m_directory->setCompared(bob.email, true);
        QVERIFY(m_directory->lookUp(bob.email, false)->compared);
        QVERIFY(m_directory->lookUp(bob.email, true)->compared); // still the same list
        m_bobLaptop->publisher->check();
        m_bobDesk->publisher->approve(m_bobDesk->publisher->check().pending.at(0));
        QVERIFY(!m_directory->lookUp(bob.email, true)->compared); // a new list was not compared
    }

    void theTexts()
    {
        // The name holds "%1" on purpose. A text that filled its placeholders one after another
        // would put a later value into the name; it has to come out as typed.
        QCOMPARE(storage::listWarning("%1 Bob", true),
                 QStringLiteral("Velmora's service showed an older version of %1 Bob's device list than the one you "
                                "last sent to. The note goes to the devices you sent to then. The service may be holding "
                                "back a change, such as a device they removed. Compare safety numbers with them, by a "
                                "call or in person, before you send anything sensitive."));
        QVERIFY(storage::listWarning("Bob", false).startsWith(
            "One of Bob's devices vouched for a newer device list than the one Velmora's service shows. The service"));
        // Built in local time, as the text shows a local date, so the day is the same in each time
        // zone.
        const qint64 at = QDateTime(QDate(2026, 2, 1), QTime(9, 0)).toMSecsSinceEpoch();
        QCOMPARE(storage::unconfirmedMessage("Bob", at),
                 QStringLiteral("None of Bob's devices has confirmed this list since 1 Feb 2026. They may just not have "
                                "opened Velmora; or the service may be holding back a change, such as a device they removed."));
        QVERIFY(storage::unconfirmedMessage("Bob", std::nullopt).contains("this list lately."));
        SealingDirectory::SenderNote note;
        note.kind = SealingDirectory::SenderNote::unconfirmed;
        QVERIFY(storage::senderNoteText(note, {}).startsWith("None of their devices has confirmed their list lately:"));
        note.kind = SealingDirectory::SenderNote::heldDevice;
        // The note names no device, so the text falls back on "a device".
        note.until = at;
        QVERIFY(storage::senderNoteText(note, {}).startsWith("It was sent from a device, added"));
        // No kind of note has this number. The text is then empty rather than a wrong explanation.
        note.kind = 9;
        QVERIFY(storage::senderNoteText(note, {}).isEmpty());

        SealingDirectory::Recipient recipient;
        const testing::ListDevice one = testing::listDevice("One");
        recipient.keys = {one.entry()};
        QVERIFY(!storage::holdMessage(recipient, "Bob", {}));
        // Holding the only key leaves no device to send to, which needs its own wording: a note
        // can't go out at all yet. With another device free, as in aDeviceAddedYesterdayIsHeld(),
        // the message names just the held one.
        recipient.holds[one.id] = at;
        QCOMPARE(*storage::holdMessage(recipient, "Bob", {}),
                 QStringLiteral("Bob's devices were all added to their list in the last day, approved on another of their "
                                "devices: a note can go to them from %1, or once two of their earlier devices confirm them.")
                     .arg(storage::formatWhen(at)));
    }
};

// The class is declared in a .cpp file, so moc's output is included right below, where the class
// is already complete.
VELM_TEST_GUILESS_MAIN(TestSealingDirectory)

#include "tst_sealingdirectory.moc"

} // namespace tst_sealingdirectory
