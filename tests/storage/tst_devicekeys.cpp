// Vault keys kept on this device: bound to the vault and its epoch, handed out only after the
// user is confirmed, and not kept at all where the user can't be confirmed.

#include "storage/credentials.h"
#include "storage/devicekeys.h"
#include "storage/hello.h"
#include "tests/testmain.h"

#include <QTest>
#include <QtEndian>

namespace tst_devicekeys {

using namespace velm;

namespace {

const QUuid vaultA(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
const QUuid vaultB(QStringLiteral("{ffeeddcc-bbaa-9988-7766-554433221100}"));
const QString prefix = QStringLiteral("com.velmora.vault");

QByteArray rootKey(char fill)
{
    return QByteArray(32, fill);
}

// Builds the layout the device store is expected to keep: 4 bytes of magic, the epoch with its
// highest byte first, and the 32-byte key, 40 in all. Epoch 0x01020304 becomes the bytes 1, 2, 3,
// 4.
QByteArray blob(const QByteArray &magic, quint32 epoch, const QByteArray &key)
{
    char number[4];
    qToBigEndian(epoch, number);
    return magic + QByteArray(number, 4) + key;
}

} // namespace

class TestDeviceKeys : public QObject {
    Q_OBJECT

    std::shared_ptr<storage::MemoryCredentialBackend> m_memory;
    int m_prompts = 0;
    bool m_confirm = true;

    // Gives a store that reports the user can be confirmed, and that confirms while m_confirm is
    // set. The prompt has to arrive as "Unlock", which shows that read() passes its text on;
    // m_prompts counts refusals too. The lambda holds this, so the store mustn't outlive the test
    // object.
    storage::CredentialDeviceKeyStore confirmingStore()
    {
        return storage::CredentialDeviceKeyStore(
            prefix,
            [this](const QString &prompt) {
                ++m_prompts;
                return m_confirm && prompt == u"Unlock";
            },
            [] { return true; });
    }

private slots:
    // Runs before every row, so each begins with an empty store, no prompts counted and a user who
    // agrees.
    void init()
    {
        m_memory = std::make_shared<storage::MemoryCredentialBackend>();
        storage::setCredentialBackend(m_memory);
        m_prompts = 0;
        m_confirm = true;
    }

    void cleanup() { storage::setCredentialBackend(nullptr); }

    void thisDesktopConfirmsNoOne()
    {
        QVERIFY(!storage::hello::available());
        QVERIFY(!storage::hello::verify(0, QStringLiteral("Unlock")));
    }

    // Without a way to confirm the user the key would lie open to every program of the user's.
    void nothingIsKeptWhereNoOneCanBeConfirmed()
    {
        // The third argument is left out, so the test doesn't claim that anyone can be confirmed.
        // store() then refuses, although the confirming function would say yes.
        storage::CredentialDeviceKeyStore store(prefix, [](const QString &) { return true; });
        QVERIFY(!store.store(rootKey(1), vaultA, 3));
        QVERIFY(storage::listCredentials(prefix).isEmpty());
        QVERIFY(!store.check(vaultA, 3));
    }

    void theEntryAndItsBlob()
    {
        storage::CredentialDeviceKeyStore store = confirmingStore();
        QCOMPARE(store.entry(vaultA), prefix + QStringLiteral("/device.00112233445566778899aabbccddeeff"));
        QVERIFY(store.store(rootKey(7), vaultA, 0x01020304));
        // Read from the memory backend itself, so the credential store's mark D precedes the 40
        // bytes; 41 bytes fit a direct entry.
        QCOMPARE(m_memory->read(store.entry(vaultA)), std::optional<QByteArray>('D' + blob("VLDK", 0x01020304, rootKey(7))));
        QCOMPARE(store.read(vaultA, 0x01020304, QStringLiteral("Unlock")), std::optional<QByteArray>(rootKey(7)));
        QCOMPARE(m_prompts, 1);
    }

