// The mode's errors, a typed credential in guarded memory, the kind names and the stretching of a
// credential; form C checked against Python over Unicode's normalization test file and Argon2id
// against argon2-cffi.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/securitymodeerror.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/cryptoerror.h"

#include <QTest>

namespace tst_credential {

using namespace velm::hrsm;
using velm::crypto::CryptoError;

namespace {

// Per test line of NormalizationTest.txt, each source column (c1 to c5) as UTF-8 in hex with the
// hex of its NFC; characters unassigned in Python's Unicode version are left out.
constexpr char normalizationScript[] = R"(
import bz2, unicodedata
seen = set()
for line in bz2.open('/usr/share/unicode/NormalizationTest.txt.bz2', 'rt', encoding='utf-8'):
    line = line.split('#')[0].strip()
    if not line or line.startswith('@'):
        continue
    for field in line.split(';')[:5]:
        s = ''.join(chr(int(c, 16)) for c in field.split())
        if s in seen or any(unicodedata.category(c) == 'Cn' for c in s):
            continue
        seen.add(s)
        print(s.encode('utf-8', 'surrogatepass').hex(), unicodedata.normalize('NFC', s).encode('utf-8').hex())
)";

// Takes the secret and the salt as hex, so that any byte survives the command line, and prints the
// 32-byte key as hex. The costs are written out here, while the test passes default parameters: a
// change to those defaults has to be made here as well, or the keys differ.
constexpr char argonScript[] = R"(
import sys
from argon2.low_level import hash_secret_raw, Type
secret, salt = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
print(hash_secret_raw(secret, salt, time_cost=3, memory_cost=65536, parallelism=1, hash_len=32, type=Type.ID).hex())
)";

// Stands in for the system call that locks memory and reports failure, as on a machine whose limit
// for locked memory is used up.
int failingLock(void *, std::size_t)
{
    return -1;
}

// Reports success without locking anything, so a test that expects a locked credential doesn't
// depend on the machine's limits.
int succeedingLock(void *, std::size_t)
{
    return 0;
}

} // namespace

class TestCredential : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Credential::setLockFunction(nullptr); }
    void cryptoErrorWords_data();
    void cryptoErrorWords();
    void securityModeErrors_data();
    void securityModeErrors();
    void problemsTravelWithTheError();
    void kindNames();
    void holdsFormC();
    void formCMatchesPython();
    void emptyHoldsNothing();
    void wipeReleasesMemory();
    void worksUnlocked();
    void derivationIsArgon2id();
};

// The detail follows the kind's name after ": ", and an empty detail adds no colon. Row 9 lies
// outside the kinds 0 to 4 and has to give a word, not fail.
void TestCredential::cryptoErrorWords_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << "" << "authenticationFailed";
    QTest::newRow("1") << 1 << "keys file size" << "malformed: keys file size";
    QTest::newRow("2") << 2 << "" << "unsupported";
    QTest::newRow("3") << 3 << "" << "parametersOutOfBounds";
    QTest::newRow("4") << 4 << "random bytes unavailable" << "systemFailure: random bytes unavailable";
    QTest::newRow("9") << 9 << "" << "unknown";
}

void TestCredential::cryptoErrorWords()
{
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, message);
    const CryptoError error(kind, detail.toStdString());
    QCOMPARE(QString::fromStdString(error.what()), message);
    // Throwing may copy an exception, so the kind and the text have to survive a copy.
    const CryptoError copy = error;
    QCOMPARE(copy.kind(), kind);
    QCOMPARE(QString::fromStdString(copy.what()), message);
    QCOMPARE(QString::fromStdString(CryptoError::malformed("not a P-256 point").what()),
             QStringLiteral("malformed: not a P-256 point"));
    QCOMPARE(CryptoError::authenticationFailed().kind(), 0);
}

void TestCredential::securityModeErrors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");
    // A name's position is its kind's number, so the order matters: "verificationFailed" is at
    // index 6, the kind the "config" row uses. A new kind goes where its number puts it.
    const QStringList names = {"secretStore", "tpmUnavailable", "bindingMissing", "alreadyProvisioned",
                               "notProvisioned", "credentialRefused", "verificationFailed", "wrongCredential",
                               "unavailable"};
    for (int kind = 0; kind < names.size(); ++kind)
        QTest::newRow(qPrintable(names.at(kind))) << kind << "" << names.at(kind);
    QTest::newRow("config") << 6 << "config" << "verificationFailed: config";
    // Past the last kind, 8. The detail is still appended to "unknown", as the next row shows.
    QTest::newRow("twelve") << 12 << "" << "unknown";
    QTest::newRow("twelve with detail") << 12 << "x" << "unknown: x";
    // The ü takes two bytes in UTF-8, so this row fails if the message is built or read as
    // Latin-1.
    QTest::newRow("utf-8 detail") << 1 << QStringLiteral("kein Schlüssel") << QStringLiteral("tpmUnavailable: kein Schlüssel");
}

