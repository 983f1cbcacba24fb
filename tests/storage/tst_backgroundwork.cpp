// Blocking jobs on threads of their own whose outcomes come back to the owner's thread: which of
// the completion and the failure runs, in what order, the clean-up of the threads, an owner that
// goes first, and the name every thread carries (read back from /proc).

#include "storage/backgroundwork.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

namespace tst_backgroundwork {

using velm::storage::BackgroundWork;

namespace {

// Names of this process's threads as the kernel knows them.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

class TestBackgroundWork : public QObject {
    Q_OBJECT

private slots:
    void completionRunsOnTheOwnersThread()
    {
        QObject owner;
        BackgroundWork work(&owner);
        QThread *workerThread = nullptr;
        QThread *completionThread = nullptr;
        int value = 0;
        work.run(
            [&]() -> BackgroundWork::Completion {
                workerThread = QThread::currentThread();
                const int computed = 42;
                return [&, computed] {
                    completionThread = QThread::currentThread();
                    value = computed;
                };
            },
            [](std::exception_ptr) { QFAIL("no failure expected"); });
        QTRY_COMPARE(value, 42);
        QVERIFY(workerThread && workerThread != QThread::currentThread());
        QCOMPARE(completionThread, QThread::currentThread());
        QTRY_COMPARE(work.running(), 0);
    }

    void anEmptyCompletionCallsNothing()
    {
        QObject owner;
        BackgroundWork work(&owner);
        int failures = 0;
        work.run([]() -> BackgroundWork::Completion { return {}; }, [&](std::exception_ptr) { ++failures; });
        QCOMPARE(work.running(), 1);
        QTRY_COMPARE(work.running(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(failures, 0);
    }

    void aThrowingWorkWithoutFailedCallsNothing()
    {
        QObject owner;
        BackgroundWork work(&owner);
        work.run([]() -> BackgroundWork::Completion { throw std::runtime_error("gone"); }, {});
        QTRY_COMPARE(work.running(), 0);
    }

    void failuresKeepTheirType()
    {
        QObject owner;
        BackgroundWork work(&owner);
        QString seen;
        work.run([]() -> BackgroundWork::Completion { throw std::runtime_error("offline"); },
                 [&](std::exception_ptr error) {
                     try {
                         std::rethrow_exception(error);
                     } catch (const std::runtime_error &failure) {
                         seen = QString::fromUtf8(failure.what());
                     }
                 });
        QTRY_COMPARE(seen, QStringLiteral("offline"));
    }

    void anEmptyWorkFailsAsABadCall()
    {
        QObject owner;
        BackgroundWork work(&owner);
        bool badCall = false;
        work.run({}, [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::bad_function_call &) {
                badCall = true;
            } catch (...) {
            }
        });
        QTRY_VERIFY(badCall);
    }

    // The second job's work returns first: its completion runs first.
    void completionsRunInTheOrderTheWorksReturned()
    {
        QObject owner;
        BackgroundWork work(&owner);
        QSemaphore firstMayReturn;
        QStringList order;
        work.run(
            [&]() -> BackgroundWork::Completion {
                firstMayReturn.acquire();
                return [&] { order << QStringLiteral("first"); };
            },
            {});
        work.run(
            [&]() -> BackgroundWork::Completion {
                return [&] {
                    order << QStringLiteral("second");
                    firstMayReturn.release();
                };
            },
            {});
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, (QStringList{"second", "first"}));
        QTRY_COMPARE(work.running(), 0);
    }

    void waitAllWaitsAndIsSafeTwice()
    {
        QObject owner;
        BackgroundWork work(&owner);
        work.waitAll(); // nothing started: returns at once
        std::atomic<bool> finished = false;
        bool completed = false;
        work.run(
            [&]() -> BackgroundWork::Completion {
                QThread::msleep(100);
                finished = true;
                return [&] { completed = true; };
            },
            {});
        work.waitAll();
        QVERIFY(finished);
        QCOMPARE(work.running(), 0);
        work.waitAll();
        // The completion was queued before waitAll deleted the thread; it still runs, and the
        // thread's clean-up, queued too, finds only a null entry.
        QTRY_VERIFY(completed);
        QCoreApplication::processEvents();
        QCOMPARE(work.running(), 0);
    }

    void anOwnerThatGoesFirstNeverHearsBack()
    {
        int completions = 0;
        {
            QObject owner;
            BackgroundWork work(&owner);
            work.run([&]() -> BackgroundWork::Completion { return [&] { ++completions; }; }, {});
            // The destructor waits for the thread; the completion is queued on the owner, which goes
            // before any event loop runs it.
        }
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(completions, 0);
    }

    void everyThreadIsNamedVelmoraAccount()
    {
        QObject owner;
        BackgroundWork work(&owner);
        QSemaphore seen;
        QSemaphore release;
        // The functions before waited for their threads' work, but those threads may still be
        // leaving, under their name.
        QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(QStringLiteral("Velmora account")), 5000);
        for (int i = 0; i < 3; ++i)
            work.run(
                [&]() -> BackgroundWork::Completion {
                    seen.release();
                    release.acquire();
                    return {};
                },
                {});
        seen.acquire(3);
        const QStringList names = threadNames();
        release.release(3);
        work.waitAll();
        QCOMPARE(names.count(QStringLiteral("Velmora account")), 3);
        // The work is done once waitAll returns; its threads may take a moment more to leave.
        QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(QStringLiteral("Velmora account")), 5000);
    }
};

VELM_TEST_GUILESS_MAIN(TestBackgroundWork)

#include "tst_backgroundwork.moc"

} // namespace tst_backgroundwork
