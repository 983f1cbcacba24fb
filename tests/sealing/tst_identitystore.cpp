// This device's sealing identity: made on first use in the TPM or else the software provider,
// checked before it is kept, recorded in the secret store and reopened; damaged records, lost keys,
// failing providers and writes; and, over a real keyring, what outside tools and files show.

#include "sealing/identitystore.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealingtext.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/keyfixtures.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace tst_identitystore {

using namespace velm;

namespace {

// Key names are built as this prefix, a dot, the identity's id in hex and then ".agreement" or
// ".signing". The tests work out the expected names and files from it, and the dot is part of what
// marks a key as the store's own.
const QString prefix = QStringLiteral("Velmora.Sealing.test-000000000000");

// A secret store whose writes fail, as a locked keyring's do.
class FailingWrites : public seal::MemorySecretStore {
public:
    // Only writing fails; reading still goes to the memory store, so a test can get as far as
    // making keys before the record is refused. The code 1312 is the one
    // aFailedRecordWriteLeavesNoKeys looks for.
    void write(const QString &, const QByteArray &) override { throw seal::SecretStoreError(1312); }
};

// Turns the outcome of a call into text that QCOMPARE can show. Only SealedNoteError is caught, so
// an exception of an unrelated type leaves the helper and fails the test instead of being taken
// for an expected error.
QString sealedNoteError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const seal::SealedNoteError &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

// Lists the key files by name, without their folder. Sorting makes the list comparable with a
// literal one: for the same id, ".agreement.key" comes before ".signing.key". An empty or missing
// folder gives an empty list, which the tests read as "no keys were left".
QStringList keyFiles(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral("*.key")}, QDir::Files | QDir::System);
    names.sort();
    return names;
}

} // namespace

// Each test gets its stores from store(), which builds a new object per call. What one store
// leaves for the next is therefore only the record in m_secrets and the keys in the fixtures'
// folders, so a create() followed by a load() on another store acts like a restart of the program.
class TestIdentityStore : public QObject {
    Q_OBJECT

    enum TpmMode { refused, wrongAgreement, wrongSignature };

    std::unique_ptr<testing::SoftwareProviderFixture> m_software;
    std::unique_ptr<testing::SoftwareProviderFixture> m_tpmStandIn;
    // Wraps the fixture's provider and lists the names of created and deleted keys. Keys that were
    // made and removed again leave no file, so these lists are the evidence that they existed.
    std::shared_ptr<testing::WrongProvider> m_softwareProvider;
    std::shared_ptr<testing::WrongProvider> m_tpmProvider;
    std::shared_ptr<seal::MemorySecretStore> m_secrets;
    // The opener only asks whether this is refused. The other two values both hand out
    // m_tpmProvider, and whether that one computes wrongly depends on the flags it was constructed
    // with.
    TpmMode m_tpm = refused;
    // Any value but 0 makes the opener return no software provider and report this value as the
    // status.
    quint32 m_softwareOpenFailure = 0;

    // The lambda keeps a pointer to the test object and reads its fields when it is called, so a
    // test can change the mode, the providers or the failure and have it apply to the next
    // opening.
    seal::KeyProviderOpener opener()
    {
        return [this](int where, quint32 &status) -> std::shared_ptr<platform::keys::KeyProvider> {
            if (where == 0) {
                // Here the platform's own opener is asked, and its status goes on to the caller.
                // theTpmAloneRefused expects that status in the error text.
                if (m_tpm == refused)
                    return platform::keys::openTpmProvider(status);
                status = 0;
                return m_tpmProvider;
            }
            status = m_softwareOpenFailure;
            return m_softwareOpenFailure ? nullptr : m_softwareProvider;
        };
    }

    // Placement 0 tries the TPM and falls back to software, 1 accepts the TPM alone, and 2 is for
    // the cases in which a fault of the software provider has to come out as an error.
    seal::SealingIdentityStore store(int placement = 0)
    {
        return seal::SealingIdentityStore(m_secrets, prefix, placement, opener());
    }

    // Gives an empty object when there is no record or it isn't a JSON object, so a test that
    // compares a field then fails on an empty string instead of reading a missing value.
    QJsonObject record() const
    {
        const std::optional<QByteArray> bytes = m_secrets->read(QStringLiteral("sealing.identity"));
        return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    }

