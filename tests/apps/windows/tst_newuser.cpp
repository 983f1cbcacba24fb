// A new user on a fresh machine, as the program is built by default: no account service. The real
// program starts with an empty home (no settings, no library, no keyring entries), without a route
// to any network where the test can take it away (unshare -n), and opens at the storage choice, not
// at an account's gate. "Use Local Storage" by mouse, a note typed with real keys, and the note is
// there after a restart. Then the same with the keyring locked and its unlock prompt left
// unanswered: the window comes at once, and the keyring's daemon is still there afterwards, also
// once a run that reads its sign-in from it has given up waiting.

#include "storage/credentials.h"
#include "tests/apps/windows/keptonfailure.h"
#include "tests/apps/windows/programdriver.h"
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace tst_newuser {

using namespace velm::testing::program;

// What the test stands for: the keys come from the user, the window from the program.
const QString noteTitle = QStringLiteral("Quokka first note");
const QString noteBody = QStringLiteral("typed by a new user");

// Whether the test can start the program without a network: root, or a user namespace.
bool canUnshareNetwork()
{
    return run(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}).exitCode == 0;
}

// The environment of a new user: a home of their own and nothing of Velmora's; the keyring's bus
// as the session bus (for the keyring and the screen reader's bus), the test's own display.
QProcessEnvironment newUser(const QString &display, const QString &home, const QByteArray &bus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "VELMORA_DATA_DIR",
                             "VELMORA_ACCOUNT_URL", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "VELMORA_SELF_TEST",
                             "XDG_SESSION_ID", "QT_LOGGING_RULES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(bus));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    // X11's keymap library hands strndup a buffer that is not NUL-terminated.
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    return env;
}

// The program's first visible window, as soon as there is one: its id and how long it took.
struct FirstWindow {
    QString id;
    QString title;
    qint64 ms = -1;
};

FirstWindow firstWindow(ProgramRun &program, const QElapsedTimer &since, int timeoutMs)
{
    FirstWindow first;
    const qint64 pid = program.velmora.processId();
    while (since.elapsed() < timeoutMs && program.velmora.state() == QProcess::Running) {
        const QStringList shown = windowsOf(pid);
        if (!shown.isEmpty()) {
            first.ms = since.elapsed();
            first.id = shown.constFirst();
            first.title = QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), first.id})
                                                .output)
                              .trimmed();
            return first;
        }
        QTest::qWait(20);
    }
    return first;
}

bool startAsNewUser(ProgramRun &program, const QProcessEnvironment &env, const QString &output, bool withoutNetwork)
{
    program.velmora.setProcessEnvironment(env);
    program.velmora.setProcessChannelMode(QProcess::MergedChannels);
    program.velmora.setStandardOutputFile(output, QIODevice::Append);
    // unshare runs the program in its place, so the process is the program's.
    if (withoutNetwork)
        program.velmora.start(QStringLiteral("unshare"), {QStringLiteral("-n"), programPath()});
    else
        program.velmora.start(programPath(), {});
    return program.velmora.waitForStarted();
}

// Ends the run as the desktop asks a program to end, and waits for it: a clean end, with nothing
// for the sanitizers to report.
bool endRun(ProgramRun &program)
{
    program.velmora.terminate();
    return program.velmora.waitForFinished(60000) && program.velmora.exitStatus() == QProcess::NormalExit &&
           program.velmora.exitCode() == 0;
}

// The process that holds the keyring's name on the bus, or 0. A daemon that went down would be
// started again by the bus for the next caller: the same process must still be there.
qint64 keyringDaemon(const QByteArray &address)
{
    const QString name = QStringLiteral("daemoncheck");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call << QStringLiteral("org.freedesktop.secrets");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus(name);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().constFirst().toLongLong();
}

