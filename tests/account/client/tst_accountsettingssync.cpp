// The account's copy of the synced settings against an account service kept in the test (the
// client's real requests, answered by a stand-in transport that keeps versions and answers 409 to
// a stale one): uploads a short time after changes, a second upload for a change made during one,
// nothing sent when the copies agree, ties going to the same value on every device, sign-out in the middle of an
// upload, the "library" entry, refused values, and the copy kept across a restart (read back with
// Python's json). The upload timer is driven by hand.

#include "account/client/accountsettingssync.h"
#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QMutex>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace tst_accountsettingssync {

using namespace velm;
using storage::AccountError;
using storage::AccountSettingsSync;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

// The account service's settings resource, kept in memory.
class FakeService : public sync::HttpTransport {
public:
    // Counts and holds a PUT first and takes the mutex after that. A PUT waiting on the semaphore
    // therefore does not stop the test from reading puts() and held().
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        if (request.method == "PUT") {
            ++putsStarted;
            if (hold)
                hold->acquire();
        }
        QMutexLocker lock(&mutex);
        sync::HttpResponse response;
        // Applies to GET and PUT alike. A PUT that fails here has already raised putsStarted but
        // leaves puts, version and settings as they were.
        if (failStatus) {
            response.status = failStatus;
            return response;
        }
        if (request.method == "GET") {
            ++gets;
            response.status = 200;
            response.body = json::compact(QJsonObject{{"version", double(version)}, {"settings", settings}});
        } else if (request.method == "PUT") {
            // Looks for the exact pair of header name and quoted version: at version 4 the value
            // must be "4" with its quotes. Other spellings count as stale and get the 409.
            if (request.headers.contains({"If-Match", '"' + QByteArray::number(version) + '"'})) {
                // The body replaces the whole set and is not merged into it, so a client that sent
                // only its changed keys would lose the others.
                settings = QJsonDocument::fromJson(request.body).object().value("settings").toObject();
                ++version;
                ++puts;
                response.status = 200;
                response.body = json::compact(QJsonObject{{"version", double(version)}});
            } else {
                response.status = 409;
                // The conflict answer carries the current version and settings, which is what the
                // client needs to merge and try again without another GET.
                response.body = json::compact(QJsonObject{{"version", double(version)}, {"settings", settings}});
            }
        }
        return response;
    }

    // Guards the settings and the plain counters, since requests are answered while the test's own
    // thread looks at them.
    QMutex mutex;
    QJsonObject settings;
    qint64 version = 0;
    int gets = 0;
    // Counts accepted uploads only. putsStarted also counts those that are held, refused or
    // failed.
    int puts = 0;
    int failStatus = 0;
    // Atomic because send() raises it before it takes the mutex.
    std::atomic<int> putsStarted = 0;
    // Null lets uploads through at once. Otherwise each PUT uses up one release, so a test can
    // stop the client in the middle of an upload.
    QSemaphore *hold = nullptr;
};

QJsonObject entryJson(const QJsonValue &value, qint64 updated)
{
    // JSON numbers are doubles here. A time of about 1.7e12 ms is far below 2^53, so it is kept
    // exactly.
    return {{"value", value}, {"updated", double(updated)}};
}

QJsonObject dropbox(const QString &path)
{
    return {{"provider", "dropbox"}, {"path", path}, {"encrypted", false}};
}

} // namespace

