// The zip form of a package as Python's zipfile and Info-ZIP's unzip read it: stored entries in
// their order, UTF-8 names, Unix modes, one MS-DOS time stamp, and the limits past which a .note
// would need Zip64.
#include "notability/storedzip.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>
#include <QtEndian>
#include <zlib.h>

namespace tst_storedzip {

namespace notability = velm::notability;
using namespace velm::testing::plist;

namespace {

// Checks the stored zip writer both through outside readers and by looking at header fields
// directly, which this helper reads as the little-endian numbers zip uses. storedZip builds a
// whole archive, while storedZipAround completes one whose large entry already lies in the buffer,
// using storedZipRoom to know where. storedZipLength works out the size beforehand and refuses
// what the plain format cannot hold. The expected results tie these together: the same entries and
// time must give the same bytes by either route, and the same length.
quint16 at16(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

} // namespace

class TestStoredZip : public QObject {
    Q_OBJECT

private slots:
    // With no entries only the end record remains: a 4-byte signature and 18 bytes of zero counts,
    // sizes and offsets, 22 in all. The time passed in leaves no trace.
    void anEmptyArchiveIsItsEndRecord()
    {
        const std::optional<QByteArray> zip = notability::storedZip({}, QDateTime::currentDateTime());
        QVERIFY(zip);
        QCOMPARE(*zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        QCOMPARE(zipReading(*zip).value("entries").toArray().size(), 0);
    }

    // Every entry as zipfile reads it, in order, with the attributes a Notability package has.
    void entriesAsZipfileReadsThem()
    {
        // Zip times carry no zone and are written as local time, so the zone is fixed for as long
        // as this object lives; it has to outlast the call that writes the archive.
        const ZoneForTest zone("Europe/Berlin");
        const QString utf8 = QStringLiteral("Note \u00e9\u4e2d\U0001F600/Images/Bild \u00fc.png");
        // The order is deliberately unsorted, with the enclosing folder last, and must come back
        // as given. The long name mixes characters of two, three and four UTF-8 bytes, and 70,000
        // bytes of data need a size field wider than 16 bits.
        const notability::ZipEntries entries{{"Note/Assets/", {}},
                                             {"Note/Session.plist", QByteArray("bplist00 and more")},
                                             {utf8, QByteArray(70'000, '\x89')},
                                             {"Note/", {}}};
        // 11:45:59 UTC is 13:45:59 in Berlin in June.
        const QDateTime modified(QDate(2026, 6, 15), QTime(11, 45, 59), Qt::UTC);
        const std::optional<QByteArray> zip = notability::storedZip(entries, modified);
        QVERIFY(zip);
        const QJsonObject reading = zipReading(*zip);
        // testzip names the first entry whose checksum fails, and gives None, here null, when
        // there is none.
        QCOMPARE(reading.value("testzip"), QJsonValue(QJsonValue::Null));
        const QJsonArray read = reading.value("entries").toArray();
        QCOMPARE(read.size(), qsizetype(entries.size()));
        for (qsizetype i = 0; i < read.size(); ++i) {
            const QJsonObject e = read.at(i).toObject();
            const auto &[path, bytes] = entries[std::size_t(i)];
            QCOMPARE(e.value("name").toString(), path);
            // Bit 0x800 marks the name as UTF-8. Without it a reader may take the bytes for an
            // older code page and garble the accented names.
            QCOMPARE(e.value("flags").toInt() & 0x800, 0x800);
            QCOMPARE(e.value("method").toInt(), 0);
            QCOMPARE(e.value("system").toInt(), 3);
            QCOMPARE(e.value("made").toInt(), 21);
            QCOMPARE(e.value("needs").toInt(), 10);
            // The trailing slash alone makes an entry a directory. The modes are octal and include
            // the file type bits: 040000 for a directory, 0100000 for a regular file.
            QCOMPARE(e.value("mode").toInt(), path.endsWith('/') ? 040755 : 0100644);
            QVERIFY(e.value("crcOk").toBool());
            QCOMPARE(e.value("extra").toInt(), 0);
            // MS-DOS time counts seconds in twos, so 59 reads back as 58.
            QCOMPARE(e.value("time").toArray(), (QJsonArray{2026, 6, 15, 13, 45, 58}));
            QCOMPARE(QByteArray::fromBase64(e.value("data").toString().toLatin1()), bytes);
        }
        QCOMPARE(unzipComplaint(*zip), QString());
    }

    // An entry's data already in place after room for what precedes it gives the same archive.
    void aPlacedEntry_data()
    {
        QTest::addColumn<int>("index");
        for (int index = 0; index < 4; ++index)
            QTest::addRow("entry %d", index) << index;
    }

    void aPlacedEntry()
    {
        QFETCH(int, index);
        const notability::ZipEntries entries{{"Note/Assets/", {}},
                                             {"Note/Session.plist", QByteArray("bplist00 and more")},
                                             {QStringLiteral("Note/Images/Bild \u00fc.png"), QByteArray(70'000, '\x89')},
                                             {"Note/", {}}};
        const QDateTime modified(QDate(2026, 6, 15), QTime(11, 45, 59), Qt::UTC);
        const std::optional<QByteArray> plain = notability::storedZip(entries, modified);
        QVERIFY(plain);
        const std::size_t at = std::size_t(index);
        // The room covers the earlier entries in full and this entry's own header and name. For
        // entry 1 it is (30 + 12) + (30 + 18) = 90 bytes.
        const qsizetype room = notability::storedZipRoom(entries, at);
        // The filler bytes must all be overwritten, or the result could not equal the plain
        // archive.
        QByteArray placed = QByteArray(room, '?') + entries[at].second;
        QCOMPARE(plain->mid(room, entries[at].second.size()), entries[at].second);
        QCOMPARE(room + entries[at].second.size() + notability::storedZipRoomAfter(entries, at), plain->size());

        // The entry's own data is emptied, so the bytes in the result can only come from the
        // buffer.
        notability::ZipEntries without = entries;
        without[at].second.clear();
        QCOMPARE(notability::storedZipAround(without, modified, at, placed), plain);
        // A buffer one byte shorter than the room cannot hold the headers and is refused.
        QVERIFY(!notability::storedZipAround(without, modified, at, placed.left(room - 1)));
        // The placed data's CRC-32 given is the one written.
        const QByteArray &data = entries[at].second;
        const quint32 crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(data.constData()), z_size_t(data.size())));
        QCOMPARE(notability::storedZipAround(without, modified, at, placed, crc), plain);
        // A given checksum is written as it stands, not recomputed, so a wrong one yields a
        // different archive. The caller answers for its being right.
        QVERIFY(notability::storedZipAround(without, modified, at, placed, crc ^ 1) != plain);
    }

    // The time packs hours * 2048, minutes * 32 and half the seconds; the date packs years since
    // 1980, month and day, as 46, 12 and 16 for the first row. Years outside 1980 to 2107 are
    // clamped, leaving month, day and time as they were.
    void timeStamps_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("dosTime");
        QTest::addColumn<int>("dosDate");
        QTest::newRow("13:45:59") << QDateTime(QDate(2026, 12, 16), QTime(13, 45, 59), Qt::LocalTime)
                                  << 13 * 2048 + 45 * 32 + 29 << (46 << 9 | 12 << 5 | 16);
        QTest::newRow("1979 is 1980") << QDateTime(QDate(1979, 5, 4), QTime(0, 0, 1), Qt::LocalTime) << 0
                                      << (0 << 9 | 5 << 5 | 4);
        QTest::newRow("2200 is 2107") << QDateTime(QDate(2200, 1, 31), QTime(23, 59, 58), Qt::LocalTime)
                                      << 23 * 2048 + 59 * 32 + 29 << (127 << 9 | 1 << 5 | 31);
    }

    void timeStamps()
    {
        QFETCH(QDateTime, time);
        QFETCH(int, dosTime);
        QFETCH(int, dosDate);
        const QByteArray zip = *notability::storedZip({{"a", "x"}}, time);
        QCOMPARE(int(at16(zip, 10)), dosTime);
        QCOMPARE(int(at16(zip, 12)), dosDate);
        // The directory follows a 30-byte local header, a one-byte name and one byte of data. Both
        // headers carry the stamp, at offsets 10 and 12 in the local one and 12 and 14 in the
        // directory's, and they must agree.
        const qsizetype directory = 30 + 1 + 1;
        QCOMPARE(int(at16(zip, directory + 12)), dosTime);
        QCOMPARE(int(at16(zip, directory + 14)), dosDate);
    }

    void atMost65535Entries()
    {
        notability::ZipEntries entries;
        for (int i = 0; i < 65535; ++i)
            entries.emplace_back(QString::number(i), QByteArray());
        const std::optional<QByteArray> zip = notability::storedZip(entries, QDateTime::currentDateTime());
        QVERIFY(zip);
        // The total entry count is a 16-bit field 10 bytes into the 22-byte end record, hence 12
        // bytes before the end.
        QCOMPARE(at16(*zip, zip->size() - 12), quint16(65535));
        QCOMPARE(unzipComplaint(*zip), QString());
        entries.emplace_back(QStringLiteral("one more"), QByteArray());
        QVERIFY(!notability::storedZip(entries, QDateTime::currentDateTime()));
    }

    // Local headers and data up to 0xFFFFFFFE bytes fit; one byte more needs Zip64.
    void theSizeLimit()
    {
        const qint64 limit = 0xFFFFFFFE;
        // Each pair is a name's length in bytes and its data's length, so limits near 4 GiB are
        // tested without building an archive. Here 30 + 5 + (limit - 35) reaches the limit
        // exactly; the directory's 46 + 5 and the end record's 22 come on top and do not count
        // towards it.
        QCOMPARE(notability::storedZipLength({{5, limit - 35}}), std::optional<qint64>(limit + 46 + 5 + 22));
        QVERIFY(!notability::storedZipLength({{5, limit - 34}}));
        // The first entry takes 30 + 3 + 1000 = 1033 bytes and the second has 34 of header and
        // name, so together they just fit.
        QCOMPARE(notability::storedZipLength({{3, 1000}, {4, limit - 1033 - 34}}),
                 std::optional<qint64>(limit + 46 + 3 + 46 + 4 + 22));
        QVERIFY(!notability::storedZipLength({{3, 1000}, {4, limit - 1033 - 33}, {0, 0}}));
        QCOMPARE(notability::storedZipLength(std::vector<std::pair<qint64, qint64>>(65535, {1, 0})),
                 std::optional<qint64>(65535 * (31 + 47) + 22));
        // Small as this archive would be, one entry more than the 16-bit count can hold is
        // refused.
        QVERIFY(!notability::storedZipLength(std::vector<std::pair<qint64, qint64>>(65536, {1, 0})));
        // The archive is as long as the sizes say.
        const QByteArray zip = *notability::storedZip({{"ab", "xyz"}, {"\u00e9/", {}}}, QDateTime::currentDateTime());
        // The second name is two characters but three UTF-8 bytes, and the length has to be given
        // in bytes. The total is 35 + 33 + 48 + 49 + 22 = 187.
        QCOMPARE(qint64(zip.size()), *notability::storedZipLength({{2, 3}, {3, 0}}));
    }
};

VELM_TEST_GUILESS_MAIN(TestStoredZip)

#include "tst_storedzip.moc"

} // namespace tst_storedzip
