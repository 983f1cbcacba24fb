// The binary property list reader: plistlib's reading of the same bytes, the caps, and every
// refusal of damaged or hostile bytes with its text.
#include "notability/plist/plist.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_plist {

namespace plist = velm::plist;
using namespace velm::testing::plist;
using Type = plist::Object::Type;
using Objects = std::vector<QByteArray>;

namespace {

// The strings spell an object's marker byte and then its contents: "5161" is marker 0x51, an ASCII
// string of one character, followed by "a".
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The message of the failure, or "(read)". The default limits let the bytes decide; the tests of
// the caps pass limits of their own.
QString failureOf(const QByteArray &bytes, const plist::Limits &limits = roomyLimits())
{
    try {
        plist::read(bytes, limits);
    } catch (const plist::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("(read)");
}

// The object stands alone in its list at index 0, so a reference of 00 inside it names the object
// itself and is in range.
plist::Object only(const QByteArray &object)
{
    return plist::read(bplist({object}), roomyLimits()).objects.at(0);
}

// An array of refs in the given width, with the marker's count or a one-byte count integer.
QByteArray container(char kind, const std::vector<quint64> &refs, int refWidth = 1)
{
    // The marker has the kind in its high four bits and the count in its low four. A low half of
    // 15 means that the count follows as an integer object, here marker 0x12 with four bytes: 20
    // references of kind 0xA begin af 12 00 00 00 14. The count is the number of refs, which for a
    // dictionary is twice its entries, so such a caller has to put the marker right.
    QByteArray bytes;
    if (refs.size() < 15)
        bytes += char((kind << 4) | char(refs.size()));
    else
        bytes += char((kind << 4) | 0x0F) + hex("12") + bigEndian(refs.size(), 4);
    for (const quint64 ref : refs)
        bytes += bigEndian(ref, refWidth);
    return bytes;
}

} // namespace

// compareWithPlistlib stands outside the slots section, because Qt Test would run a private slot
// as a test.
class TestPlist : public QObject {
    Q_OBJECT

    void compareWithPlistlib(const QByteArray &bytes)
    {
        const plist::Document document = plist::read(bytes, roomyLimits());
        // Both sides are in tagged JSON, which keeps kinds apart that plain JSON would merge, such
        // as integers and reals.
        QCOMPARE(tagged(document, document.top), plistlibReading(bytes));
    }

private slots:
    void readsWhatPlistlibReads_data()
    {
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 6; ++seed)
            QTest::addRow("seed %d", seed) << seed;
    }

    // Every kind of object in lists plistlib writes: sizes of counts, integers and references,
    // UTF-16 text, shared strings, nesting.
    void readsWhatPlistlibReads()
    {
        // The seed goes to make_note.py, which writes the sample. Reading the file through Python
        // again gives the expected value, so none is stored here.
        QFETCH(int, seed);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sample.plist"));
        runMakeNote({QStringLiteral("plist-sample"), QString::number(seed), file});
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        compareWithPlistlib(in.readAll());
    }

    // plistutil lays lists out its own way (its own widths, shared objects, reals): plistlib still
    // reads them as we do.
    void readsWhatPlistutilWrites_data() { readsWhatPlistlibReads_data(); }
    void readsWhatPlistutilWrites()
    {
        QFETCH(int, seed);
        const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
        // A missing tool skips the rows and does not fail them.
        if (plistutil.isEmpty())
            QSKIP("plistutil is not installed (scripts/install-deps installs libplist-utils)");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sample.plist"));
        const QString again = dir.filePath(QStringLiteral("again.plist"));
        runMakeNote({QStringLiteral("plist-sample"), QString::number(seed), file});
        // execute waits for the program to end and gives its exit code, or a negative number when
        // it could not start or crashed. The output is therefore complete when it is opened below.
        QCOMPARE(QProcess::execute(plistutil, {QStringLiteral("-i"), file, QStringLiteral("-o"), again,
                                               QStringLiteral("-f"), QStringLiteral("bin")}),
                 0);
        QFile in(again);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The expected value is plistlib's reading of what plistutil wrote, not of the sample it
        // started from.
        compareWithPlistlib(in.readAll());
    }

