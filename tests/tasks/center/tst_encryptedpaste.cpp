// A rich fragment copied from one note into a new note of an encrypted library, and that note's
// whole text deleted, in Vim mode: the real editor, note view and task center over the working
// copy an encrypted library keeps, with its journal standing in for the vault's.
#include "tasks/center/taskcenter.h"

#include "memoryjournal.h"
#include "workingcopyfixture.h"

#include "document/ids.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/workingcopy/workingcopy.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>

#include <atomic>

namespace tst_encryptedpaste {

using namespace velm;
using store::testing::MemoryJournal;
using store::testing::TestCipher;
using tasks::TaskCommand;

namespace {

QJsonObject text(const QString &words) { return {{"type", "text"}, {"text", words}}; }
QJsonObject paragraph(const QString &words) { return {{"type", "paragraph"}, {"content", QJsonArray{text(words)}}}; }

QJsonObject cell(const QString &words)
{
    return {{"type", "tableCell"}, {"content", QJsonArray{paragraph(words)}}};
}

QJsonObject table()
{
    const auto row = [](const QString &a, const QString &b) {
        return QJsonObject{{"type", "tableRow"}, {"content", QJsonArray{cell(a), cell(b)}}};
    };
    return {{"type", "table"}, {"content", QJsonArray{row("Item", "Owner"), row("Venue", "Ana")}}};
}

QByteArray pictureBytes(QColor colour)
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pdfBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Minutes"));
    }
    return bytes;
}

// The vault's journal in memory, counting what it was given: a snapshot takes the place of the
// changesets before it, so their number alone can go down.
class CountingJournal : public MemoryJournal {
public:
    void appendChangeset(const store::ChangesetEntry &entry) override
    {
        MemoryJournal::appendChangeset(entry);
        ++writes;
    }
    void writeSnapshot(const QByteArray &image) override
    {
        MemoryJournal::writeSnapshot(image);
        ++writes;
    }
    std::atomic<int> writes = 0;
};

// The library's rows as the journal would give them back: what the vault opens after a restart.
std::vector<std::pair<QString, QString>> reopenedRows(MemoryJournal &journal, const QString &folder)
{
    auto other = std::make_shared<MemoryJournal>();
    auto copy = store::WorkingCopy::open(journal.contents(), other, std::make_shared<TestCipher>(), folder);
    return store::checkSnapshot(copy->snapshot());
}

} // namespace

