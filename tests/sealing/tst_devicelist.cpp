// Signed device lists and confirmations: the canonical bytes, signatures and chains, checked against
// lists that Python's json and cryptography write and sign, and hostile texts that must not pass.

#include "sealing/devicelist.h"
#include "sealing/labels.h"
#include "sealing/sealingtext.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/listfixtures.h"
#include "tests/testmain.h"

#include "vault/crypto/primitives.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tst_devicelist {

using namespace velm;
using testing::ListDevice;

namespace {

// Has to differ from every SealingListError kind and from the 99 in verdict(), because the tests
// compare all of these in one int.
constexpr int accepted = -1;
// Already in the normal form that lists demand. The row that makes its first letter upper case
// expects a refusal.
const QString account = QStringLiteral("ada@example.com");

// Twelve devices built on the first call and then shared by all tests. Device i is named
// "Laptop/i" and has added 1000 + i, so device 1 shows up in a list as "Laptop/1" with
// "added":1001, which several rows search for. Twelve leaves index 11 as a stranger even to the
// list of eleven keys.
const std::vector<ListDevice> &pool()
{
    static const std::vector<ListDevice> devices = [] {
        std::vector<ListDevice> out;
        for (int i = 0; i < 12; ++i)
            out.push_back(testing::listDevice(QStringLiteral("Laptop/%1").arg(i), 1000 + i));
        return out;
    }();
    return devices;
}

// Returns copies, so a test can change ids, keys or names without touching the shared pool. n must
// not exceed the pool's twelve; nothing checks it.
std::vector<ListDevice> first(int n)
{
    return std::vector<ListDevice>(pool().begin(), pool().begin() + n);
}

// Only writes the bytes; signing is left to the caller. Tests rely on the writer not judging its
// input, since they ask it for seq 0 or eleven keys and expect the constructor to refuse the
// result. With an empty device list, "by" must be given, because front() of an empty vector is
// undefined.
QByteArray text(const std::vector<ListDevice> &devices, qint64 seq = 1, const QByteArray &prev = {},
                const ListDevice *by = nullptr, qint64 time = 5)
{
    const ListDevice &signer = by ? *by : devices.front();
    return seal::deviceListJson(account, seq, prev, time, signer.id, signer.signing(), testing::entriesOf(devices));
}

// -1 when the list verifies, else the error's kind.
int verdict(const QByteArray &bytes, const QByteArray &signature)
{
    try {
        seal::SealingDeviceList list(bytes, signature);
        return accepted;
    } catch (const seal::SealingListError &error) {
        // The message is checked together with the kind. A kind with the wrong text gives 99,
        // which no row expects, so the comparison fails. Exceptions of another type are not caught
        // here and fail the test as well.
        const QByteArray expected = error.kind() == seal::SealingListError::tooManyKeys ? "too many keys"
                                                                                         : "invalid device list";
        return QByteArray(error.what()) == expected ? error.kind() : 99;
    }
}

// Like verdict(), but it returns the kind without looking at the message.
int confirmationVerdict(const QByteArray &bytes, const QByteArray &signature)
{
    try {
        seal::SealingListConfirmation confirmation(bytes, signature);
        return accepted;
    } catch (const seal::SealingListError &error) {
        return error.kind();
    }
}

// Changes the first occurrence only, so a pattern found more than once needs enough context to hit
// the right place. The assert catches a pattern that the writer no longer produces; the row would
// then not test the change it is named after.
QByteArray replaced(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = bytes.indexOf(from);
    Q_ASSERT(at >= 0);
    return bytes.replace(at, from.size(), to);
}

QString sealingFolder()
{
    return QStringLiteral(VELMORA_SEALING_TESTS);
}

// Runs the Python script on the request, which it receives as compact JSON. A script that can't be
// opened comes back as a run that is not ok, so callers report it through the same QVERIFY2 as a
// failure in Python.
testing::PythonRun oracle(const QJsonObject &request)
{
    QFile script(sealingFolder() + QStringLiteral("/devicelistoracle.py"));
    if (!script.open(QIODevice::ReadOnly))
        return {false, {}, QStringLiteral("devicelistoracle.py not found")};
    // The labels are handed over from the C++ constants rather than repeated in the script, so
    // both sides sign and verify under the same ones.
    QJsonObject withLabels = request;
    withLabels.insert(QStringLiteral("labels"),
                      QJsonObject{{QStringLiteral("list"), QString::fromLatin1(seal::labels::deviceList)},
                                  {QStringLiteral("confirmation"), QString::fromLatin1(seal::labels::listConfirmation)}});
    return testing::runPython(QString::fromUtf8(script.readAll()), {},
                              QJsonDocument(withLabels).toJson(QJsonDocument::Compact));
}

// A missing or non-string member gives an empty array, which then fails the comparison or
// verification that uses it.
QByteArray hexOf(const QJsonValue &value)
{
    return QByteArray::fromHex(value.toString().toLatin1());
}

} // namespace