    void objects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<double>("real");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("members");
        // The defaults let a row name just the columns its type uses. objects() compares a column
        // when the type has such a field, apart from members, which is compared for each row.
        const auto row = [](const char *name, const QByteArray &bytes, Type type, qint64 integer = 0,
                            double real = 0, const QString &text = {}, int members = 0) {
            // The type travels as an int, which QFETCH can take without registering the
            // enumeration with the meta-object system.
            QTest::newRow(name) << bytes << int(type) << integer << real << text << members;
        };
        row("null", hex("00"), Type::Null);
        row("fill", hex("0f"), Type::Null);
        row("0x0A", hex("0a"), Type::Null);
        row("false", hex("08"), Type::Bool, 0);
        row("true", hex("09"), Type::Bool, 1);
        // Integers of one, two and four bytes have no sign, so ff is 255 and not -1. At eight
        // bytes the same pattern is negative.
        row("one byte, unsigned", hex("10ff"), Type::Integer, 255);
        row("two bytes, unsigned", hex("11ffff"), Type::Integer, 65535);
        row("four bytes, unsigned", hex("12ffffffff"), Type::Integer, 4294967295LL);
        row("eight bytes, signed", hex("13ffffffffffffffff"), Type::Integer, -1);
        // The upper eight bytes hold 1 and are dropped; the lower eight are the largest qint64.
        row("sixteen bytes keep the low eight", hex("1400000000000000017fffffffffffffff"), Type::Integer,
            std::numeric_limits<qint64>::max());
        // The low half of the marker is the power of two of the size: 0x22 has four bytes, 0x23
        // eight.
        row("single real", hex("223fc00000"), Type::Real, 0, 1.5);
        row("double real", hex("23400c000000000000"), Type::Real, 0, 3.5);
        // A date is laid out like an eight-byte real, here -2, and may be negative.
        row("date", hex("33c000000000000000"), Type::Date, 0, -2);
        row("ASCII", hex("53616263"), Type::String, 0, 0, QStringLiteral("abc"));
        // The count is in 16-bit units, so 0x62 takes four bytes. The second unit is half of a
        // surrogate pair and must be kept as it is.
        row("UTF-16", hex("6200e9d83d"), Type::String, 0, 0, QString(QChar(0xe9)) + QChar(0xd83d));
        // Here the count is in bytes: two of them make one character.
        row("UTF-8", hex("72c3a9"), Type::String, 0, 0, QStringLiteral("\u00e9"));
        // 0x5f says that the count follows: 10 03 is a one-byte integer 3, and the text starts
        // after it.
        row("count after the marker", hex("5f100361626364"), Type::String, 0, 0, QStringLiteral("abc"));
        row("eight-byte count", hex("5f13000000000000000161"), Type::String, 0, 0, QStringLiteral("a"));
        // For a UID the low half is the number of bytes less one, so 0x83 is followed by four.
        row("UID", hex("8300010203"), Type::Uid, 0x10203);
        row("largest UID", hex("837fffffff"), Type::Uid, 0x7fffffff);
        // Sets come out as arrays. The three references name the set itself, which does no harm
        // since references are stored and not followed.
        row("set is an array", hex("c3000000"), Type::Array, 0, 0, {}, 3);
        row("array", hex("a20000"), Type::Array, 0, 0, {}, 2);
        // One entry takes one key reference and one value reference; the two bytes behind them are
        // not part of it.
        row("dictionary", hex("d100000000"), Type::Dictionary, 0, 0, {}, 1);
    }

    void objects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(qint64, integer);
        QFETCH(double, real);
        QFETCH(QString, text);
        QFETCH(int, members);
        const plist::Object object = only(bytes);
        QCOMPARE(int(object.type), type);
        // Booleans share the integer column, as 0 and 1.
        if (object.type == Type::Bool)
            QCOMPARE(qint64(object.boolean), integer);
        if (object.type == Type::Integer || object.type == Type::Uid)
            QCOMPARE(object.integer, integer);
        if (object.type == Type::Real || object.type == Type::Date)
            QCOMPARE(object.real, real);
        if (object.type == Type::String)
            QCOMPARE(object.string, text);
        // Compared for scalars too, which must come back without references.
        QCOMPARE(int(object.refs.size()), members);
        // Keys and values lie in two vectors of equal length, matched by position.
        if (object.type == Type::Dictionary)
            QCOMPARE(object.valueRefs.size(), object.refs.size());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        // The smallest list, 42 bytes: header at 0 to 7, the object at 8, its table entry at 9,
        // the trailer from 10. The trailer fields damaged below are the offset width at 6, the
        // reference width at 7, the object count at 8, the top at 16 and the table's offset at 24.
        const QByteArray one = bplist({hex("09")});
        QTest::newRow("39 bytes") << QByteArray("bplist00").leftJustified(39, '\0') << "not a binary property list";
        // The version is the two digits after "bplist".
        QTest::newRow("version 01") << QByteArray(one).replace(6, 2, "01") << "not a binary property list";
        QTest::newRow("no objects") << withTrailerField(one, 8, 8, 0) << "damaged trailer";
        // Widths of 1 to 8 bytes are possible, so 0 and 9 are tried for both.
        QTest::newRow("offset width 0") << withTrailerField(one, 6, 1, 0) << "damaged trailer";
        QTest::newRow("offset width 9") << withTrailerField(one, 6, 1, 9) << "damaged trailer";
        QTest::newRow("reference width 0") << withTrailerField(one, 7, 1, 0) << "damaged trailer";
        QTest::newRow("reference width 9") << withTrailerField(one, 7, 1, 9) << "damaged trailer";
        QTest::newRow("top past the objects") << withTrailerField(one, 16, 8, 1) << "damaged trailer";
        QTest::newRow("table in the header") << withTrailerField(one, 24, 8, 7) << "damaged trailer";
        // 42 - 31 is 11, one byte into the trailer that starts at 10.
        QTest::newRow("table in the trailer") << withTrailerField(one, 24, 8, one.size() - 31) << "damaged trailer";
        // Two one-byte entries from 9 on would take the trailer's first byte as an offset.
        QTest::newRow("table past the trailer") << withTrailerField(one, 8, 8, 2) << "damaged trailer";
        // Adding the table's length of 1 to this offset wraps around to 0, so a plain comparison
        // of the sum with the end would let it pass.
        QTest::newRow("huge table offset") << withTrailerField(one, 24, 8, ~quint64(0)) << "damaged trailer";
        QTest::newRow("huge count") << withTrailerField(one, 8, 8, quint64(1) << 62) << "damaged trailer";
        // Byte 9 is the single table entry. Objects may start from 8 up to the table, so 7 is too
        // low and 9, the table itself, too high.
        QTest::newRow("offset in the header") << QByteArray(one).replace(9, 1, hex("07")) << "damaged offset table";
        QTest::newRow("offset at the table") << QByteArray(one).replace(9, 1, hex("09")) << "damaged offset table";
        QTest::newRow("0x90") << bplist({hex("90")}) << "unknown object type";
        QTest::newRow("0xB0") << bplist({hex("b0")}) << "unknown object type";
        QTest::newRow("0xE0") << bplist({hex("e0")}) << "unknown object type";
        QTest::newRow("0xF0") << bplist({hex("f0")}) << "unknown object type";
        // The size in the marker is judged before the bytes are counted: 0x15 asks for 32 bytes
        // and has two, yet it is called damaged and not short. The two-byte real below goes the
        // same way.
        QTest::newRow("0x15") << bplist({hex("150000")}) << "damaged integer";
        QTest::newRow("integer short") << bplist({hex("1300")}) << "object runs past its end";
        QTest::newRow("two-byte real") << bplist({hex("210000")}) << "damaged real";
        QTest::newRow("sixteen-byte real") << bplist({hex("24") + QByteArray(16, '\0')}) << "damaged real";
        QTest::newRow("date 0x34") << bplist({hex("34") + QByteArray(16, '\0')}) << "damaged date";
        QTest::newRow("date short") << bplist({hex("3300")}) << "object runs past its end";
        // An integer marker has to follow 0x5f, and 0x20 is that of a real.
        QTest::newRow("count not an integer") << bplist({hex("5f2000")}) << "damaged length";
        // Sixteen bytes are accepted for an integer value, as in the rows of objects_data, but not
        // for a count.
        QTest::newRow("sixteen-byte count") << bplist({hex("5f14") + QByteArray(16, '\0')}) << "damaged length";
        // The byte after 0x5f already belongs to the table and must not be read as the count's
        // marker.
        QTest::newRow("count marker at the table") << bplist({hex("5f")}) << "damaged length";
        QTest::newRow("count short") << bplist({hex("5f1200")}) << "object runs past its end";
        // 0x80000000 is 2^31. No text follows it, so the message shows that the range is checked
        // before the length is held against the bytes there are.
        QTest::newRow("count past 2^31 - 1") << bplist({hex("5f1280000000")}) << "length out of range";
        QTest::newRow("data short") << bplist({hex("4300")}) << "object runs past its end";
        // Three units need six bytes and two are there. Taking the count for bytes would ask for
        // three.
        QTest::newRow("UTF-16 two bytes before the table") << bplist({hex("630000")}) << "object runs past its end";
        QTest::newRow("UID of nine bytes") << bplist({hex("88") + QByteArray(9, '\0')}) << "damaged UID";
        // One more than the largest UID that objects_data reads.
        QTest::newRow("UID 0x80000000") << bplist({hex("8380000000")}) << "UID out of range";
        QTest::newRow("UID short") << bplist({hex("8300")}) << "object runs past its end";
        // A list of one object has index 0 and no index 1.
        QTest::newRow("reference out of range") << bplist({hex("a101")}) << "reference out of range";
        QTest::newRow("references short") << bplist({hex("a200")}) << "object runs past its end";
        // Two entries need four references; the two given would cover the keys alone.
        QTest::newRow("dictionary values short") << bplist({hex("d20000")}) << "object runs past its end";
    }

    void failures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QCOMPARE(failureOf(bytes), failure);
    }

    void caps()
    {
        const QByteArray one = bplist({hex("09")});
        plist::Limits limits = roomyLimits();
        // The cap is inclusive: a list of just this size is read, and one byte less refuses it.
        limits.maxBytes = one.size();
        QCOMPARE(failureOf(one, limits), QStringLiteral("(read)"));
        limits.maxBytes = one.size() - 1;
        QCOMPARE(failureOf(one, limits), QStringLiteral("too large"));

        const QByteArray three = bplist({hex("09"), hex("08"), hex("00")});
        limits = roomyLimits();
        limits.maxObjects = 3;
        QCOMPARE(failureOf(three, limits), QStringLiteral("(read)"));
        // The object count comes from the trailer, so going over this cap is reported as a damaged
        // trailer and has no text of its own.
        limits.maxObjects = 2;
        QCOMPARE(failureOf(three, limits), QStringLiteral("damaged trailer"));

        // A dictionary of four entries, keys and values all object 1.
        const QByteArray four = bplist({container(0xD, {1, 1, 1, 1, 1, 1, 1, 1}).replace(0, 1, hex("d4")), hex("09")});
        // container counted eight references, hence the marker changed to d4. A dictionary counts
        // by entries, so these eight references are four members and fit a cap of four.
        limits = roomyLimits();
        limits.maxMembers = 4;
        QCOMPARE(failureOf(four, limits), QStringLiteral("(read)"));
        limits.maxMembers = 3;
        QCOMPARE(failureOf(four, limits), QStringLiteral("too many members"));
        const QByteArray array = bplist({container(0xA, {1, 1, 1, 1}), hex("09")});
        QCOMPARE(failureOf(array, limits), QStringLiteral("too many members"));
    }

    void anOffsetAtEightAndRepeatedOffsetsAreRead()
    {
        // Both table entries name the object at 8: two equal objects.
        QByteArray list = bplist({hex("5161"), hex("09")});
        // The list is 45 bytes long with its trailer from 13, so 45 - 32 - 1 = 12 is the second
        // table entry. It changes from 10, where the boolean lies, to 8.
        list[list.size() - 32 - 1] = 8;
        const plist::Document document = plist::read(list, roomyLimits());
        QCOMPARE(document.objects.size(), std::size_t(2));
        QCOMPARE(document.objects[1].string, QStringLiteral("a"));
        QCOMPARE(document.objects[0].string, QStringLiteral("a"));
    }

    void cyclesAndSharedMembersAreKept()
    {
        // An array holding itself twice and the top naming it.
        const plist::Document document = plist::read(bplist({container(0xA, {0, 0})}), roomyLimits());
        // The reader keeps references as indices and does not walk them, so an object naming
        // itself neither recurses nor is dropped. The repeated reference stays as well.
        QCOMPARE(document.objects[0].refs, (std::vector<qint32>{0, 0}));
    }

    // Many offsets naming one big dictionary would have every copy parsed anew: the members
    // counted over the whole parse pass the input's length long before memory runs out.
    void repeatedOffsetsToABigDictionaryAreRefused()
    {
        constexpr int members = 1'000'000;
        constexpr int copies = 1'000'000;
        // The input is about ten million bytes: six for the dictionary's references and four for
        // the table. At a million members a copy, the eleventh copy takes the total past that
        // length.
        QByteArray list("bplist00");
        list += hex("df13") + bigEndian(members, 8);
        // Key and value references all name object 1, the string "k".
        list += QByteArray(qsizetype(members) * 2 * 3, '\0');
        // References are three bytes wide with the highest byte first. The first one starts at 18,
        // after the header of 8 and the 10 bytes of marker and count, and its last byte is set to
        // 1.
        for (qsizetype i = 0; i < qsizetype(members) * 2; ++i)
            list[8 + 10 + i * 3 + 2] = 1;
        const qint64 string = list.size();
        list += hex("516b");
        const qint64 table = list.size();
        // Entry 0 is the string, which is also the top; the entries after it name the dictionary
        // at 8.
        list += bigEndian(string, 4);
        for (int i = 1; i < copies; ++i)
            list += bigEndian(8, 4);
        // The trailer by hand: six bytes of zeros, offset width 4, reference width 3, then the
        // object count, the top and the table's offset in eight bytes each.
        list += QByteArray(6, '\0') + char(4) + char(3) + bigEndian(copies, 8) + bigEndian(0, 8) +
                bigEndian(quint64(table), 8);
        QCOMPARE(failureOf(list), QStringLiteral("too many members"));

        // The same dictionary named once is read.
        QByteArray once = list.left(table) + bigEndian(8, 4) + bigEndian(string, 4) + QByteArray(6, '\0') + char(4) +
                          char(3) + bigEndian(2, 8) + bigEndian(0, 8) + bigEndian(quint64(table), 8);
        const plist::Document document = plist::read(once, roomyLimits());
        // One copy stays far below the length of about six million bytes, so a big dictionary by
        // itself is no reason to refuse. Here it is object 0, the string object 1.
        QCOMPARE(document.objects[0].refs.size(), std::size_t(members));
        // The last reference checks that the three-byte steps hold through the whole run.
        QCOMPARE(document.objects[0].valueRefs.back(), 1);
    }

    // A list refused for its member total parses each repeated container once; what it reports
    // is still what an object-by-object parse meets first: a damaged object before the refusal,
    // the repeated container's own damage, or the refusal itself.
    void aRefusedListReportsTheFirstFailureInTableOrder_data()
    {
        // Object 0 is a dictionary of 40 members whose references all name object 1, the
        // string "k"; the table lists the offsets named by the codes: 'd' the dictionary, 's'
        // the string, 'x' an object of unknown type, 'r' an array with a reference past the
        // table, 'l' a dictionary with a damaged count.
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("failure");
        // With 11 entries the list is 193 bytes long. Four dictionaries make 160 members and the
        // fifth makes 200, which is too many.
        QTest::newRow("refused") << QByteArray("sdddddddddd") << "too many members";
        // Two dictionaries make 80 members in a list of 177 bytes.
        QTest::newRow("read: the total stays within the length") << QByteArray("sdd") << "(read)";
        // The unknown object comes after two dictionaries, at 80 members, before the total is
        // passed.
        QTest::newRow("unknown type before the refusal") << QByteArray("sddxddddddd") << "unknown object type";
        // Twelve entries make 195 bytes, and the fifth dictionary passes that with 200 members, so
        // the unknown object at the end is not the first failure.
        QTest::newRow("unknown type after the refusal") << QByteArray("sddddddddddx") << "too many members";
        // The first copy of the array is already broken, which comes before the repeats add up to
        // too many.
        QTest::newRow("a repeated broken array") << QByteArray("srrrrrrrrrrr") << "reference out of range";
        QTest::newRow("a damaged count before the refusal") << QByteArray("sdldddddddd") << "damaged length";
        QTest::newRow("a damaged count after the refusal") << QByteArray("sddddddddddl") << "too many members";
    }

    void aRefusedListReportsTheFirstFailureInTableOrder()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, failure);
        constexpr int members = 40;
        QByteArray list("bplist00");
        // Where each piece starts, by its code. The pieces are written once, and the table below
        // decides which are objects, how often and in what order.
        QHash<char, quint64> offsets;
        offsets['d'] = quint64(list.size());
        list += hex("df10") + char(members);
        // One-byte references, a key and a value for each member. They name object 1, which is in
        // range in each of the tables.
        list += QByteArray(members * 2, '\x01');
        offsets['s'] = quint64(list.size());
        list += hex("516b");
        offsets['x'] = quint64(list.size());
        // Type 9 does not exist, whatever the low half says.
        list += hex("95");
        offsets['r'] = quint64(list.size());
        // 39 good references and a last one of 127, where the longest table has 12 entries.
        list += hex("af10") + char(members) + QByteArray(members - 1, '\x01') + char(0x7F);
        offsets['l'] = quint64(list.size());
        // After 0xdf the count should be an integer, but 0x55 is a string's marker.
        list += hex("df55");
        const quint64 tableAt = quint64(list.size());
        // The offsets are two bytes wide, as the trailer below states. Pieces a table does not
        // name stay in the bytes and add to the length that the member total is held against.
        for (const char code : table)
            list += bigEndian(offsets[code], 2);
        // The top is the string, so a read list need not be a keyed archive.
        list += QByteArray(6, '\0') + char(2) + char(1) + bigEndian(quint64(table.size()), 8) + bigEndian(0, 8) +
                bigEndian(tableAt, 8);
        QCOMPARE(failureOf(list), failure);
    }
};

VELM_TEST_APPLESS_MAIN(TestPlist)

#include "tst_plist.moc"

} // namespace tst_plist