    // Shows that a and b hold the same keys. Both sides of an agreement with a fresh peer match
    // only if a's private key belongs to b's public key. The signature is checked in one
    // direction, from a's private to b's public key, so a caller that wants both directions calls
    // this twice with the arguments swapped.
    static void expectWorkingPair(const seal::SealingIdentity &a, const seal::SealingIdentity &b)
    {
        const auto peer = seal::SoftwareAgreementKey::generate();
        QCOMPARE(a.agreementKey->agree(peer->publicKey()), peer->agree(b.agreementKey->publicKey()));
        QVERIFY(seal::verifySignature(b.signingKey->publicKey(), "m", a.signingKey->sign("m")));
    }

private slots:
    // Qt Test runs this before each test function and each data row, so no keys, records, counts
    // or failure settings carry over from one case to the next.
    void init()
    {
        m_software = std::make_unique<testing::SoftwareProviderFixture>();
        m_tpmStandIn = std::make_unique<testing::SoftwareProviderFixture>();
        m_softwareProvider = std::make_shared<testing::WrongProvider>(m_software->open());
        m_tpmProvider = std::make_shared<testing::WrongProvider>(m_tpmStandIn->open());
        m_secrets = std::make_shared<seal::MemorySecretStore>();
        m_tpm = refused;
        m_softwareOpenFailure = 0;
    }

