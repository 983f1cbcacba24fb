// The Export Note as Markdown, HTML and JSON commands of the window, run on real notes and
// compared with what the writers make of the same notes.
#include "apps/windows/mainwindow.h"
#include "calendar/eventprovider.h"
#include "document/ids.h"
#include "document/payload.h"
#include "document/zones.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"
#include "platform/startfolders.h"
#include "preferences/preferences.h"
#include "document/blockconversion.h"
#include "document/parse.h"
#include "document/payloadlocation.h"
#include "exporting/htmlpage.h"
#include "exporting/markdownwriter.h"
#include "notes/exportgate.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "transfer/export/noteexport.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/pixelcount.h"
#include "tests/testmain.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace velm::app {

namespace {

// The values are positions: they index noteExportActions() and the list of export functions in
// refusalsWriteNothing(), so their order must match both. The names markdown and html don't hide
// the namespaces used below, because a name in front of :: is looked up among namespaces and types
// only.
enum Command { markdown = 0, html = 1, json = 2 };

// A file that is missing or can't be opened reads as empty, so it shows up as a failed comparison
// in the calling test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject textNode(const QString &text, const QJsonArray &marks = {})
{
    QJsonObject node{{"type", "text"}, {"text", text}};
    // The "marks" key is left out altogether for plain text instead of being stored as an empty
    // array.
    if (!marks.isEmpty())
        node.insert("marks", marks);
    return node;
}

QJsonObject paragraph(const QJsonArray &content)
{
    return QJsonObject{{"type", "paragraph"}, {"content", content}};
}

// Only the id goes into the node. It needn't belong to a stored resource, which the tests use for
// a picture that is missing.
QJsonObject image(const QString &resourceId)
{
    return QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", resourceId}}}};
}

// Stands in for the save dialog: answers with the next path and records what it was asked.
struct SaveAnswers {
    // Used up from the front, one path for each dialog. Once the list is empty, the dialog answers
    // as if it had been cancelled.
    QStringList paths;
    // Captions, starts and filters grow together, so entry i of each belongs to the same dialog
    // and their size tells how often a place was asked for.
    QStringList captions;
    QStringList starts;
    QStringList filters;
};

} // namespace

class TestNoteExports : public testbed::WindowTestCase {
    Q_OBJECT

    SaveAnswers answers;
    // Null until a test makes it, through answerSaveDialogs() or directly, so outPath() may only
    // be called after that. Putting a new one in its place deletes the former folder with its
    // files.
    std::unique_ptr<QTemporaryDir> outDir;

    // A fresh folder for the exported files, and the save dialog answered from answers.
    void answerSaveDialogs()
    {
        outDir = std::make_unique<QTemporaryDir>();
        // One object runs all the tests, so answers left from the row before have to be cleared.
        answers = {};
        // The lambda holds this and reads answers when it is called, so a test can set
        // answers.paths after this point and still have them used.
        transfer::saveFileDialog() = [this](QWidget *, const QString &caption, const QString &start,
                                            const QString &filter) {
            answers.captions.append(caption);
            answers.starts.append(start);
            answers.filters.append(filter);
            // takeFirst() needs a list that isn't empty, hence the check. The empty string stands
            // for a cancelled dialog.
            return answers.paths.isEmpty() ? QString() : answers.paths.takeFirst();
        };
    }
    QString outPath(const QString &name) const { return outDir->filePath(name); }

    QString addResource(const QString &name, const QByteArray &bytes)
    {
        QBuffer buffer;
        // The data must be set before the buffer is opened; QBuffer refuses setData() while it is
        // open.
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const QString id = library->addResource(buffer, name, QString(), QString(), QString()).id;
        // Created times are kept to the millisecond; the next resource is the younger one.
        QThread::msleep(3);
        return id;
    }

    // Wraps the blocks in a "doc" node and has the store prepare it. Content the store refuses
    // gives an empty id, which callers can test for instead of exporting an empty note.
    QString createNote(const QString &title, const QJsonArray &content)
    {
        const auto prepared = store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
        if (!prepared)
            return {};
        return library->createNote({}, title, *prepared).id;
    }

    void openWindowOn(const QString &noteId)
    {
        window = std::make_unique<MainWindow>(*library);
        // The export actions are triggered without naming a note, so the right one has to be
        // selected first.
        window->selectNote(noteId);
    }

