// An Evernote import killed part way, run on the caller's thread or on a thread of its own as the
// window runs it: the library opens, every note that was stored is whole (its text and its
// attachment, the file's bytes intact), every note the import had counted when it was killed is
// among them, and importing the file again brings in every note in a notebook of its own, as a
// second import of one file always does.
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/notebooks.h"
#include "transfer/import/fileimport.h"
#include "transfer/import/importthread.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace tst_enexdurability {

using namespace velm;

namespace {

const char childVariable[] = "VELMORA_ENEX_IMPORT_CHILD";
constexpr int noteCount = 400;

QByteArray fileOf(int number)
{
    return "%PDF-1.4\n" + QByteArray::number(number).repeated(4000);
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Notes "Note 1" to "Note 400", each a paragraph "Body n" and a PDF of its own shown after it.
QByteArray largeExport()
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>";
    for (int i = 1; i <= noteCount; ++i) {
        const QByteArray file = fileOf(i);
        out += "<note><title>Note " + QByteArray::number(i) + "</title><content><![CDATA[<en-note><p>Body " +
               QByteArray::number(i) + "</p><en-media hash=\"" + md5(file).toLatin1() +
               "\" type=\"application/pdf\"/></en-note>]]></content><resource><data encoding=\"base64\">" +
               file.toBase64() + "</data><mime>application/pdf</mime></resource></note>\n";
    }
    return out + "</en-export>\n";
}

QStringList column(const store::Library &library, const QString &sql)
{
    QStringList values;
    for (const auto &row : store::queryRows(library.database(), sql))
        values.append(row.at(0).toString());
    return values;
}

// Every note of the notebook must be one of the export's, whole; returns how many there are.
int checkNotebook(store::Library &library, const QString &notebookId)
{
    int count = 0;
    QSet<QString> titles;
    for (const store::NoteSummary &summary : library.notes({}, {}, store::NoteSort::title, true)) {
        if (summary.notebookId != notebookId)
            continue;
        ++count;
        const int number = summary.title.mid(5).toInt();
        if (!summary.title.startsWith(QLatin1String("Note ")) || number < 1 || number > noteCount ||
            titles.contains(summary.title)) {
            qWarning("unexpected note %s", qPrintable(summary.title));
            return -1;
        }
        titles.insert(summary.title);
        const store::Note note = library.note(summary.id);
        const auto &content = note.document.content;
        if (content.size() != 2 || content.at(0).type != QLatin1String("paragraph") ||
            content.at(0).content.size() != 1 ||
            content.at(0).content.at(0).text != QStringLiteral("Body %1").arg(number) ||
            content.at(1).type != QLatin1String("attachment")) {
            qWarning("note %s is not whole", qPrintable(summary.title));
            return -1;
        }
        const QString resourceId =
            content.at(1).attrs.value_or(QJsonObject()).value(QLatin1String("resourceId")).toString();
        const std::optional<store::Resource> resource = library.resource(resourceId);
        const std::optional<QByteArray> bytes = resource ? library.fileBytes(resource->sha256) : std::nullopt;
        if (!bytes || *bytes != fileOf(number)) {
            qWarning("the file of %s is missing or damaged", qPrintable(summary.title));
            return -1;
        }
    }
    return count;
}

// The notes the last report told of, from the lines "counted n" a child wrote.
int lastCounted(const QByteArray &output)
{
    int counted = 0;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("counted "))
            counted = line.mid(8).toInt();
    }
    return counted;
}

int notesIn(const store::Library &library)
{
    return column(library, QStringLiteral("SELECT count(*) FROM notes")).value(0).toInt();
}

} // namespace

class EnexDurabilityTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomPoints_data()
    {
        QTest::addColumn<bool>("onThread");
        QTest::newRow("on the caller's thread") << false;
        QTest::newRow("on a thread of its own") << true;
    }

    void killedAtRandomPoints()
    {
        QFETCH(bool, onThread);
        QTemporaryDir dir;
        const QString libraryPath = dir.filePath(QStringLiteral("velmora.sqlite3"));
        const QString exportPath = dir.filePath(QStringLiteral("Big.enex"));
        {
            QFile file(exportPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(largeExport());
            QVERIFY(store::Library::open(libraryPath));
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int killedWhileRunning = 0;
        int storedByKilled = 0;
        int countedByKilled = 0;
        for (int round = 0; round < 4; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), libraryPath + QLatin1Char('\n') + exportPath +
                                                                       (onThread ? "\nthread" : ""));
            // A child killed part way can't remove its own temporary files: they go where the
            // test's folder takes them away.
            const QString childTemp = dir.filePath(QStringLiteral("tmp"));
            QVERIFY(QDir().mkpath(childTemp));
            environment.insert(QStringLiteral("TMPDIR"), childTemp);
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const int notesBefore = notesIn(*store::Library::open(libraryPath));
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QTest::qWait(int(random.bounded(300, 3000)));
            // A child that finished its import first has nothing left to kill, and waiting for it
            // again would report a failure.
            if (child.state() == QProcess::Running) {
                ++killedWhileRunning;
                child.kill();
                QVERIFY(child.waitForFinished());
            }
            const int counted = lastCounted(child.readAllStandardOutput());
            countedByKilled += counted;

            auto library = store::Library::open(libraryPath);
            QVERIFY(library);
            QCOMPARE(column(*library, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
            // A report is told only once what it counts has been committed.
            QVERIFY2(notesIn(*library) - notesBefore >= counted,
                     qPrintable(QStringLiteral("%1 notes stored, %2 counted").arg(notesIn(*library) - notesBefore).arg(counted)));
            for (const store::Notebook &notebook : library->notebooks()) {
                const int whole = checkNotebook(*library, notebook.id);
                QVERIFY2(whole >= 0, qPrintable(notebook.name));
                if (round == 3 && notebook.name.startsWith(QLatin1String("Big")))
                    storedByKilled += whole;
            }
        }
        qInfo("%d of 4 children killed while importing; %d notes stored in all, %d of them counted",
              killedWhileRunning, storedByKilled, countedByKilled);
        QVERIFY2(killedWhileRunning > 0, "every child finished before it was killed: nothing was tested");

        // Importing again brings in every note, in a notebook of its own beside the earlier ones.
        auto library = store::Library::open(libraryPath);
        const int notebooksBefore = int(library->notebooks().size());
        const app::transfer::Report report = app::transfer::importEnex(*library, {exportPath});
        QCOMPARE(report.notes, noteCount);
        QCOMPARE(report.files, noteCount);
        QCOMPARE(int(library->notebooks().size()), notebooksBefore + 1);
        QCOMPARE(checkNotebook(*library, report.lastNoteId.isEmpty()
                                             ? QString()
                                             : library->noteSummary(report.lastNoteId).notebookId),
                 noteCount);
    }
};

static int enexdurabilityMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable)) {
        const QStringList paths = qEnvironmentVariable(childVariable).split(QLatin1Char('\n'));
        auto library = store::Library::open(paths.value(0));
        const app::transfer::ImportProgress tell = [](const app::transfer::Report &report, int, int) {
            std::printf("counted %d\n", report.notes);
            std::fflush(stdout);
            return true;
        };
        const app::transfer::ImportRun run = [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
            return app::transfer::importEnex(writer, {paths.value(1)}, progress);
        };
        if (paths.value(2) == QLatin1String("thread"))
            app::transfer::importOnThread(*library, run, tell);
        else
            run(*library, tell);
        return 0;
    }
    EnexDurabilityTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(enexdurabilityMain)

#include "tst_enexdurability.moc"

} // namespace tst_enexdurability
