// Where the notes are kept: this PC's storage, as a stand-in sync service reports it, compared with
// the account's "library" record on a scripted account server; the record kept, and the question.

#include "account/accountservice.h"
#include "store/core/library.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "tests/account/scriptedaccount.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_accountlibrary {

using namespace velm;
using app::AccountService;
using storage::LibraryLocation;
using storage::LibraryProvider;
using storage::LocalLibrary;
using testing::ScriptedAccount;

namespace {

// The account service with this PC's storage taken from the test instead of the sync service.
class OverStorage : public AccountService {
public:
    using AccountService::AccountService;
    // Read through the overrides at each call, so a test can change these fields in the middle of
    // a run. The service takes notice when the sync service's changed signal is emitted.
    std::optional<storage::StorageSettings> storage;
    int loadState = storage::StorageSettingsLoad::missing;
    bool encrypted = false;

protected:
    std::optional<storage::StorageSettings> syncStorage() const override { return storage; }
    int syncStorageLoadState() const override { return loadState; }
    bool syncEncrypted() const override { return encrypted; }
};

// Builds settings with a primary storage and no migration. A root of nullopt stands for a storage
// without a path, as the encrypted library test shows.
storage::StorageSettings storageOf(sync::ProviderKind kind, const std::optional<QString> &root)
{
    storage::ProviderConfiguration primary;
    primary.kind = kind;
    primary.storageRoot = root;
    return storage::makeStorageSettings(primary);
}

// Gives the record the shape in which the account's settings hold it: the setting's name, then an
// object with the time of the update and the value. Pass the result to setSettings() before
// launch(), so that the first refresh reads it.
QJsonObject libraryEntry(const LibraryLocation &location)
{
    return {{QStringLiteral("library"),
             QJsonObject{{QStringLiteral("updated"), 1'600'000'000'000.0}, {QStringLiteral("value"), location.toJson()}}}};
}

// The path has no outer slashes, the form in which the service records a location, so the tests
// can compare with it directly.
const LibraryLocation accountDropbox(LibraryProvider::dropbox, QStringLiteral("Apps/Velmora"), QStringLiteral("repo-1"),
                                     false);

// A signed-in PC whose service can be started more than once. Server, vault, settings and library
// outlive a single service, so a second launch() acts as a restart with everything that was
// stored. The service is declared last and so destroyed first, before the sync service and library
// it was connected to.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    std::shared_ptr<ScriptedAccount> server = std::make_shared<ScriptedAccount>();
    std::shared_ptr<storage::MemoryAccountVault> vault;
    // Serves as the object to connect to and as the source of changed; what storage this PC has
    // comes from OverStorage.
    storage::SyncService sync{std::nullopt};
    std::unique_ptr<store::Library> library;
    std::unique_ptr<OverStorage> service;

    Fixture()
    {
        // Filled from the start, so the service is signed in without a browser. The account id is
        // the one ScriptedAccount reports for its profile.
        vault = std::make_shared<storage::MemoryAccountVault>(storage::AccountCredentials{
            QStringLiteral("a"), QStringLiteral("r"), 4102444800000,
            storage::AccountIdentity(QStringLiteral("acct-1"), QStringLiteral("Ada"), QStringLiteral("a@example.com"))});
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
    }

    // A run: the service made, connected and started, its first refresh done.
    void launch(const std::optional<storage::StorageSettings> &storage)
    {
        // The old service goes before the new one is made, so two of them never work on the same
        // vault and settings at once.
        service.reset();
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), vault, server);
        service = std::make_unique<OverStorage>(client, settings, false);
        // Must be set before the service is connected and refreshed, or the first comparison would
        // find no storage on this PC.
        service->storage = storage;
        service->connectServices(&sync, library.get(), nullptr);
        service->askAtLaunch(true);
        // Both conditions are needed: the settings can have been read while the refresh is still
        // busy with what follows from them.
        QTRY_VERIFY_WITH_TIMEOUT(service->settingsReached() && !service->isRefreshing(), 10000);
    }

    // Reads the record as the service's settings sync holds it, not from the server. States other
    // than present give nullopt, so a missing record compares unequal to any location.
    std::optional<LibraryLocation> accountRecord()
    {
        const storage::AccountLibrary entry = service->settingsSync().librarySetting();
        if (entry.state != storage::AccountLibrary::present)
            return std::nullopt;
        return entry.location;
    }
};

