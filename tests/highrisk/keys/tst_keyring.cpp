// The key ring: set-up, unlocks with the private, the second, the destroying second and a wrong
// credential, wrong-attempt counting, the shredding journal and its recovery after a failing store
// or a killed process, and erasing. Stores in memory and a cheap stretch unless said otherwise.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/keys/keysfile.h"
#include "highrisk/keys/securitymodeerror.h"
#include "tests/highrisk/keys/keyringfixtures.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace tst_keyring {

using namespace velm;
using namespace velm::hrsm;
using namespace velm::testing::keyring;

namespace {

// aKilledDestroyingUnlock sets this for the process it starts, and keyringMain() looks for it.
// What counts is that it is set, not its value.
constexpr char childVariable[] = "VELMORA_KEYRING_CHILD";

// A child that unlocks in a loop must not run into the attempt limit.
seal::FailurePolicy roomyPolicy()
{
    return seal::FailurePolicy{seal::FailurePolicy::decaying, 1'000'000, 600.0};
}

// One key ring with everything it depends on. The bindings and the key ring share one
// CountingStore, so device keys, journal and attempt record fall under the same count and the same
// planned failure. The order of the members matters: folder needs dir, and bindings needs secrets.
struct Setup {
    QTemporaryDir dir;
    // Just a path; nothing creates the folder here, so set-up starts without one.
    QString folder = dir.filePath(QStringLiteral("hrsm"));
    std::shared_ptr<CountingStore> secrets;
    std::shared_ptr<SoftwareBindingStore> bindings;
    std::shared_ptr<CheapDerivation> derivation = std::make_shared<CheapDerivation>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<Keyring> keyring;
    Pins pins;

