/*
 * Builds small .doc files byte by byte, hands them to the Word reader and compares the HTML or the
 * refusal that comes back. Most cases start from one valid image: the text goes into a
 * WordDocument stream, a table stream describes where it lies, and both are wrapped in a compound
 * file. Refusal cases then overwrite single fields at fixed offsets, so the layout made by the
 * builders and the offsets in the tests must change together. Later cases use files produced by a
 * script or by LibreOffice, and check the reader against other tools.
 */
#include "importing/office/worddoc.h"

#include "fixtures/doc_readings.h"
#include "officefixtures.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace tst_worddoc {

using namespace velm::office;
using namespace officetest;

namespace {

// Overwrites two bytes in place and checks no bounds, so the array must already reach at + 2. The
// call to data() detaches a shared array first, which is why the tests can patch a copy of a good
// file and leave the good one as it was.
void put16(QByteArray &bytes, qsizetype at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// A version 3 compound file whose streams (each padded to at least 4096 bytes, so none lives in
// the mini stream) follow the FAT and directory sectors; names as given.
QByteArray compoundFile(const QList<std::pair<QString, QByteArray>> &streams)
{
    // Sector n starts at byte 512 * (n + 1), because the header takes the first 512 bytes. The FAT
    // is sector 0 at byte 512, the directory is sector 1 at byte 1024, and stream data begins with
    // sector 2 at byte 1536. Tests that patch a finished file rely on these offsets.
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
    put16(header, 24, 0x3E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, 1);
    put32(header, 48, 1);
    put32(header, 56, 4096);
    put32(header, 60, 0xFFFFFFFE);
    put32(header, 68, 0xFFFFFFFE);
    // The header lists the sectors that hold the FAT. Only the first slot is used, naming sector
    // 0; the rest are marked free.
    for (int i = 0; i < 109; ++i)
        put32(header, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    // One FAT sector has 128 entries, so the file can describe 128 sectors, two of them taken by
    // the FAT and the directory. Entries left at 0xFFFFFFFF are free.
    QByteArray fat(512, '\xff');
    put32(fat, 0, 0xFFFFFFFD);
    put32(fat, 4, 0xFFFFFFFE);
    // One directory sector holds four 128-byte entries: the root and at most three streams.
    QByteArray directory(512, '\0');
    QByteArray data;
    quint32 sector = 2;
    const auto entry = [&](int index, const QString &name, quint8 type, quint32 start, quint32 size, quint32 right,
                           quint32 child) {
        const qsizetype base = index * 128;
        for (int i = 0; i < name.size(); ++i)
            put16(directory, base + 2 * i, name.at(i).unicode());
        // The stored name length is in bytes and counts the terminating zero: "1Table" has 6
        // characters and gives 14.
        put16(directory, base + 64, quint16(2 * (name.size() + 1)));
        directory[base + 66] = char(type);
        put32(directory, base + 68, 0xFFFFFFFF);
        put32(directory, base + 72, right);
        put32(directory, base + 76, child);
        put32(directory, base + 116, start);
        put32(directory, base + 120, size);
    };
    // The root has no data of its own, since no stream is small enough for the mini stream. Its
    // child is entry 1, from which the streams are reached.
    entry(0, QStringLiteral("Root Entry"), 5, 0xFFFFFFFE, 0, 0xFFFFFFFF, 1);
    for (int i = 0; i < streams.size(); ++i) {
        QByteArray bytes = streams.at(i).second;
        // A short stream is recorded with its padded size, so the 24-byte table reads back as 4096
        // bytes. A longer one keeps its true size and only its data is rounded up: 5000 bytes take
        // 10 sectors, or 5120 bytes.
        const quint32 size = quint32(std::max<qsizetype>(bytes.size(), 4096));
        bytes.resize(((size + 511) / 512) * 512, '\0');
        const quint32 sectors = quint32(bytes.size() / 512);
        // Links each sector to the next and ends the chain at the last. For the two 4096-byte
        // streams of doc97 the chains are sectors 2 to 9 and 10 to 17.
        for (quint32 s = 0; s < sectors; ++s)
            put32(fat, 4 * (sector + s), s + 1 < sectors ? sector + s + 1 : 0xFFFFFFFE);
        // Streams hang from one another as right siblings with no left ones, so the directory tree
        // is a plain chain.
        entry(i + 1, streams.at(i).first, 2, sector, size, i + 1 < streams.size() ? quint32(i + 2) : 0xFFFFFFFF,
              0xFFFFFFFF);
        data += bytes;
        sector += sectors;
    }
    return header + fat + directory + data;
}

// A WordDocument stream and table stream holding the text as one compressed piece.
QByteArray doc97(const QByteArray &text, bool encrypted = false, std::optional<qint32> ccpText = std::nullopt)
{
    QByteArray word(4096, '\0');
    put16(word, 0, 0xA5EC);
    put16(word, 2, 0xC1);
    // Bit 0x02 selects the table stream called 1Table, the name used below; bit 0x01 marks the
    // document as encrypted.
    word[11] = char(0x02 | (encrypted ? 0x01 : 0));
    // The counts fix where the later parts of the header start: 14 two-byte values after offset 34
    // end at 62, and 22 four-byte values after 64 end at 152. The offset and length pairs then
    // begin at 154.
    put16(word, 32, 14);
    put16(word, 62, 22);
    // The text length can be overridden to disagree with the piece table; a negative value is
    // stored as its two's complement bits.
    put32(word, 76, quint32(ccpText.value_or(qint32(text.size()))));
    put16(word, 152, 93);
    // Points to the piece data: it starts at byte 0 of the table stream and is 24 bytes long.
    put32(word, 154 + 264, 0);
    put32(word, 154 + 268, 24);
    word.replace(2048, text.size(), text);
    QByteArray table(24, '\0');
    table[0] = 0x01; // one Prc record, skipped
    put16(table, 1, 0);
    table[3] = 0x02;
    // The 16 bytes that follow are two character positions, 0 and the text length, and one 8-byte
    // piece descriptor, whose file position sits 2 bytes in, at 18.
    put32(table, 4, 16);
    put32(table, 8, 0);
    put32(table, 12, quint32(text.size()));
    // Bit 0x40000000 marks one byte per character, and the position is then stored doubled: 4096
    // here means byte 2048 of WordDocument, where the text was put.
    put32(table, 18, quint32(2048 * 2) | 0x40000000);
    table.resize(24);
    return compoundFile({{QStringLiteral("WordDocument"), word}, {QStringLiteral("1Table"), table}});
}

// A refusal becomes a visible marker, so a refused file can't pass for a document without text,
// whose expected body is also empty.
QString body(const QByteArray &file)
{
    const Converted converted = wordDocToHtml(file);
    return converted.ok ? bodyOf(converted.html) : QStringLiteral("(refused)");
}

} // namespace

// Each slot with a matching _data slot runs once per row. The temporary folder belongs to the test
// object, so the script's output is shared by the rows that need it and removed with the object.
class TestWordDoc : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> hostileFolder;

private slots:
    void texts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("paragraphs") << QByteArray("A\rB\r") << "<p>A</p><p>B</p>";
        // A final paragraph mark ends its paragraph without opening another, so two marks after
        // "A" give one empty paragraph, not two.
        QTest::newRow("two paragraph marks") << QByteArray("A\r\r") << "<p>A</p><p></p>";
        // Bytes 0x93 and 0x94 become curly quotes, but 0x80 is expected to stay U+0080, where a
        // plain Windows-1252 decoder would give the euro sign.
        QTest::newRow("Windows-1252 bytes") << QByteArray("\x93q\x94 \x80") << "<p>\u201cq\u201d \u0080</p>";
        // Byte 0x07 ends a cell, and a second one straight after it ends the row, so cells are
        // joined by a tab and the row becomes a paragraph. The literal is split because "\x07B"
        // would be read as one longer hex escape.
        QTest::newRow("table row") << QByteArray("A\x07" "B\x07\x07" "C\r") << "<p>A\tB</p><p>C</p>";
        QTest::newRow("line breaks, hyphens, controls")
            << QByteArray("a\x0b" "b\x1e" "c\x01\x0c" "d") << "<p>a<br>b\u2011c</p><p>d</p>";
        // A field is 0x13, its instruction, 0x14, its result, then 0x15. Only the result is shown,
        // here wrapped in the link that the instruction names.
        QTest::newRow("hyperlink with a tip")
            << QByteArray("\x13 HYPERLINK \"https://example.com/\" \\o \"tip\" \x14Site\x15 after")
            << "<p><a href=\"https://example.com/\">Site</a> after</p>";
        QTest::newRow("local link") << QByteArray("\x13HYPERLINK \\l \"mark\"\x14Site\x15")
                                    << "<p>Site</p>";
        QTest::newRow("instruction never shows")
            << QByteArray("\x13PAGE \\* MERGEFORMAT\x14" "7\x15") << "<p>7</p>";
        // A stray end or separator is dropped without losing the text around it, and a link still
        // open at the end of the text is closed.
        QTest::newRow("unmatched ends and unterminated fields")
            << QByteArray("a\x15\x14" "b\x13HYPERLINK \"u\"\x14" "c") << "<p>ab<a href=\"u\">c</a></p>";
        QTest::newRow("escaped") << QByteArray("<&>\"") << "<p>&lt;&amp;&gt;&quot;</p>";
        QTest::newRow("no text") << QByteArray() << "";
    }

