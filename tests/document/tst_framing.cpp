#include "document/framing.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_framing {

class TestFraming : public QObject {
    Q_OBJECT
private slots:
    void frameMessage_data();
    void frameMessage();
};

void TestFraming::frameMessage_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("empty") << QByteArray() << QByteArray(4, '\0');
    QTest::newRow("300 bytes") << QByteArray(300, 'x') << QByteArray("\x2c\x01\x00\x00", 4);
    QTest::newRow("JSON") << QByteArray("{\"a\":1}") << QByteArray("\x07\x00\x00\x00", 4);
    QTest::newRow("all four bytes") << QByteArray(0x01020304, 'y') << QByteArray("\x04\x03\x02\x01", 4);
}

void TestFraming::frameMessage()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, header);
    const QByteArray frame = velm::webclip::frameMessage(payload);
    QCOMPARE(frame.size(), payload.size() + 4);
    QCOMPARE(frame.left(4), header);
    QVERIFY(frame.mid(4) == payload);
}

VELM_TEST_GUILESS_MAIN(TestFraming)

#include "tst_framing.moc"

} // namespace tst_framing
