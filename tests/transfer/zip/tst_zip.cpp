/*
 * Runs a Python script that writes a set of archives and prints, as JSON, how zipfile reads some
 * of them, then holds velm::zip to that report and to fixed expectations. initTestCase has to
 * succeed first, because it fills the fixture folder and the report that the other tests read.
 * Archives are listed with entries, single entries are read with read, and extract writes into a
 * temporary folder made new for each test, so the fixtures stay unchanged. Failures come back as a
 * ZipError, which errorOf turns into a pair of kind and detail that can be compared. The safeName
 * tests need no archive and check the file-name rules directly.
 */
#include "tests/pythonoracle.h"
#include "transfer/zip/zip.h"
#include "tests/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_zip {

using velm::zip::Entry;
using velm::zip::Limits;
using velm::zip::ZipError;

namespace {

// Archives made by Python's zipfile; the damaged and hostile ones are zipfile's output with a few
// central-directory fields patched, the way a broken or malicious tool would write them.
const char *makeFixtures = R"PY(
import io, os, struct, sys, zipfile, random, json
out = sys.argv[1]
def path(name): return os.path.join(out, name)

def write(name, entries, compression=zipfile.ZIP_DEFLATED, stream=None):
    target = stream if stream is not None else open(path(name), 'wb')
    with zipfile.ZipFile(target, 'w', compression) as z:
        for entry in entries:
            if isinstance(entry, zipfile.ZipInfo):
                z.writestr(entry, entry.comment)
                continue
            n, data = entry[0], entry[1]
            z.writestr(n, data, compress_type=entry[2] if len(entry) > 2 else None)
    if stream is None:
        target.close()

def central(data):
    end = data.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack_from('<HII', data, end + 10)
    at, found = offset, []
    for _ in range(count):
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        found.append(at)
        at += 46 + n + e + c
    return found

def patch(name, index, offset, fmt, value):
    data = bytearray(open(path(name), 'rb').read())
    struct.pack_into(fmt, data, central(bytes(data))[index] + offset, value)
    open(path(name), 'wb').write(data)

rng = random.Random(7)
mixed = bytes(rng.getrandbits(8) for _ in range(150000)) + b'note text ' * 40000
write('plain.zip', [('a.txt', b'hello', zipfile.ZIP_STORED), ('dir/', b''), ('dir/b.bin', mixed),
                    ('empty.txt', b''), ('dir/sub/c.txt', b'deflated ' * 1000)])

class Unseekable(io.RawIOBase):
    def __init__(self): self.buffer = bytearray()
    def writable(self): return True
    def write(self, b): self.buffer += b; return len(b)
    def seekable(self): return False
    def tell(self): raise OSError('unseekable')
stream = Unseekable()
write('descriptors.zip', [('x.txt', b'streamed ' * 5000), ('y.txt', b'short', zipfile.ZIP_STORED)], stream=stream)
open(path('descriptors.zip'), 'wb').write(bytes(stream.buffer))

write('utf8.zip', [('Gr\u00fc\u00dfe/na\u00efve \u2713.txt', b'utf-8 name')])
write('cp437.zip', [('cafX.txt', b'old name')])
data = open(path('cp437.zip'), 'rb').read().replace(b'cafX.txt', b'caf\x82.txt')
open(path('cp437.zip'), 'wb').write(data)

write('badcrc.zip', [('good.txt', b'fine'), ('bad.txt', b'checked ' * 100)])
patch('badcrc.zip', 1, 16, '<I', 0x12345678)

write('encrypted.zip', [('secret.txt', b'not really secret')])
patch('encrypted.zip', 0, 8, '<H', 1)

write('bzip2.zip', [('b.txt', b'bzip2 data ' * 100, zipfile.ZIP_BZIP2)])

write('many.zip', [('f%d' % i, b'') for i in range(65536)])
write('zip64sizes.zip', [('big.txt', b'pretend')])
patch('zip64sizes.zip', 0, 24, '<I', 0xFFFFFFFF)

write('understated.zip', [('zeros.bin', bytes(20 * 1024 * 1024))])
patch('understated.zip', 0, 24, '<I', 1000)
write('overstated.zip', [('big.bin', bytes(1000))])

def hostile(name, entry):
    write(name, [('first.txt', b'written first?'), entry])
hostile('dotdot.zip', ('../evil.txt', b'x'))
hostile('dotdotdeep.zip', ('a/b/../../../evil.txt', b'x'))
hostile('backslashdotdot.zip', ('a\\..\\..\\evil.txt', b'x'))
hostile('dot.zip', ('./a.txt', b'x'))
hostile('absolute.zip', ('/tmp/evil.txt', b'x'))
hostile('backslashabsolute.zip', ('\\evil.txt', b'x'))
hostile('drive.zip', ('C:evil.txt', b'x'))
hostile('nul.zip', ('okX.txt', b'x'))
data = open(path('nul.zip'), 'rb').read().replace(b'okX.txt', b'ok\x00.txt')
open(path('nul.zip'), 'wb').write(data)
link = zipfile.ZipInfo('link')
link.external_attr = (0o120777 << 16)
link.create_system = 3
link.comment = b'/etc/passwd'
hostile('symlink.zip', link)
dosLink = zipfile.ZipInfo('doslink')
dosLink.external_attr = (0o120777 << 16)
dosLink.create_system = 0
dosLink.comment = b'..'
hostile('symlinkdos.zip', dosLink)

inner = open(path('plain.zip'), 'rb').read()
write('nested.zip', [('note.txt', b'outer'), ('archive/inner.zip', inner)])

write('names.zip', [('a.txt', b'one'), ('a.txt', b'two'), ('a?.txt', b'q'), ('a_.txt', b'u'), ('CON', b'c'),
                    ('prn.txt.bak', b'p'), ('notes.', b'n'), ('x/ab:c', b'colon'), ('sp/trailing. .', b't'),
                    ('README', b'r'), ('.profile', b'dot')])

write('empty.zip', [])
write('sized.zip', [('a', b'1' * 10), ('b', b'2' * 20), ('c', b'3' * 30)])
data = open(path('plain.zip'), 'rb').read()
open(path('cutend.zip'), 'wb').write(data[:-12])
open(path('noend.zip'), 'wb').write(bytes(rng.getrandbits(8) for _ in range(70000)).replace(b'PK\x05\x06', b'PK\x05\x07'))
for n in (0, 1, 21):
    open(path('short%d.zip' % n), 'wb').write(b'PK\x05\x06'[:n] + bytes(max(0, n - 4)))

# Overlapping entries: two hundred directory records that all point at one 1 MiB kernel (the
# inflated whole would be 200 MiB), and a second entry whose data starts inside the first one's.
write('overlap.zip', [('kernel.bin', bytes(1 << 20))])
data = open(path('overlap.zip'), 'rb').read()
end = data.rindex(b'PK\x05\x06')
count, size, offset = struct.unpack_from('<HII', data, end + 10)
record = data[offset:offset + size]
records = [record] + [record[:46] + ('k%09d' % i).encode() + record[56:] for i in range(199)]
directory = b''.join(records)
tail = bytearray(data[end:])
struct.pack_into('<HHII', tail, 8, len(records), len(records), len(directory), offset)
open(path('overlap.zip'), 'wb').write(data[:offset] + directory + bytes(tail))
write('overlapinside.zip', [('a.bin', b'a' * 4000, zipfile.ZIP_STORED), ('b.bin', b'b' * 10, zipfile.ZIP_STORED)])
patch('overlapinside.zip', 1, 42, '<I', 100)

def refusedByZipfile(name):
    try:
        with zipfile.ZipFile(path(name)) as z:
            for info in z.infolist():
                z.read(info)
        return False
    except Exception:
        return True

import subprocess
outside = {name: {'zipfile': refusedByZipfile(name),
                  'unzip': subprocess.run(['unzip', '-tqq', path(name)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode != 0}
           for name in ('overlap.zip', 'overlapinside.zip')}

report = {'refusedOutside': outside}
for name in ('plain.zip', 'descriptors.zip', 'utf8.zip', 'cp437.zip', 'nested.zip', 'names.zip', 'empty.zip'):
    with zipfile.ZipFile(path(name)) as z:
        report[name] = [{'name': i.filename, 'raw': i.orig_filename.encode('cp437' if not i.flag_bits & 0x800 else 'utf-8').decode('latin-1'),
                         'size': i.file_size, 'compressed': i.compress_size, 'crc': i.CRC, 'method': i.compress_type,
                         'flags': i.flag_bits, 'data': z.read(i).hex()} for i in z.infolist()]
print(json.dumps(report))
)PY";

// The cast comes before the shift so that the constant is 64 bits wide. The limits below multiply
// it by 4, and 4 * 2^30 = 4294967296 doesn't fit in a 32-bit int.
constexpr qint64 gib = qint64(1) << 30;
// The values are the number of entries, the bytes in all and the bytes in one entry, in that
// order.
const Limits standardLimits{5000, 4 * gib, gib};
// many.zip holds 65536 entries. A limit above that keeps the entry count from being a second
// reason to refuse it, so the Zip64 answer is what gets tested.
const Limits manyEntries{70000, 4 * gib, gib};

// Hidden is needed to see names such as .profile, and System to see links whose target doesn't
// exist. Links to folders aren't followed, so files reached through one aren't listed. The
// iterator promises no order, hence the sort before lists are compared.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The marker keeps a file that can't be opened apart from an empty one, and it shows up readably
// in a failed comparison.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

} // namespace

class ZipTest : public QObject {
    Q_OBJECT

