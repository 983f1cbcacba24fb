// The encrypted library end to end: the real program on an X server of its own, logind played by
// python3-dbusmock on a private system bus. Unlocked through its lock screen, it locks when the
// session locks or the machine goes to sleep, writes what was just typed, empties its temporary
// folder and the clipboard, and starts again into the lock screen; signals from anyone but logind,
// or for another session, do nothing. No secret reaches the logs, the data or the settings.
#include "store/workingcopy/workingcopy.h"
#include "tests/apps/windows/answeredaccount.h"
#include "tests/apps/windows/keptonfailure.h"
#include "tests/apps/windows/xwindows.h"
#include "tests/testmain.h"
#include "windowtestbed.h"
#include "tests/vault/vaultfixture.h"
#include "tests/xserver.h"
#include "vault/crypto/keymanager.h"
#include "vault/migration.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace tst_vaultlock {

namespace vt = velm::vault::testing;

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELMORA_PROGRAM_FROM_TESTS));
}

using namespace velm::testing::xwindows;

class TestVaultLock : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QProcess bus;
    QProcess logind;
    QString busAddress;
    std::optional<QDBusConnection> system;
    int folders = 0;

    QProcessEnvironment environment(const QString &folder) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_DATA_DIR"), folder);
        velm::app::testbed::chooseThisPc(folder);
        // Settings of their own: the vault is the same in every folder, and a pin left by an earlier
        // run would rightly report this one as put back to an older state.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder(folder));
        env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("c1"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("VELMORA_SELF_TEST"));
        // X11's keymap library hands strndup a buffer that is not NUL-terminated, as in the other
        // tests on an X server of their own.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        return env;
    }

    QString configFolder(const QString &folder) const
    {
        return root.filePath(QStringLiteral("config-") + QFileInfo(folder).fileName());
    }

    QDBusMessage::MessageType call(const QString &path, const QString &interface, const QString &method,
                                   const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kLogind, path, interface, method);
        message.setArguments(arguments);
        return system->call(message, QDBus::Block, 5000).type();
    }

    static QString clipboardText()
    {
        const Run out = run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                       QStringLiteral("clipboard")});
        return out.exitCode == 0 ? QString::fromUtf8(out.output) : QString();
    }
    // What the vault holds now, read with its keys as another process would after this one ended.
    static QByteArray vaultImage(const QString &folder)
    {
        velm::vault::VaultPins pins(nullptr);
        velm::vault::OpenedVault opened = vt::openDataVault(folder, vt::vaultWithSlots().keys, pins);
        return opened.workingCopy->snapshot();
    }
    QString newFolder()
    {
        const QString folder = root.filePath(QStringLiteral("data%1").arg(++folders));
        vt::makePlainLibrary(folder, QStringLiteral("quoll"), 1, 0);
        velm::testing::answerAccountQuestion(configFolder(folder));
        const velm::crypto::keymanager::Created &vault = vt::vaultWithSlots();
        vt::encryptDataFolder(folder, vault.manifest, vault.keys);
        return folder;
    }
    // Starts the program and unlocks it with the passphrase; the main window's id.
    QString startAndUnlock(QProcess &velmora, const QString &folder)
    {
        velmora.setProcessEnvironment(environment(folder));
        // Kept in a file (the restarted program writes there too), searched for secrets later.
        velmora.setProcessChannelMode(QProcess::MergedChannels);
        velmora.setStandardOutputFile(root.filePath(QStringLiteral("output-%1.log").arg(folders)), QIODevice::Append);
        velmora.start(programPath(), {});
        if (!velmora.waitForStarted())
            return {};
        const QString lockScreen = waitForWindow();
        if (lockScreen.isEmpty() || !keys(lockScreen, {vt::fixturePassphrase(), QStringLiteral("key:Return")}))
            return {};
        return waitForWindow({lockScreen});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        for (const char *tool : {"xdotool", "xclip", "dbus-daemon"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        busAddress = QString::fromLatin1(bus.readLine().trimmed());
        system = QDBusConnection::connectToBus(busAddress, QStringLiteral("vaultlock-system"));
        QVERIFY(system->isConnected());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        logind.setProcessEnvironment(env);
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                          QStringLiteral("--system"), QStringLiteral("--template"),
                                                          QStringLiteral("logind")});
        QVERIFY2(logind.waitForStarted(), "python3-dbusmock is missing");
        QTRY_VERIFY_WITH_TIMEOUT(system->interface()->isServiceRegistered(kLogind).value(), 10000);
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2")})
            QCOMPARE(call(QStringLiteral("/org/freedesktop/login1"), kMock, QStringLiteral("AddSession"),
                          {id, QStringLiteral("seat0"), 1000u, QStringLiteral("someone"), true}),
                     QDBusMessage::ReplyMessage);
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
    }

    void cleanupTestCase()
    {
        logind.kill();
        logind.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }

    void locksWhenAway_data()
    {
        QTest::addColumn<bool>("sleep");
        QTest::newRow("the session locks") << false;
        QTest::newRow("the machine goes to sleep") << true;
    }
    void locksWhenAway()
    {
        QFETCH(bool, sleep);
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString folder = newFolder();
        const QString leftOver = root.filePath(QStringLiteral("tmp/Velmora/opened/attachment.pdf"));
        QDir().mkpath(QFileInfo(leftOver).absolutePath());
        QFile(leftOver).open(QIODevice::WriteOnly);

        QProcess velmora;
        // Looks before the program ends with velmora.
        const velm::testing::KeptOnFailure kept(server.display(), {root.filePath(QStringLiteral("output-%1.log").arg(folders))});
        const QString window = startAndUnlock(velmora, folder);
        QVERIFY2(!window.isEmpty(), "the lock screen didn't open the notes");
        const QString copied = QStringLiteral("Wombat alpha %1").arg(sleep ? QStringLiteral("sleeps") : QStringLiteral("locks"));
        QVERIFY(keys(window, {QStringLiteral("key:ctrl+n")}));
        // On a busy machine the new note's editor may take its focus after the first keys went in;
        // typing again over everything selected leaves the note with the words once.
        for (int attempt = 0; attempt < 4 && clipboardText() != copied; ++attempt) {
            QTest::qWait(500);
            QVERIFY(keys(window, {QStringLiteral("key:ctrl+a"), copied, QStringLiteral("key:ctrl+a"),
                                  QStringLiteral("key:ctrl+c")}));
            QTest::qWaitFor([&] { return clipboardText() == copied; }, 5000);
        }
        QCOMPARE(clipboardText(), copied);

        // Neither a signal of another session nor one sent by anyone but logind locks.
        QCOMPARE(call(QStringLiteral("/org/freedesktop/login1/session/c2"), kSession, QStringLiteral("Lock")),
                 QDBusMessage::ReplyMessage);
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/c1"), kSession,
                                                         QStringLiteral("Lock"));
        system->send(forged);
        QDBusMessage forgedSleep = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        forgedSleep << true;
        system->send(forgedSleep);
        QTest::qWait(300);
        QCOMPARE(velmora.state(), QProcess::Running);

        // Locked before the editor's own save would have run.
        QVERIFY(keys(window, {QStringLiteral("key:End"), QStringLiteral(" beta")}));
        if (sleep) {
            QCOMPARE(call(QStringLiteral("/org/freedesktop/login1"), kMock, QStringLiteral("EmitSignal"),
                          {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                           QStringLiteral("b"), QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(true))})}),
                     QDBusMessage::ReplyMessage);
        } else {
            QCOMPARE(call(QStringLiteral("/org/freedesktop/login1/session/c1"), kSession, QStringLiteral("Lock")),
                     QDBusMessage::ReplyMessage);
        }
        QVERIFY(velmora.waitForFinished(30000));
        QCOMPARE(velmora.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velmora.exitCode(), 0);

        // The program came back as a new process, showing the lock screen.
        const QString lockScreen = waitForWindow();
        QVERIFY2(!lockScreen.isEmpty(), "no lock screen after the lock");
        const Run pid = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), lockScreen});
        const qint64 relaunched = QString::fromLatin1(pid.output).trimmed().toLongLong();
        QVERIFY(relaunched > 0);
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("tmp/Velmora"))));
        QVERIFY(clipboardText() != copied);

        // Unlocked again, this time with the recovery key; then the program ends.
        const QString recovery = vt::vaultWithSlots().recoveryKey.toString();
        QVERIFY(keys(lockScreen, {QStringLiteral("key:Tab"), QStringLiteral("key:space"), recovery,
                                  QStringLiteral("key:Return")}));
        QVERIFY2(!waitForWindow({lockScreen}).isEmpty(), "the recovery key didn't open the notes");
        ::kill(pid_t(relaunched), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(relaunched), 0) != 0, 20000);

        QVERIFY(vaultImage(folder).contains((copied + QStringLiteral(" beta")).toUtf8()));
        QFile output(root.filePath(QStringLiteral("output-%1.log").arg(folders)));
        QVERIFY(output.open(QIODevice::ReadOnly));
        checkNoSecretsLeft(folder, output.readAll());
    }

    void killedAfterTheSave()
    {
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString folder = newFolder();
        QProcess velmora;
        // Looks before the program ends with velmora.
        const velm::testing::KeptOnFailure kept(server.display(), {root.filePath(QStringLiteral("output-%1.log").arg(folders))});
        const QString window = startAndUnlock(velmora, folder);
        QVERIFY2(!window.isEmpty(), "the lock screen didn't open the notes");
        // The editor saves 400 ms after the last key, and the journal has the words once that
        // commit ran; on a busy machine the keys themselves may take seconds to go in. The kill
        // comes once the vault folder, written to since the typing, has been still for a while.
        const auto vaultFiles = [&folder] {
            QStringList state;
            QDirIterator it(folder + QStringLiteral("/vault"), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                state << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()) + QLatin1Char(' ') +
                             QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
            }
            state.sort();
            return state;
        };
        const QStringList before = vaultFiles();
        QVERIFY(keys(window, {QStringLiteral("key:ctrl+n")}));
        QTest::qWait(500);
        QVERIFY(keys(window, {QStringLiteral("Numbat gamma")}));
        QElapsedTimer still;
        still.start();
        QStringList last = before;
        QElapsedTimer waited;
        waited.start();
        while (last == before || still.elapsed() < 2500) {
            QVERIFY2(waited.elapsed() < 60000, "the vault folder was never still after the typing");
            QTest::qWait(100);
            const QStringList now = vaultFiles();
            if (now != last) {
                last = now;
                still.restart();
            }
        }
        ::kill(pid_t(velmora.processId()), SIGKILL);
        velmora.waitForFinished();
        QVERIFY(vaultImage(folder).contains("Numbat gamma"));
    }

private:
    void checkNoSecretsLeft(const QString &folder, const QByteArray &logged)
    {
        const velm::crypto::keymanager::Created &vault = vt::vaultWithSlots();
        const QList<QByteArray> secrets{vt::fixturePassphrase().toUtf8(), vault.recoveryKey.toString().toUtf8(),
                                        vault.keys.root.toByteArray().toHex(),
                                        vault.keys.root.toByteArray().toHex().toUpper()};
        QVERIFY(!logged.isEmpty());
        for (const QByteArray &secret : secrets)
            QVERIFY2(!logged.contains(secret), "a secret was logged");
        for (const QString &place : {folder, root.filePath(QStringLiteral("tmp")), configFolder(folder)}) {
            for (QDirIterator it(place, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
                QFile file(it.next());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                for (const QByteArray &secret : secrets)
                    QVERIFY2(!bytes.contains(secret), qPrintable(file.fileName()));
            }
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestVaultLock)

#include "tst_vaultlock.moc"

} // namespace tst_vaultlock