    // Another inner store can be passed in; the counting wrapper goes around whichever it is.
    explicit Setup(std::shared_ptr<seal::SecretStore> inner = std::make_shared<seal::MemorySecretStore>())
        : secrets(std::make_shared<CountingStore>(std::move(inner))),
          bindings(std::make_shared<SoftwareBindingStore>(secrets))
    {
        reopen();
    }
    // A new key ring on the same folder and stores, as after a restart.
    void reopen()
    {
        // What an unlock released lived in the old key ring and is gone. The folder, the stores,
        // the clock and the counters carry over.
        keyring = std::make_unique<Keyring>(folder, bindings, secrets, clock, appPolicy(), derivation, lowCost());
    }
    ProvisionedKeys provision(bool destroys)
    {
        const Credential privateOne(pins.privateText, CredentialKind::pin);
        const Credential second(pins.secondText, CredentialKind::pin);
        return keyring->provision(privateOne, second, destroys);
    }
    // Gives the status alone. A test that needs the waiting time calls the key ring itself.
    UnlockStatus unlock(const QString &text)
    {
        const Credential credential(text, CredentialKind::pin);
        return keyring->unlock(credential).status;
    }
    UnlockStatus unlockPrivate() { return unlock(pins.privateText); }
    UnlockStatus unlockSecond() { return unlock(pins.secondText); }
    // A missing file and an empty one both give an empty array.
    QByteArray keysBytes() const
    {
        QFile file(keysFilePath(folder));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Read from the inner store, past the counter and the planned failure. No value means the
    // entry is absent, which is something else than the single zero byte of a clean journal.
    std::optional<QByteArray> state() { return secrets->inner->read(QStringLiteral("state")); }
    // The private envelope's id, by opening what the private credential opens.
    QByteArray privateId()
    {
        // Works only while the private credential still opens its envelope; after a destruction
        // the result is empty. Tests that need the id later must fetch it first. openAll() runs
        // the key derivation too, so a test that counts derivations resets its counter after this.
        const Credential credential(pins.privateText, CredentialKind::pin);
        for (const OpenedEnvelope &opened : keyring->openAll(credential, readKeysFile(folder))) {
            if (opened.payload.role == privateNotes)
                return opened.id;
        }
        return {};
    }
};

// Counts each keys-file write and lets the test fail the n-th.
struct FileWrites {
    // The count starts when the object is made, so the files written by an earlier set-up aren't
    // in it. The fault is installed by a free function and applies to whichever key ring writes
    // next, until the destructor clears it.
    int count = 0;
    int failAt = 0;
    FileWrites()
    {
        // The count is raised before it is compared, so failAt 1 fails the first write, and 0
        // fails none and merely counts. The function holds this object's address, so the object
        // must stay where it is.
        setKeysFileWriteFault([this](const QString &) { return ++count == failAt; });
    }
    ~FileWrites() { setKeysFileWriteFault({}); }
};

// The child of the kill tests: unlocks the folder given with the credential given, in a loop,
// with the stores in files; prints a line before each try.
int runChild(const QStringList &arguments)
{
    // The arguments come in the order the parent passes them: keys folder, secrets folder,
    // credential text.
    const QString folder = arguments.value(0);
    auto secrets = std::make_shared<FileSecretStore>(arguments.value(1));
    auto bindings = std::make_shared<SoftwareBindingStore>(secrets);
    Keyring keyring(folder, bindings, secrets, std::make_shared<FakeClock>(), roomyPolicy(),
                    std::make_shared<CheapDerivation>(), lowCost());
    const Credential credential(arguments.value(2), CredentialKind::pin);
    // There is no way out of this loop; the parent ends the process.
    for (;;) {
        // The parent starts its random delay at the first line it reads. Standard output into a
        // pipe is buffered, so without the flush the line would stay in this process.
        std::printf("try\n");
        std::fflush(stdout);
        // With the destroying credential the first pass shreds the private envelope. Later passes
        // shred nothing but still go through the same writes, so a late kill lands in a write as
        // well.
        keyring.unlock(credential);
    }
}

// Whether the process's writable memory holds the bytes whose complement is given. Only the
// complement is kept, so the search itself leaves no copy of what it looks for.
bool memoryHolds(const QByteArray &complement)
{
    // Memory that can't be read counts as holding the bytes. The callers want a false, so a search
    // that never took place fails their test.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    QFile mem(QStringLiteral("/proc/self/mem"));
    // Unbuffered, so QFile keeps no further copy of the memory it reads.
    if (!mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    // The complement is computed as an int and has to be cut back to a byte: 0xBE becomes
    // 0xFFFFFF41 and then 0x41.
    const auto first = uchar(~uchar(complement[0]));
    // One mebibyte is read at a time.
    QByteArray buffer(1 << 20, '\0');
    // What was read is a copy of memory: it goes before the buffer is handed back.
    const std::unique_ptr<QByteArray, void (*)(QByteArray *)> wiper(&buffer, [](QByteArray *b) { b->fill('\0'); });
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The second field holds the permissions, such as "rw-p", and its second character tells
        // whether the range is writable. Read-only ranges are skipped, as the program can't have
        // put a secret there.
        if (fields.size() < 2 || fields[1].size() < 2 || fields[1][1] != 'w')
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        // The first field is "start-end" in hexadecimal without a prefix, so the base has to be
        // given.
        const quint64 start = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        // The sanitizer's shadow and reserved spaces are huge and hold no program data.
        if (end <= start || end - start > (quint64(1) << 30) || line.contains("[vvar]"))
            continue;
        // With 40 bytes to find, a full read of 1048576 moves on by 1048537, so the next one
        // starts with the last 39 bytes of this one. Near the end of a range the difference falls
        // to zero or below, and the step of at least 1 still brings the loop to its end.
        for (quint64 at = start; at < end;) {
            const qint64 want = qint64(std::min<quint64>(quint64(buffer.size()), end - at));
            // A range that can't be read ends this loop alone; the search goes on with the next
            // range.
            if (!mem.seek(qint64(at)))
                break;
            // A read may return less than was asked for. The comparison and the next step
            // therefore go by what came back.
            const qint64 got = mem.read(buffer.data(), want);
            if (got <= 0)
                break;
            const auto *bytes = reinterpret_cast<const uchar *>(buffer.constData());
            for (qint64 i = 0; i + complement.size() <= got; ++i) {
                if (bytes[i] != first)
                    continue;
                // The first byte has matched already. Each further byte is turned back from its
                // complement one at a time, so the whole needle never stands in memory.
                qsizetype j = 1;
                while (j < complement.size() && bytes[i + j] == uchar(~uchar(complement[j])))
                    ++j;
                if (j == complement.size())
                    return true;
            }
            // Overlap the next read by the needle's length, so nothing straddles unseen.
            at += quint64(std::max<qint64>(got - complement.size() + 1, 1));
        }
    }
    return false;
}

// Applied twice it gives the original bytes back, as 0x61 becomes 0x9E and then 0x61 again; the
// memory test plants its sample that way. The argument is taken by value and wiped here, which
// suits temporaries holding a secret.
QByteArray complementOf(QByteArray bytes)
{
    QByteArray out(bytes.size(), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char(~uchar(bytes[i]));
    crypto::wipe(bytes);
    return out;
}

QString randomPasscode(int length)
{
    QString text;
    // sizeof counts the closing zero of the alphabet, and that is no character to draw.
    for (int index : randomIndexes(length, int(sizeof passcodeAlphabet) - 1))
        text.append(QLatin1Char(passcodeAlphabet[index]));
    return text;
}

} // namespace

// Each test builds its own stores and folder, so the tests don't depend on each other's order.
// Together they pin down one unlock: the attempt is recorded, both envelopes are tried, then the
// commit writes the journal entry "state", both bindings and the keys file, and clears the journal
// again. One zero byte is the clean journal; otherwise it names envelopes to shred by their
// 16-byte ids. Tests call commit(), recover() and readState() directly to stop between these
// steps.
class TestKeyring : public QObject {
    Q_OBJECT

private slots:
    // A refused pair must leave no trace: neither a keys file nor a single write to the secret
    // store.
    void pairsAreJudgedBeforeAnything()
    {
        Setup setup;
        const Credential privateOne(setup.pins.privateText, CredentialKind::pin);
        const Credential same(setup.pins.privateText, CredentialKind::pin);
        try {
            setup.keyring->provision(privateOne, same, true);
            QFAIL("the same credential twice was taken");
        } catch (const SecurityModeError &error) {
            QCOMPARE(error.kind(), int(SecurityModeError::credentialRefused));
            // Other problems may be reported along with this one, whereas the mixed pair below
            // must have exactly one.
            QVERIFY(error.problems().contains(CredentialProblem::sameAsPrivate));
        }
        const Credential passcode(QStringLiteral("kettle-marsh-violin-quartz"), CredentialKind::passcode);
        try {
            setup.keyring->provision(privateOne, passcode, false);
            QFAIL("a PIN and a passcode were taken");
        } catch (const SecurityModeError &error) {
            QCOMPARE(error.problems(), CredentialProblems{CredentialProblem::kindsDiffer});
        }
        QVERIFY(!QFile::exists(keysFilePath(setup.folder)));
        QCOMPARE(setup.secrets->writes, 0);
    }