    QTemporaryDir fixtures;
    // What the script printed: for each reported archive name an array of its entries in directory
    // order, and under refusedOutside the verdicts of zipfile and unzip on the two overlapping
    // archives.
    QJsonObject oracle;

    QString fixture(const char *name) const { return fixtures.filePath(QString::fromLatin1(name)); }

    // The error a call throws, as kind and detail; kind -1 when it throws none.
    template <typename Call> static std::pair<int, QString> errorOf(Call call)
    {
        // Only ZipError is turned into a pair; another exception type passes through and fails the
        // test.
        try {
            call();
        } catch (const ZipError &error) {
            // Checks on every caught error that what() and detail() carry the same text. A
            // mismatch returns a detail of its own, so the caller's comparison fails and says why.
            if (QString::fromUtf8(error.what()) != error.detail())
                return {-2, QStringLiteral("what() differs from the detail")};
            return {error.kind(), error.detail()};
        }
        return {-1, QString()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(fixtures.isValid());
        // The script gets the folder as its one argument and writes the archives there. It also
        // runs unzip, which must be installed: a missing program raises in Python before the
        // report is printed.
        const velm::testing::PythonRun run =
            velm::testing::runPython(QString::fromUtf8(makeFixtures), {fixtures.path()});
        QVERIFY2(run.ok, qPrintable(run.error));
        oracle = QJsonDocument::fromJson(run.output).object();
        // Output that isn't a JSON object parses to an empty one. Stopping here keeps the later
        // tests from comparing against missing values.
        QVERIFY(!oracle.isEmpty());
    }

    // Listing and reading against zipfile's view of the same archives.
    void matchesZipfile_data()
    {
        QTest::addColumn<QString>("archive");
        for (const char *name :
             {"plain.zip", "descriptors.zip", "utf8.zip", "cp437.zip", "nested.zip", "empty.zip"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void matchesZipfile()
    {
        QFETCH(QString, archive);
        const QJsonArray expected = oracle.value(archive).toArray();
        const QList<Entry> listed = velm::zip::entries(fixtures.filePath(archive), standardLimits);
        QCOMPARE(listed.size(), expected.size());
        // Entries are paired by position, so this also checks that the listing keeps the order of
        // the archive's directory.
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QJsonObject want = expected.at(i).toObject();
            const Entry &entry = listed.at(i);
            // Names that are not valid UTF-8 are read as Latin-1, where zipfile reads CP437.
            const QString raw = want.value(QLatin1String("raw")).toString();
            // The script passes the name's bytes on as Latin-1 text, so toLatin1 gives back
            // exactly the stored bytes. For cp437.zip these hold a lone 0x82, which isn't valid
            // UTF-8, so the raw text is expected; the names in utf8.zip are valid and zipfile's
            // own reading is expected.
            const QString name = QByteArrayView(raw.toLatin1()).isValidUtf8()
                                     ? want.value(QLatin1String("name")).toString()
                                     : raw;
            QCOMPARE(entry.name, name);
            QCOMPARE(entry.size, want.value(QLatin1String("size")).toInteger());
            QCOMPARE(entry.compressedSize, want.value(QLatin1String("compressed")).toInteger());
            QCOMPARE(qint64(entry.crc32), want.value(QLatin1String("crc")).toInteger());
            QCOMPARE(int(entry.compressionMethod), want.value(QLatin1String("method")).toInt());
            QCOMPARE(int(entry.flags), want.value(QLatin1String("flags")).toInt());
            if (!entry.isFolder()) {
                const QByteArray bytes = velm::zip::read(fixtures.filePath(archive), entry, gib);
                // The contents travel as hex because JSON can't hold arbitrary bytes; toHex and
                // Python's hex both write lower-case digits.
                QCOMPARE(bytes.toHex(), want.value(QLatin1String("data")).toString().toLatin1());
            }
        }
    }

    void cp437NameReadAsLatin1()
    {
        const QList<Entry> listed = velm::zip::entries(fixture("cp437.zip"), standardLimits);
        QCOMPARE(listed.size(), 1);
        // Byte 0x82 becomes U+0082 when read as Latin-1. In CP437 the same byte is an accented e,
        // which is what zipfile reports.
        QCOMPARE(listed.first().name, QStringLiteral("caf\u0082.txt"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        // The archive's name doubles as the row's name, so a failure says which fixture it was.
        const auto row = [](const char *name, int kind, const char *detail) {
            QTest::newRow(name) << QString::fromLatin1(name) << kind << QString::fromLatin1(detail);
        };
        // The script makes no missing.zip, so this row covers a file that can't be opened.
        row("missing.zip", ZipError::notAZip, "unreadable");
        // An end record takes at least 22 bytes. These files have 0, 1 and 21: nothing, a single
        // P, and the full signature followed by 17 zero bytes, one byte short of a record.
        row("short0.zip", ZipError::notAZip, "not a zip");
        row("short1.zip", ZipError::notAZip, "not a zip");
        row("short21.zip", ZipError::notAZip, "not a zip");
        // 70000 random bytes in which any end signature was altered. That is longer than the 65557
        // bytes an end record with the longest comment can take, so a search from the back finds
        // nothing.
        row("noend.zip", ZipError::notAZip, "not a zip");
        // plain.zip without its last 12 bytes. Ten bytes of the end record remain, signature
        // included, so the file is recognised as a zip and reported as truncated.
        row("cutend.zip", ZipError::damaged, "truncated");
        // 65536 entries are one more than the end record's 16-bit count can hold, so the archive
        // needs the Zip64 form.
        row("many.zip", ZipError::unsupported, "Zip64");
        // A size field of 0xFFFFFFFF is the format's sign that the real size is in a Zip64 field.
        row("zip64sizes.zip", ZipError::unsupported, "Zip64");
        row("dotdot.zip", ZipError::unsafeName, "a relative path out");
        // Goes down two folders and up three, so it ends one level above the target although it
        // starts with an ordinary name.
        row("dotdotdeep.zip", ZipError::unsafeName, "a relative path out");
        // Backslashes count as separators here, on any platform; otherwise this would pass as one
        // odd file name.
        row("backslashdotdot.zip", ZipError::unsafeName, "a relative path out");
        // ./a.txt stays inside the target, but a dot segment is refused like a double dot and with
        // the same detail.
        row("dot.zip", ZipError::unsafeName, "a relative path out");
        row("absolute.zip", ZipError::unsafeName, "an absolute path");
        row("backslashabsolute.zip", ZipError::unsafeName, "an absolute path");
        // C:evil.txt has no separator at all, so the check for a leading slash or backslash
        // wouldn't stop it.
        row("drive.zip", ZipError::unsafeName, "a drive letter");
        row("nul.zip", ZipError::unsafeName, "a name with NUL");
        // Both link fixtures keep a Unix link mode in the upper 16 bits of the external
        // attributes. One names Unix as its creator and the other DOS, so the mode has to count
        // whatever system the entry claims.
        row("symlink.zip", ZipError::unsafeName, "a symbolic link");
        row("symlinkdos.zip", ZipError::unsafeName, "a symbolic link");
        // Two hundred records share one local header. Their 1 MiB each adds up to 200 MiB, well
        // under the 4 GiB total, and 200 entries are under the 5000 allowed, so neither limit
        // would stop this archive.
        row("overlap.zip", ZipError::damaged, "overlapping entries");
        // The second entry's offset is patched to 100, which falls among the 4000 stored bytes of
        // the first.
        row("overlapinside.zip", ZipError::damaged, "overlapping entries");
    }
    // Refused while listing, so extraction writes nothing at all, not even the harmless first entry.
    void refusals()
    {
        QFETCH(QString, archive);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const QString path = fixtures.filePath(archive);
        const Limits limits = archive == QLatin1String("many.zip") ? manyEntries : standardLimits;
        QCOMPARE(errorOf([&] { velm::zip::entries(path, limits); }), std::make_pair(kind, detail));
        QTemporaryDir target;
        // Extraction goes one level below the temporary folder. A name such as ../evil.txt would
        // then land in the temporary folder itself, where the check below still sees it.
        QCOMPARE(errorOf([&] { velm::zip::extract(path, target.filePath(QStringLiteral("out")), limits); }),
                 std::make_pair(kind, detail));
        QVERIFY(filesUnder(target.path()).isEmpty());
    }

    // The other readers refuse them too.
    void overlapsRefusedOutside()
    {
        const QJsonObject outside = oracle.value(QLatin1String("refusedOutside")).toObject();
        for (const QString &name : {QStringLiteral("overlap.zip"), QStringLiteral("overlapinside.zip")}) {
            // True means that unzip's own test of the archive ended with a non-zero exit code.
            QVERIFY2(outside.value(name).toObject().value(QLatin1String("unzip")).toBool(), qPrintable(name));
        }
        // For zipfile the verdict is required on overlap.zip alone; on overlapinside.zip the test
        // relies on unzip.
        QVERIFY(outside.value(QLatin1String("overlap.zip")).toObject().value(QLatin1String("zipfile")).toBool());
    }

    // A folder link already in the target would carry every file below it out of the target.
    void folderLinkInTarget()
    {
        QTemporaryDir target;
        QTemporaryDir elsewhere;
        // The link takes the name of the folder entry dir/ in plain.zip, so extraction meets it
        // where it needs a real folder.
        QVERIFY(QFile::link(elsewhere.path(), target.filePath(QStringLiteral("dir"))));
        QCOMPARE(errorOf([&] { velm::zip::extract(fixture("plain.zip"), target.path(), standardLimits); }),
                 std::make_pair(int(ZipError::damaged), QStringLiteral("couldn't make a folder")));
        // An empty folder here shows that nothing was written through the link, and the next check
        // that the link wasn't replaced by a folder. a.txt comes before dir/ in the archive, so
        // the test makes no claim about the target's own files.
        QVERIFY(filesUnder(elsewhere.path()).isEmpty());
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("dir"))).isSymLink());
    }

    void limits_data()
    {
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<qint64>("maxTotal");
        QTest::addColumn<qint64>("maxEntry");
        QTest::addColumn<QString>("detail");
        // sized.zip has three entries of 10, 20 and 30 bytes: 60 in all, 30 at most. Reaching a
        // limit exactly is allowed, and each later row lowers one limit by one so that only this
        // limit is broken.
        QTest::newRow("exactly at every limit") << 3 << qint64(60) << qint64(30) << QString();
        QTest::newRow("one entry too many")
            << 2 << qint64(60) << qint64(30) << QStringLiteral("too many entries");
        QTest::newRow("one byte too many in all")
            << 3 << qint64(59) << qint64(30) << QStringLiteral("too large");
        QTest::newRow("one entry one byte too large")
            << 3 << qint64(60) << qint64(29) << QStringLiteral("too large");
    }
    void limits()
    {
        QFETCH(int, maxEntries);
        QFETCH(qint64, maxTotal);
        QFETCH(qint64, maxEntry);
        QFETCH(QString, detail);
        const Limits limits{maxEntries, maxTotal, maxEntry};
        // A failing QCOMPARE returns from the lambda, not from the test. The failure is still
        // recorded, and errorOf then reports that nothing was thrown.
        const auto [kind, text] =
            errorOf([&] { QCOMPARE(velm::zip::entries(fixture("sized.zip"), limits).size(), 3); });
        QCOMPARE(text, detail);
        // An empty detail marks the row that must succeed, for which errorOf gives -1.
        QCOMPARE(kind, detail.isEmpty() ? -1 : int(ZipError::overLimits));
    }

    void readingRefusals_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("entry");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        // The entry column is an index into the listing. These archives all list without error;
        // the refusal comes when the entry is read.
        QTest::newRow("bzip2") << "bzip2.zip" << 0 << gib << int(ZipError::unsupported)
                               << QStringLiteral("compression method 12");
        // Just the flag bit in the directory is set and the data is plain, so the refusal has to
        // come from the listed flags.
        QTest::newRow("encrypted") << "encrypted.zip" << 0 << gib << int(ZipError::unsupported)
                                   << QStringLiteral("password-protected entries");
        // The wrong checksum is written to the directory only, while the entry's local header
        // keeps the right one. The row passes because the data is checked against the directory's
        // value.
        QTest::newRow("bad checksum")
            << "badcrc.zip" << 1 << gib << int(ZipError::damaged) << QStringLiteral("checksum");
        // 20 MiB of zeros declared as 1000 bytes.
        QTest::newRow("understated size") << "understated.zip" << 0 << gib << int(ZipError::damaged)
                                          << QStringLiteral("larger than declared");
        QTest::newRow("overstated size")
            << "overstated.zip" << 0 << gib << int(ZipError::damaged) << QStringLiteral("checksum");
        // Entry 2 is dir/b.bin with 150000 + 400000 = 550000 bytes, far over the 1000 that the
        // caller allows. The archive is in order, so the kind is overLimits and not damaged.
        QTest::newRow("over the caller's maximum")
            << "plain.zip" << 2 << qint64(1000) << int(ZipError::overLimits) << QStringLiteral("too large");
    }
    void readingRefusals()
    {
        QFETCH(QString, archive);
        QFETCH(int, entry);
        QFETCH(qint64, maxBytes);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const QString path = fixtures.filePath(archive);
        QList<Entry> listed = velm::zip::entries(path, standardLimits);
        // Changes the listed entry and not the file, so read has to work from the entry it is
        // handed. The data ends at 1000 bytes where 1010 are now promised, and this is reported as
        // a checksum error.
        if (archive == QLatin1String("overstated.zip"))
            listed[0].size += 10; // a directory that promises more than the data holds
        QCOMPARE(errorOf([&] { velm::zip::read(path, listed.at(entry), maxBytes); }),
                 std::make_pair(kind, detail));
    }

    void extractsEverything()
    {
        QTemporaryDir target;
        // Neither of these two folders exists yet, so extract has to create the whole path.
        const QString out = target.filePath(QStringLiteral("new/deeper"));
        const velm::zip::Extracted extracted = velm::zip::extract(fixture("plain.zip"), out, standardLimits);
        const QJsonArray expected = oracle.value(QLatin1String("plain.zip")).toArray();
        qint64 bytes = 0;
        QStringList files;
        for (const QJsonValue &value : expected) {
            const QJsonObject entry = value.toObject();
            const QString name = entry.value(QLatin1String("name")).toString();
            // Folder entries end in a slash. They must exist as folders but count towards neither
            // the files nor the bytes.
            if (name.endsWith(QLatin1Char('/'))) {
                QVERIFY(QFileInfo(QDir(out).filePath(name)).isDir());
                continue;
            }
            files.append(name);
            bytes += entry.value(QLatin1String("size")).toInteger();
            QCOMPARE(contents(QDir(out).filePath(name)).toHex(),
                     entry.value(QLatin1String("data")).toString().toLatin1());
        }
        files.sort();
        // Equal lists mean that nothing is missing and nothing extra was left behind.
        QCOMPARE(filesUnder(out), files);
        QCOMPARE(extracted.files, files.size());
        // For plain.zip this is 5 + 550000 + 0 + 9000 = 559005 bytes in four files; the empty file
        // counts as a file.
        QCOMPARE(extracted.bytes, bytes);
    }

    void emptyArchive()
    {
        QTemporaryDir target;
        const velm::zip::Extracted extracted =
            velm::zip::extract(fixture("empty.zip"), target.path(), standardLimits);
        // The archive is only an end record. That is a valid zip with nothing in it, so no error
        // is expected.
        QCOMPARE(extracted.files, 0);
        QCOMPARE(extracted.bytes, 0);
        QVERIFY(velm::zip::entries(fixture("empty.zip"), standardLimits).isEmpty());
    }

    // An archive inside an archive is written as a plain file; whether to open it is the caller's.
    void nestedArchiveStaysAFile()
    {
        QTemporaryDir target;
        velm::zip::extract(fixture("nested.zip"), target.path(), standardLimits);
        const QString inner = target.filePath(QStringLiteral("archive/inner.zip"));
        QCOMPARE(contents(inner), contents(fixture("plain.zip")));
        // The extracted copy can be listed like any other archive, which is what a caller who
        // wants to go further would do.
        QCOMPARE(velm::zip::entries(inner, standardLimits).size(),
                 oracle.value(QLatin1String("plain.zip")).toArray().size());
    }

    void neverOverwrites()
    {
        QTemporaryDir target;
        QFile existing(target.filePath(QStringLiteral("a.txt")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        // A link with a missing target counts as absent for a plain existence test, and opening it
        // for writing would create the file it points to. It has to count as a taken name.
        QFile::link(QStringLiteral("/nonexistent/target"), target.filePath(QStringLiteral("README")));

        const velm::zip::Extracted extracted =
            velm::zip::extract(fixture("names.zip"), target.path(), standardLimits);
        QCOMPARE(contents(target.filePath(QStringLiteral("a.txt"))), QByteArray("mine"));
        // The name a.txt is taken, so the archive's first a.txt gets the number 2. The archive's
        // second a.txt isn't given a number of its own.
        QCOMPARE(contents(target.filePath(QStringLiteral("a 2.txt"))), QByteArray("one"));
        // a?.txt becomes a_.txt once its question mark is replaced. The archive's own a_.txt then
        // finds that name taken and is written as "a_ 2.txt": two different entries that end up
        // with one name are both kept.
        QCOMPARE(contents(target.filePath(QStringLiteral("a_.txt"))), QByteArray("q"));
        QCOMPARE(contents(target.filePath(QStringLiteral("a_ 2.txt"))), QByteArray("u"));
        QCOMPARE(contents(target.filePath(QStringLiteral("_CON"))), QByteArray("c"));
        QCOMPARE(contents(target.filePath(QStringLiteral("_prn.txt.bak"))), QByteArray("p"));
        QCOMPARE(contents(target.filePath(QStringLiteral("notes_"))), QByteArray("n"));
        QCOMPARE(contents(target.filePath(QStringLiteral("x/ab_c"))), QByteArray("colon"));
        // The dot, space and dot at the end of the name turn into one underscore each.
        QCOMPARE(contents(target.filePath(QStringLiteral("sp/trailing___"))), QByteArray("t"));
        QCOMPARE(contents(target.filePath(QStringLiteral("README 2"))), QByteArray("r"));
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("README"))).isSymLink());
        QCOMPARE(contents(target.filePath(QStringLiteral(".profile"))), QByteArray("dot"));
        // The archive has eleven entries.
        QCOMPARE(extracted.files, 10);                  // the second a.txt is skipped
        QCOMPARE(filesUnder(target.path()).size(), 12); // with a.txt and the link that were there
    }

