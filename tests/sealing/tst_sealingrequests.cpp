// The sealing endpoints against a stand-in for the account service: how each request is built, which
// statuses become which errors, and that nothing the service sends is used unless it reads and
// verifies: oversized and deeply nested answers, people not asked for, broken chains, lists and
// confirmations of another account, join times below 0.

#include "account/client/nativeaccountclient.h"
#include "sealing/sealingrequests.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"
#include "tests/sealing/listfixtures.h"
#include "tests/sealing/sealingservicefake.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_sealingrequests {

using namespace velm;
using storage::AccountError;

namespace {

// The address is already lower case and trimmed, so lists signed for it and the chain looked up
// under it in the log check match as they stand.
const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada"};

// Members in extra are written after the list's own, and insert replaces a member of the same
// name, so extra wins. The people test uses this to put join times beside a signed list without
// touching the signed text.
QJsonObject envelopeWith(const seal::SealingDeviceList &list, const QJsonObject &extra = {})
{
    QJsonObject envelope = list.toEnvelope();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        envelope.insert(it.key(), it.value());
    return envelope;
}

} // namespace

// The tests share one running fake. A test sets it up with fault() or control(), calls the storage
// functions through m_client, then reads the error, the result or the fake's request log. Where
// signatures and chains matter, checkLog() goes over the logged requests as well.
class TestSealingRequests : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;
    // Replaced before each test, so what one test leaves in its client does not reach the next.
    std::shared_ptr<storage::NativeAccountClient> m_client;