    void epochs_data()
    {
        QTest::addColumn<quint32>("stored");
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<bool>("valid");
        QTest::newRow("same") << 5u << 5u << true;
        QTest::newRow("one later") << 5u << 6u << false;
        QTest::newRow("one earlier") << 5u << 4u << false;
        // The top of the 32-bit range is an epoch like the others, not a mark for "none".
        QTest::newRow("highest") << 0xffffffffu << 0xffffffffu << true;
    }

    void epochs()
    {
        QFETCH(quint32, stored);
        QFETCH(quint32, asked);
        QFETCH(bool, valid);
        storage::CredentialDeviceKeyStore store = confirmingStore();
        QVERIFY(store.store(rootKey(2), vaultA, stored));
        QCOMPARE(store.check(vaultA, asked), valid);
        // check() compares without asking the user; only a read that finds a key for the epoch
        // asked may prompt.
        QCOMPARE(m_prompts, 0);
        QCOMPARE(store.read(vaultA, asked, QStringLiteral("Unlock")).has_value(), valid);
        // No prompt is shown for a key that isn't there.
        QCOMPARE(m_prompts, valid ? 1 : 0);
    }

    void malformedBlobs_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("39 bytes") << blob("VLDK", 1, rootKey(3)).left(39);
        QTest::newRow("41 bytes") << blob("VLDK", 1, rootKey(3)) + 'x';
        QTest::newRow("another magic") << blob("VLDJ", 1, rootKey(3));
        QTest::newRow("empty") << QByteArray();
    }

    void malformedBlobs()
    {
        QFETCH(QByteArray, stored);
        storage::CredentialDeviceKeyStore store = confirmingStore();
        // writeCredential() wraps the bytes in a well-formed entry, so only the layout inside can
        // make check() and read() refuse: the length has to be exactly 40 and the magic VLDK.
        QVERIFY(storage::writeCredential(store.entry(vaultA), stored));
        QVERIFY(!store.check(vaultA, 1));
        QCOMPARE(store.read(vaultA, 1, QStringLiteral("Unlock")), std::nullopt);
        QCOMPARE(m_prompts, 0);
    }

    void aKeyOfAnotherLengthIsRefused()
    {
        storage::CredentialDeviceKeyStore store = confirmingStore();
        QVERIFY(!store.store(QByteArray(31, 'k'), vaultA, 1));
        QVERIFY(!store.store(QByteArray(33, 'k'), vaultA, 1));
        QVERIFY(storage::listCredentials(prefix).isEmpty());
    }

    void theUserMustBeConfirmed()
    {
        storage::CredentialDeviceKeyStore store = confirmingStore();
        QVERIFY(store.store(rootKey(4), vaultA, 1));
        m_confirm = false;
        QCOMPARE(store.read(vaultA, 1, QStringLiteral("Unlock")), std::nullopt);
        QCOMPARE(m_prompts, 1);
        // A refusal withholds the key but doesn't delete it, so the user can try again.
        QVERIFY(store.check(vaultA, 1));
        // An empty function takes the place of the confirming one. The key is there and its epoch
        // fits, yet nothing is handed out without a way to ask.
        storage::CredentialDeviceKeyStore unverified(prefix, {}, [] { return true; });
        QCOMPARE(unverified.read(vaultA, 1, QStringLiteral("Unlock")), std::nullopt);
    }

    void vaultsKeepTheirOwnEntries()
    {
        storage::CredentialDeviceKeyStore store = confirmingStore();
        QVERIFY(store.store(rootKey(5), vaultA, 1));
        QVERIFY(store.store(rootKey(6), vaultB, 1));
        // Each vault id makes its own entry name, so removing one key leaves the other readable.
        store.remove(vaultA);
        QVERIFY(!store.check(vaultA, 1));
        QCOMPARE(store.read(vaultB, 1, QStringLiteral("Unlock")), std::optional<QByteArray>(rootKey(6)));
    }
};

VELM_TEST_GUILESS_MAIN(TestDeviceKeys)

#include "tst_devicekeys.moc"

} // namespace tst_devicekeys
