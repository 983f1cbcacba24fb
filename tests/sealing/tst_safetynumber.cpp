// Safety numbers: the halves and pairs Python's hashlib computes for the same keys, and the order
// rules that let two people arrive at the same 60 digits.

#include "sealing/labels.h"
#include "sealing/safetynumber.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace tst_safetynumber {

using namespace velm;

namespace {

// The loop as another program would write it; reads {"label", "sets": [[account, [hex of
// agreement + signing, ...]], ...], "pairs": [[i, j], ...]} and prints the halves, then the pairs.
constexpr char safetyScript[] = R"(
import hashlib, json, sys
given = json.load(sys.stdin)
label = given["label"].encode("ascii")
def half(account, keys):
    k = b"".join(sorted(bytes.fromhex(x) for x in keys))
    h = hashlib.sha512(label + b"\0" + account.encode("utf-8") + b"\0" + k).digest()
    for _ in range(5200):
        h = hashlib.sha512(h + k).digest()
    return "".join("%05d" % (int.from_bytes(h[5 * i:5 * i + 5], "big") % 100000) for i in range(6))
halves = [half(a, keys) for a, keys in given["sets"]]
pairs = []
for i, j in given["pairs"]:
    a, b = given["sets"][i][0].encode("utf-8"), given["sets"][j][0].encode("utf-8")
    pairs.append(halves[j] + halves[i] if b < a else halves[i] + halves[j])
print(json.dumps({"halves": halves, "pairs": pairs}))
)";

// Both halves are filled with random bytes, so they are almost surely not curve points. That is
// enough here because the number is taken over the bytes as given. The signing half is 65 bytes
// whatever agreementSize says, and the id is drawn from only 1000 values, so two keys may share
// one.
seal::PublishedSealingKey key(QRandomGenerator &random, int agreementSize = 65)
{
    seal::PublishedSealingKey out;
    out.agreement.resize(agreementSize);
    out.signing.resize(65);
    for (char &c : out.agreement)
        c = char(random.bounded(256));
    for (char &c : out.signing)
        c = char(random.bounded(256));
    out.id = QStringLiteral("id%1").arg(random.bounded(1000));
    out.name = QStringLiteral("device");
    return out;
}

// Draws n keys one after another from the caller's generator, so what a set holds depends on all
// the draws made before it. With n = 0 the set is empty and nothing is drawn.
std::vector<seal::PublishedSealingKey> keys(QRandomGenerator &random, int n)
{
    std::vector<seal::PublishedSealingKey> out;
    for (int i = 0; i < n; ++i)
        out.push_back(key(random));
    return out;
}

} // namespace