private slots:
    // start() hands back an error text, empty on success. A failure here makes Qt Test skip the
    // remaining test functions, so none of them runs without a service.
    void initTestCase()
    {
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Qt Test calls this before each test function and before each row of a table. The order
    // matters: the account is added after the reset, and the client is made for an account the
    // fake then knows. Tests that expect an empty request log, or an exact number of requests,
    // rely on it.
    void init()
    {
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
        m_client = m_fake.client(ada);
    }

    // The times column is how many answers in a row are faulted. It has to cover the attempts made
    // for one call, since a repeat that met a normal answer would hide the error; the 401 row
    // therefore faults two. DELETE has no 404 row because that status counts as success there, as
    // keysAreRegisteredReadAndDeleted shows.
    void statusesBecomeErrors_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // A redirect is not followed: it is reported as a bad response with no detail.
        QTest::newRow("302") << "GET" << 302 << 1 << int(AccountError::badResponse) << "";
        QTest::newRow("401 twice") << "GET" << 401 << 2 << int(AccountError::refused) << "unauthorized";
        QTest::newRow("404 on GET") << "GET" << 404 << 1 << int(AccountError::refused) << "bad_request";
        QTest::newRow("429") << "GET" << 429 << 1 << int(AccountError::refused) << "rate_limited";
        // A server error gives the same code as no answer at all, so callers can treat both as a
        // service that is out of reach.
        QTest::newRow("503") << "GET" << 503 << 1 << int(AccountError::unreachable) << "";
        QTest::newRow("no answer") << "GET" << 0 << 5 << int(AccountError::unreachable) << "";
        QTest::newRow("404 on PUT") << "PUT" << 404 << 1 << int(AccountError::refused) << "bad_request";
        QTest::newRow("409 on PUT") << "PUT" << 409 << 1 << int(AccountError::conflict) << "";
        QTest::newRow("500 on PUT") << "PUT" << 500 << 1 << int(AccountError::unreachable) << "";
        QTest::newRow("429 on DELETE") << "DELETE" << 429 << 1 << int(AccountError::refused) << "rate_limited";
    }

    void statusesBecomeErrors()
    {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(int, times);
        QFETCH(int, code);
        QFETCH(QString, detail);
        // The same path text is used for every row, so it has to match the addresses of all three
        // calls; only the method tells them apart.
        QVERIFY(m_fake.fault(method, QStringLiteral("/acct/api/"), status, times));
        const testing::ListDevice device = testing::listDevice(QStringLiteral("Desk"));
        // Anything other than GET or DELETE falls through to the PUT call. A new row with another
        // method would need its own branch, or its fault would be set for one method while another
        // is sent.
        const auto [gotCode, gotDetail] = testing::accountFailure([&] {
            if (method == QLatin1String("GET"))
                storage::fetchSealingKeys(*m_client);
            else if (method == QLatin1String("DELETE"))
                storage::deleteSealingKey(*m_client, device.id);
            else
                storage::putSealingKey(*m_client, device.id, device.agreement, device.signing(), device.name);
        });
        QCOMPARE(gotCode, code);
        QCOMPARE(gotDetail, detail);
    }

    // Two different lists compete for version 1 of one chain. The second must fail as a conflict,
    // and the chain must still be open to a proper successor of the first.
    void aTakenSeqIsAConflict()
    {
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const seal::SealingDeviceList first = testing::firstList(ada.email, {desk});
        storage::putSealingDeviceList(*m_client, first);
        // This list is correctly signed and has no predecessor, just like the first, but its time
        // of 7000 makes it a different list. Only the taken number can be the reason for refusing
        // it.
        const seal::SealingDeviceList other =
            seal::signDeviceList(ada.email, 1, {}, 7000, desk.id, desk.signing(), testing::entriesOf({desk}), desk.signer());
        QCOMPARE(testing::accountFailure([&] { storage::putSealingDeviceList(*m_client, other); }).first, int(AccountError::conflict));
        // The successor is built on first, not on other, so its acceptance shows that the refused
        // list left the chain unchanged.
        storage::putSealingDeviceList(*m_client, testing::nextList(first, {desk}, desk));
        const testing::PythonRun check = m_fake.checkLog();
        QVERIFY2(check.ok, qPrintable(check.error));
        // Three lists were sent, for versions 1, 1 and 2. The refused one does not count, so the
        // chain stands at 2.
        QCOMPARE(QJsonDocument::fromJson(check.output).object().value("chains").toObject().value(ada.email).toInt(), 2);

        // The checker itself notices a version taken twice and a signature that is not the signer's.
        QList<QJsonObject> replayed = m_fake.all;
        // The last logged entry is the accepted version 2, so appending it again gives two
        // accepted lists with the same number.
        replayed.append(replayed.last());
        QVERIFY(!testing::SealingServiceFake::checkEntries(replayed).ok);
        QList<QJsonObject> forged = m_fake.all;
        QJsonObject envelope = QJsonDocument::fromJson(forged.last().value("body").toString().toUtf8()).object();
        // The signature comes from the right key and has the right form, but covers the text
        // "other" instead of the list. Only a checker that really verifies it against the list can
        // notice.
        envelope.insert("sig", seal::toBase64Url(desk.sign("Velmora sealing device list v1", "other")));
        // The log holds a body as text, so the changed envelope has to be written back as a JSON
        // string.
        forged.last().insert("body", QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
        QVERIFY(!testing::SealingServiceFake::checkEntries(forged).ok);
    }

    // Follows one key through its life and then checks the log, where the position of each request
    // matters. A request added in between shifts the indexes used at the end.
    void keysAreRegisteredReadAndDeleted()
    {
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const seal::SealingDeviceList first = testing::firstList(ada.email, {desk});
        storage::putSealingDeviceList(*m_client, first);
        // The confirmation is bound to this very list, which is why it is made from first and
        // later tested with confirms(first).
        const seal::SealingListConfirmation confirmation =
            seal::confirmDeviceList(first, 9000, desk.id, desk.signing(), desk.signer());
        storage::putSealingKey(*m_client, desk.id, desk.agreement, desk.signing(), QStringLiteral("Desk"), confirmation);
        const std::vector<seal::PublishedSealingKey> keys = storage::fetchSealingKeys(*m_client);
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys[0].id, desk.id);
        QCOMPARE(keys[0].signing, desk.signing());
        QCOMPARE(keys[0].name, QStringLiteral("Desk"));
        // The confirmation is optional, so its presence is tested before it is used.
        QVERIFY(keys[0].confirmation && keys[0].confirmation->confirms(first));

        storage::deleteSealingKey(*m_client, desk.id);
        storage::deleteSealingKey(*m_client, desk.id); // 404: already gone
        QVERIFY(storage::fetchSealingKeys(*m_client).empty());
        // The id holds characters with a meaning in an address: unescaped, the slash would split
        // the path and the question mark would start a query. The fake must get back exactly this
        // text as the key id.
        const QString odd = QStringLiteral("a/b c?d%e~f");
        storage::deleteSealingKey(*m_client, odd);

        const QList<QJsonObject> seen = m_fake.requests();
        // The seven are: list PUT, key PUT, GET, DELETE, the repeated DELETE, GET, and the DELETE
        // of the odd id. Hence index 4 is the 404 and index 6 the odd id.
        QCOMPARE(seen.size(), 7);
        // The 13 characters are the brace, the quoted name and the colon, so a blank or another
        // leading member would show up here.
        QCOMPARE(seen[1].value("body").toString().left(13), QStringLiteral("{\"agreement\":"));
        QCOMPARE(seen[2].value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(seen[2].value("body").toString(), QString());
        QCOMPARE(seen[2].value("accept").toString(), QStringLiteral("application/json"));
        QCOMPARE(seen[4].value("status").toInt(), 404);
        QCOMPARE(seen[6].value("keyId").toString(), odd);
        const testing::PythonRun check = m_fake.checkLog();
        QVERIFY2(check.ok, qPrintable(check.error));
        QCOMPARE(QJsonDocument::fromJson(check.output).object().value("confirmations").toInt(), 1);
    }

    // One entry that cannot be read costs only itself, while an answer of the wrong shape fails as
    // a whole.
    void keysThatDoNotReadAreSkipped()
    {
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        // The name ends in a zero-width space, which must be gone from the key that is read.
        const QJsonObject good{{"id", desk.id}, {"agreement", seal::toBase64Url(desk.agreement)},
                               {"signing", seal::toBase64Url(desk.signing())}, {"name", "Desk\u200b"}, {"created", 5}};
        // The value has the length and leading byte 4 of an uncompressed point with 32-byte
        // coordinates, so a look at length and prefix alone would let it through. It also shares
        // its id with the good key, which must still be read after it.
        QJsonObject badPoint = good;
        badPoint.insert("signing", seal::toBase64Url(QByteArray(65, '\x04')));
        QVERIFY(m_fake.control({{"rawKeys", QJsonObject{{"keys", QJsonArray{badPoint, 7, good}}}}}));
        const std::vector<seal::PublishedSealingKey> keys = storage::fetchSealingKeys(*m_client);
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys[0].name, QStringLiteral("Desk"));

        // With "keys" not an array the call throws instead of returning nothing, so a broken
        // answer is not mistaken for an account without keys.
        QVERIFY(m_fake.control({{"rawKeys", QJsonObject{{"keys", "none"}}}}));
        QCOMPARE(testing::accountFailure([&] { storage::fetchSealingKeys(*m_client); }).first, int(AccountError::badResponse));
    }

    // Both answers have a "keys" array, so neither fails for its shape. The loop wraps an empty
    // array 200 times, giving 201 arrays inside the outer object; the pad alone is 4194304
    // characters, so the names and brackets around it push the body over 4 MiB.
    void hostileAnswersAreRefusedUnread_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QJsonValue deep = QJsonArray{};
        for (int i = 0; i < 200; ++i)
            deep = QJsonArray{deep};
        QTest::newRow("nested 201 deep") << QJsonValue(QJsonObject{{"keys", deep}});
        QTest::newRow("over 4 MiB") << QJsonValue(QJsonObject{{"keys", QJsonArray{}}, {"pad", QString(4 * 1024 * 1024, u'x')}});
    }

    void hostileAnswersAreRefusedUnread()
    {
        QFETCH(QJsonValue, answer);
        QVERIFY(m_fake.control({{"rawKeys", answer}}));
        QCOMPARE(testing::accountFailure([&] { storage::fetchSealingKeys(*m_client); }).first, int(AccountError::badResponse));
    }

    // The counterpart of the refused answers: here 190 arrays sit inside the object and the pad is
    // 2000 characters short of 4 MiB, room enough for 380 brackets and the member names. A limit
    // set too low would fail here. The members "deep" and "pad" are unknown to the reader and are
    // ignored.
    void answersJustUnderTheLimitsRead()
    {
        QJsonValue deep = QJsonArray{};
        for (int i = 0; i < 189; ++i)
            deep = QJsonArray{deep};
        QVERIFY(m_fake.control({{"rawKeys", QJsonObject{{"keys", QJsonArray{}}, {"deep", deep},
                                                          {"pad", QString(4 * 1024 * 1024 - 2000, u'x')}}}}));
        QVERIFY(storage::fetchSealingKeys(*m_client).empty());
    }

    // Checks made before sending come first, and the empty log proves that they cost no request.
    // After that, two requests show what is really sent.
    void addressesAreNormalisedAndCounted()
    {
        QStringList twentyOne;
        for (int i = 0; i < 21; ++i)
            twentyOne.append(QStringLiteral("p%1@example.com").arg(i));
        QCOMPARE(testing::accountFailure([&] { storage::lookUpPeople(*m_client, twentyOne); }),
                 std::make_pair(int(AccountError::refused), QStringLiteral("too_many_addresses")));
        QCOMPARE(testing::accountFailure([&] { storage::lookUpPeople(*m_client, {QStringLiteral("not an address")}); }),
                 std::make_pair(int(AccountError::refused), QStringLiteral("malformed_address")));
        QVERIFY(storage::lookUpPeople(*m_client, {}).empty());
        QVERIFY(m_fake.requests().isEmpty());

        // Twenty-five inputs, but the five added ones are p0, p3, p6, p9 and p12 in other
        // spelling. After normalising, 20 different addresses remain, which is allowed, so the
        // limit counts distinct addresses and not inputs.
        QStringList twentyFive = twentyOne.mid(0, 20);
        for (int i = 0; i < 5; ++i)
            twentyFive.append(QStringLiteral("  P%1@Example.COM ").arg(i * 3));
        // The versions already known are sent only for people asked about, so p3 stays and zed is
        // dropped.
        QVERIFY(storage::lookUpPeople(*m_client, twentyFive, {{"p3@example.com", 4}, {"zed@example.com", 9}}).empty());
        QVERIFY(storage::lookUpPeople(*m_client, {QStringLiteral("p1@example.com")}, {{"zed@example.com", 9}}).empty());
        const QList<QJsonObject> seen = m_fake.requests();
        QCOMPARE(seen.size(), 2);
        QStringList sorted = twentyOne.mid(0, 20);
        // The order is by text, not by number: p1 is followed by p10, and p2 comes after p19.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(seen[0].value("emails").toVariant().toStringList(), sorted);
        QCOMPARE(seen[0].value("since").toObject(), (QJsonObject{{"p3@example.com", 4}}));
        // When no known version is left for the people asked about, the member is left out, not
        // sent as an empty object.
        QVERIFY(!QJsonDocument::fromJson(seen[1].value("body").toString().toUtf8()).object().contains("since"));
    }

    // Seven entries answer a question about bob, and two survive. A bad list drops the whole
    // person, whereas bad join times, names and confirmations are dropped on their own.
    void peopleAreReadOnlyWhenTheyHoldTogether()
    {
        const testing::ListDevice desk = testing::listDevice(QStringLiteral("Desk"));
        const testing::ListDevice laptop = testing::listDevice(QStringLiteral("Laptop"));
        const QString bob = QStringLiteral("bob@example.com");
        const seal::SealingDeviceList one = testing::firstList(bob, {desk});
        const seal::SealingDeviceList two = testing::nextList(one, {desk, laptop}, desk);
        // Signed correctly and numbered 1 like one, so next to it the two do not form a chain.
        const seal::SealingDeviceList sameSeq =
            seal::signDeviceList(bob, 1, {}, 5001, desk.id, desk.signing(), testing::entriesOf({desk}), desk.signer());
        const seal::SealingDeviceList carol = testing::firstList(QStringLiteral("carol@example.com"), {laptop});
        // Only the first entry is a whole number of 0 or more; the others are negative, a fraction
        // and a string.
        const QJsonObject joined{{desk.id, 10}, {laptop.id, -5}, {"half", 1.5}, {"text", "7"}};
        const QJsonObject confirmation = seal::confirmDeviceList(two, 9000, desk.id, desk.signing(), desk.signer()).toEnvelope();
        // A genuine confirmation of carol's list: its signature holds, but it speaks for another
        // account.
        const QJsonObject foreign = seal::confirmDeviceList(carol, 9000, laptop.id, laptop.signing(), laptop.signer()).toEnvelope();
        // In order: a person not asked for, two lists with one number, another account's list, no
        // list, a good list beside an unreadable one, a good entry with some bad extras, and a
        // chain that starts at version 2 with a name that is not text.
        const QJsonArray people{
            QJsonObject{{"email", "eve@example.com"}, {"lists", QJsonArray{envelopeWith(carol)}}},
            QJsonObject{{"email", bob}, {"lists", QJsonArray{envelopeWith(one), envelopeWith(sameSeq)}}},
            QJsonObject{{"email", bob}, {"lists", QJsonArray{envelopeWith(carol)}}},
            QJsonObject{{"email", bob}, {"lists", QJsonArray{}}},
            QJsonObject{{"email", bob}, {"lists", QJsonArray{envelopeWith(one), QJsonObject{{"list", "{}"}, {"sig", "AA"}}}}},
            QJsonObject{{"email", "Bob@Example.com"},
                        {"name", "Bob\u202e Builder"},
                        {"lists", QJsonArray{envelopeWith(one), envelopeWith(two, {{"joined", joined}})}},
                        {"confirmations", QJsonArray{confirmation, foreign, "junk"}}},
            QJsonObject{{"email", bob}, {"name", 5}, {"lists", QJsonArray{envelopeWith(two)}}},
        };
        QVERIFY(m_fake.control({{"rawPeople", people}}));
        const std::vector<storage::PublishedPerson> got = storage::lookUpPeople(*m_client, {bob});
        // Both surviving entries are for bob and are returned separately, in the order received.
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0].email, bob);
        // The direction override character is taken out of the name.
        QCOMPARE(got[0].name, QStringLiteral("Bob Builder"));
        QCOMPARE(got[0].lists.size(), size_t(2));
        // The bytes must be the signed ones unchanged, since a signature covers exact bytes and
        // not their meaning.
        QCOMPARE(got[0].lists[1].bytes(), two.bytes());
        QCOMPARE(got[0].joined, (std::map<QString, qint64>{{desk.id, 10}}));
        QVERIFY(got[0].confirmations);
        QCOMPARE(got[0].confirmations->size(), size_t(1));
        QCOMPARE(got[1].name, QString());
        // A missing "confirmations" member gives no value, while the empty array below gives an
        // empty list. Callers can thus tell "not stated" from "stated as none".
        QVERIFY(!got[1].confirmations);

        QVERIFY(m_fake.control({{"rawPeople", QJsonArray{QJsonObject{{"email", bob}, {"lists", QJsonArray{envelopeWith(two)}},
                                                                    {"confirmations", QJsonArray{}}}}}}));
        const std::vector<storage::PublishedPerson> empty = storage::lookUpPeople(*m_client, {bob});
        QCOMPARE(empty.size(), size_t(1));
        QVERIFY(empty[0].confirmations && empty[0].confirmations->empty());
    }

    // A client without an account must fail before anything goes out, so the log has to stay empty
    // as well.
    void signedOutSendsNothing()
    {
        const std::shared_ptr<storage::NativeAccountClient> nobody = m_fake.client(std::nullopt);
        QCOMPARE(testing::accountFailure([&] { storage::fetchSealingKeys(*nobody); }).first, int(AccountError::signedOut));
        QVERIFY(m_fake.requests().isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(TestSealingRequests)

#include "tst_sealingrequests.moc"

} // namespace tst_sealingrequests
