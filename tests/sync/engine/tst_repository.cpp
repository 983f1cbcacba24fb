/*
 * Checks how the sync engine names its item kinds and how it hashes an item's payload. Qt Test
 * feeds the rows of a _data slot into the slot of the same name, which runs once per row; the
 * slots share no state. Kind names are tried in both directions, then with names and values
 * outside the table. A payload's hash is compared with a digest of hand-written text, so a change
 * in key order or number format fails here.
 */
#include "sync/engine/repository.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_repository {

using velm::sync::Kind;

class RepositoryTest : public QObject {
    Q_OBJECT

private slots:
    void kindNames_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("stack") << 0 << "stack";
        QTest::newRow("notebook") << 1 << "notebook";
        QTest::newRow("tag") << 2 << "tag";
        QTest::newRow("resource") << 3 << "resource";
        QTest::newRow("signature") << 4 << "signature";
        QTest::newRow("series") << 5 << "series";
        QTest::newRow("task") << 6 << "task";
        QTest::newRow("reminder") << 7 << "reminder";
        QTest::newRow("localEvent") << 8 << "localEvent";
        QTest::newRow("note") << 9 << "note";
        QTest::newRow("eventLink") << 10 << "eventLink";
    }
    void kindNames()
    {
        QFETCH(int, value);
        QFETCH(QString, name);
        QCOMPARE(velm::sync::kindName(Kind(value)), name);
        QCOMPARE(velm::sync::kindFromName(name), std::optional<Kind>(Kind(value)));
        // The position in allKinds() must equal the numeric value, so the list cannot be reordered
        // on its own.
        QCOMPARE(int(velm::sync::allKinds().at(value)), value);
    }

    void namesOutsideTheTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("other case") << "Note";
        QTest::newRow("camel case lost") << "localevent";
        QTest::newRow("empty") << "";
        QTest::newRow("padded") << " note";
        QTest::newRow("unknown") << "photo";
    }
    void namesOutsideTheTable()
    {
        QFETCH(QString, name);
        QCOMPARE(velm::sync::kindFromName(name), std::nullopt);
    }

    void valuesOutsideTheTable()
    {
        // Kinds run from 0 to 10, so 11 and -1 are the nearest values outside. A new kind needs a
        // row above and a new count and upper bound here.
        QCOMPARE(velm::sync::allKinds().size(), 11);
        QCOMPARE(velm::sync::kindName(Kind(11)), QString());
        QCOMPARE(velm::sync::kindName(Kind(-1)), QString());
    }

    // The hash is taken over the canonical text; the expected text is written out here and
    // hashed with Qt's own SHA-256.
    void itemHash_data()
    {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QByteArray>("canonical");
        QTest::newRow("null is a payload") << QJsonValue(QJsonValue::Null) << QByteArray("null");
        // Digits compare as numbers, so item9 precedes item10, and case does not decide the order:
        // Name falls between item10 and updatedAt, where a plain code-unit sort would put it
        // first.
        QTest::newRow("keys in natural order")
            << QJsonValue(
                   QJsonObject{{"updatedAt", "x"}, {"id", "a"}, {"Name", "N"}, {"item10", 1}, {"item9", 2}})
            << QByteArray(R"({"id":"a","item9":2,"item10":1,"Name":"N","updatedAt":"x"})");
        QTest::newRow("whole numbers and texts") << QJsonValue(QJsonArray{1.0, 250.0, -3.0, "é", true})
                                                 << QByteArray("[1,250,-3,\"\xc3\xa9\",true]");
    }
    void itemHash()
    {
        QFETCH(QJsonValue, payload);
        QFETCH(QByteArray, canonical);
        const QString hash = velm::sync::itemHash(payload);
        QCOMPARE(hash, QString::fromLatin1(
                           QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(hash.size(), 64);
    }

    void deletedItemHash()
    {
        // Undefined means no payload and yields this fixed word, while a JSON null is hashed like
        // other payloads.
        QCOMPARE(velm::sync::itemHash(QJsonValue(QJsonValue::Undefined)), QStringLiteral("deleted"));
    }
};

VELM_TEST_GUILESS_MAIN(RepositoryTest)

#include "tst_repository.moc"

} // namespace tst_repository
