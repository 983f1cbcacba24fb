// A long file text is indexed piece by piece after it is stored. A process killed with SIGKILL
// anywhere in that work leaves the text findable whole or not at all (for a replaced text: the old
// one whole or the new one whole), and the next start of the job thread finishes the indexing: the
// text's pieces are exactly those of the text, found once each, and nothing stale is left.
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "store/search/search.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace tst_filetextkill {

using velm::store::Library;

namespace {

const char childVariable[] = "VELMORA_FILE_TEXT_KILL_CHILD";

// About forty pieces; the marked words open and close it, the rest are ordinary.
QString longText(const QString &first, const QString &last)
{
    QStringList words{first};
    for (int i = 0; i < 110000; ++i)
        words << QStringLiteral("w%1").arg(i % 5000);
    words << last;
    return words.join(u' ');
}

// What the job thread does with the text job: finish it, and with it store and index the text.
int finishInChild(const QString &libraryPath)
{
    auto library = Library::open(libraryPath);
    const auto job = velm::store::claimJob(*library, {});
    if (!job)
        return 2;
    std::printf("storing\n");
    std::fflush(stdout);
    velm::store::finishTextJob(*library, *job,
                               velm::store::ExtractedText{QStringLiteral("text"), longText("quokka", "fjord")});
    std::printf("done\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

struct Fixture {
    QTemporaryDir dir;
    QString noteId;
    QString path() const { return dir.filePath(QStringLiteral("velmora.sqlite3")); }

    // A note with one text file; with an earlier text, that one is stored and indexed first and
    // the file is read again.
    explicit Fixture(bool earlierText)
    {
        auto library = Library::open(path());
        QBuffer buffer;
        buffer.setData("bytes of a long file");
        buffer.open(QIODevice::ReadOnly);
        const auto resource = library->addResource(buffer, QStringLiteral("long.txt"), QString(), QString(), QString());
        const QJsonObject doc{{"type", "doc"},
                              {"content", QJsonArray{QJsonObject{{"type", "attachment"},
                                                                 {"attrs", QJsonObject{{"resourceId", resource.id}}}}}}};
        noteId = library->createNote(library->defaultNotebookId(), QStringLiteral("Long"),
                                     velm::store::documentFromJson(QJsonDocument(doc).toJson()))
                     .id;
        velm::store::execute(library->database(), QStringLiteral("DELETE FROM jobs WHERE kind != 'extract_text'"));
        if (!earlierText)
            return;
        const auto job = velm::store::claimJob(*library, {});
        QVERIFY(job);
        velm::store::finishTextJob(*library, *job,
                                   velm::store::ExtractedText{QStringLiteral("text"), longText("walrus", "ledger")});
        velm::store::execute(library->database(),
                             QStringLiteral("UPDATE jobs SET state = 'queued' WHERE kind = 'extract_text'"));
    }
};

bool found(Library &library, const QString &word)
{
    return !library.search(word, velm::store::Scope{}, 10).empty();
}

} // namespace

class FileTextKillTest : public QObject {
    Q_OBJECT

    static bool start(QProcess &child, const QString &path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), path);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted())
            return false;
        QByteArray said;
        while (!said.contains("storing\n")) {
            if (!child.waitForReadyRead(60000))
                return false;
            said += child.readAllStandardOutput();
        }
        return true;
    }

    static void waitUntilDone(QProcess &child)
    {
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains("done\n") && clock.elapsed() < 300000) {
            child.waitForReadyRead(1000);
            said += child.readAllStandardOutput();
        }
    }

