/*
 * Runs PdfWorkerClient against the real helper program and a fake one whose behaviour
 * FAKE_PDF_MODE picks, and checks answers, statuses and the helper processes themselves.
 * initTestCase makes the PDF files once in a shared folder; init clears the log and mode before
 * each test, and cleanup waits until no real helper is left. The fake helper logs its requests
 * with its process id, so a test can count what was sent and tell a restarted helper from the
 * first one. Process state is read from /proc, which ties these tests to Linux.
 */
#include "jobs/pdfworkerclient.h"
#include "pdffixtures.h"
#include "pdfhelper/pdfdocument.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <thread>

namespace tst_pdfworkerclient {

using velm::jobs::PdfWorkerClient;
using Status = PdfWorkerClient::Status;

namespace {

// The path is resolved against the folder of the test program, so the tests don't depend on the
// directory they are started from.
QString builtProgram(const char *fromTests)
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(fromTests));
}

QString realHelper()
{
    return builtProgram(VELMORA_PDF_FROM_TESTS);
}

// This path is used as it stands, unlike the real helper's, which is resolved against the test
// program's folder.
QString fakeHelper()
{
    return QStringLiteral(VELMORA_FAKE_PDF_HELPER);
}

// The options are, in order, the time-out for opening, the one for each later call, both in
// milliseconds, and the helper's address space cap in bytes, here 1.5 GiB.
PdfWorkerClient::Options quick(int callTimeoutMs = 15000)
{
    return PdfWorkerClient::Options{15000, callTimeoutMs, Q_INT64_C(1610612736)};
}

// The process ids of the children of a process, from every thread's list.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The kernel lists a child under the thread that started it, so looking at the main thread
    // alone would miss helpers started from other threads.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : file.readAll().split(' ')) {
            // The list ends with a space, which leaves an empty last part after the split; it must
            // not become process id 0.
            if (!child.trimmed().isEmpty())
                children.append(child.trimmed().toLongLong());
        }
    }
    return children;
}

// The result is empty when the process is gone or is a zombie, as the link can't be read then.
QString exeOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

// The running helpers this process started.
QList<qint64> ownHelpers()
{
    QList<qint64> helpers;
    // Children are told apart by the name of their program file, so a dead helper that is not
    // reaped yet isn't counted: its name reads as empty.
    for (qint64 child : childrenOf(QCoreApplication::applicationPid())) {
        if (QFileInfo(exeOf(child)).fileName() == QLatin1String("VelmoraPdf"))
            helpers.append(child);
    }
    return helpers;
}

// Gone, or a zombie that nobody will reap in a container without an init: either way not running.
bool ended(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = status.readAll();
    // The line reads like "41 (name) S 1 ...", and the name may itself hold spaces or parentheses.
    // Searching for the last parenthesis finds the true end of the name, and the state letter
    // stands two characters after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// The field is matched as the start of a line, so callers include its colon where the file has
// one. Runs of spaces are reduced to one, which lets the padded columns of limits be compared as
// "0 0 bytes". A missing file or field gives an empty array.
QByteArray procField(qint64 pid, const char *file, const char *field)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).simplified();
    }
    return {};
}

// The requests a fake helper logged, each with the process id that got it.
QList<QJsonObject> loggedRequests(const QString &log)
{
    // The log holds one JSON object a line, in the order the requests came. A log that was never
    // made gives an empty list, which tests read as no request at all.
    QList<QJsonObject> requests;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            requests.append(QJsonDocument::fromJson(line).object());
    }
    return requests;
}

} // namespace

