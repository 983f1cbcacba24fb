// The preferences and the device copy of the synced settings: the first run, values set before the
// copy existed, values changed while it was not looking, times that always rise, passes that
// change nothing, numbers as the preferences take them, and the account attached after the fact.
// Each device here keeps its preferences in an INI file of its own; passes are driven by hand as
// the sync service drives them.

#include "account/accountservice.h"
#include "account/client/accountsettingssync.h"
#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "preferences/preferences.h"
#include "storage/settingsdocument.h"
#include "sync/service/syncservice.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace tst_preferencessync {

using namespace velm;
using app::Preferences;
using app::PreferencesSync;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

// An account service that must not be asked anything.
class SilentService : public sync::HttpTransport {
public:
    sync::HttpResponse send(const sync::HttpRequest &) override
    {
        ++calls;
        return {};
    }
    std::atomic<int> calls = 0;
};

} // namespace

class TestPreferencesSync : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_file;
    qint64 m_now = 1'700'000'000'000;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<storage::SyncService> m_service;

    std::unique_ptr<PreferencesSync> start()
    {
        return std::make_unique<PreferencesSync>(m_service.get(), *m_preferences, [this] { return m_now; });
    }

    // What a pass that found these entries in "settings.json" hands back.
    static void pass(PreferencesSync &bridge, const SettingsMap &remote, qint64 now)
    {
        SettingsMap entries = bridge.document().entries();
        for (const auto &[key, entry] : remote)
            entries[key] = entry; // what the merge with the file gave, as far as this test cares
        bridge.link().applyPulled(entries, now);
    }

    QVariant stored(const QString &key) { return QSettings(m_file, QSettings::IniFormat).value(key); }