    void numberedNamesRunOut()
    {
        QTemporaryDir target;
        // Takes a.txt and then "a 2.txt" up to "a 999.txt", every name that numbering tries. There
        // is no "a 1.txt", since the plain name counts as the first.
        for (int n = 1; n <= 999; ++n) {
            QFile file(target.filePath(n == 1 ? QStringLiteral("a.txt") : QStringLiteral("a %1.txt").arg(n)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // With no free name left, extraction fails instead of overwriting a file, and the detail
        // gives the entry's own name and not a numbered one.
        QCOMPARE(errorOf([&] { velm::zip::extract(fixture("names.zip"), target.path(), standardLimits); }),
                 std::make_pair(int(ZipError::damaged), QStringLiteral("couldn't write a.txt")));
    }

    // The file is written before its checksum can be known; the error still reaches the caller.
    void badChecksumAfterWriting()
    {
        QTemporaryDir target;
        QCOMPARE(errorOf([&] { velm::zip::extract(fixture("badcrc.zip"), target.path(), standardLimits); }),
                 std::make_pair(int(ZipError::damaged), QStringLiteral("checksum")));
        // good.txt comes first in the archive and stays complete; an error in a later entry
        // doesn't undo what was written before it.
        QCOMPARE(contents(target.filePath(QStringLiteral("good.txt"))), QByteArray("fine"));
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("bad.txt"))));
    }