// The FAKE_PDF variables belong to the whole process, and a helper sees the values it was started
// with. A mode must therefore be set before the client starts its helper, and a later change
// reaches only a helper started after it.
class TestPdfWorkerClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readsTheRealHelper();
    void openErrors_data();
    void openErrors();
    void keepsTenThousandPages();
    void missingHelper();
    void confinementFailureNeverRuns();
    void helperIsConfined();
    void helperDiesWithItsClient();
    void memoryCapEndsARenderNotTheClient();
    void failures_data();
    void failures();
    void timeOutKillsAndNextCallReopens();
    void killedBetweenCalls_data();
    void killedBetweenCalls();
    void refusedWithoutRequest();
    void refusedOpenNames_data();
    void refusedOpenNames();
    void pngOfTheRightSize();
    void twoClientsOnTwoThreads();

private:
    // The folder lives as long as the test object, so files made in initTestCase serve all later
    // tests.
    QTemporaryDir m_folder;
    QString m_text;
    QString m_encrypted;
    QString m_log;
};

void TestPdfWorkerClient::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_text = m_folder.filePath(QStringLiteral("text.pdf"));
    m_encrypted = m_folder.filePath(QStringLiteral("encrypted.pdf"));
    QVERIFY(velm::testing::makePdf(QStringLiteral("text"), m_text));
    QVERIFY(velm::testing::makePdf(QStringLiteral("encrypt 4"), m_encrypted));
    QVERIFY(velm::testing::makePdf(QStringLiteral("security"), m_folder.filePath(QStringLiteral("security.pdf"))));
    // 12,000 pages lie above the 10,000 a client keeps, which keepsTenThousandPages relies on.
    QVERIFY(velm::testing::makePdf(QStringLiteral("pages 12000"), m_folder.filePath(QStringLiteral("many.pdf"))));
    // Checked once here, so that a helper that isn't built shows up as such and not as a
    // workerFailed in test after test.
    QVERIFY2(QFileInfo(realHelper()).isExecutable(), qPrintable(realHelper()));
    m_log = m_folder.filePath(QStringLiteral("requests.log"));
}

void TestPdfWorkerClient::init()
{
    // Tests compare exact request counts, so no line of an earlier test or table row may remain in
    // the log.
    QFile::remove(m_log);
    qputenv("FAKE_PDF_LOG", m_log.toLocal8Bit());
    qunsetenv("FAKE_PDF_MODE");
}

// Runs after each test and each table row, when the clients local to it are already destroyed. The
// end of a process can take a moment to show in /proc, hence the polling.
void TestPdfWorkerClient::cleanup()
{
    // No test leaves a helper running behind it.
    QTRY_VERIFY_WITH_TIMEOUT(ownHelpers().isEmpty(), 5000);
}

void TestPdfWorkerClient::readsTheRealHelper()
{
    PdfWorkerClient client(realHelper(), quick());
    QCOMPARE(client.pageCount(), 0);
    QCOMPARE(client.open(m_encrypted, "user pass"), Status::ok);
    QCOMPARE(client.pageCount(), 5);
    // The reference numbers pages from 1, the client from 0, so expected[0] is page 1 there and
    // page 0 here.
    const auto expected = velm::testing::pdfInfoPages(m_encrypted, 1, 5, QStringLiteral("user pass"));
    for (int i = 0; i < 5; ++i) {
        // The client gives the size of the page as it is shown. Rotations of 90 and 270 both leave
        // 90 here and swap width and height; 0 and 180 leave 0 and don't.
        const bool turned = expected[i].rotation % 180 == 90;
        QVERIFY(qAbs(client.pageSize(i).width() - (turned ? expected[i].height : expected[i].width)) < 0.01);
        QVERIFY(qAbs(client.pageSize(i).height() - (turned ? expected[i].width : expected[i].height)) < 0.01);
    }
    // A page past the end gives an invalid size and not an error.
    QCOMPARE(client.pageSize(5), QSizeF(-1, -1));

    // The same pictures, text and lines as the document layer reads in process.
    const auto document = velm::pdf::readPdfFile(m_encrypted, "user pass", nullptr);
    QVERIFY(document);
    // The status starts with a wrong value so that the check below passes only if the call really
    // set it.
    Status status = Status::workerFailed;
    const QImage image = client.render(0, QSize(306, 396), &status);
    QCOMPARE(status, Status::ok);
    // Images of different formats never compare equal, so the client's picture is brought to RGB32
    // first.
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32), document->render(0, QSize(306, 396)));
    for (int page = 0; page < 5; ++page) {
        status = Status::workerFailed;
        QCOMPARE(client.text(page, &status), document->text(page));
        QCOMPARE(status, Status::ok);
        const std::vector<velm::jobs::PdfTextLine> lines = client.textLines(page, &status);
        QCOMPARE(status, Status::ok);
        const QList<velm::pdf::TextLine> expectedLines = document->textLines(page);
        // A failed QCOMPARE leaves the function, so the loop below can index both lists by the
        // same number.
        QCOMPARE(qsizetype(lines.size()), expectedLines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].text, expectedLines[qsizetype(i)].text);
            QCOMPARE(lines[i].rect, expectedLines[qsizetype(i)].rect);
        }
    }
    // Null status pointers are allowed.
    QVERIFY(!client.render(0, QSize(10, 10), nullptr).isNull());
}

