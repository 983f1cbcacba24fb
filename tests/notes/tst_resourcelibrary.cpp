/*
 * Runs app::ResourceLibrary against a real store::Library on disk: importing, looking up, opening,
 * exporting and saving attachments, and keeping track of remote images and thumbnails. init()
 * gives every test function, and every data row, a new database with a ResourceLibrary on top, and
 * cleanup() takes them down in reverse. The temporary root and the desktop open hook are set once
 * for the whole run, so copies land in a temporary folder and opened addresses are recorded
 * instead of launched. Message boxes block their caller, so a test that expects one first puts a
 * BoxWatcher on the stack. Where a state is hard to reach through the API, the tests write it
 * straight into the database.
 */
#include "document/ids.h"
#include "editor/core/clipboard/appclipboard.h"
#include "jobs/remoteimages.h"
#include "memoryjournal.h"
#include "notes/exportgate.h"
#include "notes/resourcelibrary.h"
#include "platform/desktopfiles.h"
#include "store/core/library.h"
#include "store/content/remoteimages.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"
#include "store/workingcopy/workingcopy.h"
#include "workingcopyfixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QTest>

#include <sys/xattr.h>
#include <unistd.h>

namespace tst_resourcelibrary {

using namespace velm;

namespace {

// Answers every modal box the code under test opens, keeping its text.
class BoxWatcher {
public:
    // A modal box runs its own event loop inside the call that opened it, and this timer keeps
    // firing in that loop. The watcher therefore has to exist before the call under test;
    // afterwards would be too late, as the call wouldn't have returned.
    explicit BoxWatcher(std::function<void(QWidget *)> answer = {}) : answer(std::move(answer))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // A tick can fall while no box is open, or while one is modal but not yet on screen.
            // Both are left for a later tick.
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            // Anything that isn't a message box is kept by class name, such as "QFileDialog", so a
            // test that expects silence notices an unexpected dialog too. Each tick that finds a
            // box adds an entry, so an answer has to close the box or it is listed again 5 ms
            // later.
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                texts.append(box->text());
            else
                texts.append(modal->metaObject()->className());
            // The "this->" is needed: the constructor's parameter has the same name, is not
            // captured and has already been moved from.
            if (this->answer)
                this->answer(modal);
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        timer.start();
    }
    QStringList texts;

private:
    // Empty means that every dialog is rejected as soon as it has been noted.
    std::function<void(QWidget *)> answer;
    // Destroyed with the watcher, which ends the polling and drops the connection whose lambda
    // holds "this".
    QTimer timer;
};

// Tells whether the file system under the folder accepts user extended attributes, by setting a
// one-byte one on a probe file. Not all of them do, so a check of download marks has to ask first.
// The probe is removed whatever the outcome, and a folder that can't be written counts as keeping
// no marks.
bool folderKeepsMarks(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.markprobe");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    const bool kept = ::setxattr(QFile::encodeName(probe).constData(), "user.xdg.origin.url", "x", 1, 0) == 0;
    QFile::remove(probe);
    return kept;
}

// Gives 64 lower-case hex digits, the usual written form of a SHA-256. It serves to make a
// well-formed hash that no stored file has.
QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// The fixture. A failed check returns from the test function at once, so anything that must be
// undone for the next test belongs in cleanup() and not at the end of a test.
class TestResourceLibrary : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Root of the copies made by the code under test, apart from "dir", which holds the databases.
    // It lives for the whole run, so copies from one test or data row are still there in the next.
    QTemporaryDir temporary;
    // Declared before "resources", which is built on a reference to it and so has to be destroyed
    // first.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    // Numbers the database files and is never reset: the first test gets library1.sqlite3, the
    // next library2.sqlite3, so no test sees another's rows.
    int opened = 0;
    // Filled by the open hook and emptied in init(), so it holds just the current test's or row's
    // addresses.
    QList<QUrl> openedUrls;

    // Stores bytes through the ordinary import path of the store, which reads from an open device;
    // hence the buffer. The returned record carries the generated id and the hash under which the
    // bytes are filed.
    store::Resource addBytes(const QByteArray &bytes, const QString &name)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return library->addResource(buffer, name, QString(), QString(), QString());
    }

    // A stored file under a name (and id) of the test's choosing, as another device might send.
    QString storeAs(const QByteArray &bytes, const QString &fileName, const QString &id = QString())
    {
        // The file first goes in under a harmless name, and the row is then rewritten with SQL.
        // That way the exact name and id reach the code under test, whatever the store would make
        // of them on import. The hash is untouched, so the row still leads to the same bytes.
        const store::Resource stored = addBytes(bytes, QStringLiteral("x.bin"));
        const QString wanted = id.isEmpty() ? stored.id : id;
        store::execute(library->database(),
                       QStringLiteral("UPDATE resources SET id = ?, filename = ? WHERE id = ?"),
                       {wanted, fileName, stored.id});
        return wanted;
    }

    QString copiesFolder() const { return temporary.path() + QStringLiteral("/Velmora"); }

