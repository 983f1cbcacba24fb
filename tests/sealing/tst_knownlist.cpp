// Known device lists and the judgements of received chains: older lists, replaced lists, approved
// changes and their approvers, gaps, freshness with held devices, and the stored JSON form.

#include "sealing/knownlist.h"
#include "sealing/sealingtext.h"
#include "tests/sealing/listfixtures.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_knownlist {

using namespace velm;
using seal::DeviceListChange;
using testing::ListDevice;

namespace {

const QString account = QStringLiteral("ada@example.com");
// Milliseconds, typed as qint64 so that products such as 1'000 * hour are worked out in 64 bits.
constexpr qint64 hour = 3'600'000;

struct Devices {
    ListDevice a = testing::listDevice(QStringLiteral("A"));
    ListDevice b = testing::listDevice(QStringLiteral("B"));
    ListDevice c = testing::listDevice(QStringLiteral("C"));
    ListDevice d = testing::listDevice(QStringLiteral("D"));
    ListDevice e = testing::listDevice(QStringLiteral("E"));
};

// Built on the first call and kept for the whole process, so a device has the same id and keys
// wherever a test names it. The result is const. A test that needs a variant, as renamesOnly does,
// copies a device and edits the copy.
const Devices &devices()
{
    static const Devices made;
    return made;
}

// Lists 1 to 5 of one chain, each with A, B and C, signed by A.
std::vector<seal::SealingDeviceList> chainToFive()
{
    const Devices &d = devices();
    // The first list holds only A and B, and C enters with the second. Index n holds seq n + 1, so
    // lists[4] is the seq 5 that most tests pin and lists[3] is the seq 4 before it.
    std::vector<seal::SealingDeviceList> lists{testing::firstList(account, {d.a, d.b})};
    for (int seq = 2; seq <= 5; ++seq)
        lists.push_back(testing::nextList(lists.back(), {d.a, d.b, d.c}, d.a, 1000 * seq));
    return lists;
}

// Pins a list with a fixed name and no held devices, so that the tests calling this differ only in
// the list they pin and the lists they receive.
seal::KnownDeviceList known(const seal::SealingDeviceList &list)
{
    return seal::KnownDeviceList::fromList(list, QStringLiteral("Ada"), 77, false, std::nullopt, {});
}

// Collects the name of each entry, not its id, which is why the expected values are the letters
// given in Devices. The order is kept, so a comparison checks the order too.
QStringList ids(const std::vector<seal::PublishedSealingKey> &entries)
{
    QStringList out;
    for (const seal::PublishedSealingKey &entry : entries)
        out.append(entry.name);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test of its own, once per row where a slot of the same name
// ending in _data supplies rows. The tests share nothing but the constant devices, and each builds
// its own chain.
class TestKnownList : public QObject {
    Q_OBJECT

private slots:
    void nothingSentOrNothingKnown()
    {
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        // An empty answer is no evidence of a change. It reads as unchanged whether or not a list
        // was known before.
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {}).kind, int(DeviceListChange::unchanged));
        QCOMPARE(seal::compareWithKnown(std::nullopt, {}).kind, int(DeviceListChange::unchanged));
        const DeviceListChange first = seal::compareWithKnown(std::nullopt, lists);
        QCOMPARE(first.kind, int(DeviceListChange::firstSeen));
        // With no earlier list there is nothing to compare against, so the three devices of the
        // newest list are not reported as added.
        QVERIFY(first.added.empty());
        // The known list sent again, alone or with the chain before it.
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {lists[4]}).kind, int(DeviceListChange::unchanged));
        QCOMPARE(seal::compareWithKnown(known(lists[4]), lists).kind, int(DeviceListChange::unchanged));
    }

    void older()
    {
        const Devices &d = devices();
        std::vector<seal::SealingDeviceList> lists = chainToFive();
        // Against list 5, this one drops C and adds D, so both directions of the comparison below
        // have something to show.
        const seal::SealingDeviceList six = testing::nextList(lists[4], {d.a, d.b, d.d}, d.a);
        // Known 6, the service sends only 4: the change between them shows.
        const DeviceListChange change = seal::compareWithKnown(known(six), {lists[3]});
        QCOMPARE(change.kind, int(DeviceListChange::older));
        // The difference runs from the known list to the received one, even when the received one
        // is older. List 4 still has C, which 6 dropped, and lacks D, which 6 brought in.
        QCOMPARE(ids(change.added), QStringList{QStringLiteral("C")});
        QCOMPARE(ids(change.removed), QStringList{QStringLiteral("D")});
        // List 4 is signed by A, a known device, but going backwards is not a step that anyone
        // approves.
        QVERIFY(change.approvers.isEmpty());
    }

    void replacedAtTheSameSeq()
    {
        const Devices &d = devices();
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        // Another seq 5 after the same 4: same devices, other bytes.
        const seal::SealingDeviceList otherFive = testing::nextList(lists[3], {d.a, d.b, d.c}, d.a, 99);
        // List 4 comes along to show that the fork happens after a shared ancestor. The verdict
        // rests on the 5 that follows it, whose bytes are not those of the known 5.
        const DeviceListChange change = seal::compareWithKnown(known(lists[4]), {lists[3], otherFive});
        QCOMPARE(change.kind, int(DeviceListChange::replaced));
        // Both fives hold A, B and C, so there is no device difference to report. The kind alone
        // tells the caller that the chain was swapped.
        QVERIFY(change.added.empty());
        // And a seq 6 chained to the other 5.
        const seal::SealingDeviceList six = testing::nextList(otherFive, {d.a, d.b, d.c, d.d}, d.a);
        // Seq 6 is the very next number after the known 5 and A signed it, yet it links to the
        // other 5. Neither the right number nor a known signer makes up for a link that does not
        // lead to the pinned list.
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {six}).kind, int(DeviceListChange::replaced));
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {otherFive, six}).kind, int(DeviceListChange::replaced));
    }

    void approvedChain()
    {
        const Devices &d = devices();
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        // This step changes no device and only brings in B as a signer, so the approvers must come
        // from the signatures and not from the steps that change something.
        const seal::SealingDeviceList six = testing::nextList(lists[4], {d.a, d.b, d.c}, d.b);
        const seal::SealingDeviceList seven = testing::nextList(six, {d.a, d.b, d.c, d.d}, d.a);
        const seal::SealingDeviceList eight = testing::nextList(seven, {d.a, d.b, d.d}, d.b);
        DeviceListChange change = seal::compareWithKnown(known(lists[4]), {six, seven, eight});
        QCOMPARE(change.kind, int(DeviceListChange::approved));
        // The three steps are signed by B, A and B. Each approver is named once, in the order of
        // first appearance, which gives B, A.
        QCOMPARE(change.approvers, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        // The difference is taken between the two ends of the walk, 5 and 8: D came with step 7
        // and C left with step 8.
        QCOMPARE(ids(change.added), QStringList{QStringLiteral("D")});
        QCOMPARE(ids(change.removed), QStringList{QStringLiteral("C")});
        // The known list sent along: the walk starts after it.
        change = seal::compareWithKnown(known(lists[4]), {lists[3], lists[4], six, seven, eight});
        QCOMPARE(change.kind, int(DeviceListChange::approved));
        QCOMPARE(change.approvers, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        // A device removed in a step can still sign it: it was on the list before.
        const seal::SealingDeviceList withoutC = testing::nextList(lists[4], {d.a, d.b}, d.c);
        change = seal::compareWithKnown(known(lists[4]), {withoutC});
        QCOMPARE(change.kind, int(DeviceListChange::approved));
        // C signs the list that leaves it out. The signer is looked up in the list before the
        // step, where C still stands.
        QCOMPARE(change.approvers, QStringList{QStringLiteral("C")});
    }

    void gap()
    {
        const Devices &d = devices();
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        // Seq 6 is built so that 7 has a real predecessor, but it is kept out of the first
        // comparison. The received chain then starts at 7, whose link points to a list the caller
        // never saw.
        const seal::SealingDeviceList six = testing::nextList(lists[4], {d.a, d.b, d.c}, d.a);
        const seal::SealingDeviceList seven = testing::nextList(six, {d.a, d.b, d.c, d.d}, d.a);
        const seal::SealingDeviceList eight = testing::nextList(seven, {d.a, d.b, d.c, d.d}, d.a);
        const DeviceListChange change = seal::compareWithKnown(known(lists[4]), {seven, eight});
        QCOMPARE(change.kind, int(DeviceListChange::replaced));
        // A signed both received lists and is on the known one, but across a gap its signatures
        // approve nothing.
        QVERIFY(change.approvers.isEmpty());
        // The devices are still compared with the known list, so a caller can show what differs
        // even when the chain is not accepted.
        QCOMPARE(ids(change.added), QStringList{QStringLiteral("D")});
        // Lists out of order leave a link broken too.
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {seven, six}).kind, int(DeviceListChange::replaced));
    }

    void stepSignedByTheDeviceItAdds()
    {
        const Devices &d = devices();
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        const seal::SealingDeviceList six = testing::nextList(lists[4], {d.a, d.b, d.c}, d.b);
        // E signs the very list that adds it. Its predecessor, list 6, does not hold E, so the
        // signature comes from nobody entitled to approve the step.
        const seal::SealingDeviceList seven = testing::nextList(six, {d.a, d.b, d.c, d.e}, d.e);
        const DeviceListChange change = seal::compareWithKnown(known(lists[4]), {six, seven});
        QCOMPARE(change.kind, int(DeviceListChange::replaced));
        // Step 6 was properly signed by B, but one bad step spoils the whole walk, and the
        // approvers gathered before it are dropped as well.
        QVERIFY(change.approvers.isEmpty());
        QCOMPARE(ids(change.added), QStringList{QStringLiteral("E")});
        // A stranger's key under a known device's id approves nothing either (the list leaves
        // that device out, or it would not verify at all).
        ListDevice impostor = testing::listDevice(QStringLiteral("impostor"));
        // The impostor now has A's id but keeps its own keys. A lookup by id alone would take it
        // for A, so this case needs the keys to be compared too.
        impostor.id = d.a.id;
        const seal::SealingDeviceList forged = testing::nextList(lists[4], {d.b, d.c, d.e}, impostor);
        QCOMPARE(seal::compareWithKnown(known(lists[4]), {forged}).kind, int(DeviceListChange::replaced));
    }

    void renamesOnly()
    {
        const Devices &d = devices();
        const std::vector<seal::SealingDeviceList> lists = chainToFive();
        ListDevice renamed = d.b;
        renamed.name = QStringLiteral("B's new name");
        renamed.added = 5;
        // Compared with list 5 the entries are in another order, and B has a new name and another
        // added value. The set of devices with their keys is the same.
        const seal::SealingDeviceList six = testing::nextList(lists[4], {d.c, renamed, d.a}, d.b);
        DeviceListChange change = seal::compareWithKnown(known(lists[4]), {six});
        QCOMPARE(change.kind, int(DeviceListChange::unchanged));
        // Unchanged devices do not mean that no step was taken: the list moved from 5 to 6 and its
        // signer is still reported. The name given is B, not the new name this list carries.
        QCOMPARE(change.approvers, QStringList{QStringLiteral("B")});
        // The same, signed by a device that is not on the known list.
        const seal::SealingDeviceList strange = testing::nextList(lists[4], {d.c, renamed, d.a}, d.e);
        change = seal::compareWithKnown(known(lists[4]), {strange});
        // The signer is checked even where the devices stay the same. Otherwise an unknown device
        // could move the chain forward with a harmless-looking list.
        QCOMPARE(change.kind, int(DeviceListChange::replaced));
        QVERIFY(change.approvers.isEmpty());
    }

    // A new device is held while its join is recent and fewer than two earlier devices have
    // confirmed the list. At 23 h, two confirmers release it and one does not. At 24 h exactly the
    // hold is over even with none, so that limit is exclusive.
    void freshness_data()
    {
        QTest::addColumn<qint64>("joinedAgo");
        QTest::addColumn<int>("earlierConfirmers");
        QTest::addColumn<bool>("held");
        QTest::newRow("23 h, two earlier") << 23 * hour << 2 << false;
        QTest::newRow("23 h, one earlier") << 23 * hour << 1 << true;
        QTest::newRow("23 h, none") << 23 * hour << 0 << true;
        QTest::newRow("25 h, one earlier") << 25 * hour << 1 << false;
        QTest::newRow("24 h exactly, none") << 24 * hour << 0 << false;
    }

    void freshness()
    {
        QFETCH(qint64, joinedAgo);
        QFETCH(int, earlierConfirmers);
        QFETCH(bool, held);
        const Devices &d = devices();
        // Far enough from zero that the joins at hours 10 and 20 lie 990 and 980 hours back, well
        // outside any hold tested here.
        const qint64 now = 1'000 * hour;
        // A and B joined long ago, N (device E) recently; C joined after N.
        const std::map<QString, qint64> joins{{d.a.id, 10 * hour}, {d.b.id, 20 * hour},
                                              {d.e.id, now - joinedAgo}, {d.c.id, now - hour}};
        // The list is signed by a stranger, so only confirmations count.
        const ListDevice stranger = testing::listDevice(QStringLiteral("stranger"));
        const seal::SealingDeviceList list = seal::signDeviceList(account, 1, {}, 500, stranger.id, stranger.signing(),
                                                                  testing::entriesOf({d.a, d.b, d.c, d.e}),
                                                                  stranger.signer());
        std::vector<seal::SealingListConfirmation> confirmations;
        // Pointers into the static devices, so they stay valid. There are two of them, which
        // limits earlierConfirmers to 2 in the rows above.
        const std::vector<const ListDevice *> earlier{&d.a, &d.b};
        // The confirmation times are 600 and 601, later than the 550 and 540 used below, so the
        // newest time shows which confirmations were present.
        for (int i = 0; i < earlierConfirmers; ++i)
            confirmations.push_back(
                seal::confirmDeviceList(list, 600 + i, earlier[size_t(i)]->id, earlier[size_t(i)]->signing(),
                                        earlier[size_t(i)]->signer()));
        // N itself and C, who came later, never count for N.
        confirmations.push_back(seal::confirmDeviceList(list, 550, d.e.id, d.e.signing(), d.e.signer()));
        confirmations.push_back(seal::confirmDeviceList(list, 540, d.c.id, d.c.signing(), d.c.signer()));
        const seal::ListFreshness fresh = seal::listFreshness(list, confirmations, joins, now);
        QCOMPARE(fresh.holds.count(d.e.id), size_t(held ? 1 : 0));
        // The value is the moment the hold ends, counted from the join and not from now. For the
        // 23 h rows it therefore still lies ahead.
        if (held)
            QCOMPARE(fresh.holds.at(d.e.id), now - joinedAgo + seal::joinHoldMs);
        // The latest confirmation by a listed device counts here: 601 with two earlier confirmers,
        // 600 with one. With none it is 550, from N itself, so N and C do count for this time
        // though they do not release N.
        QCOMPARE(fresh.confirmed, earlierConfirmers ? std::optional<qint64>(600 + earlierConfirmers - 1) : 550);
        QVERIFY(!fresh.newer);
        QVERIFY(!fresh.holds.count(d.a.id));
    }

    void freshnessSignerAndNewer()
    {
        const Devices &d = devices();
        const qint64 now = 1'000 * hour;
        const std::map<QString, qint64> joins{{d.a.id, 10 * hour}, {d.c.id, now - hour}};
        // Signed by A, on the list: A is the first confirmer at the list's time. One more earlier
        // device with an unknown join time (B) makes two.
        const seal::SealingDeviceList list = testing::firstList(account, {d.a, d.b, d.c}, 700);
        seal::ListFreshness fresh = seal::listFreshness(list, {}, joins, now);
        // No confirmation was passed in, so 700 comes from A's signature on the list.
        QCOMPARE(fresh.confirmed, 700);
        // A alone is one confirmer, one short of the two that release C, which joined an hour ago.
        QCOMPARE(fresh.holds.at(d.c.id), now - hour + seal::joinHoldMs);
        const seal::SealingListConfirmation byB = seal::confirmDeviceList(list, 650, d.b.id, d.b.signing(), d.b.signer());
        fresh = seal::listFreshness(list, {byB, byB}, joins, now);
        // B confirmed at 650, before the 700 of the signature, so the latest time does not move. B
        // still counts towards the release of C.
        QCOMPARE(fresh.confirmed, 700);
        QVERIFY(fresh.holds.empty());
        // A device of this list vouched for a newer one; a stranger's newer confirmation says nothing.
        const seal::SealingDeviceList two = testing::nextList(list, {d.a, d.b}, d.a);
        const seal::SealingListConfirmation newer = seal::confirmDeviceList(two, 900, d.b.id, d.b.signing(), d.b.signer());
        const seal::SealingListConfirmation strangers = seal::confirmDeviceList(two, 900, d.e.id, d.e.signing(), d.e.signer());
        // E is not on the first list, so its word about a later one must not make that list look
        // outdated.
        QVERIFY(!seal::listFreshness(list, {strangers}, joins, now).newer);
        fresh = seal::listFreshness(list, {newer}, joins, now);
        QVERIFY(fresh.newer);
        // B's confirmation at 900 is for the second list. It reveals that a newer list exists but
        // does not refresh the first one, whose time stays 700.
        QCOMPARE(fresh.confirmed, 700);
        // Signed by a device not on the list: nobody confirmed it.
        const seal::SealingDeviceList bySomeoneElse =
            seal::signDeviceList(account, 1, {}, 800, d.e.id, d.e.signing(), testing::entriesOf({d.a}), d.e.signer());
        // The time of the signature, 800, is not used, because E is not among the entries. The
        // result is empty, not zero.
        QCOMPARE(seal::listFreshness(bySomeoneElse, {}, joins, now).confirmed, std::nullopt);
    }

    void jsonForm()
    {
        const Devices &d = devices();
        const seal::SealingDeviceList list = chainToFive()[4];
        // The hold map also names a device that is not on the list. It gets no entry of its own,
        // so three keys are expected below, and only C carries a hold.
        const seal::KnownDeviceList pinned = seal::KnownDeviceList::fromList(
            list, QStringLiteral("Ada \"L\""), 123456789, true, 4242, {{d.c.id, 999}, {QStringLiteral("nobody"), 5}});
        QCOMPARE(pinned.seq, 5);
        // The hash covers the list's own bytes, which is what a following list links to. A list
        // built anew from the same devices could hash differently.
        QCOMPARE(pinned.hash, seal::listHash(list.bytes()));
        QCOMPARE(pinned.keys.size(), size_t(3));
        QCOMPARE(pinned.keys[2].held, 999);
        QVERIFY(!pinned.keys[0].held);
        const QJsonObject json = pinned.toJson();
        // A key without a hold leaves the member out and does not write null.
        QVERIFY(!json.value(QStringLiteral("keys")).toArray()[0].toObject().contains(QStringLiteral("held")));
        const std::optional<seal::KnownDeviceList> back = seal::KnownDeviceList::fromJson(json);
        QVERIFY(back);
        // Comparing the JSON of both sides covers every stored member at once, including the
        // quotes in the name.
        QCOMPARE(back->toJson(), json);
        QCOMPARE(back->publishedKeys().size(), size_t(3));
        QCOMPARE(back->publishedKeys()[1].signing, d.b.signing());
        // A hold until 999 is still in force at 998 and over at 999.
        QCOMPARE(back->heldKeys(998), (std::map<QString, qint64>{{d.c.id, 999}}));
        QVERIFY(back->heldKeys(999).empty());

        QJsonObject lenient = json;
        // Three members may be wrong or absent without costing the pinned list: confirmed becomes
        // empty, name an empty string, compared false. Refusing the record here would throw away
        // the keys and the hash, which later comparisons need.
        lenient.insert(QStringLiteral("confirmed"), 1.5);
        lenient.remove(QStringLiteral("name"));
        lenient.insert(QStringLiteral("compared"), QStringLiteral("yes"));
        std::optional<seal::KnownDeviceList> read = seal::KnownDeviceList::fromJson(lenient);
        QVERIFY(read);
        QVERIFY(!read->confirmed);
        QCOMPARE(read->name, QString());
        QVERIFY(!read->compared);
        QCOMPARE(read->keys.size(), size_t(3));
    }

    // These members, unlike those in the lenient case, are ones a pinned list cannot do without,
    // so each row makes the whole record unreadable. A member written as keys/x is changed in the
    // last key entry, any other at the top level.
    void malformedJson_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("agreement empty") << QStringLiteral("keys/agreement") << QJsonValue(QString());
        QTest::newRow("signing not base64url") << QStringLiteral("keys/signing") << QJsonValue(QStringLiteral("a+b"));
        QTest::newRow("id a number") << QStringLiteral("keys/id") << QJsonValue(5);
        QTest::newRow("entry not an object") << QStringLiteral("keys") << QJsonValue(QJsonArray{5});
        QTest::newRow("keys not an array") << QStringLiteral("keys") << QJsonValue(QJsonObject());
        QTest::newRow("hash empty") << QStringLiteral("hash") << QJsonValue(QString());
        // The same 1.5 that is merely dropped for confirmed refuses the record here, since without
        // a sound seq no order of lists can be judged.
        QTest::newRow("seq 1.5") << QStringLiteral("seq") << QJsonValue(1.5);
        QTest::newRow("seq a string") << QStringLiteral("seq") << QJsonValue(QStringLiteral("5"));
        // A whole number that a double holds exactly, so it is refused for its size and not for a
        // fraction.
        QTest::newRow("checked 9e15") << QStringLiteral("checked") << QJsonValue(9e15);
        // Undefined is no JSON value that could be stored. It marks the row whose member is taken
        // out.
        QTest::newRow("account missing") << QStringLiteral("account") << QJsonValue(QJsonValue::Undefined);
    }

    void malformedJson()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QJsonObject json = known(chainToFive()[4]).toJson();
        // Qt's JSON arrays and objects are values, so last and keys are copies. The changed entry
        // has to go back into the array and the array back into the object, or the record would
        // stay well formed and the row would test nothing.
        if (member.startsWith(u"keys/")) {
            QJsonArray keys = json.value(QStringLiteral("keys")).toArray();
            QJsonObject last = keys.last().toObject();
            last.insert(member.mid(5), value);
            keys.replace(keys.size() - 1, last);
            json.insert(QStringLiteral("keys"), keys);
        } else if (value.isUndefined()) {
            json.remove(member);
        } else {
            json.insert(member, value);
        }
        QVERIFY(!seal::KnownDeviceList::fromJson(json));
        // The top level has to be an object, so an array around the record is refused too.
        QVERIFY(!seal::KnownDeviceList::fromJson(QJsonValue(QJsonArray{json})));
    }
};

VELM_TEST_APPLESS_MAIN(TestKnownList)

#include "tst_knownlist.moc"

} // namespace tst_knownlist
