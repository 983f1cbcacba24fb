#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"

#include "store/core/library.h"
#include "store/sync/syncitems.h"
#include "tests/testmain.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

namespace tst_syncservice {

using namespace velm;

namespace {

class Host : public storage::SyncHost {
public:
    explicit Host(QString path) : path(std::move(path)) {}
    QString libraryPath() const override { return path; }
    bool flushPendingEdits() override { return true; }
    void libraryChangedBySync(const sync::SyncReport &) override {}
    void itemChangedBySync(const store::SyncConflict &) override {}
    void inform(const QString &) override {}
    void warn(const QString &) override {}
    void showError(const QString &) override {}
    bool openSignInPage(const QUrl &) override { return false; }

    QString path;
};

QStringList libraryConnections()
{
    QStringList names = QSqlDatabase::connectionNames().filter(QStringLiteral("velm-library-"));
    names.sort();
    return names;
}

} // namespace

class SyncServiceTest : public QObject {
    Q_OBJECT

private slots:
    // Starting the service is on the program's start-up path: it opens no connection to the
    // library there, and reads the open conflicts with its own once the event loop runs.
    void opensItsConnectionAfterStartUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        auto library = store::Library::open(path);
        const QString noteId = library->createNote({}, QStringLiteral("Mine")).id;
        store::SyncItem other = library->itemPayload(sync::Kind::note, noteId);
        library->recordConflict(other, QStringLiteral("Laptop"));
        const QStringList before = libraryConnections();

        Host host(path);
        storage::SyncService service(std::nullopt);
        QSignalSpy changed(&service, &storage::SyncService::changed);
        service.start(&host);
        QCOMPARE(libraryConnections(), before);
        QVERIFY(service.conflicts().isEmpty());

        QVERIFY(changed.wait());
        QCOMPARE(libraryConnections().size(), before.size() + 1);
        QCOMPARE(service.conflicts().size(), 1);
        QCOMPARE(service.conflicts().front().itemId, noteId);
    }

    // A service stopped before the event loop ran never opens the library.
    void stoppedBeforeItsFirstWork()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        store::Library::open(path).reset();
        Host host(path);
        storage::SyncService service(std::nullopt);
        QSignalSpy changed(&service, &storage::SyncService::changed);
        service.start(&host);
        service.stop();
        QTest::qWait(50);
        QVERIFY(libraryConnections().isEmpty());
        QCOMPARE(changed.count(), 0);
    }
};

VELM_TEST_MAIN(SyncServiceTest)

#include "tst_syncservice.moc"

} // namespace tst_syncservice
