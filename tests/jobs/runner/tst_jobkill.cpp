// The job runner killed with SIGKILL while Tesseract reads a picture: the next start runs the job
// again, and the picture's text ends up stored and indexed exactly once, whatever moment the kill
// hit (before the recognition, inside it, or while the result was being written).
#include "jobs/runner/jobservice.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <cstdio>

namespace tst_jobkill {

using velm::store::Library;

namespace {

const char childVariable[] = "VELMORA_JOB_KILL_CHILD";
// A word no dictionary holds, so that finding it twice can only mean the text was stored twice.
const QString word = QStringLiteral("QUOKKAFJORD");

// The real performer, saying on standard output when it starts reading a file, so the parent
// can aim its kill at the recognition.
class AnnouncingPerformer : public velm::jobs::JobPerformer {
public:
    velm::jobs::ExtractedText extractText(const QString &path, const velm::store::ClaimedJob &job,
                                          const velm::jobs::StopPredicate &stop) override
    {
        std::printf("reading\n");
        std::fflush(stdout);
        return m_inner.extractText(path, job, stop);
    }
    QImage makeThumbnail(const QString &path, const velm::store::ClaimedJob &job) override
    {
        return m_inner.makeThumbnail(path, job);
    }

private:
    velm::jobs::LocalPerformer m_inner;
};

// What the job thread does when it starts: recover what a crash left running, then run the
// queue dry. Says "done" at the end and waits to be killed, so every kill meets a live process.
int runJobs(const QString &libraryPath)
{
    auto library = Library::open(libraryPath);
    velm::store::recoverInterruptedJobs(*library);
    AnnouncingPerformer performer;
    velm::jobs::drainJobs(*library, performer, 100);
    std::printf("done\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

QByteArray pictureWithTheWord()
{
    QImage image(900, 220, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(60, 130, word);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Fixture {
    QTemporaryDir dir;
    QString sha256;
    QString noteId;

    QString libraryPath() const { return dir.filePath(QStringLiteral("velmora.sqlite3")); }

    // A library with one note holding the picture; its text and thumbnail jobs are queued.
    explicit Fixture(const QByteArray &picture)
    {
        auto library = Library::open(libraryPath());
        QBuffer buffer;
        buffer.setData(picture);
        buffer.open(QIODevice::ReadOnly);
        const auto resource =
            library->addResource(buffer, QStringLiteral("whiteboard.png"), QStringLiteral("image"), QString(), QString());
        noteId = library->createNote(library->defaultNotebookId(), QStringLiteral("Whiteboard")).id;
        velm::store::execute(library->database(),
                             QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
                             {noteId, resource.id});
        sha256 = QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex());
    }
};

} // namespace

class JobKillTest : public QObject {
    Q_OBJECT

    QByteArray picture;

    // Starts the runner on the library; answers once it has said "reading" (or "done", for a
    // queue it found empty).
    static bool startRunner(QProcess &child, const QString &libraryPath, QByteArray *said)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), libraryPath);
        // A killed runner can't remove its temporary files: they stay in the fixture's folder.
        environment.insert(QStringLiteral("TMPDIR"), QFileInfo(libraryPath).absolutePath());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted())
            return false;
        while (!said->contains('\n')) {
            if (!child.waitForReadyRead(60000))
                return false;
            said->append(child.readAllStandardOutput());
        }
        return true;
    }

    static void waitForLine(QProcess &child, QByteArray *said, const QByteArray &line)
    {
        QElapsedTimer clock;
        clock.start();
        while (!said->split('\n').contains(line) && clock.elapsed() < 120000) {
            child.waitForReadyRead(1000);
            said->append(child.readAllStandardOutput());
        }
    }

    static void kill(QProcess &child)
    {
        child.kill();
        child.waitForFinished();
    }

private slots:
    void initTestCase() { picture = pictureWithTheWord(); }