bool stillThere(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

bool lockKeyring(const QByteArray &address)
{
    const QString name = QStringLiteral("keyringlock");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus(name);
    return reply.type() == QDBusMessage::ReplyMessage;
}

class TestNewUser : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    std::unique_ptr<velm::testing::XServer> server;
    velm::testing::KeyringSession keyring;
    QProcess atspi;
    bool withoutNetwork = false;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        const QString missing = missingTool({"xdotool", "sqlite3", "/usr/libexec/at-spi-bus-launcher"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The display first: the keyring's prompts are shown on it.
        server = std::make_unique<velm::testing::XServer>();
        QVERIFY2(server->running(), qPrintable(server->error()));
        QString error;
        QVERIFY2(startBuses(keyring, atspi, error), qPrintable(error));
        withoutNetwork = canUnshareNetwork();
        if (!withoutNetwork)
            qInfo("unshare -n isn't allowed here: the program runs with the machine's network");
        // A sign-in kept in the keyring, where a run given an account service over its own data
        // folder looks for it; written while the keyring is open.
        qputenv("VELMORA_DATA_DIR", lockedData().toUtf8());
        const QString target = velm::storage::credentialTarget(QStringLiteral("com.velmora.account"));
        qunsetenv("VELMORA_DATA_DIR");
        QVERIFY(velm::storage::writeCredential(target + QStringLiteral("/session"), QByteArrayLiteral("{}")));
        measureStartup();
    }

    void cleanupTestCase()
    {
        stopAccessibilityBus(atspi);
        server.reset();
    }

    void newUserReachesTheNotes()
    {
        const QString home = root.filePath(QStringLiteral("newuser/home"));
        QVERIFY(QDir().mkpath(home));
        const QString output = root.filePath(QStringLiteral("newuser/output.log"));
        const QProcessEnvironment env = newUser(server->display(), home, keyring.address);
        const velm::testing::KeptOnFailure kept(server->display(), {output});

        ProgramRun program;
        QElapsedTimer since;
        since.start();
        QVERIFY(startAsNewUser(program, env, output, withoutNetwork));
        const FirstWindow first = firstWindow(program, since, 60000);
        QVERIFY2(!first.id.isEmpty(), "no window");
        qInfo("first window \"%s\" after %lld ms", qPrintable(first.title), first.ms);
        // The storage choice, not an account's gate (whose window is titled "Velmora").
        QCOMPARE(first.title, QStringLiteral("Welcome to Velmora"));
        QString error;
        drive({step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Where should Velmora store your notes?"))),
               step(QStringLiteral("absent"), find(QStringLiteral("push button"), QStringLiteral("Sign In"))),
               step(QStringLiteral("absent"), find(QStringLiteral("push button"), QStringLiteral("Create Account"))),
               // The local card's button, then the page that says what local storage means.
               step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Use Local Storage"))),
               step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Store notes on this PC only"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Use Local Storage")))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no main window after the storage choice");

        QVERIFY(keys(window, {QStringLiteral("key:ctrl+n")}));
        QTest::qWait(800);
        QVERIFY(keys(window, {noteTitle, QStringLiteral("key:Return"), noteBody}));
        QTest::qWait(1500);
        QVERIFY2(endRun(program), "the program didn't end when asked");

        const QString library = QDir(home).filePath(QStringLiteral(".local/share/Velmora/velmora.sqlite3"));
        QVERIFY2(QFileInfo::exists(library), qPrintable(library));

        // Again: straight to the notes, the note there.
        ProgramRun again;
        QVERIFY(startAsNewUser(again, env, output, withoutNetwork));
        const QString reopened = waitForWindow();
        QVERIFY2(!reopened.isEmpty(), "no main window at the second start");
        drive({step(QStringLiteral("read"), find(QStringLiteral("list item"), noteTitle, QStringLiteral("prefix")))}, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(endRun(again), "the program didn't end when asked");
        const Run stored = run(QStringLiteral("sqlite3"),
                               {library, QStringLiteral("SELECT title || '|' || snippet FROM notes WHERE deleted_at IS NULL;")});
        QCOMPARE(stored.exitCode, 0);
        QVERIFY2(stored.output.contains((noteTitle + u'|').toUtf8()), stored.output.constData());
        QVERIFY2(stored.output.contains(noteBody.toUtf8()), stored.output.constData());
    }

    // The keyring locked, and its unlock prompt left to nobody: the window doesn't wait for it,
    // and the daemon isn't taken down, by this copy without an account service nor by a run given
    // one, which reads its sign-in from the keyring and gives up waiting after a while.
    void lockedKeyringWithNobodyAtThePrompt_data()
    {
        QTest::addColumn<bool>("accountService");
        QTest::newRow("no account service") << false;
        QTest::newRow("an account service") << true;
    }
    void lockedKeyringWithNobodyAtThePrompt()
    {
        QFETCH(bool, accountService);
        const QString base = QFileInfo(lockedData()).path() + QStringLiteral("-%1").arg(int(accountService));
        const QString home = QDir(base).filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        const QString output = QDir(base).filePath(QStringLiteral("output.log"));
        QProcessEnvironment env = newUser(server->display(), home, keyring.address);
        if (accountService) {
            // A test run's account service, at a loopback address nothing listens on; its data
            // folder is the one whose sign-in the keyring holds.
            env.insert(QStringLiteral("VELMORA_DATA_DIR"), lockedData());
            env.insert(QStringLiteral("VELMORA_ACCOUNT_URL"), QStringLiteral("http://127.0.0.1:9/acct/"));
        }
        QVERIFY2(lockKeyring(keyring.address), "the keyring wasn't locked");
        const qint64 daemon = keyringDaemon(keyring.address);
        QVERIFY(daemon > 0);
        const velm::testing::KeptOnFailure kept(server->display(), {output});

        ProgramRun program;
        QElapsedTimer since;
        since.start();
        QVERIFY(startAsNewUser(program, env, output, withoutNetwork));
        const FirstWindow first = firstWindow(program, since, 60000);
        QVERIFY2(!first.id.isEmpty(), "no window");
        qInfo("first window \"%s\" after %lld ms", qPrintable(first.title), first.ms);
        QVERIFY2(first.ms < 2000 + baseline, qPrintable(QStringLiteral("%1 ms, %2 ms unlocked").arg(first.ms).arg(baseline)));
        QCOMPARE(first.title, QStringLiteral("Welcome to Velmora"));
        if (accountService) {
            // The program did ask the keyring: its prompt is up, and nobody answers it. The run
            // stops waiting for it after the keyring's 30 s, and the prompt stays.
            QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(QStringLiteral("[Uu]nlock")).isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(logHolds(output, "ACCOUNT_SIGN_IN_UNREADABLE") || !stillThere(daemon), 60000);
            QVERIFY2(stillThere(daemon), "the keyring's daemon went down");
            QVERIFY(logHolds(output, "ACCOUNT_SIGN_IN_UNREADABLE"));
        }
        QTest::qWait(500);
        QVERIFY2(stillThere(daemon) && keyringDaemon(keyring.address) == daemon, "the keyring's daemon went down");
        QVERIFY2(endRun(program), "the program didn't end when asked");
        QTest::qWait(500);
        QVERIFY2(stillThere(daemon) && keyringDaemon(keyring.address) == daemon, "the keyring's daemon went down");
    }

private:
    QString lockedData() const { return root.filePath(QStringLiteral("locked/data")); }

    // How long the program takes to its first window here with the keyring open (the sanitizers
    // make it slow): the 2 s of a locked keyring come on top of it.
    void measureStartup()
    {
        const QString home = root.filePath(QStringLiteral("baseline/home"));
        QVERIFY(QDir().mkpath(home));
        ProgramRun program;
        QElapsedTimer since;
        since.start();
        QVERIFY(startAsNewUser(program, newUser(server->display(), home, keyring.address),
                               root.filePath(QStringLiteral("baseline/output.log")), withoutNetwork));
        baseline = firstWindow(program, since, 60000).ms;
        QVERIFY2(baseline >= 0, "no window");
        QVERIFY(endRun(program));
        qInfo("the program's first window comes after %lld ms with the keyring open", baseline);
    }

    static bool logHolds(const QString &output, const char *word)
    {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(word);
    }

    qint64 baseline = -1;
};

} // namespace tst_newuser

VELM_TEST_MAIN(tst_newuser::TestNewUser)
#include "tst_newuser.moc"