class TestAccountSettingsSync : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Replaced by init() for each test and handed to the clients from make(), so two instances in
    // one test talk to the same service.
    std::shared_ptr<FakeService> m_service;
    std::unique_ptr<QSettings> m_settings;
    // The clock given to each AccountSettingsSync, in milliseconds, moved by hand. init() does not
    // set it back, so tests compare with m_now and not with a fixed time.
    qint64 m_now = 1'700'000'000'000;

    std::unique_ptr<AccountSettingsSync> make() { return make(*m_settings); }
    std::unique_ptr<AccountSettingsSync> make(QSettings &settings)
    {
        // Builds a device that is already signed in, with a vault of its own. Calling make() again
        // on the same QSettings acts as a restart, and on another QSettings as a second device of
        // the same account.
        auto vault = std::make_shared<storage::MemoryAccountVault>();
        storage::AccountCredentials credentials;
        credentials.accessToken = QStringLiteral("access");
        credentials.refreshToken = QStringLiteral("refresh");
        // So far ahead that no renewal comes due, as FakeService has no token answer. Half the
        // maximum leaves room for arithmetic on it without overflow.
        credentials.expiresAt = std::numeric_limits<qint64>::max() / 2;
        credentials.account = storage::AccountIdentity(QStringLiteral("acct-1"), QStringLiteral("Ada"), QString());
        vault->save(credentials);
        auto client = std::make_shared<storage::NativeAccountClient>(QUrl(QStringLiteral("http://127.0.0.1:9/acct/")),
                                                                     vault, m_service);
        return std::make_unique<AccountSettingsSync>(client, settings, QStringLiteral("account/settings"),
                                                     [this] { return m_now; });
    }

    // Relies on the upload timer being a QTimer child of the object.
    static QTimer *timerOf(AccountSettingsSync &sync) { return sync.findChild<QTimer *>(); }
    // QTimer::timeout is a private signal that other classes cannot emit, but it can be invoked by
    // name. This runs the upload at once without waiting the 800 ms.
    static void fire(AccountSettingsSync &sync) { QMetaObject::invokeMethod(timerOf(sync), "timeout"); }

    int puts()
    {
        QMutexLocker lock(&m_service->mutex);
        return m_service->puts;
    }
    QJsonObject held()
    {
        QMutexLocker lock(&m_service->mutex);
        return m_service->settings;
    }