    // Runs a command of the window: answers the Markdown dialog with OK when asked.
    void run(Command command, QList<DialogDriver::Step> steps = {})
    {
        // Only the Markdown command has an options dialog before the save dialog. HTML and JSON go
        // straight to the save dialog, which answerSaveDialogs() replaces, so they need no step.
        if (command == markdown && steps.isEmpty())
            steps.append(clicking(QStringLiteral("Choose Where\u2026")));
        // The driver must exist before the action is triggered and live until it returns, because
        // the dialogs open and close within trigger().
        DialogDriver driver(steps);
        window->noteExportActions().at(command)->trigger();
    }

private slots:
    void fileNameFor_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // The colon and the slash each become a hyphen, and the dots at the end are cut off.
        QTest::newRow("refused characters") << "Q3: plan/draft..."
                                            << "Q3- plan-draft";
        QTest::newRow("device name") << "CON: report"
                                     << "CON- report";
        // Ten refused characters in a row give ten hyphens; they are replaced one by one and not
        // merged.
        QTest::newRow("all ten") << "a/\\:?%*|\"<>b"
                                 << "a----------b";
        // Nothing remains once the dots and blanks are cut, so the name falls back to the same
        // word as for an empty title.
        QTest::newRow("dots and blanks only") << " . .. "
                                              << "Untitled";
        QTest::newRow("empty") << ""
                               << "Untitled";
        // Replacing comes before trimming: the tab turns into a hyphen first, then the leading
        // blank is cut, which leaves "-Title". In the other order the tab would vanish as a blank.
        QTest::newRow("control before blanks are cut") << " \tTitle"
                                                       << "-Title";
        QTest::newRow("line and paragraph separators") << QString("a\u2028b\u2029c") << "a-b-c";
        QTest::newRow("long title") << QString(150, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
        // Trimming comes before the cut to 120 characters. The two leading characters go first, so
        // 120 of the 130 letters remain; cutting first would leave only 118.
        QTest::newRow("cut after trimming")
            << (QString(". ") + QString(130, QLatin1Char('y'))) << QString(120, QLatin1Char('y'));
        QTest::newRow("letters outside ASCII") << "Été: notes"
                                               << "Été- notes";
    }