// Each slot named with _data supplies the rows for the test of the same name. The tests share
// nothing but the constant pool, so they can run singly or in any order.
class TestDeviceList : public QObject {
    Q_OBJECT

private slots:
    // Texts that a device could sign but that are not the one canonical form, and values the
    // rules refuse; the signature is always good over the bytes given unless the row says not.
    void verifying_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("signerIndex");
        QTest::addColumn<bool>("badSignature");
        QTest::addColumn<int>("expected");
        const int invalid = seal::SealingListError::invalidDeviceList;
        const int tooMany = seal::SealingListError::tooManyKeys;
        // Three keys, seq 1, empty prev, time 5, signer device 0. Most rows change one detail of
        // this text, so that a refusal has one cause.
        const QByteArray good = text(first(3));
        QTest::newRow("canonical") << good << 0 << false << accepted;
        QTest::newRow("bad signature") << good << 0 << true << invalid;
        QTest::newRow("signed by another key") << good << 1 << false << invalid;
        QTest::newRow("extra space") << replaced(good, ",\"seq\"", ", \"seq\"") << 0 << false << invalid;
        QTest::newRow("trailing newline") << good + '\n' << 0 << false << invalid;
        QTest::newRow("member order")
            << replaced(good, "\"seq\":1,\"prev\":\"\"", "\"prev\":\"\",\"seq\":1") << 0 << false << invalid;
        QTest::newRow("5.0") << replaced(good, "\"time\":5,", "\"time\":5.0,") << 0 << false << invalid;
        QTest::newRow("escaped solidus") << replaced(good, "Laptop/1", "Laptop\\/1") << 0 << false << invalid;
        QTest::newRow("escaped letter") << replaced(good, "Laptop/1", "\\u004captop/1") << 0 << false << invalid;
        QTest::newRow("v 2") << replaced(good, "{\"v\":1", "{\"v\":2") << 0 << false << invalid;
        // Both copies say 1, so the value read is the same whichever one a parser keeps; the text
        // is refused all the same.
        QTest::newRow("member twice") << replaced(good, "\"seq\":1,", "\"seq\":1,\"seq\":1,") << 0 << false
                                      << invalid;
        QTest::newRow("account not normal") << replaced(good, "ada@example.com", "Ada@example.com") << 0 << false
                                            << invalid;
        // Here the writer itself produces the text, so its form is canonical and the refusal comes
        // from the rule on the value. The same holds for the seq and prev rows that follow.
        QTest::newRow("time -1") << text(first(3), 1, {}, nullptr, -1) << 0 << false << invalid;
        QTest::newRow("seq 0") << text(first(3), 0) << 0 << false << invalid;
        // prev goes with seq: the first list must have an empty one, and a later list needs
        // exactly 32 bytes, the length of a SHA-256 hash. An empty prev or one of 31 bytes is
        // refused at seq 2.
        QTest::newRow("seq 1, prev set") << text(first(3), 1, QByteArray(32, 'p')) << 0 << false << invalid;
        QTest::newRow("seq 2, prev empty") << text(first(3), 2) << 0 << false << invalid;
        QTest::newRow("seq 2, prev 31 bytes") << text(first(3), 2, QByteArray(31, 'p')) << 0 << false << invalid;
        QTest::newRow("seq 2, prev 32 bytes") << text(first(3), 2, QByteArray(32, 'p')) << 0 << false << accepted;
        // An empty list is valid, and its signer is then necessarily not on it. The signer is
        // passed explicitly because text() has no first device to fall back on.
        QTest::newRow("no keys") << text({}, 1, {}, &pool()[0]) << 0 << false << accepted;
        QTest::newRow("10 keys") << text(first(10)) << 0 << false << accepted;
        QTest::newRow("11 keys") << text(first(11)) << 0 << false << tooMany;
        // Ten keys is the limit. With eleven the answer stays tooManyKeys even when the signature
        // is bad, so the count must be judged before the signature is.
        QTest::newRow("11 keys, bad signature") << text(first(11)) << 0 << true << tooMany;
        // A repeated agreement key or id is reported with the same kind as too many keys, although
        // the list has only three entries.
        std::vector<ListDevice> sharing = first(3);
        sharing[2].agreement = sharing[1].agreement;
        QTest::newRow("shared agreement key") << text(sharing) << 0 << false << tooMany;
        std::vector<ListDevice> sameId = first(3);
        sameId[2].id = sameId[1].id;
        QTest::newRow("shared id") << text(sameId) << 0 << false << tooMany;
        // The last entry's key has the right length and a leading 4, but is refused as a point.
        // The kind is invalidDeviceList and not tooManyKeys, so entries past the tenth must be
        // checked for form before the count is judged.
        std::vector<ListDevice> badEleventh = first(11);
        badEleventh[10].agreement = QByteArray(65, '\4');
        QTest::newRow("malformed eleventh entry") << text(badEleventh) << 0 << false << invalid;
        // Signed by a device that is not on the list: its own key is the signer.
        QTest::newRow("signer not on the list") << text(first(3), 1, {}, &pool()[11]) << 11 << false << accepted;
        // "by" names the second entry, but the signer key is another device's.
        QByteArray otherKey = text(first(3), 1, {}, &pool()[1]);
        // Device 1's signing key occurs twice, in its own entry and as the signer. The trailing
        // "keys" member in the pattern picks the signer. Device 11 signs the row, so the signature
        // fits the replaced key and only the mismatch between "by" and the listed key is left to
        // refuse.
        otherKey = replaced(otherKey, seal::toBase64Url(pool()[1].signing()).toLatin1() + "\",\"keys\"",
                            seal::toBase64Url(pool()[11].signing()).toLatin1() + "\",\"keys\"");
        QTest::newRow("by with another signing key") << otherKey << 11 << false << invalid;
        // The value 1001 belongs to the second entry alone. In a signed list added must be
        // present, whole and not negative, although the writer takes an entry without it and fills
        // in 0.
        QTest::newRow("added -1") << replaced(good, "\"added\":1001", "\"added\":-1") << 0 << false << invalid;
        QTest::newRow("added 1.5") << replaced(good, "\"added\":1001", "\"added\":1.5") << 0 << false << invalid;
        QTest::newRow("added missing") << replaced(good, ",\"added\":1001", "") << 0 << false << invalid;
        // An entry must have exactly the known members; an additional one is not ignored.
        QTest::newRow("sixth member")
            << replaced(good, "\"added\":1001", "\"added\":1001,\"created\":1001") << 0 << false << invalid;
        // The constructor does not tidy a name. One with a leading space, which is not in its
        // cleaned form, makes the whole list invalid.
        QTest::newRow("name not clean") << replaced(good, "Laptop/1", " Laptop/1") << 0 << false << invalid;
        QTest::newRow("not an object") << QByteArray("[1]") << 0 << false << invalid;
        QTest::newRow("not JSON") << QByteArray("{\"v\":1,") << 0 << false << invalid;
        // 400 nested arrays have to end in the ordinary error. Any other exception would escape
        // verdict(), and runaway recursion would end the test program.
        QTest::newRow("deep") << QByteArray(400, '[') + QByteArray(400, ']') << 0 << false << invalid;
    }

    void verifying()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, signerIndex);
        QFETCH(bool, badSignature);
        QFETCH(int, expected);
        // The signature is made here over the row's final bytes, after any replacement, so an
        // edited text is still properly signed by the device at signerIndex.
        QByteArray signature = pool()[size_t(signerIndex)].sign(seal::deviceListLabel(), bytes);
        if (badSignature)
            signature[5] = char(signature[5] ^ 1);
        QCOMPARE(verdict(bytes, signature), expected);
        // Only for accepted rows is the signature the one thing that can cause a refusal, so these
        // extra checks would prove nothing on the others. A signature cut to 63 bytes must fail,
        // as must one by the right key under the confirmation label.
        if (expected == accepted) {
            QCOMPARE(verdict(bytes, signature.left(63)), int(seal::SealingListError::invalidDeviceList));
            // The confirmation label signs something else.
            QCOMPARE(verdict(bytes, pool()[size_t(signerIndex)].sign(seal::confirmationLabel(), bytes)),
                     int(seal::SealingListError::invalidDeviceList));
        }
    }

    // Uses values that differ from the defaults of text(), such as seq 7, time 42 and device 1 as
    // signer, so a getter that returned a default or the first device would be noticed.
    void valuesAreRead()
    {
        const std::vector<ListDevice> devices = first(3);
        const QByteArray prev(32, 'q');
        // The text is written twice with the same arguments, which works because equal input has
        // to give equal bytes; otherwise the signature would not fit.
        const seal::SealingDeviceList list(text(devices, 7, prev, &devices[1], 42),
                                           devices[1].sign(seal::deviceListLabel(), text(devices, 7, prev, &devices[1], 42)));
        QCOMPARE(list.account(), account);
        QCOMPARE(list.seq(), 7);
        QCOMPARE(list.prev(), prev);
        QCOMPARE(list.time(), 42);
        QCOMPARE(list.by(), devices[1].id);
        QCOMPARE(list.signer(), devices[1].signing());
        QCOMPARE(list.keys().size(), size_t(3));
        QCOMPARE(list.keys()[2].name, QStringLiteral("Laptop/2"));
        QCOMPARE(list.keys()[2].added, 1002);
        // A signed list does not carry confirmations, so entries read from one have none.
        QVERIFY(!list.keys()[2].confirmation);
        QVERIFY(list.contains(devices[0].entry()));
        // Membership rests on id, agreement key and signing key. A changed name or a missing added
        // does not matter, but all three must belong to the same entry: device 0's id with device
        // 1's signing key is no match.
        seal::PublishedSealingKey renamed = devices[0].entry();
        renamed.name = QStringLiteral("Other");
        renamed.added.reset();
        QVERIFY(list.contains(renamed));
        QVERIFY(!list.contains(devices[0].id, devices[0].agreement, devices[1].signing()));
        QVERIFY(!list.contains(pool()[5].entry()));
    }

    // Written without added, read back with added 0.
    void missingAddedIsWrittenAsZero()
    {
        std::vector<seal::PublishedSealingKey> entries = testing::entriesOf(first(2));
        entries[1].added.reset();
        const ListDevice &by = pool()[0];
        const QByteArray bytes = seal::deviceListJson(account, 1, {}, 5, by.id, by.signing(), entries);
        // added closes an entry and the changed entry is the last one, so the brackets in the
        // pattern make sure that the 0 was written for that entry.
        QVERIFY(bytes.contains("\"added\":0}]"));
        const seal::SealingDeviceList list(bytes, by.sign(seal::deviceListLabel(), bytes));
        QCOMPARE(list.keys()[1].added, 0);
    }

    void signingChecksBeforeSigning()
    {
        const std::vector<ListDevice> devices = first(11);
        int calls = 0;
        // This signer would produce a good signature, so the refusal can only come from the key
        // count. That calls stays 0 shows that the check runs before the private key is used.
        const seal::ListSigner counting = [&](QByteArrayView message) {
            ++calls;
            return devices[0].key->sign(message);
        };
        try {
            seal::signDeviceList(account, 1, {}, 5, devices[0].id, devices[0].signing(), testing::entriesOf(devices),
                                 counting);
            QFAIL("11 keys were signed");
        } catch (const seal::SealingListError &error) {
            QCOMPARE(error.kind(), int(seal::SealingListError::tooManyKeys));
        }
        QCOMPARE(calls, 0);
        // A callback signing with another key than signer gives no list.
        QVERIFY_THROWS_EXCEPTION(seal::SealingListError,
                                 seal::signDeviceList(account, 1, {}, 5, devices[0].id, devices[0].signing(),
                                                      testing::entriesOf(first(2)), devices[1].signer()));
        // An empty callback surfaces as the standard library's own exception and is not turned
        // into a SealingListError.
        QVERIFY_THROWS_EXCEPTION(std::bad_function_call,
                                 seal::signDeviceList(account, 1, {}, 5, devices[0].id, devices[0].signing(),
                                                      testing::entriesOf(first(2)), seal::ListSigner()));
    }

    void chainAndConfirmations()
    {
        const seal::SealingDeviceList one = testing::firstList(account, first(2));
        QCOMPARE(one.seq(), 1);
        QVERIFY(one.prev().isEmpty());
        // Signed by device 1, which is already on the first list, while device 2 joins with this
        // one.
        const seal::SealingDeviceList two = testing::nextList(one, first(3), pool()[1]);
        QCOMPARE(two.seq(), 2);
        // The link is the hash of the previous list's exact bytes, without its signature.
        QCOMPARE(two.prev(), crypto::sha256(one.bytes()));
        QCOMPARE(two.account(), account);

        const seal::SealingListConfirmation confirmation =
            seal::confirmDeviceList(two, 9000, pool()[2].id, pool()[2].signing(), pool()[2].signer());
        QCOMPARE(confirmation.seq(), 2);
        QCOMPARE(confirmation.hash(), seal::listHash(two.bytes()));
        QVERIFY(confirmation.confirms(two));
        QVERIFY(confirmation.isFromDeviceOf(two));
        QVERIFY(!confirmation.confirms(one));     // another seq and hash
        QVERIFY(!confirmation.isFromDeviceOf(one)); // device 2 joined in two
        // A device not on the list confirms nothing.
        const seal::SealingListConfirmation stranger =
            seal::confirmDeviceList(two, 9000, pool()[9].id, pool()[9].signing(), pool()[9].signer());
        // The stranger's confirmation names the right seq and hash and carries a good signature.
        // confirms() still says no, so it must also check that the signer is on the list.
        QVERIFY(!stranger.isFromDeviceOf(two));
        QVERIFY(!stranger.confirms(two));

        // A confirmation that doesn't verify: tampered, signed under the list label, re-ordered.
        const QByteArray bytes = confirmation.bytes();
        QCOMPARE(confirmationVerdict(bytes, confirmation.signature()), accepted);
        QByteArray tampered = confirmation.signature();
        tampered[0] = char(tampered[0] ^ 1);
        QCOMPARE(confirmationVerdict(bytes, tampered), int(seal::SealingListError::invalidDeviceList));
        QCOMPARE(confirmationVerdict(bytes, pool()[2].sign(seal::deviceListLabel(), bytes)),
                 int(seal::SealingListError::invalidDeviceList));
        // The altered text is signed again, so the refusal comes from its form and not from a
        // signature that no longer fits.
        const QByteArray spaced = replaced(bytes, ",\"seq\"", ", \"seq\"");
        QCOMPARE(confirmationVerdict(spaced, pool()[2].sign(seal::confirmationLabel(), spaced)),
                 int(seal::SealingListError::invalidDeviceList));
        // The writer accepts a hash of any length, and the constructor insists on 32 bytes. The
        // text is correctly signed, which leaves the length as the fault; the seq 0 case below
        // works the same way.
        const QByteArray shortHash = seal::confirmationJson(account, 2, QByteArray(31, 'h'), 1, pool()[2].id,
                                                            pool()[2].signing());
        QCOMPARE(confirmationVerdict(shortHash, pool()[2].sign(seal::confirmationLabel(), shortHash)),
                 int(seal::SealingListError::invalidDeviceList));
        const QByteArray seqZero = seal::confirmationJson(account, 0, QByteArray(32, 'h'), 1, pool()[2].id,
                                                          pool()[2].signing());
        QCOMPARE(confirmationVerdict(seqZero, pool()[2].sign(seal::confirmationLabel(), seqZero)),
                 int(seal::SealingListError::invalidDeviceList));
    }

    void keyEntryFromTheService()
    {
        const ListDevice &device = pool()[3];
        const seal::SealingDeviceList list = testing::firstList(account, first(4));
        const seal::SealingListConfirmation good =
            seal::confirmDeviceList(list, 7000, device.id, device.signing(), device.signer());
        // In this form the time is called "created" and may be a fraction, and the name may be
        // untidy. fromJson() has to turn both into what a list entry needs.
        QJsonObject object{{QStringLiteral("id"), device.id},
                           {QStringLiteral("agreement"), seal::toBase64Url(device.agreement)},
                           {QStringLiteral("signing"), seal::toBase64Url(device.signing())},
                           {QStringLiteral("name"), QStringLiteral("  Work\u200b PC\n ")},
                           {QStringLiteral("created"), 1.5},
                           {QStringLiteral("confirmation"), good.toEnvelope()}};
        std::optional<seal::PublishedSealingKey> entry = seal::PublishedSealingKey::fromJson(object);
        QVERIFY(entry);
        // Halves round away from zero: 1.5 gives 2, and -2.5 further down gives -3. Truncating
        // would give 1 and -2, and adding a half and rounding down would give -2 for the second.
        QCOMPARE(entry->added, 2);
        QCOMPARE(entry->name, seal::cleanDeviceName(QStringLiteral("  Work\u200b PC\n ")));
        QVERIFY(entry->confirmation);
        QCOMPARE(entry->confirmation->bytes(), good.bytes());

        object.insert(QStringLiteral("created"), -2.5);
        // A confirmation with one flipped signature bit costs only the confirmation. The entry
        // itself is still returned, so one bad confirmation does not hide a device.
        QJsonObject badConfirmation = good.toEnvelope();
        QByteArray sig = good.signature();
        sig[3] = char(sig[3] ^ 1);
        badConfirmation.insert(QStringLiteral("sig"), seal::toBase64Url(sig));
        object.insert(QStringLiteral("confirmation"), badConfirmation);
        entry = seal::PublishedSealingKey::fromJson(object);
        QVERIFY(entry);
        QCOMPARE(entry->added, -3);
        QVERIFY(!entry->confirmation);

        // A time given as text is not converted, and added stays empty rather than 0, so an
        // unknown time can be told from a real one. A missing name is likewise no reason to refuse
        // the entry.
        object.insert(QStringLiteral("created"), QStringLiteral("12"));
        object.remove(QStringLiteral("name"));
        entry = seal::PublishedSealingKey::fromJson(object);
        QVERIFY(entry);
        QVERIFY(!entry->added);
        QCOMPARE(entry->name, QString());

        // These three members are required, unlike name, created and confirmation. "AAAA" is
        // well-formed base64url but decodes to only three bytes, so it is refused for its content
        // and not for its alphabet.
        for (const QString &member : {QStringLiteral("id"), QStringLiteral("agreement"), QStringLiteral("signing")}) {
            QJsonObject broken = object;
            broken.insert(member, QStringLiteral("AAAA"));
            QVERIFY2(!seal::PublishedSealingKey::fromJson(broken), qPrintable(member));
            broken.remove(member);
            QVERIFY2(!seal::PublishedSealingKey::fromJson(broken), qPrintable(member));
        }
        QVERIFY(!seal::PublishedSealingKey::fromJson(QJsonValue(QStringLiteral("x"))));
    }

    void jsonInteger_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("present");
        // The limits lie just inside 9e15, which is below 2^53 (about 9.007e15). Every whole
        // number in that range has an exact double, so none can have been rounded on its way
        // through JSON. 9e15 itself is already outside.
        QTest::newRow("largest") << QJsonValue(8999999999999999.0) << true;
        QTest::newRow("smallest") << QJsonValue(-8999999999999999.0) << true;
        QTest::newRow("9e15") << QJsonValue(9e15) << false;
        QTest::newRow("-9e15") << QJsonValue(-9e15) << false;
        QTest::newRow("1e300") << QJsonValue(1e300) << false;
        // Fractions are refused here, not rounded as fromJson() does with "created". Strings and
        // booleans are not converted either.
        QTest::newRow("2.5") << QJsonValue(2.5) << false;
        QTest::newRow("zero") << QJsonValue(0) << true;
        QTest::newRow("string") << QJsonValue(QStringLiteral("5")) << false;
        QTest::newRow("bool") << QJsonValue(true) << false;
        QTest::newRow("null") << QJsonValue() << false;
    }

    void jsonInteger()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, present);
        // The comparison below can use doubles without loss, because each accepted value is small
        // enough to be held exactly.
        const std::optional<qint64> read = seal::jsonInteger(value);
        QCOMPARE(read.has_value(), present);
        if (present)
            QCOMPARE(double(*read), value.toDouble());
    }

    void decodePoint()
    {
        const QString good = seal::toBase64Url(pool()[0].signing());
        QCOMPARE(seal::decodePoint(good), pool()[0].signing());
        QVERIFY(!seal::decodePoint(QString()));
        // A 65-byte point takes 87 characters without padding. One more makes 88, which is valid
        // base64url for 66 bytes, so the length of the point has to be checked after decoding.
        QVERIFY(!seal::decodePoint(good + QStringLiteral("A")));
        QByteArray offCurve = pool()[0].signing();
        // Changing the last bit leaves the length and the leading byte right, so only the curve
        // equation can refuse this point.
        offCurve[64] = char(offCurve[64] ^ 1);
        QVERIFY(!seal::decodePoint(seal::toBase64Url(offCurve)));
        // 33 bytes is the length of a compressed point, but the leading byte is still that of the
        // uncompressed form.
        QVERIFY(!seal::decodePoint(seal::toBase64Url(pool()[0].signing().left(33))));
    }

    void envelopes()
    {
        const seal::SealingDeviceList list = testing::firstList(account, first(2));
        const QJsonObject envelope = list.toEnvelope();
        QCOMPARE(envelope.size(), 2);
        const std::optional<seal::SealingDeviceList> back = seal::SealingDeviceList::fromEnvelope(envelope);
        QVERIFY(back);
        QCOMPARE(back->bytes(), list.bytes());
        QCOMPARE(back->signature(), list.signature());
        // The envelope as written by the platform writer and read again.
        const QJsonValue reread = QJsonDocument::fromJson(QJsonDocument(envelope).toJson()).object();
        // toJson() indents by default, so the envelope's own layout may change on the way, unlike
        // the signed bytes within it.
        QVERIFY(seal::SealingDeviceList::fromEnvelope(reread));

        const QString sig = envelope.value(QStringLiteral("sig")).toString();
        // Padding, the standard alphabet, a surplus character, an empty text and a cut one. The
        // envelope takes a signature in one spelling only, even where a lenient decoder would read
        // the same bytes.
        const QStringList badSigs{sig + QStringLiteral("=="), QString(sig).replace(u'-', u'+').replace(u'_', u'/'),
                                  sig + QStringLiteral("A"), QString(), sig.left(20)};
        bool changed = false;
        for (const QString &bad : badSigs) {
            // Swapping the alphabet changes nothing when this signature happens to contain neither
            // "-" nor "_". That variant equals the good one and would be accepted, so it is
            // skipped.
            if (bad == sig)
                continue;
            changed = true;
            QJsonObject broken = envelope;
            broken.insert(QStringLiteral("sig"), bad);
            QVERIFY2(!seal::SealingDeviceList::fromEnvelope(broken), qPrintable(bad));
        }
        QVERIFY(changed);
        QJsonObject noList = envelope;
        noList.insert(QStringLiteral("list"), 12);
        QVERIFY(!seal::SealingDeviceList::fromEnvelope(noList));
        QVERIFY(!seal::SealingDeviceList::fromEnvelope(QJsonValue(QJsonArray{envelope})));
        QJsonObject wrongMember = envelope;
        // take() removes "list" and hands its value to the new name, so the envelope still has two
        // members with good contents and only the name is wrong.
        wrongMember.insert(QStringLiteral("confirmation"), wrongMember.take(QStringLiteral("list")));
        QVERIFY(!seal::SealingDeviceList::fromEnvelope(wrongMember));
        QVERIFY(seal::SealingListConfirmation::fromEnvelope(
                    seal::confirmDeviceList(list, 1, pool()[1].id, pool()[1].signing(), pool()[1].signer()).toEnvelope()));
        QVERIFY(!seal::SealingListConfirmation::fromEnvelope(envelope));
    }

    // Python writes and signs lists and confirmations with names that need escaping; the
    // constructors accept them and the writer gives back the same bytes.
    void pythonSignedListsVerify()
    {
        const QStringList names{QStringLiteral("Ada's \"work\" laptop"), QStringLiteral("back\\slash / solidus"),
                                QStringLiteral("Phone \U0001F4F1 \u00e9t\u00e9"), QStringLiteral("\u7b14\u8bb0\u672c"),
                                QStringLiteral("plain")};
        QJsonArray lists;
        // The id bytes start at 'a' + seq * 5, so list 1 uses 'f' to 'j', list 2 'k' to 'o' and
        // list 3 'p' to 't', and no id occurs twice. For lists 1 and 2 "by" and signerIndex point
        // at the same key. List 3 has "by" at key 3 but signerIndex -1, the stranger.
        for (int seq = 1; seq <= 3; ++seq) {
            QJsonArray keys;
            for (int i = 0; i < names.size(); ++i) {
                keys.append(QJsonObject{
                    {QStringLiteral("id"), seal::toBase64Url(QByteArray(16, char('a' + seq * 5 + i)))},
                    {QStringLiteral("name"), names[i]},
                    {QStringLiteral("added"), qint64(1700000000000) + i}});
            }
            // prev is sent empty with chain set, which leaves the linking to Python. The value it
            // used comes back in the answer and is compared with listHash() below.
            lists.append(QJsonObject{{QStringLiteral("account"), QStringLiteral("o'brien+notes@example.org")},
                                     {QStringLiteral("seq"), seq},
                                     {QStringLiteral("prev"), QString()},
                                     {QStringLiteral("chain"), true},
                                     {QStringLiteral("time"), qint64(1700000000000) + seq},
                                     {QStringLiteral("by"), keys[seq % names.size()].toObject().value(QStringLiteral("id"))},
                                     {QStringLiteral("signerIndex"), seq == 3 ? -1 : seq % int(names.size())},
                                     {QStringLiteral("keys"), keys}});
        }
        const testing::PythonRun run = oracle({{QStringLiteral("mode"), QStringLiteral("sign")},
                                               {QStringLiteral("lists"), lists}});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray signedLists = QJsonDocument::fromJson(run.output).array();
        QCOMPARE(signedLists.size(), 3);
        std::optional<seal::SealingDeviceList> previous;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject item = signedLists[i].toObject();
            const QByteArray bytes = hexOf(item.value(QStringLiteral("text")));
            const QByteArray signature = hexOf(item.value(QStringLiteral("sig")));
            // The last list's "by" names a device whose key is not the stranger's that signed it.
            if (i == 2) {
                // The stranger's signature does fit the bytes, so this refusal comes from
                // comparing the signer with the listed key of "by".
                QCOMPARE(verdict(bytes, signature), int(seal::SealingListError::invalidDeviceList));
                continue;
            }
            const seal::SealingDeviceList list(bytes, signature);
            const QJsonObject values = lists[i].toObject();
            std::vector<seal::PublishedSealingKey> entries;
            // Python makes the keys itself, so the entries are rebuilt from its answer and not
            // from the request, which held only id, name and added.
            for (const QJsonValue key : item.value(QStringLiteral("keys")).toArray()) {
                seal::PublishedSealingKey entry;
                entry.id = key[QStringLiteral("id")].toString();
                entry.agreement = hexOf(key[QStringLiteral("agreement")]);
                entry.signing = hexOf(key[QStringLiteral("signing")]);
                entry.name = key[QStringLiteral("name")].toString();
                entry.added = key[QStringLiteral("added")].toInteger();
                entries.push_back(entry);
            }
            // Accepting the list is not enough: writing the same values again must reproduce
            // Python's text byte for byte, escapes included.
            QCOMPARE(seal::deviceListJson(values[QStringLiteral("account")].toString(), i + 1,
                                          hexOf(item.value(QStringLiteral("prev"))),
                                          values[QStringLiteral("time")].toInteger(), values[QStringLiteral("by")].toString(),
                                          hexOf(item.value(QStringLiteral("signer"))), entries),
                     bytes);
            QCOMPARE(list.keys().size(), entries.size());
            for (size_t k = 0; k < entries.size(); ++k)
                QCOMPARE(list.keys()[k].name, entries[k].name);
            if (previous) {
                QCOMPARE(list.prev(), seal::listHash(previous->bytes()));
                QCOMPARE(list.seq(), previous->seq() + 1);
            }
            for (const QJsonValue c : item.value(QStringLiteral("confirmations")).toArray()) {
                const seal::SealingListConfirmation confirmation(hexOf(c[QStringLiteral("text")]),
                                                                 hexOf(c[QStringLiteral("sig")]));
                QVERIFY(confirmation.confirms(list));
                // The same round trip for confirmations, this time from the values the constructor
                // read.
                QCOMPARE(seal::confirmationJson(confirmation.account(), confirmation.seq(), confirmation.hash(),
                                                confirmation.time(), confirmation.by(), confirmation.signer()),
                         confirmation.bytes());
            }
            // Python's bytes one changed: not the same list any more.
            QByteArray flipped = bytes;
            // One bit in the middle may damage the JSON, a name or a key, so the kind of error is
            // left open and only acceptance is ruled out.
            flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
            QVERIFY(verdict(flipped, signature) != accepted);
            previous = list;
        }
    }

    // Names with control characters never reach a signed list, but the writer escapes them as
    // Python's json does.
    void writerMatchesPythonForControlCharacters()
    {
        // Built in a loop so that all 32 control characters are covered, the null character among
        // them.
        QString controls;
        for (char16_t c = 0; c < 0x20; ++c)
            controls.append(QChar(c));
        // Characters on which JSON writers tend to differ: delete, quote, backslash, solidus,
        // no-break space, the line separator and one outside the basic plane, which UTF-16 holds
        // as a surrogate pair.
        controls += QStringLiteral("\u007f\"\\/\u00a0\u2028\U0001F600");
        const ListDevice &device = pool()[0];
        // Binary values travel as hex, and the id and "by" need escaping too, so the test covers
        // more than the name. Nothing is signed or verified here; only the two texts are compared.
        QJsonObject values{{QStringLiteral("account"), account},
                           {QStringLiteral("seq"), 2},
                           {QStringLiteral("prev"), QString::fromLatin1(QByteArray(32, '\x11').toHex())},
                           {QStringLiteral("time"), 123},
                           {QStringLiteral("by"), QStringLiteral("by \t\"id\"")},
                           {QStringLiteral("signer"), QString::fromLatin1(device.signing().toHex())},
                           {QStringLiteral("keys"),
                            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("\x01id")},
                                                   {QStringLiteral("agreement"), QString::fromLatin1(device.agreement.toHex())},
                                                   {QStringLiteral("signing"), QString::fromLatin1(device.signing().toHex())},
                                                   {QStringLiteral("name"), controls},
                                                   {QStringLiteral("added"), 0}}}}};
        const testing::PythonRun run = oracle({{QStringLiteral("mode"), QStringLiteral("write")},
                                               {QStringLiteral("lists"), QJsonArray{values}}});
        QVERIFY2(run.ok, qPrintable(run.error));
        seal::PublishedSealingKey entry;
        // added is left unset on purpose to match the 0 in the request, since the writer gives 0
        // for an entry without it.
        entry.id = QStringLiteral("\x01id");
        entry.agreement = device.agreement;
        entry.signing = device.signing();
        entry.name = controls;
        const QByteArray ours = seal::deviceListJson(account, 2, QByteArray(32, '\x11'), 123,
                                                     QStringLiteral("by \t\"id\""), device.signing(), {entry});
        QCOMPARE(ours, hexOf(QJsonDocument::fromJson(run.output).array().at(0)));
    }

    // Lists and confirmations made here verify in Python, chained by SHA-256 of the bytes before.
    void ourSignaturesVerifyInPython()
    {
        // The chain changes its members at each step: list one has devices 0, 1 and 2, list two
        // adds device 6, and list three drops device 0. Device 1 signs lists two and three, being
        // on the list before each time, and device 6 confirms the last one.
        std::vector<ListDevice> devices = first(3);
        devices[1].name = QStringLiteral("Ada's \"tablet\" \\ \u00e9 \U0001F600");
        const seal::SealingDeviceList one = testing::firstList(account, devices);
        devices.push_back(pool()[6]);
        const seal::SealingDeviceList two = testing::nextList(one, devices, devices[1]);
        devices.erase(devices.begin());
        // After the erase, devices[0] is pool device 1 and devices[2] is device 6, so the indexes
        // here no longer match those of the pool.
        const seal::SealingDeviceList three = testing::nextList(two, devices, devices[0]);
        const seal::SealingListConfirmation confirmation =
            seal::confirmDeviceList(three, 7, devices[2].id, devices[2].signing(), devices[2].signer());
        QJsonArray lists;
        // The bytes are sent as hex so that Python checks exactly what was signed, with no JSON
        // step in between that could rewrite the text.
        for (const seal::SealingDeviceList *list : {&one, &two, &three})
            lists.append(QJsonObject{{QStringLiteral("text"), QString::fromLatin1(list->bytes().toHex())},
                                     {QStringLiteral("sig"), QString::fromLatin1(list->signature().toHex())}});
        const QJsonArray confirmations{
            QJsonObject{{QStringLiteral("text"), QString::fromLatin1(confirmation.bytes().toHex())},
                        {QStringLiteral("sig"), QString::fromLatin1(confirmation.signature().toHex())},
                        {QStringLiteral("of"), QString::fromLatin1(three.bytes().toHex())}}};
        const testing::PythonRun run = oracle({{QStringLiteral("mode"), QStringLiteral("verify")},
                                               {QStringLiteral("lists"), lists},
                                               {QStringLiteral("confirmations"), confirmations}});
        QVERIFY2(run.ok, qPrintable(run.error));
        // Trimmed because the script's output may end in a line break, which also differs between
        // platforms.
        QCOMPARE(run.output.trimmed(), QByteArray("ok"));
    }

};

// The Q_OBJECT class is declared in a .cpp, so moc's output has to be included after it; without
// that the class's meta-object code would be missing at link time.
VELM_TEST_APPLESS_MAIN(TestDeviceList)

#include "tst_devicelist.moc"

} // namespace tst_devicelist