private slots:
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_service = std::make_shared<FakeService>();
        // The file name is the same for each test, so clear() is needed to drop the copy that the
        // test before left in it.
        m_settings = std::make_unique<QSettings>(m_folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_settings->clear();
    }

    void threeChangesMakeOneUploadAfterTheLast()
    {
        auto sync = make();
        QTimer *timer = timerOf(*sync);
        QVERIFY(timer && timer->isSingleShot());
        const QStringList keys{"textSize", "appearance", "vimMode"};
        const QList<QJsonValue> values{16, "dark", true};
        for (int i = 0; i < 3; ++i) {
            // The real wait makes the check below mean something: a timer that was not started
            // again would have at most 500 ms left, under the 700 asked for.
            if (i)
                QTest::qWait(300);
            m_now += 300;
            sync->setValue(keys[i], values[i]);
            // Each change starts the 800 ms over.
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), 800);
            QVERIFY2(timer->remainingTime() > 700, qPrintable(QString::number(timer->remainingTime())));
        }
        QCOMPARE(m_service->putsStarted.load(), 0);
        fire(*sync);
        QTRY_COMPARE(puts(), 1);
        QTRY_COMPARE(sync->version(), qint64(1));
        QCOMPARE(held().size(), 3);
        // The clock moves 300 before each of the three changes, so "textSize" was stamped at the
        // first step, 600 before the present m_now. The upload keeps the time of the change, not
        // that of sending.
        QCOMPARE(held().value("textSize").toObject(), entryJson(16, m_now - 600));
        // Leaves room for a second upload to show itself, which would mean the one sent had not
        // covered all three changes.
        QTest::qWait(50);
        QCOMPARE(puts(), 1);
    }

    void aChangeDuringAnUploadMakesASecond()
    {
        auto sync = make();
        QSemaphore hold;
        // Set before the first change, so that the first upload is sure to stop at the semaphore.
        m_service->hold = &hold;
        QList<std::optional<AccountError>> answers;
        sync->setValue("textSize", 16);
        sync->requestWrite([&](const std::optional<AccountError> &error) { answers.append(error); });
        // Only when the first PUT has started is its content fixed. Changing the value earlier
        // would put 17 into the first upload and there would be no second.
        QTRY_COMPARE(m_service->putsStarted.load(), 1);
        sync->setValue("textSize", 17);
        sync->requestWrite([&](const std::optional<AccountError> &error) { answers.append(error); });
        hold.release();
        QTRY_COMPARE(m_service->putsStarted.load(), 2);
        // Delivers what the end of the first upload may have queued, so that an answer given too
        // early would show in the next line.
        QCoreApplication::processEvents();
        QVERIFY(answers.isEmpty()); // both wait for the last upload
        hold.release();
        QTRY_COMPARE(answers.size(), 2);
        QVERIFY(!answers[0] && !answers[1]);
        QCOMPARE(puts(), 2);
        QCOMPARE(held().value("textSize").toObject().value("value").toDouble(), 17.0);
        // The semaphore lives in this function, while the service stays in m_service after it.
        m_service->hold = nullptr;
    }

    void agreeingCopiesUploadNothing()
    {
        m_service->settings = {{"textSize", entryJson(16, 100)}};
        m_service->version = 4;
        auto sync = make();
        // Gives the device the same entry, value and time as the service. The false argument keeps
        // the merge from scheduling an upload.
        sync->mergeEntries({{"textSize", {QJsonValue(16), 100}}}, false);
        int changes = 0;
        sync->changeCallback = [&](const SettingsMap &) { ++changes; };
        QSignalSpy changed(sync.get(), &AccountSettingsSync::changed);
        bool answered = false;
        sync->connectAccount([&](const std::optional<AccountError> &error) {
            QVERIFY(!error);
            answered = true;
        });
        QTRY_VERIFY(answered);
        // Connecting reports itself once through the signal even though no entry changed.
        // changeCallback stays silent, as it is given entries that are to be applied.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changes, 0);
        QCOMPARE(m_service->putsStarted.load(), 0);
        // The version comes from the service's answer alone, so the next upload can name 4 without
        // having sent anything before.
        QCOMPARE(sync->version(), qint64(4));
    }

    // Entries of equal times: the greater value wins, whichever side holds it, as on the device
    // and in the repository's file.
    void aTieGoesToTheGreaterValue_data()
    {
        QTest::addColumn<QString>("here");
        QTest::addColumn<QString>("there");
        QTest::addColumn<int>("uploads");
        // "light" is the greater text in both rows. One upload is expected only when this device
        // holds it, since the service then lacks the winner.
        QTest::newRow("the service's wins") << "dark" << "light" << 0;
        QTest::newRow("this device's wins") << "light" << "dark" << 1;
    }
    void aTieGoesToTheGreaterValue()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(int, uploads);
        // "vimMode" is on the service only, so there is an incoming entry in both rows, and
        // changeCallback is called even when the tie goes to this device.
        m_service->settings = {{"appearance", entryJson(there, 500)}, {"vimMode", entryJson(true, 900)}};
        auto sync = make();
        sync->mergeEntries({{"appearance", {QJsonValue(here), 500}}}, false);
        SettingsMap told;
        sync->changeCallback = [&](const SettingsMap &entries) { told = entries; };
        bool answered = false;
        sync->connectAccount([&](const std::optional<AccountError> &error) {
            QVERIFY(!error);
            answered = true;
        });
        QTRY_VERIFY(answered);
        QCOMPARE(puts(), uploads); // the merged copy went up before the callback when the service lacked it
        QCOMPARE(held().value("appearance").toObject(), entryJson("light", 500));
        QCOMPARE(told.at("vimMode"), (SettingEntry{true, 900}));
        QCOMPARE(told.at("appearance"), (SettingEntry{"light", 500}));
        QCOMPARE(sync->entries().at("appearance"), (SettingEntry{"light", 500}));
    }

    // Two devices that changed a key in the same millisecond, each connecting in turn: they come to
    // hold the same entry as the service, and then connecting uploads nothing more.
    void tiedDevicesSettle()
    {
        // A settings file of its own makes the second instance a separate device. With a shared
        // file both would start from one stored copy.
        QSettings other(m_folder.filePath(QStringLiteral("other.ini")), QSettings::IniFormat);
        other.clear();
        auto first = make();
        auto second = make(other);
        first->mergeEntries({{"textSize", {QJsonValue(18), 387}}}, false);
        second->mergeEntries({{"textSize", {QJsonValue(20), 387}}}, false);
        const auto connect = [](AccountSettingsSync &sync) {
            bool answered = false;
            bool ok = false;
            sync.connectAccount([&](const std::optional<AccountError> &error) {
                ok = !error;
                answered = true;
            });
            return QTest::qWaitFor([&] { return answered; }, 20000) && ok;
        };
        // The first device uploads 18. The second finds 18 there, wins the tie with 20 and uploads
        // it. The first connects again and takes 20.
        QVERIFY(connect(*first));
        QVERIFY(connect(*second));
        QVERIFY(connect(*first));
        // The uploads up to here were needed to settle. The three rounds that follow must not add
        // to them.
        const int uploaded = puts();
        for (int round = 0; round < 3; ++round) {
            QVERIFY(connect(*first));
            QVERIFY(connect(*second));
        }
        QCOMPARE(puts(), uploaded);
        const SettingEntry winner{QJsonValue(20), 387};
        QCOMPARE(first->entries().at("textSize"), winner);
        QCOMPARE(second->entries().at("textSize"), winner);
        QCOMPARE(held().value("textSize").toObject(), entryJson(20, 387));
        QCOMPARE(first->version(), second->version());
        // Both instances go before the file is cleared, so that neither can store its copy in it
        // again. init() clears only settings.ini.
        second.reset();
        first.reset();
        other.clear();
    }

    void signOutDuringAnUpload()
    {
        auto sync = make();
        QSemaphore hold;
        m_service->hold = &hold;
        sync->setValue("textSize", 16);
        // The change is stored as soon as it is made, before an upload has finished, so it would
        // survive the program ending here.
        QVERIFY(m_settings->contains("account/settings"));
        std::optional<AccountError> answer;
        bool answered = false;
        sync->requestWrite([&](const std::optional<AccountError> &error) {
            answer = error;
            answered = true;
        });
        QTRY_COMPARE(m_service->putsStarted.load(), 1);
        QSignalSpy changed(sync.get(), &AccountSettingsSync::changed);
        // Called while the PUT is still held. Entries and stored copy go at once, without waiting
        // for the service.
        sync->reset();
        QCOMPARE(changed.size(), 1);
        QVERIFY(sync->entries().empty());
        QVERIFY(!m_settings->contains("account/settings"));
        hold.release();
        QTRY_VERIFY(answered);
        QVERIFY(answer);
        // The service accepts the released PUT, yet the waiting caller hears signedOut, because
        // the sign-in that the upload belonged to has ended.
        QCOMPARE(answer->code, int(AccountError::signedOut));
        QVERIFY(sync->entries().empty()); // the late answer is dropped
        QVERIFY(!m_settings->contains("account/settings"));
        m_service->hold = nullptr;
    }

    void aFailedUploadKeepsTheEntries()
    {
        auto sync = make();
        m_service->failStatus = 503;
        sync->setValue("textSize", 16);
        std::optional<AccountError> answer;
        sync->requestWrite([&](const std::optional<AccountError> &error) { answer = error; });
        QTRY_VERIFY(answer);
        // A 503 counts as the service being unreachable. The value stays in the copy, so the
        // second requestWrite sends it without another setValue.
        QCOMPARE(answer->code, int(AccountError::unreachable));
        QCOMPARE(sync->entries().at("textSize").value.toDouble(), 16.0);
        m_service->failStatus = 0;
        bool answered = false;
        sync->requestWrite([&](const std::optional<AccountError> &error) { answered = !error; });
        QTRY_VERIFY(answered);
        QCOMPARE(held().value("textSize").toObject().value("value").toDouble(), 16.0);
    }

    void theLibraryAndRefusedValues()
    {
        auto sync = make();
        QCOMPARE(sync->librarySetting().state, storage::AccountLibrary::absent);
        sync->setValue("library", dropbox("Notes/Work"));
        QCOMPARE(sync->librarySetting().state, storage::AccountLibrary::present);
        QCOMPARE(sync->librarySetting().location.path, QString("Notes/Work"));
        // The account forgets the library.
        sync->setValue("library", QJsonValue(QJsonValue::Null));
        QVERIFY(sync->entries().count("library"));
        QVERIFY(sync->entries().at("library").value.isNull());
        QCOMPARE(sync->librarySetting().state, storage::AccountLibrary::absent);

        QSignalSpy changed(sync.get(), &AccountSettingsSync::changed);
        // Four values that setValue refuses: a size of 30, an unknown "interface" value, a path
        // with a ".." step and a provider in the wrong case. None raises the signal, and only the
        // null "library" remains.
        sync->setValue("textSize", 30);
        sync->setValue("interface", "compact");
        sync->setValue("library", dropbox("Notes/../Work"));
        sync->setValue("library", QJsonObject{{"provider", "Dropbox"}, {"encrypted", false}});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(sync->entries().size(), size_t(1));

        // What the service holds passes through unchecked, and a broken library decides nothing.
        m_service->settings = {{"library", entryJson(QJsonObject{{"provider", "dropbox"}, {"encrypted", "false"}}, m_now + 10)},
                               {"futureKey", entryJson(1, 5)}};
        bool answered = false;
        sync->connectAccount([&](const std::optional<AccountError> &) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(sync->librarySetting().state, storage::AccountLibrary::unreadable);
        QVERIFY(sync->entries().count("futureKey"));
    }

    void mergeEntriesLeavesTheLibraryAlone()
    {
        auto sync = make();
        sync->setValue("library", dropbox("Notes"));
        QTimer *timer = timerOf(*sync);
        // setValue started the timer. It is stopped here so that the checks below show only what
        // mergeEntries does.
        timer->stop();
        const SettingEntry library = sync->entries().at("library");
        QSignalSpy changed(sync.get(), &AccountSettingsSync::changed);
        // The "library" entry is ignored despite its later time, and "9bad" is dropped because a
        // key may not begin with a digit. Only "textSize" is taken.
        sync->mergeEntries({{"library", {dropbox("Elsewhere"), m_now + 100000}},
                            {"textSize", {QJsonValue(17), 10}},
                            {"9bad", {QJsonValue(1), 10}}},
                           false);
        QCOMPARE(sync->entries().at("library"), library);
        QCOMPARE(sync->entries().at("textSize"), (SettingEntry{17, 10}));
        QVERIFY(!sync->entries().count("9bad"));
        QVERIFY(!timer->isActive());
        QCOMPARE(changed.size(), 0);
        // An older entry loses; a newer one is taken and scheduled.
        sync->mergeEntries({{"textSize", {QJsonValue(18), 5}}}, true);
        QCOMPARE(sync->entries().at("textSize"), (SettingEntry{17, 10}));
        QVERIFY(!timer->isActive());
        sync->mergeEntries({{"textSize", {QJsonValue(18), 11}}}, true);
        QCOMPARE(sync->entries().at("textSize"), (SettingEntry{18, 11}));
        QVERIFY(timer->isActive());
    }

    // The copy outlives the program: read back by a second instance and by Python's json.
    void theCopySurvivesARestart()
    {
        {
            auto sync = make();
            sync->setValue("textSize", 17.5);
            sync->setValue("library", dropbox("Notes"));
            sync->requestWrite();
            QTRY_COMPARE(puts(), 1);
            // The service counts the upload before its answer has reached the client. Without this
            // second wait the instance could go before it stored version 1.
            QTRY_COMPARE(sync->version(), qint64(1));
        }
        m_settings->sync();
        auto again = make();
        QCOMPARE(again->version(), qint64(1));
        QCOMPARE(again->entries().at("textSize").value.toDouble(), 17.5);
        QCOMPARE(again->librarySetting().location.path, QString("Notes"));

        const QByteArray stored = m_settings->value("account/settings").toByteArray();
        // The copy is kept as JSON bytes, not as a QVariant map, so that a program without Qt can
        // read it too.
        QCOMPARE(m_settings->value("account/settings").typeId(), QMetaType::QByteArray);
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import json, sys\n"
                           "v = json.loads(sys.stdin.buffer.read())\n"
                           "assert sorted(v) == ['settings', 'version'], sorted(v)\n"
                           "print(json.dumps(v, sort_keys=True))\n"),
            {}, stored);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        const QJsonObject read = QJsonDocument::fromJson(run.output).object();
        QCOMPARE(read.value("version").toInteger(), 1);
        // Python has parsed the copy and written it again, and the entries read from its output
        // must equal those of the restarted instance.
        QCOMPARE(storage::readSettingEntries(read.value("settings")), again->entries());
    }
};

VELM_TEST_GUILESS_MAIN(TestAccountSettingsSync)

#include "tst_accountsettingssync.moc"

} // namespace tst_accountsettingssync
