// The manifest of a library archive: the envelope, the first broken rule of each record, and
// what the optional values read as.
#include "document/json.h"
#include "document/timecodec.h"
#include "transfer/archive/manifest.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_manifest {

using namespace velm::archive;

namespace {

// Three well-formed ids shared by all the records, so that references meet: the note's notebook is
// kA and its tag kB, the task's note is kC, the reminder's task kA. A notebook, a task and an
// event share kA, so ids need not differ between lists.
const QString kA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kC = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
// Handed to the reader as the current time. It becomes the manifest's createdAt where the text
// gives none.
const qint64 kNow = 1700000000000LL;

// These small functions each return a record that reads without fault. Tests change single keys
// with patched(), so a new required key has to be added here, or unrelated rows would start to
// fail.
QJsonObject notebook() { return {{"id", kA}, {"name", "Work"}, {"stack", "Jobs"}}; }
QJsonObject tag() { return {{"id", kB}, {"name", "urgent"}, {"color", "#abc"}}; }
QJsonObject note()
{
    return {{"id", kC},        {"notebookId", kA}, {"title", "Plan"}, {"createdAt", "2024-01-02T03:04:05.000Z"},
            {"updatedAt", "2024-01-03T03:04:05.000Z"}, {"isPinned", true}, {"tagIds", QJsonArray{kB}},
            {"file", "notes/" + kC + ".json"}};
}
// The hash is far too short to be a SHA-256 and the record still reads: the manifest reader wants
// the text to be there but doesn't judge its form.
QJsonObject resource()
{
    return {{"id", kB}, {"filename", "a.png"}, {"sha256", "00"}, {"byteSize", 3}, {"file", "resources/x/a.png"}};
}
QJsonObject signature()
{
    return {{"id", kA}, {"name", "Me"}, {"resourceId", kB}, {"width", 10}, {"height", 5}, {"position", 1},
            {"createdAt", "2024-01-02T03:04:05.000Z"}, {"updatedAt", "2024-01-02T03:04:05.000Z"}};
}
// There is no updatedAt here, which is allowed; taskValues checks that createdAt then stands in
// for it.
QJsonObject task()
{
    return {{"id", kA}, {"noteId", kC}, {"blockId", kB}, {"status", "open"}, {"createdAt", "2024-01-02T03:04:05.000Z"},
            {"title", "Call"}};
}
QJsonObject reminder() { return {{"id", kB}, {"taskId", kA}, {"kind", "absolute"}, {"at", "2024-01-02T03:04:05.000Z"}}; }
QJsonObject rule() { return {{"frequency", "daily"}, {"interval", 1}, {"mode", "schedule"}}; }
QJsonObject anchor() { return {{"date", "2024-02-29"}, {"zone", "Europe/Berlin"}}; }
QJsonObject series() { return {{"id", kC}, {"rule", rule()}, {"anchor", anchor()}}; }
// With allDay false, startAt and endAt are the times that count. An all-day event needs startDate
// and endDate instead.
QJsonObject localEvent()
{
    return {{"id", kA}, {"title", "Lunch"}, {"allDay", false}, {"startAt", "2024-01-02T12:00:00.000Z"},
            {"endAt", "2024-01-02T13:00:00.000Z"}, {"createdAt", "2024-01-02T03:04:05.000Z"},
            {"updatedAt", "2024-01-02T03:04:05.000Z"}};
}
QJsonObject link()
{
    return {{"id", kB}, {"noteId", kC}, {"eventId", kA}, {"createdAt", "2024-01-02T03:04:05.000Z"}};
}

// Has one record in every list and must read without fault, because firstBrokenRule relies on the
// replaced record being the only thing wrong. It includes signatures, the list that the writer
// leaves out when it is empty.
QJsonObject fullManifest()
{
    return {{"format", "velmora-library"},
            {"formatVersion", 1},
            {"createdAt", "2024-05-06T07:08:09.000Z"},
            {"notebooks", QJsonArray{notebook()}},
            {"tags", QJsonArray{tag()}},
            {"notes", QJsonArray{note()}},
            {"resources", QJsonArray{resource()}},
            {"signatures", QJsonArray{signature()}},
            {"tasks", QJsonArray{task()}},
            {"reminders", QJsonArray{reminder()}},
            {"series", QJsonArray{series()}},
            {"localEvents", QJsonArray{localEvent()}},
            {"localEventLinks", QJsonArray{link()}}};
}

// A QJsonObject can't hold an undefined value, so removal is asked for with this text.
const QJsonValue kGone(QStringLiteral("<remove this key>"));

// The object with each key of changes set, or removed where its value is kGone.
QJsonObject patched(QJsonObject object, const QJsonObject &changes)
{
    // The object is a copy, so the caller's stays as it was. Keys that changes doesn't name are
    // untouched, and removing a key that isn't there has no effect.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value() == kGone)
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

// Goes through JSON bytes, so the reader starts from what a file would hold and not from Qt's
// objects.
ReadResult readObject(const QJsonObject &object)
{
    return readManifest(QJsonDocument(object).toJson(), kNow);
}

// The full manifest with one list holding only the element.
ReadResult readWith(const QString &list, const QJsonValue &element)
{
    // The list is replaced, not added to. Records in other lists may then refer to an id that is
    // gone, and the manifest still reads, since the reader doesn't check references.
    return readObject(patched(fullManifest(), {{list, QJsonArray{element}}}));
}

// nested(3) gives "[[[]]]": as many opening brackets as the depth, then as many closing ones.
QString nested(int depth)
{
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

} // namespace

// Works on bytes in memory only, with no library and no files. Each slot builds its manifest anew,
// and the slots ending in _data supply the rows for the slot of the same name.
class TestManifest : public QObject {
    Q_OBJECT

private slots:
    void envelope_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("newerVersion");
        QTest::addColumn<QString>("message");
        const auto ok = int(ReadStatus::ok), no = int(ReadStatus::notLibrary), newer = int(ReadStatus::newerFormat),
                   bad = int(ReadStatus::invalid);
        // The format alone makes a manifest: lists that are missing read as empty.
        QTest::newRow("format only") << QByteArray(R"({"format":"velmora-library"})") << ok << 0 << "";
        QTest::newRow("version 2") << QByteArray(R"({"format":"velmora-library","formatVersion":2})") << newer << 2 << "";
        // The number doesn't fit an int, so it is reported as the largest one, 2147483647, instead
        // of wrapping round to something that might look like an old version.
        QTest::newRow("version 1e12")
            << QByteArray(R"({"format":"velmora-library","formatVersion":1000000000000})") << newer << 2147483647 << "";
        // Only a whole number above 1 counts as a newer format. Text, a fraction and a negative
        // number are passed over, and the manifest is read as usual.
        QTest::newRow("version as text") << QByteArray(R"({"format":"velmora-library","formatVersion":"2"})") << ok << 0 << "";
        QTest::newRow("version 1.5") << QByteArray(R"({"format":"velmora-library","formatVersion":1.5})") << ok << 0 << "";
        QTest::newRow("version -3") << QByteArray(R"({"format":"velmora-library","formatVersion":-3})") << ok << 0 << "";
        QTest::newRow("format in capitals") << QByteArray(R"({"format":"Velmora-Library"})") << no << 0 << "";
        QTest::newRow("array") << QByteArray(R"([{"format":"velmora-library"}])") << no << 0 << "";
        QTest::newRow("scalar") << QByteArray("17") << no << 0 << "";
        QTest::newRow("not json") << QByteArray("{format:") << no << 0 << "";
        QTest::newRow("empty") << QByteArray() << no << 0 << "";
        // The outer object is a level too: 1 + 192 = 193 is one too many. The next row has 1 + 191
        // = 192 and reads.
        QTest::newRow("deeper than 192")
            << (R"({"format":"velmora-library","x":)" + nested(192).toUtf8() + "}") << no << 0 << "";
        QTest::newRow("192 deep") << (R"({"format":"velmora-library","x":)" + nested(191).toUtf8() + "}") << ok << 0 << "";
        // Null is not the same as missing. A list key that is there must hold an array, otherwise
        // the manifest is invalid and the message is the key's name.
        QTest::newRow("notebooks null") << QByteArray(R"({"format":"velmora-library","notebooks":null})") << bad << 0
                                        << "notebooks";
        QTest::newRow("signatures object")
            << QByteArray(R"({"format":"velmora-library","signatures":{}})") << bad << 0 << "signatures";
        QTest::newRow("localEventLinks text")
            << QByteArray(R"({"format":"velmora-library","localEventLinks":"x"})") << bad << 0 << "localEventLinks";
    }

    void envelope()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, newerVersion);
        QFETCH(QString, message);
        const ReadResult result = readManifest(bytes, kNow);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.newerVersion, newerVersion);
        QCOMPARE(result.message, message);
        // A manifest comes with the status ok and with no other, so callers may test either.
        QCOMPARE(result.manifest.has_value(), status == int(ReadStatus::ok));
        // Only the "format only" row is this short, at 28 bytes; the shortest other row that reads
        // has 47. It has no createdAt, so the time passed in is expected, and its lists are empty.
        if (result.manifest && bytes.size() < 40) {
            QCOMPARE(result.manifest->createdAt, kNow);
            QVERIFY(result.manifest->notebooks.isEmpty() && result.manifest->tasks.isEmpty());
        }
    }

    // One changed record in an otherwise sound manifest: the text names the first broken rule.
    void firstBrokenRule_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QJsonValue>("element");
        QTest::addColumn<QString>("message"); // empty: the manifest reads

        // An element that isn't an object behaves like an object without keys, so the first rule
        // of its kind is named: "id" for a notebook, "createdAt" for a note, "signature" for a
        // signature.
        QTest::newRow("notebook as text") << "notebooks" << QJsonValue("Work") << "id";
        // Capitals are accepted in the ids of notebooks, reminders, series, events and links. A
        // task is stricter: its rows below refuse them in its own id and in its block's.
        QTest::newRow("notebook upper-case id")
            << "notebooks" << QJsonValue(patched(notebook(), {{"id", kA.toUpper()}})) << "";
        QTest::newRow("notebook bad id") << "notebooks" << QJsonValue(patched(notebook(), {{"id", "nb-1"}})) << "id";
        QTest::newRow("notebook no name") << "notebooks" << QJsonValue(patched(notebook(), {{"name", kGone}})) << "name";
        QTest::newRow("tag no id, no name") << "tags" << QJsonValue(QJsonObject{{"x", 1}}) << "id";
        QTest::newRow("note as number") << "notes" << QJsonValue(3) << "createdAt";
        // A date that is missing is named by its key, while one that is there but can't be read
        // gives "note dates", as in the next row.
        QTest::newRow("note no updatedAt") << "notes" << QJsonValue(patched(note(), {{"updatedAt", kGone}})) << "updatedAt";
        QTest::newRow("note bad updatedAt")
            << "notes" << QJsonValue(patched(note(), {{"updatedAt", "yesterday"}})) << "note dates";
        // Shows the order within a note: createdAt is parsed before updatedAt is looked for, so
        // the bad text wins over the missing key. The next row puts both dates before the id.
        QTest::newRow("note bad createdAt, no updatedAt")
            << "notes" << QJsonValue(patched(note(), {{"createdAt", "x"}, {"updatedAt", kGone}})) << "note dates";
        QTest::newRow("note dates before id")
            << "notes" << QJsonValue(patched(note(), {{"createdAt", "x"}, {"id", kGone}})) << "note dates";
        QTest::newRow("note no notebook") << "notes" << QJsonValue(patched(note(), {{"notebookId", "Work"}})) << "notebookId";
        // A title of the wrong type is no reason to refuse the manifest, unlike a missing id, date
        // or file.
        QTest::newRow("note title number") << "notes" << QJsonValue(patched(note(), {{"title", 5}})) << "";
        QTest::newRow("note no file") << "notes" << QJsonValue(patched(note(), {{"file", kGone}})) << "file";
        QTest::newRow("note file ..") << "notes" << QJsonValue(patched(note(), {{"file", "notes/../x.json"}})) << "path";
        QTest::newRow("note file absolute") << "notes" << QJsonValue(patched(note(), {{"file", "/etc/passwd"}})) << "path";
        QTest::newRow("resource no sha256") << "resources" << QJsonValue(patched(resource(), {{"sha256", kGone}}))
                                            << "sha256";
        QTest::newRow("resource size text") << "resources" << QJsonValue(patched(resource(), {{"byteSize", "3"}})) << "";
        QTest::newRow("resource file \\") << "resources" << QJsonValue(patched(resource(), {{"file", "a\\b"}})) << "path";
        // All faults of a signature share one message, whichever value is wrong. The sizes must be
        // whole numbers above 0, so neither 0 nor 2.5 passes.
        QTest::newRow("signature width 0") << "signatures" << QJsonValue(patched(signature(), {{"width", 0}}))
                                           << "signature";
        QTest::newRow("signature no id") << "signatures" << QJsonValue(patched(signature(), {{"id", kGone}}))
                                         << "signature";
        QTest::newRow("signature height 2.5")
            << "signatures" << QJsonValue(patched(signature(), {{"height", 2.5}})) << "signature";
        QTest::newRow("signature as text") << "signatures" << QJsonValue("x") << "signature";
        QTest::newRow("task upper-case id") << "tasks" << QJsonValue(patched(task(), {{"id", kA.toUpper()}})) << "task";
        QTest::newRow("task upper-case block")
            << "tasks" << QJsonValue(patched(task(), {{"blockId", kB.toUpper()}})) << "task";
        // An empty noteId is a valid value, but the key itself must be there: the next row removes
        // it and the task is refused.
        QTest::newRow("task empty noteId") << "tasks" << QJsonValue(patched(task(), {{"noteId", ""}})) << "";
        QTest::newRow("task no noteId") << "tasks" << QJsonValue(patched(task(), {{"noteId", kGone}})) << "task";
        QTest::newRow("task status Open") << "tasks" << QJsonValue(patched(task(), {{"status", "Open"}})) << "task";
        QTest::newRow("task no createdAt") << "tasks" << QJsonValue(patched(task(), {{"createdAt", kGone}})) << "task";
        // Null counts as no details here, in contrast to the lists, where null is a fault.
        QTest::newRow("task details null") << "tasks" << QJsonValue(patched(task(), {{"details", QJsonValue()}})) << "";
        QTest::newRow("reminder upper-case id")
            << "reminders" << QJsonValue(patched(reminder(), {{"id", kB.toUpper()}})) << "";
        // What a reminder needs depends on its kind: "absolute" a time, "dueOffset" whole minutes,
        // which may be negative, and "nextCheck" neither.
        QTest::newRow("reminder absolute without at")
            << "reminders" << QJsonValue(patched(reminder(), {{"at", kGone}})) << "reminder";
        QTest::newRow("reminder dueOffset 1.5")
            << "reminders" << QJsonValue(patched(reminder(), {{"kind", "dueOffset"}, {"minutes", 1.5}})) << "reminder";
        QTest::newRow("reminder dueOffset -15")
            << "reminders" << QJsonValue(patched(reminder(), {{"kind", "dueOffset"}, {"minutes", -15}})) << "";
        QTest::newRow("reminder nextCheck bare")
            << "reminders" << QJsonValue(patched(reminder(), {{"kind", "nextCheck"}, {"at", kGone}})) << "";
        QTest::newRow("reminder other kind")
            << "reminders" << QJsonValue(patched(reminder(), {{"kind", "Absolute"}})) << "reminder";
        QTest::newRow("reminder no taskId") << "reminders" << QJsonValue(patched(reminder(), {{"taskId", 7}}))
                                            << "reminder";
        QTest::newRow("series upper-case id") << "series" << QJsonValue(patched(series(), {{"id", kC.toUpper()}})) << "";
        QTest::newRow("series bad id") << "series" << QJsonValue(patched(series(), {{"id", "s"}})) << "id";
        // Both the id and the rule are bad, and the message is "series" and not "id", so the rule
        // is judged first. With a sound rule, as in the row before, the id is named.
        QTest::newRow("series bad rule before id")
            << "series" << QJsonValue(patched(series(), {{"id", "s"}, {"rule", QJsonObject()}})) << "series";
        QTest::newRow("series no anchor") << "series" << QJsonValue(patched(series(), {{"anchor", kGone}})) << "series";
        QTest::newRow("event upper-case id") << "localEvents" << QJsonValue(patched(localEvent(), {{"id", kA.toUpper()}})) << "";
        QTest::newRow("timed event without startAt")
            << "localEvents" << QJsonValue(patched(localEvent(), {{"startAt", kGone}})) << "local event times";
        // April has 30 days, so the end is not a date. The startAt that is left over from the
        // timed event doesn't help, and the next all-day row reads without one.
        QTest::newRow("all-day event 31 April")
            << "localEvents"
            << QJsonValue(patched(localEvent(), {{"allDay", true}, {"startDate", "2024-04-30"}, {"endDate", "2024-04-31"}}))
            << "local event dates";
        QTest::newRow("all-day event without startAt")
            << "localEvents"
            << QJsonValue(patched(localEvent(), {{"allDay", true}, {"startAt", kGone}, {"startDate", "2024-04-30"},
                                            {"endDate", "2024-05-01"}}))
            << "";
        // The reader checks that both times can be read, not that they are in order.
        QTest::newRow("event ends before start")
            << "localEvents" << QJsonValue(patched(localEvent(), {{"endAt", "2020-01-01T00:00:00Z"}})) << "";
        QTest::newRow("event bad updatedAt")
            << "localEvents" << QJsonValue(patched(localEvent(), {{"updatedAt", 3}})) << "local event dates";
        QTest::newRow("event no title") << "localEvents" << QJsonValue(patched(localEvent(), {{"title", kGone}})) << "title";
        QTest::newRow("link upper-case id") << "localEventLinks" << QJsonValue(patched(link(), {{"id", kB.toUpper()}})) << "";
        // The dates of a link are judged before its ids, so the bad noteId goes unnamed here.
        QTest::newRow("link bad date and ids")
            << "localEventLinks" << QJsonValue(patched(link(), {{"createdAt", "x"}, {"noteId", "n"}})) << "link dates";
        QTest::newRow("link bad noteId") << "localEventLinks" << QJsonValue(patched(link(), {{"noteId", "n"}})) << "noteId";
        QTest::newRow("link bad eventId") << "localEventLinks" << QJsonValue(patched(link(), {{"eventId", kGone}}))
                                          << "eventId";
    }

    void firstBrokenRule()
    {
        QFETCH(QString, list);
        QFETCH(QJsonValue, element);
        QFETCH(QString, message);
        const ReadResult result = readWith(list, element);
        QCOMPARE(result.message, message);
        // The expected status follows from the message: an empty one means that the manifest
        // reads, any other that it is invalid. A row therefore needs no column for the status.
        QCOMPARE(int(result.status), int(message.isEmpty() ? ReadStatus::ok : ReadStatus::invalid));
        QCOMPARE(result.manifest.has_value(), message.isEmpty());
    }

    // The lists are read in a fixed order; the earlier list's fault is the one named.
    void listOrder()
    {
        // On its own the task would give "task" and the notebook "id". Getting "id" shows that
        // notebooks are read before tasks.
        const QJsonObject object = patched(
            fullManifest(), {{"tasks", QJsonArray{QJsonValue("x")}}, {"notebooks", QJsonArray{QJsonValue(1)}}});
        QCOMPARE(readObject(object).message, QStringLiteral("id"));
    }

    void safePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("note file") << "notes/a.json" << true;
        // "notes/" is 6 bytes, so 6 + 506 = 512, the longest path allowed; one more letter in the
        // next row is refused.
        QTest::newRow("512 bytes") << "notes/" + QString(506, QLatin1Char('a')) << true;
        QTest::newRow("513 bytes") << "notes/" + QString(507, QLatin1Char('a')) << false;
        // The limit counts UTF-8 bytes and not characters: 2 + 255 × 2 = 512 bytes from only 257
        // characters. The extra letter in the next row makes 513.
        QTest::newRow("512 bytes in two-byte letters") << "n/" + QString(255, QChar(0xE9)) << true;
        QTest::newRow("513 bytes in two-byte letters") << "n/" + QString(255, QChar(0xE9)) + "a" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/notes/a.json" << false;
        QTest::newRow("dot dot") << "notes/../a.json" << false;
        QTest::newRow("dot") << "./a.json" << false;
        QTest::newRow("double slash") << "notes//a.json" << false;
        QTest::newRow("trailing slash") << "notes/" << false;
        QTest::newRow("backslash") << "notes\\a.json" << false;
        QTest::newRow("colon") << "C:notes" << false;
        // Two dots are refused only as a whole part of the path, not inside a file name.
        QTest::newRow("dots in a name") << "notes/a..b.json" << true;
    }

    void safePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(safeRelativePath(path).has_value(), safe);
        // Every reader of note and resource files goes through the same rule.
        const ReadResult result = readWith(QStringLiteral("notes"), patched(note(), {{"file", path}}));
        // One bad path makes the whole manifest invalid. An empty path also gives "path", whereas
        // a note with no file key at all gives "file".
        QCOMPARE(result.message, safe ? QString() : QStringLiteral("path"));
    }

    void colors_data()
    {
        QTest::addColumn<QJsonValue>("color");
        QTest::addColumn<QString>("read"); // empty: the tag has none
        // Three digits are expanded by doubling each: a, 1, f become AA, 11, FF. The result is in
        // capitals, with one hash in front.
        QTest::newRow("three digits") << QJsonValue("#a1f") << "#AA11FF";
        QTest::newRow("six digits, spaces") << QJsonValue("  #12ab9f ") << "#12AB9F";
        QTest::newRow("no hash") << QJsonValue("12ab9f") << "#12AB9F";
        QTest::newRow("five digits") << QJsonValue("#12ab9") << "";
        QTest::newRow("a word") << QJsonValue("red") << "";
        // At most one hash is taken off, so the second is left among the digits and spoils the
        // colour.
        QTest::newRow("two hashes") << QJsonValue("##123456") << "";
        QTest::newRow("a number") << QJsonValue(123456) << "";
    }

    void colors()
    {
        QFETCH(QJsonValue, color);
        QFETCH(QString, read);
        const ReadResult result = readWith(QStringLiteral("tags"), patched(tag(), {{"color", color}}));
        // A colour that can't be read never costs the manifest: the tag is kept and merely has
        // none.
        QVERIFY(result.manifest);
        QCOMPARE(result.manifest->tags.size(), 1);
        QCOMPARE(result.manifest->tags.first().color.value_or(QString()), read);
    }

    void noteValues()
    {
        // The list mixes two ids with a number and a null. Whatever isn't text is dropped, and the
        // ids keep their order, kB before kA.
        const ReadResult result = readWith(
            QStringLiteral("notes"),
            patched(note(), {{"tagIds", QJsonArray{kB, 3, QJsonValue(), kA}}, {"deletedAt", "2024-02-01T00:00:00Z"}}));
        QVERIFY(result.manifest);
        const NoteRecord record = result.manifest->notes.first();
        QCOMPARE(record.tagIds, (QList<QString>{kB, kA}));
        QCOMPARE(record.deletedAt, velm::time::parseIsoUtc(QStringLiteral("2024-02-01T00:00:00Z")));
        QVERIFY(record.isPinned);
        // A single id in place of a list isn't taken as a list of one: the note has no tags.
        const ReadResult text = readWith(QStringLiteral("notes"), patched(note(), {{"tagIds", kB}}));
        QVERIFY(text.manifest && text.manifest->notes.first().tagIds.isEmpty());
        // The text "true" is not the JSON value true, so the note reads as not pinned.
        const ReadResult pinText = readWith(QStringLiteral("notes"), patched(note(), {{"isPinned", "true"}}));
        QVERIFY(pinText.manifest && !pinText.manifest->notes.first().isPinned);
    }

    void signatureValues()
    {
        // A name of nothing but spaces counts as empty and is replaced by a default, so the
        // signature is not refused.
        const ReadResult result = readWith(QStringLiteral("signatures"), patched(signature(), {{"name", "   "}}));
        QVERIFY(result.manifest);
        QCOMPARE(result.manifest->signatures.first().name, QStringLiteral("Signature"));
        QCOMPARE(result.manifest->signatures.first().width, 10);
    }

    void taskValues_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("read"); // "-" for none
        // The words for priority and assignee are matched exactly. Unknown ones and other letter
        // cases read as none instead of being corrected.
        QTest::newRow("priority high") << QJsonObject{{"priority", "high"}} << "priority" << "high";
        QTest::newRow("priority urgent") << QJsonObject{{"priority", "urgent"}} << "priority" << "-";
        QTest::newRow("priority HIGH") << QJsonObject{{"priority", "HIGH"}} << "priority" << "-";
        QTest::newRow("assignee me") << QJsonObject{{"assignee", "me"}} << "assignee" << "me";
        QTest::newRow("assignee Me") << QJsonObject{{"assignee", "Me"}} << "assignee" << "-";
        // The line break and the tab each become a space, and the control character at the end
        // disappears along with the space before it.
        QTest::newRow("title on one line") << QJsonObject{{"title", "Call\nthe\tbank \u0007"}} << "title" << "Call the bank";
        QTest::newRow("title with U+2028") << QJsonObject{{"title", QString("a") + QChar(0x2028) + "b"}} << "title" << "a b";
        // With no changes, task() has no updatedAt, so the time of createdAt is expected. A text
        // that isn't a date, as in the next row, falls back the same way.
        QTest::newRow("no updatedAt") << QJsonObject{} << "updatedAt" << "2024-01-02T03:04:05.000Z";
        QTest::newRow("bad updatedAt") << QJsonObject{{"updatedAt", "soon"}} << "updatedAt" << "2024-01-02T03:04:05.000Z";
        QTest::newRow("details not a document") << QJsonObject{{"details", QJsonObject{{"type", "x"}}}} << "details" << "-";
        // A due date needs a zone that is known. Without one the task is still read, only without
        // its due date.
        QTest::newRow("due unknown zone") << QJsonObject{{"due", QJsonObject{{"date", "2024-01-05"}, {"zone", "Mars/Base"}}}}
                                          << "due" << "-";
        QTest::newRow("due empty zone") << QJsonObject{{"due", QJsonObject{{"date", "2024-01-05"}, {"zone", ""}}}} << "due"
                                        << "-";
        QTest::newRow("due short date") << QJsonObject{{"due", QJsonObject{{"date", "2024-1-05"}, {"zone", "UTC"}}}} << "due"
                                        << "-";
        // Where both are given and valid, the date wins over the moment in time.
        QTest::newRow("due date and at")
            << QJsonObject{{"due", QJsonObject{{"date", "2024-01-05"}, {"at", "2024-01-02T00:00:00Z"}, {"zone", "UTC"}}}}
            << "due" << "2024-01-05";
        // 30 February is no date, so the moment is used in its place and the due date isn't lost.
        QTest::newRow("due bad date, good at")
            << QJsonObject{{"due", QJsonObject{{"date", "2024-02-30"}, {"at", "2024-01-02T00:00:00Z"}, {"zone", "UTC"}}}}
            << "due" << "2024-01-02T00:00:00.000Z";
        QTest::newRow("due at year 10000")
            << QJsonObject{{"due", QJsonObject{{"at", "+010000-01-01T00:00:00Z"}, {"zone", "UTC"}}}} << "due" << "-";
        QTest::newRow("position 3") << QJsonObject{{"position", 3}} << "position" << "3";
        // A fraction isn't rounded or cut to 3; the position falls back to 0.
        QTest::newRow("position 3.5") << QJsonObject{{"position", 3.5}} << "position" << "0";
    }

    void taskValues()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, field);
        QFETCH(QString, read);
        const ReadResult result = readWith(QStringLiteral("tasks"), patched(task(), changes));
        // Every row must leave a manifest, because these are optional values: a bad one reads as
        // none or as a default and doesn't stop the import.
        QVERIFY2(result.manifest, qPrintable(result.message));
        const TaskRecord record = result.manifest->tasks.first();
        // Stays "-" when the record has no value, since each optional field is read only if it is
        // set. A row with a field name that no branch knows would also end with "-".
        QString got = QStringLiteral("-");
        if (field == u"priority" && record.priority)
            got = *record.priority;
        else if (field == u"assignee" && record.assignee)
            got = *record.assignee;
        else if (field == u"title")
            got = record.title;
        else if (field == u"updatedAt")
            got = velm::time::isoUtc(record.updatedAt);
        else if (field == u"details" && record.details)
            got = QStringLiteral("present");
        else if (field == u"due" && record.due)
            got = record.due->date.value_or(velm::time::isoUtc(record.due->at));
        else if (field == u"position")
            got = QString::number(record.position);
        QCOMPARE(got, read);
    }

    void longTitleIsCut()
    {
        // A title of 1500 characters is not an error; the first 1000 are kept.
        const ReadResult result = readWith(QStringLiteral("tasks"), patched(task(), {{"title", QString(1500, 'x')}}));
        QVERIFY(result.manifest);
        QCOMPARE(result.manifest->tasks.first().title, QString(1000, 'x'));
    }

    void reminderValues()
    {
        // The hour is handed on as it stands, even past 23, so whoever uses it can't count on a
        // range. The number 0 isn't the JSON value false and leaves the reminder on.
        const ReadResult result = readWith(QStringLiteral("reminders"),
                                           patched(reminder(), {{"dateOnlyHour", 30}, {"enabled", 0}}));
        QVERIFY(result.manifest);
        QCOMPARE(result.manifest->reminders.first().dateOnlyHour, 30);
        QVERIFY(result.manifest->reminders.first().enabled);
        // Only a real false switches a reminder off.
        const ReadResult off = readWith(QStringLiteral("reminders"), patched(reminder(), {{"enabled", false}}));
        QVERIFY(off.manifest && !off.manifest->reminders.first().enabled);
    }

    void rules_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<bool>("reads");
        // Rows are changes to a daily rule with interval 1, so with no changes it reads. The
        // interval may run from 1 to 999, and the rows on both sides of those ends fix the limits.
        QTest::newRow("daily") << QJsonObject{} << true;
        QTest::newRow("interval 0") << QJsonObject{{"interval", 0}} << false;
        QTest::newRow("interval 999") << QJsonObject{{"interval", 999}} << true;
        QTest::newRow("interval 1000") << QJsonObject{{"interval", 1000}} << false;
        QTest::newRow("mode other") << QJsonObject{{"mode", "Schedule"}} << false;
        QTest::newRow("afterCompletion") << QJsonObject{{"mode", "afterCompletion"}} << true;
        QTest::newRow("hourly") << QJsonObject{{"frequency", "hourly"}} << false;
        // A weekly rule needs at least one day, and days run from 1 to 7. A single wrong one
        // spoils the rule: [0, 2] is refused although 2 is fine.
        QTest::newRow("weekly empty") << QJsonObject{{"frequency", "weekly"}, {"days", QJsonArray{}}} << false;
        QTest::newRow("weekly 0") << QJsonObject{{"frequency", "weekly"}, {"days", QJsonArray{0, 2}}} << false;
        QTest::newRow("weekly 8") << QJsonObject{{"frequency", "weekly"}, {"days", QJsonArray{8}}} << false;
        QTest::newRow("weekly no days") << QJsonObject{{"frequency", "weekly"}} << false;
        QTest::newRow("weekly 7") << QJsonObject{{"frequency", "weekly"}, {"days", QJsonArray{7}}} << true;
        QTest::newRow("monthly 31") << QJsonObject{{"frequency", "monthly"}, {"day", 31}} << true;
        QTest::newRow("monthly 32") << QJsonObject{{"frequency", "monthly"}, {"day", 32}} << false;
        // The rule names no year, so 29 February is accepted because some years have it; 30
        // February exists in none.
        QTest::newRow("yearly 29 February") << QJsonObject{{"frequency", "yearly"}, {"month", 2}, {"day", 29}} << true;
        QTest::newRow("yearly 30 February") << QJsonObject{{"frequency", "yearly"}, {"month", 2}, {"day", 30}} << false;
        QTest::newRow("yearly month 13") << QJsonObject{{"frequency", "yearly"}, {"month", 13}, {"day", 1}} << false;
        // A rule ends by a date or after a number of times, never both. A null until counts as not
        // given, so it can stand beside a count.
        QTest::newRow("until and count") << QJsonObject{{"until", "2025-01-01"}, {"count", 3}} << false;
        QTest::newRow("count 0") << QJsonObject{{"count", 0}} << false;
        QTest::newRow("until null, count 3") << QJsonObject{{"until", QJsonValue()}, {"count", 3}} << true;
        QTest::newRow("until not a date") << QJsonObject{{"until", "2025-13-01"}} << false;
    }

    void rules()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(bool, reads);
        const QJsonObject changed = patched(rule(), changes);
        // The rule is tried alone and then inside a series, where a rule that can't be read makes
        // the whole manifest invalid with the text "series".
        QCOMPARE(readRule(changed).has_value(), reads);
        const ReadResult result = readWith(QStringLiteral("series"), patched(series(), {{"rule", changed}}));
        QCOMPARE(result.message, reads ? QString() : QStringLiteral("series"));
    }

    void weeklyDaysAreASet()
    {
        // The days come unsorted and with one twice. They are held as a set, so [3, 1, 3] becomes
        // {1, 3} and is written back as [1, 3].
        const auto read = readRule(patched(rule(), {{"frequency", "weekly"}, {"days", QJsonArray{3, 1, 3}}}));
        QVERIFY(read);
        QCOMPARE(read->days, (std::set<int>{1, 3}));
        QCOMPARE(writeRule(*read).value("days").toArray(), (QJsonArray{1, 3}));
    }

    void dateTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("date");
        QTest::newRow("leap day") << "2024-02-29" << true;
        QTest::newRow("no leap day") << "2023-02-29" << false;
        // 1900 can be divided by 100 but not by 400, so it had no 29 February, while 2024 did.
        QTest::newRow("1900 no leap") << "1900-02-29" << false;
        QTest::newRow("year 0") << "0000-01-01" << false;
        QTest::newRow("year 9999") << "9999-12-31" << true;
        QTest::newRow("31 April") << "2024-04-31" << false;
        QTest::newRow("slashes") << "2024/04/01" << false;
        // Unicode counts these as digits too, so a test for digits in general would let them
        // through; only the ASCII ones are accepted.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٤-01-01") << false;
        // The whole text must be the date; one that merely begins with it is refused.
        QTest::newRow("with time") << "2024-04-01T00" << false;
    }

    void dateTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, date);
        QCOMPARE(isDateText(text), date);
    }

    // What the reader accepts, the writer writes so that it reads the same.
    void writesBackEqual()
    {
        const ReadResult first = readObject(fullManifest());
        QVERIFY2(first.manifest, qPrintable(first.message));
        const QByteArray written = writeManifest(*first.manifest);
        // The time passed in is 0 and not kNow, so a createdAt missing from the written text would
        // read as 0 and the two manifests would differ.
        const ReadResult second = readManifest(written, 0);
        QVERIFY2(second.manifest, qPrintable(second.message));
        QVERIFY(*first.manifest == *second.manifest);
        // Writing the second manifest gives the same bytes again, so the output depends only on
        // the content and stays the same however often it is read and written.
        QCOMPARE(writeManifest(*second.manifest), written);
    }

    void signaturesKeyOnlyWhenThere()
    {
        // Built directly and not read from text, so this shows what the writer alone adds: the
        // format, both version numbers and the empty lists.
        Manifest empty;
        empty.createdAt = kNow;
        const QJsonObject written = QJsonDocument::fromJson(writeManifest(empty)).object();
        QVERIFY(!written.contains(QStringLiteral("signatures")));
        // An absent key would give an undefined value, which isn't equal to an empty array, so
        // each of these lists has to be written out.
        for (const char *key :
             {"notebooks", "tags", "notes", "resources", "tasks", "reminders", "series", "localEvents", "localEventLinks"})
            QCOMPARE(written.value(QLatin1String(key)), QJsonValue(QJsonArray()));
        QCOMPARE(written.value("format").toString(), QStringLiteral("velmora-library"));
        QCOMPARE(written.value("formatVersion").toInt(), 1);
        // The number is spelled out here, so raising the schema version makes this check fail
        // until it is changed too.
        QCOMPARE(written.value("documentSchemaVersion").toInt(), 19);
        QCOMPARE(written.value("createdAt").toString(), velm::time::isoUtc(kNow));
    }
};

VELM_TEST_GUILESS_MAIN(TestManifest)

#include "tst_manifest.moc"

} // namespace tst_manifest