void TestCredential::securityModeErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, message);
    const SecurityModeError error(kind, detail.toStdString());
    QCOMPARE(QString::fromUtf8(error.what()), message);
    QCOMPARE(error.kind(), kind);
    // An error made without a list of problems has an empty one, so a caller can ask for it
    // whatever the kind.
    QVERIFY(error.problems().isEmpty());
}

void TestCredential::problemsTravelWithTheError()
{
    // The problems travel beside the message and not in it: what() below is the bare kind name.
    const SecurityModeError error(SecurityModeError::credentialRefused, {},
                                  {CredentialProblem::tooShort, CredentialProblem::sameAsPrivate});
    const SecurityModeError copy = error;
    QCOMPARE(QString::fromUtf8(copy.what()), QStringLiteral("credentialRefused"));
    QCOMPARE(copy.problems(), (CredentialProblems{CredentialProblem::tooShort, CredentialProblem::sameAsPrivate}));
    // Caught as the base class, the way a general handler would do it. The reference matters:
    // caught by value, the error would be cut down to a runtime_error and the cast would throw.
    try {
        throw error;
    } catch (const std::runtime_error &caught) {
        QCOMPARE(dynamic_cast<const SecurityModeError &>(caught).problems().size(), 2);
    }
}

// The two directions differ in strictness. A number that is no known kind gets the name
// "alphanumeric", but a text has to match a name exactly, so wrong case, a trailing space or an
// empty string gives no kind.
void TestCredential::kindNames()
{
    QCOMPARE(kindName(CredentialKind::pin), QStringLiteral("numeric"));
    QCOMPARE(kindName(CredentialKind::passcode), QStringLiteral("alphanumeric"));
    QCOMPARE(kindName(7), QStringLiteral("alphanumeric"));
    QCOMPARE(kindName(-1), QStringLiteral("alphanumeric"));
    QCOMPARE(kindFromName(QStringLiteral("numeric")), CredentialKind::pin);
    QCOMPARE(kindFromName(QStringLiteral("alphanumeric")), CredentialKind::passcode);
    QVERIFY(!kindFromName(QStringLiteral("Numeric")));
    QVERIFY(!kindFromName(QStringLiteral("numeric ")));
    QVERIFY(!kindFromName(QString()));
}

void TestCredential::holdsFormC()
{
    const Credential composed(QStringLiteral("café-crème"), CredentialKind::passcode);
    // The same word with its accents as separate characters, e followed by U+0301 and e followed
    // by U+0300. Unless both spellings are brought to one form, the same passcode typed on two
    // keyboards could give two different keys.
    const Credential decomposed(QStringLiteral("cafe\u0301-cre\u0300me"), CredentialKind::passcode);
    QCOMPARE(decomposed.bytes(), composed.bytes());
    QCOMPARE(composed.bytes(), QByteArrayView("caf\xc3\xa9-cr\xc3\xa8me"));
    QCOMPARE(decomposed.text(), QStringLiteral("café-crème"));
    QCOMPARE(decomposed.kind(), CredentialKind::passcode);
    // Counts bytes, not characters: ten characters, of which é and è take two bytes each, make 12.
    // Left decomposed, the word would take 14.
    QCOMPARE(decomposed.size(), 12);
}