void TestPdfWorkerClient::openErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("error");
    QTest::newRow("missing") << "missing.pdf" << QByteArray() << int(PdfWorkerClient::OpenError::unreadable);
    QTest::newRow("no password") << "encrypted.pdf" << QByteArray() << int(PdfWorkerClient::OpenError::password);
    // A wrong password and a missing one give the same error; the caller can't tell them apart.
    QTest::newRow("wrong password") << "encrypted.pdf" << QByteArray("owner?") << int(PdfWorkerClient::OpenError::password);
    QTest::newRow("unknown security handler") << "security.pdf" << QByteArray()
                                              << int(PdfWorkerClient::OpenError::security);
    // This file is made by the test itself, as it has to be one byte over the limit of the
    // document layer.
    QTest::newRow("too large") << "huge.pdf" << QByteArray() << int(PdfWorkerClient::OpenError::tooLarge);
}

void TestPdfWorkerClient::openErrors()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, password);
    QFETCH(int, error);
    {
        // The inner block closes the file before the client opens it, with its full size already
        // set.
        QFile huge(m_folder.filePath(QStringLiteral("huge.pdf")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(velm::pdf::largestFile + 1));
    }
    PdfWorkerClient client(realHelper(), quick());
    // A document is opened first so that the refused opening after it has something to forget.
    QCOMPARE(client.open(m_text, {}), Status::ok);
    QCOMPARE(client.open(m_folder.filePath(name), password), Status::refused);
    QCOMPARE(int(client.openError()), error);
    // The earlier document is forgotten: page calls are refused.
    QCOMPARE(client.pageCount(), 0);
    Status status = Status::ok;
    QVERIFY(client.text(0, &status).isEmpty());
    QCOMPARE(status, Status::refused);
    QFile::remove(m_folder.filePath(QStringLiteral("huge.pdf")));
}

void TestPdfWorkerClient::keepsTenThousandPages()
{
    PdfWorkerClient client(realHelper(), quick());
    QCOMPARE(client.open(m_folder.filePath(QStringLiteral("many.pdf")), {}), Status::ok);
    QCOMPARE(client.pageCount(), 10000);
    Status status = Status::ok;
    // The last page kept has index 9999, so index 10000 is the first to be refused, though the
    // file has a page there.
    QVERIFY(client.render(10000, QSize(10, 10), &status).isNull());
    QCOMPARE(status, Status::refused);
    QCOMPARE(client.text(9999, &status), QStringLiteral("Page 9"));
    QCOMPARE(status, Status::ok);

    // A helper that lists more pages than that is cut at 10,000.
    qputenv("FAKE_PDF_MODE", "manypages");
    PdfWorkerClient fake(fakeHelper(), quick());
    QCOMPARE(fake.open(m_text, {}), Status::ok);
    QCOMPARE(fake.pageCount(), 10000);
    // The size names its page: 9999 wide and twice that high. It shows that the first 10,000
    // entries are kept, in their order.
    QCOMPARE(fake.pageSize(9999), QSizeF(9999, 19998));
}

