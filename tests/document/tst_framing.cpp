/*
 * Tests for messages framed by a four-byte little-endian length followed by the payload.
 * frameMessage() builds a frame, and readMessage() takes one apart through a reader callback that
 * may deliver fewer bytes than asked, which is why readExactly() keeps asking. Besides the
 * message, the tests check the reported length and how far the input was consumed, since the next
 * frame begins where this one ends.
 */
#include "document/framing.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_framing {

class TestFraming : public QObject {
    Q_OBJECT
private slots:
    void frameMessage_data();
    void frameMessage();
    void readMessage_data();
    void readMessage();
    void readExactlyAsksForWhatIsMissing();
};

void TestFraming::frameMessage_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("empty") << QByteArray() << QByteArray(4, '\0');
    // 300 is 0x012C, so the low byte 2c comes first. The explicit size 4 is needed because the
    // literal contains zero bytes, at which QByteArray would otherwise stop.
    QTest::newRow("300 bytes") << QByteArray(300, 'x') << QByteArray("\x2c\x01\x00\x00", 4);
    QTest::newRow("JSON") << QByteArray("{\"a\":1}") << QByteArray("\x07\x00\x00\x00", 4);
    // The four length bytes all differ, so swapping any two of them would show. The price is a
    // payload of nearly 17 million bytes.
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

namespace {

// Hands out input in slices of at most step bytes, never more than asked for.
velm::clipper::ByteReader sliced(const QByteArray &input, int step, qsizetype *position)
{
    // The input is captured by value, but position belongs to the caller and must outlive the
    // reader. Once the input is used up, each call returns an empty array, which is how the end is
    // signalled.
    return [input, step, position](qint64 wanted) {
        const QByteArray slice = input.mid(*position, std::min<qint64>(wanted, step));
        *position += slice.size();
        return slice;
    };
}

} // namespace

// The status column counts only in rows without a message; the others carry 0 as a filler. The
// consumed column is the header plus whatever payload was read.
void TestFraming::readMessage_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("maxLength");
    QTest::addColumn<bool>("hasMessage");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<qsizetype>("consumed");
    using velm::clipper::ReadStatus;
    const QByteArray big(70000, 'b');
    // Ending before the first byte is an ordinary end of input and has its own status, distinct
    // from ending inside a frame.
    QTest::newRow("nothing") << QByteArray() << 100 << qint64(10) << false << QByteArray()
                             << int(ReadStatus::endedBeforeFrame) << 0u << qsizetype(0);
    // Reading stops after 4 + 2 bytes, so "next" stays for a later call.
    QTest::newRow("whole frame, next left") << velm::webclip::frameMessage("{}") + "next" << 100 << qint64(10) << true
                                            << QByteArray("{}") << 0 << 2u << qsizetype(6);
    QTest::newRow("byte by byte") << velm::webclip::frameMessage("abc") << 1 << qint64(10) << true << QByteArray("abc")
                                  << 0 << 3u << qsizetype(7);
    QTest::newRow("empty payload") << QByteArray(4, '\0') << 100 << qint64(10) << true << QByteArray() << 0 << 0u
                                   << qsizetype(4);
    QTest::newRow("large in slices") << velm::webclip::frameMessage(big) << 4096 << qint64(70000) << true << big << 0
                                     << 70000u << qsizetype(70004);
    QTest::newRow("at the maximum") << velm::webclip::frameMessage("12345") << 100 << qint64(5) << true
                                    << QByteArray("12345") << 0 << 5u << qsizetype(9);
    // The length is judged before any payload is requested: only the 4 header bytes are consumed,
    // yet the refused length 6 is still reported.
    QTest::newRow("one over, payload unread") << velm::webclip::frameMessage("123456") << 100 << qint64(5) << false
                                              << QByteArray() << int(ReadStatus::tooLong) << 6u << qsizetype(4);
    // The length has to be handled as unsigned. As a signed 32-bit number 0x80000001 would be
    // negative and slip under the maximum.
    QTest::newRow("top length byte") << QByteArray("\x01\x00\x00\x80", 4) << 100 << qint64(1048576) << false
                                     << QByteArray() << int(ReadStatus::tooLong) << 0x80000001u << qsizetype(4);
    // Two of the four length bytes do not make a length, so 0 is reported.
    QTest::newRow("ends in the length") << QByteArray("\x05\x00", 2) << 100 << qint64(10) << false << QByteArray()
                                        << int(ReadStatus::endedInsideFrame) << 0u << qsizetype(2);
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the last escape.
    QTest::newRow("ends in the payload") << QByteArray("\x05\x00\x00\x00" "abc", 7) << 2 << qint64(10) << false
                                         << QByteArray() << int(ReadStatus::endedInsideFrame) << 5u << qsizetype(7);
}

void TestFraming::readMessage()
{
    QFETCH(QByteArray, input);
    QFETCH(int, step);
    QFETCH(qint64, maxLength);
    QFETCH(bool, hasMessage);
    QFETCH(QByteArray, message);
    QFETCH(int, status);
    QFETCH(quint32, length);
    QFETCH(qsizetype, consumed);
    qsizetype position = 0;
    const velm::clipper::ReadResult result = velm::clipper::readMessage(maxLength, sliced(input, step, &position));
    QCOMPARE(result.message.has_value(), hasMessage);
    if (hasMessage)
        QVERIFY(*result.message == message);
    else
        QCOMPARE(int(result.status), status);
    QCOMPARE(result.length, length);
    QCOMPARE(position, consumed);
}

void TestFraming::readExactlyAsksForWhatIsMissing()
{
    QList<qint64> asked;
    int calls = 0;
    // The first answer brings 4 of 10 bytes, so the second request is for 6. That answer holds 12
    // bytes, of which only "efghij" is used.
    const QByteArray bytes = velm::clipper::readExactly(10, [&](qint64 wanted) {
        asked.append(wanted);
        // A reader that answers more than asked gives no more than the count.
        return ++calls == 1 ? QByteArray("abcd") : QByteArray("efghijklmnop");
    });
    QCOMPARE(bytes, QByteArray("abcdefghij"));
    // Two requests and no third: once the count is reached the reader is not called again, as a
    // further call could block on a live stream.
    QCOMPARE(asked, (QList<qint64>{10, 6}));
}

VELM_TEST_GUILESS_MAIN(TestFraming)

#include "tst_framing.moc"

} // namespace tst_framing