// Clicks the button of that text in the next message box that opens, and keeps its text.
void answerBox(const QString &buttonText, QString *text = nullptr, Qt::TextFormat *format = nullptr)
{
    // Call this before askLibrary(), which doesn't return while its box is open. The timer fires
    // in the box's own event loop and answers it from there. The pointers are copied into the
    // lambda, so what they point to must live until then.
    QTimer::singleShot(0, [=] {
        // If no message box is open by then, nothing is clicked and text and format keep their old
        // values, which the test's later checks can notice.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        if (format)
            *format = box->textFormat();
        // The ampersand marks a keyboard shortcut, so "&Decide Later" has to match "Decide Later".
        // The rest must be equal to the character, including the ellipsis in a button's text.
        for (QAbstractButton *button : box->buttons())
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                return;
            }
        qWarning() << "no button" << buttonText;
        // Closes the box all the same, since otherwise askLibrary() would wait forever and the
        // test would hang instead of failing.
        box->reject();
    });
}

} // namespace

class TestAccountLibrary : public QObject {
    Q_OBJECT

private slots:
    // Nothing is compared before the account's settings were read, nor while signed out.
    void nothingBeforeTheSettingsAreRead()
    {
        Fixture f;
        auto client = std::make_shared<storage::NativeAccountClient>(ScriptedAccount::base(), f.vault, f.server);
        // Made by hand instead of by launch(), because launch() waits for the settings and this
        // test needs the time before they are read.
        OverStorage service(client, f.settings, false);
        service.storage = storageOf(sync::ProviderKind::dropbox, QStringLiteral("/Apps/Velmora/"));
        QSignalSpy changed(&service, &AccountService::changed);
        service.connectServices(&f.sync, f.library.get(), nullptr);
        emit f.sync.changed();
        // The storage is known and the sync service reports a change, yet the service stays quiet:
        // without the account's settings it can't tell a missing record from an unread one.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(service.settingsSync().librarySetting().state, storage::AccountLibrary::absent);

        service.signOut();
        QVERIFY(!service.isSignedIn());
        emit f.sync.changed();
        QCOMPARE(service.settingsSync().librarySetting().state, storage::AccountLibrary::absent);
    }

    // A Dropbox library the account doesn't know yet becomes the account's record, with the
    // library's repository and without the path's outer slashes.
    void thisPcIsRecorded()
    {
        Fixture f;
        // Written before the launch, because the first comparison already takes the repository
        // from the library.
        f.library->setSyncMeta(QStringLiteral("primary.repository"), QStringLiteral("repo-9"));
        f.launch(storageOf(sync::ProviderKind::dropbox, QStringLiteral("/Apps/Velmora/")));
        // "/Apps/Velmora/" has become "Apps/Velmora", so the same folder written with or without
        // slashes counts as one location.
        QCOMPARE(f.accountRecord(), LibraryLocation(LibraryProvider::dropbox, QStringLiteral("Apps/Velmora"),
                                                    QStringLiteral("repo-9"), false));
        QCOMPARE(f.service->accountLibrary().state, storage::AccountLibrary::present);
        // The account had no record to disagree with, so this PC's location is taken over without
        // asking.
        QVERIFY(!f.service->question());
    }

    // Unchanged storage compares nothing again; a changed one is followed.
    void repeatedChanges()
    {
        Fixture f;
        f.launch(storageOf(sync::ProviderKind::dropbox, QStringLiteral("Apps/Velmora")));
        // Attached after the launch, so the signals of the first refresh aren't counted.
        QSignalSpy changed(f.service.get(), &AccountService::changed);
        for (int i = 0; i < 3; ++i)
            emit f.sync.changed();
        QCOMPARE(changed.count(), 0);

        f.service->storage = storageOf(sync::ProviderKind::box, QStringLiteral("Notes"));
        emit f.sync.changed();
        // How many signals a change causes isn't fixed here, just that there is at least one.
        QVERIFY(changed.count() >= 1);
        // The record named this PC's own former storage, so it follows the move to Box. No
        // repository was stored in the library, hence nullopt.
        QCOMPARE(f.accountRecord(), LibraryLocation(LibraryProvider::box, QStringLiteral("Notes"), std::nullopt, false));
    }

