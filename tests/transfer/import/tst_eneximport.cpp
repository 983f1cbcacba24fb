// Evernote exports brought into the library: a notebook a file, each note with its files, tags,
// times, tasks and reminders, and what a damaged file still gives.
#include "document/payload.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/notes/notebooks.h"
#include "transfer/import/fileimport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

using velm::app::transfer::Report;

namespace {

QString enexDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString resource(const QByteArray &bytes, const QString &mime, const QString &name = {})
{
    QString xml = QStringLiteral("<resource><data encoding=\"base64\">%1</data><mime>%2</mime>")
                      .arg(QString::fromLatin1(bytes.toBase64()), mime);
    if (!name.isEmpty())
        xml += QStringLiteral("<resource-attributes><file-name>%1</file-name></resource-attributes>").arg(name);
    return xml + QStringLiteral("</resource>");
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString note(const QString &title, const QString &body, const QString &rest = {})
{
    return QStringLiteral("<note><title>%1</title><content><![CDATA[<en-note>%2</en-note>]]></content>%3</note>")
        .arg(title, body, rest);
}

QByteArray exportOf(const QStringList &notes)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>") + notes.join(QString()) +
            QStringLiteral("</en-export>\n"))
        .toUtf8();
}

} // namespace

class TestEnexImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<velm::store::Library> library;
    int opened = 0;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("in%1/%2").arg(opened).arg(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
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
        const Report report = velm::app::transfer::importEnex(*library, {trip, trip, nameless});
        QCOMPARE(report.notes, 3);
        QVERIFY(report.failedFiles.isEmpty());
        QVERIFY(!report.damaged);
        QCOMPARE(notebookNames(), (QStringList{"Evernote", "My Notebook", "Trip", "Trip 2"}));
        // Nothing decoded outlives the import.
        QStringList left = QDir::temp().entryList({QCoreApplication::applicationName() + QStringLiteral("-*")});
        left.removeAll(QFileInfo(dir.path()).fileName());
        QCOMPARE(left, QStringList());
    }

    void notExportsFail()
    {
        const QString html = write(QStringLiteral("page.enex"), "<html><body>hi</body></html>");
        const QString cut = write(QStringLiteral("cut.enex"), exportOf({note("A", "x")}).left(60));
        const Report report =
            velm::app::transfer::importEnex(*library, {html, dir.filePath("missing.enex"), cut});
        QCOMPARE(report.failedFiles, (QStringList{"page.enex", "missing.enex", "cut.enex"}));
        QCOMPARE(report.notes, 0);
        QCOMPARE(notebookNames(), QStringList{"My Notebook"});
    }

    // A file cut off after its first note brings that note in and says the export is damaged.
    void cutFileKeepsWhatCameBefore()
    {
        const QByteArray whole = exportOf({note("First", "<p>1</p>"), note("Second", "<p>2</p>")});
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
        const QString media = QStringLiteral("<en-media hash=\"%1\" type=\"application/pdf\"/>").arg(md5(pdf).toUpper());
        const QString path = write(
            QStringLiteral("Files.enex"),
            exportOf({note("Twice", media + media, resource(pdf, "application/pdf", "plan.pdf") +
                                                       resource(pdf, "application/pdf", "plan.pdf")),
                      note("Again", "<p>again</p>", resource(pdf, "application/pdf", "plan.pdf"))}));
        const Report report = velm::app::transfer::importEnex(*library, {path});
        QCOMPARE(report.notes, 2);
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
        const qint64 created = 1709208000000;
        const QString path = write(
            QStringLiteral("Meta.enex"),
            exportOf({note("Dated", "<p>x</p>",
                           QStringLiteral("<created>%1</created><tag>a,b</tag><tag>say \"hi\"</tag><tag>a b</tag>"
                                          "<note-attributes><latitude>48.1374</latitude>"
                                          "<longitude>11.5755</longitude></note-attributes>")
                               .arg(enexDate(created))),
                      note("Undated", "<p>y</p>")}));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Report report = velm::app::transfer::importEnex(*library, {path});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(report.notes, 2);
        for (const auto &summary : library->notes({}, {}, velm::store::NoteSort::title, true)) {
            const qint64 noteCreated = velm::time::parseIsoUtc(summary.createdAt).value_or(0);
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
                QCOMPARE(names, (QStringList{"a b", "say \u2033hi\u2033"}));
                const auto location = velm::payload::locationFromValue(stored.location);
                QVERIFY(location);
                QCOMPARE(location->source, QStringLiteral("evernote"));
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
        const qint64 future = now + 30LL * 86400000;
        const qint64 updated = 1709208000000;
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
                QCOMPARE(reminders.front().at / 1000, future / 1000);
            } else {
                QCOMPARE(task.status, QStringLiteral("completed"));
                QCOMPARE(task.completedAt, std::optional<qint64>(updated));
                QVERIFY(reminders.isEmpty());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestEnexImport)
#include "tst_eneximport.moc"