    // A directory that understates a deflated entry is stopped at the first chunk past the
    // declaration, not after inflating all of it.
    void understatedSizeStopsEarly()
    {
        QTemporaryDir target;
        QCOMPARE(
            errorOf([&] { velm::zip::extract(fixture("understated.zip"), target.path(), standardLimits); }),
            std::make_pair(int(ZipError::damaged), QStringLiteral("larger than declared")));
        // The data inflates to 20 MiB and the directory says 1000 bytes. No more than the declared
        // size may reach the disk, though the file may be shorter.
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("zeros.bin"))).size() <= 1000);
    }

    void extractionBudgetIsTheTotal()
    {
        QTemporaryDir target;
        // 60 bytes declared in all: the last entry no longer fits a budget of 59.
        const Limits tight{3, 59, 30};
        QCOMPARE(errorOf([&] { velm::zip::extract(fixture("sized.zip"), target.path(), tight); }).second,
                 QStringLiteral("too large"));
        QVERIFY(filesUnder(target.path()).isEmpty()); // refused while listing, before any write
    }

    void unwritableTarget()
    {
        QTemporaryDir target;
        // An ordinary file stands where the path needs a folder, so creating file/out fails
        // whatever rights the user running the test has.
        QFile blocker(target.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(errorOf([&] {
                     velm::zip::extract(fixture("plain.zip"), target.filePath(QStringLiteral("file/out")),
                                        standardLimits);
                 }),
                 std::make_pair(int(ZipError::damaged), QStringLiteral("couldn't make the folder")));
    }

    void safeName_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
        // Characters are replaced one for one, so the length stays the same and neighbouring
        // letters don't run together.
        QTest::newRow("forbidden characters")
            << QStringLiteral("a<b>c:d\"e|f?g*h") << QStringLiteral("a_b_c_d_e_f_g_h");
        QTest::newRow("control characters") << QStringLiteral("\x01x\ty\x1F") << QStringLiteral("_x_y_");
        QTest::newRow("trailing dot") << QStringLiteral("file.") << QStringLiteral("file_");
        QTest::newRow("trailing dots and spaces") << QStringLiteral("a. .") << QStringLiteral("a___");
        // Both dots are trailing dots and are replaced, so the result can't mean the parent
        // folder.
        QTest::newRow("only dots") << QStringLiteral("..") << QStringLiteral("__");
        // An empty segment would leave no file name at all, so it becomes a single underscore.
        QTest::newRow("empty") << QString() << QStringLiteral("_");
        // A device name is matched without regard to case and with its extension ignored. The
        // underscore goes in front and the rest keeps its spelling.
        QTest::newRow("device with extension") << QStringLiteral("con.txt") << QStringLiteral("_con.txt");
        // The space before the dot is ignored when matching but kept in the result.
        QTest::newRow("device with space") << QStringLiteral("Aux .log") << QStringLiteral("_Aux .log");
        // The part before the first dot decides: cutting at the last dot would leave prn.txt,
        // which matches no device.
        QTest::newRow("two extensions") << QStringLiteral("prn.txt.bak") << QStringLiteral("_prn.txt.bak");
        // One digit makes a device name, two don't. The rows below show that 0 and 9 both count,
        // and so does a superscript digit.
        QTest::newRow("COM10 is not a device") << QStringLiteral("COM10") << QStringLiteral("COM10");
        QTest::newRow("COM0") << QStringLiteral("com0") << QStringLiteral("_com0");
        QTest::newRow("LPT9") << QStringLiteral("LPT9.x") << QStringLiteral("_LPT9.x");
        QTest::newRow("superscript digit") << QStringLiteral("COM\u00B9") << QStringLiteral("_COM\u00B9");
        QTest::newRow("console input") << QStringLiteral("conin$") << QStringLiteral("_conin$");
        QTest::newRow("console output") << QStringLiteral("CONOUT$.txt") << QStringLiteral("_CONOUT$.txt");
        // The whole part before the dot must match, so a name that merely contains "con" is left
        // alone.
        QTest::newRow("device inside a name") << QStringLiteral("icon.png") << QStringLiteral("icon.png");
        QTest::newRow("hidden file") << QStringLiteral(".profile") << QStringLiteral(".profile");
    }
    void safeName()
    {
        QFETCH(QString, segment);
        QFETCH(QString, expected);
        QCOMPARE(velm::zip::safeName(segment), expected);
    }
};

VELM_TEST_GUILESS_MAIN(ZipTest)

#include "tst_zip.moc"

} // namespace tst_zip
