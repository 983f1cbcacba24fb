// Evernote exports read in one streaming pass. The files come from make_enex.py, which writes them
// as the export DTD lays them out and says what they hold, with hashlib's MD5s and the times of
// Python's datetime and zoneinfo.
#include "document/blockconversion.h"
#include "document/parse.h"
#include "importing/enex/noteblocks.h"
#include "importing/enex/reader.h"
#include "tests/pythonoracle.h"
#include "tests/residentmemory.h"
#include "tests/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <thread>

namespace tst_enexreader {

using namespace velm::enex;

namespace {

// An export written by make_enex.py and the JSON object the script printed about it. The object is
// empty when the script printed no JSON object, so most tests that use one check for that before
// comparing.
struct Made {
    QString path;
    QJsonObject expect;
};

// A null member and a missing one both give nullopt, while an empty string in the JSON stays a
// value.
std::optional<QString> asOptional(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() ? std::nullopt : std::optional<QString>(value.toString());
}

// JSON numbers are doubles here. Times in milliseconds, such as 1706745599000 for
// 2024-01-31T23:59:59Z, lie far below 2^53, so the conversion loses nothing.
std::optional<qint64> msOf(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() ? std::nullopt : std::optional<qint64>(qint64(value.toDouble()));
}

// A file that can't be opened gives an empty array, which matches no real digest, so a missing
// file shows up as a failed comparison.
QByteArray md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// The text of the one CDATA section of a document, as the XML reader hands it over.
QString cdataText(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QString text;
    while (!reader.atEnd()) {
        // The text may arrive in several tokens, for instance when the filter has split a section
        // in two, so the pieces are joined.
        if (reader.readNext() == QXmlStreamReader::Characters)
            text += reader.text();
    }
    // An XML error comes back as text, so malformed output fails the caller's comparison and shows
    // the reason there.
    return reader.hasError() ? QStringLiteral("error: ") + reader.errorString() : text;
}

// The document through one input filter, chunk bytes at a time.
QByteArray filteredInChunks(const QByteArray &xml, qsizetype chunk, bool spans = true)
{
    // The same filter object takes all the chunks, since a section, a tag or a UTF-8 sequence may
    // begin in one chunk and end in the next. With 10 bytes and a chunk of 4 it is called with 4,
    // 4 and 2 bytes. The chunk must be at least 1, or the loop would not move on.
    InputFilter filter(spans);
    QByteArray out;
    for (qsizetype at = 0; at < xml.size(); at += chunk)
        out += filter.filter(xml.mid(at, chunk));
    return out;
}

// The peak resident memory of this process so far (VmHWM), in bytes; 0 when unknown.
qint64 peakResidentBytes()
{
    return velm::testing::statusBytes("VmHWM");
}

} // namespace

// The tests share one temporary folder and keep apart by name: an export and the folder for its
// files are named after the case, so a count of files on disk is not disturbed by another test.
class TestEnexReader : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Runs the script through runpy as if from the command line: sys.argv is rebuilt with the
    // script's name first, followed by the case name and the path to write. A failed run just logs
    // a warning here; the test fails when it finds the expectation empty or the values different.
    Made make(const QString &name)
    {
        const QString path = dir.filePath(name + QStringLiteral(".enex"));
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral("import runpy, sys; sys.argv = ['make_enex.py'] + sys.argv[1:]; "
                           "runpy.run_path(%1, run_name='__main__')")
                .arg(QStringLiteral("'" VELMORA_MAKE_ENEX "'")),
            {name, path});
        if (!run.ok)
            qWarning().noquote() << run.error;
        return {path, QJsonDocument::fromJson(run.output).object()};
    }

    // Gives a path and creates nothing. The tests don't create the folder either, so read() has to
    // make it when it stores a file.
    QString folderFor(const QString &name) const { return dir.filePath(name + QStringLiteral("-files")); }

