// The kinds of the sealed-note exception, their names and the wait they carry.

#include "sealing/sealednoteerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sealednoteerror {

using namespace velm;

// Builds sealed-note errors from a numeric kind, a detail and a wait, then reads them back through
// what(), kind() and waitSeconds(). Kinds are passed as plain ints, so numbers that have no name
// can be tried too. A second test pins each named kind to its number.
class TestSealedNoteError : public QObject {
    Q_OBJECT

private slots:
    void messages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<double>("wait");
        QTest::addColumn<QByteArray>("message");
        // The 59.5 seconds come back through waitSeconds() alone; the text stays the bare name.
        QTest::newRow("wait") << 6 << QByteArray() << 59.5 << QByteArray("wait");
        QTest::newRow("malformed") << 0 << QByteArray() << 0.0 << QByteArray("malformed");
        QTest::newRow("with detail") << 11 << QByteArray("provider 0x80090035") << 0.0
                                     << QByteArray("keysUnavailable: provider 0x80090035");
        QTest::newRow("last kind") << 12 << QByteArray() << 0.0 << QByteArray("identityUnreadable");
        // Numbers just outside 0 to 12 read as "unknown", a detail is still appended, and kind()
        // must return the raw 13 or -1.
        QTest::newRow("13") << 13 << QByteArray() << 0.0 << QByteArray("unknown");
        QTest::newRow("negative") << -1 << QByteArray("x") << 0.0 << QByteArray("unknown: x");
    }
    void messages()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, detail);
        QFETCH(double, wait);
        QFETCH(QByteArray, message);
        const seal::SealedNoteError error(kind, detail.toStdString(), wait);
        QCOMPARE(QByteArray(error.what()), message);
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.waitSeconds(), wait);
        // Throwing an object copies it, so a copy has to keep both text and wait.
        const seal::SealedNoteError copy = error;
        QCOMPARE(QByteArray(copy.what()), message);
        QCOMPARE(copy.waitSeconds(), wait);
    }

    void everyKindHasItsName()
    {
        const char *names[] = {"malformed",
                               "unsupported",
                               "parametersOutOfBounds",
                               "tooLarge",
                               "notForThisDevice",
                               "incorrectPIN",
                               "wait",
                               "damaged",
                               "invalidPIN",
                               "invalidRecipients",
                               "invalidNote",
                               "keysUnavailable",
                               "identityUnreadable"};
        // A kind's number is its position in the list. A kind added at the end needs this bound
        // raised and the "13" row of messages_data changed.
        for (int kind = 0; kind < 13; ++kind)
            QCOMPARE(QByteArray(seal::SealedNoteError::kindName(kind)), QByteArray(names[kind]));
        // Ties the enumerators to the same positions: names[12] is "identityUnreadable" and
        // names[6] is "wait".
        QCOMPARE(int(seal::SealedNoteError::IdentityUnreadable), 12);
        QCOMPARE(int(seal::SealedNoteError::Wait), 6);
    }
};

VELM_TEST_APPLESS_MAIN(TestSealedNoteError)

#include "tst_sealednoteerror.moc"

} // namespace tst_sealednoteerror