void TestCredential::formCMatchesPython()
{
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(normalizationScript));
    QVERIFY2(run.ok, qPrintable(run.error));
    int checked = 0;
    for (const QByteArray &line : run.output.split('\n')) {
        // The output ends with a newline, so the split leaves an empty last piece.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> columns = line.split(' ');
        QCOMPARE(columns.size(), 2);
        const QString source = QString::fromUtf8(QByteArray::fromHex(columns.at(0)));
        const Credential credential(source, CredentialKind::passcode);
        // Compared by hand so that a failure names the source text in hex; plain text would hide
        // which code points were involved.
        if (credential.bytes() != QByteArray::fromHex(columns.at(1)))
            QFAIL(qPrintable(QStringLiteral("form C of %1 is %2, Python's %3")
                                 .arg(QString::fromLatin1(columns.at(0)),
                                      QString::fromLatin1(credential.bytes().toByteArray().toHex()),
                                      QString::fromLatin1(columns.at(1)))));
        ++checked;
    }
    // Guards against a run that proves nothing: with empty or cut-off output the loop would pass
    // after few comparisons or none.
    QVERIFY(checked > 15000);
}

// An empty credential allocates nothing, so there is nothing to lock either, and its accessors
// still have to answer.
void TestCredential::emptyHoldsNothing()
{
    const Credential empty(QString(), CredentialKind::pin);
    QVERIFY(!empty.holdsMemory());
    QVERIFY(empty.bytes().isEmpty());
    QCOMPARE(empty.size(), 0);
    QVERIFY(!empty.isLocked());
    QCOMPARE(empty.text(), QString());
}

void TestCredential::wipeReleasesMemory()
{
    // Set before the credential is made, because the constructor takes the memory and locks it.
    Credential::setLockFunction(succeedingLock);
    Credential credential(QStringLiteral("830295716428"), CredentialKind::pin);
    QVERIFY(credential.holdsMemory());
    QVERIFY(credential.isLocked());
    QCOMPARE(credential.bytes(), QByteArrayView("830295716428"));
    credential.wipe();
    QVERIFY(!credential.holdsMemory());
    QVERIFY(credential.bytes().isEmpty());
    QCOMPARE(credential.size(), 0);
    QVERIFY(!credential.isLocked());
    // A second wipe finds nothing to release and must do no harm, since a caller may wipe early
    // and again on its way out.
    credential.wipe();
    QVERIFY(!credential.holdsMemory());
}

// A failed lock isn't an error: the credential keeps its text, can be stretched and wiped, and
// only isLocked() tells the difference.
void TestCredential::worksUnlocked()
{
    Credential::setLockFunction(failingLock);
    Credential credential(QStringLiteral("kx7-pqz9wm"), CredentialKind::passcode);
    QVERIFY(credential.holdsMemory());
    QVERIFY(!credential.isLocked());
    QCOMPARE(credential.text(), QStringLiteral("kx7-pqz9wm"));
    const LibsodiumKeyDerivation derivation;
    const QByteArray salt(16, '\x07');
    // Both sides use the same salt and default costs, so equal keys show that the unlocked memory
    // held the right bytes.
    QCOMPARE(derivation.derive(credential.bytes(), salt, {}),
             velm::crypto::argon2id(QByteArrayView("kx7-pqz9wm"), salt, {}));
    credential.wipe();
    QVERIFY(!credential.holdsMemory());
    QCOMPARE(credential.size(), 0);
}

// The passcode has 14 characters but 17 bytes, as ü, ß and ö take two each. Python gets those
// bytes as hex, so both sides stretch the same input.
void TestCredential::derivationIsArgon2id()
{
    const Credential credential(QStringLiteral("Grüße-aus-Köln"), CredentialKind::passcode);
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const LibsodiumKeyDerivation derivation;
    const velm::crypto::Key key = derivation.derive(credential.bytes(), salt, {});
    const velm::testing::PythonRun run = velm::testing::runPython(
        QString::fromLatin1(argonScript),
        {QString::fromLatin1(credential.bytes().toByteArray().toHex()), QString::fromLatin1(salt.toHex())});
    QVERIFY2(run.ok, qPrintable(run.error));
    // The trim removes the newline that print adds after the 64 hex digits.
    QCOMPARE(key.view().toByteArray().toHex(), run.output.trimmed());
    velm::crypto::Argon2Parameters tooLittle;
    // 1024 KiB is a sixty-fourth of the 65536 used in the script. Too low a cost has to be refused
    // with an error, not stretched into a weak key.
    tooLittle.memoryKiB = 1024;
    QVERIFY_THROWS_EXCEPTION(CryptoError, derivation.derive(credential.bytes(), salt, tooLittle));
}

} // namespace tst_credential

// Stands outside the namespace, hence the qualified name. No test here opens a window, so the
// program runs without a GUI application.
VELM_TEST_GUILESS_MAIN(tst_credential::TestCredential)
#include "tst_credential.moc"