    // One run without a kill: the picture's text holds the word, and how long the reading takes
    // sets where the later kills land.
    void killedWhileReading()
    {
        qint64 readingMs = 0;
        {
            Fixture fixture(picture);
            QProcess child;
            QByteArray said;
            QVERIFY(startRunner(child, fixture.libraryPath(), &said));
            QElapsedTimer clock;
            clock.start();
            waitForLine(child, &said, "done");
            readingMs = clock.elapsed();
            kill(child);
            QVERIFY2(said.split('\n').contains("done"), said.constData());
            auto library = Library::open(fixture.libraryPath());
            const QString text = velm::store::queryValue(library->database(),
                                                         QStringLiteral("SELECT text FROM resource_text WHERE sha256 = ?"),
                                                         {fixture.sha256})
                                     .toString();
            QVERIFY2(text.contains(word), qPrintable(text));
        }

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u, reading took %lld ms", seed, readingMs);
        QRandomGenerator random(seed);
        constexpr int rounds = 6;
        for (int round = 0; round < rounds; ++round) {
            Fixture fixture(picture);
            // Spread over the reading and a little past it, where the result is written.
            const int delay = int(readingMs * round / (rounds - 1) * 12 / 10 + random.bounded(0, 40));
            {
                QProcess child;
                QByteArray said;
                QVERIFY(startRunner(child, fixture.libraryPath(), &said));
                QTest::qWait(delay);
                kill(child);
            }
            {
                auto library = Library::open(fixture.libraryPath());
                const QString state =
                    velm::store::queryValue(library->database(),
                                            QStringLiteral("SELECT state FROM jobs WHERE kind = 'extract_text' AND "
                                                           "subject = ?"),
                                            {fixture.sha256})
                        .toString();
                QVERIFY2(state == QLatin1String("running") || state == QLatin1String("done")
                             || state == QLatin1String("queued"),
                         qPrintable(QStringLiteral("round %1: %2").arg(round).arg(state)));
            }
            // The next start.
            {
                QProcess child;
                QByteArray said;
                QVERIFY(startRunner(child, fixture.libraryPath(), &said));
                waitForLine(child, &said, "done");
                kill(child);
                QVERIFY2(said.split('\n').contains("done"), said.constData());
            }
            auto library = Library::open(fixture.libraryPath());
            const QString what = QStringLiteral("round %1, killed after %2 ms").arg(round).arg(delay);
            QCOMPARE(velm::store::queryValue(library->database(),
                                             QStringLiteral("SELECT state FROM jobs WHERE kind = 'extract_text' AND "
                                                            "subject = ?"),
                                             {fixture.sha256})
                         .toString(),
                     QStringLiteral("done"));
            QCOMPARE(velm::store::queryValue(library->database(),
                                             QStringLiteral("SELECT count(*) FROM resource_text WHERE sha256 = ?"),
                                             {fixture.sha256})
                         .toInt(),
                     1);
            // The file's index finds the word in one text of the note, which holds it once.
            const QString indexed =
                velm::store::queryValue(
                    library->database(),
                    QStringLiteral("SELECT group_concat(t.text, char(10)) FROM resource_fts JOIN resource_text_pieces p "
                                   "ON p.id = resource_fts.rowid JOIN resource_text_index x ON x.text_id = p.text_id "
                                   "AND x.indexed = p.generation JOIN resource_text t ON t.id = p.text_id JOIN resources r ON r.sha256 = t.sha256 JOIN "
                                   "note_resources nr ON nr.resource_id = r.id WHERE nr.note_id = ? AND "
                                   "resource_fts MATCH ?"),
                    {fixture.noteId, word})
                    .toString();
            QVERIFY2(indexed.count(word) == 1, qPrintable(what + QStringLiteral(": ") + indexed));
            velm::store::execute(library->database(),
                                 QStringLiteral("INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"));
        }
    }
};

static int jobkillMain(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runJobs(qEnvironmentVariable(childVariable));
    JobKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(jobkillMain)

} // namespace tst_jobkill

#include "tst_jobkill.moc"