void TestPdfWorkerClient::missingHelper()
{
    PdfWorkerClient client(m_folder.filePath(QStringLiteral("NoSuchHelper")), quick());
    QCOMPARE(client.open(m_text, {}), Status::workerFailed);
    // A failed start must leave the client usable: a second try gives the same status again and
    // doesn't hang or crash.
    QCOMPARE(client.open(m_text, {}), Status::workerFailed);
    QCOMPARE(client.pageCount(), 0);
    // The default is the helper beside the running program.
    const PdfWorkerClient beside(QString(), quick());
    // An empty path picks the default program. No document is opened, so this client needs no
    // running helper.
    QCOMPARE(beside.program(), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VelmoraPdf")));
}

void TestPdfWorkerClient::confinementFailureNeverRuns()
{
    // A cap the child can't set ends it before the helper runs; so does a helper that can't set its
    // own filter and exits at once.
    PdfWorkerClient capless(realHelper(), PdfWorkerClient::Options{15000, 15000, 0});
    QCOMPARE(capless.open(m_text, {}), Status::workerFailed);
    qputenv("FAKE_PDF_MODE", "exit");
    PdfWorkerClient exiting(fakeHelper(), quick());
    QCOMPARE(exiting.open(m_text, {}), Status::workerFailed);
    // The fake helper ended before it logged anything, so the client has to report its early end
    // as workerFailed.
    QVERIFY(loggedRequests(m_log).isEmpty());
}

void TestPdfWorkerClient::helperIsConfined()
{
    // Set in this process, the variable would show up in the helper if the client handed on its
    // whole environment. It can be unset right after the opening, because /proc shows the
    // environment a process was started with.
    qputenv("http_proxy", "http://127.0.0.1:9");
    // The cap differs from the one in quick(), so finding it in the limits proves that the option
    // itself is applied.
    PdfWorkerClient client(realHelper(), PdfWorkerClient::Options{15000, 15000, Q_INT64_C(1300000000)});
    QCOMPARE(client.open(m_text, {}), Status::ok);
    qunsetenv("http_proxy");
    const QList<qint64> helpers = ownHelpers();
    QCOMPARE(helpers.size(), 1);
    const qint64 helper = helpers.first();
    QCOMPARE(procField(helper, "status", "NoNewPrivs:"), QByteArray("1"));
    // Mode 2 means that a seccomp filter is active; 0 would mean none.
    QCOMPARE(procField(helper, "status", "Seccomp:"), QByteArray("2"));
    // Soft and hard limit are both set, so the helper can't simply raise its soft limit again.
    QCOMPARE(procField(helper, "limits", "Max address space"), QByteArray("1300000000 1300000000 bytes"));
    QCOMPARE(procField(helper, "limits", "Max core file size"), QByteArray("0 0 bytes"));
    QFile environment(QStringLiteral("/proc/%1/environ").arg(helper));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    QVERIFY(!environment.readAll().contains("http_proxy="));
    // Only the standard descriptors crossed into it.
    for (const QString &fd : QDir(QStringLiteral("/proc/%1/fd").arg(helper)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        const QString target = QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(helper).arg(fd)).symLinkTarget();
        // Descriptors 0 to 2 may be of any kind; a higher one must not be a socket. The link of a
        // socket reads like "socket:[123]", with a number that changes, hence the search for the
        // word.
        QVERIFY2(fd.toInt() <= 2 || !target.contains(QLatin1String("socket")), qPrintable(fd + QLatin1String(" ") + target));
    }
}

void TestPdfWorkerClient::helperDiesWithItsClient()
{
    QProcess peer;
    // The client has to die without warning, which this process can't do to itself, so a separate
    // program opens the document and is killed.
    peer.start(builtProgram(VELMORA_PDFCLIENTPEER_FROM_TESTS), {realHelper(), m_text});
    QVERIFY(peer.waitForStarted(10000));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // Output may come in parts, so it is gathered until the word is complete. The loop also ends
    // when the peer stops or after 30 seconds, and the check below then fails with the peer's
    // error output.
    while (!said.contains("open") && peer.state() == QProcess::Running && clock.elapsed() < 30000) {
        peer.waitForReadyRead(250);
        said += peer.readAllStandardOutput();
    }
    QVERIFY2(said.contains("open"), peer.readAllStandardError().constData());
    QCOMPARE(peer.state(), QProcess::Running);
    // The helper's id must be taken before the kill: once its parent is dead, it can no longer be
    // found as the parent's child.
    const QList<qint64> helpers = childrenOf(peer.processId());
    QCOMPARE(helpers.size(), 1);
    QCOMPARE(QFileInfo(exeOf(helpers.first())).fileName(), QStringLiteral("VelmoraPdf"));
    ::kill(pid_t(peer.processId()), SIGKILL);
    // SIGKILL runs no destructor in the peer, so the helper's end can't come from the client's own
    // clean-up.
    QVERIFY(peer.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(ended(helpers.first()), 5000);
}

void TestPdfWorkerClient::memoryCapEndsARenderNotTheClient()
{
    // Enough to open and read a page, not enough for an 8192 x 8192 picture: the helper can't
    // allocate it and says no, and goes on serving.
    PdfWorkerClient client(realHelper(), PdfWorkerClient::Options{15000, 60000, Q_INT64_C(400) << 20});
    // At four bytes a pixel the large picture takes 268,435,456 bytes. The cap of 419,430,400
    // covers the whole address space, with the program and its libraries in it.
    QCOMPARE(client.open(m_encrypted, "user pass"), Status::ok);
    Status status = Status::ok;
    QVERIFY(client.render(0, QSize(8192, 8192), &status).isNull());
    // Refused and not workerFailed: the helper answered, so it is still running and the next call
    // needs no restart.
    QCOMPARE(status, Status::refused);
    QCOMPARE(client.text(0, &status), QStringLiteral("Hello PDF world\nSecond line of text\nFar right words"));
    QCOMPARE(status, Status::ok);
    // Under the default cap the same picture is drawn.
    PdfWorkerClient roomy(realHelper(), quick(60000));
    QCOMPARE(roomy.open(m_encrypted, "user pass"), Status::ok);
    QCOMPARE(roomy.render(0, QSize(8192, 8192), &status).size(), QSize(8192, 8192));
    QCOMPARE(status, Status::ok);
}

void TestPdfWorkerClient::failures_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("within"); // ms the failure may take at most
    QTest::newRow("dies mid-answer") << QByteArray("die") << int(Status::workerFailed) << 5000;
    QTest::newRow("length one over the cap") << QByteArray("toolong") << int(Status::workerFailed) << 5000;
    // A length at the cap is valid, so the client waits for bytes that don't come until its
    // time-out of 2000 ms. The limit of 3000 leaves no room for a second time-out.
    QTest::newRow("length at the cap is waited for") << QByteArray("longest") << int(Status::timedOut) << 3000;
    QTest::newRow("not an object") << QByteArray("array") << int(Status::workerFailed) << 5000;
    // The helper itself is sound here and only its answer is rejected, so this is the one row in
    // which it isn't restarted.
    QTest::newRow("picture of another size") << QByteArray("othersize") << int(Status::refused) << 5000;
}

void TestPdfWorkerClient::failures()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, status);
    QFETCH(int, within);
    qputenv("FAKE_PDF_MODE", mode);
    PdfWorkerClient client(fakeHelper(), quick(2000));
    // Opening works in each of these modes; only the picture request goes wrong.
    QCOMPARE(client.open(m_encrypted, "user pass"), Status::ok);
    QElapsedTimer clock;
    clock.start();
    Status found = Status::ok;
    QVERIFY(client.render(1, QSize(100, 100), &found).isNull());
    QVERIFY2(clock.elapsed() <= within, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(int(found), status);
    // The next call goes on: a helper that failed is started again and the document reopened.
    QCOMPARE(client.pageCount(), 2);
    // This reaches only a helper that is started anew. In the row with the wrong picture size the
    // old helper keeps its mode, and its text answer is right all the same.
    qputenv("FAKE_PDF_MODE", "");
    QCOMPARE(client.text(1, &found), QStringLiteral("page 1"));
    QCOMPARE(found, Status::ok);
    const QList<QJsonObject> requests = loggedRequests(m_log);
    const bool restarted = status != int(Status::refused);
    // With a restart the log holds open, render, open, text; without one it holds open, render,
    // text.
    QCOMPARE(requests.size(), restarted ? 4 : 3);
    if (restarted) {
        QCOMPARE(requests[2].value(QLatin1String("request")).toObject().value(QLatin1String("op")).toString(), QStringLiteral("open"));
        // Entry 2 is the reopening, and a different process id proves that a new helper got it.
        QVERIFY(requests[2].value(QLatin1String("pid")) != requests[0].value(QLatin1String("pid")));
    }
}

