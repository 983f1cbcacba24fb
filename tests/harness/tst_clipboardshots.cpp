// The clipboard pictures: eight files over a library whose old fee list failed for good and whose
// minutes are searchable, the recent colours in the order remembered, and a grip that never shows.
#include "apps/windows/mainwindow.h"
#include "document/blocks.h"
#include "editor/core/menus/colourmenus.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "harness/clipboardshots.h"
#include "notes/noteview.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

namespace tst_clipboardshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Swallows every mouse move, so the editor never learns where the pointer is.
class MoveEater : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::MouseMove; }
};

class TestClipboardShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int libraries = 0;

    std::optional<store::NoteSummary> noteTitled(store::Library &library, const QString &title) const
    {
        for (const store::NoteSummary &note : library.scopeNotes(store::Scope{}))
            if (note.title == title)
                return note;
        return std::nullopt;
    }

    std::optional<store::Resource> resourceNamed(store::Library &library, const QString &noteId, const QString &name)
    {
        for (const QJsonValue &block : library.note(noteId).document.toJson().value("content").toArray()) {
            const QJsonObject attrs = block.toObject().value("attrs").toObject();
            if (block.toObject().value("type") == "attachment" && attrs.value("filename") == name)
                return library.resource(attrs.value("resourceId").toString());
        }
        return std::nullopt;
    }

    // A data folder of its own for each run, so "recent-colors.ini" starts as the test wants.
    QString freshDataFolder()
    {
        const QString folder = dir.filePath(QStringLiteral("data%1").arg(libraries));
        QDir().mkpath(folder);
        qputenv("VELMORA_DATA_DIR", folder.toLocal8Bit());
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    void eightPicturesOverTheHarbour()
    {
        const QString data = freshDataFolder();
        {
            // A colour remembered before the run stays, after the three of the run.
            QSettings earlier(QDir(data).filePath("recent-colors.ini"), QSettings::IniFormat);
            editor::rememberRecentColor(QStringLiteral("#DC2626"), QStringLiteral("textColor"), &earlier);
        }
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        const QString databasePath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries));
        QTemporaryDir out;
        int looked = 0;
        const int failures = app::clipboardScreenshots(*library, databasePath, out.path(),
                                                       [&looked](QWidget &) { ++looked; });
        QCOMPARE(failures, 0);
        QCOMPARE(looked, 1);
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"clipboard-file-menu.png", "clipboard-found-in-file.png", "clipboard-grip-menu.png",
                              "clipboard-move-to-position.png", "clipboard-recent-colors.png",
                              "clipboard-table-formulas.png", "clipboard-todos-made.png", "clipboard-todos.png"}));
        QCOMPARE(shots::pictureSize(out.filePath("clipboard-todos.png")), QSize(1360, 860));
        QCOMPARE(shots::pictureSize(out.filePath("clipboard-found-in-file.png")), QSize(1360, 860));

        // The old list failed for good and nothing else is left to do; the minutes were read.
        const std::optional<store::NoteSummary> fees = noteTitled(*library, "Fees");
        const std::optional<store::NoteSummary> log = noteTitled(*library, "Quay 7 log");
        QVERIFY(fees && log);
        const std::optional<store::Resource> oldList = resourceNamed(*library, fees->id, "Old fee list.txt");
        const std::optional<store::Resource> minutes = resourceNamed(*library, log->id, "Board minutes.txt");
        QVERIFY(oldList && minutes);
        QCOMPARE(library->fileText(oldList->id)->state, store::FileTextState::failed);
        QCOMPARE(library->fileText(minutes->id)->state, store::FileTextState::ready);
        const store::JobCounts counts = store::jobCounts(*library, QString());
        QCOMPARE(counts.queued + counts.running, 0);
        QCOMPARE(counts.failed, 1);

        // Four notes; three in "Harbour"; the Total's value an empty paragraph.
        const std::optional<store::NoteSummary> trip = noteTitled(*library, "Trip to Gothenburg");
        QVERIFY(trip && noteTitled(*library, "Board agenda"));
        QCOMPARE(trip->notebookId, library->defaultNotebookId());
        QVERIFY(fees->notebookId != library->defaultNotebookId());
        QCOMPARE(log->notebookId, fees->notebookId);
        const QJsonArray feeBlocks = library->note(fees->id).document.toJson().value("content").toArray();
        const QJsonArray rows = feeBlocks.last().toObject().value("content").toArray();
        QCOMPARE(rows.size(), 3);
        const QJsonObject total = rows[2].toObject().value("content").toArray()[1].toObject();
        QCOMPARE(total.value("content").toArray(), (QJsonArray{QJsonObject{{"type", "paragraph"}}}));

        // The pasted list became tasks of the trip's note: task rows, each with its block in the note.
        QStringList taskTitles;
        for (const auto &task : library->tasks())
            taskTitles << task.title;
        QVERIFY2(taskTitles.contains(QStringLiteral("Charger for the laptop")), qPrintable(taskTitles.join(u'|')));
        QVERIFY(library->taskBlockIds(trip->id).size() >= 4);

        // "dredging": the agenda by its item, the log by its attached minutes.
        QStringList found;
        for (const store::NoteSummary &note :
             library->notes(store::Scope{}, QStringLiteral("dredging"), store::NoteSort::title, true))
            found.append(note.title);
        QCOMPARE(found, (QStringList{"Board agenda", "Quay 7 log"}));

        QSettings colors(QDir(data).filePath("recent-colors.ini"), QSettings::IniFormat);
        QCOMPARE(editor::recentColors(QStringLiteral("textColor"), &colors),
                 (QStringList{"#7C3AED", "#B45309", "#0F766E", "#DC2626"}));

        // The failed file's menu offers to import its text again.
        app::MainWindow window(*library);
        window.show();
        window.selectNote(fees->id);
        QApplication::processEvents();
        editor::NoteEditor &editor = *window.openNoteView()->editor();
        QStringList actions;
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            if (editor::readBlock(block.blockFormat()).objectType() == "attachment") {
                std::unique_ptr<QMenu> menu(editor.attachmentMenu(block.position()));
                QVERIFY(menu);
                for (QAction *action : menu->actions())
                    actions.append(action->text());
                break;
            }
        }
        QVERIFY2(actions.contains("Retry Import"), qPrintable(actions.join(", ")));
    }

    void aGripThatNeverShowsCountsOne()
    {
        freshDataFolder();
        const std::unique_ptr<store::Library> library = shots::freshLibrary(dir, libraries);
        const QString databasePath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries));
        QTemporaryDir out;
        MoveEater eater;
        const int failures = app::clipboardScreenshots(*library, databasePath, out.path(),
                                                       [&eater](QWidget &) { qApp->installEventFilter(&eater); });
        qApp->removeEventFilter(&eater);
        QCOMPARE(failures, 1);
        const QStringList pictures = shots::readablePictures(out.path());
        QCOMPARE(pictures.size(), 6);
        QVERIFY(!pictures.contains("clipboard-grip-menu.png"));
        QVERIFY(!pictures.contains("clipboard-move-to-position.png"));
        QVERIFY(pictures.contains("clipboard-found-in-file.png"));
    }

    void theJobsThreadSurvivesAnUnopenableLibrary()
    {
        // A folder in place of the database: the worker logs and ends, the caller goes on.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^clipboard screenshots: the jobs couldn't run: "));
        app::runClipboardJobs(dir.path());
    }
};

VELM_TEST_MAIN(TestClipboardShots)

#include "tst_clipboardshots.moc"

} // namespace tst_clipboardshots