private slots:
    void killedWhileIndexing_data()
    {
        QTest::addColumn<bool>("earlierText");
        QTest::addRow("a first text") << false;
        QTest::addRow("a text replaced") << true;
    }
    void killedWhileIndexing()
    {
        QFETCH(bool, earlierText);
        qint64 finishingMs = 0;
        {
            Fixture fixture(earlierText);
            QProcess child;
            QVERIFY(start(child, fixture.path()));
            QElapsedTimer clock;
            clock.start();
            waitUntilDone(child);
            finishingMs = clock.elapsed();
            child.kill();
            child.waitForFinished();
            auto library = Library::open(fixture.path());
            QVERIFY(!velm::store::fileTextIndexingPending(*library));
            QVERIFY(found(*library, QStringLiteral("quokka fjord")));
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u, finishing took %lld ms", seed, finishingMs);
        QRandomGenerator random(seed);
        constexpr int rounds = 8;
        int cutShort = 0;
        for (int round = 0; round < rounds; ++round) {
            const QString what = QStringLiteral("round %1").arg(round);
            Fixture fixture(earlierText);
            {
                QProcess child;
                QVERIFY(start(child, fixture.path()));
                QTest::qWait(int(finishingMs * round / rounds + random.bounded(0, 30)));
                child.kill();
                child.waitForFinished();
            }
            auto library = Library::open(fixture.path());
            cutShort += velm::store::fileTextIndexingPending(*library) ? 1 : 0;
            // Never half of a text: each is found by both its ends or by neither.
            for (const auto &[first, last] : {std::pair{QStringLiteral("quokka"), QStringLiteral("fjord")},
                                              std::pair{QStringLiteral("walrus"), QStringLiteral("ledger")}})
                QVERIFY2(found(*library, first) == found(*library, last), qPrintable(what + u' ' + first));
            QVERIFY2(found(*library, QStringLiteral("quokka")) != found(*library, QStringLiteral("walrus")) ||
                         !earlierText,
                     qPrintable(what));

            // The job thread's start: what was running is queued again, the indexing goes on,
            // and the queue is run dry.
            velm::store::recoverInterruptedJobs(*library);
            velm::store::indexFileTexts(*library);
            while (const auto job = velm::store::claimJob(*library, {}))
                velm::store::finishTextJob(*library, *job,
                                           velm::store::ExtractedText{QStringLiteral("text"), longText("quokka", "fjord")});

            const QSqlDatabase &db = library->database();
            QVERIFY2(!velm::store::fileTextIndexingPending(*library), qPrintable(what));
            QCOMPARE(velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM resource_text")).toInt(), 1);
            const QString text = longText("quokka", "fjord");
            QStringList expected;
            for (const velm::store::TextPiece &piece : velm::store::textPieces(text))
                expected << QStringLiteral("%1:%2").arg(piece.start).arg(piece.end - piece.start);
            QStringList stored;
            for (const auto &row : velm::store::queryRows(
                     db, QStringLiteral("SELECT p.start || ':' || p.length FROM resource_text_pieces p JOIN "
                                        "resource_text_index t ON t.text_id = p.text_id AND t.indexed = p.generation ORDER BY "
                                        "p.start")))
                stored << row.at(0).toString();
            QVERIFY2(stored == expected, qPrintable(what));
            QCOMPARE(velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM resource_text_pieces")).toInt(),
                     int(expected.size()));
            QCOMPARE(velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM resource_text_retired")).toInt(),
                     0);
            QVERIFY2(found(*library, QStringLiteral("quokka fjord")), qPrintable(what));
            QVERIFY2(!found(*library, QStringLiteral("walrus")), qPrintable(what));
            QCOMPARE(velm::store::queryValue(db, QStringLiteral("SELECT count(*) FROM resource_fts WHERE resource_fts "
                                                                 "MATCH 'quokka'"))
                         .toInt(),
                     1);
            velm::store::execute(db, QStringLiteral("INSERT INTO resource_fts (resource_fts, rank) VALUES "
                                                    "('integrity-check', 1)"));
        }
        // Some kills met the indexing half done, or the test proves little.
        QVERIFY2(cutShort >= 2, qPrintable(QString::number(cutShort)));
    }
};

static int fileTextKillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return finishInChild(qEnvironmentVariable(childVariable));
    FileTextKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(fileTextKillMain)

} // namespace tst_filetextkill

#include "tst_filetextkill.moc"