void TestPdfWorkerClient::timeOutKillsAndNextCallReopens()
{
    qputenv("FAKE_PDF_MODE", "hangrender");
    PdfWorkerClient client(fakeHelper(), quick(1000));
    QCOMPARE(client.open(m_encrypted, "user pass"), Status::ok);
    QElapsedTimer clock;
    clock.start();
    Status status = Status::ok;
    QVERIFY(client.render(0, QSize(50, 50), &status).isNull());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(status, Status::timedOut);
    // Output is awaited in slices of 250 ms; the bound leaves a loaded machine time to end the helper
    // but not another time-out.
    QVERIFY2(elapsed >= 1000 && elapsed < 2000, qPrintable(QString::number(elapsed)));
    const QList<QJsonObject> before = loggedRequests(m_log);
    QCOMPARE(before.size(), 2);
    const qint64 first = before[0].value(QLatin1String("pid")).toInteger();
    // Checked at once, without polling: the hanging helper must be dead by the time the call
    // returns.
    QVERIFY(ended(first));

    // The next call starts a helper, reopens the document with the same password, then answers.
    const std::vector<velm::jobs::PdfTextLine> lines = client.textLines(1, &status);
    QCOMPARE(status, Status::ok);
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(lines[0].text, QStringLiteral("page"));
    QCOMPARE(lines[0].rect, QRectF(1, 2, 3, 4));
    // A line with empty text is handed on as it is; leaving such pieces out is up to the caller.
    QCOMPARE(lines[1].text, QString());
    const QList<QJsonObject> after = loggedRequests(m_log);
    // The log now holds the opening, the render that hung, the reopening and the request for
    // lines.
    QCOMPARE(after.size(), 4);
    const QJsonObject reopen = after[2].value(QLatin1String("request")).toObject();
    QCOMPARE(reopen.value(QLatin1String("op")).toString(), QStringLiteral("open"));
    QCOMPARE(reopen.value(QLatin1String("password")).toString(), QStringLiteral("dXNlciBwYXNz"));
    QCOMPARE(reopen.value(QLatin1String("path")).toString(), m_encrypted);
    QVERIFY(after[2].value(QLatin1String("pid")).toInteger() != first);

    // stop keeps the document: the next call reopens it too.
    client.stop();
    QCOMPARE(client.text(0, &status), QStringLiteral("page 0"));
    // Two more than before: after stop, the call for text sends an opening of its own and then the
    // request.
    QCOMPARE(loggedRequests(m_log).size(), 6);
}

