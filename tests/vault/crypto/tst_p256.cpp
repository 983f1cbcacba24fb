/*
 * Tests the P-256 functions: point validation, addition and subtraction, message expansion and
 * hashing to the curve. Expected values come from published vectors, from multiples computed by a
 * Python script, and from laws that points must satisfy among themselves. Points travel as 65-byte
 * uncompressed encodings, and a sum or difference at infinity is an empty optional. Bad input is
 * expected to throw a CryptoError, which the tests capture with catchCryptoError to compare its
 * kind and text.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/p256.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <limits>

namespace tst_p256 {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;
using velm::testing::hexBytes;

namespace {

// Byte 0 is the 04 marker, bytes 1 to 32 are x and bytes 33 to 64 are y, both big-endian. Tests
// below rely on these offsets when they damage or slice the encoding.
const QByteArray generator = hexBytes(QStringLiteral(
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"));
// The smallest value that is too large to be a coordinate, as those run from 0 to p - 1.
const QString primeHex = QStringLiteral("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
// sqrt(b) mod p: (0, sqrt(b)) lies on the curve.
const QString sqrtOfB = QStringLiteral("99b7a386f1d07c29dbcc42a27b5f9449abe3d50de25178e8d7407a95e8b06c0b");

// Neither pads nor checks, so that tests can build invalid encodings. Two coordinates of 64 hex
// digits give the regular 65 bytes.
QByteArray pointOf(const QString &x, const QString &y)
{
    return QByteArray(1, '\x04') + hexBytes(x) + hexBytes(y);
}

// Coordinates as the NIST files give them: shorter ones are padded to 32 bytes, longer ones stay
// longer (and so make an encoding that is not 65 bytes).
QByteArray nistPoint(QString x, QString y)
{
    while (x.size() < 64)
        x.prepend(QLatin1Char('0'));
    while (y.size() < 64)
        y.prepend(QLatin1Char('0'));
    return pointOf(x, y);
}

// Multiples of the generator made by python3-cryptography: for each pair of scalars a and b, the
// public points of a, b, a + b and a - b modulo the group order (null where that is 0).
const QString multiplesScript = QStringLiteral(R"PY(
import json, secrets, sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization

N = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
def point(k):
    k %= N
    if k == 0:
        return None
    key = ec.derive_private_key(k, ec.SECP256R1()).public_key()
    return key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex()

pairs = [(secrets.randbelow(N - 1) + 1, secrets.randbelow(N - 1) + 1) for _ in range(int(sys.argv[1]))]
a = secrets.randbelow(N - 1) + 1
pairs += [(a, a), (a, N - a), (1, 1), (2, N - 1), (N - 1, N - 1)]
print(json.dumps([{"a": point(a), "b": point(b), "sum": point(a + b), "difference": point(a - b)} for a, b in pairs]))
)PY");

} // namespace

// A test with a _data twin runs once per row of it, and the names and types in QFETCH must match
// the columns added there. Because the class is defined in a .cpp file, the moc include at the end
// is needed for its Q_OBJECT code.
class P256Test : public QObject {
    Q_OBJECT

private slots:
    // Most rows change one property of a valid encoding, so a wrong answer points at the check
    // concerned.
    void isPoint_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<bool>("valid");
        QTest::newRow("generator") << generator << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("64 bytes") << generator.first(64) << false;
        QTest::newRow("66 bytes") << generator + '\0' << false;
        // Keeps all 65 bytes and changes just the marker, so the length check cannot be what
        // refuses these rows.
        QByteArray compressed = generator;
        compressed[0] = 0x02;
        QTest::newRow("0x02") << compressed << false;
        compressed[0] = 0x03;
        QTest::newRow("0x03") << compressed << false;
        compressed[0] = 0x00;
        QTest::newRow("0x00") << compressed << false;
        compressed[0] = 0x06;
        QTest::newRow("hybrid 0x06") << compressed << false;
        QTest::newRow("infinity's one byte") << QByteArray(1, '\0') << false;
        // Zero is an ordinary x coordinate: the curve equation becomes y * y = b. The row would
        // fail if x = 0 were taken to mean infinity.
        QTest::newRow("x zero") << pointOf(QString(64, QLatin1Char('0')), sqrtOfB) << true;
        // p is 0 modulo p, so code that reduced x first would see the valid point of the row
        // above. Refusing it takes a range check before any reduction.
        QTest::newRow("x is p") << pointOf(primeHex, sqrtOfB) << false;
        QByteArray offCurve = generator;
        // Turns the last byte of y from f5 to f4. For a given x only y and p - y fit the equation,
        // and the new value is neither.
        offCurve[64] = char(offCurve[64] ^ 1);
        QTest::newRow("off the curve") << offCurve << false;
        // With x and y both 0 the equation would need b to be 0, which it is not.
        QTest::newRow("all zero") << pointOf(QString(64, QLatin1Char('0')), QString(64, QLatin1Char('0'))) << false;
    }
    void isPoint()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(bool, valid);
        QCOMPARE(p256::isPoint(encoded), valid);
    }

    void publicKeyValidationVectors()
    {
        QFile file(velm::testing::cryptoVectorPath(QStringLiteral("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")));
        QVERIFY2(file.open(QIODevice::ReadOnly), "python3-cryptography-vectors is missing");
        // The file covers many curves under bracketed headings. Any heading other than [P-256]
        // switches reading off again.
        bool inSection = false;
        QString x, y;
        int checked = 0, valid = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromLatin1(file.readLine()).trimmed();
            // x and y keep their values until the Result line, which closes a case and so has to
            // come after both of them.
            if (line.startsWith(QLatin1Char('[')))
                inSection = line == QLatin1String("[P-256]");
            else if (!inSection)
                continue;
            else if (line.startsWith(QLatin1String("Qx = ")))
                x = line.mid(5);
            else if (line.startsWith(QLatin1String("Qy = ")))
                y = line.mid(5);
            else if (line.startsWith(QLatin1String("Result = "))) {
                // The result starts with P for a valid key or F for a refused one; the text after
                // that letter is ignored.
                const bool expected = line.mid(9).startsWith(QLatin1Char('P'));
                // A coordinate that is too long must give false here, not an exception, since
                // nothing catches one.
                QVERIFY2(p256::isPoint(nistPoint(x, y)) == expected, qPrintable(x + QLatin1Char(' ') + y));
                ++checked;
                valid += expected;
            }
        }
        // Guards the parser: if the heading or a prefix stopped matching, no case would be checked
        // and the loop would pass silently.
        QCOMPARE(checked, 12);
        QVERIFY(valid > 0 && valid < checked);
    }

    // The random scalars differ from run to run, while five fixed patterns force the special
    // cases. For (a, a) the sum is a doubling and the difference is infinity; for (a, N - a) the
    // sum is infinity. For (2, N - 1) the sum wraps to N + 1, which is the generator itself, and
    // the difference is 3 modulo N.
    void sumsAndDifferencesMatchPythonsMultiples()
    {
        const auto run = velm::testing::runPython(multiplesScript, {QStringLiteral("40")});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray cases = QJsonDocument::fromJson(run.output).array();
        // The 40 random pairs asked for plus the 5 fixed ones.
        QCOMPARE(cases.size(), 45);
        for (const QJsonValue &value : cases) {
            const QJsonObject c = value.toObject();
            const QByteArray a = hexBytes(c.value(QStringLiteral("a")).toString());
            const QByteArray b = hexBytes(c.value(QStringLiteral("b")).toString());
            const auto sum = p256::add(a, b);
            const auto difference = p256::subtract(a, b);
            // JSON null stands for infinity, which has no 65-byte encoding.
            if (c.value(QStringLiteral("sum")).isNull())
                QVERIFY(!sum.has_value());
            else
                QCOMPARE(sum.value_or(QByteArray()).toHex(), c.value(QStringLiteral("sum")).toString().toLatin1());
            if (c.value(QStringLiteral("difference")).isNull())
                QVERIFY(!difference.has_value());
            else
                QCOMPARE(difference.value_or(QByteArray()).toHex(), c.value(QStringLiteral("difference")).toString().toLatin1());
            // Taking b away again must give back a. A sum at infinity is left out because it has
            // no encoding to pass in. If the difference were wrongly empty, value_or would turn
            // that into a failed comparison instead of a read of an empty optional.
            if (sum)
                QCOMPARE(p256::subtract(*sum, b).value_or(QByteArray()), a);
        }
    }

    void notAPointThrows_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QByteArray offCurve = generator;
        // Byte 10 lies within x, unlike the row in isPoint_data that damages y.
        offCurve[10] = char(offCurve[10] ^ 4);
        QTest::newRow("first is not") << offCurve << generator;
        // The first operand is valid, so the error has to come from checking the second.
        QTest::newRow("second is not") << generator << generator.first(64);
        QTest::newRow("neither is") << QByteArray() << QByteArray("x");
        QTest::newRow("x is p") << pointOf(primeHex, sqrtOfB) << generator;
    }
    void notAPointThrows()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        for (bool subtracting : {false, true}) {
            // The results are dropped, as just the exception matters here.
            const auto caught = catchCryptoError([&] { subtracting ? p256::subtract(a, b) : p256::add(a, b); });
            QCOMPARE(caught.kind, int(CryptoError::Malformed));
            // Compares the full message with its "malformed: " prefix, where the tests further
            // down compare the bare detail.
            QCOMPARE(caught.message, QStringLiteral("malformed: not a P-256 point"));
        }
    }

    void expandMessageVectors_data()
    {
        // RFC 9380 K.1, expand_message_xmd with SHA-256.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("uniform");
        // Messages of 133 and 517 bytes run past one 64-byte SHA-256 block.
        const QByteArray q128 = "q128_" + QByteArray(128, 'q');
        const QByteArray a512 = "a512_" + QByteArray(512, 'a');
        QTest::newRow("empty, 32") << QByteArray() << 32 << "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235";
        QTest::newRow("abc, 32") << QByteArray("abc") << 32 << "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615";
        QTest::newRow("abcdef0123456789, 32") << QByteArray("abcdef0123456789") << 32
                                              << "eff31487c770a893cfb36f912fbfcbff40d5661771ca4b2cb4eafe524333f5c1";
        QTest::newRow("q128, 32") << q128 << 32 << "b23a1d2b4d97b2ef7785562a7e8bac7eed54ed6e97e29aa51bfe3f12ddad1ff9";
        QTest::newRow("a512, 32") << a512 << 32 << "4623227bcc01293b8c130bf771da8c298dede7383243dc0993d2d94823958c4c";
        // 128 bytes take four hash blocks, so these rows exercise the chaining from block to block
        // that 32 bytes never reach. Their first 32 bytes differ from the shorter rows, because
        // the requested length is hashed as well.
        QTest::newRow("empty, 128") << QByteArray() << 128
                                    << "af84c27ccfd45d41914fdff5df25293e221afc53d8ad2ac06d5e3e29485dadbee0d121587713a3e0dd4d5e69e93eb7c"
                                       "d4f5df4cd103e188cf60cb02edc3edf18eda8576c412b18ffb658e3dd6ec849469b979d444cf7b26911a08e63cf31f9d"
                                       "cc541708d3491184472c2c29bb749d4286b004ceb5ee6b9a7fa5b646c993f0ced";
        QTest::newRow("abc, 128") << QByteArray("abc") << 128
                                  << "abba86a6129e366fc877aab32fc4ffc70120d8996c88aee2fe4b32d6c7b6437a647e6c3163d40b76a73cf6a5674ef1d"
                                     "890f95b664ee0afa5359a5c4e07985635bbecbac65d747d3d2da7ec2b8221b17b0ca9dc8a1ac1c07ea6a1e60583e2cb"
                                     "00058e77b7b72a298425cd1b941ad4ec65e8afc50303a22c0f99b0509b4c895f40";
        QTest::newRow("abcdef0123456789, 128") << QByteArray("abcdef0123456789") << 128
                                               << "ef904a29bffc4cf9ee82832451c946ac3c8f8058ae97d8d629831a74c6572bd9ebd0df635cd1f208e2038e760c4994984ce73f0d55ea9f22af83ba4734569d4bc95e18350f740c07eef653cbb9f87910d833751825f0ebefa1abe5420bb52be14cf489b37fe1a72f7de2d10be453b2c9d9eb20c7e3f6edc5a60629178d9478df";
        QTest::newRow("q128, 128") << q128 << 128
                                   << "80be107d0884f0d881bb460322f0443d38bd222db8bd0b0a5312a6fedb49c1bbd88fd75d8b9a09486c60123dfa1d73c1cc3169761b17476d3c6b7cbbd727acd0e2c942f4dd96ae3da5de368d26b32286e32de7e5a8cb2949f866a0b80c58116b29fa7fabb3ea7d520ee603e0c25bcaf0b9a5e92ec6a1fe4e0391d1cdbce8c68a";
        QTest::newRow("a512, 128") << a512 << 128
                                   << "546aff5444b5b79aa6148bd81728704c32decb73a3ba76e9e75885cad9def1d06d6792f8a7d12794e90efed817d96920d728896a4510864370c207f99bd4a608ea121700ef01ed879745ee3e4ceef777eda6d9e5e38b90c86ea6fb0b36504ba4a45d22e86f6db5dd43d98a294bebb9125d5b794e9d2a81181066eb954966a487";
    }
    void expandMessageVectors()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, length);
        QFETCH(QString, uniform);
        // The tag is part of the hashed input, so the expected values hold for exactly this one.
        QCOMPARE(p256::expandMessageXmd(message, "QUUX-V01-CS02-with-expander-SHA256-128", length).toHex(), uniform.toLatin1());
    }

    void expandMessageLimits_data()
    {
        QTest::addColumn<int>("tagLength");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("detail"); // empty: succeeds
        QTest::newRow("255-byte tag") << 255 << 96 << QString();
        QTest::newRow("256-byte tag") << 256 << 96 << "domain separation tag too long";
        // Both arguments are bad in this row and the next. The expected detail names the tag,
        // which fixes the order of the checks: tag first, then length.
        QTest::newRow("empty tag before the length") << 0 << 0 << "empty domain separation tag";
        QTest::newRow("long tag before the length") << 256 << 0 << "domain separation tag too long";
        QTest::newRow("length 1") << 5 << 1 << QString();
        // One byte more than a block: two blocks are computed and the second is cut to a single
        // byte.
        QTest::newRow("length 33") << 5 << 33 << QString();
        // 255 blocks of 32 bytes make 8160. One more byte would need block 256, whose number does
        // not fit the one-byte counter.
        QTest::newRow("length 8160") << 5 << 8160 << QString();
        QTest::newRow("length 8161") << 5 << 8161 << "length out of range";
        QTest::newRow("length 0") << 5 << 0 << "length out of range";
        QTest::newRow("length -1") << 5 << -1 << "length out of range";
        // The length is hashed as two bytes, in which 65536 would wrap to 0.
        QTest::newRow("length 65536") << 5 << 65536 << "length out of range";
        // Rounding up to whole blocks by adding 31 would overflow an int here, so the range must
        // be checked before such arithmetic.
        QTest::newRow("largest int") << 5 << std::numeric_limits<int>::max() << "length out of range";
    }
    void expandMessageLimits()
    {
        QFETCH(int, tagLength);
        QFETCH(int, length);
        QFETCH(QString, detail);
        QByteArray out;
        const auto caught = catchCryptoError([&] { out = p256::expandMessageXmd("msg", QByteArray(tagLength, 't'), length); });
        // An empty detail means that the call must succeed. Testing this first reports a missing
        // or unexpected exception before its contents are looked at.
        QCOMPARE(caught.thrown, !detail.isEmpty());
        if (caught.thrown) {
            QCOMPARE(caught.kind, int(CryptoError::Malformed));
            QCOMPARE(caught.detail, detail);
        } else {
            QCOMPARE(out.size(), length);
        }
    }

    // Lengths 33 and 64 both need two blocks, so the block count cannot tell them apart. What
    // separates the outputs is the length hashed into the first step; without it, both would begin
    // with the same 32 bytes.
    void lengthsGiveUnrelatedOutputs()
    {
        const QByteArray short33 = p256::expandMessageXmd("m", "tag", 33);
        const QByteArray long64 = p256::expandMessageXmd("m", "tag", 64);
        QCOMPARE(short33.size(), 33);
        QVERIFY(!long64.startsWith(short33.first(32)));
    }

    void hashToCurveVectors_data()
    {
        // RFC 9380 J.1.1, P256_XMD:SHA-256_SSWU_RO_.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("empty") << QByteArray() << "2c15230b26dbc6fc9a37051158c95b79656e17a1a920b11394ca91c44247d3e4"
                               << "8a7a74985cc5c776cdfe4b1f19884970453912e9d31528c060be9ab5c43e8415";
        QTest::newRow("abc") << QByteArray("abc") << "0bb8b87485551aa43ed54f009230450b492fead5f1cc91658775dac4a3388a0f"
                             << "5c41b3d0731a27a7b14bc0bf0ccded2d8751f83493404c84a88e71ffd424212e";
        QTest::newRow("abcdef0123456789") << QByteArray("abcdef0123456789")
                                          << "65038ac8f2b1def042a5df0b33b1f4eca6bff7cb0f9c6c1526811864e544ed80"
                                          << "cad44d40a656e7aff4002a8de287abc8ae0482b5ae825822bb870d6df9b56ca3";
        QTest::newRow("q128") << "q128_" + QByteArray(128, 'q') << "4be61ee205094282ba8a2042bcb48d88dfbb609301c49aa8b078533dc65a0b5d"
                              << "98f8df449a072c4721d241a3b1236d3caccba603f916ca680f4539d2bfb3c29e";
        QTest::newRow("a512") << "a512_" + QByteArray(512, 'a') << "457ae2981f70ca85d8e24c308b14db22f3e3862c5ea0f652ca38b5e49cd64bc5"
                              << "ecb9f0eadc9aeed232dabc53235368c1394c78de05dd96893eefa62b0f4757dc";
    }
    void hashToCurveVectors()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, x);
        QFETCH(QString, y);
        const QByteArray point = p256::hashToCurve(message, "QUUX-V01-CS02-with-P256_XMD:SHA-256_SSWU_RO_");
        // The vectors list x and y separately, so the marker is put in front to form the hex of
        // the whole encoding.
        QCOMPARE(point.toHex(), "04" + x.toLatin1() + y.toLatin1());
    }

    void hashedPointsArePoints()
    {
        // The fixed seed produces the same messages on each run, so a failure can be repeated.
        QRandomGenerator random(139);
        for (int i = 0; i < 64; ++i) {
            // Lengths run from 0 to 199. The bytes start uninitialized and are filled by the loop
            // below.
            QByteArray message(int(random.bounded(200)), Qt::Uninitialized);
            for (char &c : message)
                c = char(random.bounded(256));
            const QByteArray point = p256::hashToCurve(message, "velmora test P256_XMD:SHA-256_SSWU_RO_");
            QCOMPARE(point.size(), 65);
            QCOMPARE(point.at(0), '\x04');
            QVERIFY(p256::isPoint(point));
        }
    }

    void hashToCurveRefusesBadTags()
    {
        // The same details as in expandMessageLimits, so tag errors must read alike through either
        // function.
        QCOMPARE(catchCryptoError([] { p256::hashToCurve("m", {}); }).detail, QStringLiteral("empty domain separation tag"));
        QCOMPARE(catchCryptoError([] { p256::hashToCurve("m", QByteArray(256, 't')); }).detail,
                 QStringLiteral("domain separation tag too long"));
    }

    void pointLaws()
    {
        // Equal operands need the doubling formula, because the slope used for two different
        // points would divide by zero. The optionals can be dereferenced here since 2G and 3G are
        // not infinity.
        const QByteArray doubled = *p256::add(generator, generator);
        // 2G, from the SEC 2 curve's published multiples.
        QCOMPARE(doubled.toHex(), QByteArray("047cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978"
                                             "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1"));
        const QByteArray tripled = *p256::add(doubled, generator);
        // Swapping the operands must not change the sum.
        QCOMPARE(*p256::add(generator, doubled), tripled);
        QCOMPARE(*p256::subtract(tripled, generator), doubled);
        QCOMPARE(*p256::subtract(tripled, doubled), generator);
        QVERIFY(!p256::subtract(tripled, tripled).has_value());
        // The negative of a point keeps x and replaces y by p - y. In the last byte, ff - f5 gives
        // 0a.
        const QByteArray negated = pointOf(QString::fromLatin1(generator.sliced(1, 32).toHex()),
                                           QString::fromLatin1(hexBytes(QStringLiteral(
                                               "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a")).toHex()));
        // Confirms the literal first, since add would throw on a value that is not a point.
        QVERIFY(p256::isPoint(negated));
        QVERIFY(!p256::add(generator, negated).has_value());
        // G - (-G) is G + G, so the subtraction has to arrive at the doubled point.
        QCOMPARE(*p256::subtract(generator, negated), doubled);
    }
};

VELM_TEST_GUILESS_MAIN(P256Test)

} // namespace tst_p256

#include "tst_p256.moc"