    void texts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, html);
        QCOMPARE(body(doc97(text)), html);
    }

    // At 64 levels the innermost result still shows; at 65 it is hidden. "out" must appear in both
    // cases, which shows that the field ends stay matched to their starts beyond the limit.
    void fieldsNestSixtyFourDeep()
    {
        QByteArray kept;
        for (int i = 0; i < 64; ++i)
            kept += "\x13X\x14";
        kept += "in";
        for (int i = 0; i < 64; ++i)
            kept += "\x15";
        QCOMPARE(body(doc97(kept + "out")), QStringLiteral("<p>inout</p>"));
        QByteArray cut;
        for (int i = 0; i < 65; ++i)
            cut += "\x13X\x14";
        cut += "in";
        for (int i = 0; i < 65; ++i)
            cut += "\x15";
        QCOMPARE(body(doc97(cut + "out")), QStringLiteral("<p>out</p>"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = doc97("text");
        QTest::newRow("512 bytes") << good.left(512);
        QByteArray order = good;
        put16(order, 28, 0xFEFF);
        QTest::newRow("byte order") << order;
        QByteArray shift = good;
        put16(shift, 30, 12);
        QTest::newRow("version 3 with 4096-byte sectors") << shift;
        QByteArray difat = good;
        // The header now claims two FAT sectors while its own list names one, and the extra list
        // sector it points to lies far beyond the file.
        put32(difat, 44, 2);
        put32(difat, 72, 1);
        put32(difat, 68, 0xFFFFFFFA);
        QTest::newRow("short DIFAT") << difat;
        QByteArray loop = good;
        put32(loop, 512 + 4, 1); // the directory chain points at itself
        QTest::newRow("looping directory chain") << loop;
        QTest::newRow("encrypted") << doc97("text", true);
        QTest::newRow("negative ccpText") << doc97("text", false, -5);
        QByteArray pieces = doc97("text");
        // Finds the start of the table stream by its first four bytes, as doc97 writes them. From
        // there the first character position is at 8 and the piece's file position at 18.
        const qsizetype table = pieces.indexOf(QByteArray::fromHex("01000002"));
        put32(pieces, table + 8, 1); // the first piece starts at 1
        QTest::newRow("pieces out of order") << pieces;
        QByteArray past = doc97("text");
        // Byte 9000 is past the 4096-byte WordDocument stream, though the whole file is 9728 bytes
        // long. The limit that counts is the stream's, not the file's.
        put32(past, past.indexOf(QByteArray::fromHex("01000002")) + 18, quint32(9000 * 2) | 0x40000000);
        QTest::newRow("piece text past the stream") << past;
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        const Converted converted = wordDocToHtml(file);
        QVERIFY(!converted.ok);
        QVERIFY(converted.html.isEmpty());
    }

    void siblingCyclesEnd()
    {
        QByteArray file = doc97("text");
        const qsizetype directory = 1024;
        put32(file, directory + 2 * 128 + 72, 1); // 1Table's right sibling is WordDocument again
        put32(file, directory + 1 * 128 + 68, 2); // and WordDocument's left is 1Table
        QCOMPARE(body(file), QStringLiteral("<p>text</p>"));
        // Looking for a name that isn't there has to exhaust the tree, so this call would never
        // return if visited entries were followed again.
        QVERIFY(!readCompoundStream(file, QStringLiteral("missing")));
    }

    void namesMatchInAnyCaseAndHighSizeWordsAreIgnored()
    {
        QByteArray file = doc97("text");
        const qsizetype directory = 1024;
        const QString lower = QStringLiteral("worddocument");
        // The new name has the same 12 characters, so the stored name length stays right.
        for (int i = 0; i < lower.size(); ++i)
            put16(file, directory + 128 + 2 * i, lower.at(i).unicode());
        // Sets the upper half of the 64-bit stream size, which version 3 files don't use; the size
        // must still read as 4096.
        put32(file, directory + 128 + 124, 7);
        QCOMPARE(body(file), QStringLiteral("<p>text</p>"));
        QCOMPARE(readCompoundStream(file, QStringLiteral("WORDDOCUMENT")).value_or(QByteArray()).size(), 4096);
    }

    void linkTargets_data()
    {
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QString>("target");
        QTest::newRow("quoted") << " HYPERLINK \"https://a/\" " << "https://a/";
        // The tip switch takes the quoted text after it as its argument, so the target is the next
        // one.
        QTest::newRow("tip first") << "HYPERLINK \\o \"tip\" \"https://b/\"" << "https://b/";
        // A local mark makes the target empty even when an address is given as well.
        QTest::newRow("local") << "hyperlink \"https://c/\" \\l \"x\"" << "";
        QTest::newRow("empty quotes then bare") << "HYPERLINK \"\" https://d/" << "https://d/";
        QTest::newRow("unclosed") << "HYPERLINK \"https://e/" << "https://e/";
        QTest::newRow("other field") << "PAGEREF x" << "";
    }

    void linkTargets()
    {
        QFETCH(QString, instruction);
        QFETCH(QString, target);
        QCOMPARE(wordDocLinkTarget(instruction), target);
    }

    // Compound files written by make_hostile_doc.py with Python's struct: the intact one reads,
    // and each copy with one fault is refused as a whole and in the stream the fault is in. The
    // fuzz corpus holds the same files.
    void hostileCompoundFiles_data()
    {
        // The fault names both the .doc file the script writes and the corpus file; the stream is
        // the one that must fail to read on its own.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("stream");
        QTest::newRow("FAT loop") << "fat-loop" << "WordDocument";
        QTest::newRow("DIFAT loop") << "difat-loop" << "WordDocument";
        QTest::newRow("mini stream cut") << "mini-stream-cut" << "1Table";
        QTest::newRow("mini stream past the end") << "mini-stream-past-end" << "1Table";
        QTest::newRow("stream size past the file") << "stream-size-past-file" << "WordDocument";
        QTest::newRow("mini size past the mini stream") << "mini-size-past-stream" << "1Table";
        QTest::newRow("file cut inside a stream") << "cut-in-stream" << "WordDocument";
    }

    void hostileCompoundFiles()
    {
        QFETCH(QString, fault);
        QFETCH(QString, stream);
        // The script runs for the first row only and writes its files into the folder passed as
        // its argument.
        if (!hostileFolder) {
            hostileFolder.emplace();
            QFile script(fixturePath(QStringLiteral("make_hostile_doc.py")));
            QVERIFY(script.open(QIODevice::ReadOnly));
            QVERIFY(runPython(QString::fromUtf8(script.readAll()), {hostileFolder->path()}));
        }
        const auto read = [this](const QString &name) {
            QFile file(hostileFolder->filePath(name + QStringLiteral(".doc")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Reading the intact file first shows that a refusal below comes from the fault and not
        // from the script or the stream name.
        const QByteArray intact = read(QStringLiteral("intact"));
        QCOMPARE(body(intact), QStringLiteral("<p>text</p>"));
        QVERIFY(readCompoundStream(intact, stream));

        const QByteArray bytes = read(fault);
        // A missing file also reads as empty and would be refused, so without this check the row
        // could pass with nothing tested.
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!readCompoundStream(bytes, stream));
        const Converted converted = wordDocToHtml(bytes);
        QVERIFY(!converted.ok);
        QVERIFY(converted.html.isEmpty());

        // The corpus copy is the same file after one leading 0x01 byte. A change to the script's
        // output therefore needs the corpus files renewed too.
        QFile corpus(fixturePath(QStringLiteral("../../../fuzz/corpus/officetext/doc-") + fault));
        QVERIFY(corpus.open(QIODevice::ReadOnly));
        QCOMPARE(corpus.readAll(), QByteArray(1, '\x01') + bytes);
    }

    // LibreOffice's .doc: the words antiword and catdoc read, and every stream as olefile reads it.
    void libreOfficeDocument()
    {
        QFile file(fixturePath(QStringLiteral("libreoffice.doc")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Converted converted = wordDocToHtml(bytes);
        QVERIFY(converted.ok);
        QVERIFY(converted.html.contains(QLatin1String("<a href=\"https://example.net/doc\">the site</a>")));
        QVERIFY(converted.html.contains(QLatin1String("<br>")));
        const QStringList words = htmlWords(converted.html);
        // antiword draws table rows between bars.
        QCOMPARE(words, wordsOf(QString::fromUtf8(antiwordText).replace(QLatin1Char('|'), QLatin1Char(' '))));
        // catdoc writes a field's instruction before its result and spaces around it: the same
        // characters without the instructions.
        QString catdoc = QString::fromUtf8(catdocText);
        catdoc.remove(QRegularExpression(QStringLiteral("HYPERLINK \"[^\"]*\"")));
        // Joined without spaces, the words compare by characters alone, so catdoc's different
        // spacing doesn't matter.
        QCOMPARE(words.join(QString()), wordsOf(catdoc).join(QString()));

        // Needs the olefile module in the system Python. It prints one line per top-level stream,
        // the name and the SHA-256 separated by a tab; streams inside storages are left out.
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import olefile, sys, hashlib\n"
                                     "o = olefile.OleFileIO(sys.argv[1])\n"
                                     "for path in o.listdir(streams=True, storages=False):\n"
                                     "    if len(path) == 1:\n"
                                     "        print(path[0] + '\\t' + hashlib.sha256(o.openstream(path).read()).hexdigest())\n"),
                      file.fileName()});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Keeps the loop from passing on empty or nearly empty output.
        QVERIFY(lines.size() >= 3);
        for (const QString &line : lines) {
            const QString name = line.section(QLatin1Char('\t'), 0, 0);
            const std::optional<QByteArray> stream = readCompoundStream(bytes, name);
            QVERIFY2(stream, qPrintable(name));
            QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(*stream, QCryptographicHash::Sha256).toHex()),
                     line.section(QLatin1Char('\t'), 1));
        }
    }
};

// The moc file included after this supplies the meta-object that QTest uses to find the slots, as
// the class is declared in a .cpp file.
VELM_TEST_GUILESS_MAIN(TestWordDoc)

#include "tst_worddoc.moc"

} // namespace tst_worddoc