    void softwareAfterTheTpmRefuses()
    {
        const seal::SealingIdentity made = store().create();
        QCOMPARE(made.storage, int(seal::KeyStorage::software));
        QCOMPARE(made.id.size(), 16);
        const QString base = prefix + u'.' + seal::toHex(made.id);
        // The comparison is byte for byte, so it also fixes the order of the members and the
        // absence of spaces. QJsonDocument would write the keys sorted, with "agreement" first,
        // and such a record would fail here.
        const QByteArray stored = *m_secrets->read(QStringLiteral("sealing.identity"));
        QCOMPARE(stored, QByteArray("{\"v\":1,\"id\":\"") + seal::toBase64Url(made.id).toLatin1() +
                             "\",\"storage\":\"software\",\"agreement\":\"" + base.toLatin1() +
                             ".agreement\",\"signing\":\"" + base.toLatin1() +
                             ".signing\",\"created\":" + QByteArray::number(made.created) + '}');
        // The creation time is in milliseconds since the epoch; up to a minute of difference is
        // allowed for a slow run.
        QVERIFY(qAbs(made.created - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QCOMPARE(keyFiles(m_software->folder()), (QStringList{base + QStringLiteral(".agreement.key"),
                                                              base + QStringLiteral(".signing.key")}));

        // This store has seen nothing of the first one's work, so the identity has to come from
        // the record and the key files.
        const std::optional<seal::SealingIdentity> loaded = store().load();
        QVERIFY(loaded);
        QCOMPARE(loaded->id, made.id);
        QCOMPARE(loaded->created, made.created);
        QCOMPARE(loaded->storage, int(seal::KeyStorage::software));
        QCOMPARE(loaded->agreementKey->publicKey(), made.agreementKey->publicKey());
        QCOMPARE(loaded->signingKey->publicKey(), made.signingKey->publicKey());
        expectWorkingPair(*loaded, made);
        expectWorkingPair(made, *loaded);
    }

    void aWorkingTpmIsUsed()
    {
        // Any mode but refused makes the opener use m_tpmProvider. The provider made on the next
        // line has no fault switched on, so despite the mode's name its keys compute correctly and
        // pass the check.
        m_tpm = wrongAgreement;
        m_tpmProvider = std::make_shared<testing::WrongProvider>(m_tpmStandIn->open());
        const seal::SealingIdentity made = store().create();
        QCOMPARE(made.storage, int(seal::KeyStorage::tpm));
        QCOMPARE(record().value(u"storage").toString(), QStringLiteral("tpm"));
        QCOMPARE(keyFiles(m_software->folder()), QStringList());
        QCOMPARE(keyFiles(m_tpmStandIn->folder()).size(), 2);
        const std::optional<seal::SealingIdentity> loaded = store().load();
        QVERIFY(loaded);
        QCOMPARE(loaded->storage, int(seal::KeyStorage::tpm));
        expectWorkingPair(*loaded, made);
    }

    void theTpmAloneRefused()
    {
        // Placement 1 rules out the fallback, so the refusal reaches the caller with the
        // provider's status in hex. The checks below make sure that no record was written and the
        // software provider was never asked for a key.
        QCOMPARE(sealedNoteError([&] { store(1).create(); }),
                 QStringLiteral("keysUnavailable: provider 0x80090035"));
        QCOMPARE(m_secrets->read(QStringLiteral("sealing.identity")), std::nullopt);
        QVERIFY(m_softwareProvider->created.isEmpty());
    }

    // The outcome "software" means that create() succeeds by falling back. Any other outcome is
    // the exact error text expected, which also names the part of the check that failed.
    void keysThatComputeWrongly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("placement");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("TPM agreement, fallback") << int(wrongAgreement) << 0 << QStringLiteral("software");
        QTest::newRow("TPM signature, fallback") << int(wrongSignature) << 0 << QStringLiteral("software");
        QTest::newRow("TPM only") << int(wrongAgreement) << 1
                                  << QStringLiteral("keysUnavailable: the agreement didn't match");
        QTest::newRow("software agreement")
            << int(wrongAgreement) << 2 << QStringLiteral("keysUnavailable: the agreement didn't match");
        QTest::newRow("software signature")
            << int(wrongSignature) << 2 << QStringLiteral("keysUnavailable: the signature didn't verify");
    }
    void keysThatComputeWrongly()
    {
        QFETCH(int, mode);
        QFETCH(int, placement);
        QFETCH(QString, outcome);
        m_tpm = TpmMode(mode);
        m_tpmProvider = std::make_shared<testing::WrongProvider>(m_tpmStandIn->open(), mode == wrongAgreement,
                                                                 mode == wrongSignature);
        // The fault goes into the provider that the placement makes decisive. For placements 0 and
        // 1 the software provider stays correct, so a fallback to it can succeed.
        if (placement == 2)
            m_softwareProvider = std::make_shared<testing::WrongProvider>(
                m_software->open(), mode == wrongAgreement, mode == wrongSignature);
        // Stays empty when create() throws. Only the branch for the outcome "software" reads it,
        // after checking that there was no error.
        std::optional<seal::SealingIdentity> made;
        const QString error = sealedNoteError([&] { made = store(placement).create(); });
        const std::shared_ptr<testing::WrongProvider> faulty =
            placement == 2 ? m_softwareProvider : m_tpmProvider;
        // The faulty provider's new keys were deleted again.
        QCOMPARE(faulty->created.size(), 2);
        // Equal lists mean that both keys were deleted, in the order they were made. There are two
        // even when only one computes wrongly, because the pair is kept or dropped as a whole.
        QCOMPARE(faulty->deleted, faulty->created);
        QCOMPARE(keyFiles(placement == 2 ? m_software->folder() : m_tpmStandIn->folder()), QStringList());
        if (outcome == u"software") {
            QCOMPARE(error, QStringLiteral("no error"));
            QCOMPARE(made->storage, int(seal::KeyStorage::software));
            QCOMPARE(record().value(u"storage").toString(), QStringLiteral("software"));
            QCOMPARE(keyFiles(m_software->folder()).size(), 2);
        } else {
            QCOMPARE(error, outcome);
            QCOMPARE(m_secrets->read(QStringLiteral("sealing.identity")), std::nullopt);
        }
    }

    void aFailedRecordWriteLeavesNoKeys()
    {
        // store() passes on the m_secrets of the moment, so replacing it here is enough to make
        // the record's write fail.
        m_secrets = std::make_shared<FailingWrites>();
        bool thrown = false;
        // sealedNoteError() can't be used here, because the failure of the secret store is
        // expected to come through as a SecretStoreError with its code intact.
        try {
            store().create();
        } catch (const seal::SecretStoreError &error) {
            thrown = error.code() == 1312;
        }
        QVERIFY(thrown);
        // Two created keys prove that the write failed after the keys were made; without this, the
        // empty folder below could also mean that none had ever existed.
        QCOMPARE(m_softwareProvider->created.size(), 2);
        QCOMPARE(keyFiles(m_software->folder()), QStringList());
    }

    void aDeletedKeyMakesTheIdentityUnreadable()
    {
        const seal::SealingIdentity first = store().create();
        const QString base = prefix + u'.' + seal::toHex(first.id);
        QVERIFY(QFile::remove(m_software->folder() + u'/' + base + QStringLiteral(".agreement.key")));
        QCOMPARE(sealedNoteError([&] { store().load(); }), QStringLiteral("identityUnreadable"));
        // loadOrCreate() must not replace an identity that has a record but can't be opened. Only
        // the explicit create() below does that.
        QCOMPARE(sealedNoteError([&] { store().loadOrCreate(); }), QStringLiteral("identityUnreadable"));
        const seal::SealingIdentity second = store().create();
        QVERIFY(second.id != first.id);
        // create() reads the names in the old record and deletes what is left of the old pair,
        // here the signing key, so that only the new pair's files remain.
        QVERIFY(m_softwareProvider->deleted.contains(base + QStringLiteral(".signing")));
        const QString newBase = prefix + u'.' + seal::toHex(second.id);
        QCOMPARE(keyFiles(m_software->folder()), (QStringList{newBase + QStringLiteral(".agreement.key"),
                                                              newBase + QStringLiteral(".signing.key")}));
        QCOMPARE(store().load()->id, second.id);
    }

    void keysOutsideThePrefixAreNeverDeleted()
    {
        QString error;
        // One name is outside the prefix, one begins with its text but lacks the dot after it, and
        // one is really under it. Only the last may be deleted by create().
        for (const QString &name :
             {QStringLiteral("Other.Sealing.key"), prefix + QStringLiteral("x.agreement"),
              prefix + QStringLiteral(".mine.signing")})
            QVERIFY(seal::createPersistedKey(m_softwareProvider, platform::keys::ecdhP256, name, error));
        // The planted record names a foreign key as its agreement key and one under the prefix as
        // its signing key. create() treats them as the old pair to clear away, so one call shows
        // both the deletion and its limit.
        m_secrets->write(QStringLiteral("sealing.identity"),
                         "{\"v\":1,\"id\":\"AAAAAAAAAAAAAAAAAAAAAA\",\"storage\":\"software\",\"agreement\":"
                         "\"Other.Sealing.key\",\"signing\":\"" +
                             prefix.toUtf8() + ".mine.signing\",\"created\":1}");
        store().create();
        // The key's own name ends in ".key" and the provider's files add the same ending, hence
        // the doubled one.
        QVERIFY(QFile::exists(m_software->folder() + QStringLiteral("/Other.Sealing.key.key")));
        QVERIFY(!QFile::exists(m_software->folder() + u'/' + prefix + QStringLiteral(".mine.signing.key")));
        // A name that only begins with the prefix's text, without its dot, is not ours either.
        m_secrets->write(
            QStringLiteral("sealing.identity"),
            "{\"v\":1,\"id\":\"AAAAAAAAAAAAAAAAAAAAAA\",\"storage\":\"software\",\"agreement\":\"" +
                prefix.toUtf8() + "x.agreement\",\"signing\":\"\",\"created\":1}");
        store().create();
        QVERIFY(QFile::exists(m_software->folder() + u'/' + prefix + QStringLiteral("x.agreement.key")));
    }

    void damagedRecords_data()
    {
        QTest::addColumn<QByteArray>("stored");
        const QByteArray id = "AAAAAAAAAAAAAAAAAAAAAA";
        // v and created are put in without quotes, so a row can pass a number or, with quotes of
        // its own, a string. Each row using this helper departs from a well-formed record in one
        // field.
        const auto row = [&](const char *name, const QByteArray &v, const QByteArray &idText,
                             const QByteArray &storage, const QByteArray &agreement,
                             const QByteArray &created) {
            QTest::newRow(name) << QByteArray("{\"v\":" + v + ",\"id\":\"" + idText + "\",\"storage\":\"" +
                                              storage + "\",\"agreement\":\"" + agreement +
                                              "\",\"signing\":\"s\",\"created\":" + created + "}");
        };
        row("v 2", "2", id, "software", "a", "1");
        row("v text", "\"1\"", id, "software", "a", "1");
        // 20 characters of base64url carry 120 bits, which is 15 bytes; a full id of 16 bytes
        // takes 22 characters.
        row("id of 15 bytes", "1", "AAAAAAAAAAAAAAAAAAAA", "software", "a", "1");
        // The id decodes to the right length, but the record's form is unpadded, so the padded
        // spelling is refused.
        row("id padded", "1", id + "==", "software", "a", "1");
        row("empty agreement", "1", id, "software", "", "1");
        row("created a string", "1", id, "software", "a", "\"1\"");
        row("storage memory", "1", id, "memory", "a", "1");
        row("storage upper case", "1", id, "TPM", "a", "1");
        QTest::newRow("not JSON") << QByteArray("\x01garbage");
        QTest::newRow("an array") << QByteArray("[1]");
        // An empty record is still a record and counts as damaged. Only an absent one makes load()
        // return nothing, as loadOrCreateMakesKeysOnce shows.
        QTest::newRow("empty") << QByteArray();
    }
    void damagedRecords()
    {
        QFETCH(QByteArray, stored);
        m_secrets->write(QStringLiteral("sealing.identity"), stored);
        QCOMPARE(sealedNoteError([&] { store().load(); }), QStringLiteral("identityUnreadable"));
        // Damage must not lead to a new identity without notice, so loadOrCreate() reports the
        // same error as load().
        QCOMPARE(sealedNoteError([&] { store().loadOrCreate(); }), QStringLiteral("identityUnreadable"));
    }

    void loadOrCreateMakesKeysOnce()
    {
        QCOMPARE(store().load(), std::nullopt);
        const seal::SealingIdentity made = store().loadOrCreate();
        QCOMPARE(m_softwareProvider->created.size(), 2);
        // The second call finds the record and opens the keys it names: the id is the same, the
        // count of created keys stays at two and nothing is deleted.
        const seal::SealingIdentity again = store().loadOrCreate();
        QCOMPARE(again.id, made.id);
        QCOMPARE(m_softwareProvider->created.size(), 2);
        QVERIFY(m_softwareProvider->deleted.isEmpty());
    }

    void aProviderThatDoesNotOpen()
    {
        store().create();
        // 1312 is 0x520, the form in which the error text shows it. The record is intact, so
        // load() must report unavailable keys, not an unreadable identity.
        m_softwareOpenFailure = 1312;
        QCOMPARE(sealedNoteError([&] { store().load(); }), QStringLiteral("keysUnavailable: provider 0x520"));
        QCOMPARE(sealedNoteError([&] { store().create(); }),
                 QStringLiteral("keysUnavailable: provider 0x520"));
    }

    void aDamagedKeyFileIsUnavailableNotUnreadable()
    {
        const seal::SealingIdentity made = store().create();
        QFile file(m_software->folder() + u'/' + prefix + u'.' + seal::toHex(made.id) +
                   QStringLiteral(".signing.key"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // One byte is overwritten in place and the length stays the same. In the layout that
        // overARealKeyring reads, the sealed scalar starts at byte 83, so byte 100 lies inside it
        // and its authentication fails. The file exists, which is what sets this case apart from a
        // deleted key.
        file.seek(100);
        file.write("x");
        file.close();
        QCOMPARE(sealedNoteError([&] { store().load(); }), QStringLiteral("keysUnavailable"));
    }

    void keyCheckReasons()
    {
        const auto [agreement, signing] = seal::generateSoftwareKeys();
        // An empty string means that the keys passed; otherwise the text is the reason.
        QCOMPARE(seal::checkSealingKeys(agreement, signing), QString());
        // Offers a valid public point but throws when asked to agree, to show that
        // checkSealingKeys() turns an exception into a reason, made of the error's code and its
        // message, instead of letting it through.
        class Throwing : public seal::AgreementKey {
        public:
            QByteArray publicKey() const override { return seal::randomPublicPoint(); }
            QByteArray agree(QByteArrayView) override
            {
                throw crypto::CryptoError::systemFailure("key agreement");
            }
        };
        QCOMPARE(seal::checkSealingKeys(std::make_shared<Throwing>(), signing),
                 QStringLiteral("systemFailure: key agreement"));
    }

    // The whole road over a real keyring and the software provider in a home of the test's own.
    void overARealKeyring()
    {
        testing::KeyringSession keyring;
        QString error;
        QVERIFY2(keyring.start(&error), qPrintable(error));
        QTemporaryDir home;
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        // The software provider puts its folder "velmora-keys" under this directory, so the keys
        // land in the temporary home. The guard below restores the environment even when a failing
        // QVERIFY returns early.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("VELMORA_DATA_DIR", home.filePath(QStringLiteral("velmora")).toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", oldData);
            qunsetenv("VELMORA_DATA_DIR");
        });
        const QString secretPrefix = seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing"));
        auto secrets = std::make_shared<seal::CredentialSecretStore>(secretPrefix);
        const seal::SealingIdentity made =
            seal::SealingIdentityStore(secrets, seal::sealingKeyPrefix(), 0).create();
        QCOMPARE(made.storage, int(seal::KeyStorage::software));

        // Reads the entry with a separate program, which shows that the record is really in the
        // keyring under the attribute "target" and can be found by its name, prefix and
        // "/sealing.identity".
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                     secretPrefix + QStringLiteral("/sealing.identity")});
        QVERIFY(lookup.waitForFinished(20000));
        const QJsonObject stored = QJsonDocument::fromJson(lookup.readAllStandardOutput()).object();
        QCOMPARE(stored.value(u"id").toString(), seal::toBase64Url(made.id));
        // The name passed in was "com.velmora.sealing"; in a test run a ".test-" part is added,
        // which keeps these entries apart from those under the plain name.
        QVERIFY(secretPrefix.startsWith(u"com.velmora.sealing.test-"));

