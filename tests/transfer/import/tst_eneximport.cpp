// Evernote exports brought into the library: a notebook a file, each note with its files, tags,
// times, tasks and reminders, and what a damaged file still gives.
#include "document/payload.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/notebooks.h"
#include "transfer/import/fileimport.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace tst_eneximport {

using velm::app::transfer::Report;

namespace {

// The format ends at whole seconds, so milliseconds are lost: 1999 ms is written as second 1.
// Tests must start from a whole second or compare in seconds.
QString enexDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// The name and type go into the XML as they are, so they must hold no markup characters. An empty
// name leaves out the whole resource-attributes element, which gives a file without a name.
QString resource(const QByteArray &bytes, const QString &mime, const QString &name = {})
{
    QString xml = QStringLiteral("<resource><data encoding=\"base64\">%1</data><mime>%2</mime>")
                      .arg(QString::fromLatin1(bytes.toBase64()), mime);
    if (!name.isEmpty())
        xml += QStringLiteral("<resource-attributes><file-name>%1</file-name></resource-attributes>").arg(name);
    return xml + QStringLiteral("</resource>");
}

// Lowercase hex, the form in which an en-media element names the resource it shows. The kill test
// also compares stored files by it.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The title and the rest are taken as raw XML, and the body stands in a CDATA section, so it must
// not contain "]]>". The rest follows the content: tags, times, resources and tasks go there.
QString note(const QString &title, const QString &body, const QString &rest = {})
{
    // One call to arg with all three strings fills the places in a single pass, so a "%2" inside a
    // title or body would stay as it is.
    return QStringLiteral("<note><title>%1</title><content><![CDATA[<en-note>%2</en-note>]]></content>%3</note>")
        .arg(title, body, rest);
}

// The notes are joined with nothing between them. Tests that cut an export short work on these
// bytes, so a change to the header moves where their cuts fall.
QByteArray exportOf(const QStringList &notes)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>") + notes.join(QString()) +
            QStringLiteral("</en-export>\n"))
        .toUtf8();
}

// The child of the kill test imports the export named in this variable into the library beside it.
const char killChildVariable[] = "VELMORA_ENEX_KILL_CHILD";
// Used both to make the export and to check the numbers read back from titles. It must stay below
// the point where two pictures would become alike; see pictureOf.
constexpr int killNoteCount = 300;