private slots:
    // Runs before the first init(). The temporary root and the leftover folders must be in place
    // by then, because building a ResourceLibrary is what clears the leftovers.
    void initTestCase()
    {
        app::ResourceLibrary::temporaryRoot() = temporary.path();
        // Decrypted copies left by a process that is gone go at the next start; a running
        // process keeps its own.
        const QString decrypted = copiesFolder() + QStringLiteral("/decrypted");
        // The folder is named after a process id. 99999999 is higher than any id Linux hands out
        // (the ceiling is 4194304), so it can't belong to a running process.
        QVERIFY(QDir().mkpath(decrypted + QStringLiteral("/99999999/a")));
        QFile left(decrypted + QStringLiteral("/99999999/a/secret.txt"));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        // The parent process is running and is not this one, so its folder stands for another
        // program instance whose copies must stay.
        QVERIFY(QDir().mkpath(decrypted + QStringLiteral("/%1/a").arg(::getppid())));
        // Returning true reports the address as opened, so the code under test carries on as it
        // would after a real launch.
        platform::desktopOpenHook() = [this](const QUrl &url) {
            openedUrls.append(url);
            return true;
        };
    }

    // Called before each test function and before each data row, so rows of one table can reuse
    // the same resource id without clashing.
    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        resources = std::make_unique<app::ResourceLibrary>(*library);
        openedUrls.clear();
    }

    // Also runs after a failed test. Clearing the gate here matters because the tests install
    // lambdas that refer to their own local variables, which are gone once the test returns.
    void cleanup()
    {
        resources.reset();
        library.reset();
        app::exportGate() = {};
    }

    // Nothing is triggered here: init() has already built a ResourceLibrary, and with it the
    // clearing has happened. The test looks at what is left of the two folders made in
    // initTestCase().
    void leftoverDecryptedCopiesGoAtStart()
    {
        const QString decrypted = copiesFolder() + QStringLiteral("/decrypted");
        QVERIFY(!QFileInfo::exists(decrypted + QStringLiteral("/99999999")));
        QVERIFY(QFileInfo::exists(decrypted + QStringLiteral("/%1/a").arg(::getppid())));
    }

    // Pins both halves of the cache rule: a record that was found is kept, a miss is not.
    // Remembering misses would hide a file that arrives after a note already refers to it.
    void lookupsAreCachedOnlyWhenFound()
    {
        QVERIFY(!resources->resource(QString()));
        const store::Resource stored = addBytes("hello", QStringLiteral("note.txt"));
        const std::optional<editor::ResourceInfo> first = resources->resource(stored.id);
        QVERIFY(first);
        QCOMPARE(first->fileName, QStringLiteral("note.txt"));
        QCOMPARE(first->path, library->resourceFiles()->pathOf(stored.sha256));
        // Thumbnails are spread over subfolders by the first two digits of the hash: a hash
        // starting "ab12" gives .../thumbnails/ab/ab12...
        QVERIFY(first->thumbnailPath.endsWith(QStringLiteral("/thumbnails/") + stored.sha256.left(2) + u'/' +
                                              stored.sha256));
        // Found records come from the cache: the row can go and the record stays.
        store::execute(library->database(), QStringLiteral("DELETE FROM resources WHERE id = ?"),
                       {stored.id});
        QVERIFY(resources->resource(stored.id));

        // An id without a row asks the store again next time.
        const QString later = velm::ids::newId();
        QVERIFY(!resources->resource(later));
        // The new row gets the very id that has just missed, so a remembered miss would make the
        // next lookup fail.
        storeAs("later", QStringLiteral("later.txt"), later);
        QVERIFY(resources->resource(later));
    }

    // Clipboard data has no file name of its own, so the given fallback becomes the name. Only its
    // start is compared, which leaves room for anything the import adds after it.
    void importedBytesAreNamedFromTheFallback()
    {
        const std::optional<editor::ResourceInfo> info =
            resources->importData("plain words", QString(), QStringLiteral("Pasted Image"));
        QVERIFY(info);
        QVERIFY(info->fileName.startsWith(QStringLiteral("Pasted Image")));
        QVERIFY(resources->resource(info->id));
    }

    void refusedImportNamesTheFile()
    {
        // The file store's folder can't be made: every import is refused.
        const QString folder = library->resourceFiles()->folder();
        // A plain file is put where the folder should be. A folder can't be created over it, so
        // storing fails on any file system.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        BoxWatcher boxes;
        QVERIFY(!resources->importData("bytes", QString(), QStringLiteral("Pasted Image")));
        QVERIFY(!resources->lastImportError().isEmpty());
        // The box and lastImportError() have to agree: the box text is the quoted name, a fixed
        // phrase and then exactly that error.
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("“Pasted Image” couldn't be added: ") +
                                          resources->lastImportError()});
        QVERIFY(!resources->importFile(dir.filePath(QStringLiteral("missing.pdf"))));
        QCOMPARE(boxes.texts.size(), 2);
        // For a file, the message uses the last part of the path and not the whole path.
        QVERIFY(boxes.texts.last().startsWith(QStringLiteral("“missing.pdf” couldn't be added: ")));
        QFile::remove(folder);
    }

    // Each row sets up a job state and perhaps a text row, and names the state the editor should
    // be shown. A row with an empty "job" means that no job exists at all.
    void textStates_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("text"); // null: no text row
        // Carried as int so the enum needs no registration with Qt's meta types.
        QTest::addColumn<int>("expected");
        const QByteArray pdf("%PDF-1.4\n%%EOF\n");
        QTest::newRow("queued") << "a.pdf" << pdf << "queued" << QString() << int(editor::TextState::reading);
        QTest::newRow("running") << "a.pdf" << pdf << "running" << QString()
                                 << int(editor::TextState::reading);
        QTest::newRow("failed") << "a.pdf" << pdf << "failed" << QString() << int(editor::TextState::failed);
        QTest::newRow("text found") << "a.pdf" << pdf << "done"
                                    << "Words" << int(editor::TextState::ready);
        QTest::newRow("pdf without text") << "a.pdf" << pdf << "done"
                                          << "" << int(editor::TextState::noText);
        QTest::newRow("text file, no job")
            << "a.txt" << QByteArray("words") << "" << QString() << int(editor::TextState::noText);
        // Job and text are the same as in "pdf without text". Only the kind of file differs, and
        // that alone turns noText into none.
        QTest::newRow("no extraction for the kind") << "a.zip" << QByteArray("PK\x05\x06", 4) << "done"
                                                    << "" << int(editor::TextState::none);
    }

    // Brings the database into the row's state before asking. Storing the file has already queued
    // its jobs, so the job is written as an insert that falls back to an update; a plain insert
    // could hit the existing (kind, subject) pair.
    void textStates()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, job);
        QFETCH(QString, text);
        QFETCH(int, expected);
        const store::Resource stored = addBytes(bytes, fileName);
        // Storing a file queues its jobs; a row without one takes them away again.
        if (job.isEmpty())
            store::execute(library->database(), QStringLiteral("DELETE FROM jobs WHERE subject = ?"),
                           {stored.sha256});
        else
            store::execute(
                library->database(),
                QStringLiteral("INSERT INTO jobs (kind, subject, state, not_before, created_at, updated_at) "
                               "VALUES ('extract_text', ?, ?, 'x', 'x', 'x') ON CONFLICT (kind, subject) "
                               "DO UPDATE SET state = excluded.state"),
                {stored.sha256, job});
        // Tests for null, not for empty: a text row with nothing in it is a state of its own,
        // meaning that extraction ran and found no words.
        if (!text.isNull())
            store::execute(
                library->database(),
                QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) "
                               "VALUES (?, 'pdf', ?, 1, 'x')"),
                {stored.sha256, text});
        QCOMPARE(int(resources->textState(stored.id)), expected);
        // An id without a row is no error; it has no text state.
        QCOMPARE(int(resources->textState(velm::ids::newId())), int(editor::TextState::none));
    }

    // Walks one file through failed, queued and finished extraction, and checks that copyText()
    // either explains itself in a box or copies without one.
    void copyTextSaysWhyOrCopies()
    {
        editor::AppClipboard::setPolicy(0, false);
        BoxWatcher boxes;
        // An unknown id has no file name to show, so the message speaks of "this file".
        resources->copyText(velm::ids::newId(), nullptr);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("No text was found in this file.")});

        const store::Resource stored = addBytes("%PDF-1.4\n", QStringLiteral("Scan.pdf"));
        // Puts the job that storing the PDF queued into the failed state, as if extraction had
        // been tried and given up.
        store::execute(
            library->database(),
            QStringLiteral("INSERT INTO jobs (kind, subject, state, not_before, created_at, updated_at) "
                           "VALUES ('extract_text', ?, 'failed', 'x', 'x', 'x') ON CONFLICT (kind, subject) "
                           "DO UPDATE SET state = excluded.state"),
            {stored.sha256});
        resources->copyText(stored.id, nullptr);
        QCOMPARE(boxes.texts.last(), QStringLiteral("The text in “Scan.pdf” couldn't be read."));

        // Retrying queues the failed extraction again.
        resources->retryImport(stored.id);
        // Read from the table, since retryImport() is expected to change the stored job and not
        // just what is shown. The next copyText() depends on this: its message changes from
        // "couldn't be read" to "still reading".
        QCOMPARE(store::queryValue(library->database(),
                                   QStringLiteral("SELECT state FROM jobs WHERE kind = 'extract_text' AND subject = ?"),
                                   {stored.sha256})
                     .toString(),
                 QStringLiteral("queued"));
        resources->copyText(stored.id, nullptr);
        QCOMPARE(boxes.texts.last(),
                 QStringLiteral("Velmora is still reading “Scan.pdf”. Try again in a moment."));

        // The job is still queued at this point. Text that is already there wins over the job's
        // state, so it is copied and no "still reading" box appears.
        store::execute(
            library->database(),
            QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) "
                           "VALUES (?, 'pdf', 'Signed lease', 1, 'x')"),
            {stored.sha256});
        // Remembered so that the last check can show that a successful copy opened no further box.
        const int shown = boxes.texts.size();
        resources->copyText(stored.id, nullptr);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Signed lease"));
        QCOMPARE(boxes.texts.size(), shown);
    }

    // The decision rests on the ending of the name, without regard to case. "notes.sh.txt" ends in
    // .txt and opens, though .sh stands inside it; "docs/evil.bat" is refused by its ending
    // despite the folder in front.
    void openAllowsOrRefuses_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("opens");
        QTest::newRow("upper-case program") << "Setup.EXE" << false;
        QTest::newRow("application reference") << "tool.appref-ms" << false;
        // Windows drops a dot at the end of a file name, so "tool.exe." has to be judged as
        // tool.exe.
        QTest::newRow("trailing dot") << "tool.exe." << false;
        QTest::newRow("shortcut") << "site.url" << false;
        QTest::newRow("desktop entry") << "launch.desktop" << false;
        QTest::newRow("shell script") << "install.sh" << false;
        QTest::newRow("installer") << "driver.run" << false;
        QTest::newRow("AppImage") << "Editor.AppImage" << false;
        QTest::newRow("program behind a folder") << "docs/evil.bat" << false;
        QTest::newRow("archive") << "archive.tar.gz" << true;
        QTest::newRow("no dot") << "README" << true;
        QTest::newRow("document") << "Report.pdf" << true;
        QTest::newRow("shell name inside") << "notes.sh.txt" << true;
    }

    void openAllowsOrRefuses()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, opens);
        // The name goes in through storeAs() unaltered, and the content includes it, so each row's
        // copy can be told from the others.
        const QString id = storeAs("content of " + fileName.toUtf8(), fileName);
        BoxWatcher boxes;
        resources->open(id);
        if (opens) {
            QCOMPARE(openedUrls.size(), 1);
            QVERIFY(openedUrls[0].isLocalFile());
            const QString path = openedUrls[0].toLocalFile();
            // Only the folder is compared, as the copy's own name may differ from the stored one;
            // the bytes are compared below.
            QVERIFY(path.startsWith(copiesFolder() + u'/' + id + u'/'));
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), "content of " + fileName.toUtf8());
            QVERIFY(boxes.texts.isEmpty());
        } else {
            QVERIFY(openedUrls.isEmpty());
            // The message quotes the stored name in full, so "docs/evil.bat" appears with its
            // folder.
            QCOMPARE(boxes.texts,
                     QStringList{QStringLiteral("“%1” is a program or script, which Velmora doesn't "
                                                "open. Use Save As… to keep a copy if you trust "
                                                "where it came from.")
                                     .arg(fileName)});
            // The refusal comes before any copy is made: not even the folder for this id exists.
            QVERIFY(!QFileInfo::exists(copiesFolder() + u'/' + id));
        }
    }

    // The row stays and only the bytes are removed, the state of a file whose record is known but
    // whose content isn't here.
    void missingFileIsNotOpened()
    {
        const store::Resource stored = addBytes("gone soon", QStringLiteral("Plan.odt"));
        QFile::remove(library->resourceFiles()->pathOf(stored.sha256));
        BoxWatcher boxes;
        resources->open(stored.id);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("“Plan.odt” isn't on this PC yet.")});
        QVERIFY(!resources->exportCopy(stored.id, nullptr));
        // Save As shows neither a dialog nor a message.
        resources->saveAs(stored.id, nullptr);
        // Still the one box from open(): neither exportCopy() nor saveAs() added any, so their
        // callers learn of the missing file only from what they return or don't do.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(openedUrls.isEmpty());
    }

    // The names must be usable on Windows as well as here, hence device names, forbidden
    // characters and dots or spaces at the end. A name that has nothing left, or that starts with
    // a dot, gets "Attachment" in front.
    void exportNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "Attachment";
        QTest::newRow("hidden") << ".env"
                                << "Attachment.env";
        // The part before the dot decides, in any case of letters, and only as a whole: "con" is a
        // device but "console" is not, and COM counts with one digit but not with two.
        QTest::newRow("device") << "con.txt"
                                << "_con.txt";
        QTest::newRow("numbered device") << "COM1.log"
                                         << "_COM1.log";
        QTest::newRow("two digits") << "COM10.log"
                                    << "COM10.log";
        QTest::newRow("longer base") << "console.txt"
                                     << "console.txt";
        QTest::newRow("forbidden characters") << "a:b?.txt"
                                              << "a_b_.txt";
        // Each separator of either kind becomes "_", giving ".._.._x_y.txt". That starts with a
        // dot, so "Attachment" goes in front, as with ".env".
        QTest::newRow("separators") << "..\\..\\x/y.txt"
                                    << "Attachment.._.._x_y.txt";
        QTest::newRow("control character") << QStringLiteral("a\tb.txt") << "a_b.txt";
        QTest::newRow("dots and spaces at the end") << "report. . .."
                                                    << "report";
        // Dots at the end are taken off first, which leaves nothing, and the empty name is then
        // replaced.
        QTest::newRow("only dots") << ".."
                                   << "Attachment";
        // The name has 304 characters and is cut to the first 200, so the extension is lost with
        // the rest.
        QTest::newRow("long") << QString(300, u'x') + ".txt" << QString(200, u'x');
    }

    void exportNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(app::safeExportName(name), expected);
    }

    // The id becomes a folder name, so only one in the form of a lower-case UUID gets a copy. A
    // file name is instead reduced until it is usable: everything up to the last separator of
    // either kind goes, then the export rules apply.
    void hostileIdsAndNamesStayInTheFolder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("copyName"); // empty: no copy
        const QString good = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
        QTest::newRow("climbing id") << "../../outside"
                                     << "a.txt"
                                     << "";
        // The same id as in the rows that succeed, but in capitals; the spelling has to match, not
        // just the value.
        QTest::newRow("upper-case id") << good.toUpper() << "a.txt"
                                       << "";
        QTest::newRow("absolute id") << "/tmp/x"
                                     << "a.txt"
                                     << "";
        QTest::newRow("climbing name") << good << "../../../etc/passwd"
                                       << "passwd";
        QTest::newRow("windows climbing name") << good << "..\\..\\boot.ini"
                                               << "boot.ini";
        // The fallback on this path is "File", whereas safeExportName() called directly with ".."
        // gives "Attachment".
        QTest::newRow("dots only") << good << ".."
                                   << "File";
        QTest::newRow("device name") << good << "NUL"
                                     << "_NUL";
    }

    void hostileIdsAndNamesStayInTheFolder()
    {
        QFETCH(QString, id);
        QFETCH(QString, fileName);
        QFETCH(QString, copyName);
        // Writes the id straight into the row, so the lookup itself succeeds and it is the export
        // that has to turn the id down.
        storeAs("hostile", fileName, id);
        const std::optional<QString> copy = resources->exportCopy(id, nullptr);
        if (copyName.isEmpty()) {
            QVERIFY(!copy);
            return;
        }
        QVERIFY(copy);
        QCOMPARE(*copy, copiesFolder() + u'/' + id + u'/' + copyName);
        // The canonical path has links and ".." resolved, and is empty for a file that doesn't
        // exist. Being equal shows that the copy lies exactly where its path says.
        QCOMPARE(QFileInfo(*copy).canonicalFilePath(), *copy);
        // The rows share one id and the copies folder outlives each of them, so the folder is
        // emptied for the next row.
        QDir(copiesFolder() + u'/' + id).removeRecursively();
    }

    // A copy may be open in another program, so it is never overwritten once it differs from the
    // stored bytes. The test follows one file through reuse, an outside change and the numbered
    // copy that results.
    void copiesAreReusedOnlyWhileUnchanged()
    {
        const QByteArray bytes("quarterly figures");
        const store::Resource stored = addBytes(bytes, QStringLiteral("Figures.csv"));
        const std::optional<QString> first = resources->exportCopy(stored.id, nullptr);
        QVERIFY(first);
        QCOMPARE(QFileInfo(*first).fileName(), QStringLiteral("Figures.csv"));
        // None of the three bits may be set: the copy is not readable for the group, nor readable
        // or writable for others.
        QCOMPARE(QFile(*first).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // Where the file system keeps no attributes there is no mark to find, so the check is
        // skipped instead of failing.
        if (folderKeepsMarks(QFileInfo(*first).path()))
            QCOMPARE(platform::downloadMark(*first), std::optional<QByteArray>(platform::kUnknownOrigin));

        // An unchanged copy is handed out again as it lies.
        const QDateTime written = QFileInfo(*first).lastModified();
        // The same path alone could also mean a rewritten file; the unchanged time shows that the
        // copy was left as it was.
        QCOMPARE(resources->exportCopy(stored.id, nullptr), first);
        QCOMPARE(QFileInfo(*first).lastModified(), written);

        // A copy changed in another program is kept, and a fresh one is made beside it.
        {
            QFile edited(*first);
            QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Append));
            edited.write(",edited");
        }
        const std::optional<QString> fresh = resources->exportCopy(stored.id, nullptr);
        QVERIFY(fresh);
        // The number goes between the base name and the extension, so the file keeps its type.
        QCOMPARE(QFileInfo(*fresh).fileName(), QStringLiteral("Figures (2).csv"));
        QFile a(*first), b(*fresh);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), bytes + ",edited");
        QCOMPARE(b.readAll(), bytes);
        // The search passes over the edited first copy and finds the second still matching, so it
        // hands that out instead of making "Figures (3).csv".
        QCOMPARE(resources->exportCopy(stored.id, nullptr), fresh);
    }

    void saveAsWritesWhereTheUserChose()
    {
        const store::Resource stored = addBytes("lease text", QStringLiteral("Lease.pdf"));
        const QString target = dir.filePath(QStringLiteral("saved/Lease copy.pdf"));
        QDir().mkpath(QFileInfo(target).path());
        {
            // An older file at the target makes the save replace something and not just create it.
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("older file");
        }
        // saveAs() blocks in its dialog, so this answer acts as the user from the watcher's timer.
        // QFileDialog has to be tested for first, as it is a QDialog as well and would match the
        // second branch.
        BoxWatcher boxes([&](QWidget *modal) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                // As if the user had confirmed replacing the older file.
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                dialog->selectFile(target);
                // QFileDialog declares accept() protected, while in QDialog it is public. The cast
                // makes the call possible, and since accept() is virtual, the file dialog's own
                // version still runs.
                static_cast<QDialog *>(dialog)->accept();
            } else if (auto *box = qobject_cast<QDialog *>(modal)) {
                box->accept();
            }
        });
        resources->saveAs(stored.id, nullptr);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("lease text"));
        // A file saved where the user chose carries no download mark, unlike the copies made by
        // exportCopy().
        QVERIFY(!platform::downloadMark(target));
    }

    void gateRefusesEncryptedCopiesOnly()
    {
        // A plain library's copies don't ask the gate.
        int asked = 0;
        // The gate would refuse if it were asked, so a copy being made and a count of 0 both show
        // that it was passed by.
        app::exportGate() = [&](QWidget *) {
            ++asked;
            return false;
        };
        const store::Resource stored = addBytes("open text", QStringLiteral("Open.txt"));
        QVERIFY(resources->exportCopy(stored.id, nullptr));
        QCOMPARE(asked, 0);
    }

    void decryptedCopiesAskTheGateAndGoWithTheLibrary()
    {
        // Builds an encrypted library for this test alone: a database image in a working copy
        // whose journal is held in memory. "copy" is declared first and so outlives the library
        // that is opened by its name.
        auto copy = store::WorkingCopy::open(
            store::JournalContents{store::testing::imageFromSql({}), {}, false},
            std::make_shared<store::testing::MemoryJournal>(), std::make_shared<store::testing::TestCipher>(),
            dir.filePath(QStringLiteral("sealed%1").arg(opened)));
        auto sealed = store::Library::open(copy->name(), {});
        auto sealedResources = std::make_unique<app::ResourceLibrary>(*sealed);
        // addBytes() would store into the fixture's plain library, so the file is added to the
        // sealed one by hand.
        QBuffer buffer;
        buffer.setData("private minutes");
        buffer.open(QIODevice::ReadOnly);
        const store::Resource stored =
            sealed->addResource(buffer, QStringLiteral("Minutes.txt"), QString(), QString(), QString());

        bool allow = false;
        int asked = 0;
        // "allow" is captured by reference, so the same gate refuses at first and agrees once the
        // flag is turned.
        app::exportGate() = [&](QWidget *) {
            ++asked;
            return allow;
        };
        // A refusal gives no path, after asking exactly once.
        QVERIFY(!sealedResources->exportCopy(stored.id, nullptr));
        QCOMPARE(asked, 1);
        allow = true;
        const std::optional<QString> path = sealedResources->exportCopy(stored.id, nullptr);
        QVERIFY(path);
        // Decrypted copies lie under this process's id. That number is what lets a later start
        // tell copies left behind from those of a running program.
        QCOMPARE(*path, copiesFolder() + QStringLiteral("/decrypted/%1/").arg(::getpid()) + stored.id +
                            QStringLiteral("/Minutes.txt"));
        {
            QFile plain(*path);
            QVERIFY(plain.open(QIODevice::ReadOnly));
            QCOMPARE(plain.readAll(), QByteArray("private minutes"));
        }
        // The readable copy doesn't outlive the program's use of the library.
        sealedResources.reset();
        // The store is still open here; letting go of the ResourceLibrary is enough to remove the
        // copy.
        QVERIFY(!QFileInfo::exists(*path));
        sealed.reset();
    }

    // Checks that a request is written to the library with its id, source, alt text and note, so
    // it can wait there until something fetches it.
    void queuedRemoteImagesWaitInTheLibrary()
    {
        QSignalSpy failed(&resources->events(), &editor::ResourceEvents::remoteImagesFailed);
        // An empty set queues nothing, though a note is given.
        resources->fetchRemoteImages({}, QStringLiteral("note"));
        QVERIFY(store::remoteImageRequests(*library).empty());

        html::PastedImage image;
        image.source = QStringLiteral("https://example.org/cat.png");
        image.alt = QStringLiteral("Cat");
        const QString id = velm::ids::newId();
        // The runner is not started here: it would reach for the network.
        resources->fetchRemoteImages({{id, image}}, QStringLiteral("note-1"));
        const std::vector<store::RemoteImageRequest> queued = store::remoteImageRequests(*library);
        QCOMPARE(queued.size(), size_t(1));
        QCOMPARE(queued[0].id, id);
        QCOMPARE(queued[0].source, image.source);
        QCOMPARE(queued[0].alt, image.alt);
        QCOMPARE(queued[0].noteId, std::optional<QString>(QStringLiteral("note-1")));
        QVERIFY(!queued[0].failed);
        // Failures are reported from the event loop and not from within the call, so pending
        // events have to run before "no failure" means anything.
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        // Public web addresses are offered for fetching; local and private ones never.
        QVERIFY(resources->allowsRemoteImage(image.source));
        // Naming the port that http uses anyway makes no difference.
        QVERIFY(resources->allowsRemoteImage(QStringLiteral("http://example.org:80/cat.png")));
        QVERIFY(!resources->allowsRemoteImage(QStringLiteral("http://localhost/cat.png")));
        QVERIFY(!resources->allowsRemoteImage(QStringLiteral("https://192.168.1.10/cat.png")));
        QVERIFY(!resources->allowsRemoteImage(QStringLiteral("file:///tmp/cat.png")));
    }

    // When the requests can't be stored, nothing would ever fetch the pictures, so all of them are
    // reported as failed.
    void refusedQueueFailsEveryImageLater()
    {
        // With the table under another name the queue can't be saved.
        store::execute(library->database(), QStringLiteral("ALTER TABLE app_meta RENAME TO held_meta"));
        QSignalSpy failed(&resources->events(), &editor::ResourceEvents::remoteImagesFailed);
        html::PastedImage one, two;
        one.source = QStringLiteral("https://example.org/1.png");
        two.source = QStringLiteral("https://example.org/2.png");
        two.alt = QStringLiteral("Two");
        resources->fetchRemoteImages({{QStringLiteral("a"), one}, {QStringLiteral("b"), two}}, QString());
        // Nothing may be emitted during the call itself; the signal arrives once the event loop
        // runs.
        QCOMPARE(failed.size(), 0);
        QVERIFY(failed.wait(1000));
        // First emission, first argument: one signal carries both pictures under the ids they were
        // given.
        const auto images = failed[0][0].value<QHash<QString, html::PastedImage>>();
        QCOMPARE(images.value(QStringLiteral("a")), one);
        QCOMPARE(images.value(QStringLiteral("b")), two);
        // The table is still out of reach, so these failures are remembered in memory, and
        // forgetting one works there as well.
        QCOMPARE(resources->failedRemoteImages().keys().size(), 2);
        resources->forgetFailedRemoteImages({QStringLiteral("a")});
        QCOMPARE(resources->failedRemoteImages().keys(), QList<QString>{QStringLiteral("b")});
        // Puts the name back before cleanup() closes the library. If a check above fails, the
        // renamed table stays, but only in this test's own database.
        store::execute(library->database(), QStringLiteral("ALTER TABLE held_meta RENAME TO app_meta"));
    }

    // Writes to the store what an earlier run would have left there: one request that failed and
    // one still waiting.
    void failedRequestsOutliveARestart()
    {
        store::RemoteImageRequest given;
        given.id = QStringLiteral("gone");
        given.source = QStringLiteral("https://example.org/gone.png");
        given.failed = true;
        store::RemoteImageRequest waiting = given;
        waiting.id = QStringLiteral("waiting");
        waiting.failed = false;
        library->saveRemoteImageRequests({given, waiting});

        // "resources" was built before the requests were saved, so the stored ones are read when
        // asked for and not just at construction. Only the failed request is listed.
        const QHash<QString, html::PastedImage> failed = resources->failedRemoteImages();
        QCOMPARE(failed.keys(), QList<QString>{QStringLiteral("gone")});
        QCOMPARE(failed.value(QStringLiteral("gone")).source, given.source);
        // Forgetting removes the stored request, also of an id that never failed.
        resources->forgetFailedRemoteImages({QStringLiteral("gone"), QStringLiteral("waiting")});
        QVERIFY(store::remoteImageRequests(*library).empty());
    }

    // A batch of mixed outcomes reaches the editor as at most one signal of each kind, arrivals
    // first, whatever their order in the batch.
    void outcomesReachTheEditorInOrder()
    {
        const store::Resource stored = addBytes("picture", QStringLiteral("p.bin"));
        // Puts the record into the cache. Without this the last check would pass even if an
        // arrival left the cache alone.
        QVERIFY(resources->resource(stored.id));
        QStringList order;
        QObject::connect(&resources->events(), &editor::ResourceEvents::arrived, [&](const QStringList &ids) {
            order.append(QStringLiteral("arrived:") + ids.join(u','));
        });
        QObject::connect(&resources->events(), &editor::ResourceEvents::remoteImagesFailed,
                         [&](const QHash<QString, html::PastedImage> &images) {
                             order.append(QStringLiteral("failed:") + images.keys().join(u','));
                         });
        store::RemoteImageRequest request;
        request.source = QStringLiteral("https://example.org/x.png");
        request.failed = true;
        resources->applyOutcomes({{storage::RemoteImageOutcome::failed, QStringLiteral("x"), request},
                                  {storage::RemoteImageOutcome::stored, stored.id, {}},
                                  {storage::RemoteImageOutcome::retryLater, QStringLiteral("y"), {}},
                                  {storage::RemoteImageOutcome::stored, QStringLiteral("z"), {}}});
        // From failed x, stored, retryLater y, stored z comes one arrival with both stored ids in
        // batch order, then the failure of x. Nothing is said of y, which is to be tried again.
        QCOMPARE(order, (QStringList{QStringLiteral("arrived:") + stored.id + QStringLiteral(",z"),
                                     QStringLiteral("failed:x")}));
        // An arrived image is read from the store again.
        store::execute(library->database(), QStringLiteral("DELETE FROM resources WHERE id = ?"),
                       {stored.id});
        // The row is gone and so is the cached record, hence nothing is found; compare
        // lookupsAreCachedOnlyWhenFound(), where the cached record outlives its row.
        QVERIFY(!resources->resource(stored.id));
    }

    // Thumbnails are reported by the hash of the file, while the editor knows resources by id, so
    // the hash has to be turned into ids on the way.
    void thumbnailsTellTheEditor()
    {
        const store::Resource stored = addBytes("photo", QStringLiteral("photo.bin"));
        QVERIFY(resources->resource(stored.id));
        QSignalSpy arrived(&resources->events(), &editor::ResourceEvents::arrived);
        // A hash that no resource has, and a null one, bring no signal.
        resources->thumbnailMade(hashOf("something else"));
        resources->thumbnailMade(QString());
        QCOMPARE(arrived.size(), 0);
        resources->thumbnailMade(stored.sha256);
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived[0][0].toStringList(), QStringList{stored.id});
    }
};

VELM_TEST_MAIN(TestResourceLibrary)

#include "tst_resourcelibrary.moc"

} // namespace tst_resourcelibrary