class TestSafetyNumber : public QObject {
    Q_OBJECT

private slots:
    void matchesPython()
    {
        // A fixed seed gives the same keys on each run, so a mismatch with Python can be repeated.
        QRandomGenerator random(20261216);
        // The same account stands at 1 and 3 with different keys, which puts the equal-account
        // rule into the pairs. The accented address makes the UTF-8 bytes matter, and the one
        // starting with a digit sorts ahead of the letters.
        const QStringList accounts{QStringLiteral("zoe@example.com"), QStringLiteral("ada@example.com"),
                                   QStringLiteral("1st@example.com"), QStringLiteral("ada@example.com"),
                                   QStringLiteral("b\u00e9a@example.com"), QStringLiteral("bob@example.org")};
        std::vector<std::vector<seal::PublishedSealingKey>> sets;
        QJsonArray setsJson;
        for (int i = 0; i < accounts.size(); ++i) {
            // The set sizes come out as 0, 3, 6, 9, 1 and 4; the last then grows to 6 through the
            // two entries added below.
            sets.push_back(keys(random, i == 0 ? 0 : (i * 3) % 11));
            if (i == 5) {
                // A repeated entry counts twice; keys of other lengths are hashed as given.
                sets.back().push_back(sets.back().front());
                sets.back().push_back(key(random, 7));
            }
            QJsonArray hex;
            // Each key goes over as one string of agreement followed by signing, because the
            // script sorts and hashes these joined bytes, not the two halves apart.
            for (const seal::PublishedSealingKey &k : sets.back())
                hex.append(QString::fromLatin1((k.agreement + k.signing).toHex()));
            setsJson.append(QJsonArray{accounts[i], hex});
        }
        QJsonArray pairsJson;
        std::vector<std::pair<int, int>> pairs;
        // Both orders of each two different indexes are asked for, 6 × 5 = 30 pairs, so the swap
        // is tested with the larger account on either side.
        for (int i = 0; i < accounts.size(); ++i) {
            for (int j = 0; j < accounts.size(); ++j) {
                if (i != j) {
                    pairs.emplace_back(i, j);
                    pairsJson.append(QJsonArray{i, j});
                }
            }
        }
        const QJsonObject request{{QStringLiteral("label"), QString::fromLatin1(seal::labels::safetyNumber)},
                                  {QStringLiteral("sets"), setsJson},
                                  {QStringLiteral("pairs"), pairsJson}};
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(safetyScript), {}, QJsonDocument(request).toJson());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonObject answer = QJsonDocument::fromJson(run.output).object();
        const QJsonArray halves = answer.value(QStringLiteral("halves")).toArray();
        QCOMPARE(halves.size(), accounts.size());
        for (int i = 0; i < accounts.size(); ++i) {
            const QString half = seal::safetyNumberHalf(accounts[i], sets[size_t(i)]);
            // Six groups of five digits: the script takes five bytes per group, reduces them
            // modulo 100000 and pads with zeros on the left.
            QCOMPARE(half.size(), 30);
            QCOMPARE(half, halves[i].toString());
        }
        const QJsonArray pairNumbers = answer.value(QStringLiteral("pairs")).toArray();
        for (size_t p = 0; p < pairs.size(); ++p) {
            const auto [i, j] = pairs[p];
            QCOMPARE(seal::safetyNumber(accounts[i], sets[size_t(i)], accounts[j], sets[size_t(j)]),
                     pairNumbers[int(p)].toString());
        }
    }

    void orderAndChanges()
    {
        QRandomGenerator random(7);
        const QString ada = QStringLiteral("ada@example.com");
        std::vector<seal::PublishedSealingKey> set = keys(random, 4);
        const QString half = seal::safetyNumberHalf(ada, set);
        // The set reversed, with the id, name and added time of one key changed: only the account
        // and the key bytes may enter the half, and the order of the keys must not.
        std::vector<seal::PublishedSealingKey> shuffled(set.rbegin(), set.rend());
        shuffled[0].id = QStringLiteral("other");
        shuffled[0].name = QStringLiteral("renamed");
        shuffled[0].added = 5;
        QCOMPARE(seal::safetyNumberHalf(ada, shuffled), half);
        std::vector<seal::PublishedSealingKey> changed = set;
        // One bit in the last of the 65 signing bytes; the agreement case further down flips one
        // in the first byte, so both ends of the joined key are shown to count.
        changed[2].signing[64] = char(changed[2].signing[64] ^ 1);
        QVERIFY(seal::safetyNumberHalf(ada, changed) != half);
        changed = set;
        changed[0].agreement[0] = char(changed[0].agreement[0] ^ 1);
        QVERIFY(seal::safetyNumberHalf(ada, changed) != half);
        QVERIFY(seal::safetyNumberHalf(QStringLiteral("adb@example.com"), set) != half);
        // No keys at all still gives a full half of 30 digits, as with the empty set in
        // matchesPython().
        QCOMPARE(seal::safetyNumberHalf(ada, {}).size(), 30);

        // Either order of the two people, the same digits; equal accounts keep the first argument's half first.
        const QString bob = QStringLiteral("bob@example.com");
        const std::vector<seal::PublishedSealingKey> other = keys(random, 2);
        QCOMPARE(seal::safetyNumber(ada, set, bob, other), seal::safetyNumber(bob, other, ada, set));
        QCOMPARE(seal::safetyNumber(ada, set, bob, other), half + seal::safetyNumberHalf(bob, other));
        QCOMPARE(seal::safetyNumber(ada, other, ada, set), seal::safetyNumberHalf(ada, other) + half);
        // By bytes, not by locale: a digit sorts before a letter.
        const QString digit = QStringLiteral("9lives@example.com");
        // '9' is 0x39 and 'a' is 0x61, so the digit's half leads although it was passed second.
        QCOMPARE(seal::safetyNumber(ada, set, digit, other),
                 seal::safetyNumberHalf(digit, other) + half);
    }

    void groups_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("empty") << QString() << QStringList();
        // A remainder shorter than five digits becomes a last group of its own. The row below
        // shows that groups are cut from the text and keep their leading zeros.
        QTest::newRow("7") << QStringLiteral("1234567") << QStringList{QStringLiteral("12345"), QStringLiteral("67")};
        QTest::newRow("10") << QStringLiteral("0004200001")
                            << QStringList{QStringLiteral("00042"), QStringLiteral("00001")};
    }

    void groups()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, groups);
        QCOMPARE(seal::safetyGroups(text), groups);
        // The full number of 60 digits makes 60 / 5 = 12 groups.
        QCOMPARE(seal::safetyGroups(QString(60, u'1')).size(), 12);
    }

    void bytesLess_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("equal") << QByteArray("ab") << QByteArray("ab") << false;
        QTest::newRow("prefix") << QByteArray("ab") << QByteArray("abc") << true;
        QTest::newRow("longer") << QByteArray("abc") << QByteArray("ab") << false;
        // As signed char, 0x80 would be -128 and sort before 0x7f; the comparison has to treat
        // bytes as 0 to 255. The next row shows that the first differing byte decides before the
        // length does.
        QTest::newRow("unsigned") << QByteArray("\x7f") << QByteArray("\x80") << true;
        QTest::newRow("high first") << QByteArray("\xff") << QByteArray("\x01\x02") << false;
        QTest::newRow("empty") << QByteArray() << QByteArray("a") << true;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    }

    void bytesLess()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, less);
        QCOMPARE(seal::bytesLess(a, b), less);
    }
};

VELM_TEST_APPLESS_MAIN(TestSafetyNumber)

#include "tst_safetynumber.moc"

} // namespace tst_safetynumber
