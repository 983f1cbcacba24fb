// Naming a file's kind from its first bytes.
#include "importing/files/sniff.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sniff {

using velm::importing::SniffedKind;

// Qt Test pairs each test slot with the slot of the same name plus _data, so kinds() runs once for
// each row that kinds_data() adds.
class TestSniff : public QObject {
    Q_OBJECT

private slots:
    void kinds_data()
    {
        // Both column names and types must match the QFETCH calls in kinds(); a mismatch shows up
        // when the test runs, not when it compiles.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<std::optional<SniffedKind>>("kind");
        // The stream operator takes a row's type from its argument, so a bare SniffedKind would
        // not fit the optional column. This wrapper gives both outcomes the same type.
        const auto some = [](SniffedKind kind) { return std::optional<SniffedKind>(kind); };
        const std::optional<SniffedKind> none;

        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("rtf") << QByteArray("{\\rtf1\\ansi hello}") << some(SniffedKind::rtf);
        // The length is passed because the literal holds zero bytes: without the 8, QByteArray
        // would stop at the first of them and keep five bytes.
        QTest::newRow("zip, also a docx") << QByteArray("PK\x03\x04\x14\0\0\0", 8) << some(SniffedKind::zip);
        QTest::newRow("ole") << QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0", 10)
                             << some(SniffedKind::compoundFile);
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n%\xe2\xe3") << some(SniffedKind::pdf);
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << some(SniffedKind::image);
        QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10) << some(SniffedKind::image);
        QTest::newRow("gif") << QByteArray("GIF89a\x01\0", 8) << some(SniffedKind::image);
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << some(SniffedKind::image);
        // Same container as the row above; bytes 8 to 11 alone turn WEBP into WAVE, so the RIFF
        // tag is not enough to make an image.
        QTest::newRow("riff that is no webp") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << none;
        QTest::newRow("bmp of 26 bytes")
            << (QByteArray("BM") + QByteArray(24, '\0')) << some(SniffedKind::image);
        QTest::newRow("BM with 22 zeros is binary") << (QByteArray("BM") + QByteArray(22, '\0')) << none;
        QTest::newRow("tiff little") << QByteArray("II*\0\x08\0", 6) << some(SniffedKind::image);
        QTest::newRow("tiff big") << QByteArray("MM\0*\0\0", 6) << some(SniffedKind::image);
        // The literal is split because f is a hex digit: written in one piece, the escape would
        // swallow the f of ftyp.
        QTest::newRow("heic") << QByteArray("\0\0\0\x18"
                                            "ftypheic",
                                            12)
                              << some(SniffedKind::image);
        QTest::newRow("mp4 is binary") << QByteArray("\0\0\0\x18"
                                                     "ftypisom",
                                                     12)
                                       << none;
        QTest::newRow("upper-case html") << QByteArray("  <HTML><body>x") << some(SniffedKind::html);
        QTest::newRow("doctype later on") << QByteArray("hello\n<!DOCTYPE html>") << some(SniffedKind::html);
        // Both an <en-export> and an <html> tag are present, so this row fixes which of the two is
        // preferred.
        QTest::newRow("enex wins over html")
            << QByteArray("<?xml?><en-export><html>") << some(SniffedKind::enex);
        // Tab, carriage return, line feed and form feed still count as text, while one 0x01 or
        // 0x7f in the next two rows makes the head binary.
        QTest::newRow("plain text with tabs") << QByteArray("a\tb\r\nc\fd") << some(SniffedKind::text);
        QTest::newRow("control byte") << QByteArray("abc\x01") << none;
        QTest::newRow("delete byte") << QByteArray("abc\x7f") << none;
        // Zero bytes are normal in UTF-16, so the byte order mark has to be honoured before the
        // test for binary content.
        QTest::newRow("utf-16 with zeros")
            << QByteArray("\xff\xfe<\0h\0t\0m\0l\0>\0", 12) << some(SniffedKind::html);
        QTest::newRow("utf-16 big endian text") << QByteArray("\xfe\xff\0h\0i", 6) << some(SniffedKind::text);
    }

    void kinds()
    {
        QFETCH(QByteArray, head);
        QFETCH(std::optional<SniffedKind>, kind);
        QCOMPARE(velm::importing::sniff(head), kind);
    }
};

VELM_TEST_GUILESS_MAIN(TestSniff)

#include "tst_sniff.moc"

} // namespace tst_sniff