class TestEncryptedPaste : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::shared_ptr<CountingJournal> journal;
    std::shared_ptr<store::WorkingCopy> copy;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<app::NoteView> view;
    std::unique_ptr<app::TaskCenter> center;
    QStringList boxes;

    editor::NoteEditor &editor() { return *view->editor(); }

    int journalWrites() const { return journal->writes; }

    // The source note: a table, a task row, two pictures, a PDF's card, a process diagram and an
    // event card, each backed by what the library keeps for it.
    QString sourceNote()
    {
        QBuffer first, second, pdf;
        first.setData(pictureBytes(Qt::red));
        second.setData(pictureBytes(Qt::blue));
        pdf.setData(pdfBytes());
        const QString picture1 = library->addResource(first, "one.png", QString(), QString(), QString()).id;
        const QString picture2 = library->addResource(second, "two.png", QString(), QString(), QString()).id;
        const QString minutes = library->addResource(pdf, "Minutes.pdf", QString(), QString(), QString()).id;
        const QString noteId = library->createNote(QString(), "Planning").id;
        const QString link =
            library->addCalendarLink("google/primary/event-1", noteId, ids::newId(), std::nullopt).id;
        const QJsonArray content{
            paragraph("Agenda"),
            table(),
            QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", picture1}, {"displayWidth", 48}}}},
            QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", picture2}, {"displayWidth", 48}}}},
            QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", minutes}, {"filename", "Minutes.pdf"}}}},
            QJsonObject{{"type", "processDiagram"},
                        {"content", QJsonArray{QJsonObject{{"type", "processStep"}, {"content", QJsonArray{text("Book")}}},
                                               QJsonObject{{"type", "processStep"}, {"content", QJsonArray{text("Pay")}}}}}},
            QJsonObject{{"type", "calendarEvent"}, {"attrs", QJsonObject{{"linkId", link}}}},
            paragraph("Follow up"),
        };
        library->saveFromEditor(noteId, std::nullopt,
                                *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}}), 0);
        payload::Task task(noteId, ids::newId(), "Send the invitations", QDateTime::currentMSecsSinceEpoch());
        task.position = 1;
        library->runTaskCommand(TaskCommand::create(task, 1), QString());
        library->resumePendingOperations();
        return noteId;
    }

    // Waits for the note view's save to reach the journal, then checks that the journal opens to
    // the library as it is now.
    void savedToTheJournal(int writesBefore, const char *step)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(journalWrites() > writesBefore, step, 20000);
        QTest::qWait(600);
        QVERIFY2(reopenedRows(*journal, dir.filePath("r")) == store::checkSnapshot(copy->snapshot()), step);
        QCOMPARE(journal->reports(), std::vector<std::optional<QString>>{});
        QCOMPARE(boxes, QStringList());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_encryptedpaste"));
    }

    void init()
    {
        // A change the journal couldn't take as a changeset is logged before it goes as a snapshot.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("snapshot|SQLite|couldn't")));
        QVERIFY(QDir().mkpath(dir.filePath("r")));
        journal = std::make_shared<CountingJournal>();
        copy = store::WorkingCopy::open(store::JournalContents{store::testing::imageFromSql({}), {}, false}, journal,
                                        std::make_shared<TestCipher>(), dir.filePath("r"));
        library = store::Library::open(copy->name());
        resources = std::make_unique<app::ResourceLibrary>(*library);
        view = std::make_unique<app::NoteView>(*library, resources.get());
        view->resize(800, 900);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        center = std::make_unique<app::TaskCenter>(library.get());
        center->setEditor(view.get());
        boxes.clear();
        app::TaskCenter::boxFunction() = [this](QWidget *, QMessageBox::Icon, const QString &, const QString &words) {
            boxes.append(words);
        };
    }

    void cleanup()
    {
        app::TaskCenter::boxFunction() = {};
        center.reset();
        view.reset();
        resources.reset();
        library.reset();
        copy.reset();
        journal.reset();
    }

    // Copied with the keys from the source note, pasted in Vim's insert mode into a new note, then
    // every line deleted with ggVGd: each save reaches the journal, and the task row's copy is
    // made through the task commands in the same library.
    void pastedFragmentAndDeletedTextReachTheJournal()
    {
        const QString source = sourceNote();
        const QString pasted = library->createNote(QString(), "Untitled").id;
        const int tasksBefore = copy->query("SELECT count(*) FROM tasks").value(0).toInt();
        QCOMPARE(tasksBefore, 1);

        view->showNote(source);
        editor().setFocus();
        QTest::keyClick(&editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&editor(), Qt::Key_C, Qt::ControlModifier);

        view->showNote(pasted);
        view->setVimMode(true, vim::VimOptions{1, 0, 1, 0});
        editor().setFocus();
        int before = journalWrites();
        QTest::keyClicks(&editor(), "i");
        QTest::keyClick(&editor(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&editor(), Qt::Key_Escape);
        // The row's task is copied for the new note: a second task, in the new note.
        QTRY_COMPARE(copy->query("SELECT count(*) FROM tasks WHERE note_id = '" + pasted + "'"),
                     QStringList{"1"});
        QCOMPARE(copy->query("SELECT count(*) FROM tasks").value(0).toInt(), tasksBefore + 1);
        savedToTheJournal(before, "pasted");
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY(copy->query("SELECT count(*) FROM calendar_blocks WHERE note_id = '" + pasted + "'") ==
                    QStringList{"1"});
        QCOMPARE(copy->query("SELECT count(*) FROM note_resources WHERE note_id = '" + pasted + "'"),
                 QStringList{"3"});

        before = journalWrites();
        QTest::keyClicks(&editor(), "ggVGd");
        QTRY_VERIFY(editor().toPlainText().trimmed().isEmpty());
        savedToTheJournal(before, "deleted");
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE(copy->query("SELECT count(*) FROM calendar_blocks WHERE note_id = '" + pasted + "'"),
                     QStringList{"0"});
        // The source note keeps all it had.
        QCOMPARE(copy->query("SELECT count(*) FROM calendar_blocks WHERE note_id = '" + source + "'"),
                 QStringList{"1"});
    }

    // The pasted task's copy on its own through the task commands, as the editor hands it over:
    // the commit reaches the journal with nothing reported.
    void aTaskCommandReachesTheJournal()
    {
        const QString source = sourceNote();
        const int before = journalWrites();
        const std::optional<payload::Task> task = library->task(
            copy->query("SELECT id FROM tasks WHERE note_id = '" + source + "'").value(0));
        QVERIFY(task);
        const QString note = library->createNote(QString(), "Copy").id;
        payload::Task copied = tasks::duplicateTask(*task, ids::newId(), note, ids::newId(), QDateTime::currentMSecsSinceEpoch());
        library->runTaskCommand(TaskCommand::createMany({copied}), QString());
        QVERIFY(journalWrites() > before);
        QVERIFY(reopenedRows(*journal, dir.filePath("r")) == store::checkSnapshot(copy->snapshot()));
        QCOMPARE(journal->reports(), std::vector<std::optional<QString>>{});
    }
};

VELM_TEST_MAIN(TestEncryptedPaste)

#include "tst_encryptedpaste.moc"

} // namespace tst_encryptedpaste
