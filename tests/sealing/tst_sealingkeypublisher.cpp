// The key publisher of two or three devices of one account against the sealing stand-in: the first
// list, its races, renames, approvals with a conflict in between, leaving, removals, confirmations,
// changes made elsewhere and lists held back; every version the stand-in took is checked afterwards by
// Python (signature, chain, body members, key paths).

#include "sealing/identitystore.h"
#include "platform/clocktime.h"
#include "sealing/sealingkeypublisher.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"
#include "tests/sealing/sealingdevices.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTest>
#include <QThread>

namespace tst_sealingkeypublisher {

using namespace velm;
using storage::AccountError;
using storage::SealingKeyPublisher;
using testing::SealingTestDevice;

namespace {

const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada"};
constexpr qint64 hour = 3'600'000;

// Takes the start of a path, because requests for a single key end in that key's id. Method and
// start must both match for an entry to add 1.
int count(const QList<QJsonObject> &seen, const QString &method, const QString &pathStart)
{
    int n = 0;
    for (const QJsonObject &entry : seen)
        n += entry.value("method").toString() == method && entry.value("path").toString().startsWith(pathStart);
    return n;
}

} // namespace

// Several devices of one account act on one list at the fake service. check() registers the
// device's key, reads the list and reports a Status; approve(), remove(), reject(), leave() and
// startOver() are what changes it. pins->own() is the last version a device accepted, and the
// tests compare it with the served one. In Status, publication is 0 when the key was registered
// just now, 1 when it already was, 2 without an account; listed is 0 on the list, 1 when the list
// lacks this device, 2 without an account.
class TestSealingKeyPublisher : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;
    std::unique_ptr<testing::SealingDevices> m_devices;

    std::shared_ptr<SealingTestDevice> device(const QString &name) { return m_devices->make(name, ada); }

    void verifyLog()
    {
        // The Python output is added to the error, so a refused version can be traced from the
        // test's own message.
        const testing::PythonRun check = m_fake.checkLog();
        QVERIFY2(check.ok, qPrintable(check.error + QString::fromUtf8(check.output)));
    }

    // Desk makes the list; Laptop registers and is approved by Desk.
    void deskAndLaptop(std::shared_ptr<SealingTestDevice> &desk, std::shared_ptr<SealingTestDevice> &laptop)
    {
        desk = device("Desk");
        laptop = device("Laptop");
        // Desk has to check before Laptop, or Laptop would make the first list and the roles would
        // be swapped. Afterwards the list is at version 2, approved by Desk.
        desk->publisher->check();
        QCOMPARE(laptop->publisher->check().listed, 1);
        const SealingKeyPublisher::Status status = desk->publisher->check();
        QCOMPARE(status.pending.size(), size_t(1));
        desk->publisher->approve(status.pending[0]);
        // More than a check of the result: here Laptop sees itself listed, pins version 2 and
        // sends its first confirmation. Tests that count confirmations or read Laptop's pin build
        // on it.
        QCOMPARE(laptop->publisher->check().listed, 0);
    }

    // Phone and Tablet register and ask to be approved; Desk's view of them.
    SealingKeyPublisher::Status twoAsking(const std::shared_ptr<SealingTestDevice> &desk,
                                          std::shared_ptr<SealingTestDevice> &phone,
                                          std::shared_ptr<SealingTestDevice> &tablet)
    {
        phone = device("Phone");
        tablet = device("Tablet");
        // Both find a list that lacks them, so they only register and wait. Desk's check then
        // returns them as pending, in an order the callers must not rely on.
        phone->publisher->check();
        tablet->publisher->check();
        return desk->publisher->check();
    }

private slots:
    void initTestCase()
    {
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_devices = std::make_unique<testing::SealingDevices>(m_fake);
    }

    void init()
    {
        // Only the service is emptied here. m_devices and its clock live on through all tests, so
        // the tests move that clock by amounts and never count on a starting time.
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
    }

    void cleanup()
    {
        if (!QTest::currentTestFailed())
            verifyLog();
    }