    // While the library moves between storages nothing is compared; once the move ends, the new
    // storage is.
    void moveUnderWay_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("compared");
        QTest::newRow("copying") << int(sync::MigrationPhase::copying) << false;
        QTest::newRow("committing") << int(sync::MigrationPhase::committing) << false;
        // A failed move has ended: the library is still in its primary storage, so that one is
        // compared at once.
        QTest::newRow("failed") << int(sync::MigrationPhase::failed) << true;
    }

    void moveUnderWay()
    {
        QFETCH(int, phase);
        QFETCH(bool, compared);
        Fixture f;
        storage::StorageSettings moving = storageOf(sync::ProviderKind::dropbox, QStringLiteral("Apps/Velmora"));
        // The move goes from the current Dropbox storage to a Box storage without a path. The
        // primary stays Dropbox throughout.
        moving.migration = storage::MigrationState(moving.primary, storageOf(sync::ProviderKind::box, {}).primary,
                                                   sync::MigrationPhase(phase));
        f.launch(moving);
        // localLibrary() itself gives nullopt during a move, and without a location no record is
        // written.
        QCOMPARE(f.service->localLibrary().has_value(), compared);
        QCOMPARE(f.accountRecord().has_value(), compared);
        // Dropping the migration leaves the primary in place, and the next changed signal makes
        // the service compare it.
        f.service->storage->migration.reset();
        emit f.sync.changed();
        QVERIFY(f.accountRecord());
    }

    void withoutStorage_data()
    {
        QTest::addColumn<int>("loadState");
        QTest::addColumn<bool>("known");
        // A missing file is a definite answer, no storage set up, while an unusable one leaves
        // open where the notes are. The service must not take the second for the first.
        QTest::newRow("no file") << int(storage::StorageSettingsLoad::missing) << true;
        QTest::newRow("unusable file") << int(storage::StorageSettingsLoad::failed) << false;
    }

    void withoutStorage()
    {
        QFETCH(int, loadState);
        QFETCH(bool, known);
        Fixture f;
        f.launch(std::nullopt);
        // Setting this after the launch is early enough, since localLibrary() asks for the load
        // state when it is called.
        f.service->loadState = loadState;
        const std::optional<LocalLibrary> local = f.service->localLibrary();
        QCOMPARE(local.has_value(), known);
        // Known but without a location: the state none is a value of its own, distinct from the
        // nullopt of an unusable file.
        if (local)
            QCOMPARE(local->state, LocalLibrary::none);
    }

    // A folder storage against an account that names Dropbox asks once; "Keep Notes on This PC"
    // is remembered across a restart.
    void folderAgainstTheAccountsDropbox()
    {
        Fixture f;
        // In place before the launch, so the first refresh finds a record that differs from this
        // PC's folder.
        f.server->setSettings(libraryEntry(accountDropbox));
        const storage::StorageSettings folder = storageOf(sync::ProviderKind::folder, QStringLiteral("/home/ada/Notes"));
        f.launch(folder);
        QVERIFY(f.service->question());
        // The kind decides which answers apply. A folder against Dropbox gives accountChanged; two
        // libraries in the same Dropbox folder give conflict, tested further down.
        QCOMPARE(f.service->question()->kind, int(AccountService::LibraryQuestion::accountChanged));
        QCOMPARE(AccountService::libraryQuestionTitle(*f.service->question()), QStringLiteral("Open your notes from Dropbox?"));

        // keepThisLibrary answers only the other question.
        f.service->keepThisLibrary();
        QVERIFY(f.service->question());

        QString text;
        answerBox(QStringLiteral("Keep Notes on This PC"), &text);
        f.service->askLibrary(nullptr);
        QVERIFY(!f.service->question());
        QVERIFY(text.contains(QStringLiteral("Dropbox › Apps/Velmora")));
        QCOMPARE(f.service->declinedLibrary(), accountDropbox);
        // Declining is a choice of this PC, so the account's record still names Dropbox for other
        // devices.
        QCOMPARE(f.accountRecord(), accountDropbox);

        // A new service over the same stored state: the question stays away because the declined
        // location equals the one the account still names.
        f.launch(folder);
        QVERIFY(!f.service->question());
        QCOMPARE(f.service->declinedLibrary(), accountDropbox);

        // A sign-out forgets what was declined.
        f.service->signOut();
        QVERIFY(!f.service->declinedLibrary());
    }

    // "Decide Later" leaves no trace: the next run asks again.
    void decideLater()
    {
        Fixture f;
        f.server->setSettings(libraryEntry(accountDropbox));
        // Notes kept locally, without a sync storage, also differ from an account that names
        // Dropbox.
        f.launch(storageOf(sync::ProviderKind::local, std::nullopt));
        QVERIFY(f.service->question());
        QSignalSpy later(f.service.get(), &AccountService::openLibraryRequested);
        answerBox(QStringLiteral("Decide Later"));
        f.service->askLibrary(nullptr);
        QVERIFY(!f.service->question());
        // The question is gone for this run, but nothing was stored as declined, which is why the
        // launch below raises it again.
        QVERIFY(!f.service->declinedLibrary());
        QCOMPARE(later.count(), 0);
        f.launch(storageOf(sync::ProviderKind::local, std::nullopt));
        QVERIFY(f.service->question());
        // A new spy is needed, because launch() replaced the service that the first one watched.
        QSignalSpy opened(f.service.get(), &AccountService::openLibraryRequested);

        answerBox(QStringLiteral("Open Your Account's Library…"));
        f.service->askLibrary(nullptr);
        QCOMPARE(opened.count(), 1);
        // The service opens nothing itself here; it passes the account's location on with the
        // signal for a receiver to act on.
        QCOMPARE(opened.first().first().value<LibraryLocation>(), accountDropbox);
    }

    // Two Dropbox libraries in one folder: the account's is "another Velmora library"; keeping this
    // PC's makes it the account's.
    void anotherLibraryInTheSameFolder()
    {
        Fixture f;
        f.server->setSettings(libraryEntry(accountDropbox));
        // The path is the same as the account's, so the repository alone tells the libraries
        // apart: repo-2 here against repo-1 in the record.
        f.library->setSyncMeta(QStringLiteral("primary.repository"), QStringLiteral("repo-2"));
        f.launch(storageOf(sync::ProviderKind::dropbox, QStringLiteral("Apps/Velmora")));
        QVERIFY(f.service->question());
        QCOMPARE(f.service->question()->kind, int(AccountService::LibraryQuestion::conflict));
        QString text;
        answerBox(QStringLiteral("Keep This PC's Library"), &text);
        f.service->askLibrary(nullptr);
        // Both places have the same display name, so the text must say "another Velmora library"
        // or the user would read the same location twice.
        QCOMPARE(text, QStringLiteral("This PC keeps its notes in Dropbox › Apps/Velmora. Your Velmora account says "
                                      "your notes are in another Velmora library in Dropbox › Apps/Velmora. Keep "
                                      "using this PC's library and make it your account's, or open your account's "
                                      "library here: this PC's notes are added to it, and nothing is deleted."));
        // Unlike declining, keeping the library in a conflict rewrites the account's record: its
        // repository goes from repo-1 to repo-2.
        QCOMPARE(f.accountRecord(), LibraryLocation(LibraryProvider::dropbox, QStringLiteral("Apps/Velmora"),
                                                    QStringLiteral("repo-2"), false));
        QVERIFY(!f.service->question());
    }

    // Paths come from the account and other devices: markup in them is shown, never rendered.
    void markupStaysText()
    {
        Fixture f;
        const LibraryLocation marked(LibraryProvider::dropbox, QStringLiteral("<b>Bold</b> <img src=x>"),
                                     std::nullopt, false);
        f.server->setSettings(libraryEntry(marked));
        f.launch(storageOf(sync::ProviderKind::dropbox, QStringLiteral("Apps/Velmora")));
        QVERIFY(f.service->question());
        QString text;
        // Starts as AutoText, under which Qt may render markup, so the check below passes only if
        // the box was really read and set to plain text.
        Qt::TextFormat format = Qt::AutoText;
        answerBox(QStringLiteral("Decide Later"), &text, &format);
        f.service->askLibrary(nullptr);
        QCOMPARE(format, Qt::PlainText);
        // The tags arrive in the text unchanged, neither stripped nor escaped. Plain text format
        // is what keeps them from being rendered.
        QVERIFY(text.contains(QStringLiteral("Dropbox › <b>Bold</b> <img src=x>")));
    }

    // A library that can't be read names no repository; the rest of the location stands.
    void storeErrorOnTheRepository()
    {
        Fixture f;
        f.library->setSyncMeta(QStringLiteral("primary.repository"), QStringLiteral("repo-9"));
        QSqlQuery drop(f.library->database());
        // With the table gone, reading the repository fails although repo-9 was written a moment
        // ago.
        QVERIFY(drop.exec(QStringLiteral("DROP TABLE sync_meta")));
        f.launch(storageOf(sync::ProviderKind::oneDrive, QStringLiteral("Velmora")));
        const std::optional<LocalLibrary> local = f.service->localLibrary();
        QVERIFY(local);
        QCOMPARE(local->state, LocalLibrary::named);
        // Provider and path come from the storage settings and survive; the failed read costs just
        // the repository.
        QCOMPARE(local->location,
                 LibraryLocation(LibraryProvider::oneDrive, QStringLiteral("Velmora"), std::nullopt, false));
    }

    // The encrypted flag follows whether the sync service holds a vault.
    void encryptedLibrary()
    {
        Fixture f;
        // No root is given, so the location has no path either, as the last check shows.
        f.launch(storageOf(sync::ProviderKind::dropbox, {}));
        // Changed after the launch without a signal: localLibrary() works the flag out anew at
        // each call.
        f.service->encrypted = true;
        QVERIFY(f.service->localLibrary()->location.encrypted);
        QVERIFY(!f.service->localLibrary()->location.path);
    }
};

} // namespace tst_accountlibrary

VELM_TEST_MAIN(tst_accountlibrary::TestAccountLibrary)
#include "tst_accountlibrary.moc"