// The same number has to give the same bytes on each call, since the check makes the picture anew
// and compares its MD5 with that of the stored file.
QByteArray pictureOf(int number)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(number * 37 % 256, number % 256, 200));
    // The fill repeats after 256 numbers, as 37 * 256 is a multiple of 256, so notes 1 and 257
    // have one colour. The black pixel tells them apart: it is at (1, 1) for the first and at (17,
    // 17) for the second. The remainders by 40 and 30 keep it inside the picture.
    image.setPixel(number % 40, number % 30, qRgb(0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Differs for each number in use, by its digits or its length: 2 gives 3000 digits after the 9
// header bytes, 22 gives 6000.
QByteArray pdfOf(int number)
{
    return "%PDF-1.4\n" + QByteArray::number(number).repeated(3000);
}

// One tag shared by all the notes and one shared by every fifth: note 7 has "kill" and "group 2".
// So the notes have to share tags by name.
QStringList tagsOf(int number)
{
    return {QStringLiteral("kill"), QStringLiteral("group %1").arg(number % 5)};
}

// Listed in title order, because the check compares this list unsorted with rows that the query
// orders by title.
QStringList tasksOf(int number)
{
    return {QStringLiteral("Call %1").arg(number), QStringLiteral("Write %1").arg(number)};
}

// Notes "Note 1" to "Note 300", each with a paragraph, a picture of its own shown after it, two
// tags and two tasks; every other note also has a PDF that its content doesn't show.
QByteArray killExport()
{
    QStringList notes;
    for (int i = 1; i <= killNoteCount; ++i) {
        const QByteArray picture = pictureOf(i);
        QString rest;
        for (const QString &tag : tagsOf(i))
            rest += QStringLiteral("<tag>%1</tag>").arg(tag);
        rest += resource(picture, QStringLiteral("image/png"), QStringLiteral("picture.png"));
        // Even notes carry two files and odd ones one. wholeness() repeats this rule, so the two
        // must change together.
        if (i % 2 == 0)
            rest += resource(pdfOf(i), QStringLiteral("application/pdf"), QStringLiteral("plan.pdf"));
        const QStringList titles = tasksOf(i);
        rest += QStringLiteral("<task><title>%1</title><taskStatus>open</taskStatus></task>"
                               "<task><title>%2</title><taskStatus>completed</taskStatus></task>")
                    .arg(titles.at(0), titles.at(1));
        // The first arg fills the lowest place, %1, with the number, and the second fills %2 with
        // the hash.
        notes.append(note(QStringLiteral("Note %1").arg(i),
                          QStringLiteral("<p>Body %1</p><en-media hash=\"%2\" type=\"image/png\"/>")
                              .arg(i)
                              .arg(md5(picture)),
                          rest));
    }
    return exportOf(notes);
}

// Walks the document depth first, from an array to its items and from a node to its "content", and
// appends the resourceId of each node whose attrs have one. Ids come in document order, a file
// shown twice gives its id twice, and the list isn't emptied first. Values that are neither array
// nor object end the walk.
void collectResourceIds(const QJsonValue &value, QStringList &ids)
{
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectResourceIds(item, ids);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonValue attrs = object.value(QLatin1String("attrs"));
        if (attrs.isObject() && attrs.toObject().contains(QLatin1String("resourceId")))
            ids.append(attrs.toObject().value(QLatin1String("resourceId")).toString());
        collectResourceIds(object.value(QLatin1String("content")), ids);
    }
}

// Why the stored note is not the export's note, whole: its text, its search row, its files with
// their bytes, its tags and its tasks. Empty when it is whole.
QString wholeness(velm::store::Library &library, const velm::store::NoteSummary &summary)
{
    const QSqlDatabase &db = library.database();
    // "Note " is five characters long, so "Note 42" gives 42. Text that isn't a number gives 0,
    // which the range check below refuses.
    const int number = summary.title.mid(5).toInt();
    if (!summary.title.startsWith(QLatin1String("Note ")) || number < 1 || number > killNoteCount)
        return QStringLiteral("a note the export doesn't hold");
    const QVariant json = velm::store::queryValue(
        db, QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {summary.id});
    if (!json.isValid())
        return QStringLiteral("no document");
    const QJsonObject document = QJsonDocument::fromJson(json.toString().toUtf8()).object();
    // The quote after the number is the end of the JSON string. Without it, "Body 1" would also be
    // found in the text of note 12.
    if (!json.toString().contains(QStringLiteral("Body %1\"").arg(number)))
        return QStringLiteral("its text is missing");

    QStringList ids;
    collectResourceIds(document.value(QLatin1String("content")), ids);
    QStringList found;
    for (const QString &id : ids) {
        // Two steps can fail here, the resource's record and the bytes kept under its SHA-256.
        // Both count as a missing file, so a record without its bytes doesn't pass.
        const std::optional<velm::store::Resource> stored = library.resource(id);
        const std::optional<QByteArray> bytes = stored ? library.fileBytes(stored->sha256) : std::nullopt;
        if (!bytes)
            return QStringLiteral("a file its document names is missing");
        found.append(md5(*bytes));
    }
    QStringList wanted{md5(pictureOf(number))};
    if (number % 2 == 0)
        wanted.append(md5(pdfOf(number)));
    // Sorted because only the set of files matters here, not their order in the document.
    // Duplicates stay in, so a file named twice by the document fails the comparison as well.
    found.sort();
    wanted.sort();
    if (found != wanted)
        return QStringLiteral("its files are not the export's");

    // The search table is tied to a note by rowid, which equals the note's seq and not its id,
    // hence the inner query.
    const auto searchRows = velm::store::queryRows(
        db, QStringLiteral("SELECT title, tags, tasks FROM notes_fts WHERE rowid = (SELECT seq FROM notes WHERE id = ?)"),
        {summary.id});
    // The size is tested first, so that front() isn't called on an empty result.
    if (searchRows.size() != 1 || searchRows.front().at(0).toString() != summary.title)
        return QStringLiteral("no search row");

    QStringList tags;
    for (const auto &row : velm::store::queryRows(
             db, QStringLiteral("SELECT t.name FROM note_tags n JOIN tags t ON t.id = n.tag_id WHERE n.note_id = ?"),
             {summary.id}))
        tags.append(row.at(0).toString());
    tags.sort();
    QStringList wantedTags = tagsOf(number);
    wantedTags.sort();
    if (tags != wantedTags)
        return QStringLiteral("its tags are missing");
    // Looks for each tag inside the column's text, so the check doesn't depend on how the names
    // are joined there.
    for (const QString &tag : wantedTags) {
        if (!searchRows.front().at(1).toString().contains(tag))
            return QStringLiteral("its search row lacks its tags");
    }

    QStringList tasks;
    for (const auto &row : velm::store::queryRows(
             db, QStringLiteral("SELECT title FROM tasks WHERE note_id = ? ORDER BY title"), {summary.id}))
        tasks.append(row.at(0).toString());
    if (tasks != tasksOf(number))
        return QStringLiteral("its tasks are missing");
    return QString();
}

// Runs in the child process, with the library's path and the export's path separated by a line
// break. The line it prints tells the parent that the library is open and the import is about to
// begin. It must be flushed: output to a pipe is buffered, and the parent would otherwise go on
// waiting for it.
int runKillChild(const QString &paths)
{
    const QStringList parts = paths.split(QLatin1Char('\n'));
    auto library = velm::store::Library::open(parts.value(0));
    std::fputs("importing\n", stdout);
    std::fflush(stdout);
    velm::app::transfer::importEnex(*library, {parts.value(1)});
    return 0;
}

} // namespace

