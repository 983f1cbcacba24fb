/*
 * Tests appending an incremental update to an existing PDF. Most cases build an input with
 * PdfBuilder, open it as a PdfFile, queue objects on an IncrementalWriter and let finish produce
 * the complete new file; the part after the input is then compared with expected text or read
 * back. The input's last section decides the form of the update: a classic table is followed by a
 * table, while a cross-reference stream or a rebuilt table is followed by a stream. The last test
 * hands the result to qpdf and pikepdf as independent readers.
 */
#include "pdffixtures.h"
#include "signatures/ink/incrementalwriter.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_incrementalwriter {

using namespace velm::ink::pdf;
using velm::testing::PdfBuilder;
using velm::testing::simpleDocument;

// An exitCode of -1 stands for a process that crashed, so it can't pass for a success.
struct Tool {
    int exitCode = -1;
    QByteArray output;
};

Tool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Both channels are merged so that warnings and errors show up in the failure message too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return Tool{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Makes an update of known content and returns the whole file, input included. Every new object
// carries its index, and every tenth is a stream of i bytes: 100 objects hold streams of 0, 10, up
// to 90 bytes. The external check repeats the same rule, so the two must change together.
QByteArray appended(PdfFile &file, int newObjects, bool rewritePage)
{
    IncrementalWriter writer(file);
    if (rewritePage) {
        const auto pages = file.pages();
        Dict dict = pages.at(0).dict;
        dict.set("VelmTest", Value::fromString("rewritten"));
        // Writing under the page's own number and generation replaces it in the update, leaving
        // the old bytes in place.
        writer.writeObject(pages.at(0).number, pages.at(0).generation, Value::fromDict(dict));
    }
    for (int i = 0; i < newObjects; ++i) {
        Dict dict;
        dict.set("VelmIndex", Value::fromInteger(i));
        if (i % 10 == 0)
            writer.add(Value::fromStream(dict, shareBytes(Bytes(static_cast<std::size_t>(i), 'x'))));
        else
            writer.add(Value::fromDict(dict));
    }
    QByteArray result;
    writer.finish(result);
    return result;
}

// Cuts by length alone and does not compare the beginning, so it is only meaningful when the
// result starts with the original.
QByteArray tail(const QByteArray &result, const QByteArray &original)
{
    return result.mid(original.size());
}

class IncrementalWriterTest : public QObject {
    Q_OBJECT

private slots:
    void lineFeedBeforeTheUpdate_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("added");
        // Without a line feed the new object's header would run straight on from ">>". A lone
        // carriage return already ends the line, so nothing is added after it.
        QTest::newRow("ends in >") << QByteArray("%%EOF\n<< >>") << true;
        QTest::newRow("ends in cr") << QByteArray("%%EOF\r") << false;
        QTest::newRow("ends in lf") << QByteArray("%%EOF\n") << false;
    }
    void lineFeedBeforeTheUpdate()
    {
        QFETCH(QByteArray, ending);
        QFETCH(bool, added);
        PdfBuilder pdf = simpleDocument();
        pdf.classic(" /Size 4 /Root 1 0 R");
        const QByteArray original = pdf.data + ending;
        PdfFile file(original, false);
        IncrementalWriter writer(file);
        // The input holds objects 0 to 3, so the first new number is 4, the same as its Size.
        QCOMPARE(writer.add(Value::fromInteger(7)), qint64(4));
        QByteArray result;
        writer.finish(result);
        QVERIFY(result.startsWith(original));
        // The two checks are complementary: together they rule out both a missing and a
        // superfluous line feed.
        QCOMPARE(tail(result, original).startsWith("\n4 0 obj\n7\nendobj\n"), added);
        QCOMPARE(tail(result, original).startsWith("4 0 obj\n7\nendobj\n"), !added);
    }

    // The finished file is the input, then exactly what the writer appended, and every recorded
    // offset counts from the start of the input.
    void resultIsInputThenUpdate_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("stream");
        QTest::newRow("line end, classic") << QByteArray("\n") << false;
        // A trailing "%" opens a comment, which would swallow the first object's header if the
        // update did not begin with a line feed.
        QTest::newRow("no line end, classic") << QByteArray("%") << false;
        QTest::newRow("no line end, stream") << QByteArray("%") << true;
    }
    void resultIsInputThenUpdate()
    {
        QFETCH(QByteArray, ending);
        QFETCH(bool, stream);
        PdfBuilder pdf = simpleDocument();
        if (stream)
            pdf.xrefStream(4, {}, {1, 2, 1}, " /Size 5 /Root 1 0 R");
        else
            pdf.classic(" /Size 4 /Root 1 0 R");
        const QByteArray original = pdf.data + ending;
        PdfFile file(original, false);
        IncrementalWriter writer(file);
        writer.writeObject(3, 0, Value::fromName("Again"));
        for (int i = 0; i < 5; ++i)
            writer.add(Value::fromInteger(i));
        QByteArray result;
        writer.finish(result);
        QVERIFY(result.startsWith(original));
        // The writer's own buffer must hold the update byte for byte, including any line feed put
        // in front.
        QCOMPARE(result.mid(original.size()),
                 QByteArray(reinterpret_cast<const char *>(writer.output.data()),
                            static_cast<qsizetype>(writer.output.size())));
        // One replaced object and five new ones. The cross-reference stream is not counted,
        // although it takes a number of its own.
        QCOMPARE(writer.written.size(), std::size_t(6));
        for (const auto &[number, object] : writer.written)
            QVERIFY(result.mid(object.offset).startsWith(QByteArray::number(number) + " 0 obj\n"));
        // The input has a startxref as well, so the last one is wanted; 10 is the length of
        // "startxref\n".
        const auto startxref = result.lastIndexOf("startxref\n");
        const qint64 section = result.mid(startxref + 10).split('\n').first().toLongLong();
        QVERIFY(section > original.size());
        // In stream form the section is itself an object and takes the last number handed out, one
        // below nextNumber.
        QVERIFY(result.mid(section).startsWith(stream ? QByteArray::number(writer.nextNumber - 1) + " 0 obj"
                                                      : QByteArray("xref\n")));
        PdfFile reread(result, false);
        // Without this check a broken section could go unnoticed, because the reader is able to
        // rebuild the table from the objects.
        QVERIFY(!reread.rebuilt);
        const Value again = Value::fromReference(3, 0);
        // Object 3 was the page in the input, so reading the name shows that the newer entry wins
        // over the one reached through Prev.
        QCOMPARE(reread.resolve(&again).text, std::string("Again"));
    }

    // The next number is the larger of Size and the table's end. The highest object is 25, so the
    // table alone gives 26: a Size of 20 loses and 40 wins. A Size of 9000000 or one that is no
    // integer is ignored, while 8388608 = 2^23 still counts.
    void numbering_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<qint64>("next");
        QTest::newRow("table beyond Size") << QByteArray("20") << qint64(26);
        QTest::newRow("Size beyond table") << QByteArray("40") << qint64(40);
        QTest::newRow("Size too large") << QByteArray("9000000") << qint64(26);
        QTest::newRow("Size at the limit") << QByteArray("8388608") << qint64(8388608);
        QTest::newRow("Size not an integer") << QByteArray("(30)") << qint64(26);
    }
    void numbering()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, next);
        PdfBuilder pdf = simpleDocument();
        pdf.object(25, "(twenty-five)");
        pdf.classic(" /Size " + size + " /Root 1 0 R");
        PdfFile file(pdf.data, false);
        IncrementalWriter writer(file);
        QCOMPARE(writer.add(Value()), next);
        QCOMPARE(writer.nextNumber, next + 1);
    }

    // Compares the whole update byte for byte, so any change in spacing, key order or line ends
    // shows here.
    void classicSection()
    {
        PdfBuilder pdf = simpleDocument();
        // Size stands between Root and Info on purpose: the expected trailer keeps the order of
        // the other keys and has the new Size after them, followed by Prev.
        const qint64 xref = pdf.classic(" /Root 1 0 R /Size 4 /Info 3 0 R");
        PdfFile file(pdf.data, false);
        IncrementalWriter writer(file);
        writer.writeObject(2, 0, Value::fromInteger(1));
        for (int i = 0; i < 3; ++i)
            writer.add(Value::fromName("N"));
        QByteArray result;
        writer.finish(result);
        const QByteArray update = tail(result, pdf.data);
        const qint64 o2 = pdf.data.size();
        // Object 2 takes 8 + 2 + 7 = 17 bytes and each "/N" object 18, hence the offsets 17, 35
        // and 53, and 71 for the table. Object 3 is untouched, so the rows split into "2 1" and "4
        // 3". Each row is 20 bytes with its line end, as the format demands.
        const QByteArray expected = "2 0 obj\n1\nendobj\n4 0 obj\n/N\nendobj\n5 0 obj\n/N\nendobj\n6 0 obj\n/N\nendobj\n"
                                    "xref\n2 1\n"
                                    + QByteArray::number(o2).rightJustified(10, '0') + " 00000 n\r\n4 3\n"
                                    + QByteArray::number(o2 + 17).rightJustified(10, '0') + " 00000 n\r\n"
                                    + QByteArray::number(o2 + 35).rightJustified(10, '0') + " 00000 n\r\n"
                                    + QByteArray::number(o2 + 53).rightJustified(10, '0') + " 00000 n\r\n"
                                    + "trailer\n<</Root 1 0 R /Info 3 0 R /Size 7 /Prev " + QByteArray::number(xref)
                                    + " >>\nstartxref\n" + QByteArray::number(o2 + 71) + "\n%%EOF\n";
        QCOMPARE(update, expected);
    }

    void streamSectionAfterStream()
    {
        PdfBuilder pdf = simpleDocument();
        const qint64 xref = pdf.xrefStream(4, {}, {1, 2, 1}, " /Size 5 /Root 1 0 R /ID [<AA> <BB>]");
        PdfFile file(pdf.data, false);
        QVERIFY(file.xrefIsStream);
        IncrementalWriter writer(file);
        writer.add(Value::fromInteger(1));
        QByteArray result;
        writer.finish(result);
        const QByteArray update = tail(result, pdf.data);
        // Object 5 takes 17 bytes, so the stream, object 6, starts right after it.
        const qint64 own = pdf.data.size() + 17;
        QVERIFY(update.startsWith("5 0 obj\n1\nendobj\n6 0 obj\n<</Root 1 0 R /ID [<AA> <"));
        // A row has a type byte, a two-byte offset and two bytes of generation. Two rows of 5
        // bytes make the Length of 10; the second describes the stream itself, which is why Index
        // is [5 2]. The two-byte offsets hold as long as the file stays below 65536 bytes.
        const QByteArray rows = QByteArray::fromHex("01") + char(pdf.data.size() >> 8) + char(pdf.data.size() & 0xFF)
                                + QByteArray(2, '\0') + QByteArray::fromHex("01") + char(own >> 8) + char(own & 0xFF)
                                + QByteArray(2, '\0');
        QVERIFY2(update.contains("] /Type /XRef /Size 7 /Index [5 2] /W [1 2 2] /Prev " + QByteArray::number(xref)
                                 + " /Length 10 >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n"
                                 + QByteArray::number(own) + "\n%%EOF\n"),
                 update.constData());
        // The new identifier: SHA-256 over the first one and the appended bytes before the section.
        const QByteArray hashed = QCryptographicHash::hash("\xAA" + update.left(17), QCryptographicHash::Sha256);
        // The first identifier stays and the second is replaced by the first 16 of the 32 hash
        // bytes, in upper-case hex.
        QVERIFY(update.contains("/ID [<AA> <" + hashed.left(16).toHex().toUpper() + ">]"));
        PdfFile reread(result, false);
        QVERIFY(!reread.rebuilt);
        QCOMPARE(reread.startXref, own);
        // The count includes object 0, so numbers 0 to 6 make 7.
        QCOMPARE(reread.objectCount(), qint64(7));
    }

    void rebuiltTableListsEverything()
    {
        PdfBuilder pdf = simpleDocument();
        // A bare trailer without any section or startxref forces the reader to rebuild the table.
        pdf.data += "trailer\n<< /Root 1 0 R /Size 4 >>\n";
        PdfFile file(pdf.data, false);
        QVERIFY(file.rebuilt);
        IncrementalWriter writer(file);
        writer.add(Value::fromInteger(1));
        QByteArray result;
        writer.finish(result);
        const QByteArray update = tail(result, pdf.data);
        // With no earlier section to link to, the update must list every object: 0 to 3 from the
        // input, the new 4 and the stream 5. The whole file is so short that offsets fit one byte,
        // so six rows of 1 + 1 + 2 bytes give 24.
        QVERIFY2(update.contains("/Type /XRef /Size 6 /Index [0 6] /W [1 1 2] /Length 24 >>"), update.constData());
        QVERIFY(!update.contains("/Prev"));
        PdfFile reread(result, false);
        QVERIFY(!reread.rebuilt);
        QCOMPARE(reread.pages().size(), std::size_t(1));
    }

    // Two bytes reach up to 65535, so the section's own offset beyond 70000 needs a third.
    void fieldWidthGrowsWithOffsets_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<QByteArray>("widths");
        QTest::newRow("below 65536") << 1000 << QByteArray("/W [1 2 2]");
        QTest::newRow("offset of 70000") << 70000 << QByteArray("/W [1 3 2]");
    }
    void fieldWidthGrowsWithOffsets()
    {
        QFETCH(int, padding);
        QFETCH(QByteArray, widths);
        PdfBuilder pdf = simpleDocument();
        // The padding is a comment line between the objects and the section, so it moves the
        // offsets that follow without changing the document.
        pdf.data += "%" + QByteArray(padding, 'p') + "\n";
        // The input uses four-byte offsets, so the expected 2 and 3 show that the writer picks its
        // width from the offsets and does not copy the input's.
        pdf.xrefStream(4, {}, {1, 4, 1}, " /Size 5 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        IncrementalWriter writer(file);
        writer.add(Value());
        QByteArray result;
        writer.finish(result);
        QVERIFY(tail(result, pdf.data).contains(widths));
    }

    // The identifier is renewed only when it is an array of two whose first item is a string;
    // these rows each break one part of that.
    void identifierKeptUnlessTwoWithStringFirst_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("one item") << QByteArray("[<AA>]");
        QTest::newRow("name first") << QByteArray("[/A <BB>]");
        QTest::newRow("not an array") << QByteArray("(x)");
    }
    void identifierKeptUnlessTwoWithStringFirst()
    {
        QFETCH(QByteArray, id);
        PdfBuilder pdf = simpleDocument();
        pdf.classic(" /Size 4 /Root 1 0 R /ID " + id);
        PdfFile file(pdf.data, false);
        IncrementalWriter writer(file);
        QByteArray result;
        // Nothing was added, yet finish still writes a section, with Size unchanged at 4.
        writer.finish(result);
        Bytes expected;
        // The expected text comes from the parsed value's own writer, so the comparison is about
        // content and not about the input's spacing.
        file.trailer.find("ID")->write(expected);
        QVERIFY(tail(result, pdf.data)
                    .contains("/ID " + QByteArray(reinterpret_cast<const char *>(expected.data()),
                                                  static_cast<qsizetype>(expected.size()))
                              + " /Size 4"));
    }

    // qpdf checks the appended file, lists every new object at its recorded offset and sees the
    // chain; pikepdf reads the new values back.
    void qpdfAndPikepdfReadTheUpdate_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("classic") << 0;
        QTest::newRow("stream") << 1;
        QTest::newRow("rebuilt") << 2;
    }
    void qpdfAndPikepdfReadTheUpdate()
    {
        QFETCH(int, form);
        PdfBuilder pdf = simpleDocument(" /Contents 4 0 R");
        pdf.stream(4, "", "0 0 m 10 10 l S", "15");
        if (form == 0)
            pdf.classic(" /Size 5 /Root 1 0 R /ID [<0011> <2233>]");
        else if (form == 1)
            pdf.xrefStream(5, {}, {1, 2, 1}, " /Size 6 /Root 1 0 R");
        else
            pdf.data += "trailer\n<< /Root 1 0 R >>\n";
        PdfFile file(pdf.data, false);
        // Makes sure the third form really takes the rebuilding path and the other two don't.
        QCOMPARE(file.rebuilt, form == 2);
        const QByteArray result = appended(file, 100, true);
        QVERIFY(result.startsWith(pdf.data));
        // Only a classic input gets a table; the stream and rebuilt forms both get a
        // cross-reference stream.
        QCOMPARE(tail(result, pdf.data).contains("\nxref\n"), form == 0);

        QTemporaryDir dir;
        const QString path = dir.filePath("out.pdf");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(result);
        // The file has to be closed, and so flushed, before the other programs open it.
        out.close();
        const Tool check = run("qpdf", {"--check", path});
        // qpdf ends with 3 when it has mere warnings, so demanding 0 refuses those too.
        QVERIFY2(check.exitCode == 0, check.output.constData());
        const Tool xref = run("qpdf", {"--show-xref", path});
        QVERIFY2(xref.exitCode == 0, xref.output.constData());
        PdfFile reread(result, false);
        IncrementalWriter probe(reread);
        // The count of the input, object 0 included, is also the first new number, for example 5
        // in the classic form.
        const qint64 first = file.objectCount();
        for (qint64 n = first; n < first + 100; ++n) {
            const auto entry = reread.entries.at(n);
            QCOMPARE(entry.kind, PdfFile::Entry::Kind::inFile);
            // Mirrors the wording of qpdf's listing, so qpdf and the project's own reader must
            // agree on each new object's offset.
            const QByteArray line = QByteArray::number(n) + "/0: uncompressed; offset = "
                                    + QByteArray::number(entry.offsetOrStream);
            QVERIFY2(xref.output.contains(line), line.constData());
        }
        // Reads the values through a separate library: the rewritten page, each index, and the
        // stream bytes of every tenth object. The first number is passed in because it depends on
        // the form.
        const auto pythonCheck = velm::testing::runPython(
            "import sys, pikepdf\n"
            "pdf = pikepdf.open(sys.argv[1])\n"
            "first = int(sys.argv[2])\n"
            "assert str(pdf.pages[0].obj.VelmTest) == 'rewritten'\n"
            "for i in range(100):\n"
            "    obj = pdf.get_object((first + i, 0))\n"
            "    assert int(obj.VelmIndex) == i, (i, obj)\n"
            "    if i % 10 == 0:\n"
            "        assert obj.read_bytes() == b'x' * i\n"
            "print(len(pdf.pages))\n",
            {path, QString::number(first)});
        QVERIFY2(pythonCheck.ok, qPrintable(pythonCheck.error));
        // The rewritten page must replace the old one, not add a second.
        QCOMPARE(pythonCheck.output.trimmed(), QByteArray("1"));
    }
};

VELM_TEST_GUILESS_MAIN(IncrementalWriterTest)

#include "tst_incrementalwriter.moc"

} // namespace tst_incrementalwriter