private slots:
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_file = m_folder.filePath(QStringLiteral("device-%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(m_file);
        m_preferences = std::make_unique<Preferences>(m_file);
        m_service = std::make_unique<storage::SyncService>(std::nullopt);
    }

    void cleanup()
    {
        m_service.reset();
        m_preferences.reset();
    }

    void firstRunWithNothingStored()
    {
        auto bridge = start();
        QCOMPARE(stored("settings.device").typeId(), QMetaType::QString);
        QCOMPARE(stored("settings.device").toString(), QStringLiteral(R"({"settings":{}})"));
        QVERIFY(bridge->document().isStored());
        QCOMPARE(m_service->settingsLink, &bridge->link());
        QVERIFY(bridge->link().force);
        QVERIFY(bridge->link().due(m_now));
        bridge.reset();
        QCOMPARE(m_service->settingsLink, nullptr);
    }

    // A size set on this device before its first exchange is kept at time 0: a real change from
    // elsewhere wins over it at once.
    void aValueSetBeforeTheFirstExchangeIsSeeded()
    {
        QVERIFY(m_preferences->setValue(Preferences::textSize, 18));
        auto bridge = start();
        QCOMPARE(bridge->document().entries().at("textSize"), (SettingEntry{18, 0}));
        pass(*bridge, {{"textSize", {QJsonValue(20), 5}}}, m_now);
        QCOMPARE(m_preferences->value(Preferences::textSize), QVariant(20));
    }

    void aPreferenceChangedWhileTheCopyWasNotLooking()
    {
        {
            auto bridge = start();
            QVERIFY(m_preferences->setValue(Preferences::textSize, 16));
            QCOMPARE(bridge->document().entries().at("textSize"), (SettingEntry{16, m_now}));
        }
        // The copy stays as it was while the preference changes behind its back.
        QSettings(m_file, QSettings::IniFormat).setValue("settings/textSize", 19);
        m_now += 5000;
        auto bridge = start();
        QCOMPARE(bridge->document().entries().at("textSize"), (SettingEntry{19, m_now}));
        // A preference never set here, and one equal to the copy, stay as they are.
        QVERIFY(!bridge->document().entries().count("appearance"));
    }

    void timesRiseEvenWithinOneSecond()
    {
        auto bridge = start();
        bridge->link().force = false;
        QList<qint64> times;
        for (const int size : {16, 15, 16, 15}) {
            m_now += 100;
            QVERIFY(m_preferences->setValue(Preferences::textSize, size));
            times << bridge->document().entries().at("textSize").updated;
            QVERIFY(bridge->link().force);
            bridge->link().force = false;
        }
        // A clock that stands still still gives rising times.
        const qint64 frozen = m_now;
        QVERIFY(m_preferences->setValue(Preferences::textSize, 16));
        times << bridge->document().entries().at("textSize").updated;
        QVERIFY(m_preferences->setValue(Preferences::textSize, 15));
        times << bridge->document().entries().at("textSize").updated;
        QCOMPARE(m_now, frozen);
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] > times[i - 1], qPrintable(QString::number(i)));
        // An equal value changes nothing.
        bridge->link().force = false;
        QVERIFY(m_preferences->setValue(Preferences::textSize, 15));
        QCOMPARE(bridge->document().entries().at("textSize").updated, times.last());
        QVERIFY(!bridge->link().force);
    }

    void anEqualPassChangesNothing()
    {
        auto bridge = start();
        QVERIFY(m_preferences->setValue(Preferences::appearance, QStringLiteral("dark")));
        bridge->link().force = false;
        QSignalSpy preferenceChanges(m_preferences.get(), &Preferences::changed);
        int applied = 0;
        const auto original = bridge->link().onApplied;
        bridge->link().onApplied = [&](const QStringList &keys) {
            ++applied;
            original(keys);
        };
        const QString before = stored("settings.device").toString();
        bridge->link().applyPulled(bridge->document().entries(), m_now + 1);
        QCOMPARE(applied, 0);
        QCOMPARE(preferenceChanges.size(), 0);
        QCOMPARE(bridge->link().last, std::optional<qint64>(m_now + 1));
        QVERIFY(!bridge->link().due(m_now + 1));
        QVERIFY(bridge->link().due(m_now + 1 + 60000));
        QCOMPARE(stored("settings.device").toString(), before);
    }

    void numbersAsThePreferencesTakeThem()
    {
        auto bridge = start();
        pass(*bridge, {{"textSize", {QJsonValue(17.5), m_now}}}, m_now);
        QCOMPARE(m_preferences->value(Preferences::textSize).typeId(), QMetaType::Double);
        QCOMPARE(m_preferences->value(Preferences::textSize).toDouble(), 17.5);
        // Read again from the file, as the next start does.
        QCOMPARE(Preferences(m_file).value(Preferences::textSize).toDouble(), 17.5);
        pass(*bridge, {{"textSize", {QJsonValue(18.0), m_now + 1}}}, m_now);
        QCOMPARE(m_preferences->value(Preferences::textSize).typeId(), QMetaType::Int);
        QCOMPARE(m_preferences->value(Preferences::textSize), QVariant(18));
        // Nothing echoes: the write from the pass left the entry as the pass gave it.
        QCOMPARE(bridge->document().entries().at("textSize"), (SettingEntry{18.0, m_now + 1}));
    }

    // Values the rules refuse travel on with the copy but never reach the preferences.
    void refusedValuesNeverReachThePreferences()
    {
        auto bridge = start();
        QSignalSpy preferenceChanges(m_preferences.get(), &Preferences::changed);
        pass(*bridge,
             {{"textSize", {QJsonValue(30), m_now}},
              {"appearance", {QJsonValue("purple"), m_now}},
              {"vimMode", {QJsonValue("yes"), m_now}},
              {"interface", {QJsonValue("compact"), m_now}},
              {"otherDevicesKey", {QJsonValue(1), m_now}}},
             m_now);
        QCOMPARE(preferenceChanges.size(), 0);
        QCOMPARE(m_preferences->value(Preferences::textSize), QVariant(15));
        QCOMPARE(bridge->document().entries().at("textSize").value.toDouble(), 30.0);
        QVERIFY(!bridge->document().value(1));
        QVERIFY(bridge->document().entries().count("otherDevicesKey"));
        QVERIFY(!bridge->document().entries().count("interface")); // device-only never syncs
        // This device's own change of the refused preference wins over it.
        m_now += 10;
        QVERIFY(m_preferences->setValue(Preferences::textSize, 16));
        QCOMPARE(bridge->document().entries().at("textSize"), (SettingEntry{16, m_now}));
    }

    void theAccountSideBothWays()
    {
        const auto silent = std::make_shared<SilentService>();
        auto client = std::make_shared<storage::NativeAccountClient>(QUrl("http://127.0.0.1:9/"),
                                                                     std::make_shared<storage::MemoryAccountVault>(), silent);
        QSettings settings(m_file, QSettings::IniFormat);
        storage::AccountSettingsSync account(client, settings, QStringLiteral("account/settings"), [this] { return m_now; });
        QTimer *upload = account.findChild<QTimer *>();
        account.mergeEntries({{"vimMode", {QJsonValue(true), m_now - 50}},
                             {"futureKey", {QJsonValue(2), 3}},
                             {"tasks.sort", {QJsonValue(1), 3}}},
                            false);
        auto bridge = start();

        // No account yet: changes still reach the link.
        bridge->link().force = false;
        m_now += 100;
        QVERIFY(m_preferences->setValue(Preferences::appearance, QStringLiteral("dark")));
        QVERIFY(bridge->link().force);

        // Sign-in: the account's entries come in, the device's go out with the next upload only.
        bridge->link().force = false;
        bridge->setAccountSync(&account);
        QCOMPARE(m_preferences->value(Preferences::vimMode), QVariant(true));
        QVERIFY(bridge->link().force);
        QCOMPARE(account.entries().at("appearance"), (SettingEntry{"dark", m_now}));
        QVERIFY(!upload->isActive());
        // A key of a newer version travels on; a device-only one stays in the account.
        QVERIFY(bridge->document().entries().count("futureKey"));
        QVERIFY(!bridge->document().entries().count("tasks.sort"));

        // A change here goes to the account 800 ms later.
        m_now += 100;
        QVERIFY(m_preferences->setValue(Preferences::noteSort, QStringLiteral("title")));
        QCOMPARE(account.entries().at("noteSort"), (SettingEntry{"title", m_now}));
        QVERIFY(upload->isActive());
        QCOMPARE(upload->interval(), 800);
        upload->stop();

        // A pass's changes go to the account too.
        pass(*bridge, {{"lockAfter", {QJsonValue(30), m_now + 5}}}, m_now);
        QCOMPARE(m_preferences->value(Preferences::lockAfter), QVariant(30));
        QCOMPARE(account.entries().at("lockAfter"), (SettingEntry{30, m_now + 5}));
        QVERIFY(upload->isActive());
        upload->stop();

        // The account's own change reaches the preferences and forces a pass; nothing echoes back.
        bridge->link().force = false;
        bridge->applyAccountSettings({{"sortAscending", {QJsonValue(true), m_now + 9}}});
        QCOMPARE(m_preferences->value(Preferences::sortAscending), QVariant(true));
        QCOMPARE(bridge->document().entries().at("sortAscending"), (SettingEntry{true, m_now + 9}));
        QVERIFY(bridge->link().force);
        QVERIFY(!upload->isActive());

        // Signed out: nothing more goes to the account.
        bridge->detachAccountSync();
        m_now += 100;
        QVERIFY(m_preferences->setValue(Preferences::noteSort, QStringLiteral("created")));
        QCOMPARE(account.entries().at("noteSort").value.toString(), QStringLiteral("title"));
        QCOMPARE(silent->calls.load(), 0);
    }

    // The device copy as stored reads with Python's json as {"settings": …} equal to the copy.
    void theStoredFormReadsWithPython()
    {
        auto bridge = start();
        QVERIFY(m_preferences->setValue(Preferences::textSize, 17.5));
        QVERIFY(m_preferences->setValue(Preferences::appearance, QStringLiteral("greenScreen")));
        pass(*bridge, {{"labs.paperNotesV065", {QJsonValue(true), 7}}}, m_now);
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import json, sys\n"
                           "v = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                           "assert list(v) == ['settings'], list(v)\n"
                           "print(json.dumps(v))\n"),
            {}, stored("settings.device").toString().toUtf8());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        const QJsonObject read = QJsonDocument::fromJson(run.output).object();
        QCOMPARE(storage::readSettingEntries(read.value("settings")), bridge->document().entries());
        QCOMPARE(bridge->document().entries().size(), size_t(3));
    }
};

VELM_TEST_GUILESS_MAIN(TestPreferencesSync)

#include "tst_preferencessync.moc"

} // namespace tst_preferencessync
