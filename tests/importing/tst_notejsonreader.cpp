// The single-note JSON file read back: files that Python's json module writes for each case read
// as the format says, and files written here parse in Python with their keys in canonical order.
#include "document/parse.h"
#include "document/payloadlocation.h"
#include "document/timecodec.h"
#include "importing/notejson.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velm::importing::tst_notejsonreader {

namespace {

// Helpers the Python side of every row may use: a valid document and a whole note file.
const char *pythonPrelude = R"(
import json, sys
doc = {"type": "doc", "content": [{"type": "paragraph", "content": [{"type": "text", "text": "Hi"}]}]}
def note(**members):
    base = {"format": "velmora-note", "formatVersion": 1, "documentSchemaVersion": 19, "document": doc}
    for key, value in members.items():
        if value is Ellipsis:
            base.pop(key, None)
        else:
            base[key] = value
    return base
def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value
)";

// Empty means no interpreter was found, and initTestCase then skips the whole class. With CI set,
// the qFatal aborts the run instead, so a build machine that lacks Python cannot pass by skipping.
QString python()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (found.isEmpty() && qEnvironmentVariableIsSet("CI"))
        qFatal("python3 is missing: scripts/install-deps installs it");
    return found;
}

// Runs the script with the prelude; its standard output, or nothing when it failed.
std::optional<QByteArray> runPython(const QString &script, const QByteArray &input = {})
{
    QProcess process;
    // The prelude ends with a line feed, so the script begins on a line of its own at column zero,
    // as Python's indentation rules need. Passing both through -c leaves standard input free for
    // the data.
    process.start(python(), {QStringLiteral("-c"), QString::fromUtf8(pythonPrelude) + script});
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(input);
    // Closing the channel gives the script its end of input. Without it a script that calls
    // sys.stdin.read() would wait until the 60-second limit below runs out.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The bytes Python's json writes for each expression, in order; one Python run for a whole table.
QList<QByteArray> pythonJson(const QStringList &expressions)
{
    // Expressions travel one to a line, so none may hold a line feed itself. json.dumps escapes
    // line feeds inside strings, which keeps an answer on one line too and lets the caller pair
    // answers with expressions by position.
    const std::optional<QByteArray> out = runPython(
        QStringLiteral("for line in sys.stdin.read().splitlines():\n"
                       "    sys.stdout.write(json.dumps(eval(line)) + '\\n')"),
        expressions.join(QLatin1Char('\n')).toUtf8());
    QList<QByteArray> files = out.value_or(QByteArray()).split('\n');
    // The last answer also ends in a line feed, so two answers split into three items, the third
    // one empty. After a failed run the split of an empty array gives a single empty item, which
    // goes here too and leaves an empty list.
    files.removeLast();
    // A count that differs becomes an empty list, so the callers' size comparison fails instead of
    // rows being tested with the wrong file.
    return files.size() == expressions.size() ? files : QList<QByteArray>();
}

// With the text "Hi" this is the C++ twin of the prelude's doc, which accepted() relies on for its
// comparison. Change the two together.
doc::Node oneParagraph(const QString &text)
{
    doc::Node run{QStringLiteral("text"), std::nullopt, {}, {}, text};
    doc::Node paragraph{QStringLiteral("paragraph"), std::nullopt, {run}, {}, std::nullopt};
    return doc::Node{QStringLiteral("doc"), std::nullopt, {paragraph}, {}, std::nullopt};
}

} // namespace

