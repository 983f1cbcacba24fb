// The persistence self-test in one process: a write through the real main window, then the checks
// of a verify run over the library opened again, each failing on a library doctored for it.
#include "document/blockconversion.h"
#include "document/blocks.h"
#include "harness/selftest.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace tst_selftest {

using namespace velm;

// Everything written to standard output while it lives, read back as text.
class StdoutCapture {
public:
    // Sends the stdout stream into the file at path until finish() or the destructor puts the old
    // output back. Opening with "w" empties a file already there, so each capture needs a path of
    // its own if earlier text is to be kept.
    explicit StdoutCapture(const QString &path) : path(path)
    {
        std::fflush(stdout);
        // freopen closes the descriptor the stream had, so a duplicate has to be taken first.
        // Without it there would be nothing to go back to.
        saved = dup(fileno(stdout));
        FILE *file = std::freopen(path.toLocal8Bit().constData(), "w", stdout);
        Q_UNUSED(file);
    }
    ~StdoutCapture() { finish(); }

    // Can be called more than once: saved drops to -1 after the first call, so the later call from
    // the destructor leaves the descriptors alone and only reads the file again.
    QString finish()
    {
        if (saved >= 0) {
            // The order matters: text still in the stream's buffer must reach the file before the
            // descriptor is switched, or it would come out on the real output and be missing from
            // the result.
            std::fflush(stdout);
            // Puts the old output under the descriptor number the stream already uses, so stdout
            // keeps working as the same stream and the duplicate can be closed.
            dup2(saved, fileno(stdout));
            close(saved);
            saved = -1;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
        return text;
    }

private:
    QString path;
    QString text;
    // The duplicate of the old output, or -1 once there is nothing left to restore.
    int saved = -1;
};

// The block list of the note, changed and stored again.
void changeBlocks(store::Library &library, const QString &noteId,
                  const std::function<void(blocks::BlockList &)> &change)
{
    // Goes through the same conversion in both directions: stored document to blocks, the caller's
    // change, then blocks to JSON, prepared again for saving.
    blocks::BlockList list = blocks::fromDocument(library.note(noteId).document);
    change(list);
    const std::optional<store::PreparedNote> prepared =
        store::prepareNoteJson(blocks::toDocument(list).toJson());
    // On failure this returns from the helper only and nothing is saved. The calling test goes on
    // unless it asks QTest::currentTestFailed().
    QVERIFY(prepared);
    library.saveNote(noteId, std::nullopt, prepared);
}

// Looks at node blocks only and takes the first of the given type. An empty string comes back when
// there is no such block, or when the attribute is absent or not a string.
QString blockAttribute(const blocks::BlockList &list, const QString &type, const char *name)
{
    for (const blocks::Block &block : list)
        if (block.kind == blocks::BlockKind::node && block.objectType() == type)
            return block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String(name)).toString();
    return {};
}

// Keeps the order in which scopeNotes lists the notes. twoWritesVerifyTheOlder relies on that: the
// newest write is first and the oldest is last.
QStringList selfTestNotes(const store::Library &library)
{
    QStringList ids;
    for (const store::NoteSummary &summary : library.scopeNotes({}))
        if (summary.title == QLatin1String("Self-test note"))
            ids << summary.id;
    return ids;
}

