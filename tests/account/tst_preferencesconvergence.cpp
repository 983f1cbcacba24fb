// Two devices, each with its own preferences file and its own preferences bridge, share one
// repository folder (through the folder provider) and one account (a Python stand-in for the
// account service on 127.0.0.1 that keeps versions and, at random, answers an upload 409 as if
// another device came first or 503 as if it were busy). Seeded random preference changes on both,
// with clocks of the test's own, and passes, account connects and uploads in random order; then
// rounds with a calm service until nothing changes. Both devices, "settings.json" (read with
// Python's json) and the service's copy must then hold the same entries, each key the value of its
// latest change, and both devices' preferences must show them.
//
// VELMORA_SEED=<n> replays a run; the seed is printed.

#include "account/accountservice.h"
#include "account/client/accountsettingssync.h"
#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "preferences/preferences.h"
#include "storage/settingsdocument.h"
#include "storage/settingsfile.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/syncservice.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/pythonoracle.h"
#include "tests/sync/transport/httpfake.h"
#include "tests/testmain.h"

#include <QDir>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_preferencesconvergence {

using namespace velm;
using app::Preferences;
using app::PreferencesSync;
using storage::AccountError;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

const char *const accountScript = R"PY(
import json, random, sys, threading, os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
rng = random.Random(int(sys.argv[1]))
state = {"version": 0, "settings": {}, "p409": 0.2, "p503": 0.15, "refused": 0, "busy": 0}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            self.route(self.path, body)

    def route(self, path, body):
        if path == "/control":
            if self.command == "POST":
                state.update(json.loads(body))
            self.answer(200, state)
            return
        if not (self.headers.get("Authorization") or "").startswith("Bearer device-"):
            self.answer(401, {"error": "unauthorized"})
            return
        if path == "/acct/api/settings" and self.command == "GET":
            self.answer(200, {"version": state["version"], "settings": state["settings"]})
        elif path == "/acct/api/settings" and self.command == "PUT":
            roll = rng.random()
            if roll < state["p503"]:
                state["busy"] += 1
                self.answer(503, {"error": "busy"})
                return
            if roll < state["p503"] + state["p409"] or self.headers.get("If-Match") != '"%d"' % state["version"]:
                state["refused"] += 1
                self.answer(409, {"version": state["version"], "settings": state["settings"]})
                return
            state["settings"] = json.loads(body)["settings"]
            state["version"] += 1
            self.answer(200, {"version": state["version"]})
        else:
            self.answer(404, {"error": "not_found"})

    do_GET = do_POST = do_PUT = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write(json.dumps({"ready": True, "a": server.server_address[1]}) + "\n")
sys.stdout.flush()
sys.stdin.read()
os._exit(0)
)PY";

// A valid random value of a synced preference, as the settings pages would set it.
QVariant randomValue(QRandomGenerator &random, const QString &key)
{
    if (key == Preferences::appearance)
        return QStringList{"system", "light", "dark", "greenScreen"}.at(random.bounded(4));
    if (key == Preferences::noteSort)
        return QStringList{"updated", "created", "title"}.at(random.bounded(3));
    if (key == Preferences::pastedTodoLists)
        return QStringList{"ask", "makeTasks", "keepAsText"}.at(random.bounded(3));
    if (key == Preferences::textSize)
        return random.bounded(2) ? QVariant(13 + random.bounded(12)) : QVariant(13 + random.bounded(22) * 0.5);
    if (key == Preferences::lockAfter)
        return random.bounded(1441);
    if (key == Preferences::dateOnlyReminderMinutes)
        return random.bounded(1440);
    return bool(random.bounded(2));
}

struct Device {
    QString name;
    QString file;
    qint64 skew = 0;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<storage::SyncService> service;
    std::unique_ptr<PreferencesSync> bridge;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<storage::AccountSettingsSync> account;
    bool signedIn = false;
};

} // namespace

