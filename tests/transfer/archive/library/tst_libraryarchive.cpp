// The library archive end to end: a library exported to a folder, read back by Python's json,
// zipped by Python's zipfile and by Info-ZIP's zip, and imported into other libraries.
#include "document/ids.h"
#include "document/payload.h"
#include "document/timecodec.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "tests/pythonoracle.h"
#include "transfer/archive/library/libraryarchive.h"
#include "transfer/archive/manifest.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tst_libraryarchive {

using velm::archive::ArchiveReport;
using velm::archive::LibraryReadError;
using velm::store::Library;
using velm::store::StoreError;

namespace {

// One fixed time serves as the clock of each library the fixture opens and as the time handed to
// each export. That is why createdAt can be compared as exact text, and why the two exports in
// roundTrip don't differ by when they ran.
const qint64 kNow = 1718000000000LL; // 2024-06-10

// The images follow the paragraph as blocks of their own beside it, not inside it. With one image
// id the document holds two blocks, with no ids only the paragraph.
QJsonObject paragraphs(const QString &text, const QStringList &imageIds = {})
{
    QJsonArray content{QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}};
    for (const QString &id : imageIds)
        content.append(QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", id}}}});
    return {{"type", "doc"}, {"content", content}};
}

// A file that is missing or can't be opened reads as empty, just like a file with nothing in it.
// Callers therefore see a failed comparison rather than an error of its own.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing folders on the way are made first, which filesOutsideTheArchive needs for its sibling
// folder, and an existing file is replaced. The QVERIFY returns from this helper only: the test is
// marked as failed, but its body runs on after the call.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Parses with Qt alone instead of the archive's own reader, so a mistake shared by the writer and
// that reader still shows. A missing or broken manifest gives an empty object, in which every
// lookup comes back undefined.
QJsonObject manifestOf(const QString &folder)
{
    return QJsonDocument::fromJson(readFile(folder + "/library.json")).object();
}

// Every file under the folder, relative, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder, const QString &sub)
{
    // A QMap keeps its keys sorted, so two results can be compared whatever order the iterator
    // meets the files in.
    QMap<QString, QByteArray> files;
    // Without QDir::Hidden in the filter, hidden files are passed over. Tests that look for
    // leftovers list the folder themselves with that flag.
    QDirIterator it(folder + "/" + sub, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path is taken relative to the folder, not to sub, so a key reads "notes/x.json" and
        // is the same for two archives that lie in different places.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Failure comes back as text that starts with "FAILED: " followed by the program's error output,
// so callers have to look for that prefix before they trust the result. An empty folder leaves the
// program in the test's own working directory.
QString run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // Waits up to two minutes. A program that couldn't be started also ends up here, since the
    // wait then returns false; the exit code is looked at only after a wait that succeeded.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QStringLiteral("FAILED: ") + process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Root passes every permission check, so a read-only folder stops only a process without the
// file-access capabilities; this drops them from the calling thread for as long as it lives.
class WithoutFileCapabilities {
public:
    // Only the effective set is reduced. The permitted set keeps its bits, and this is what lets
    // the destructor raise them again without any further privilege.
    WithoutFileCapabilities()
    {
        // Version 3 of this kernel interface passes 64-bit sets as two 32-bit halves, hence the
        // arrays of two elements. A pid of 0 stands for the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // The three capabilities have the numbers 1, 2 and 3, so all of them sit in the first
        // half: the mask is 2 + 4 + 8 = 14, and its complement clears just those bits. For a
        // process that lacks them nothing changes.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &m_header, reduced);
    }
    // Puts back the sets as they were read. Because pid 0 means whichever thread makes the call,
    // the object has to be destroyed in the thread that created it.
    ~WithoutFileCapabilities() { syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
};

// The folder is declared before the library, so it is destroyed after it: the library is closed
// before its database file is deleted. Tests that open further libraries declare them after the
// fixture, which gives the same order.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Library> library;
    QString notebookId, workId, tagA, tagB, imageId, noteIds[3], trashedId, taskId;

    // Each name is a database file of its own in the temporary folder, so a new name starts an
    // empty library. This doesn't touch the library member, which stays null until fill() sets it,
    // as the ids stay empty.
    std::unique_ptr<Library> open(const QString &name)
    {
        return Library::open(dir.filePath(name + ".sqlite3"), [] { return kNow; });
    }

    QString note(Library &lib, const QString &notebook, const QString &title, const QJsonObject &document)
    {
        const auto prepared = velm::store::prepareNoteJson(document);
        return lib.createNote(notebook, title, prepared).id;
    }

    // Three notes (two showing one picture), one in the Trash, two tags in a tree, a notebook in
    // a stack and one task.
    void fill()
    {
        library = open("source");
        Library &lib = *library;
        notebookId = lib.defaultNotebookId();
        const QString stack = lib.createStack("Jobs").id;
        workId = lib.createNotebook("Work", stack).id;
        tagA = lib.createTag("alpha", {}).id;
        // beta is a child of alpha, so the export has a parentId to carry, and roundTrip has one
        // to map.
        tagB = lib.createTag("beta", tagA).id;
        // The short form is given on purpose: the exported manifest is expected to hold "#AA11FF",
        // each digit doubled and in capitals.
        lib.setTagColor(tagA, "#a1f");
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer picture;
        picture.open(QIODevice::WriteOnly);
        image.save(&picture, "PNG");
        // Handed over closed, like the untouched buffer in signaturesAndEvents. Left open, it
        // would be write-only with its position at the end, and nothing could be read from it.
        picture.close();
        // The name carries a folder so that exportedLibrary can check that only "beach.png"
        // reaches the archive.
        imageId = lib.addResource(picture, "holiday/beach.png", {}, {}, {}).id;
        noteIds[0] = note(lib, notebookId, "First", paragraphs("one", {imageId}));
        noteIds[1] = note(lib, workId, "Second", paragraphs("two", {imageId}));
        noteIds[2] = note(lib, workId, "Third", paragraphs("three"));
        lib.setNoteTags(noteIds[1], {tagB, tagA});
        lib.setPinned(noteIds[2], true);
        // trashedId is a second name for noteIds[2]. The note in the Trash is still exported, so
        // it counts among the three notes in the summaries.
        trashedId = noteIds[2];
        lib.trashNote(trashedId);
        velm::payload::Task task(noteIds[0], velm::ids::newId(), "Call the bank", kNow);
        taskId = task.id;
        // A failure here returns from fill() and not from the test that called it; that test is
        // reported as failed but goes on with its remaining steps.
        QCOMPARE(lib.importTasks({task}, {}, {}), 1);
    }
};

} // namespace

// A slot whose name ends in _data fills a table, and QTest runs the slot of the same name once per
// row. The tests keep no state in the class: those that need a library build their own Fixture, so
// each can run alone.
class TestLibraryArchive : public QObject {
    Q_OBJECT

private slots:
    // A new library already has its default notebook, so that list has one element while the
    // others are empty.
    void emptyLibrary()
    {
        Fixture fx;
        auto lib = fx.open("empty");
        const QString target = fx.dir.filePath("out");
        const ArchiveReport report = velm::archive::exportArchive(*lib, target, kNow);
        QCOMPARE(report.summary(), QStringLiteral("0 notes."));
        QVERIFY(QDir(target + "/notes").isEmpty());
        QVERIFY(QDir(target + "/resources").isEmpty());
        const QJsonObject manifest = manifestOf(target);
        QCOMPARE(manifest.value("notebooks").toArray().size(), 1);
        QCOMPARE(manifest.value("notebooks")[0]["id"].toString(), lib->defaultNotebookId());
        QVERIFY(!manifest.contains("signatures"));
        // A missing key gives an undefined value, which differs from an empty array. The
        // comparison therefore proves that each of these keys is written even with nothing to
        // list; signatures is the one that is left out.
        for (const char *key : {"tags", "notes", "resources", "tasks", "reminders", "series", "localEvents", "localEventLinks"})
            QCOMPARE(manifest.value(QLatin1String(key)), QJsonValue(QJsonArray()));
        QCOMPARE(manifest.value("createdAt").toString(), velm::time::isoUtc(kNow));
    }

    void exportedLibrary()
    {
        Fixture fx;
        fx.fill();
        const QString target = fx.dir.filePath("out");
        const ArchiveReport report = velm::archive::exportArchive(*fx.library, target, kNow);
        QCOMPARE(report.summary(), QStringLiteral("3 notes, 1 image and attachments, 1 task."));

        const QJsonObject manifest = manifestOf(target);
        // Keyed by id, so the checks on single notes don't depend on the order in the manifest.
        // Only the place of the trashed note is checked by index, further down.
        QMap<QString, QJsonObject> notes;
        for (const QJsonValue &note : manifest.value("notes").toArray())
            notes.insert(note["id"].toString(), note.toObject());
        QCOMPARE(notes.size(), 3);
        // The notes folder holds the manifest's note files and nothing else (no file left half-moved).
        QStringList listed;
        for (const QJsonObject &note : std::as_const(notes))
            listed.append(QFileInfo(note["file"].toString()).fileName());
        listed.sort();
        // Hidden entries and subfolders are listed too, so a temporary file left by the export
        // would make the lists differ. Both sides are sorted by name, since the manifest order is
        // not the folder's order.
        QCOMPARE(QDir(target + "/notes").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 listed);
        QVERIFY(notes.value(fx.trashedId).contains("deletedAt"));
        QVERIFY(!notes.value(fx.noteIds[0]).contains("deletedAt"));
        QCOMPARE(manifest.value("notes")[2]["id"].toString(), fx.trashedId); // the Trash comes last
        // The picture two notes show is written once, under its own id, named without its folder.
        const QMap<QString, QByteArray> resources = filesUnder(target, "resources");
        QCOMPARE(resources.keys(), QStringList{"resources/" + fx.imageId + "/beach.png"});
        QCOMPARE(manifest.value("resources")[0]["filename"].toString(), QStringLiteral("beach.png"));
        // Index 0 is the default notebook and index 1 is Work. The stack is written by its name,
        // not by an id.
        QCOMPARE(manifest.value("notebooks")[1]["stack"].toString(), QStringLiteral("Jobs"));
        QCOMPARE(manifest.value("tags")[0]["color"].toString(), QStringLiteral("#AA11FF"));
        QCOMPARE(manifest.value("tasks")[0]["id"].toString(), fx.taskId);

        // Python reads every file as JSON whose keys stand in the canonical order.
        const velm::testing::PythonRun python = velm::testing::runPython(
            QStringLiteral("import json, os, sys\n"
                           "def keys(v):\n"
                           "    if isinstance(v, dict):\n"
                           "        k = list(v)\n"
                           "        assert k == sorted(k, key=lambda s: (s.lower(), s)), k\n"
                           "        for x in v.values(): keys(x)\n"
                           "    elif isinstance(v, list):\n"
                           "        for x in v: keys(x)\n"
                           "root = sys.argv[1]\n"
                           "m = json.load(open(os.path.join(root, 'library.json'), encoding='utf-8'))\n"
                           "keys(m)\n"
                           "for n in m['notes']:\n"
                           "    f = json.load(open(os.path.join(root, n['file']), encoding='utf-8'))\n"
                           "    assert f['format'] == 'velmora-note', f\n"
                           "    keys(f)\n"
                           "print(len(m['notes']))\n"),
            {target});
        QVERIFY2(python.ok, qPrintable(python.error));
        QCOMPARE(python.output.trimmed(), QByteArray("3"));
    }

    // The folder is empty, and its being there is enough for a refusal. The last check makes sure
    // that nothing was put into it before the export gave up.
    void targetThere()
    {
        Fixture fx;
        auto lib = fx.open("lib");
        QDir().mkpath(fx.dir.filePath("taken"));
        try {
            velm::archive::exportArchive(*lib, fx.dir.filePath("taken"), kNow);
            QFAIL("exported into a folder that was there");
        } catch (const StoreError &error) {
            QCOMPARE(error.code(), StoreError::alreadyExists);
            QCOMPARE(error.message(), QStringLiteral("That folder is there already."));
        }
        QVERIFY(QDir(fx.dir.filePath("taken")).isEmpty());
    }

    // A name is precise to the minute, and a number is added for as long as a folder of that name
    // exists.
    void namesInTheSameMinute()
    {
        QTemporaryDir parent;
        const QDateTime when(QDate(2025, 3, 7), QTime(9, 15, 30));
        const QString first = velm::archive::archiveName(parent.path(), when);
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("Velmora Library 2025-03-07 0915"));
        Fixture fx;
        auto lib = fx.open("lib");
        // The folder must really be made before the next name is asked for, as only its presence
        // pushes the number up. archiveName itself can't make it, because exportArchive refuses a
        // folder that is there already.
        velm::archive::exportArchive(*lib, first, kNow);
        // 09:15:30 plus 20 seconds is 09:15:50, still "0915", so the name is taken and gets the
        // suffix 2.
        const QString second = velm::archive::archiveName(parent.path(), when.addSecs(20));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("Velmora Library 2025-03-07 0915 2"));
        velm::archive::exportArchive(*lib, second, kNow);
        QCOMPARE(QFileInfo(velm::archive::archiveName(parent.path(), when)).fileName(),
                 QStringLiteral("Velmora Library 2025-03-07 0915 3"));
    }