// A helper that ended while nobody was asking it anything (killed, or ended by its memory cap on
// the way out) is noticed before the next request is sent: that call starts a new one and succeeds.
void TestPdfWorkerClient::killedBetweenCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("text") << "text";
    QTest::newRow("render") << "render";
    QTest::newRow("open") << "open";
}

void TestPdfWorkerClient::killedBetweenCalls()
{
    QFETCH(QString, call);
    PdfWorkerClient client(realHelper(), quick());
    QCOMPARE(client.open(m_encrypted, "user pass"), Status::ok);
    Status status = Status::workerFailed;
    // This first text serves as the reference for the call after the kill, and shows that the
    // helper was working until then.
    const QString expected = client.text(0, &status);
    QCOMPARE(status, Status::ok);
    const QList<qint64> helpers = ownHelpers();
    QCOMPARE(helpers.size(), 1);
    ::kill(pid_t(helpers.first()), SIGKILL);
    // Waited for without running events, as the client's own threads do: nothing tells the
    // client's process object of the end before the next call.
    QElapsedTimer clock;
    clock.start();
    while (!ended(helpers.first()) && clock.elapsed() < 5000)
        QThread::msleep(10);
    // The dead helper may still be a zombie here, as the client hasn't collected it; ended()
    // accepts that.
    QVERIFY(ended(helpers.first()));

    status = Status::workerFailed;
    if (call == QLatin1String("text")) {
        QCOMPARE(client.text(0, &status), expected);
    } else if (call == QLatin1String("render")) {
        QCOMPARE(client.render(0, QSize(60, 80), &status).size(), QSize(60, 80));
    } else {
        // Opening another document must also get past the dead helper, and its own page count of 5
        // must replace the old one.
        status = client.open(m_text, {});
        QCOMPARE(client.pageCount(), 5);
    }
    QCOMPARE(status, Status::ok);
    const QList<qint64> now = ownHelpers();
    // Just one helper may run afterwards: the dead one is replaced, with no extra one left beside
    // it.
    QCOMPARE(now.size(), 1);
    QVERIFY(now.first() != helpers.first());
}

