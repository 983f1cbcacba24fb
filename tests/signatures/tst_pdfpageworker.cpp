// The PDF page worker against a stand-in for the helper that plays a script and logs each request:
// the order it serves requests in, what it drops, how it reports a failed open and how it cleans
// up; and the small functions beside it.
#include "signatures/pdfpageworker.h"
#include "tests/testmain.h"
#include "vault/session/background.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

namespace tst_pdfpageworker {

using velm::app::PdfPageWorker;

namespace {

// What the worker's callbacks saw, filled on its thread.
struct Seen {
    std::mutex mutex;
    std::optional<std::pair<int, QString>> opened;
    QList<std::pair<int, QSize>> pages;

    std::optional<std::pair<int, QString>> openedNow()
    {
        std::lock_guard lock(mutex);
        return opened;
    }
    QList<std::pair<int, QSize>> pagesNow()
    {
        std::lock_guard lock(mutex);
        return pages;
    }
};

std::unique_ptr<PdfPageWorker> startWorker(const QString &path, bool deleteAfter, const std::shared_ptr<Seen> &seen)
{
    return std::make_unique<PdfPageWorker>(
        path, deleteAfter,
        [seen](int count, const QString &error) {
            std::lock_guard lock(seen->mutex);
            seen->opened = std::make_pair(count, error);
        },
        [seen](int page, const QImage &picture) {
            std::lock_guard lock(seen->mutex);
            seen->pages.append({page, picture.size()});
        });
}

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

class PdfPageWorkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString pdf;

    // Pages as the stand-in's script lists them.
    void script(const QJsonObject &script)
    {
        QFile file(dir.filePath(QStringLiteral("script.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(script).toJson());
        file.close();
        qputenv("SCRIPTED_PDF", QFile::encodeName(file.fileName()));
        QFile::remove(log());
    }

    static QJsonArray pages(int count, int slowPage = -1, double delay = 0)
    {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(i == slowPage ? QJsonObject{{QStringLiteral("renderDelay"), delay}} : QJsonObject{});
        return list;
    }

    QString log() const { return dir.filePath(QStringLiteral("requests.log")); }

    // The render requests the stand-in received, as (page, width, height).
    QList<std::tuple<int, int, int>> renders() const
    {
        QList<std::tuple<int, int, int>> found;
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QLatin1String("op")).toString() == QLatin1String("render"))
                found.append({request.value(QLatin1String("page")).toInt(), request.value(QLatin1String("width")).toInt(),
                              request.value(QLatin1String("height")).toInt()});
        }
        return found;
    }

    QString freshPdf()
    {
        static int count = 0;
        const QString path = dir.filePath(QStringLiteral("file%1.pdf").arg(++count));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4\n%%EOF\n");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        velm::app::setPdfHelperProgram(QStringLiteral(VELMORA_SCRIPTED_PDF_HELPER));
        qputenv("SCRIPTED_PDF_LOG", QFile::encodeName(log()));
    }

    // Pages asked for while another is drawn are served newest first.
    void newestFirst()
    {
        script(QJsonObject{{QStringLiteral("pages"), pages(4, 0, 1.0)}});
        auto seen = std::make_shared<Seen>();
        auto worker = startWorker(freshPdf(), false, seen);
        worker->request(0, QSize(10, 10));
        QVERIFY(waitFor([this] { return !renders().isEmpty(); }));
        worker->request(1, QSize(11, 11));
        worker->request(2, QSize(12, 12));
        worker->request(3, QSize(13, 13));
        QVERIFY(waitFor([&] { return seen->pagesNow().size() == 4; }));
        const auto served = seen->pagesNow();
        QCOMPARE(served.at(0).first, 0);
        QCOMPARE(served.at(1), std::make_pair(3, QSize(13, 13)));
        QCOMPARE(served.at(2), std::make_pair(2, QSize(12, 12)));
        QCOMPARE(served.at(3), std::make_pair(1, QSize(11, 11)));
        QCOMPARE(seen->openedNow(), std::make_optional(std::make_pair(4, QString())));
    }

    // A page asked for twice before it is drawn is drawn once, at the later size; an empty size
    // draws one pixel; a page beyond the last is passed over.
    void queueRules()
    {
        script(QJsonObject{{QStringLiteral("pages"), pages(5, 0, 1.0)}});
        auto seen = std::make_shared<Seen>();
        auto worker = startWorker(freshPdf(), false, seen);
        worker->request(0, QSize(10, 10));
        QVERIFY(waitFor([this] { return !renders().isEmpty(); }));
        worker->request(2, QSize());
        worker->request(10, QSize(50, 50));
        worker->request(4, QSize(300, 400));
        worker->request(4, QSize(600, 800));
        QVERIFY(waitFor([&] { return seen->pagesNow().size() == 3; }));
        QTest::qWait(300);
        const auto served = seen->pagesNow();
        QCOMPARE(served.size(), 3);
        QCOMPARE(served.at(1), std::make_pair(4, QSize(600, 800)));
        QCOMPARE(served.at(2), std::make_pair(2, QSize(1, 1)));
        const auto asked = renders();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.at(1), std::make_tuple(4, 600, 800));
        QCOMPARE(asked.at(2), std::make_tuple(2, 1, 1));
    }

