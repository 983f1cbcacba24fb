#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/vaultkeys.h"

#include <QTest>

#include <functional>

namespace tst_envelope {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

const QUuid workspace = QUuid::fromString(QStringLiteral("{6f1c2a4e-33b0-4c8e-9d1a-5b7e2f0a9c31}"));

VaultKeys keysOf(char root = 'r', const QUuid &id = workspace, quint32 epoch = 3)
{
    return VaultKeys(Key::fromBytes(QByteArray(32, root)), id, epoch);
}

QByteArray objectOf(char fill)
{
    return QByteArray(32, fill);
}

// The form that decrypts in the envelope's own bytes, given bytes of its own to work in.
envelope::Opened openOwned(const QByteArray &sealed, quint8 type, QByteArrayView object, const VaultKeys &keys)
{
    QByteArray owned(sealed.constData(), sealed.size());
    return envelope::open(std::move(owned), type, object, keys);
}

} // namespace

class EnvelopeTest : public QObject {
    Q_OBJECT

private slots:
    void sealsAndOpens_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("sealedSize"); // -1: not fixed
        QTest::newRow("empty item") << 1 << qsizetype(0) << qsizetype(164);
        QTest::newRow("empty journal entry") << 3 << qsizetype(0) << qsizetype(164);
        QTest::newRow("empty snapshot") << 2 << qsizetype(0) << qsizetype(180);
        QTest::newRow("item") << 1 << qsizetype(1000) << qsizetype(1164);
        QTest::newRow("snapshot of 1 MiB") << 2 << qsizetype(1048576) << qsizetype(-1);
        QTest::newRow("snapshot of 1 MiB and a byte") << 2 << qsizetype(1048577) << qsizetype(-1);
        QTest::newRow("journal entry of 1 MiB and a byte") << 3 << qsizetype(1048577) << qsizetype(1048577 + 164);
    }
    void sealsAndOpens()
    {
        QFETCH(int, type);
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, sealedSize);
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            content[i] = char((i * 7919) >> 5);
        const VaultKeys keys = keysOf();
        const QUuid envelopeId = randomUuid();
        const QByteArray sealed = envelope::seal(content, quint8(type), objectOf('o'), keys, envelopeId);
        if (sealedSize >= 0)
            QCOMPARE(sealed.size(), sealedSize);
        const QByteArray head = QByteArray("VLVE\x01\x01", 6) + char(type) + char(type == 2 ? 1 : 0);
        QCOMPARE(sealed.first(8), head);

        const envelope::Header header = envelope::readHeader(sealed);
        QCOMPARE(int(header.type), type);
        QCOMPARE(header.workspaceId, workspace);
        QCOMPARE(header.objectId, objectOf('o'));
        QCOMPARE(header.envelopeId, envelopeId);
        QCOMPARE(header.epoch, 3u);
        QCOMPARE(header.packed, type == 2);

        const QByteArray before = sealed;
        for (const envelope::Opened &opened :
             {envelope::open(sealed, quint8(type), objectOf('o'), keys), openOwned(sealed, quint8(type), objectOf('o'), keys),
              envelope::open(QByteArray(sealed), quint8(type), objectOf('o'), keys)}) {
            QCOMPARE(opened.content.size(), content.size());
            QVERIFY(opened.content == content);
            QCOMPARE(int(opened.type), type);
            QCOMPARE(opened.workspaceId, workspace);
            QCOMPARE(opened.objectId, objectOf('o'));
            QCOMPARE(opened.envelopeId, envelopeId);
            QCOMPARE(opened.epoch, 3u);
            QCOMPARE(opened.packed, type == 2);
        }
        // Opening a shared copy in place leaves the other holders' bytes alone.
        QVERIFY(sealed == before);
    }

    void sealRefuses_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("objectSize");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("attachment type") << 5 << 32 << int(CryptoError::Unsupported) << "attachments use the stream envelope";
        QTest::newRow("short object id") << 1 << 31 << int(CryptoError::Malformed) << "object ID";
        QTest::newRow("long object id") << 3 << 33 << int(CryptoError::Malformed) << "object ID";
    }
    void sealRefuses()
    {
        QFETCH(int, type);
        QFETCH(int, objectSize);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto caught = catchCryptoError(
            [&] { envelope::seal("x", quint8(type), QByteArray(objectSize, 'o'), keysOf(), randomUuid()); });
        QCOMPARE(caught.kind, kind);
        QCOMPARE(caught.detail, detail);
    }

    void bindings_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QUuid>("vault");
        QTest::addColumn<quint32>("epoch");
        QTest::addColumn<char>("root");
        QTest::newRow("another type") << 1 << objectOf('o') << workspace << 3u << 'r';
        QTest::newRow("another object") << 3 << objectOf('p') << workspace << 3u << 'r';
        QTest::newRow("a shorter object id") << 3 << QByteArray(31, 'o') << workspace << 3u << 'r';
        QTest::newRow("another vault") << 3 << objectOf('o') << QUuid::createUuid() << 3u << 'r';
        QTest::newRow("another epoch") << 3 << objectOf('o') << workspace << 4u << 'r';
        QTest::newRow("another root key") << 3 << objectOf('o') << workspace << 3u << 's';
    }
    void bindings()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, object);
        QFETCH(QUuid, vault);
        QFETCH(quint32, epoch);
        QFETCH(char, root);
        const QByteArray sealed = envelope::seal("journal", envelope::journalEntry, objectOf('o'), keysOf(), randomUuid());
        for (const auto &call :
             {std::function<void()>([&] { envelope::open(sealed, quint8(type), object, keysOf(root, vault, epoch)); }),
              std::function<void()>([&] { openOwned(sealed, quint8(type), object, keysOf(root, vault, epoch)); })}) {
            const auto caught = catchCryptoError(call);
            QCOMPARE(caught.kind, int(CryptoError::AuthenticationFailed));
            QCOMPARE(caught.message, QStringLiteral("authenticationFailed"));
        }
    }

    void headerErrors_data()
    {
        QTest::addColumn<int>("at"); // -1: cut the envelope to 163 bytes
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        const int unsupported = CryptoError::Unsupported;
        QTest::newRow("short") << -1 << 0 << int(CryptoError::Malformed) << "short envelope";
        QTest::newRow("magic") << 3 << int('A') << int(CryptoError::Malformed) << "not an envelope";
        QTest::newRow("version 2") << 4 << 2 << unsupported << "envelope version 2";
        QTest::newRow("version 0") << 4 << 0 << unsupported << "envelope version 0";
        QTest::newRow("suite 2") << 5 << 2 << unsupported << "algorithm suite 2";
        QTest::newRow("type 0") << 6 << 0 << unsupported << "envelope type";
        QTest::newRow("type 4") << 6 << 4 << unsupported << "envelope type";
        QTest::newRow("type 5") << 6 << 5 << unsupported << "envelope type";
        QTest::newRow("flag bit 1") << 7 << 2 << unsupported << "envelope flags";
        QTest::newRow("flag bit 7") << 7 << 0x81 << unsupported << "envelope flags";
    }
    void headerErrors()
    {
        QFETCH(int, at);
        QFETCH(int, value);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QByteArray sealed = envelope::seal({}, envelope::journalEntry, objectOf('o'), keysOf(), randomUuid());
        if (at < 0)
            sealed.chop(1);
        else
            sealed[at] = char(value);
        for (const auto &call : {std::function<void()>([&] { envelope::readHeader(sealed); }),
                                 std::function<void()>([&] { envelope::open(sealed, envelope::journalEntry, objectOf('o'), keysOf()); })}) {
            const auto caught = catchCryptoError(call);
            QCOMPARE(caught.kind, kind);
            QCOMPARE(caught.detail, detail);
        }
    }

    void everyChangedByteFailsToOpen_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("snapshot") << int(envelope::snapshot) << false;
        QTest::newRow("snapshot in place") << int(envelope::snapshot) << true;
        QTest::newRow("journal entry in place") << int(envelope::journalEntry) << true;
    }
    void everyChangedByteFailsToOpen()
    {
        QFETCH(int, type);
        QFETCH(bool, inPlace);
        const VaultKeys keys = keysOf();
        const QByteArray sealed = envelope::seal("a small journal entry", quint8(type), objectOf('o'), keys, randomUuid());
        for (qsizetype i = 0; i < sealed.size(); ++i) {
            QByteArray changed = sealed;
            changed[i] = char(changed[i] ^ 0x01);
            const auto caught = catchCryptoError([&] {
                if (inPlace)
                    openOwned(changed, quint8(type), objectOf('o'), keys);
                else
                    envelope::open(changed, quint8(type), objectOf('o'), keys);
            });
            QVERIFY2(caught.thrown, qPrintable(QString::number(i)));
            if (i >= 8)
                QVERIFY2(caught.kind == CryptoError::AuthenticationFailed, qPrintable(QString::number(i)));
        }
    }
};

VELM_TEST_GUILESS_MAIN(EnvelopeTest)

} // namespace tst_envelope

#include "tst_envelope.moc"