private slots:
    // The streaming form hands over each note before the next one's files are decoded, and the
    // same notes, in the same order, as the form that returns them all.
    void notesAreHandedOverOneAtATime()
    {
        const Made made = make(QStringLiteral("stream"));
        QVERIFY(!made.expect.isEmpty());
        const QJsonArray md5s = made.expect.value("md5s").toArray();
        const QString folder = folderFor(QStringLiteral("stream"));
        // Finds the files by content rather than by name. The list is sorted because a directory
        // iterator promises no order, and the lists it is compared with are sorted for the same
        // reason.
        const auto filesIn = [&folder] {
            QStringList found;
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(QString::fromLatin1(md5Of(it.next())));
            found.sort();
            return found;
        };
        QStringList titles;
        QList<QStringList> seen;
        const ReadResult result = read(made.path, folder, 262144000, 67108864, [&](Note &&note) {
            titles.append(note.title);
            QStringList own;
            for (const Resource &resource : note.resources)
                own.append(resource.md5);
            own.sort();
            // Only this note's files are on disk: the earlier ones were removed below.
            seen.append(filesIn());
            QCOMPARE(filesIn(), own);
            // Deleting the files before returning makes the next call a real check: its folder
            // listing can match just its own note's files if nothing was left over and nothing was
            // decoded ahead.
            for (const Resource &resource : note.resources)
                QVERIFY(QFile::remove(resource.path));
        });
        QCOMPARE(int(result.status), 0);
        QVERIFY(result.complete);
        // With a callback the notes go there alone, and the result carries the status without
        // them.
        QVERIFY(result.notes.empty());
        QCOMPARE(titles, (QStringList{"Note 1", "Note 2", "Note 3"}));
        for (int i = 0; i < md5s.size(); ++i) {
            QStringList wanted;
            for (const QJsonValue &md5 : md5s.at(i).toArray())
                wanted.append(md5.toString());
            wanted.sort();
            // value() gives an empty list past the end, so a note that was not handed over fails
            // the comparison instead of indexing out of range.
            QCOMPARE(seen.value(i), wanted);
        }

        // A second folder keeps these files apart from those of the streamed read.
        const ReadResult whole = read(made.path, folderFor(QStringLiteral("stream-whole")), 262144000, 67108864);
        QStringList wholeTitles;
        for (const Note &note : whole.notes)
            wholeTitles.append(note.title);
        QCOMPARE(wholeTitles, titles);
        QCOMPARE(whole.complete, result.complete);
    }

    void wholeExport()
    {
        const Made made = make(QStringLiteral("basic"));
        QVERIFY(!made.expect.isEmpty());
        const QString folder = folderFor(QStringLiteral("basic"));
        const ReadResult result = read(made.path, folder, 262144000, 67108864);
        QCOMPARE(int(result.status), 0);
        QVERIFY(result.complete);
        QVERIFY(result.message.isEmpty());
        const QJsonArray notes = made.expect.value("notes").toArray();
        // The sizes are compared first because the loop indexes both lists with the same counter,
        // and a failed QCOMPARE leaves the function before that.
        QCOMPARE(result.notes.size(), std::size_t(notes.size()));
        for (std::size_t n = 0; n < result.notes.size(); ++n) {
            const Note &note = result.notes[n];
            const QJsonObject want = notes.at(qsizetype(n)).toObject();
            QCOMPARE(note.title, want.value("title").toString());
            QCOMPARE(note.created, msOf(want.value("created")));
            QCOMPARE(note.updated, msOf(want.value("updated")));
            QStringList tags;
            for (const QJsonValue &tag : want.value("tags").toArray())
                tags.append(tag.toString());
            QCOMPARE(note.tags, tags);
            QCOMPARE(note.sourceUrl, asOptional(want.value("sourceUrl")));
            // Qt treats a missing member as undefined, not null, so for a note without coordinates
            // the script has to write an explicit null.
            QCOMPARE(note.latitude.has_value(), !want.value("latitude").isNull());
            QCOMPARE(note.longitude.has_value(), !want.value("longitude").isNull());
            // QCOMPARE on doubles allows a tiny relative difference, so a coordinate need not
            // survive the trip through text to the last bit.
            if (note.latitude)
                QCOMPARE(*note.latitude, want.value("latitude").toDouble());
            if (note.longitude)
                QCOMPARE(*note.longitude, want.value("longitude").toDouble());
            // A location needs both coordinates.
            QCOMPARE(note.location(0).has_value(), note.latitude && note.longitude);
            QVERIFY(note.content.contains(QStringLiteral("<en-note>")));
            QVERIFY(!note.contentTooLarge);

            const QJsonArray resources = want.value("resources").toArray();
            QCOMPARE(note.resources.size(), std::size_t(resources.size()));
            for (std::size_t r = 0; r < note.resources.size(); ++r) {
                const Resource &resource = note.resources[r];
                const QJsonObject wanted = resources.at(qsizetype(r)).toObject();
                QCOMPARE(resource.md5, wanted.value("md5").toString());
                QCOMPARE(resource.size, qint64(wanted.value("size").toInt()));
                QCOMPARE(resource.mime, wanted.value("mime").toString());
                QCOMPARE(resource.fileName, asOptional(wanted.value("fileName")));
                // The name on disk is checked apart from the name in the export: the latter may be
                // absent, while a stored file has a name in any case.
                QCOMPARE(QFileInfo(resource.path).fileName(), wanted.value("storedName").toString());
                // The file holds what the export encoded, and it lies inside the folder given.
                QCOMPARE(QString::fromLatin1(md5Of(resource.path)), resource.md5);
                // Canonical paths resolve ".." and symbolic links, so a name that climbs out of
                // the folder is caught. The added slash matters too: without it a sibling such as
                // "basic-files-2" would pass as lying inside "basic-files".
                QVERIFY(QFileInfo(resource.path).canonicalFilePath().startsWith(
                    QFileInfo(folder).canonicalFilePath() + QLatin1Char('/')));
            }
            QStringList notImported;
            for (const QJsonValue &name : want.value("notImported").toArray())
                notImported.append(name.toString());
            QCOMPARE(note.notImported, notImported);

            const QJsonArray tasks = want.value("tasks").toArray();
            QCOMPARE(note.tasks.size(), std::size_t(tasks.size()));
            for (std::size_t t = 0; t < note.tasks.size(); ++t) {
                const Task &task = note.tasks[t];
                const QJsonObject wanted = tasks.at(qsizetype(t)).toObject();
                QCOMPARE(task.title, wanted.value("title").toString());
                QCOMPARE(task.completed, wanted.value("completed").toBool());
                QCOMPARE(task.flagged, wanted.value("flagged").toBool());
                QCOMPARE(task.created, msOf(wanted.value("created")));
                QCOMPARE(task.updated, msOf(wanted.value("updated")));
                QCOMPARE(task.groupId, asOptional(wanted.value("groupId")));
                std::vector<qint64> reminders;
                for (const QJsonValue &at : wanted.value("reminders").toArray())
                    reminders.push_back(qint64(at.toDouble()));
                QCOMPARE(task.reminders, reminders);
                const QJsonObject due = wanted.value("due").toObject();
                // The tasks of this export all have a due date, and the checks below dereference
                // it.
                QVERIFY(task.due);
                QCOMPARE(task.due->dateOnly, due.value("dateOnly").toBool());
                // "system" stands for the zone of the machine running the test, which is looked up
                // here because it differs from one machine to the next.
                const QString zone = due.value("zone").toString() == QLatin1String("system")
                                         ? QString::fromUtf8(QTimeZone::systemTimeZoneId())
                                         : due.value("zone").toString();
                QCOMPARE(task.due->zone, zone);
                // A due date without a time is compared as a day in text form, one with a time as
                // an instant in milliseconds.
                if (task.due->dateOnly)
                    QCOMPARE(task.due->date, due.value("date").toString());
                else
                    QCOMPARE(task.due->at, qint64(due.value("at").toDouble()));
            }
        }
    }

    // The first string is the row's label, the second the case name that make_enex.py is asked to
    // write.
    void shapes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no notes") << "empty";
        QTest::newRow("cut in the second note") << "cut-second";
        QTest::newRow("cut in the first note") << "cut-first";
        QTest::newRow("a note nested deeper starts none") << "nested";
        QTest::newRow("control bytes are dropped") << "control";
        QTest::newRow("5 MiB of CDATA") << "big-cdata";
        QTest::newRow("declared entities refuse the file") << "entity";
    }

    void shapes()
    {
        QFETCH(QString, name);
        const Made made = make(name);
        QVERIFY(!made.expect.isEmpty());
        const ReadResult result = read(made.path, folderFor(name), 262144000, 67108864);
        // The script gives the status as a number, so the numeric values of ReadStatus are shared
        // with it: renumbering the enum means changing the script as well.
        QCOMPARE(int(result.status), made.expect.value("status").toInt());
        // Completeness, message and content are compared just for the cases where the script
        // states them.
        if (made.expect.contains("complete"))
            QCOMPARE(result.complete, made.expect.value("complete").toBool());
        if (made.expect.contains("message"))
            QCOMPARE(result.message, made.expect.value("message").toString());
        // The refusals among these rows carry a message, whereas the missing file in
        // unreadableFiles() gives the same status with an empty one.
        if (result.status == ReadStatus::notAnExport)
            QVERIFY(!result.message.isEmpty());
        QStringList titles;
        for (const Note &note : result.notes)
            titles.append(note.title);
        QStringList wanted;
        for (const QJsonValue &title : made.expect.value("titles").toArray())
            wanted.append(title.toString());
        // Titles are compared in all rows. Where the script lists none, the wanted list is empty
        // and no note may come back. This also comes before front() below, which needs at least
        // one note.
        QCOMPARE(titles, wanted);
        if (made.expect.contains("content"))
            QVERIFY(result.notes.front().content == made.expect.value("content").toString());
    }

    // A resource of exactly the limit is kept; one byte more and its file is gone and its name listed.
    void resourceLimit()
    {
        const Made made = make(QStringLiteral("limit"));
        const QString folder = folderFor(QStringLiteral("limit"));
        // The limit is taken from the script's output, so the sizes it wrote and the limit used
        // here can't drift apart.
        const ReadResult result = read(made.path, folder, made.expect.value("limit").toInt(), 67108864);
        QCOMPARE(result.notes.size(), std::size_t(1));
        const Note &note = result.notes.front();
        QCOMPARE(note.resources.size(), std::size_t(1));
        const QJsonObject kept = made.expect.value("resources").toArray().first().toObject();
        QCOMPARE(note.resources.front().md5, kept.value("md5").toString());
        QCOMPARE(note.resources.front().size, qint64(made.expect.value("limit").toInt()));
        QCOMPARE(note.notImported, QStringList{"over.pdf"});
        // Counts what is really on disk: a partly written file left behind for the oversized
        // resource would make this 2.
        int files = 0;
        for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++files;
        QCOMPARE(files, 1);
    }

    void fileNames()
    {
        const Made made = make(QStringLiteral("names"));
        const ReadResult result = read(made.path, folderFor(QStringLiteral("names")), 1000, 1000);
        QCOMPARE(result.notes.size(), std::size_t(1));
        QStringList names;
        for (const Resource &resource : result.notes.front().resources)
            names.append(QFileInfo(resource.path).fileName());
        QStringList wanted;
        for (const QJsonValue &name : made.expect.value("storedNames").toArray())
            wanted.append(name.toString());
        // Neither list is sorted, so the names must match in the order of the note's resources.
        QCOMPARE(names, wanted);
    }

    void unreadableFiles()
    {
        const ReadResult missing = read(dir.filePath("missing.enex"), folderFor("missing"), 10, 10);
        QCOMPARE(missing.status, ReadStatus::notAnExport);
        // An empty message is how a file that couldn't be opened differs from one that was read
        // and refused.
        QVERIFY(missing.message.isEmpty());
        QFile other(dir.filePath("other.xml"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // This is well-formed XML, so it is turned down for what it holds and not for a syntax
        // error.
        other.write("<html><body>not an export</body></html>");
        other.close();
        const ReadResult notExport = read(other.fileName(), folderFor("other"), 10, 10);
        QCOMPARE(notExport.status, ReadStatus::notAnExport);
        QVERIFY(notExport.notes.empty());
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso"); // empty: no date
        QTest::newRow("leap day") << "20240229T120000Z" << "2024-02-29T12:00:00Z";
        QTest::newRow("leap day of a common year") << "20230229T120000Z" << "";
        QTest::newRow("ISO form") << "2024-02-29T12:00:00Z" << "";
        // A leap second is accepted and held at 59, whereas hour 24 further down is refused
        // outright.
        QTest::newRow("second 60") << "20240131T235960Z" << "2024-01-31T23:59:59Z";
        QTest::newRow("blanks around") << " 20240131T000000Z\n" << "2024-01-31T00:00:00Z";
        QTest::newRow("hour 24") << "20240131T240000Z" << "";
        // This row and the next have the same 16 characters in length as a valid date, so a check
        // of the length alone would let them through.
        QTest::newRow("no Z") << "20240131T000000+" << "";
        QTest::newRow("letters for digits") << "2024013XT000000Z" << "";
    }

    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const std::optional<qint64> parsed = parseDate(text);
        if (iso.isEmpty())
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed, QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch());
    }

    void defaultNames_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        // Image types get the stem "Image", the others here "Attachment". The extension is ".jpeg"
        // although the type is spelled "jpg".
        QTest::newRow("table") << "image/jpg" << "Image.jpeg";
        QTest::newRow("office") << "application/vnd.ms-excel" << "Attachment.xls";
        QTest::newRow("octet stream") << "application/octet-stream" << "Attachment.bin";
        QTest::newRow("unknown") << "x-nothing/known" << "Attachment.bin";
        // Types are matched with their case, so this one counts neither as an image nor as a known
        // type and falls back to ".bin".
        QTest::newRow("upper case is no image") << "IMAGE/PNG" << "Attachment.bin";
    }

    void defaultNames()
    {
        QFETCH(QString, mime);
        QFETCH(QString, name);
        QCOMPARE(defaultFileName(mime), name);
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("name");
        // The leading dots go, and the slash and the colon each become a dash: "../x:y.pdf" turns
        // into "-x-y.pdf", which can't point to a parent folder.
        QTest::newRow("parent and drive") << "../x:y.pdf" << "-x-y.pdf";
        // Nothing is left once dots and blanks are stripped, the ideographic space U+3000
        // included, so the fallback name is used.
        QTest::newRow("dots and blanks only") << " . .\u3000" << "Default.bin";
        // Controls are replaced before the ends are stripped. The tab becomes a dash, which then
        // survives as the whole name; in the other order the result would be the fallback.
        QTest::newRow("a tab is a control first") << " . .\t" << "-";
        QTest::newRow("controls and format characters") << "a\u0001b\u200ec\td" << "a-b-c-d";
        QTest::newRow("kept punctuation") << "<a|b>?*\".txt" << "<a|b>?*\".txt";
        // The 98 letters take 2 bytes each, 196 in all. The "e" with its combining accent adds 3
        // and makes 199, the dot makes 200, and the "t" would be byte 201. So the name ends in the
        // dot, and the accent stays with its letter.
        QTest::newRow("long name cut at whole clusters")
            << (QString(98, QChar(0x00e9)) + QStringLiteral("e\u0301.txt"))
            << QString(98, QChar(0x00e9)) + QStringLiteral("e\u0301.");
    }

    void safeNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, name);
        const QString safe = safeFileName(given, QStringLiteral("Default.bin"));
        QCOMPARE(safe, name);
        // The limit counts UTF-8 bytes, not characters: the long row reaches it with just 101
        // UTF-16 units.
        QVERIFY(safe.toUtf8().size() <= 200);
    }

    void dueDates()
    {
        // At 03:00 UTC on 1 March it is 22:00 on 29 February in New York, so the day has to be
        // taken in the zone given and not in UTC.
        const std::optional<velm::tasks::TaskDate> newYork = dueDate(
            QStringLiteral("20240301T030000Z"), QStringLiteral("date_only"), QStringLiteral("America/New_York"));
        QVERIFY(newYork);
        QVERIFY(newYork->dateOnly);
        QCOMPARE(newYork->date, QStringLiteral("2024-02-29"));
        QCOMPARE(newYork->zone, QStringLiteral("America/New_York"));
        // An unknown zone doesn't cost the task its due date; the system's zone takes its place.
        // The day itself isn't checked, since it depends on the machine.
        const std::optional<velm::tasks::TaskDate> badZone =
            dueDate(QStringLiteral("20240301T030000Z"), QStringLiteral("date_only"), QStringLiteral("Mars/Base"));
        QVERIFY(badZone);
        QCOMPARE(badZone->zone, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        // No text at all gives no due date, and neither does a text that is no valid date, such as
        // one in year 0000.
        QVERIFY(!dueDate(std::nullopt, std::nullopt, std::nullopt));
        QVERIFY(!dueDate(QStringLiteral("00000101T000000Z"), std::nullopt, std::nullopt));
    }

    // A CDATA section split anywhere across three chunks reads the same as in one piece.
    void cdataAtEveryOffset()
    {
        // The sample puts the hard cases side by side: "]]" and "]]]" that don't end the section,
        // a character of two bytes and one of four, and between those a control byte, which XML
        // 1.0 forbids and the filter drops.
        const QByteArray xml = QByteArrayLiteral("<c><![CDATA[a]]b]]]c\xc3\xa9\x01\xf0\x9f\x98\x80]]><x/></c>");
        const QString whole = cdataText(InputFilter().filter(xml));
        QCOMPARE(whole, QString::fromUtf8("a]]b]]]c\xc3\xa9\xf0\x9f\x98\x80"));
        // Both bounds include the end and j may equal i, so empty chunks are covered too. For the
        // 38 bytes of the sample that makes 780 splits.
        for (qsizetype i = 0; i <= xml.size(); ++i) {
            for (qsizetype j = i; j <= xml.size(); ++j) {
                InputFilter filter;
                const QByteArray out =
                    filter.filter(xml.left(i)) + filter.filter(xml.mid(i, j - i)) + filter.filter(xml.mid(j));
                QVERIFY2(cdataText(out) == whole, qPrintable(QStringLiteral("%1 %2").arg(i).arg(j)));
            }
        }
    }

    // Runs of bytes are copied whole; byte by byte is the plain form, and both give the same
    // bytes for the same chunks, cuts of long sections included.
    void spansFilterAsBytesDo_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("chunk");
        // Whole markup, fragments of it and stray bytes are strung together at random. The outcome
        // need not be well-formed XML, because the two forms of the filter are compared with each
        // other and nothing parses the result.
        const char *const pieces[] = {"<", "<!", "<![CDATA[", "]", "]]", "]]>", ">", "\x01", "\x1f", "\t", "\r\n",
                                      "\xc3\xa9", "\xf0\x9f\x98\x80", "<x>", "</x>", "text ", "<![CDATA", "[CDATA[",
                                      "<!-- - -->", "<?pi ?>", "<a b=\"x>'\">", "<a b='\"<'>", "&amp;", "&#233;",
                                      "\"", "'", "-", "--", "?", "<!DOCTYPE en-export SYSTEM \"e.dtd\">"};
        for (quint32 seed = 1; seed <= 60; ++seed) {
            // The seed is fixed and stands in the row's name, so a failing row can be run again
            // with the same bytes and the same chunk size.
            QRandomGenerator random(seed);
            QByteArray xml = "<c>";
            const int count = random.bounded(10, 400);
            // About one piece in three is a run of a single letter, 1 to 49 long, which gives the
            // copying of whole runs something to work on.
            for (int i = 0; i < count; ++i)
                xml += random.bounded(3) == 0 ? QByteArray(random.bounded(1, 50), char('a' + random.bounded(26)))
                                              : QByteArray(pieces[random.bounded(int(std::size(pieces)))]);
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << xml << random.bounded(1, 64);
        }
        QByteArray huge = "<c><![CDATA[";
        while (huge.size() < 3 * 1048576 + 100)
            huge += QByteArrayLiteral("<p>words \xc3\xa9</p>]x]]y\x02");
        huge += "]]></c>";
        // Chunks that need no change come back as they are, until a later one needs a drop or a cut.
        QByteArray clean = "<c><data>";
        // These 4000 lines of 77 bytes need no change. The first byte to drop comes at offset
        // 308020, after 75 whole chunks of 4096.
        for (int line = 0; line < 4000; ++line)
            clean += QByteArray(76, char('A' + line % 26)) + '\n';
        clean += "</data><t>a\x01b</t><![CDATA[x]]></c>";
        QTest::newRow("clean chunks, then a control byte") << clean << 4096;
        QByteArray text = "<c><d a='>'>";
        while (text.size() < 3 * 1048576 + 100)
            text += QByteArrayLiteral("QUJD\r\n&amp;\xc3\xa9\xf0\x9f\x98\x80ZZ");
        text += "</d></c>";
        QTest::newRow("character data cut") << text << 262144;
        // Four chunks of 262144 bytes end exactly on 1 MiB, while chunks of 1000003 bytes don't
        // line up with it, so the cut falls due in the middle of a chunk.
        QTest::newRow("character data cut, odd chunks") << text << 1000003;
        QTest::newRow("three cuts") << huge << 262144;
        QTest::newRow("three cuts, odd chunks") << huge << 1000003;
    }

    void spansFilterAsBytesDo()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, chunk);
        QCOMPARE(filteredInChunks(xml, chunk, true), filteredInChunks(xml, chunk, false));
    }

    void base64CharactersAsOneByOne_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("wrapped") << QStringLiteral("QUJD\nREVG\r\n  R0g=\n");
        // White space beyond ASCII: a no-break space, a line separator, a next-line control and an
        // ideographic space. The last row before the random ones adds characters that are neither
        // space nor base64, one of them a surrogate pair.
        QTest::newRow("unusual spaces") << QStringLiteral("QU\u00a0JD\u2028RE\u0085VG\u3000");
        QTest::newRow("beyond ASCII") << QStringLiteral("QU\u00e9JD\U0001F600");
        QRandomGenerator random(80);
        const QString alphabet = QStringLiteral("AZaz09+/= \t\n\r\u00a0\u00e9\u2003");
        for (int row = 0; row < 40; ++row) {
            QString text;
            const int length = random.bounded(0, 300);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(int(alphabet.size())));
            QTest::newRow(qPrintable(QStringLiteral("random %1").arg(row))) << text;
        }
    }

    void base64CharactersAsOneByOne()
    {
        QFETCH(QString, text);
        // Both arrays start with something in them, so a form that overwrote the contents instead
        // of appending would stand out against one that doesn't.
        QByteArray fast = "xy";
        QByteArray plain = "xy";
        appendBase64Characters(fast, text, true);
        appendBase64Characters(plain, text, false);
        QCOMPARE(fast, plain);
    }

    // Past 1 MiB a section is cut into pieces, never inside a UTF-8 sequence or beside a "]".
    void hugeCdataIsCut()
    {
        QByteArray body;
        while (body.size() < 3 * 1048576)
            body += QByteArrayLiteral("]]\xc3\xa9\xf0\x9f\x98\x80 x]");
        // The repeated piece begins and ends with "]", so runs of three brackets come up all
        // through the section. A cut next to one of them would mix its bracket with the "]]>" that
        // the cut itself inserts.
        const QByteArray xml = "<c><![CDATA[" + body + "]]></c>";
        for (const qsizetype chunk : {qsizetype(262144), qsizetype(1000003)}) {
            const QByteArray out = filteredInChunks(xml, chunk);
            // More than 3 MiB with a limit of 1 MiB a piece needs at least two cuts.
            QVERIFY(out.count("]]><![CDATA[") >= 2);
            QCOMPARE(cdataText(out), QString::fromUtf8(body));
        }
    }

    // Past 1 MiB, character data between tags is cut by empty comments, never inside a UTF-8
    // sequence, a reference or a line break, so the XML reader hands it over in pieces that read
    // back as the text it was; markup the filter must step over (attribute values with ">", a
    // comment, an instruction, a document type) is left as it was.
    void longCharacterDataIsCut()
    {
        QByteArray body;
        while (body.size() < 3 * 1048576)
            body += QByteArrayLiteral("QUJD\r\n&amp;&#233;\xc3\xa9\xf0\x9f\x98\x80 x");
        const QByteArray head = "<?xml version=\"1.0\"?>\n<!DOCTYPE c SYSTEM \"c.dtd\">\n"
                                "<c><!-- <d> -> --><?p a > b ?><d a='>' b=\"'>\">";
        const QByteArray xml = head + body + "</d><d>" + body + "</d></c>";
        for (const qsizetype chunk : {qsizetype(262144), qsizetype(1000003)}) {
            const QByteArray out = filteredInChunks(xml, chunk);
            // Two runs of more than 3 MiB need at least two cuts each. The comment in the head
            // isn't empty, so it doesn't add to the count.
            QVERIFY(out.count("<!---->") >= 4);
            QVERIFY(out.startsWith(head));
            QXmlStreamReader reader(out);
            QStringList texts;
            qsizetype longest = 0;
            while (!reader.atEnd()) {
                const QXmlStreamReader::TokenType token = reader.readNext();
                // Each <d> opens a new text, so the two runs are checked apart, and characters
                // before the first one are ignored.
                if (token == QXmlStreamReader::StartElement && reader.name() == u"d")
                    texts.append(QString());
                if (token == QXmlStreamReader::Characters && !texts.isEmpty()) {
                    texts.last() += reader.text();
                    longest = std::max(longest, reader.text().size());
                }
            }
            QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
            // The XML reader resolves references and turns "\r\n" into "\n", so the expected text
            // needs the same changes. A cut inside "&amp;" or between "\r" and "\n" would show up
            // here.
            QString expected = QString::fromUtf8(body);
            expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            expected.replace(QLatin1String("&amp;"), QLatin1String("&"));
            expected.replace(QLatin1String("&#233;"), QStringLiteral("\u00e9"));
            QCOMPARE(texts, (QStringList{expected, expected}));
            // The length is in UTF-16 units, of which a text never has more than it has UTF-8
            // bytes.
            QVERIFY2(longest <= 1048576 + 64, qPrintable(QString::number(longest)));
        }
    }

    // A resource of 1 GiB of base64, made while it is read and never on disk (a pipe), goes past
    // the cap: it is left out, its file is gone, the note still comes in, and the reader's memory
    // never held the run whole (that alone would take over 3 GB: the bytes, then twice as many
    // as UTF-16).
    void gigabyteOfDataThroughAPipe()
    {
        const QString pipe = dir.filePath(QStringLiteral("huge.enex"));
        // The pipe must exist before the writer starts, or opening it for writing would create an
        // ordinary file. Once it is there, that open waits until read() opens the other end.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // A reader that stops early closes the pipe: the writer then gets an error, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        // 57 bytes encode to 76 characters without padding, and the newline makes 77. Cutting the
        // block to 1048509 bytes, 13617 whole lines, lets it be written again and again with no
        // break inside a line.
        QByteArray lines;
        for (int i = 0; lines.size() < 1048576; ++i)
            lines += QByteArray(57, char(i)).toBase64() + '\n';
        lines.truncate(1048576 - 1048576 % 77);
        const qint64 total = Q_INT64_C(1073741824);
        std::thread writer([&] {
            QFile out(pipe);
            if (!out.open(QIODevice::WriteOnly))
                return;
            out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>Big</title>"
                      "<content><![CDATA[<en-note><p>kept</p></en-note>]]></content>"
                      "<resource><data encoding=\"base64\">\n");
            // 1024 blocks fall just short of the total, so 1025 are written. They decode to about
            // 795 million bytes, roughly three times the limit passed to read().
            for (qint64 written = 0; written < total; written += lines.size()) {
                if (out.write(lines) != lines.size())
                    return;
            }
            out.write("</data><mime>application/pdf</mime></resource></note></en-export>\n");
        });
        // The high-water mark doesn't go down, so the difference shows how far this read goes
        // beyond the highest peak of the tests before it.
        const qint64 peakBefore = peakResidentBytes();
        const QString folder = dir.filePath(QStringLiteral("huge"));
        std::vector<Note> notes;
        const ReadResult result =
            read(pipe, folder, 262144000, 67108864, [&notes](Note &&note) { notes.push_back(std::move(note)); });
        // The thread is joined before any check: a failed one returns from the function, and
        // destroying a thread that is still joinable ends the program.
        writer.join();
        const qint64 grown = peakResidentBytes() - peakBefore;
        QCOMPARE(result.status, ReadStatus::ok);
        QVERIFY(result.complete);
        QCOMPARE(notes.size(), size_t(1));
        QCOMPARE(notes.front().title, QStringLiteral("Big"));
        QVERIFY(notes.front().resources.empty());
        // The export names no file, so the entry gets a default name from the type, which comes
        // after the data and is still read although the data was dropped.
        QCOMPARE(notes.front().notImported, QList<QString>{QStringLiteral("Attachment.pdf")});
        QDirIterator left(folder, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(!left.hasNext());
        qInfo("peak resident memory grew by %lld MB", grown / 1000000);
        // The bound is below the size of the run itself, so holding it whole would fail even as
        // plain bytes.
        QVERIFY2(grown < Q_INT64_C(800000000), qPrintable(QString::number(grown)));
    }

    // The fuzz target's corpus, with its checks: every note's blocks make a document the reader
    // takes, and every file lies inside the folder given.
    void fuzzCorpus_data()
    {
        QTest::addColumn<QString>("path");
        const QDir corpus(QStringLiteral(VELMORA_FUZZ_CORPUS "/enex"));
        // Each file in the corpus folder becomes a row, so a new sample needs no change here.
        for (const QString &name : corpus.entryList(QDir::Files))
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
    }

    void fuzzCorpus()
    {
        QFETCH(QString, path);
        const QString folder = dir.filePath(QStringLiteral("corpus-") + QFileInfo(path).fileName());
        // The status isn't checked, since a sample may be refused. Then there are no notes to go
        // through, and it is enough that the read came back.
        const ReadResult result = read(path, folder, 65536, 1048576);
        const QString root = QFileInfo(folder).canonicalFilePath();
        for (const Note &note : result.notes) {
            // The map holds one entry for an md5, while the list of hashes keeps repeats and the
            // order of the resources.
            QHash<QString, StoredFile> stored;
            QList<QString> hashes;
            for (const Resource &resource : note.resources) {
                QVERIFY(QFileInfo(resource.path).canonicalFilePath().startsWith(root + QLatin1Char('/')));
                stored.insert(resource.md5, {QStringLiteral("018f0000-0000-7000-8000-00000000000a"),
                                             resource.mime.startsWith(QLatin1String("image/")),
                                             QFileInfo(resource.path).fileName()});
                hashes.append(resource.md5);
            }
            QList<TaskPlacement> placements;
            int n = 0;
            for (const Task &task : note.tasks) {
                ++n;
                // The number is padded to two digits to fill up the last group of the id: task 7
                // gets one ending in 07. The leading 1 or 2 of that group keeps the two ids of a
                // task different.
                placements.append({task.groupId, QStringLiteral("018f0000-0000-7000-8000-1000000000%1").arg(n, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("018f0000-0000-7000-8000-2000000000%1").arg(n, 2, 10, QLatin1Char('0'))});
            }
            const auto blocks = noteBlocks(note, stored, hashes, placements, note.notImported);
            // The blocks go through JSON and back in, so they must form a document that the
            // program's own parser accepts, whatever the sample held.
            QVERIFY(velm::doc::parse(velm::blocks::toDocument(blocks).toJson()).document);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestEnexReader)

#include "tst_enexreader.moc"

} // namespace tst_enexreader