    // A PDF without pages is reported at once, and its file removed when it was the worker's.
    void noPages()
    {
        script(QJsonObject{{QStringLiteral("pages"), QJsonArray()}});
        auto seen = std::make_shared<Seen>();
        const QString path = freshPdf();
        auto worker = startWorker(path, true, seen);
        QVERIFY(waitFor([&] { return seen->openedNow().has_value(); }));
        QCOMPARE(*seen->openedNow(), std::make_pair(0, QString()));
        QVERIFY(waitFor([&] { return !QFile::exists(path); }));
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << "unreadable" << "The pages can't be shown: their reader refused this PDF.";
        QTest::newRow("died") << "die" << "The pages can't be shown.";
        QTest::newRow("hung") << "hang" << "The pages took too long to show.";
    }

    // Each way an open can fail has its sentence, with 0 pages, and the file still goes.
    void openFailures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        script(QJsonObject{{QStringLiteral("open"), mode}, {QStringLiteral("pages"), pages(2)}});
        auto seen = std::make_shared<Seen>();
        const QString path = freshPdf();
        auto worker = startWorker(path, true, seen);
        worker->request(0, QSize(10, 10));
        QVERIFY(waitFor([&] { return seen->openedNow().has_value(); }, 40000));
        QCOMPARE(*seen->openedNow(), std::make_pair(0, text));
        QVERIFY(waitFor([&] { return !QFile::exists(path); }));
        QVERIFY(seen->pagesNow().isEmpty());
    }

    // Deleted while a page is drawn: the page never arrives, and the thread removes the file when
    // it is done, without the owner waiting for it.
    void deletedWhileRendering()
    {
        script(QJsonObject{{QStringLiteral("pages"), pages(2, 0, 1.5)}});
        auto seen = std::make_shared<Seen>();
        const QString path = freshPdf();
        auto worker = startWorker(path, true, seen);
        worker->request(0, QSize(10, 10));
        QVERIFY(waitFor([this] { return !renders().isEmpty(); }));
        worker->request(1, QSize(10, 10));
        QElapsedTimer timer;
        timer.start();
        worker.reset();
        QVERIFY(timer.elapsed() < 500);
        QVERIFY(QFile::exists(path));
        QVERIFY(waitFor([&] { return !QFile::exists(path); }));
        QTest::qWait(200);
        QVERIFY(seen->pagesNow().isEmpty());
        QCOMPARE(renders().size(), 1);
    }

    // One page drawn on the spot; the page at the count is none.
    void renderOnePage()
    {
        script(QJsonObject{{QStringLiteral("pages"), pages(3)}});
        const QString path = freshPdf();
        QCOMPARE(velm::app::renderPdfPage(path, 2, QSize(30, 40)).size(), QSize(30, 40));
        QVERIFY(velm::app::renderPdfPage(path, 3, QSize(30, 40)).isNull());
        QVERIFY(velm::app::renderPdfPage(path, -1, QSize(30, 40)).isNull());
        QCOMPARE(renders().size(), 1);
    }

    void temporaryCopies()
    {
        QTemporaryDir cache;
        const QByteArray old = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const QString empty = velm::app::writeTemporaryPdf(QByteArray());
        QVERIFY(!empty.isEmpty());
        QVERIFY(empty.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')));
        QVERIFY(QFileInfo(empty).fileName().contains(QRegularExpression(QStringLiteral("^pages-.{6}\\.pdf$"))));
        QCOMPARE(QFileInfo(empty).size(), 0);
        const QString full = velm::app::writeTemporaryPdf(QByteArray("%PDF-1.7 bytes"));
        QVERIFY(full != empty);
        QFile file(full);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1.7 bytes"));

        // A cache folder that can't be made: under a plain file.
        QFile blocker(cache.filePath(QStringLiteral("plain")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker.fileName()));
        QVERIFY(velm::app::writeTemporaryPdf(QByteArray("x")).isEmpty());
        qputenv("XDG_CACHE_HOME", old);
    }

    // The result comes back to the GUI thread while its guard lives, and is dropped after.
    void backgroundGuard()
    {
        auto guard = std::make_unique<QObject>();
        std::optional<int> got;
        Qt::HANDLE doneThread = nullptr;
        velm::app::runInBackground<int>(guard.get(), [] { return 7; },
                                        [&](int value) {
                                            got = value;
                                            doneThread = QThread::currentThreadId();
                                        });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(*got, 7);
        QCOMPARE(doneThread, QThread::currentThreadId());

        auto gone = std::make_shared<std::atomic<bool>>(false);
        bool ran = false;
        velm::app::runInBackground<int>(
            guard.get(),
            [gone] {
                while (!gone->load())
                    QThread::msleep(5);
                return 1;
            },
            [&ran](int) { ran = true; });
        guard.reset();
        gone->store(true);
        QTest::qWait(300);
        QVERIFY(!ran);
    }
};

VELM_TEST_MAIN(PdfPageWorkerTest)

#include "tst_pdfpageworker.moc"

} // namespace tst_pdfpageworker