    void setUpWritesTwoEnvelopesInEitherOrder()
    {
        bool privateFirst = false;
        bool privateSecond = false;
        // Ends as soon as both orders were seen. If each order is equally likely, 24 rounds all
        // show the same one about once in 8 million runs (2 in 2^24).
        for (int round = 0; round < 24 && !(privateFirst && privateSecond); ++round) {
            Setup setup;
            const ProvisionedKeys keys = setup.provision(false);
            QCOMPARE(keys.privateVaultId.size(), 16);
            QVERIFY(keys.privateVaultId != keys.otherVaultId);
            QVERIFY(!(keys.privateRootKey == keys.otherRootKey));
            // The size has to be the same for every set-up and after every unlock, so that it
            // tells nothing; theSameWorkForEveryCredential expects 296 as well.
            QCOMPARE(setup.keysBytes().size(), 296);
            QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
            // The private envelope is found by opening it, because its place in the file doesn't
            // show which one it is.
            const QList<Envelope> envelopes = readKeysFile(setup.folder);
            (envelopes[0].id == setup.privateId() ? privateFirst : privateSecond) = true;
            // Set-up counts no attempt.
            QCOMPARE(setup.secrets->inner->read(QStringLiteral("attempts")), std::nullopt);
        }
        QVERIFY(privateFirst && privateSecond);
    }

    void setUpTwiceIsRefused()
    {
        Setup setup;
        setup.provision(false);
        // The refusal alone isn't enough: the bytes must stay too, or the keys already in use
        // would be lost.
        const QByteArray before = setup.keysBytes();
        try {
            setup.provision(false);
            QFAIL("provisioned twice");
        } catch (const SecurityModeError &error) {
            QCOMPARE(error.kind(), int(SecurityModeError::alreadyProvisioned));
        }
        QCOMPARE(setup.keysBytes(), before);
    }

    void aFailedSetUpLeavesNothing()
    {
        Setup setup;
        // The binding of the second envelope can't be written.
        setup.secrets->failAt = 2;
        // The first binding is written and the second fails, so the error arrives halfway through
        // set-up, before there is a journal or a file.
        QVERIFY_THROWS_EXCEPTION(seal::SecretStoreError, setup.provision(true));
        QVERIFY(!QFile::exists(keysFilePath(setup.folder)));
        QCOMPARE(setup.state(), std::nullopt);
        Setup other;
        // A failing keys-file write undoes the bindings too.
        FileWrites writes;
        // Here both bindings succeed and the fault comes later, at the first write of the keys
        // file.
        writes.failAt = 1;
        QVERIFY_THROWS_EXCEPTION(SecurityModeError, other.provision(false));
        QVERIFY(!QFile::exists(keysFilePath(other.folder)));
        QCOMPARE(other.state(), std::nullopt);
    }

    void privateAndSecondAlternate()
    {
        Setup setup;
        const ProvisionedKeys keys = setup.provision(false);
        // Every unlock writes the bindings and the file anew. Repeating the pair shows that both
        // root keys outlive the rewriting and that neither credential harms the other's envelope.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
            const std::optional<UnlockedKeys> opened = setup.keyring->unlocked();
            QVERIFY(opened);
            QCOMPARE(opened->vaultId, keys.privateVaultId);
            QCOMPARE(opened->rootKey, keys.privateRootKey);
            QVERIFY(!opened->destroysOnSecond);
            QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
            QCOMPARE(setup.keyring->unlocked()->rootKey, keys.otherRootKey);
        }
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
    }