// Each test, and each row of a table-driven one, works on a new library: Qt Test calls init()
// before it and cleanup() after it, even when it failed. The temporary folder is shared by them
// all and goes when the test object does.
class TestEnexImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed before it and the library is closed by the
    // time its files are removed.
    std::unique_ptr<velm::store::Library> library;
    // Numbers the library and the input folder of the current run, so files of the same name in
    // two tests don't meet.
    int opened = 0;

    // The name is kept exactly, since an import names its notebook after the file; only the folder
    // is numbered. If the file can't be opened, the path is returned all the same and the test
    // fails later, on what the import reports.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("in%1/%2").arg(opened).arg(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    // Qt names a QTemporaryDir after the application, with a dash and random letters, so this
    // finds those of the program in the system's temporary folder. The test's own folder matches
    // the pattern too and is taken out.
    QStringList temporaryLeftovers() const
    {
        QStringList left = QDir::temp().entryList({QCoreApplication::applicationName() + QStringLiteral("-*")});
        left.removeAll(QFileInfo(dir.path()).fileName());
        return left;
    }

    QStringList notebookNames() const
    {
        QStringList names;
        for (const velm::store::Notebook &notebook : library->notebooks())
            names.append(notebook.name);
        names.sort();
        return names;
    }

private slots:
    void init()
    {
        // Raised before the path is built, so the library and the files that write() makes
        // afterwards have the same number.
        ++opened;
        library = velm::store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(opened)));
        QVERIFY(library);
    }

    void cleanup() { library.reset(); }

    // Each file fills a notebook named after it; the same file twice, a second one numbered.
    void notebooksAfterFiles()
    {
        const QString trip = write(QStringLiteral("Trip.enex"), exportOf({note("A", "<p>a</p>")}));
        const QString nameless = write(QStringLiteral(".enex"), exportOf({note("B", "<p>b</p>")}));
        // What an earlier run left behind is not this import's.
        const QStringList leftBefore = temporaryLeftovers();
        // The same path twice still makes two notebooks, "Trip" and "Trip 2". A file named only
        // ".enex" has no name to give, so its notebook is called "Evernote". "My Notebook" is the
        // one a new library has already.
        const Report report = velm::app::transfer::importEnex(*library, {trip, trip, nameless});
        QCOMPARE(report.notes, 3);
        QVERIFY(report.failedFiles.isEmpty());
        QVERIFY(!report.damaged);
        QCOMPARE(notebookNames(), (QStringList{"Evernote", "My Notebook", "Trip", "Trip 2"}));
        // Nothing decoded outlives the import.
        QCOMPARE(temporaryLeftovers(), leftBefore);
    }

    // A file that isn't an export and one that doesn't exist are told of in the same way: by file
    // name, in the order given, with no notebook made. They don't set the damaged flag, which is
    // for exports that break off.
    void notExportsFail()
    {
        const QString html = write(QStringLiteral("page.enex"), "<html><body>hi</body></html>");
        const Report report = velm::app::transfer::importEnex(*library, {html, dir.filePath("missing.enex")});
        QCOMPARE(report.failedFiles, (QStringList{"page.enex", "missing.enex"}));
        QCOMPARE(report.notes, 0);
        QVERIFY(!report.damaged);
        QCOMPARE(notebookNames(), QStringList{"My Notebook"});
    }

    // An export cut inside its first note is damaged, not foreign; nothing of it comes in.
    void fileCutInItsFirstNoteIsDamaged()
    {
        // The first 60 bytes are the XML line with its break (39), the en-export tag (11), the
        // note tag (6) and "<tit". The start of an export is there, but no whole note.
        const QString cut = write(QStringLiteral("cut.enex"), exportOf({note("A", "x")}).left(60));
        const Report report = velm::app::transfer::importEnex(*library, {cut});
        QCOMPARE(report.failedFiles, QStringList());
        QCOMPARE(report.notes, 0);
        QVERIFY(report.damaged);
        QVERIFY(report.summary().endsWith(
            QStringLiteral("An export ended early or is damaged: the notes before that point came in.")));
        QCOMPARE(notebookNames(), QStringList{"My Notebook"});
    }

    // A file cut off after its first note brings that note in and says the export is damaged.
    void cutFileKeepsWhatCameBefore()
    {
        const QByteArray whole = exportOf({note("First", "<p>1</p>"), note("Second", "<p>2</p>")});
        // "Second" occurs only in the second note's title, so the cut leaves "Se" of it: the first
        // note is closed and the second has barely begun.
        const QString path = write(QStringLiteral("Cut.enex"), whole.left(whole.indexOf("Second") + 2));
        const Report report = velm::app::transfer::importEnex(*library, {path});
        QCOMPARE(report.notes, 1);
        QVERIFY(report.damaged);
        QVERIFY(report.summary().endsWith(
            QStringLiteral("An export ended early or is damaged: the notes before that point came in.")));
        QCOMPARE(library->noteSummary(report.lastNoteId).title, QStringLiteral("First"));
    }

    // One attachment twice in a note is stored once; another note with it stores it again.
    void resourcesStoredOncePerNote()
    {
        const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(300, 'p');
        // The hash is written in capitals, while md5() gives small letters: the import has to
        // match them whatever their case.
        const QString media = QStringLiteral("<en-media hash=\"%1\" type=\"application/pdf\"/>").arg(md5(pdf).toUpper());
        const QString path = write(
            QStringLiteral("Files.enex"),
            exportOf({note("Twice", media + media, resource(pdf, "application/pdf", "plan.pdf") +
                                                       resource(pdf, "application/pdf", "plan.pdf")),
                      note("Again", "<p>again</p>", resource(pdf, "application/pdf", "plan.pdf"))}));
        const Report report = velm::app::transfer::importEnex(*library, {path});
        QCOMPARE(report.notes, 2);
        // Three resources come in and two are counted: the first note's two are the same bytes,
        // and the second note's is counted again.
        QCOMPARE(report.files, 2);
        QCOMPARE(report.unreadable, 0);
        const auto notes = library->notes({}, {}, velm::store::NoteSort::title, true);
        QCOMPARE(notes.size(), 2);
        for (const auto &summary : notes) {
            QStringList types;
            for (const auto &node : library->note(summary.id).document.content)
                types.append(node.type);
            // Where the content shows it, the file stands there; otherwise it comes at the end.
            if (summary.title == QLatin1String("Twice"))
                QCOMPARE(types, (QStringList{"attachment", "attachment"}));
            else
                QCOMPARE(types, (QStringList{"paragraph", "attachment"}));
        }
    }

    // Times, tags and location; a note without times gets the moment of the import.
    void noteMetadata()
    {
        // A whole second, so it survives enexDate() and can be compared exactly.
        const qint64 created = 1709208000000;
        const QString path = write(
            QStringLiteral("Meta.enex"),
            exportOf({note("Dated", "<p>x</p>",
                           QStringLiteral("<created>%1</created><tag>a,b</tag><tag>say \"hi\"</tag><tag>a b</tag>"
                                          "<note-attributes><latitude>48.1374</latitude>"
                                          "<longitude>11.5755</longitude></note-attributes>")
                               .arg(enexDate(created))),
                      note("Undated", "<p>y</p>")}));
        // Taken on both sides of the import, as the moment given to the undated note can only be
        // known to lie between them.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Report report = velm::app::transfer::importEnex(*library, {path});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(report.notes, 2);
        for (const auto &summary : library->notes({}, {}, velm::store::NoteSort::title, true)) {
            const qint64 noteCreated = velm::time::parseIsoUtc(summary.createdAt).value_or(0);
            // The fallbacks differ on purpose of the comparison: if neither time can be read, 0 is
            // held against -1 and the test fails, where equal fallbacks would let it pass.
            QCOMPARE(velm::time::parseIsoUtc(summary.updatedAt).value_or(-1), noteCreated);
            const velm::store::Note stored = library->note(summary.id);
            if (summary.title == QLatin1String("Dated")) {
                QCOMPARE(noteCreated, created);
                QStringList names;
                for (const velm::store::Tag &tag : library->tags()) {
                    if (summary.tagIds.contains(tag.id))
                        names.append(tag.name);
                }
                names.sort();
                // Three tags become two: the comma in "a,b" turns into a space, which makes it the
                // same as "a b". The straight quotes turn into double primes (U+2033).
                QCOMPARE(names, (QStringList{"a b", "say \u2033hi\u2033"}));
                const auto location = velm::payload::locationFromValue(stored.location);
                QVERIFY(location);
                QCOMPARE(location->source, QStringLiteral("evernote"));
                // The export gives no time for the place itself, so the note's creation time is
                // expected.
                QCOMPARE(location->capturedAt, created);
            } else {
                QVERIFY(noteCreated >= before && noteCreated <= after);
                QVERIFY(stored.location.isNull());
            }
        }
    }

    // Reminders only in the future and only for open tasks; blank titles make no task.
    void tasksAndReminders()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 past = now - 86400000;
        // The LL suffix is needed: 30 * 86400000 is 2592000000, more than a 32-bit int holds.
        const qint64 future = now + 30LL * 86400000;
        const qint64 updated = 1709208000000;
        // The open task has a past and a future reminder, of which one should stay. The completed
        // task has the same future reminder, so it can only be dropped because of the status. The
        // third title is nothing but white space.
        const QString tasks =
            QStringLiteral("<task><title>Open one</title><taskStatus>open</taskStatus>"
                           "<reminder><reminderDate>%1</reminderDate></reminder>"
                           "<reminder><reminderDate>%2</reminderDate></reminder></task>"
                           "<task><title>Done one</title><taskStatus>completed</taskStatus><updated>%3</updated>"
                           "<reminder><reminderDate>%2</reminderDate></reminder></task>"
                           "<task><title> \n </title></task>")
                .arg(enexDate(past), enexDate(future), enexDate(updated));
        const QString path = write(QStringLiteral("Tasks.enex"), exportOf({note("With tasks", "<p>x</p>", tasks)}));
        const Report report = velm::app::transfer::importEnex(*library, {path});
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.tasks, 2);
        const QList<velm::payload::Task> stored = library->tasks();
        QCOMPARE(stored.size(), 2);
        QStringList blockTypes;
        for (const auto &node : library->note(report.lastNoteId).document.content)
            blockTypes.append(node.type);
        QCOMPARE(blockTypes, (QStringList{"paragraph", "task", "task"}));
        for (const velm::payload::Task &task : stored) {
            QCOMPARE(task.noteId, report.lastNoteId);
            const QList<velm::payload::Reminder> reminders = library->taskReminders(task.id);
            if (task.title == QLatin1String("Open one")) {
                QCOMPARE(task.status, QStringLiteral("open"));
                QCOMPARE(reminders.size(), 1);
                // The export holds whole seconds while "now" has milliseconds, so both sides are
                // cut to seconds.
                QCOMPARE(reminders.front().at / 1000, future / 1000);
            } else {
                QCOMPARE(task.status, QStringLiteral("completed"));
                // The export has no completion time of its own here; the task's updated time is
                // expected in its place.
                QCOMPARE(task.completedAt, std::optional<qint64>(updated));
                QVERIFY(reminders.isEmpty());
            }
        }
    }

    // The joplin CLI, another note program, imported the same make_enex.py files (its readings
    // kept by joplin_readings.py): each note's title, tags and count of files agree.
    void agreesWithJoplin_data()
    {
        QTest::addColumn<QString>("exportCase");
        QTest::addColumn<QJsonArray>("joplinNotes");
        QFile file(QStringLiteral(VELMORA_ENEX_TEST_FILES "/joplin_readings.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject cases = QJsonDocument::fromJson(file.readAll()).object().value("cases").toObject();
        // A file that isn't JSON, or has no cases, gives an empty object. Without this check no
        // rows would be made and nothing compared.
        QVERIFY(!cases.isEmpty());
        for (auto it = cases.begin(); it != cases.end(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key() << it.value().toArray();
    }
    void agreesWithJoplin()
    {
        QFETCH(QString, exportCase);
        QFETCH(QJsonArray, joplinNotes);
        // The path is only prepared here, since the script writes the export itself. The numbered
        // folder matches the one write() uses.
        const QString path = dir.filePath(QStringLiteral("in%1/%2.enex").arg(opened).arg(exportCase));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The script reads its arguments from sys.argv, so its own name is put first, and run_name
        // makes its main part run as if it had been started directly.
        const velm::testing::PythonRun made = velm::testing::runPython(
            QStringLiteral("import runpy, sys; sys.argv = ['make_enex.py'] + sys.argv[1:]; "
                           "runpy.run_path('" VELMORA_ENEX_TEST_FILES "/make_enex.py', run_name='__main__')"),
            {exportCase, path});
        QVERIFY2(made.ok, qPrintable(made.error));
        const Report report = velm::app::transfer::importEnex(*library, {path});
        QVERIFY(report.failedFiles.isEmpty());

        // Note summaries carry tag ids, while the kept readings have names.
        QHash<QString, QString> tagNames;
        for (const velm::store::Tag &tag : library->tags())
            tagNames.insert(tag.id, tag.name);
        QJsonArray ours;
        for (const auto &summary : library->notes({}, {}, velm::store::NoteSort::title, true)) {
            QStringList tags;
            for (const QString &id : summary.tagIds)
                tags.append(tagNames.value(id));
            tags.sort();
            const QVariant json = velm::store::queryValue(
                library->database(), QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                {summary.id});
            QStringList files;
            collectResourceIds(QJsonDocument::fromJson(json.toString().toUtf8()).object().value("content"), files);
            // A file the note shows in several places has one id, and counts once.
            files.removeDuplicates();
            ours.append(QJsonObject{{"title", summary.title},
                                    {"tags", QJsonArray::fromStringList(tags)},
                                    {"attachments", int(files.size())}});
        }
        // Put in plain string order of the titles, which need not be the order the library sorts
        // by. std::sort leaves equal titles in no fixed order, so the comparison needs titles that
        // differ within a case.
        std::vector<QJsonValue> sorted(ours.begin(), ours.end());
        std::sort(sorted.begin(), sorted.end(), [](const QJsonValue &a, const QJsonValue &b) {
            return a.toObject().value("title").toString() < b.toObject().value("title").toString();
        });
        ours = QJsonArray();
        for (const QJsonValue &value : sorted)
            ours.append(value);
        // Compared as text, so a difference can be printed. The order in which keys were inserted
        // doesn't matter, as QJsonObject keeps them sorted.
        QCOMPARE(QJsonDocument(ours).toJson(), QJsonDocument(joplinNotes).toJson());
    }

    // Killed at random moments while importing: the library opens sound and each note it holds
    // is whole, never a note without its files, tags, tasks or search row.
    void killedImport_data()
    {
        QTest::addColumn<int>("delayMs");
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int i = 0; i < 4; ++i) {
            // From 100 to 3999 ms, as the upper bound is left out. The seed and the delay are in
            // the row's name, so the log of a failed run shows when the kill was due.
            const int delay = int(random.bounded(100, 4000));
            QTest::addRow("seed %u, after %d ms", seed, delay) << delay;
        }
    }
    void killedImport()
    {
        QFETCH(int, delayMs);
        const QString exportPath = write(QStringLiteral("Kill.enex"), killExport());
        const QString libraryPath = dir.filePath(QStringLiteral("killed%1.sqlite3").arg(opened));
        // Makes the library and closes it again at once. The child then opens an existing one, so
        // the kill falls in the import and not in the making of the library.
        QVERIFY(velm::store::Library::open(libraryPath));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(killChildVariable), libraryPath + QLatin1Char('\n') + exportPath);
        // A killed import can't remove its temporary folder: it goes with this test's folder.
        const QString childTemp = dir.filePath(QStringLiteral("temp%1").arg(opened));
        QVERIFY(QDir().mkpath(childTemp));
        environment.insert(QStringLiteral("TMPDIR"), childTemp);
        child.setProcessEnvironment(environment);
        // Only the error output is passed on to the test's own. Standard output stays readable
        // here, which the wait for the child's first line needs.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program; the variable set above makes its main function run the import
        // instead of the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // Returns once the child has printed its line, so the delay is counted from the start of
        // the import and not from the start of the process.
        QVERIFY(child.waitForReadyRead(60000));
        QThread::msleep(delayMs);
        const bool running = child.state() == QProcess::Running;
        // The child can't catch this signal, so none of its destructors run and nothing is rolled
        // back or tidied by it. The library opened next has only what reached the disk.
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());

        auto killed = velm::store::Library::open(libraryPath);
        QVERIFY(killed);
        const QSqlDatabase &db = killed->database();
        QCOMPARE(velm::store::queryValue(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // Stores no row: FTS5 takes this insert as a command to check its index. With rank 1 it
        // also compares the index with the external content table, if there is one, and a mismatch
        // is an SQL error.
        velm::store::execute(db, QStringLiteral("INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1)"));
        const int notes = velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM notes")).toInt();
        // Together with the check of each note's own search row, this rules out search rows left
        // without a note.
        QCOMPARE(velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM notes_fts")).toInt(), notes);
        // Stays empty if the kill came before the notebook was stored. Then the library must hold
        // no notes at all, since a note in another notebook fails the comparison below.
        QString notebookId;
        for (const velm::store::Notebook &notebook : killed->notebooks()) {
            if (notebook.name == QLatin1String("Kill"))
                notebookId = notebook.id;
        }
        QSet<QString> titles;
        int imported = 0;
        for (const velm::store::NoteSummary &summary : killed->notes({}, {}, velm::store::NoteSort::title, true)) {
            QCOMPARE(summary.notebookId, notebookId);
            // A title seen twice would mean that one note of the export was stored twice, as the
            // titles in it are all different.
            QVERIFY2(!titles.contains(summary.title), qPrintable(summary.title));
            titles.insert(summary.title);
            const QString fault = wholeness(*killed, summary);
            QVERIFY2(fault.isEmpty(), qPrintable(summary.title + QStringLiteral(": ") + fault));
            ++imported;
        }
        qInfo("%s; %d of %d notes stored", running ? "killed while importing" : "the import had ended",
              imported, killNoteCount);
        if (!running)
            QCOMPARE(imported, killNoteCount);
    }
};

// One program plays both parts. With the variable set it is the child, which imports and leaves
// without running a test; otherwise it runs the tests. The application object comes first in both,
// as Qt's paths and database drivers rely on it.
static int eneximportMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(killChildVariable))
        return runKillChild(qEnvironmentVariable(killChildVariable));
    TestEnexImport test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(eneximportMain)

#include "tst_eneximport.moc"

} // namespace tst_eneximport