    void describesAnIdentity()
    {
        seal::SealingIdentity identity;
        // Sixteen bytes are 128 bits; at six bits a character, base64url without padding needs 22
        // characters, the length expected below.
        identity.id = QByteArray(16, '\x7f');
        auto [agreement, signing] = seal::generateSoftwareKeys();
        identity.agreementKey = agreement;
        identity.signingKey = signing;
        const SealingKeyPublisher::DeviceKey key = seal::describeIdentity(identity);
        QCOMPARE(key.id.size(), 22);
        QCOMPARE(seal::fromBase64Url(key.id), identity.id);
        // An uncompressed elliptic-curve point: the byte 0x04 followed by two coordinates of 32
        // bytes each, 1 + 32 + 32 = 65.
        QCOMPARE(key.agreement.size(), 65);
        QCOMPARE(key.agreement.at(0), '\x04');
        QCOMPARE(key.signing, signing->publicKey());
    }

    void theFirstCheckRegistersAndMakesTheList()
    {
        auto laptop = device("Laptop");
        // Laptop puts its key up directly, without check(), since a check would have made the
        // list. Desk thus meets a registered key and no list, and must not take the key in
        // unasked: Laptop ends up pending.
        storage::putSealingKey(*laptop->client, laptop->keys.id, laptop->keys.agreement, laptop->keys.signing(), "Laptop");
        // Spaces at both ends and a zero-width space inside the name, all of which must be gone
        // from the published "Desk".
        auto desk = device("  Desk\u200b ");
        const SealingKeyPublisher::Status first = desk->publisher->check();
        QCOMPARE(first.publication, 0);
        QCOMPARE(first.listed, 0);
        QVERIFY(first.list);
        QCOMPARE(first.list->seq(), 1);
        QCOMPARE(testing::idsOf(first.list->keys()), QStringList{desk->keys.id});
        QCOMPARE(first.list->keys()[0].name, QStringLiteral("Desk"));
        QCOMPARE(testing::idsOf(first.pending), QStringList{laptop->keys.id});
        QVERIFY(desk->pins->own(ada.id));

        // The second check has nothing to do: the key is known, the list stays at version 1 and no
        // news is reported, though Laptop is still waiting.
        const SealingKeyPublisher::Status again = desk->publisher->check();
        QCOMPARE(again.publication, 1);
        QCOMPARE(again.listed, 0);
        QCOMPARE(again.list->seq(), 1);
        QVERIFY(!again.change && !again.replaced && !again.heldBack);
        QCOMPARE(testing::idsOf(again.pending), QStringList{laptop->keys.id});
    }

    void namesAreCleanedAsListsWantThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("published");
        // The zero-width joiner U+200D is dropped, so the joined emoji falls apart into its two
        // parts. Names are also cut to 64 characters, here from 70, and an empty name stays empty.
        QTest::newRow("emoji sequence") << QStringLiteral("\U0001F469\u200D\U0001F4BB Desk") << QStringLiteral("\U0001F469\U0001F4BB Desk");
        QTest::newRow("long") << QString(70, u'x') << QString(64, u'x');
        QTest::newRow("empty") << QString() << QString();
    }

    void namesAreCleanedAsListsWantThem()
    {
        QFETCH(QString, name);
        QFETCH(QString, published);
        auto desk = device("Desk");
        desk->name = name;
        const SealingKeyPublisher::Status status = desk->publisher->check();
        QCOMPARE(status.listed, 0);
        QCOMPARE(status.list->keys().at(0).name, published);
        // The key's own record must carry the same cleaned name as the list entry.
        QCOMPARE(storage::fetchSealingKeys(*desk->client).at(0).name, published);
        // The publisher has to compare the cleaned name with the published one. Comparing the raw
        // name would find a difference each time and register the key again at every check.
        QCOMPARE(desk->publisher->check().publication, 1);
    }

    void twoDevicesMakeTheFirstListAtOnce()
    {
        auto desk = device("Desk");
        auto laptop = device("Laptop");
        QCOMPARE(desk->publisher->check().listed, 0);
        // Laptop looked before Desk's list was there.
        QVERIFY(m_fake.control({{"hideLists", QJsonObject{{ada.email, 1}}}}));
        // With the list hidden for one look, Laptop believes there is none and sends a first list
        // of its own. The service refuses it with 409, Laptop reads again and finds Desk's version
        // 1, which doesn't name it. It must then report itself as unlisted rather than replace the
        // list.
        const SealingKeyPublisher::Status status = laptop->publisher->check();
        QCOMPARE(status.listed, 1);
        QCOMPARE(testing::idsOf(status.listKeys), QStringList{desk->keys.id});
        QCOMPARE(status.list->seq(), 1);
        const QList<QJsonObject> seen = m_fake.requests();
        // The log hasn't been read before in this test, so it covers both devices: exactly one
        // request was refused, and Laptop didn't try a second time.
        int conflicts = 0;
        for (const QJsonObject &entry : seen)
            conflicts += entry.value("status").toInt() == 409;
        QCOMPARE(conflicts, 1);
    }

    void aRenameRegistersAgain()
    {
        auto desk = device("Desk");
        QCOMPARE(desk->publisher->check().publication, 0);
        QCOMPARE(desk->publisher->check().publication, 1);
        // The name changes while the publisher lives on, so it has to be read afresh at each
        // check.
        desk->name = QStringLiteral("Study");
        // Clears the PUT of the first registration, leaving only what the rename causes to be
        // counted.
        m_fake.requests();
        QCOMPARE(desk->publisher->check().publication, 0);
        const QList<QJsonObject> seen = m_fake.requests();
        QCOMPARE(count(seen, "PUT", "/acct/api/sealing-keys/"), 1);
        QCOMPARE(storage::fetchSealingKeys(*desk->client).at(0).name, QStringLiteral("Study"));
    }

    void anApprovalAfterAConflictSignsOverTheNewerList()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop, phone, tablet;
        deskAndLaptop(desk, laptop);
        const SealingKeyPublisher::Status status = twoAsking(desk, phone, tablet);
        QCOMPARE(status.pending.size(), size_t(2));
        // The two pending entries come in no promised order, so they are told apart by id.
        const seal::PublishedSealingKey phoneEntry = status.pending[0].id == phone->keys.id ? status.pending[0] : status.pending[1];
        const seal::PublishedSealingKey tabletEntry = status.pending[0].id == phone->keys.id ? status.pending[1] : status.pending[0];
        m_fake.requests();
        // Laptop approves Tablet while Desk is signing its approval of Phone.
        desk->beforeNextSignature = [&] { laptop->publisher->approve(tabletEntry); };
        // The versions run: 1 by Desk, 2 with Laptop, 3 with Tablet by Laptop during Desk's
        // signing. Desk's own version 3 is then refused, so it must read the list again and sign
        // version 4 on top. Sending the old members again would drop Tablet.
        const seal::SealingDeviceList list = desk->publisher->approve(phoneEntry);
        QCOMPARE(list.seq(), 4);
        // Tablet stands before Phone because its version was taken first; a new device goes to the
        // end of the list.
        QCOMPARE(testing::idsOf(list.keys()), (QStringList{desk->keys.id, laptop->keys.id, tablet->keys.id, phone->keys.id}));
        QCOMPARE(desk->pins->own(ada.id)->seq, 4);
        const QList<QJsonObject> seen = m_fake.requests();
        // Three uploads: Laptop's, Desk's refused one and Desk's second.
        QCOMPARE(count(seen, "PUT", "/acct/api/sealing-devices"), 3);
    }

    void aConflictTwiceIsReported()
    {
        auto desk = device("Desk");
        desk->publisher->check();
        m_fake.requests();
        // Two refusals are just enough for the first attempt and its one retry. A third attempt
        // would get through and hide the conflict, so the count of two below shows the publisher
        // gave up and told the caller.
        QVERIFY(m_fake.fault("PUT", "/acct/api/sealing-devices", 409, 2));
        QCOMPARE(testing::accountFailure([&] { desk->publisher->startOver(); }).first, int(AccountError::conflict));
        QCOMPARE(count(m_fake.requests(), "PUT", "/acct/api/sealing-devices"), 2);
    }

    void leavingAloneLeavesTheListAsItIs()
    {
        auto desk = device("Desk");
        desk->publisher->check();
        // Desk is the only member, and leaving would mean signing a list with nobody on it. So
        // only the key is deleted: the single PUT in the log is the first list from check().
        desk->publisher->leave(desk->keys.id);
        QVERIFY(storage::fetchSealingKeys(*desk->client).empty());
        const QList<QJsonObject> seen = m_fake.requests();
        QCOMPARE(count(seen, "PUT", "/acct/api/sealing-devices"), 1);
        QCOMPARE(count(seen, "DELETE", "/acct/api/sealing-keys/"), 1);
    }

    void leavingTakesThisDeviceOff()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        // With Desk still listed, Laptop can sign a version without itself before its key goes.
        // The key is deleted as well, otherwise Desk would see Laptop as pending again.
        laptop->publisher->leave(laptop->keys.id);
        const SealingKeyPublisher::Status status = desk->publisher->check();
        QCOMPARE(testing::idsOf(status.list->keys()), QStringList{desk->keys.id});
        QVERIFY(status.pending.empty());
        // Desk was told: Laptop took itself off, signed by a device it knew.
        QVERIFY(status.change);
        QCOMPARE(testing::idsOf(status.change->removed), QStringList{laptop->keys.id});
    }

    void aChangeThatOnlyAddedThisDeviceIsAcceptedQuietly()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        // Desk added Laptop and nothing else, which Laptop has no reason to question: its pin
        // moves to version 2 with no accepting step in the test.
        const SealingKeyPublisher::Status status = laptop->publisher->check();
        QVERIFY(!status.change && !status.replaced && !status.heldBack);
        QCOMPARE(laptop->pins->own(ada.id)->seq, 2);
    }

    void aChangeMadeElsewhereIsReportedUntilRejected()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        // Desk sees version 2 once more before Stranger appears, so the change reported later
        // consists of version 3 alone.
        desk->publisher->check();
        auto stranger = device("Stranger");
        stranger->publisher->check();
        const SealingKeyPublisher::Status laptopView = laptop->publisher->check();
        QCOMPARE(laptopView.pending.size(), size_t(1));
        // Laptop's approval is version 3, signed by a device Desk knows. Desk therefore gets it as
        // a change to judge and not as a replaced list.
        laptop->publisher->approve(laptopView.pending[0]);

        SealingKeyPublisher::Status status = desk->publisher->check();
        QVERIFY(status.change);
        QCOMPARE(testing::idsOf(status.change->added), QStringList{stranger->keys.id});
        QCOMPARE(testing::idsOf(status.change->approvedBy), QStringList{laptop->keys.id});
        // The time given is the one Laptop signed with, from the clock all these devices share.
        QCOMPARE(status.change->at, m_devices->now.load());
        QCOMPARE(desk->pins->own(ada.id)->seq, 2); // not accepted
        QVERIFY(desk->publisher->check().change); // reported again

        // Rejecting takes off the added device and the one that approved it, since an approver
        // acting without the user is just as doubtful. Stranger and Laptop both go, leaving Desk
        // alone on version 4.
        const seal::SealingDeviceList list = desk->publisher->reject(*status.change);
        QCOMPARE(testing::idsOf(list.keys()), QStringList{desk->keys.id});
        QCOMPARE(list.seq(), 4);
        // Their keys are deleted at the service too, or both would turn up as pending at the next
        // check.
        QCOMPARE(testing::idsOf(storage::fetchSealingKeys(*desk->client)), QStringList{desk->keys.id});
        status = desk->publisher->check();
        QVERIFY(!status.change);
        QCOMPARE(status.listed, 0);
    }

    void rejectAfterBeingRemovedStartsANewList()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        // True means the list itself was changed, here to version 3 without Laptop.
        QVERIFY(desk->publisher->remove(laptop->entry()));
        const SealingKeyPublisher::Status status = laptop->publisher->check();
        QCOMPARE(status.listed, 1);
        QVERIFY(status.change);
        QCOMPARE(testing::idsOf(status.change->removed), QStringList{laptop->keys.id});
        // Called without storage:: because the type of the change brings that namespace into the
        // look-up of the name.
        QVERIFY(describeChangeElsewhere(*status.change, laptop->keys.id, "PC", {}).startsWith("This PC was removed"));
        // Laptop is off the list, so it can't sign a successor the others would accept. Rejecting
        // its own removal starts a new list instead, signed by Laptop with Laptop alone, numbered
        // 4 after the removal's 3.
        const seal::SealingDeviceList list = laptop->publisher->reject(*status.change);
        QCOMPARE(testing::idsOf(list.keys()), QStringList{laptop->keys.id});
        QCOMPARE(list.by(), laptop->keys.id);
        QCOMPARE(list.seq(), 4);
        // Desk sees a list it did not approve.
        const SealingKeyPublisher::Status deskView = desk->publisher->check();
        // Seen from Desk, version 4 is signed by a device that version 3 no longer names, so it
        // counts as replaced and not as an ordinary change. Desk isn't on it either.
        QVERIFY(deskView.replaced);
        QCOMPARE(deskView.listed, 1);
        // Laptop's own replacement is accepted by Laptop.
        QCOMPARE(laptop->publisher->check().listed, 0);
    }

    void removeNeedsThisDeviceOnTheList()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        auto outsider = device("Outsider");
        outsider->publisher->check();
        // Signing a successor takes a place on the list, so both calls stop with the same detail
        // for a device that is only registered. The log is first read at the end, and its single
        // DELETE shows that this failed remove() deleted nothing.
        QCOMPARE(testing::accountFailure([&] { outsider->publisher->remove(desk->entry()); }),
                 std::make_pair(int(AccountError::refused), QStringLiteral("not_listed")));
        QCOMPARE(testing::accountFailure([&] { outsider->publisher->approve(outsider->entry()); }),
                 std::make_pair(int(AccountError::refused), QStringLiteral("not_listed")));
        // A key that is not on the list is only deleted.
        QVERIFY(!desk->publisher->remove(outsider->entry()));
        QCOMPARE(count(m_fake.requests(), "DELETE", "/acct/api/sealing-keys/"), 1);
    }

    void theListIsConfirmedAtMostEveryTwelveHours()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop); // the list's newest version is Desk's own
        m_fake.requests();
        // Reads the log and so empties it: each call gives the confirmations since the call
        // before. The quotes in the search text match the JSON member's name, not the word
        // wherever it might stand.
        auto confirmations = [&] {
            int n = 0;
            for (const QJsonObject &entry : m_fake.requests())
                n += entry.value("body").toString().contains("\"confirmation\"");
            return n;
        };
        desk->publisher->check();
        QCOMPARE(confirmations(), 0); // made by this device less than 12 hours ago
        laptop->publisher->check();
        QCOMPARE(confirmations(), 0); // confirmed once already, when Laptop saw it listed
        // Exactly twelve hours after Desk signed version 2, the limit is reached and Desk
        // confirms. Eleven hours later it stays quiet; one more hour makes twelve since its last
        // confirmation. By then Laptop's last is 24 hours old, so the two checks together give 2.
        m_devices->now += 12 * hour;
        desk->publisher->check();
        QCOMPARE(confirmations(), 1);
        m_devices->now += 11 * hour;
        desk->publisher->check();
        QCOMPARE(confirmations(), 0);
        m_devices->now += hour;
        desk->publisher->check();
        laptop->publisher->check();
        QCOMPARE(confirmations(), 2);
    }

    void aConfirmationOfAHigherSeqMeansHeldBack()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop;
        deskAndLaptop(desk, laptop);
        auto phone = device("Phone");
        phone->publisher->check();
        desk->publisher->approve(desk->publisher->check().pending.at(0));
        // Without the twelve hours Desk's check would send no confirmation, its own approval being
        // too recent, and Laptop would have nothing to notice the missing version by.
        m_devices->now += 12 * hour;
        desk->publisher->check(); // confirms seq 3
        // The service shows seq 2 again: Laptop never saw seq 3, but Desk vouched for it.
        QVERIFY(m_fake.control({{"serveUpTo", QJsonObject{{ada.email, 2}}}}));
        // The list Laptop gets is the very one it has pinned, version 2, so comparing lists shows
        // nothing wrong. Only Desk's confirmation of version 3 gives away that a newer one exists.
        const SealingKeyPublisher::Status laptopView = laptop->publisher->check();
        QVERIFY(laptopView.heldBack);
        QCOMPARE(laptopView.list->seq(), 2);
        // Desk itself had pinned seq 3: an older list.
        const SealingKeyPublisher::Status deskView = desk->publisher->check();
        QVERIFY(deskView.heldBack);
        // A list that is held back must not pull the pin down to version 2, or the missing version
        // would stop being noticed.
        QCOMPARE(desk->pins->own(ada.id)->seq, 3);
        // An empty object lifts the limit, and the warning must end as soon as version 3 is served
        // again.
        QVERIFY(m_fake.control({{"serveUpTo", QJsonObject{}}}));
        QVERIFY(!desk->publisher->check().heldBack);
    }

    void withoutAnAccountNothingIsAsked()
    {
        // A device with no account at all. Approving and starting over throw signedOut, because
        // their callers expect a new list back; remove() answers false and leave() simply returns.
        // The empty log shows that each of them stops before the network.
        auto desk = m_devices->make("Desk", std::nullopt);
        const SealingKeyPublisher::Status status = desk->publisher->check();
        QCOMPARE(status.publication, 2);
        QCOMPARE(status.listed, 2);
        QCOMPARE(testing::accountFailure([&] { desk->publisher->approve(desk->entry()); }).first, int(AccountError::signedOut));
        QCOMPARE(testing::accountFailure([&] { desk->publisher->startOver(); }).first, int(AccountError::signedOut));
        QVERIFY(!desk->publisher->remove(desk->entry()));
        desk->publisher->leave(desk->keys.id);
        QVERIFY(m_fake.requests().isEmpty());
    }

    void twoDevicesApproveAtOnce()
    {
        std::shared_ptr<SealingTestDevice> desk, laptop, phone, tablet;
        deskAndLaptop(desk, laptop);
        const SealingKeyPublisher::Status status = twoAsking(desk, phone, tablet);
        QCOMPARE(status.pending.size(), size_t(2));
        std::optional<seal::SealingDeviceList> fromDesk, fromLaptop;
        // Each thread writes one optional of its own, and they are read only after both waits have
        // succeeded, so they need no lock. The threads approve different entries; status is shared
        // but only read.
        QThread *one = QThread::create([&] { fromDesk = desk->publisher->approve(status.pending[0]); });
        QThread *two = QThread::create([&] { fromLaptop = laptop->publisher->approve(status.pending[1]); });
        one->start();
        two->start();
        // The wait is bounded, so a deadlock between the two approvals fails the test after a
        // minute instead of hanging the run.
        QVERIFY(one->wait(60000));
        QVERIFY(two->wait(60000));
        delete one;
        delete two;
        QVERIFY(fromDesk && fromLaptop);
        const SealingKeyPublisher::Status after = desk->publisher->check();
        // Whichever thread came first made version 3, the other 4. Reaching 4 with both new
        // devices on the list shows that neither approval overwrote the other.
        QCOMPARE(after.list->seq(), 4);
        QVERIFY(after.list->contains(phone->entry()) && after.list->contains(tablet->entry()));
        QVERIFY(after.pending.empty());
        QVERIFY(phone->publisher->check().listed == 0 && tablet->publisher->check().listed == 0);
    }

    void theDeskAndLaptopText()
    {
        // Needed for "5 Mar 2026" below, as this class sets no locale at its start.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        testing::ListDevice desk = testing::listDevice("Desk");
        testing::ListDevice laptop = testing::listDevice("Laptop");
        const seal::SealingDeviceList list = testing::firstList(ada.email, {desk, laptop});
        const qint64 at = QDateTime(QDate(2026, 3, 5), QTime(14, 30)).toMSecsSinceEpoch();
        // The members in order are the list, the devices added, those removed, those that
        // approved, and the time.
        const SealingKeyPublisher::ChangeElsewhere change{list, {laptop.entry()}, {}, {desk.entry()}, at};
        // The id "own" belongs to neither device, so both are called by name and none becomes
        // "This PC".
        const QString text = storage::describeChangeElsewhere(change, QStringLiteral("own"), "PC", {});
        QCOMPARE(text, QStringLiteral("\u201CLaptop\u201D was added to your sealed notes' device list, on \u201CDesk\u201D, "
                                      "5 Mar 2026 at %1. It opens sealed notes sent to you once you choose It Was Me, "
                                      "or a day after. If you didn't do this, choose Not Mine: it and \u201CDesk\u201D come "
                                      "off your list (approve it again if you still have it). Then use Sign Out of All "
                                      "Devices and change your password.")
                           .arg(velm::platform::shortTime(QTime(14, 30))));

        // The list was built before the rename and still says "Desk", so the name expected in the
        // text comes from the approver's entry. Its placeholders must come out as typed, not
        // filled with other values.
        desk.name = QStringLiteral("%1 and %2");
        const SealingKeyPublisher::ChangeElsewhere odd{list, {laptop.entry()}, {}, {desk.entry()}, at};
        QVERIFY(storage::describeChangeElsewhere(odd, std::nullopt, "PC", {}).contains(
            QStringLiteral("it and \u201C%1 and %2\u201D come off your list")));
        QVERIFY(storage::heldBackMessage("PC").startsWith("Velmora's service showed this PC an older version"));
    }

    void theTextsOfRemovals_data()
    {
        // others counts the removed devices besides this one, self says whether this PC was
        // removed too, and added counts new ones. The last two columns are the start of the text
        // and a piece of its advice. A PC that was itself removed is told to start a new list,
        // since it can no longer sign a successor to the old one.
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("self");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("advice");
        QTest::newRow("one other") << 1 << false << 0 << "\u201CR0\u201D was removed from your sealed notes' device list, on"
                                   << "choose Not Mine: \u201CA\u201D come off";
        QTest::newRow("two others") << 2 << false << 0 << "\u201CR0\u201D, \u201CR1\u201D were removed from"
                                    << "choose Not Mine";
        QTest::newRow("this alone") << 0 << true << 0 << "This PC was removed from" << "choose Start a New List: whoever has \u201CA\u201D";
        QTest::newRow("this and one") << 1 << true << 0 << "This PC and \u201CR0\u201D were removed from"
                                      << "choose Start a New List";
        QTest::newRow("added and removed") << 1 << false << 2 << "\u201CN0\u201D, \u201CN1\u201D were added to your sealed notes' device list and \u201CR0\u201D removed, on"
                                           << "They open sealed notes";
        QTest::newRow("nothing") << 0 << false << 0 << "Your sealed notes' device list was changed, on" << "choose Not Mine";
    }

    void theTextsOfRemovals()
    {
        QFETCH(int, others);
        QFETCH(bool, self);
        QFETCH(int, added);
        QFETCH(QString, start);
        QFETCH(QString, advice);
        testing::ListDevice approver = testing::listDevice("A");
        // The time is 0 because the expected pieces stop before the date, so its form doesn't
        // matter here.
        SealingKeyPublisher::ChangeElsewhere change{testing::firstList(ada.email, {approver}), {}, {}, {approver.entry()}, 0};
        for (int i = 0; i < added; ++i)
            change.added.push_back(testing::listDevice(QStringLiteral("N%1").arg(i)).entry());
        for (int i = 0; i < others; ++i)
            change.removed.push_back(testing::listDevice(QStringLiteral("R%1").arg(i)).entry());
        testing::ListDevice self_ = testing::listDevice("Self");
        if (self)
            change.removed.push_back(self_.entry());
        const QString text = storage::describeChangeElsewhere(change, self_.id, "PC", {});
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QVERIFY2(text.contains(advice), qPrintable(text));
    }
};

VELM_TEST_GUILESS_MAIN(TestSealingKeyPublisher)

#include "tst_sealingkeypublisher.moc"

} // namespace tst_sealingkeypublisher