    void theDestroyingSecondCredential()
    {
        Setup setup;
        const ProvisionedKeys keys = setup.provision(true);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
        QVERIFY(setup.keyring->unlocked()->destroysOnSecond);
        // The id, the envelopes and the device key are taken now, since after the destruction the
        // private credential no longer finds its envelope.
        const QByteArray privateId = setup.privateId();
        const QList<Envelope> before = readKeysFile(setup.folder);
        const QByteArray oldKey = setup.bindings->load(bindingName(privateId))->publicKey();

        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        QCOMPARE(setup.keyring->unlocked()->rootKey, keys.otherRootKey);
        const QList<Envelope> after = readKeysFile(setup.folder);
        QCOMPARE(after.size(), 2);
        // Both places keep their ids and their order. The private one also keeps its argon2
        // settings and gets a new salt, nonce and ciphertext, so the file still holds two
        // envelopes of the usual form.
        for (qsizetype i = 0; i < 2; ++i) {
            QCOMPARE(after[i].id, before[i].id);
            if (after[i].id != privateId)
                continue;
            QCOMPARE(after[i].argon2, before[i].argon2);
            QVERIFY(after[i].salt != before[i].salt);
            QVERIFY(after[i].nonce != before[i].nonce);
            QVERIFY(after[i].ciphertext != before[i].ciphertext);
        }
        // The binding keeps its name but holds a new key pair; what was sealed to the old public
        // key can't be opened with it.
        QVERIFY(setup.bindings->load(bindingName(privateId))->publicKey() != oldKey);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));

        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QVERIFY(!setup.keyring->unlocked());
        // The second envelope was resealed with a target that names nothing: later uses shred nothing.
        const QByteArray keysNow = setup.keysBytes();
        // Used again, in this key ring and after a restart, the second credential opens the same
        // root key, and the file stays equal byte for byte.
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        QCOMPARE(setup.keyring->unlocked()->rootKey, keys.otherRootKey);
        setup.reopen();
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.keysBytes(), keysNow);
    }

    void aWrongCredentialClearsWhatWasReleased()
    {
        Setup setup;
        setup.provision(false);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
        QVERIFY(setup.keyring->unlocked());
        QCOMPARE(setup.unlock(QStringLiteral("917364028519")), UnlockStatus::incorrect);
        QVERIFY(!setup.keyring->unlocked());
        // An empty text is judged like any other wrong credential and causes no error of its own.
        QCOMPARE(setup.unlock(QString()), UnlockStatus::incorrect);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
        setup.keyring->forgetUnlocked();
        QVERIFY(!setup.keyring->unlocked());
    }

    // checkPrivate() answers whether a credential is the private one, without releasing keys or
    // destroying anything. The destroying credential gets the same answer as a wrong one, and the
    // file stays as it was.
    void checkPrivateDestroysNothing()
    {
        Setup setup;
        setup.provision(true);
        const QByteArray keys = setup.keysBytes();
        const Credential second(setup.pins.secondText, CredentialKind::pin);
        QCOMPARE(setup.keyring->checkPrivate(second).status, UnlockStatus::incorrect);
        const Credential privateOne(setup.pins.privateText, CredentialKind::pin);
        QCOMPARE(setup.keyring->checkPrivate(privateOne).status, UnlockStatus::privateOpened);
        QVERIFY(!setup.keyring->unlocked());
        QCOMPARE(setup.keysBytes(), keys);
        // Had the check above destroyed anything, this would no longer open.
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
    }

    void attemptsAreCountedRightOrWrong()
    {
        Setup setup;
        setup.provision(false);
        // Wrong and right credentials take turns, wrong ones at even i. All 30 count, and a right
        // one in between doesn't start the count afresh.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(setup.unlock(i % 2 ? setup.pins.privateText : QStringLiteral("917364028519")),
                     i % 2 ? UnlockStatus::privateOpened : UnlockStatus::incorrect);
        const Credential privateOne(setup.pins.privateText, CredentialKind::pin);
        // The refusal must come before the costly stretch, so this number may not rise, neither
        // for unlock() nor for checkPrivate().
        const int derivations = setup.derivation->runs;
        const UnlockResult refused = setup.keyring->unlock(privateOne);
        QCOMPARE(refused.status, UnlockStatus::refused);
        QVERIFY(refused.wait && *refused.wait > 0 && *refused.wait <= 600);
        QCOMPARE(setup.keyring->checkPrivate(privateOne).status, UnlockStatus::refused);
        QCOMPARE(setup.derivation->runs, derivations);
        // 600 seconds are the longest wait allowed above and give back a single attempt: the next
        // one opens, and the one after it is refused again.
        setup.clock->pass(600);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
        QCOMPARE(setup.keyring->unlock(privateOne).status, UnlockStatus::refused);
        // A restart counts on.
        setup.reopen();
        QCOMPARE(setup.keyring->unlock(privateOne).status, UnlockStatus::refused);
    }

    void withoutAKeysFileNothingIsTriedButTheAttemptCounts()
    {
        Setup setup;
        const Credential privateOne(setup.pins.privateText, CredentialKind::pin);
        // Refused without a waiting time, which tells this case from the attempt limit. The
        // attempt was recorded all the same, and no key was derived.
        const UnlockResult result = setup.keyring->unlock(privateOne);
        QCOMPARE(result.status, UnlockStatus::refused);
        QCOMPARE(result.wait, std::nullopt);
        QVERIFY(setup.secrets->inner->read(QStringLiteral("attempts")));
        QCOMPARE(setup.derivation->runs, 0);
    }

    void unreadableStoresRefuse()
    {
        Setup setup;
        setup.provision(false);
        QFile file(keysFilePath(setup.folder));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Four bytes where 296 belong. A damaged file gives a refusal and not "incorrect", so the
        // user isn't told that the credential was wrong.
        file.write("VLHK");
        file.close();
        const UnlockResult result = setup.keyring->unlock(Credential(setup.pins.privateText, CredentialKind::pin));
        QCOMPARE(result.status, UnlockStatus::refused);
        QCOMPARE(result.wait, std::nullopt);
    }

    void theSameWorkForEveryCredential_data()
    {
        QTest::addColumn<bool>("destroys");
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("expected");
        // The second column picks the credential: 0 is the private, 1 the second and 2 a wrong
        // one. The status travels as an int, which needs no type registered with Qt.
        QTest::newRow("private") << true << 0 << int(UnlockStatus::privateOpened);
        QTest::newRow("second") << false << 1 << int(UnlockStatus::otherOpened);
        QTest::newRow("destroying second") << true << 1 << int(UnlockStatus::otherOpened);
        QTest::newRow("wrong") << true << 2 << int(UnlockStatus::incorrect);
    }

    void theSameWorkForEveryCredential()
    {
        QFETCH(bool, destroys);
        QFETCH(int, which);
        QFETCH(int, expected);
        Setup setup;
        setup.provision(destroys);
        // Set-up derives and writes too. Both counters start over here, and FileWrites is made
        // after it for the same reason.
        setup.derivation->runs = 0;
        setup.secrets->writes = 0;
        FileWrites files;
        const QString text = which == 0 ? setup.pins.privateText
                                        : which == 1 ? setup.pins.secondText : QStringLiteral("917364028519");
        // The status differs between the rows, while all the counts below are equal. Time spent
        // and traces on disk thus don't show which credential was entered or whether something was
        // destroyed.
        QCOMPARE(int(setup.unlock(text)), expected);
        // Two derivations; the attempt record twice, the journal twice and both bindings once; one file.
        QCOMPARE(int(setup.derivation->runs), 2);
        // By these tests the order is attempt record, journal, two bindings, journal, attempt
        // record.
        QCOMPARE(setup.secrets->writes, 6);
        QCOMPARE(files.count, 1);
        QCOMPARE(setup.keysBytes().size(), 296);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
    }

    void aCommitWithNothingToShredChangesNoByte()
    {
        Setup setup;
        setup.provision(false);
        const QByteArray keys = setup.keysBytes();
        // With an empty set nothing is resealed, and the envelopes are written back as they were
        // read. True says that the result was verified.
        QVERIFY(setup.keyring->commit({}, readKeysFile(setup.folder), {}));
        QCOMPARE(setup.keysBytes(), keys);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
    }

    void aFailedFileWriteKeepsTheJournal()
    {
        Setup setup;
        setup.provision(true);
        const QByteArray privateId = setup.privateId();
        {
            FileWrites files;
            files.failAt = 1;
            // The journal was written before the file, so the failure leaves it naming the private
            // envelope. The false result tells the caller that the shredding isn't finished.
            QVERIFY(!setup.keyring->commit({privateId}, readKeysFile(setup.folder), {}));
        }
        QCOMPARE(setup.state(), std::optional<QByteArray>(privateId));
        // The planned fault ended with the block above, so this unlock can write the file. The id
        // in the journal is enough to keep the private credential out.
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        // That unlock shred it again, and this time it verified.
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
    }

    void aJournalThatNamesAnEnvelopeKeepsItShut()
    {
        // A restart between the journal write and anything else: only the journal says so.
        Setup setup;
        setup.provision(false);
        const QByteArray privateId = setup.privateId();
        const QByteArray keys = setup.keysBytes();
        // Written past the counter, straight into the store: the journal names the envelope while
        // the bindings and the file are still untouched.
        setup.secrets->inner->write(QStringLiteral("state"), privateId);
        setup.reopen();
        const Credential privateOne(setup.pins.privateText, CredentialKind::pin);
        // A check heeds the journal but doesn't finish the work; the file keeps its bytes until
        // recover() runs.
        QCOMPARE(setup.keyring->checkPrivate(privateOne).status, UnlockStatus::incorrect);
        QCOMPARE(setup.keysBytes(), keys);
        // The result holds the ids still waiting to be shredded, so an empty set means all of them
        // are done.
        QCOMPARE(setup.keyring->recover(), IdSet{});
        QVERIFY(setup.keysBytes() != keys);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        // Nothing is left stale.
        const QByteArray shredded = setup.keysBytes();
        // Recovery can be repeated: with a clean journal it leaves the file alone.
        QCOMPARE(setup.keyring->recover(), IdSet{});
        QCOMPARE(setup.keysBytes(), shredded);
    }

    void anUnlockAfterARestartHeedsTheJournal()
    {
        Setup setup;
        setup.provision(false);
        const QByteArray privateId = setup.privateId();
        // 16 bytes of id and 5 stray ones. The id counts and the incomplete rest is ignored, so a
        // damaged tail doesn't bring the envelope back.
        setup.secrets->inner->write(QStringLiteral("state"), privateId + QByteArray(5, 'x'));
        setup.reopen();
        // recover() isn't called here; the unlock finishes the shredding by itself and leaves the
        // journal clean.
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
    }

    void journalsThatNameNothing()
    {
        Setup setup;
        setup.provision(false);
        const QByteArray keys = setup.keysBytes();
        // An id that no envelope has, the clean journal and an empty value. None of them may touch
        // the file, and neither may a missing entry.
        for (const QByteArray &value : {crypto::randomBytes(16), QByteArray(1, '\0'), QByteArray()}) {
            setup.secrets->inner->write(QStringLiteral("state"), value);
            QCOMPARE(setup.keyring->recover(), IdSet{});
            QCOMPARE(setup.keysBytes(), keys);
        }
        setup.secrets->inner->remove(QStringLiteral("state"));
        QCOMPARE(setup.keyring->recover(), IdSet{});
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
    }

    void statePieces()
    {
        Setup setup;
        const QByteArray a(16, 'a');
        const QByteArray b(16, 'b');
        // The 40 bytes are cut into pieces of 16: two ids and a rest of 8 that is dropped. The
        // result is a set, so it doesn't matter that b was stored before a.
        setup.secrets->inner->write(QStringLiteral("state"), b + a + QByteArray(8, 'c'));
        QCOMPARE(setup.keyring->readState(), std::optional<IdSet>(IdSet{a, b}));
        // One byte is less than a whole id, so the clean journal reads as an empty set; so does an
        // entry that was removed.
        setup.secrets->inner->write(QStringLiteral("state"), QByteArray(1, '\0'));
        QCOMPARE(setup.keyring->readState(), std::optional<IdSet>(IdSet{}));
        setup.secrets->inner->remove(QStringLiteral("state"));
        QCOMPARE(setup.keyring->readState(), std::optional<IdSet>(IdSet{}));
    }

    void aFailingWriteAnywhereInTheCommit_data()
    {
        QTest::addColumn<bool>("file");
        // Inside an unlock's commit: the journal, two bindings, then the journal again; one file.
        for (int n = 1; n <= 4; ++n)
            QTest::newRow(qPrintable(QStringLiteral("secret write %1").arg(n))) << false;
        QTest::newRow("keys file") << true;
    }

    void aFailingWriteAnywhereInTheCommit()
    {
        QFETCH(bool, file);
        // The number is taken from the row's name: "secret write 3" gives 3. "keys file" gives 0,
        // which isn't used, as the file flag decides there.
        const int n = QString::fromLatin1(QTest::currentDataTag()).section(u' ', -1).toInt();
        Setup setup;
        setup.provision(true);
        // The attempt record's write comes before the commit's.
        setup.secrets->failAt = file ? 0 : n + 1;
        {
            FileWrites files;
            files.failAt = file ? 1 : 0;
            // The failure doesn't show in the answer: the second credential opens its vault in
            // every row.
            QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        }
        // The store counts failAt down and has to reach 0. A value left over would mean that the
        // planned write never happened and the row tested nothing.
        QCOMPARE(setup.secrets->failAt, 0);
        // Holds before any restart or recovery, whichever write failed, the journal's own first
        // one included.
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        // From here a new key ring knows just what the stores and the file say, and recovery has
        // to finish the rest.
        setup.reopen();
        QCOMPARE(setup.keyring->recover(), IdSet{});
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.unlockSecond(), UnlockStatus::otherOpened);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::incorrect);
        QCOMPARE(setup.state(), std::optional<QByteArray>(QByteArray(1, '\0')));
    }

    void aKilledDestroyingUnlock()
    {
        // Each round sets up afresh, lets a child unlock with the second credential in a loop and
        // kills it at a random moment. The private credential may open only when nothing changed yet;
        // the second always opens; recovery and one more unlock leave the journal clean.
        const int rounds = 24;
        int destroyed = 0;
        // How long the destroying unlock takes here, so the kills fall inside it and just after.
        qint64 unlockNs = 0;
        {
            QTemporaryDir dir;
            auto secrets = std::make_shared<FileSecretStore>(dir.filePath(QStringLiteral("secrets")));
            Keyring keyring(dir.filePath(QStringLiteral("hrsm")), std::make_shared<SoftwareBindingStore>(secrets),
                            secrets, std::make_shared<FakeClock>(), roomyPolicy(), std::make_shared<CheapDerivation>(),
                            lowCost());
            Pins pins;
            // A set-up of its own, outside the rounds, since the measured unlock destroys the
            // private envelope.
            keyring.provision(Credential(pins.privateText, CredentialKind::pin),
                              Credential(pins.secondText, CredentialKind::pin), true);
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(keyring.unlock(Credential(pins.secondText, CredentialKind::pin)).status, UnlockStatus::otherOpened);
            unlockNs = timer.nsecsElapsed();
        }
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir;
            const QString folder = dir.filePath(QStringLiteral("hrsm"));
            const QString store = dir.filePath(QStringLiteral("secrets"));
            auto secrets = std::make_shared<FileSecretStore>(store);
            auto bindings = std::make_shared<SoftwareBindingStore>(secrets);
            auto derivation = std::make_shared<CheapDerivation>();
            auto clock = std::make_shared<FakeClock>();
            Pins pins;
            const Credential privateOne(pins.privateText, CredentialKind::pin);
            const Credential second(pins.secondText, CredentialKind::pin);
            {
                // This key ring is gone before the child starts, so the two processes share
                // nothing but the files.
                Keyring keyring(folder, bindings, secrets, clock, roomyPolicy(), derivation, lowCost());
                keyring.provision(privateOne, second, true);
            }
            QFile keysFile(keysFilePath(folder));
            QVERIFY(keysFile.open(QIODevice::ReadOnly));
            const QByteArray original = keysFile.readAll();
            keysFile.close();

            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            // The child is this same program. The variable makes it run the loop instead of the
            // tests.
            child.start(QCoreApplication::applicationFilePath(), {folder, store, pins.secondText});
            QVERIFY(child.waitForStarted());
            QByteArray lines;
            // Waits for the first whole line, so that starting the process isn't part of the
            // delay. It also ends when nothing arrives for 20 seconds.
            while (!lines.contains('\n') && child.waitForReadyRead(20000))
                lines += child.readAllStandardOutput();
            // Nanoseconds times 3 / 2000 is one and a half times the measured unlock in
            // microseconds: 4000000 ns give a delay between 0 and 6000 µs.
            QThread::usleep(ulong(QRandomGenerator::global()->bounded(qint64(unlockNs * 3 / 2000) + 1)));
            // The process ends without running any clean-up of its own, which is as close as a
            // test comes to a power cut between two writes.
            child.kill();
            QVERIFY(child.waitForFinished());

            // A new key ring on the same files, as the next start of the program would make.
            Keyring keyring(folder, bindings, secrets, clock, roomyPolicy(), derivation, lowCost());
            keyring.recover();
            QFile again(keysFilePath(folder));
            QVERIFY(again.open(QIODevice::ReadOnly));
            // Compared after the recovery. If the journal already named the envelope, the recovery
            // has rewritten it and the bytes differ.
            const bool untouched = again.readAll() == original;
            // A check and not an unlock, so that looking doesn't change what is looked at.
            const UnlockStatus privateStatus = keyring.checkPrivate(privateOne).status;
            if (privateStatus == UnlockStatus::privateOpened)
                QVERIFY2(untouched, "the private credential opened after the keys file changed");
            else
                ++destroyed;
            // If the child was killed too early, the destruction happens here at the latest, so
            // the private credential must fail in every round from now on.
            QCOMPARE(keyring.unlock(second).status, UnlockStatus::otherOpened);
            QCOMPARE(keyring.unlock(privateOne).status, UnlockStatus::incorrect);
            QCOMPARE(keyring.checkPrivate(privateOne).status, UnlockStatus::incorrect);
            QCOMPARE(secrets->read(QStringLiteral("state")), std::optional<QByteArray>(QByteArray(1, '\0')));
        }
        // Just reported, not checked: the moment of the kill is random, so no number of rounds can
        // be demanded.
        qInfo("%d of %d rounds were killed after the destruction began", destroyed, rounds);
    }

    void nothingOfTheUnlockStaysInMemory()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("hrsm"));
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        // The real key derivation is used here, so that what it leaves behind is searched as well;
        // the cost stays low.
        Keyring keyring(folder, std::make_shared<SoftwareBindingStore>(secrets), secrets, std::make_shared<FakeClock>(),
                        appPolicy(), std::make_shared<LibsodiumKeyDerivation>(), lowCost());
        // 40 random characters don't turn up in memory by chance, so a find is a real copy.
        QString privateText = randomPasscode(40);
        QString secondText = randomPasscode(40);
        QVERIFY(checkCredential(privateText, CredentialKind::passcode).isEmpty());
        {
            // The block ends the life of both credentials, so whatever they still held would be
            // found by the search below.
            const Credential privateOne(privateText, CredentialKind::passcode);
            const Credential second(secondText, CredentialKind::passcode);
            keyring.provision(privateOne, second, true);
        }
        // The test's own copies are UTF-16; the needle is kept as its complement only.
        const QByteArray passcode = complementOf(privateText.toUtf8());
        QCOMPARE(passcode.size(), 40);
        QByteArray rootKey;
        {
            const Credential privateOne(privateText, CredentialKind::passcode);
            QCOMPARE(keyring.unlock(privateOne).status, UnlockStatus::privateOpened);
            // Two copies of the released keys have to go: the one handed out here and the one the
            // key ring keeps.
            std::optional<UnlockedKeys> keys = keyring.unlocked();
            rootKey = complementOf(keys->rootKey.toByteArray());
            keys.reset();
            keyring.forgetUnlocked();
        }
        // These strings hold two bytes per character, so the search for the UTF-8 form wouldn't
        // find them; they are cleared all the same.
        privateText.fill(QChar(0));
        secondText.fill(QChar(0));
        // The search can find what is there.
        QByteArray planted = complementOf(passcode);
        QVERIFY(memoryHolds(passcode));
        crypto::wipe(planted);
        // Also shows that the search cleaned up after itself: its buffer held the planted copy a
        // moment ago.
        QVERIFY(!memoryHolds(passcode));
        QVERIFY(!memoryHolds(rootKey));
    }

    void erasingLeavesNothing()
    {
        Setup setup;
        setup.provision(true);
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::privateOpened);
        const auto memory = std::static_pointer_cast<seal::MemorySecretStore>(setup.secrets->inner);
        // Read before erasing, because the file is the test's source for the ids from which the
        // names of the bindings are made.
        const QList<Envelope> envelopes = readKeysFile(setup.folder);
        setup.keyring->erase();
        QVERIFY(!setup.keyring->unlocked());
        QVERIFY(!QDir(setup.folder).exists());
        for (const Envelope &envelope : envelopes)
            QCOMPARE(memory->read(bindingEntryName(bindingName(envelope.id))), std::nullopt);
        QCOMPARE(memory->read(QStringLiteral("state")), std::nullopt);
        QCOMPARE(memory->read(QStringLiteral("attempts")), std::nullopt);
        // And a new key ring finds nothing set up.
        setup.reopen();
        // Refused and not incorrect: there is no keys file left to try the credential on.
        QCOMPARE(setup.unlockPrivate(), UnlockStatus::refused);
    }

    void erasingWithoutAKeysFile()
    {
        Setup setup;
        // An unfinished state: a folder and a journal, but no keys file to say which bindings
        // exist.
        QDir().mkpath(setup.folder);
        setup.secrets->inner->write(QStringLiteral("state"), QByteArray(1, '\0'));
        // Called for its side effect, the attempt record, which is written even when nothing is
        // set up.
        setup.unlockPrivate();
        QVERIFY(setup.secrets->inner->read(QStringLiteral("attempts")));
        // A missing keys file must not end the erasing early; the journal, the attempt record and
        // the folder have to go as well.
        setup.keyring->erase();
        QCOMPARE(setup.state(), std::nullopt);
        QCOMPARE(setup.secrets->inner->read(QStringLiteral("attempts")), std::nullopt);
        QVERIFY(!QDir(setup.folder).exists());
    }
};

// Decides between child and test run before Qt Test sees the arguments, which are folders and a
// credential in the child's case. The first argument is the program's own path and is dropped.
static int keyringMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(keyringMain)

#include "tst_keyring.moc"

} // namespace tst_keyring