// Each test writes with one library object, lets it close, and opens the same file again, which
// stands in for a restart of the program. The checks therefore see what was really stored and not
// what an open library still holds in memory.
class TestSelfTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Shared by run() and init(), so that no output file or database name comes twice. If init()
    // takes 1 for library1.sqlite3, a write run prints to out2.txt, a verify run to out3.txt, and
    // the next test gets library4.sqlite3.
    int runs = 0;
    QString databasePath;

    std::unique_ptr<store::Library> openLibrary() { return store::Library::open(databasePath); }

    // Runs the mode over the library and gives the exit code and what it printed.
    std::pair<int, QString> run(const QString &mode, store::Library &library)
    {
        StdoutCapture capture(dir.filePath(QStringLiteral("out%1.txt").arg(++runs)));
        const int code = app::runSelfTest(mode, library);
        return {code, capture.finish()};
    }

    // Gives the id of the note just written, or an empty string if none is found, which callers
    // check for. The library is closed when this returns, so a test can open the file afresh.
    QString writeNote()
    {
        std::unique_ptr<store::Library> library = openLibrary();
        const auto result = run(QStringLiteral("write"), *library);
        // Plain variables instead of structured bindings, because before C++20 a lambda can't
        // capture those.
        const int code = result.first;
        const QString out = result.second;
        // QCOMPARE returns without a value when it fails, which a function returning QString can't
        // do. The lambda gives it a void function to leave; the failure is still recorded, and the
        // id is looked up all the same.
        [&] {
            QCOMPARE(out, QStringLiteral("[self-test] wrote the note, closing\n"));
            QCOMPARE(code, 0);
        }();
        const QStringList ids = selfTestNotes(*library);
        return ids.isEmpty() ? QString() : ids.constFirst();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Both settings calls are needed: a plain QSettings() uses the default format, and the
        // path is set for the INI format only. Together they make the clear() in init() empty a
        // file in the temporary folder and not the user's own settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
        // The self-test refuses to run without this variable, as the "no data folder" row of
        // refusals shows.
        qputenv("VELMORA_DATA_DIR", dir.path().toUtf8());
    }

    // QTest calls this before every test function and every data row, so each row starts with
    // empty settings and a database path not used before.
    void init()
    {
        QSettings().clear();
        databasePath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++runs));
    }

    void writeThenVerify()
    {
        const QString noteId = writeNote();
        QVERIFY(!noteId.isEmpty());
        std::unique_ptr<store::Library> library = openLibrary();

        // What the user typed, as the store keeps it.
        const blocks::BlockList list = blocks::fromDocument(library->note(noteId).document);
        QVERIFY(list.size() >= 6);
        QCOMPARE(list.at(0).kind, blocks::BlockKind::heading);
        QCOMPARE(list.at(0).level, 2);
        // The line "Ship today" is split where the marks change: "Ship " is the first run and
        // "today" the second.
        QCOMPARE(list.at(1).runs.size(), 2);
        QCOMPARE(list.at(1).runs.at(1).text, QStringLiteral("today"));
        const QString resourceId = blockAttribute(list, QStringLiteral("attachment"), "resourceId");
        const std::optional<store::Resource> resource = library->resource(resourceId);
        QVERIFY(resource);
        // The expected hash is worked out here from the attachment's text, so it doesn't depend on
        // what the library recorded.
        QCOMPARE(resource->sha256, QString::fromLatin1(QCryptographicHash::hash(
                                                           "Velmora self-test attachment\n",
                                                           QCryptographicHash::Sha256).toHex()));

        const auto [code, out] = run(QStringLiteral("verify"), *library);
        // The text is compared before the exit code, so that a failure shows the reason the run
        // printed and not just a number.
        QCOMPARE(out, QStringLiteral("[self-test] verified: %1 blocks, heading, marks, list, attachment, task, "
                                     "tag and shortcut intact\n")
                          .arg(list.size()));
        QCOMPARE(code, 0);
    }

    // Exit code 2 stands for a run that was refused before it began, 1 for a verify run whose
    // check failed. Mode names are matched with their case, so "Write" is as unknown as "read".
    void refusals_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dataFolder");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("other case") << "Write" << true << 2 << "[self-test] unknown mode Write\n";
        QTest::newRow("other mode") << "read" << true << 2 << "[self-test] unknown mode read\n";
        QTest::newRow("no data folder") << "write" << false << 2
                                        << "[self-test] refusing to self-test without VELMORA_DATA_DIR\n";
        QTest::newRow("nothing written") << "verify" << true << 1
                                         << "[self-test] FAILED: the note wasn't found after the restart\n";
    }

    void refusals()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dataFolder);
        QFETCH(int, code);
        QFETCH(QString, line);
        if (!dataFolder)
            qunsetenv("VELMORA_DATA_DIR");
        std::unique_ptr<store::Library> library = openLibrary();
        const auto result = run(mode, *library);
        // Set again before the first comparison, since a failing QCOMPARE leaves the function at
        // once and the tests after it would then run without the variable.
        qputenv("VELMORA_DATA_DIR", dir.path().toUtf8());
        QCOMPARE(result.second, line);
        QCOMPARE(result.first, code);
        // Holds for every row: neither a refusal nor a failed verify may leave a note behind.
        QVERIFY(selfTestNotes(*library).isEmpty());
    }

    void verifyFailures_data()
    {
        using Doctor = std::function<void(store::Library &, const QString &)>;
        QTest::addColumn<Doctor>("doctor");
        // A reason ending in ": " is followed in the output by the description of the note's
        // blocks. The tag and shortcut reason stands alone, so those two rows have no such ending.
        QTest::addColumn<QString>("reason");
        // A heading can't lose its anchor id here: the document reader gives every heading one.
        QTest::newRow("heading level 3") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) { list.at(0).level = 3; });
        }) << "the heading: ";
        QTest::newRow("heading text") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) { list.at(0).runs[0].text = QStringLiteral("Plans"); });
        }) << "the heading: ";
        QTest::newRow("bold over the whole line") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) {
                // Copying the "today" run keeps its marks while the text grows to the whole line.
                // The plain text stays "Ship today", so nothing but the extent of the marks can
                // make the check fail.
                blocks::Run whole = list.at(1).runs.at(1);
                whole.text = QStringLiteral("Ship today");
                list.at(1).runs = {whole};
            });
        }) << "the marks: ";
        QTest::newRow("italic as well") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) {
                list.at(1).runs[1].marks.append(doc::Mark{QStringLiteral("italic"), {}});
            });
        }) << "the marks: ";
        QTest::newRow("two lists") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) {
                // Blocks 2 and 3 are the items alpha and beta. Another id on the second makes two
                // lists of one item each, though the text is unchanged.
                list.at(3).levels[0].id = QStringLiteral("another-list");
            });
        }) << "the list: ";
        QTest::newRow("numbered list") << Doctor([](store::Library &library, const QString &id) {
            changeBlocks(library, id, [](blocks::BlockList &list) {
                // Both items change together, so they still belong to one list and only its kind
                // is wrong.
                list.at(2).levels[0].kind = blocks::LevelKind::ordered;
                list.at(3).levels[0].kind = blocks::LevelKind::ordered;
            });
        }) << "the list: ";
        QTest::newRow("attachment file gone") << Doctor([](store::Library &library, const QString &id) {
            const QString resourceId = blockAttribute(blocks::fromDocument(library.note(id).document),
                                                      QStringLiteral("attachment"), "resourceId");
            const QString sha = library.resource(resourceId)->sha256;
            // Removes the bytes on disk and leaves the library's record of the resource alone. The
            // file's path is found from its hash.
            QVERIFY(QFile::remove(library.resourceFiles()->pathOf(sha)));
        }) << "the attachment or its bytes: ";
        QTest::newRow("task deleted") << Doctor([](store::Library &library, const QString &id) {
            const QString taskId = blockAttribute(blocks::fromDocument(library.note(id).document),
                                                  QStringLiteral("task"), "taskId");
            // Makes sure the note's block leads to a real task first, otherwise the verify run
            // could fail for a reason the row isn't about.
            QVERIFY(library.task(taskId));
            library.trashTask(taskId, QStringLiteral("user"), QStringLiteral("2026-03-28T23:00:00.000Z"));
        }) << "the task: ";
        QTest::newRow("tag removed") << Doctor([](store::Library &library, const QString &id) {
            library.setNoteTags(id, {});
        }) << "the tag or the shortcut";
        QTest::newRow("shortcut removed") << Doctor([](store::Library &library, const QString &) {
            QSqlQuery query(library.database());
            // Empties the table but keeps it, so the check finds no shortcut and fails in the
            // ordinary way. Dropping the table, as exceptionFails does, leads to a store error
            // instead.
            QVERIFY(query.exec(QStringLiteral("DELETE FROM shortcuts")));
        }) << "the tag or the shortcut";
    }

    void verifyFailures()
    {
        using Doctor = std::function<void(store::Library &, const QString &)>;
        QFETCH(Doctor, doctor);
        QFETCH(QString, reason);
        const QString noteId = writeNote();
        QVERIFY(!noteId.isEmpty());
        std::unique_ptr<store::Library> library = openLibrary();
        doctor(*library, noteId);
        // A QVERIFY inside a doctor or changeBlocks only leaves that function. Going on would
        // verify a library that was never doctored as the row says.
        if (QTest::currentTestFailed())
            return;
        // Built after the doctoring, because the run describes the note as it finds it. Each block
        // gives its object type, or the number of its kind, then a colon and its plain text, so a
        // heading reads "1:Plan".
        const QString description = [&] {
            QStringList parts;
            for (const blocks::Block &block : blocks::fromDocument(library->note(noteId).document))
                parts << (block.kind == blocks::BlockKind::node ? block.objectType()
                                                                : QString::number(int(block.kind))) +
                             QLatin1Char(':') + block.plainText();
            return parts.join(QStringLiteral(" | "));
        }();
        const auto [code, out] = run(QStringLiteral("verify"), *library);
        const QString expected = reason.endsWith(QLatin1String(": ")) ? reason + description : reason;
        QCOMPARE(out, QStringLiteral("[self-test] FAILED: ") + expected + QLatin1Char('\n'));
        QCOMPARE(code, 1);
    }

    // The blocks as the description shows them, so that a failure reads the way a user sees the note.
    void descriptionOfTheWrittenNote()
    {
        const QString noteId = writeNote();
        std::unique_ptr<store::Library> library = openLibrary();
        // Level 1 fails the heading check without touching any text, so the description printed is
        // that of the note as written.
        changeBlocks(*library, noteId, [](blocks::BlockList &list) { list.at(0).level = 1; });
        const auto [code, out] = run(QStringLiteral("verify"), *library);
        // Written out by hand, unlike the description verifyFailures puts together, so a change of
        // the format itself shows up here. The number in front is the kind, 1 for the heading and
        // 0 for the lines after it, not the heading level.
        QVERIFY2(out.startsWith(QStringLiteral("[self-test] FAILED: the heading: 1:Plan | 0:Ship today | "
                                               "0:alpha | 0:beta | ")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("attachment:Self-test report.txt")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("task:")), qPrintable(out));
        QCOMPARE(code, 1);
    }

    // The verify run reads the note that comes last in the default order: the least recently updated.
    void twoWritesVerifyTheOlder()
    {
        const QString first = writeNote();
        // Keeps the two notes' update times apart, as the order of the list depends on them.
        QTest::qWait(20);
        writeNote();
        std::unique_ptr<store::Library> library = openLibrary();
        const QStringList ids = selfTestNotes(*library);
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.constLast(), first);
        const QString newer = ids.constFirst();

        // A broken newer note doesn't matter; a broken older one does.
        changeBlocks(*library, newer, [](blocks::BlockList &list) { list.at(0).level = 1; });
        // Saving the newer note again must leave the older one last, or the next run would verify
        // the note that was just broken.
        QCOMPARE(selfTestNotes(*library).constLast(), first);
        QCOMPARE(run(QStringLiteral("verify"), *library).first, 0);
        library->setNoteTags(first, {});
        // Without this, a change of tags that moved the note up the list would make the run read
        // the other note and fail on its heading instead.
        QCOMPARE(selfTestNotes(*library).constLast(), first);
        const auto [code, out] = run(QStringLiteral("verify"), *library);
        QCOMPARE(out, QStringLiteral("[self-test] FAILED: the tag or the shortcut\n"));
        QCOMPARE(code, 1);
    }

    // A store error that escapes the checks ends the run as a failure with its text.
    void exceptionFails()
    {
        const QString noteId = writeNote();
        std::unique_ptr<store::Library> library = openLibrary();
        QSqlQuery query(library->database());
        QVERIFY(query.exec(QStringLiteral("DROP TABLE shortcuts")));
        const auto [code, out] = run(QStringLiteral("verify"), *library);
        QVERIFY2(out.startsWith(QStringLiteral("[self-test] FAILED: ")), qPrintable(out));
        // One line break means the error's text comes out as a single line with nothing printed
        // after it.
        QCOMPARE(out.count(QLatin1Char('\n')), 1);
        // Tells the escaped error apart from the ordinary failure that an empty shortcuts table
        // gives.
        QVERIFY2(!out.contains(QStringLiteral("the tag or the shortcut")), qPrintable(out));
        QCOMPARE(code, 1);
    }
};

VELM_TEST_MAIN(TestSelfTest)

#include "tst_selftest.moc"

} // namespace tst_selftest