class TestPreferencesConvergence : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    testing::PythonServer m_server;
    std::shared_ptr<sync::NetworkTransport> m_transport = std::make_shared<sync::NetworkTransport>();
    QString m_root;
    std::unique_ptr<sync::FolderStorageProvider> m_repository;
    qint64 m_now = 1'700'000'000'000;
    std::vector<std::unique_ptr<Device>> m_devices;
    // Every change a device made, per key: the latest of them must win everywhere.
    std::map<QString, SettingEntry> m_latest;

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(m_server.ports.value("a").toInt())); }

    QJsonObject control(const QJsonObject &change = {})
    {
        sync::HttpRequest request(change.isEmpty() ? "GET" : "POST",
                                  QUrl(QStringLiteral("http://127.0.0.1:%1/control").arg(m_server.ports.value("a").toInt())),
                                  10000);
        request.body = QJsonDocument(change).toJson(QJsonDocument::Compact);
        QJsonObject answer;
        // The transport waits in an event loop of its own, which a worker thread gives it.
        std::unique_ptr<QThread> thread(QThread::create([&] { answer = QJsonDocument::fromJson(m_transport->send(request).body).object(); }));
        thread->start();
        thread->wait();
        return answer;
    }

    std::unique_ptr<Device> makeDevice(const QString &name, qint64 skew)
    {
        auto device = std::make_unique<Device>();
        device->name = name;
        device->skew = skew;
        device->file = m_folder.filePath(name + QStringLiteral(".ini"));
        device->preferences = std::make_unique<Preferences>(device->file);
        device->service = std::make_unique<storage::SyncService>(std::nullopt);
        Device *raw = device.get();
        device->bridge = std::make_unique<PreferencesSync>(device->service.get(), *device->preferences,
                                                           [this, raw] { return m_now + raw->skew; });
        device->settings = std::make_unique<QSettings>(device->file, QSettings::IniFormat);
        auto vault = std::make_shared<storage::MemoryAccountVault>();
        storage::AccountCredentials credentials;
        credentials.accessToken = QStringLiteral("device-") + name;
        credentials.refreshToken = QStringLiteral("unused");
        credentials.expiresAt = std::numeric_limits<qint64>::max() / 2;
        credentials.account = storage::AccountIdentity(QStringLiteral("acct-1"), QStringLiteral("Ada"), QString());
        vault->save(credentials);
        auto client = std::make_shared<storage::NativeAccountClient>(base(), vault, m_transport);
        device->account = std::make_unique<storage::AccountSettingsSync>(
            client, *device->settings, QStringLiteral("account/settings"), [this, raw] { return m_now + raw->skew; });
        // The uploads are started by the test; the timer only says one is due.
        device->account->writeDelay = 3600000;
        device->account->changeCallback = [raw](const SettingsMap &entries) { raw->bridge->applyAccountSettings(entries); };
        return device;
    }

    static QString randomKey(QRandomGenerator &random)
    {
        const QList<int> ids = storage::syncedSettingIds();
        return storage::syncedSettingKeys(ids.at(random.bounded(int(ids.size()))));
    }

    void change(QRandomGenerator &random, Device &device) { change(device, randomKey(random), random); }

    void change(Device &device, const QString &key, QRandomGenerator &random)
    {
        const QVariant value = randomValue(random, key);
        QVERIFY2(device.preferences->setValue(key, value), qPrintable(key));
        const auto found = device.bridge->document().entries().find(key);
        if (found == device.bridge->document().entries().end())
            return;
        const auto known = m_latest.find(key);
        if (known == m_latest.end() || storage::entryWins(found->second, known->second))
            m_latest[key] = found->second;
    }

    // What the sync service does with the link on a pass: the settings go along when the link is
    // due (forced, or a minute after the last time).
    bool pass(Device &device)
    {
        storage::SettingsSyncLink &link = device.bridge->link();
        if (!link.due(m_now + device.skew))
            return false;
        link.force = false;
        SettingsMap entries = link.document->entries();
        try {
            storage::syncSettingsFile(*m_repository, entries);
        } catch (const sync::StorageError &) {
            link.force = true;
            return false;
        }
        link.applyPulled(entries, m_now + device.skew);
        return true;
    }

    // Waits for an account call's answer; whether it went through.
    bool await(const std::function<void(storage::AccountSettingsSync::Done)> &call)
    {
        bool answered = false;
        bool ok = false;
        call([&](const std::optional<AccountError> &error) {
            answered = true;
            ok = !error;
        });
        if (!QTest::qWaitFor([&] { return answered; }, 20000))
            qFatal("an account call got no answer");
        return ok;
    }

    bool connect(Device &device)
    {
        if (!device.signedIn) {
            device.bridge->setAccountSync(device.account.get());
            device.signedIn = true;
        }
        return await([&](auto done) { device.account->connectAccount(done); });
    }

    // Uploads when one is due; whether an upload went through.
    bool upload(Device &device)
    {
        QTimer *due = device.account->findChild<QTimer *>();
        if (!device.signedIn || !due->isActive())
            return false;
        return await([&](auto done) { device.account->requestWrite(done); });
    }

    QByteArray fileBytes() const
    {
        QFile file(QDir(m_root).filePath(QStringLiteral("settings.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(QDir(m_folder.path()).mkpath("repository"));
        m_root = m_folder.filePath("repository");
        m_repository = std::make_unique<sync::FolderStorageProvider>(m_root);
    }

    void convergence()
    {
        // The printed seeds use all 32 bits: read as an int, half of them would replay as 0.
        bool replayed = false;
        const quint32 given = qEnvironmentVariable("VELMORA_SEED").toUInt(&replayed);
        QVERIFY2(replayed || !qEnvironmentVariableIsSet("VELMORA_SEED"), "VELMORA_SEED is not a 32-bit seed");
        const quint32 seed = replayed ? given : QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        const QString error = m_server.launch({QStringLiteral("-c"), QString::fromUtf8(accountScript), QString::number(seed)});
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_devices.push_back(makeDevice(QStringLiteral("a"), 0));
        m_devices.push_back(makeDevice(QStringLiteral("b"), 0));

        int passes = 0, connects = 0, uploads = 0, ties = 0;
        for (int step = 0; step < 400; ++step) {
            // Often the same millisecond: ties between the devices happen.
            m_now += random.bounded(3);
            Device &device = *m_devices.at(random.bounded(2));
            const int action = random.bounded(10);
            if (action < 4) {
                change(random, device);
            } else if (action < 5) {
                // Both devices change one preference in the same millisecond: the tie is broken the
                // same way everywhere.
                const QString key = randomKey(random);
                for (const auto &each : m_devices)
                    change(*each, key, random);
                const SettingsMap &a = m_devices[0]->bridge->document().entries();
                const SettingsMap &b = m_devices[1]->bridge->document().entries();
                if (a.count(key) && b.count(key) && a.at(key).updated == b.at(key).updated
                    && !json::equal(a.at(key).value, b.at(key).value))
                    ++ties;
            } else if (action < 7) {
                passes += pass(device);
            } else if (action < 8) {
                connects += connect(device);
            } else {
                uploads += upload(device);
            }
            if (QTest::currentTestFailed())
                return;
        }
        const QJsonObject busy = control({{"p409", 0}, {"p503", 0}});
        qInfo("random phase: %d passes, %d connects and %d uploads went through, %d ties; the service refused %d and "
              "was busy %d times",
              passes, connects, uploads, ties, busy.value("refused").toInt(), busy.value("busy").toInt());
        QVERIFY(busy.value("refused").toInt() > 0);
        QVERIFY(busy.value("busy").toInt() > 0);

        // Rounds until a whole round changes nothing anywhere.
        int rounds = 0;
        for (;; ++rounds) {
            QVERIFY2(rounds < 20, "the copies did not settle");
            const QByteArray fileBefore = fileBytes();
            const qint64 versionBefore = control().value("version").toInteger();
            std::vector<SettingsMap> before;
            for (const auto &device : m_devices)
                before.push_back(device->bridge->document().entries());
            for (const auto &device : m_devices) {
                m_now += 1000;
                pass(*device);
                QVERIFY(connect(*device));
                upload(*device);
            }
            bool same = fileBytes() == fileBefore && control().value("version").toInteger() == versionBefore;
            for (size_t i = 0; i < m_devices.size(); ++i)
                same = same && m_devices[i]->bridge->document().entries() == before[i];
            if (same)
                break;
        }
        qInfo("settled after %d rounds", rounds);

        // Every copy holds the latest change of every key.
        const SettingsMap expected(m_latest.begin(), m_latest.end());
        QVERIFY(!expected.empty());
        for (const auto &device : m_devices) {
            QCOMPARE(device->bridge->document().entries(), expected);
            QCOMPARE(storage::syncableSettings(device->account->entries()), expected);
            for (const auto &[key, entry] : expected) {
                const QVariant shown = device->preferences->value(key);
                QVERIFY2(json::equal(app::preferenceToJson(shown), entry.value),
                         qPrintable(device->name + ": " + key + " shows " + shown.toString()));
            }
        }
        const QJsonObject service = control();
        QCOMPARE(storage::readSettingEntries(service.value("settings")), expected);

        // "settings.json" as Python reads it.
        const testing::PythonRun file = testing::runPython(
            QStringLiteral("import json, sys\n"
                           "v = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                           "assert v['format'] == 'velmora-settings' and v['version'] == 1, v\n"
                           "print(json.dumps({'settings': v['settings']}))\n"),
            {QDir(m_root).filePath("settings.json")});
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(storage::readSettingEntries(QJsonDocument::fromJson(file.output).object().value("settings")), expected);

        // Each device's stored copies as Python reads them from the INI files' values.
        for (const auto &device : m_devices) {
            device->settings->sync();
            const QSettings stored(device->file, QSettings::IniFormat);
            const testing::PythonRun deviceCopy = testing::runPython(
                QStringLiteral("import json, sys\nv = json.loads(sys.stdin.buffer.read())\n"
                               "assert list(v) == ['settings'], v\nprint(json.dumps(v))\n"),
                {}, stored.value("settings.device").toString().toUtf8());
            QVERIFY2(deviceCopy.error.isEmpty(), qPrintable(deviceCopy.error));
            QCOMPARE(storage::readSettingEntries(QJsonDocument::fromJson(deviceCopy.output).object().value("settings")),
                     device->bridge->document().entries());
            const testing::PythonRun accountCopy = testing::runPython(
                QStringLiteral("import json, sys\nv = json.loads(sys.stdin.buffer.read())\n"
                               "assert sorted(v) == ['settings', 'version'], v\nprint(json.dumps(v))\n"),
                {}, stored.value("account/settings").toByteArray());
            QVERIFY2(accountCopy.error.isEmpty(), qPrintable(accountCopy.error));
            const QJsonObject read = QJsonDocument::fromJson(accountCopy.output).object();
            QCOMPARE(storage::readSettingEntries(read.value("settings")), device->account->entries());
            QCOMPARE(read.value("version").toInteger(), device->account->version());
        }
    }

    void cleanupTestCase()
    {
        // The accounts wait for their threads before the bridges they call back go.
        for (auto &device : m_devices)
            device->account.reset();
        m_devices.clear();
    }
};

VELM_TEST_GUILESS_MAIN(TestPreferencesConvergence)

#include "tst_preferencesconvergence.moc"

} // namespace tst_preferencesconvergence
