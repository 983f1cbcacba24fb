/*
 * Kills a child process while it edits and autosaves a note, then checks that reopening the file
 * gives the state after one of its edits, none older than the last journal write it reported. The
 * same program plays both parts: the parent starts it again with environment variables that make
 * it the child. Both draw edits from the same seed, so the parent can repeat them and compare.
 * Rounds build on each other, each starting from the note the previous one left.
 */
#include "paper/model/autosave.h"

#include "durablepersistence.h"
#include "paperedits.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace tst_autosavedurability {

using velm::paper::PaperAutosave;
using velm::paper::PaperDocument;
using velm::testing::paperstores::DurablePersistence;
namespace pe = velm::testing::paperedits;

namespace {

// These carry the file path, the seed and the round to the child. The presence of the first also
// tells the program that it is the child.
const char childVariable[] = "VELMORA_PAPER_AUTOSAVE_CHILD";
const char seedVariable[] = "VELMORA_PAPER_AUTOSAVE_SEED";
const char roundVariable[] = "VELMORA_PAPER_AUTOSAVE_ROUND";
const QString noteId = QStringLiteral("note");

// Each round's new ids start at their own number, so no round reuses another's.
int firstIdOf(int round)
{
    // Round 0 starts at 1000000 and round 1 at 2000000, while the first note's ids start at 1. The
    // ranges stay apart as long as a round uses fewer than a million ids.
    return 1000000 * (round + 1);
}

// Edits the note with the real timers until it is killed. Before edit k it prints "edit k";
// after a journal write it prints "written k" for the last edit that write covers.
int editForever(const QString &path, quint32 seed, int round)
{
    // The loop below has no exit, so the autosave's destructor never runs and waiting entries
    // reach the file through the timers alone.
    DurablePersistence persistence(path);
    const auto base = persistence.loadBase(noteId);
    const auto entries = persistence.journal(noteId);
    PaperDocument document(base.document);
    PaperAutosave autosave(noteId, document, persistence, base.revision, entries.empty() ? 0 : entries.back().seq, {});
    // The sequence number reached after each edit, from edit 1 on.
    std::vector<qint64> seqAfter;
    // An edit counts as covered once the number reached after it has been written. With seqAfter
    // at 2, 3, 5 and a write ending at 3, it prints "written 2".
    persistence.afterAppend = [&seqAfter](const std::vector<velm::paper::JournalEntry> &written) {
        std::size_t covered = 0;
        while (covered < seqAfter.size() && seqAfter[covered] <= written.back().seq)
            ++covered;
        std::printf("written %zu\n", covered);
        // Output to a pipe is buffered, so without the flush a kill would lose lines about writes
        // that did finish.
        std::fflush(stdout);
    };
    QRandomGenerator random(seed);
    // The pauses draw from their own generator: the edits must be the parent's.
    QRandomGenerator pauses(seed ^ 0x5bd1e995u);
    pe::Ids ids(firstIdOf(round));
    for (int k = 1;; ++k) {
        // Printed before the edit starts, so the last number seen is an upper bound even if the
        // kill lands in the middle of the edit.
        std::printf("edit %d\n", k);
        std::fflush(stdout);
        pe::randomEdit(document, random, ids);
        seqAfter.push_back(autosave.seq());
        // Between edits the timers run: journal writes and saves land at random points.
        QEventLoop loop;
        // A pause lasts 0 to 59 ms, and the timers get to run only inside it.
        QTimer::singleShot(int(pauses.bounded(0, 60)), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The two numbers bound the states the note may hold after the kill. Both stay 0 if the child
// printed nothing, which leaves the round's starting note as the one accepted state.
struct ChildReport {
    int lastStarted = 0;
    int written = 0;
};

ChildReport readReport(const QByteArray &output)
{
    ChildReport report;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Skips the empty piece after the last newline and any other line that is not a word and a
        // number.
        if (words.size() != 2)
            continue;
        if (words[0] == "edit")
            report.lastStarted = words[1].toInt();
        else if (words[0] == "written")
            report.written = std::max(report.written, words[1].toInt());
    }
    return report;
}

} // namespace

class AutosaveDurabilityTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomPoints()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paper.sqlite3"));
        const quint32 seed = QRandomGenerator::global()->generate();
        // The seed fixes the first note, the children's seeds and the waiting times, but not the
        // exact point at which a kill lands.
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        velm::doc::Node start;
        {
            // The block closes the parent's store before a child opens the same file.
            pe::Ids ids(1);
            start = pe::randomPaperDocument(random, ids);
            DurablePersistence persistence(path);
            persistence.create(noteId, start);
        }
        int editsKept = 0;
        int writesReported = 0;
        for (int round = 0; round < 16; ++round) {
            const quint32 childSeed = random.generate();
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), path);
            environment.insert(QString::fromLatin1(seedVariable), QString::number(childSeed));
            environment.insert(QString::fromLatin1(roundVariable), QString::number(round));
            child.setProcessEnvironment(environment);
            // Errors must not mix with the progress lines, which are read from standard output
            // alone.
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.setReadChannel(QProcess::StandardOutput);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // The wait of 300 to 2499 ms includes the child's start-up, so a short one may allow
            // few edits.
            QTest::qWait(int(random.bounded(300, 2500)));
            QCOMPARE(child.state(), QProcess::Running); // it runs until killed
            child.kill();
            QVERIFY(child.waitForFinished());
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(!errors.contains("ERROR"), errors.constData());
            const ChildReport report = readReport(child.readAllStandardOutput());