void TestPdfWorkerClient::refusedWithoutRequest()
{
    qputenv("FAKE_PDF_MODE", "rightsize");
    PdfWorkerClient client(fakeHelper(), quick());
    Status status = Status::ok;
    // No document is open yet, so the client refuses without asking the helper.
    QVERIFY(client.text(0, &status).isEmpty());
    QCOMPARE(status, Status::refused);
    QCOMPARE(client.open(m_text, {}), Status::ok);
    // The fake document has pages 0 and 1, so 2 and -1 lie just outside. Each side of a picture
    // must be from 1 to 8192, and each entry breaks one of these rules.
    const struct {
        int page;
        QSize size;
    } refusals[] = {{2, QSize(10, 10)}, {-1, QSize(10, 10)}, {0, QSize(8193, 1)}, {0, QSize(1, 8193)},
                    {0, QSize(0, 10)}, {0, QSize(10, -1)}};
    for (const auto &refusal : refusals) {
        status = Status::ok;
        QVERIFY(client.render(refusal.page, refusal.size, &status).isNull());
        QCOMPARE(status, Status::refused);
    }
    QVERIFY(client.textLines(2, &status).empty());
    QCOMPARE(status, Status::refused);
    // The only entry is the opening, so every refusal above was decided inside the client.
    QCOMPARE(loggedRequests(m_log).size(), 1);
    // The largest picture is asked for.
    QCOMPARE(client.render(0, QSize(8192, 8192), &status).size(), QSize(8192, 8192));
    QCOMPARE(status, Status::ok);
    const QList<QJsonObject> requests = loggedRequests(m_log);
    QCOMPARE(requests.size(), 2);
    // QJsonObject keeps its keys sorted, so the compact text can be compared byte for byte
    // whatever order the client set them in.
    QCOMPARE(QJsonDocument(requests[1].value(QLatin1String("request")).toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"height":8192,"op":"render","page":0,"width":8192})"));
    // An empty password goes as an empty string.
    QCOMPARE(requests[0].value(QLatin1String("request")).toObject().value(QLatin1String("password")),
             QJsonValue(QString()));
}