    void fileNameFor()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(transfer::fileNameFor(title), name);
    }

    // Each command writes what the writer makes of the note, with attachments copied beside the
    // file under the names the file refers to.
    void exportsMatchTheWriters_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("keepColors");
        QTest::addColumn<QJsonArray>("content");
        // Holds a heading, a bold word and a coloured word. Only the coloured word can make the
        // two Markdown rows with and without colours differ.
        const QJsonArray marked{
            QJsonObject{{"type", "heading"},
                        {"attrs", QJsonObject{{"level", 1}}},
                        {"content", QJsonArray{textNode("Plan")}}},
            paragraph({textNode("bold", {QJsonObject{{"type", "bold"}}}), textNode(" and "),
                       textNode("red", {QJsonObject{{"type", "textColor"},
                                                    {"attrs", QJsonObject{{"color", "#C00000"}}}}})}),
        };
        // "younger" and "older" are placeholders, since the real ids exist only once the test has
        // stored the pictures. The third id belongs to no resource, so it shows what an export
        // makes of a missing picture.
        const QJsonArray withImages{paragraph({textNode("Pictures")}), image("younger"), image("older"),
                                    image("0190f0c0-0000-7000-8000-00000000dead")};
        QTest::newRow("markdown, colours kept") << int(markdown) << true << marked;
        QTest::newRow("markdown, colours dropped") << int(markdown) << false << marked;
        QTest::newRow("markdown with attachments") << int(markdown) << true << withImages;
        QTest::newRow("html") << int(html) << true << marked;
        QTest::newRow("html with attachments") << int(html) << true << withImages;
    }

    void exportsMatchTheWriters()
    {
        answerSaveDialogs();
        QFETCH(int, command);
        QFETCH(bool, keepColors);
        QFETCH(QJsonArray, content);
        // The two stored pictures share a name; the older one keeps it.
        const QString older = addResource("photo.jpg", "first picture");
        const QString younger = addResource("photo.jpg", "second picture");
        // Iterating by QJsonValueRef allows writing back into the array. The object is a copy, so
        // the changed one has to be assigned to the block again.
        for (QJsonValueRef block : content) {
            QJsonObject object = block.toObject();
            if (object.value("type") == "image") {
                const QString given = object["attrs"].toObject().value("resourceId").toString();
                // An id that is neither placeholder passes through unchanged, which keeps the
                // missing picture missing.
                object["attrs"] = QJsonObject{{"resourceId", given == "older"     ? older
                                                             : given == "younger" ? younger
                                                                                  : given}};
                block = object;
            }
        }
        // The document lists the younger picture first, so the order of copying is the store's.
        const QString id = createNote("Trip: day/1", content);
        QVERIFY(!id.isEmpty());
        openWindowOn(id);
        // Set before the command runs, because the options dialog starts from this preference and
        // run() only clicks the button that accepts it.
        Preferences::instance().setValue(Preferences::markdownExportColors, keepColors);

        const QString extension = command == markdown ? ".md" : ".html";
        // The row's name becomes part of the file name, so "html with attachments" gives "export
        // html with attachments.html". The blanks also end up in the folder name and in the links
        // to it.
        const QString path = outPath(QString("export %1%2").arg(QTest::currentDataTag(), extension));
        answers.paths = {path};
        run(Command(command));
        QCOMPARE(answers.captions,
                 QStringList{command == markdown ? "Export Note as Markdown" : "Export Note as HTML"});
        QCOMPARE(answers.filters, QStringList{command == markdown ? "Markdown (*.md)" : "Web page (*.html)"});
        // The suggested name is the title as fileNameFor() makes it, with the extension of the
        // command added.
        QCOMPARE(QFileInfo(answers.starts.value(0)).fileName(), "Trip- day-1" + extension);

        // The folder is named after the chosen file, not after the title: "export html.html" would
        // have "export html files" beside it.
        const QString folderName = QFileInfo(path).completeBaseName() + " files";
        const QDir folder(outPath(folderName));
        const store::Note note = library->note(id);
        // With a QByteArray on one side == compares the text; two plain char pointers would be
        // compared by address.
        const bool attachments = QTest::currentDataTag() == QByteArray("markdown with attachments") ||
                                 QTest::currentDataTag() == QByteArray("html with attachments");
        QHash<QString, QString> links;
        if (attachments) {
            QCOMPARE(readAll(folder.filePath("photo.jpg")), QByteArray("first picture"));
            // The younger picture gets a number in front of its extension, though the note shows
            // it first.
            QCOMPARE(readAll(folder.filePath("photo 2.jpg")), QByteArray("second picture"));
            // Two files only: the id without a resource leaves nothing in the folder.
            QCOMPARE(folder.entryList(QDir::Files).size(), 2);
            links = {{older, folderName + "/photo.jpg"}, {younger, folderName + "/photo 2.jpg"}};
        } else {
            // A note without pictures mustn't leave even an empty folder behind.
            QVERIFY(!folder.exists());
        }

        QString expected;
        if (command == markdown) {
            markdown::ExportOptions options;
            options.colors = keepColors ? markdown::ColorMode::keep : markdown::ColorMode::drop;
            // The links use the names the copies have on disk. An id that isn't in the table, here
            // the third picture, gets the fixed target for missing attachments.
            options.resourceLink = [&](const QString &resourceId) {
                return links.value(resourceId, "#missing-attachment");
            };
            expected = markdown::exportNote(note.summary.title, note.document, options);
        } else {
            html::PageOptions options;
            options.title = note.summary.title;
            // For HTML a missing picture is reported as no value at all, and the page writer
            // decides what to put there.
            options.resourceUrl = [&](const QString &resourceId) -> std::optional<QString> {
                if (!links.contains(resourceId))
                    return std::nullopt;
                return links.value(resourceId);
            };
            // The name comes from the store, not from the copy: the younger picture is still
            // called "photo.jpg" here, while its link ends in "photo 2.jpg".
            options.resourceName = [&](const QString &resourceId) -> std::optional<QString> {
                if (const auto resource = library->resource(resourceId))
                    return resource->filename;
                return std::nullopt;
            };
            // The page writer takes blocks, so the stored document is converted first; the
            // Markdown writer above takes the document as it is.
            expected = html::exportPage(blocks::fromDocument(note.document), options);
        }
        // Compares the complete file, so any difference in options between the command and this
        // test shows up.
        QCOMPARE(QString::fromUtf8(readAll(path)), expected);
        if (attachments) {
            // Makes sure the expected text really has the link, so the comparison above can't pass
            // with two texts that both lack it. The link may be HTML-escaped or percent-encoded,
            // with the slash kept as it is.
            QVERIFY(expected.contains(QString(folderName + "/photo 2.jpg").toHtmlEscaped()) ||
                    expected.contains(QString::fromLatin1(QUrl::toPercentEncoding(folderName + "/photo 2.jpg", "/"))));
        }
    }

    // Exporting again into the same folder never overwrites the copies made before.
    void attachmentsAreNeverOverwritten()
    {
        answerSaveDialogs();
        const QString first = addResource("photo.jpg", "one");
        const QString second = addResource("photo.jpg", "two");
        const QString id = createNote("Album", {image(first), image(second)});
        openWindowOn(id);
        const QString path = outPath("Album.md");
        // Both exports go to the same path. The Markdown file is replaced by the second one, while
        // the pictures of the first stay.
        answers.paths = {path, path};
        run(markdown);
        run(markdown);
        const QDir folder(outPath("Album files"));
        // The first export makes "photo.jpg" and "photo 2.jpg", the second finds both taken and
        // goes on with 3 and 4. The list is sorted by name, and a blank sorts before a dot.
        QCOMPARE(folder.entryList(QDir::Files),
                 (QStringList{"photo 2.jpg", "photo 3.jpg", "photo 4.jpg", "photo.jpg"}));
        QCOMPARE(readAll(folder.filePath("photo 3.jpg")), QByteArray("one"));
        QCOMPARE(readAll(folder.filePath("photo 4.jpg")), QByteArray("two"));
        // The file written last must point to the copies made with it, not to the earlier ones;
        // the blank may be encoded or not.
        QVERIFY(readAll(path).contains("Album files/photo%203.jpg") ||
                readAll(path).contains("Album files/photo 3.jpg"));
    }

    // The JSON file reads back as the note: title, document, times, pin, tag names in
    // case-sensitive order and the location.
    void jsonReadsBackAsTheNote()
    {
        answerSaveDialogs();
        // The picture's id belongs to no resource. In JSON that doesn't matter, since the document
        // is written with its ids and nothing is copied beside it.
        const QString id = createNote("Q3: plan", {paragraph({textNode("Body")}), image("kept-as-id")});
        library->setPinned(id, true);
        // Set as "a" then "B". The file is expected to have "B" first, because capitals come
        // before small letters in case-sensitive order.
        library->setNoteTags(id, {library->createTag("a", {}).id, library->createTag("B", {}).id});
        const auto location =
            payload::makeLocation(48.1374, 11.5755, 120, 1765000000000, QString("Munich"), "gps");
        QVERIFY(location);
        library->setNoteLocation(id, location);
        openWindowOn(id);
        const QString path = outPath("note.json");
        answers.paths = {path};
        run(json);
        QCOMPARE(answers.captions, QStringList{"Export Note as JSON"});
        QCOMPARE(answers.filters, QStringList{"Velmora note (*.json)"});
        QCOMPARE(QFileInfo(answers.starts.value(0)).fileName(), QString("Q3- plan.json"));
        // Unlike the other two formats, JSON makes no folder for attachments, even with a picture
        // in the note.
        QVERIFY(!QDir(outPath("note files")).exists());

        const store::Note note = library->note(id);
        const QJsonObject file = QJsonDocument::fromJson(readAll(path)).object();
        QCOMPARE(file.value("format").toString(), QString("velmora-note"));
        QCOMPARE(file.value("formatVersion").toInt(), 1);
        QCOMPARE(file.value("documentSchemaVersion").toInt(), 19);
        QCOMPARE(file.value("title").toString(), note.summary.title);
        QCOMPARE(file.value("isPinned").toBool(), true);
        QCOMPARE(file.value("tags").toArray(), (QJsonArray{"B", "a"}));
        QCOMPARE(file.value("createdAt").toString(), note.summary.createdAt);
        QCOMPARE(file.value("updatedAt").toString(), note.summary.updatedAt);
        // The location goes through the program's own reader before the comparison, so the test
        // checks that it survives the round trip and not how it is spelled in JSON.
        QCOMPARE(payload::locationFromValue(file.value("location")), location);
        const doc::ParseResult document = doc::parse(file.value("document"));
        // A document that doesn't parse stops the test here with the parser's message, before the
        // result is dereferenced below.
        QVERIFY2(document.document, qPrintable(document.error));
        QVERIFY(*document.document == note.document);
    }

    // Refusals write nothing: a cancelled dialog, a note that isn't there, a refused export.
    void refusalsWriteNothing_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("message");
        // Three refusals for each of three commands, and one more row for Markdown at the end,
        // make ten rows.
        const std::pair<const char *, Command> commands[] = {{"markdown", markdown}, {"html", html}, {"json", json}};
        for (const auto &[name, command] : commands) {
            QTest::addRow("%s, save dialog cancelled", name) << int(command) << "cancel save" << QString();
            QTest::addRow("%s, no such note", name) << int(command) << "missing note"
                                                              << "The note couldn't be exported.\n\n";
            QTest::addRow("%s, exports not allowed", name) << int(command) << "gate" << QString();
        }
        // Only Markdown has an options dialog to cancel.
        QTest::newRow("markdown, options cancelled") << int(markdown) << "cancel options" << QString();
    }

    void refusalsWriteNothing()
    {
        answerSaveDialogs();
        QFETCH(int, command);
        QFETCH(QString, refusal);
        QFETCH(QString, message);
        const QString id = createNote("Note", {paragraph({textNode("Body")})});
        openWindowOn(id);
        // The gate is a function shared by the whole program. It is set to refuse here and put
        // back to nullptr after the export, or the tests that follow would be refused too.
        if (refusal == "gate")
            exportGate() = [](QWidget *) { return false; };
        // A path is ready for every other refusal, so a save dialog opened by mistake would lead
        // to a file named "refused" and fail the check of the folder. Without a path the dialog
        // counts as cancelled.
        if (refusal != "cancel save")
            answers.paths = {outPath("refused")};
        QList<DialogDriver::Step> steps;
        // The options dialog only appears for Markdown, and only if the export gets that far. With
        // an unknown note or a closed gate a step for it would be left waiting in front of the one
        // for the message.
        if (command == markdown && refusal != "missing note" && refusal != "gate")
            steps.append(refusal == "cancel options" ? cancelling() : clicking("Choose Where\u2026"));
        steps.append(clicking("OK"));
        DialogDriver driver(steps);
        if (refusal == "missing note") {
            // An id the store doesn't know: reading the note fails before anything is asked.
            const auto exports = {&transfer::exportNoteAsMarkdown, &transfer::exportNoteAsHtml,
                                  &transfer::exportNoteAsJson};
            // The window's actions export a selected note, so the function is called directly to
            // pass an id that doesn't exist. begin() gives a pointer that can be indexed, which
            // the initializer list itself can't.
            QVERIFY(!exports.begin()[command](window.get(), *library, QStringLiteral("no-such-note")));
        } else {
            window->noteExportActions().at(command)->trigger();
        }
        exportGate() = nullptr;
        // Folders are listed as well as files, so an attachments folder left behind would also be
        // noticed.
        QCOMPARE(QDir(outDir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList());
        if (message.isEmpty()) {
            QVERIFY(!driver.titles.contains("Velmora"));
        } else {
            // The message is the last dialog shown, hence the index from the end.
            QCOMPARE(driver.titles.value(driver.titles.size() - 1), QString("Velmora"));
            QVERIFY2(driver.texts.value(driver.texts.size() - 1).startsWith(message),
                     qPrintable(driver.texts.join('|')));
        }
        // Of the four refusals only "cancel save" gets as far as the save dialog. The gate, the
        // unknown note and the cancelled options must all end the command before a place is asked
        // for.
        const bool asked = refusal != "gate" && refusal != "missing note" && refusal != "cancel options";
        QCOMPARE(answers.captions.size(), asked ? 1 : 0);
    }

    // The Markdown dialog starts from the preference and stores the choice before asking where,
    // so a cancelled save dialog keeps it.
    void markdownChoiceIsKept()
    {
        answerSaveDialogs();
        const QString id = createNote("Note", {paragraph({textNode("Body")})});
        openWindowOn(id);
        // The test depends on starting with the colours kept: the click below then switches them
        // off, and the stored false can only come from it.
        QCOMPARE(Preferences::instance().value(Preferences::markdownExportColors), QVariant(true));
        bool ticked = false;
        DialogDriver driver({[&](QWidget *dialog) {
            auto *box = dialog->findChild<QCheckBox *>();
            // The state is read before the click changes it, and a missing check box leaves it
            // false instead of crashing the test.
            ticked = box && box->isChecked();
            clickButton(dialog, "Keep text colors and highlights (as inline HTML)");
            clickButton(dialog, "Choose Where\u2026");
        }});
        window->noteExportActions().at(markdown)->trigger();
        QVERIFY(ticked);
        QCOMPARE(driver.titles.value(0), QString("Export Note as Markdown"));
        // No path was put into answers, so the save dialog was reached once and answered as
        // cancelled.
        QCOMPARE(answers.captions.size(), 1);
        QCOMPARE(Preferences::instance().value(Preferences::markdownExportColors), QVariant(false));
    }

    // The save dialog starts in the Documents folder, then in the folder of the last export.
    void saveDialogRemembersTheFolder()
    {
        answerSaveDialogs();
        const QString id = createNote("Note", {paragraph({textNode("Body")})});
        openWindowOn(id);
        // The folder has to exist before the first export writes into it.
        QDir(outDir->path()).mkdir("elsewhere");
        answers.paths = {outPath("elsewhere/one.json"), outPath("two.json")};
        run(json);
        run(json);
        const QString documents = velm::platform::startFolder(QStandardPaths::DocumentsLocation);
        QCOMPARE(answers.starts.value(0), QDir(documents).filePath("Note.json"));
        // The second dialog starts in the folder the first file went to, but suggests the note's
        // title again and not "one.json".
        QCOMPARE(answers.starts.value(1), QDir(outPath("elsewhere")).filePath("Note.json"));
        // After the second export the remembered folder is the one of "two.json", so each export
        // replaces the entry.
        QCOMPARE(QSettings().value("export/folder").toString(), outDir->path());
    }

    // A write that fails part way leaves the file already at the path as it was, and says so.
    void failedWriteKeepsTheEarlierFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("file size limit reached") << "size limit";
        QTest::newRow("folder is a file") << "not a folder";
    }

    void failedWriteKeepsTheEarlierFile()
    {
        answerSaveDialogs();
        QFETCH(QString, fault);
        const QByteArray earlier = "the earlier export";
        QString path = outPath("kept.html");
        if (fault == "not a folder") {
            // A plain file takes the place of the folder, so "blocker/kept.html" can't be created
            // whatever the permissions are.
            QFile blocker(outPath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write(earlier);
            blocker.close();
            path = outPath("blocker/kept.html");
        } else {
            // The file is closed when this block ends, so its content is on disk before the export
            // tries to replace it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        // 64 KiB is sixteen times the limit set below, so the write fails long before its end.
        const QByteArray big(64 * 1024, 'x');
        // Starts as true, so only a false returned by writeExport() satisfies the check after the
        // block.
        bool written = true;
        {
            DialogDriver driver({clicking("OK")});
            rlimit before{};
            // Going over the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored the write returns an error instead, and that is what the export has
            // to handle.
            if (fault == "size limit") {
                // Writes past 4 KiB fail as on a full disk.
                std::signal(SIGXFSZ, SIG_IGN);
                getrlimit(RLIMIT_FSIZE, &before);
                // Starts from the present limits and lowers only the soft one, which a process may
                // raise again up to the unchanged hard limit.
                rlimit limit = before;
                limit.rlim_cur = 4096;
                QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
            written = transfer::writeExport(nullptr, path, big);
            // The limit holds for the whole process, so it is put back before anything else is
            // written or checked.
            if (fault == "size limit")
                setrlimit(RLIMIT_FSIZE, &before);
            QCOMPARE(driver.texts, QStringList{"The file couldn't be written there."});
        }
        QVERIFY(!written);
        QCOMPARE(readAll(fault == "not a folder" ? outPath("blocker") : path), earlier);
        // One file only: whatever the export wrote on the way mustn't remain beside the earlier
        // file.
        QCOMPARE(QDir(outDir->path()).entryList(QDir::Files),
                 QStringList{fault == "not a folder" ? "blocker" : "kept.html"});
    }

    // A Paper Note goes into its file a page at a time: the file is the page of the note as a
    // whole, drawn by the program's paper drawing; a write refused part way, pages into the
    // note, leaves no file of its own and the earlier file as it was, and says so.
    // File › Print… to a PDF printer and File › Export Note as PDF… write what the note view shows:
    // the task row's title and due time, the event card's name and time, the heading and the
    // words; neither falls back to a kind's name, and the card and the picture aren't blank.
    void printAndPdfExportKeepWhatTheNoteShows_data()
    {
        QTest::addColumn<bool>("printing");
        QTest::newRow("File › Print… to a PDF file") << true;
        QTest::newRow("File › Export Note as PDF…") << false;
    }
    // Builds a note with a heading, words, a task, an event card and a picture, sends it to a PDF
    // through the real dialogs, and then examines the PDF with two outside programs: pdftotext for
    // the words and pdftoppm for the colours.
    void printAndPdfExportKeepWhatTheNoteShows()
    {
        QFETCH(bool, printing);
        // Only the folder is needed here. The save dialog isn't replaced, because the PDF command
        // is driven through a real QFileDialog.
        outDir = std::make_unique<QTemporaryDir>();
        const QString pdf = outPath(QStringLiteral("Harbour day.pdf"));
        const QString zone = tasks::systemZoneId();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString taskId = ids::newId();
        const QString blockId = ids::newId();
        const QString linkId = QStringLiteral("0b3c5e1a-6d2f-4f55-9a1e-2c7d8e9f0a1b");
        // One solid colour throughout, so the picture can be found on the printed page by counting
        // pixels of that green.
        QImage green(40, 30, QImage::Format_RGB32);
        green.fill(QColor(0, 170, 0));
        QByteArray png;
        QBuffer pictureBuffer(&png);
        QVERIFY(pictureBuffer.open(QIODevice::WriteOnly));
        QVERIFY(green.save(&pictureBuffer, "PNG"));
        const QString picture = addResource(QStringLiteral("green.png"), png);
        QJsonObject pictureNode = image(picture);
        // Replaces the attributes set by image(), which has no display width; the resource id
        // therefore has to be given again.
        pictureNode["attrs"] = QJsonObject{{"resourceId", picture}, {"displayWidth", 120}};
        const QString noteId = createNote(
            QStringLiteral("Harbour day"),
            {QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", 2}}}, {"content", QJsonArray{textNode("Day plan")}}},
             paragraph({textNode("Pack the bag")}),
             QJsonObject{{"type", "task"}, {"attrs", QJsonObject{{"taskId", taskId}, {"blockId", blockId}}}},
             QJsonObject{{"type", "calendarEvent"}, {"attrs", QJsonObject{{"linkId", linkId}, {"collapsed", true}}}},
             pictureNode, paragraph({textNode("The end")})});
        QVERIFY(!noteId.isEmpty());
        // The node in the note holds only ids; the title and the due time live in this record.
        // Both ids must be the ones used in the node, or the row would have nothing to show.
        payload::Task task(noteId, blockId, QStringLiteral("Buy tram tickets"), now, taskId);
        // Due 86,400,000 ms from now, which is 24 hours.
        task.due = tasks::TaskDate::timed(now + 86400000, zone);
        library->runTaskCommand(tasks::TaskCommand::create(task), QString());
        QVERIFY(library->task(taskId));

        // A calendar that answers each lookup with the same event and ignores the other calls, so
        // the card doesn't depend on a real calendar.
        struct Calendar : editor::EventProvider {
            editor::EventLookup found;
            editor::EventLookup lookup(const QString &) override { return found; }
            void insertEvent(QTextEdit *) override {}
            void openLink(const QString &) override {}
            void showMenu(const QString &, QWidget *) override {}
        } calendar;
        calendar.found.state = editor::EventLookup::found;
        calendar.found.event.title = QStringLiteral("Harbour board meeting");
        // Starts three days from now and ends 3,600,000 ms, one hour, later.
        calendar.found.event.time =
            calendar::EventTime::timed(now + 3 * 86400000, now + 3 * 86400000 + 3600000);
        calendar.found.calendarColor = QStringLiteral("#d81b60");

        window = std::make_unique<MainWindow>(*library);
        auto *view = window->findChild<NoteView *>();
        QVERIFY(view);
        editor::NoteEditor *editor = view->editor();
        // The provider is set before the note is selected, so the card can find its event when the
        // note is shown. The guard below is declared after calendar and so runs before calendar is
        // destroyed.
        editor->setEventProvider(&calendar);
        // The window outlives this test's calendar.
        const auto detach = qScopeGuard([editor] { editor->setEventProvider(nullptr); });
        window->selectNote(noteId);
        QCOMPARE(view->shownNoteId(), noteId);
        window->show();
        // The commands are started by key presses, and shortcuts only work in an active window.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        QList<DialogDriver::Step> steps;
        if (printing) {
            steps.append([pdf](QWidget *dialog) {
                auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
                // If the dialog lacks either field it is rejected, so the test goes on to fail at
                // its checks and doesn't hang in an open dialog.
                if (!printers || !name) {
                    qobject_cast<QDialog *>(dialog)->reject();
                    return;
                }
                // The PDF printer is chosen before the file name is typed, because the name only
                // matters for printing to a file.
                for (int i = 0; i < printers->count(); ++i)
                    if (printers->itemText(i).contains(QLatin1String("PDF")))
                        printers->setCurrentIndex(i);
                name->setFocus();
                // Selecting everything first makes the typed path replace the suggested name.
                name->selectAll();
                QTest::keyClicks(name, pdf);
                if (!clickButton(dialog, QStringLiteral("Print")))
                    qobject_cast<QDialog *>(dialog)->reject();
            });
        } else {
            steps.append([pdf](QWidget *dialog) {
                auto *files = qobject_cast<QFileDialog *>(dialog);
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (!files || !name) {
                    qobject_cast<QDialog *>(dialog)->reject();
                    return;
                }
                // Into the folder, then the name typed and Save clicked.
                files->setDirectory(QFileInfo(pdf).absolutePath());
                name->setFocus();
                name->selectAll();
                QTest::keyClicks(name, QFileInfo(pdf).fileName());
                // The button may not be ready to click at once. It is tried every 20 ms, with
                // events running in between, and after 5 seconds the dialog is rejected so the
                // test can't hang.
                QElapsedTimer waited;
                waited.start();
                while (!clickButton(dialog, QStringLiteral("Save"))) {
                    if (waited.elapsed() > 5000) {
                        files->reject();
                        return;
                    }
                    QTest::qWait(20);
                }
            });
        }
        {
            DialogDriver driver(steps);
            // Ctrl+P prints and Ctrl+Shift+P exports, so the shortcuts are tested together with
            // the commands.
            if (printing)
                QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
            else
                QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(driver.titles.size(), 1);
            QCOMPARE(driver.unexpected, 0);
        }
        QVERIFY2(QFileInfo(pdf).size() > 0, qPrintable(pdf));

        // Returns what the program writes to standard output, after at most a minute. A program
        // that can't be started gives an empty text, which then fails the checks. Within this test
        // the name hides the member run().
        const auto run = [](const QString &program, const QStringList &arguments) {
            QProcess process;
            process.start(program, arguments);
            process.waitForFinished(60000);
            return QString::fromUtf8(process.readAllStandardOutput());
        };
        QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // Line breaks and the spacing of the layout become single blanks, so a text that is
        // wrapped on the page is still found.
        text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        // The expected texts come from the functions that word due times and event cards, with the
        // same moment and zone as the task, so the test has no wording or locale of its own.
        const QString due = tasks::relativeDueText(*task.due, now, tasks::timeZone(zone), QLocale());
        const editor::EventCardTexts card = editor::eventCardTexts(calendar.found);
        QString subtitle = card.subtitle;
        // The subtitle gets the same treatment as the page text, or a line break in it could never
        // match.
        subtitle.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        for (const QString &shown : {QStringLiteral("Harbour day"), QStringLiteral("Day plan"), QStringLiteral("Pack the bag"),
                                     task.title, due, card.title, subtitle, QStringLiteral("The end")})
            QVERIFY2(text.contains(shown), qPrintable(shown + QStringLiteral(" is missing from: ") + text));
        QVERIFY2(!text.contains(QStringLiteral("Calendar event")), qPrintable(text));
        // Looks for the whole word with a capital, so a longer word that contains it doesn't
        // count.
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\bTask\\b"))), qPrintable(text));

        const QString stem = outPath(QStringLiteral("page"));
        // Draws only the first page, at 40 dots per inch. With -singlefile the program adds just
        // ".png" to the stem and no page number, which is the name loaded next.
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"), QStringLiteral("1"),
                                         QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, stem});
        const QImage page = QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!page.isNull());
        const auto pixelsLike = [&page](const QColor &colour) { return velm::testing::pixelsLike(page, colour); };
        // The first colour is the calendar's, #d81b60. The thresholds are low because the page is
        // drawn very small: at this resolution an A4 sheet is about 331 by 468 pixels.
        QVERIFY2(pixelsLike(QColor(0xd8, 0x1b, 0x60)) > 5, "the card's strip is blank");
        QVERIFY2(pixelsLike(QColor(0, 170, 0)) > 50, "the picture is blank");
    }

    void paperNoteIsWrittenPageByPage_data()
    {
        QTest::addColumn<bool>("sizeLimit");
        QTest::newRow("written") << false;
        QTest::newRow("file size limit reached") << true;
    }
    void paperNoteIsWrittenPageByPage()
    {
        answerSaveDialogs();
        QFETCH(bool, sizeLimit);
        // Pads the number to twelve digits, so 100 gives an id that ends in 000000000100.
        const auto uuid = [](int n) { return QString("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0')); };
        QJsonArray pages;
        // Thirty pages with four strokes each. The page ids use the numbers 100 to 129, the
        // strokes 1000 to 1293 and the paper itself 1, so no id occurs twice.
        for (int p = 0; p < 30; ++p) {
            QJsonArray strokes;
            for (int k = 0; k < 4; ++k) {
                strokes.append(QJsonObject{
                    {"type", "inkStroke"},
                    {"attrs", QJsonObject{{"id", uuid(1000 + p * 10 + k)},
                                          {"brush", "pen"},
                                          {"color", "#112233"},
                                          {"width", 2 + k},
                                          {"box", QJsonArray{0.5, 0.75, 0.1, 0.25}},
                                          {"n", 2},
                                          {"pts", "FCgABAkK"}}}});
            }
            pages.append(QJsonObject{
                {"type", "paperPage"},
                {"attrs", QJsonObject{{"id", uuid(100 + p)}, {"w", 612}, {"h", 792}, {"template", "ruled"}}},
                {"content", strokes}});
        }
        const QString id = createNote(
            "Sketches", {QJsonObject{{"type", "paper"}, {"attrs", QJsonObject{{"id", uuid(1)}}}, {"content", pages}}});
        QVERIFY(!id.isEmpty());
        openWindowOn(id);
        const QString path = outPath("kept.html");
        const QByteArray earlier = "the earlier export";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        QTemporaryDir wholeOut;
        // The expected page is made in a folder of its own, which keeps outDir free of anything
        // but the export. The folder name "kept files" is the one that belongs to "kept.html".
        const QByteArray whole =
            transfer::htmlBytesOf(*library, id, wholeOut.filePath("kept files"), "kept files");
        QCOMPARE(int(whole.count("<section ")), 30);
        // 30 pages with 4 strokes make 120 filled shapes, which shows that the expected page is
        // itself complete before it is used for comparison.
        QCOMPARE(int(whole.count("fill=\"#112233\"")), 120);
        // The page has to be more than three times the limit, so that the write breaks off inside
        // the note and not near its end.
        QVERIFY(whole.size() > 3 * 4096);

        answers.paths = {path};
        rlimit before{};
        if (sizeLimit) {
            // Writes past 4 KiB fail as on a full disk, a few pages in.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &before);
            rlimit limit = before;
            limit.rlim_cur = 4096;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        QStringList texts;
        {
            // In the row without a limit no message appears and the step goes unused.
            DialogDriver driver({clicking("OK")});
            window->noteExportActions().at(html)->trigger();
            // Copied out because the driver ends with the block, while the comparison waits until
            // the limit is lifted.
            texts = driver.texts;
        }
        if (sizeLimit)
            setrlimit(RLIMIT_FSIZE, &before);
        QCOMPARE(texts, sizeLimit ? QStringList{"The file couldn't be written there."} : QStringList());
        // Either the earlier bytes or the complete new page; a file that holds only part of the
        // note fails in both rows.
        QCOMPARE(readAll(path), sizeLimit ? earlier : whole);
        // The strokes bring no attachments, so neither an empty "kept files" folder nor a
        // half-written file may be left.
        QCOMPARE(QDir(outDir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"kept.html"});
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestNoteExports)
#include "tst_noteexports.moc"