            DurablePersistence persistence(path);
            const pe::Reopened reopened = pe::reopen(persistence, noteId);
            // Reopening must leave the journal empty, so the next child loads a note with nothing
            // left to replay.
            QVERIFY(persistence.journal(noteId).empty());

            // The same edits on the round's starting paper: the note holds the state after one
            // of them, no earlier than the last journal write the child saw finished.
            PaperDocument replayed(start);
            // The seed, the first id and the starting note all match the child's, which is what
            // makes edit k here the same as edit k there.
            QRandomGenerator edits(childSeed);
            pe::Ids ids(firstIdOf(round));
            std::optional<int> kept;
            // With written at 9 and lastStarted at 12, the states after edits 9 to 12 are compared
            // and earlier ones are only passed through. Zero stands for the note before the first
            // edit.
            for (int k = 0; k <= report.lastStarted; ++k) {
                if (k > 0)
                    pe::randomEdit(replayed, edits, ids);
                if (k >= report.written && replayed.toNode() == reopened.document) {
                    kept = k;
                    break;
                }
            }
            QVERIFY2(kept, qPrintable(QStringLiteral("round %1: no edit from %2 to %3 gives the reopened note")
                                          .arg(round)
                                          .arg(report.written)
                                          .arg(report.lastStarted)));
            editsKept += *kept;
            writesReported += report.written;
            // The next child loads this note from the file, so its edits have to be repeated from
            // here.
            start = reopened.document;
        }
        qInfo("%d edits kept, %d covered by reported journal writes", editsKept, writesReported);
        // Without this a run whose children reported hardly any writes would pass, since the lower
        // bound would stay at 0.
        QVERIFY2(writesReported > 16, "the children journalled too little to test anything");
    }
};

static int autosavedurabilityMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The application object comes first because the child needs it for its event loop. The check
    // comes before qExec, so a child never starts the test and its own children.
    if (qEnvironmentVariableIsSet(childVariable)) {
        return editForever(qEnvironmentVariable(childVariable), qEnvironmentVariable(seedVariable).toUInt(),
                           qEnvironmentVariableIntValue(roundVariable));
    }
    AutosaveDurabilityTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(autosavedurabilityMain)

#include "tst_autosavedurability.moc"

} // namespace tst_autosavedurability