void TestPdfWorkerClient::refusedOpenNames_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("error");
    QTest::newRow("password") << QByteArray("refuse:password") << int(PdfWorkerClient::OpenError::password);
    QTest::newRow("security") << QByteArray("refuse:security") << int(PdfWorkerClient::OpenError::security);
    QTest::newRow("tooLarge") << QByteArray("refuse:tooLarge") << int(PdfWorkerClient::OpenError::tooLarge);
    QTest::newRow("unreadable") << QByteArray("refuse:unreadable") << int(PdfWorkerClient::OpenError::unreadable);
    // Names are matched with their case: "Password" isn't "password" and falls back to unreadable,
    // as an answer without a name does.
    QTest::newRow("unknown name") << QByteArray("refuse:Password") << int(PdfWorkerClient::OpenError::unreadable);
    QTest::newRow("no name") << QByteArray("refuse") << int(PdfWorkerClient::OpenError::unreadable);
}

void TestPdfWorkerClient::refusedOpenNames()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, error);
    qputenv("FAKE_PDF_MODE", mode);
    PdfWorkerClient client(fakeHelper(), quick());
    QCOMPARE(client.open(m_text, {}), Status::refused);
    QCOMPARE(int(client.openError()), error);
}

void TestPdfWorkerClient::pngOfTheRightSize()
{
    qputenv("FAKE_PDF_MODE", "rightsize");
    PdfWorkerClient client(fakeHelper(), quick());
    QCOMPARE(client.open(m_text, {}), Status::ok);
    Status status = Status::refused;
    const QImage image = client.render(1, QSize(33, 17), &status);
    QCOMPARE(status, Status::ok);
    QCOMPARE(image.size(), QSize(33, 17));
    // With indexes from 0, (32, 16) is the last pixel of a 33 x 17 picture, so the picture was
    // decoded to its end; it is opaque white.
    QCOMPARE(image.pixel(32, 16), 0xFFFFFFFFu);
}

void TestPdfWorkerClient::twoClientsOnTwoThreads()
{
    const auto document = velm::pdf::readPdfFile(m_text, {}, nullptr);
    QVERIFY(document);
    // Each thread writes only its own place in these arrays, and they are read after the join, so
    // no lock is needed.
    QStringList texts[2];
    QImage images[2];
    Status statuses[2] = {Status::workerFailed, Status::workerFailed};
    const QString path = m_text;
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run;
        // everything else is shared by reference.
        threads[i] = std::thread([&, i] {
            PdfWorkerClient client(realHelper(), quick());
            // On an early return the thread's status stays workerFailed, and the checks after the
            // join report it.
            if (client.open(path, {}) != Status::ok)
                return;
            for (int round = 0; round < 3; ++round) {
                for (int page = 0; page < 5; ++page) {
                    Status status = Status::ok;
                    texts[i].append(client.text(page, &status));
                    if (status != Status::ok)
                        return;
                }
            }
            // The two threads draw different pages, 0 and 1, so a mix-up between the clients would
            // show in the pictures.
            images[i] = client.render(i, QSize(200, 150), &statuses[i]);
        });
    }
    // Both threads are joined before the first check, since a failed check leaves the function,
    // and destroying a thread that isn't joined ends the program.
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(statuses[i], Status::ok);
        QCOMPARE(texts[i].size(), 15);
        // Three rounds of five pages give 15 texts: entry 7, for example, is page 2 of the second
        // round.
        for (int page = 0; page < 15; ++page)
            QCOMPARE(texts[i][page], document->text(page % 5));
        QCOMPARE(images[i].convertToFormat(QImage::Format_RGB32), document->render(i, QSize(200, 150)));
    }
}

VELM_TEST_GUILESS_MAIN(TestPdfWorkerClient)

#include "tst_pdfworkerclient.moc"

} // namespace tst_pdfworkerclient