// Tests readNoteJson from two sides. In refusals and accepted Python produces the files, so the
// reader is not measured against the project's own writer alone; roundTrip and fuzzCorpus then
// join reader and writer. The data functions run Python once for a whole table, and the row tests
// fetch the finished bytes.
class TestNoteJsonReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the tests of the whole class, including those that need no
        // Python, such as neverHalfANote.
        if (python().isEmpty())
            QSKIP("python3 is not installed");
    }

    // The problem column holds the enum as a number: 1 for a newer format and 2 for a newer
    // document schema, both with the version found; 3 for a document that cannot be used, with a
    // detail; 0 for a file that is no note at all.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("problem");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("detail"); // "*": the parser's own message, whatever it says
        struct Row {
            const char *name;
            QString file;
            int problem;
            int version;
            QString detail;
        };
        // In the expressions "..." is Python's Ellipsis, which note() takes as an order to drop
        // the member, while None is written as null. The top object counts as one level of
        // nesting, so nested(192) makes 193 levels and is refused; its neighbour nested(191) makes
        // 192 and stands in accepted_data. 1e12 does not fit an int, hence the cap at 2147483647.
        const Row rows[] = {
            {"newer format", QStringLiteral("note(formatVersion=2)"), 1, 2, ""},
            {"far newer format is capped", QStringLiteral("note(formatVersion=1e12)"), 1, 2147483647, ""},
            {"newer schema", QStringLiteral("note(documentSchemaVersion=20)"), 2, 20, ""},
            {"array at the top", QStringLiteral("[note()]"), 0, 0, ""},
            {"format with a trailing blank", QStringLiteral("note(format='velmora-note ')"), 0, 0, ""},
            {"format missing", QStringLiteral("note(format=...)"), 0, 0, ""},
            {"another program's JSON", QStringLiteral("{'name': 'x', 'items': [1, 2]}"), 0, 0, ""},
            {"nested deeper than 192", QStringLiteral("note(extra=nested(192))"), 0, 0, ""},
            {"document null", QStringLiteral("note(document=None)"), 3, 0, "*"},
            {"document missing", QStringLiteral("note(document=...)"), 3, 0, "missing document"},
            {"document of another type", QStringLiteral("note(document={'type': 'paragraph', 'content': []})"), 3, 0, "*"},
        };
        QStringList expressions;
        for (const Row &row : rows)
            expressions.append(row.file);
        const QList<QByteArray> files = pythonJson(expressions);
        // files.at(i) belongs to rows[i] only while both lists have the same length, so this check
        // has to come before the loop.
        QCOMPARE(files.size(), expressions.size());
        for (qsizetype i = 0; i < files.size(); ++i)
            QTest::newRow(rows[i].name) << files.at(i) << rows[i].problem << rows[i].version << rows[i].detail;
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, problem);
        QFETCH(int, version);
        QFETCH(QString, detail);
        // An empty file is refused as no note file too, so the rows that expect problem 0 would
        // otherwise pass without testing what they name.
        QVERIFY(!file.isEmpty());
        const NoteFileResult read = readNoteJson(file);
        QVERIFY(!read.note);
        QCOMPARE(int(read.problem), problem);
        QCOMPARE(read.version, version);
        if (detail == QLatin1String("*"))
            QVERIFY(!read.detail.isEmpty());
        else
            QCOMPARE(read.detail, detail);
    }

    void accepted_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("hasCreated");
        struct Row {
            const char *name;
            QString file;
            QString title;
            bool pinned;
            QStringList tags;
            bool hasCreated;
        };
        // A bad optional member costs that member and not the note: it falls back to its default
        // and the rest is read. A format version that is no whole number counts as 0, which is not
        // newer than 1, so such a file is still accepted. From the tags ['a', 3, 'a', '', None]
        // the two values that are no strings go, and "a", "a", "" remain in order.
        const Row rows[] = {
            {"format version as a string counts as 0", QStringLiteral("note(formatVersion='1', title='T')"), "T", false, QStringList(), false},
            {"fractional format version counts as 0", QStringLiteral("note(formatVersion=1.5)"), "", false, QStringList(), false},
            {"no schema version", QStringLiteral("note(documentSchemaVersion=...)"), "", false, QStringList(), false},
            {"schema version 0", QStringLiteral("note(documentSchemaVersion=0)"), "", false, QStringList(), false},
            {"negative schema version", QStringLiteral("note(documentSchemaVersion=-4)"), "", false, QStringList(), false},
            {"nested exactly 192 deep", QStringLiteral("note(extra=nested(191))"), "", false, QStringList(), false},
            {"pinned only by true", QStringLiteral("note(isPinned=True)"), "", true, QStringList(), false},
            {"pinned as a string", QStringLiteral("note(isPinned='true')"), "", false, QStringList(), false},
            {"pinned as 1", QStringLiteral("note(isPinned=1)"), "", false, QStringList(), false},
            {"tags keep order, repeats and empty names", QStringLiteral("note(tags=['a', 3, 'a', '', None])"), "", false, QStringList({"a", "a", ""}), false},
            {"tags not an array", QStringLiteral("note(tags='a,b')"), "", false, QStringList(), false},
            {"title not a string", QStringLiteral("note(title=5)"), "", false, QStringList(), false},
            {"times read", QStringLiteral("note(createdAt='2024-02-29T12:00:00.000Z')"), "", false, QStringList(), true},
            {"time as a number is absent", QStringLiteral("note(createdAt=1709208000000)"), "", false, QStringList(), false},
            {"unreadable time is absent", QStringLiteral("note(createdAt='yesterday')"), "", false, QStringList(), false},
            {"refused location is absent", QStringLiteral("note(location={'latitude': 300, 'longitude': 0})"), "", false, QStringList(), false},
        };
        QStringList expressions;
        for (const Row &row : rows)
            expressions.append(row.file);
        const QList<QByteArray> files = pythonJson(expressions);
        QCOMPARE(files.size(), expressions.size());
        for (qsizetype i = 0; i < files.size(); ++i)
            QTest::newRow(rows[i].name) << files.at(i) << rows[i].title << rows[i].pinned << rows[i].tags << rows[i].hasCreated;
    }

    void accepted()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, title);
        QFETCH(bool, pinned);
        QFETCH(QStringList, tags);
        QFETCH(bool, hasCreated);
        QVERIFY(!file.isEmpty());
        const NoteFileResult read = readNoteJson(file);
        QVERIFY2(read.note, qPrintable(read.detail));
        // After success the problem holds 0, the same value as for a file that is no note, so a
        // caller has to look at the note first and not at the problem.
        QCOMPARE(int(read.problem), 0);
        QCOMPARE(read.version, 0);
        QCOMPARE(read.note->title, title);
        QCOMPARE(read.note->isPinned, pinned);
        QCOMPARE(read.note->tags, tags);
        QCOMPARE(read.note->createdAt.has_value(), hasCreated);
        // The file spells this time with .000 and the expected value has no fraction; both name
        // the same instant.
        if (hasCreated)
            QCOMPARE(*read.note->createdAt, time::parseIsoUtc(QStringLiteral("2024-02-29T12:00:00Z")).value());
        // No row sets updatedAt, and the one location given has a latitude of 300, far outside the
        // valid 90 degrees either way, so both stay unset throughout the table.
        QVERIFY(!read.note->updatedAt);
        QVERIFY(!read.note->location);
        QCOMPARE(read.note->document, oneParagraph(QStringLiteral("Hi")));
    }

    // What is written reads back as the same note; Python reads it too, keys in canonical order.
    void roundTrip_data()
    {
        QTest::addColumn<bool>("withTimes");
        QTest::addColumn<bool>("withLocation");
        QTest::newRow("bare") << false << false;
        QTest::newRow("times") << true << false;
        QTest::newRow("location") << false << true;
        QTest::newRow("everything") << true << true;
    }

    void roundTrip()
    {
        QFETCH(bool, withTimes);
        QFETCH(bool, withLocation);
        NoteFile note;
        // Text that is easy to spoil on the way: quotes that need escaping, a letter outside ASCII
        // and an emoji that takes two UTF-16 units. The body adds U+2028, a line separator that
        // JSON allows inside a string as it is.
        note.title = QStringLiteral("Caf\u00e9 \"plans\" \U0001F600");
        note.document = oneParagraph(QStringLiteral("Body \u2028 text"));
        // Tied to withLocation so that both values occur without a further column: false in the
        // bare and times rows, true in the other two.
        note.isPinned = withLocation;
        // Unsorted, with a repeat and an empty name, so that sorting, merging or dropping tags
        // would show.
        note.tags = QStringList{"b", "a", "a", ""};
        if (withTimes) {
            // This lies 123 milliseconds past a full second, so rounding to seconds in either
            // direction of the trip would fail the comparison below.
            note.createdAt = 1765000000123;
            note.updatedAt = 1765000999000;
        }
        if (withLocation)
            note.location = payload::makeLocation(-33.8688, 151.2093, 250, 1765000000000, QString("Sydney"), "gps");

        const QByteArray bytes = writeNoteJson(note);
        const NoteFileResult read = readNoteJson(bytes);
        QVERIFY2(read.note, qPrintable(read.detail));
        QCOMPARE(read.note->title, note.title);
        // The file holds the document as written; reading it is the parser's normal form of it.
        QCOMPARE(read.note->document, *doc::parse(note.document.toJson()).document);
        QCOMPARE(read.note->createdAt, note.createdAt);
        QCOMPARE(read.note->updatedAt, note.updatedAt);
        QCOMPARE(read.note->isPinned, note.isPinned);
        QCOMPARE(read.note->tags, note.tags);
        QCOMPARE(read.note->location, note.location);

        // The hook keeps an object as a list of pairs, so the outermost value shows its keys in
        // file order, and a key written twice would appear twice where a dict would merge it.
        // Decoding the raw buffer as UTF-8 keeps the machine's locale out of it.
        const std::optional<QByteArray> keys = runPython(QStringLiteral(
            "pairs = json.loads(sys.stdin.buffer.read().decode('utf-8'), object_pairs_hook=lambda p: p)\n"
            "sys.stdout.write(','.join(k for k, _ in pairs))"), bytes);
        QVERIFY(keys);
        // The canonical order is alphabetical. Removing the absent members keeps the order of the
        // rest, so the bare note expects document, documentSchemaVersion, format, formatVersion,
        // isPinned, tags, title.
        QStringList expected{"createdAt", "document", "documentSchemaVersion", "format", "formatVersion",
                             "isPinned", "location", "tags", "title", "updatedAt"};
        if (!withTimes)
            expected.removeAll("createdAt"), expected.removeAll("updatedAt");
        if (!withLocation)
            expected.removeAll("location");
        QCOMPARE(QString::fromUtf8(*keys), expected.join(QLatin1Char(',')));
    }

    void optionalTimes_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("read");
        QTest::newRow("ISO text") << QJsonValue("2024-01-31T23:59:59.250Z") << true;
        QTest::newRow("with an offset") << QJsonValue("2024-01-31T23:59:59+02:00") << true;
        QTest::newRow("bare date") << QJsonValue("2024-01-31") << false;
        // The same instant as the first row, as milliseconds since 1970. It shows that the type
        // decides: a number is not taken for a time, however plausible its value.
        QTest::newRow("number") << QJsonValue(1706745599250.0) << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    }

    void optionalTimes()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, read);
        const std::optional<qint64> time = optionalTime(value);
        QCOMPARE(time.has_value(), read);
        // The expected value comes from the project's own time parser, so this proves that
        // optionalTime agrees with it, not that the parser is right.
        if (read)
            QCOMPARE(time, time::parseIsoUtc(value.toString()));
    }

    // Whatever the bytes, the reader answers: the whole note, or why not.
    void neverHalfANote_data()
    {
        // Four ways to fail as JSON before any member counts: no bytes, an end inside an object, a
        // second value after the first, and the byte 0xFF, which occurs nowhere in UTF-8.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray("{\"format\": \"velmora-note\", \"document\": {\"type\"");
        QTest::newRow("two values") << QByteArray("{} {}");
        QTest::newRow("not UTF-8") << QByteArray("{\"format\": \"velmora-note\xff\"}");
    }

    void neverHalfANote()
    {
        QFETCH(QByteArray, bytes);
        const NoteFileResult read = readNoteJson(bytes);
        QVERIFY(!read.note);
        QCOMPARE(read.problem, NoteFileProblem::notNoteFile);
    }

    // The fuzz target's corpus, with its checks: a note comes back whole, and what is written from
    // it reads back.
    void fuzzCorpus_data()
    {
        QTest::addColumn<QString>("path");
        // The macro has to expand to a string literal, since it is joined with "/notejson" at
        // compile time. A file added to that folder becomes a row by itself.
        const QDir corpus(QStringLiteral(VELMORA_FUZZ_CORPUS "/notejson"));
        for (const QString &name : corpus.entryList(QDir::Files))
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
    }

    void fuzzCorpus()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const NoteFileResult read = readNoteJson(file.readAll());
        if (!read.note) {
            // A refusal carries a detail just for an unusable document. For the other problems the
            // enum value and the version say it all, and the detail must stay empty.
            QVERIFY(read.detail.isEmpty() || read.problem == NoteFileProblem::unusable);
            return;
        }
        QCOMPARE(read.problem, NoteFileProblem::notNoteFile);
        // The document has to pass the parser again after toJson, or writing the note would give a
        // file that the next read refuses. The line below makes that trip with the whole note.
        QVERIFY(doc::parse(read.note->document.toJson()).document);
        QVERIFY(readNoteJson(writeNoteJson(*read.note)).note);
    }
};

} // namespace velm::importing::tst_notejsonreader

VELM_TEST_MAIN(velm::importing::tst_notejsonreader::TestNoteJsonReader)
#include "tst_notejsonreader.moc"