        // A new secret store has nothing in memory from the first, so the record has to come back
        // from the keyring itself.
        const std::optional<seal::SealingIdentity> loaded =
            seal::SealingIdentityStore(std::make_shared<seal::CredentialSecretStore>(secretPrefix),
                                       seal::sealingKeyPrefix(), 0)
                .load();
        QVERIFY(loaded);
        QCOMPARE(loaded->agreementKey->publicKey(), made.agreementKey->publicKey());

        // The key files hold the scalars only sealed, under a wrapping key that lives in the keyring.
        const QString folder = home.filePath(QStringLiteral("data/velmora-keys"));
        QCOMPARE(keyFiles(folder).size(), 2);
        // The wrapping key is stored under a different target prefix from the identity record, so
        // it needs a secret store of its own to be read.
        const std::optional<QByteArray> wrapping =
            seal::CredentialSecretStore(seal::secretTargetPrefix(QStringLiteral("com.velmora.keys")))
                .read(QString::fromLatin1(seal::softwareWrappingKeyName));
        QVERIFY(wrapping && wrapping->size() == 32);
        QList<QByteArray> secretsInClear{*wrapping};
        QByteArray scalarLines;
        QByteArray points;
        for (const QString &name : keyFiles(folder)) {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // Removes the four characters of ".key"; what is left is the key name, which is needed
            // to open the sealed scalar.
            const QString keyName = name.chopped(4);
            const QByteArray algorithm = keyName.endsWith(u".agreement") ? "ECDH_P256" : "ECDSA_P256";
            // The file holds the 65-byte public point from byte 6, the 12-byte nonce from byte 71
            // and the sealed scalar with its tag from byte 83. The key name, a zero byte and the
            // algorithm are authenticated along with it, so a scalar moved to a file of another
            // name or purpose wouldn't open.
            const QByteArray scalar =
                crypto::aesGcmOpen(QByteArrayView(bytes).sliced(83), crypto::Key::fromBytes(*wrapping),
                                   QByteArrayView(bytes).sliced(71, 12), keyName.toUtf8() + '\0' + algorithm);
            secretsInClear.append(scalar);
            scalarLines += scalar.toHex() + '\n';
            points += bytes.mid(6, 65).toHex() + '\n';
        }
        // Python works out the public points from the opened scalars, independently of the
        // program's own code. Scalars and points were collected in the same order, so the outputs
        // can be compared line by line. This proves that the values searched for below are the
        // real private keys.
        const testing::PythonRun run = testing::runPython(QString::fromLatin1(testing::scalarPointScript),
                                                          {}, scalarLines);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output, points);
        QVERIFY(points.contains(made.agreementKey->publicKey().toHex()));
        QVERIFY(points.contains(made.signingKey->publicKey().toHex()));
        // Hidden and system entries are included because a leftover temporary or dot file could
        // hold a secret too.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        int scanned = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            for (const QByteArray &secret : secretsInClear) {
                // Looks for the wrapping key and both scalars as raw bytes, as lower-case hex and
                // as base64, since a log or settings file would more likely hold them as text.
                QVERIFY2(!bytes.contains(secret) && !bytes.contains(secret.toHex()) &&
                             !bytes.contains(secret.toBase64()),
                         qPrintable(file.fileName()));
            }
            ++scanned;
        }
        // Files that can't be opened are skipped without being counted. Requiring two, as many as
        // there are key files, keeps the search from passing because it read nothing.
        QVERIFY(scanned >= 2);
    }
};

VELM_TEST_GUILESS_MAIN(TestIdentityStore)

#include "tst_identitystore.moc"

} // namespace tst_identitystore