    void archiveFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        // Separators inside a name turn into underscores; the part before them is not dropped. A
        // name that is only a slash has nothing left to keep and falls back to "Attachment", like
        // an empty one.
        QTest::newRow("slashes") << "a/b\\c.pdf" << "a_b_c.pdf";
        QTest::newRow("empty") << "" << "Attachment";
        QTest::newRow("a slash") << "/" << "Attachment";
        QTest::newRow("spaces") << "  report.txt  " << "report.txt";
        // 196 letters and ".pdf" make 200 characters. The stem is cut to 146 so that with the 4 of
        // the extension the name comes to 150 and still opens as a PDF.
        QTest::newRow("200 with extension") << QString(196, 'n') + ".pdf" << QString(146, 'n') + ".pdf";
        // 180 letters, a dot and 19 more are 200 characters again. An extension this long is not
        // kept: the name is simply cut after 150 characters, which all fall inside the stem.
        QTest::newRow("200, long extension") << QString(180, 'n') + "." + QString(19, 'e') << QString(150, 'n');
    }

    void archiveFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QCOMPARE(velm::archive::archiveFileName(name), written);
    }

    // An export that can't write its files stops with nothing that looks like a finished archive.
    void stoppedExport_data()
    {
        QTest::addColumn<bool>("readOnlyParent"); // else the note files can't grow past a few bytes
        QTest::addColumn<QString>("message");
        // The messages are beginnings only, matched with startsWith, since what follows them is
        // not fixed here.
        QTest::newRow("read-only folder") << true << "Couldn't make";
        QTest::newRow("note file can't be written") << false << "Couldn't write";
    }

    void stoppedExport()
    {
        QFETCH(bool, readOnlyParent);
        QFETCH(QString, message);
        Fixture fx;
        // The library has to be filled before the limits below are set, because its database is
        // written to files as well and would run into them.
        fx.fill();
        const QString parent = fx.dir.filePath("parent");
        QDir().mkpath(parent);
        const QString target = parent + "/archive";
        // The value stays -1 if the export finishes without an error, and the first check then
        // fails. The results are kept outside the block so that they are checked only after the
        // limits are lifted.
        int code = -1;
        QString text;
        {
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            // Writing past the size limit raises SIGXFSZ, which ends the process by default. With
            // the signal ignored, the write fails with an error instead, and that is the failure
            // the export has to handle.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            std::unique_ptr<WithoutFileCapabilities> guard;
            if (readOnlyParent) {
                // Reading and entering are still allowed but writing is not, so the archive folder
                // can't be created in it.
                QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                guard = std::make_unique<WithoutFileCapabilities>();
            } else {
                rlimit small = saved;
                // Only the soft limit is lowered; the hard limit stays, so the old value can be
                // set again afterwards. Folders are not affected: the notes folder is made, and
                // the first note file fails beyond its 16th byte.
                small.rlim_cur = 16;
                QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            try {
                velm::archive::exportArchive(*fx.library, target, kNow);
            } catch (const StoreError &error) {
                code = error.code();
                text = error.message();
            }
            guard.reset();
            // The limit goes back before the signal handler does, so no write in between can meet
            // the small limit with the default action in place.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
            QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QCOMPARE(code, StoreError::databaseFailure);
        QVERIFY2(text.startsWith(message), qPrintable(text));
        // The manifest is what makes a folder an archive, so it must be absent after any stop.
        QVERIFY(!QFileInfo::exists(target + "/library.json"));
        // With a read-only parent nothing was created at all. With the size limit the notes folder
        // exists, and the next check shows that it is empty.
        QCOMPARE(QFileInfo::exists(target + "/notes"), !readOnlyParent);
        QVERIFY(QDir(target + "/notes").entryList(QDir::Files | QDir::Hidden).isEmpty()); // nothing cut left behind
    }

    // Export, import into an empty library, export again: the same archive once notebook and tag
    // ids are mapped by name.
    void roundTrip()
    {
        Fixture fx;
        fx.fill();
        const QString first = fx.dir.filePath("first");
        velm::archive::exportArchive(*fx.library, first, kNow);
        auto copy = fx.open("copy");
        const ArchiveReport imported = velm::archive::importArchive(*copy, first);
        QCOMPARE(imported.summary(), QStringLiteral("3 notes, 1 image and attachments, 1 task."));
        const QString second = fx.dir.filePath("second");
        velm::archive::exportArchive(*copy, second, kNow);

        QJsonObject a = manifestOf(first), b = manifestOf(second);
        QHash<QString, QString> names; // id -> "notebook:" or "tag:" and name, in both archives
        // Both manifests fill the same map, so the two different ids of Work both lead to
        // "notebook:Work". The prefix keeps a notebook and a tag of the same name apart.
        for (const QJsonObject *m : {&a, &b}) {
            for (const QJsonValue &nb : m->value("notebooks").toArray())
                names.insert(nb["id"].toString(), "notebook:" + nb["name"].toString());
            for (const QJsonValue &tag : m->value("tags").toArray())
                names.insert(tag["id"].toString(), "tag:" + tag["name"].toString());
        }
        // The manifest is taken by value, so a and b stay as they were read and their tasks can
        // still be compared below.
        const auto mapped = [&](QJsonObject m) {
            // An id found in neither list maps to itself, so a reference to an unknown notebook or
            // tag shows up as a difference instead of vanishing.
            const auto byName = [&](const QJsonValue &id) { return QJsonValue(names.value(id.toString(), id.toString())); };
            QJsonArray notebooks, tags, notes;
            for (QJsonValue nb : m.value("notebooks").toArray()) {
                QJsonObject o = nb.toObject();
                o["id"] = byName(o["id"]);
                notebooks.append(o);
            }
            for (QJsonValue tag : m.value("tags").toArray()) {
                QJsonObject o = tag.toObject();
                o["id"] = byName(o["id"]);
                if (o.contains("parentId"))
                    o["parentId"] = byName(o["parentId"]);
                tags.append(o);
            }
            for (QJsonValue note : m.value("notes").toArray()) {
                QJsonObject o = note.toObject();
                o["notebookId"] = byName(o["notebookId"]);
                QStringList tagNames;
                for (const QJsonValue &t : o["tagIds"].toArray())
                    tagNames.append(byName(t).toString());
                // Only the tags within a note are sorted, so their order doesn't count. Notebooks,
                // tags and notes keep their order, which must be the same in both archives.
                tagNames.sort();
                o["tagIds"] = QJsonArray::fromStringList(tagNames);
                notes.append(o);
            }
            m["notebooks"] = notebooks;
            m["tags"] = tags;
            m["notes"] = notes;
            // The tasks carry the store's own change times, which the import sets anew.
            m.remove("tasks");
            return m;
        };
        QCOMPARE(QJsonDocument(mapped(b)).toJson(), QJsonDocument(mapped(a)).toJson());
        QCOMPARE(b.value("tasks")[0]["id"], a.value("tasks")[0]["id"]);
        QCOMPARE(b.value("tasks")[0]["title"], a.value("tasks")[0]["title"]);
        // Note ids survive the import, so the file names and the bytes must match as they are,
        // with no mapping.
        QCOMPARE(filesUnder(second, "notes"), filesUnder(first, "notes"));
        // After -c and the script, the next argument becomes $0, so the folder reaches the shell
        // without being quoted into the script. Changing into it first keeps the listed paths
        // relative and the two outputs comparable.
        const QString sums = run("sh", {"-c", "cd \"$0\" && find resources -type f | sort | xargs sha256sum", first});
        // The image id has to appear in the list, because two archives without any resource files
        // would also give equal sums.
        QVERIFY2(!sums.startsWith("FAILED") && sums.contains(fx.imageId), qPrintable(sums));
        QCOMPARE(run("sh", {"-c", "cd \"$0\" && find resources -type f | sort | xargs sha256sum", second}), sums);
        // The note in the Trash came in with its Trash time.
        QCOMPARE(copy->noteSummary(fx.trashedId).deletedAt, fx.library->noteSummary(fx.trashedId).deletedAt);
    }

    void importTwiceKeepsEverything()
    {
        Fixture fx;
        fx.fill();
        const QString folder = fx.dir.filePath("out");
        velm::archive::exportArchive(*fx.library, folder, kNow);
        auto copy = fx.open("copy");
        velm::archive::importArchive(*copy, folder);
        // The lists are taken after the first import, so the comparisons below show what the
        // second one changed: nothing, down to the ids.
        const auto notebooks = copy->notebooks();
        const auto tags = copy->tags();
        const auto stacks = copy->stacks();
        const ArchiveReport again = velm::archive::importArchive(*copy, folder);
        QCOMPARE(again.summary(), QStringLiteral("0 notes. 3 were already in your library and were kept as they are."));
        QCOMPARE(copy->notebooks(), notebooks);
        QCOMPARE(copy->tags(), tags);
        QCOMPARE(copy->stacks(), stacks);
    }

    // The names differ from the archive's only in letter case, "work" for "Work" and "Alpha" for
    // "alpha", and still have to match. The notebook count stays the same, so the archive's
    // default notebook adds none either.
    void notebookMatchedByName()
    {
        Fixture fx;
        fx.fill();
        const QString folder = fx.dir.filePath("out");
        velm::archive::exportArchive(*fx.library, folder, kNow);
        auto other = fx.open("other");
        const QString work = other->createNotebook("work", {}).id;
        const QString tag = other->createTag("Alpha", {}).id;
        other->setTagColor(tag, "#000000");
        const int before = other->notebooks().size();
        velm::archive::importArchive(*other, folder);
        QCOMPARE(other->notebooks().size(), before);
        QCOMPARE(other->noteSummary(fx.noteIds[1]).notebookId, work);
        QCOMPARE(other->notebooks().at(1).stackId.isEmpty(), false); // the stack is given to it
        // The tag of that name is used as it is: its colour stays.
        QCOMPARE(other->tags().size(), 2);
        // The two tags are the existing Alpha and the added beta; only the first had a colour to
        // protect.
        for (const auto &t : other->tags()) {
            if (t.id == tag)
                QCOMPARE(t.color, QStringLiteral("#000000"));
        }
        QVERIFY(other->noteSummary(fx.noteIds[1]).tagIds.contains(tag));
    }

    void zipLayouts_data()
    {
        QTest::addColumn<QString>("script"); // makes archive.zip from the folder "Archive" beside it
        QTest::addColumn<bool>("reads");
        // The common start of the scripts: add() walks the folder and stores each file under the
        // prefix plus its path, optionally renamed. Only files are added, so these zips have no
        // entries for folders.
        const QString python = "import zipfile, os\n"
                               "z = zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                               "def add(prefix, rename=lambda n: n):\n"
                               "    for d, _, fs in os.walk('Archive'):\n"
                               "        for f in fs:\n"
                               "            p = os.path.join(d, f)\n"
                               "            z.write(p, prefix + rename(os.path.relpath(p, 'Archive')))\n";
        QTest::newRow("one top folder, zipfile") << python + "add('Archive/')\nz.close()\n" << true;
        QTest::newRow("top level, zipfile") << python + "add('')\nz.close()\n" << true;
        // What macOS puts beside a folder must not count as a second top-level entry.
        QTest::newRow("__MACOSX and a hidden file beside")
            << python + "add('Archive/')\nz.writestr('__MACOSX/Archive/._x', 'x')\nz.writestr('.DS_Store', 'x')\nz.close()\n"
            << true;
        // The entries become names like "NOTES/X.JSON" while the manifest inside still says
        // "notes/x.json", so the import has to find them without regard to letter case.
        QTest::newRow("note paths in capitals")
            << python + "add('Archive/', lambda n: n.upper() if n.startswith('notes') else n)\nz.close()\n" << true;
        // Both folders hold a complete archive, so there is no single one to choose and the zip is
        // refused. A visible file beside the folder, as in the next row, is refused as well.
        QTest::newRow("two folders") << python + "add('Archive/')\nadd('Copy/')\nz.close()\n" << false;
        QTest::newRow("a folder and a file") << python + "add('Archive/')\nz.writestr('readme.txt', 'x')\nz.close()\n"
                                             << false;
        // An empty script selects Info-ZIP, which also writes entries for the folders themselves.
        QTest::newRow("zip -r") << "" << true;
    }

    void zipLayouts()
    {
        QFETCH(QString, script);
        QFETCH(bool, reads);
        Fixture fx;
        fx.fill();
        const QString work = fx.dir.filePath("zipwork");
        QDir().mkpath(work);
        velm::archive::exportArchive(*fx.library, work + "/Archive", kNow);
        if (script.isEmpty()) {
            QVERIFY(!run("zip", {"-qr", "archive.zip", "Archive"}, work).startsWith("FAILED"));
        } else {
            QProcess python;
            python.setWorkingDirectory(work);
            python.start("/usr/bin/python3", {"-c", script});
            QVERIFY(python.waitForFinished(60000));
            QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        }
        auto copy = fx.open("copy");
        // One body serves both kinds of row: a zip that should be refused fails at QVERIFY(reads),
        // and one that should be read fails in the handler.
        try {
            const ArchiveReport report = velm::archive::importArchive(*copy, work + "/archive.zip");
            QVERIFY(reads);
            QCOMPARE(report.summary(), QStringLiteral("3 notes, 1 image and attachments, 1 task."));
            // The first note shows the picture, so equal documents also mean that the picture kept
            // its id.
            QCOMPARE(copy->note(fx.noteIds[0]).document, fx.library->note(fx.noteIds[0]).document);
        } catch (const LibraryReadError &error) {
            QVERIFY2(!reads, "the zip was refused");
            QCOMPARE(error.kind(), LibraryReadError::notReadable);
            QCOMPARE(copy->notes({}, {}, velm::store::NoteSort::updated, false).size(), 0);
        }
    }

    void unusableArchives_data()
    {
        QTest::addColumn<QString>("file"); // written into the archive folder, then the folder is imported
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::newRow("newer format") << "library.json" << QByteArray(R"({"format":"velmora-library","formatVersion":2})")
                                      << int(LibraryReadError::newerFormat);
        QTest::newRow("other format") << "library.json" << QByteArray(R"({"format":"velmora-notes"})")
                                      << int(LibraryReadError::notReadable);
        QTest::newRow("broken record")
            << "library.json" << QByteArray(R"({"format":"velmora-library","notes":[{"createdAt":"x"}]})")
            << int(LibraryReadError::notReadable);
        QTest::newRow("no manifest") << "readme.txt" << QByteArray("hello") << int(LibraryReadError::notReadable);
    }

    // Nothing is imported from an archive that can't be used: not even the parts before the fault.
    void unusableArchives()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        Fixture fx;
        fx.fill();
        const QString folder = fx.dir.filePath("out");
        velm::archive::exportArchive(*fx.library, folder, kNow);
        // Read before the file is removed, because its sound lists are needed for the broken one.
        // The removal applies to every row, so the readme row is left with no manifest at all.
        QJsonObject manifest = manifestOf(folder);
        QFile::remove(folder + "/library.json");
        if (file == u"library.json") {
            // The sound lists of the real archive stay in front of the fault.
            QJsonObject broken = QJsonDocument::fromJson(bytes).object();
            for (const char *key : {"notebooks", "tags", "resources"})
                broken.insert(QLatin1String(key), manifest.value(QLatin1String(key)));
            bytes = QJsonDocument(broken).toJson();
        }
        writeFile(folder + "/" + file, bytes);
        auto copy = fx.open("copy");
        const int notebooks = copy->notebooks().size();
        try {
            velm::archive::importArchive(*copy, folder);
            QFAIL("imported");
        } catch (const LibraryReadError &error) {
            QCOMPARE(error.kind(), kind);
        }
        // The manifest listed Work and the picture, so an import that stored records as it read
        // them would have changed the notebook count or left the resource behind.
        QCOMPARE(copy->notebooks().size(), notebooks);
        QVERIFY(!copy->resource(fx.imageId));
        // A path that leads to neither a folder nor a zip has to give the same type of error.
        QVERIFY_THROWS_EXCEPTION(LibraryReadError, velm::archive::importArchive(*copy, folder + "/notes/x.txt"));
    }

    // Files that lead out of the archive folder, or are not there, are counted and left out.
    void filesOutsideTheArchive_data()
    {
        QTest::addColumn<QString>("sibling"); // the folder beside the archive that the link points into
        QTest::newRow("outside") << "elsewhere";
        // The sibling's path differs from the archive's only in case. A check that ignored case
        // would take the link's target for a file inside the archive.
        QTest::newRow("same name in other letter case") << "ARCHIVE";
        QTest::newRow("missing") << "";
    }

    void filesOutsideTheArchive()
    {
        QFETCH(QString, sibling);
        Fixture fx;
        fx.fill();
        const QString folder = fx.dir.filePath("archive");
        velm::archive::exportArchive(*fx.library, folder, kNow);
        const QString noteFile = folder + "/notes/" + fx.noteIds[0] + ".json";
        if (sibling.isEmpty()) {
            QVERIFY(QFile::remove(noteFile));
        } else {
            // The file outside is an exact copy of the note, so its content gives no reason to
            // refuse it; only its place does.
            const QString outside = fx.dir.filePath(sibling + "/notes/" + fx.noteIds[0] + ".json");
            writeFile(outside, readFile(noteFile));
            // The file has to go first, since QFile::link doesn't replace an existing name. The
            // link then takes the name that the manifest lists.
            QVERIFY(QFile::remove(noteFile));
            QVERIFY(QFile::link(outside, noteFile));
        }
        auto copy = fx.open("copy");
        const ArchiveReport report = velm::archive::importArchive(*copy, folder);
        QCOMPARE(report.notes, 2);
        QCOMPARE(report.unreadable, 1);
        QVERIFY_THROWS_EXCEPTION(StoreError, copy->noteSummary(fx.noteIds[0]));
        // No task is mentioned: the only one belongs to the note that was left out, and it isn't
        // counted as unreadable in its own right. The picture still comes in, as the second note
        // shows it.
        QCOMPARE(report.summary(), QStringLiteral("2 notes, 1 image and attachments. 1 couldn't be read and were left out."));
    }
    // Signatures travel with their pictures; one whose picture is gone is left out and counted
    // once. A local event whose id is in capitals is left out.
    void signaturesAndEvents()
    {
        Fixture fx;
        fx.fill();
        Library &lib = *fx.library;
        // Stores a signature the way a synced one arrives, from its payload. The QVERIFY inside
        // returns from the lambda only.
        const auto signature = [&](const QString &id, const QString &resourceId) {
            velm::store::SyncItem item;
            item.kind = velm::sync::Kind::signature;
            item.id = id;
            item.payload = QJsonObject{{"id", id}, {"name", "Me"}, {"resourceId", resourceId}, {"width", 30},
                                       {"height", 10}, {"position", 0}, {"createdAt", "2024-01-01T00:00:00.000Z"},
                                       {"updatedAt", "2024-01-01T00:00:00.000Z"}};
            QVERIFY(lib.applyRemoteItem(item));
        };
        const QString kept = velm::ids::newId();
        signature(kept, fx.imageId);
        QBuffer lost;
        lost.setData("lost picture");
        const auto lostPicture = lib.addResource(lost, "lost.png", {}, {}, {});
        signature(velm::ids::newId(), lostPicture.id);
        // Only the stored bytes are deleted. The resource and the signature that names it remain
        // in the library, so the export meets a record it can't supply a file for.
        QVERIFY(QFile::remove(lib.resourceFiles()->pathOf(lostPicture.sha256)));

        const QString folder = fx.dir.filePath("out");
        const ArchiveReport report = velm::archive::exportArchive(lib, folder, kNow);
        QCOMPARE(report.unreadable, 1);
        QJsonObject manifest = manifestOf(folder);
        QCOMPARE(manifest.value("signatures").toArray().size(), 1);
        QCOMPARE(manifest.value("signatures")[0]["id"].toString(), kept);

        // An event of another program with an id in capitals, and a notebook without a name.
        QJsonArray events{QJsonObject{{"id", velm::ids::newId().toUpper()}, {"title", "Lunch"}, {"allDay", true},
                                      {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}, {"revision", 1},
                                      {"createdAt", "2024-01-01T00:00:00.000Z"},
                                      {"updatedAt", "2024-01-01T00:00:00.000Z"}}};
        manifest.insert("localEvents", events);
        QJsonArray notebooks = manifest.value("notebooks").toArray();
        // Index 1 is Work. The name is emptied and not removed, because a missing name would make
        // the whole manifest invalid, while an empty one costs only this record.
        QJsonObject nameless = notebooks.at(1).toObject();
        nameless.insert("name", "");
        notebooks.replace(1, nameless);
        manifest.insert("notebooks", notebooks);
        writeFile(folder + "/library.json", QJsonDocument(manifest).toJson());

        auto copy = fx.open("copy");
        const ArchiveReport imported = velm::archive::importArchive(*copy, folder);
        QCOMPARE(imported.unreadable, 1); // the nameless notebook
        QVERIFY(copy->itemPayload(velm::sync::Kind::signature, kept).payload.isObject());
        // The notes of the nameless notebook are not lost: they go to the default one.
        QCOMPARE(copy->noteSummary(fx.noteIds[1]).notebookId, copy->defaultNotebookId());
        QCOMPARE(copy->notebooks().size(), 1);
        const QString eventId = events.at(0).toObject().value("id").toString();
        // Looked up as written and in lower case, so the event was neither stored as it stood nor
        // under a corrected id. It isn't part of the unreadable count above, which is taken up by
        // the notebook.
        QVERIFY(!copy->itemPayload(velm::sync::Kind::localEvent, eventId).payload.isObject());
        QVERIFY(!copy->itemPayload(velm::sync::Kind::localEvent, eventId.toLower()).payload.isObject());
    }
};

VELM_TEST_GUILESS_MAIN(TestLibraryArchive)

#include "tst_libraryarchive.moc"

} // namespace tst_libraryarchive
