// High-Risk Security Mode end to end, as a new user meets it: the real program on an X server of its
// own, a keyring and a key folder of the test's own. Settings › Labs sets the mode up with a random
// PIN, learned from the set-up dialog and typed again, and a second random PIN that destroys the
// private notes; Velmora starts again at the PIN screen. A wrong PIN is refused, the private one
// opens the notes, every window is titled "Velmora" even after a note was given a title, and
// minimising the window locks. In the next launch the second PIN opens the other notes, whose
// Privacy & Security tab shows only Encryption. Turned off again with the private PIN, the library
// is as it was, and nothing of it lay in the clear while the mode was on. The controls are found over
// AT-SPI, as a screen reader finds them, by atspi_driver.py; keys and clicks go through xdotool.
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "tests/apps/windows/answeredaccount.h"
#include "tests/apps/windows/keptonfailure.h"
#include "tests/apps/windows/programdriver.h"
#include "tests/apps/windows/xwindows.h"
#include "tests/keyringsession.h"
#include "tests/testmain.h"
#include "windowtestbed.h"
#include "tests/vault/vaultfixture.h"
#include "tests/xserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace tst_highriskflow {

namespace vt = velm::vault::testing;

namespace helpers {

using namespace velm::testing::program;

// What xprop reads as the window's two titles, "WM_NAME|_NET_WM_NAME".
QString titles(const QString &window)
{
    const Run out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_NAME"),
                                                  QStringLiteral("_NET_WM_NAME")});
    QStringList names;
    static const QRegularExpression value(QStringLiteral("= \"(.*)\"$"));
    for (const QString &line : QString::fromUtf8(out.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = value.match(line);
        names << (match.hasMatch() ? match.captured(1) : line);
    }
    return names.join(QLatin1Char('|'));
}

// A window manager iconifies a window by unmapping it and marking it iconic; there is none on the
// test's X server, so the test does its part.
const char *const iconify = R"PY(
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
state = x.XInternAtom(display, b"WM_STATE", 0)
data = (ctypes.c_long * 2)(3, 0)
x.XChangeProperty(display, window, state, state, 32, 0, data, 2)
x.XUnmapWindow(display, window)
x.XCloseDisplay(display)
)PY";

// Everything the desktop keyring holds under Velmora's schema, secrets included, as secret-tool
// lists it.
QByteArray keyringListing()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"),
                                               QStringLiteral("xdg:schema"), QStringLiteral("com.velmora.Credential")});
    if (!tool.waitForFinished(30000))
        return "secret-tool did not finish";
    return tool.readAllStandardOutput() + tool.readAllStandardError();
}

// A calendar's sign-in whose token is the word, kept in the keyring as the program keeps it for the
// data folder.
bool storeCalendarSignIn(const QString &data, const QString &id, const QByteArray &word)
{
    qputenv("VELMORA_DATA_DIR", data.toUtf8());
    velm::storage::OAuthTokens tokens;
    tokens.accessToken = QString::fromLatin1(word);
    tokens.expiresAt = QDateTime::currentMSecsSinceEpoch() + 3600000;
    velm::storage::CredentialVault calendar(velm::storage::credentialTarget(QStringLiteral("com.velmora.calendar")));
    const bool stored = calendar.store(id, tokens);
    qunsetenv("VELMORA_DATA_DIR");
    return stored;
}

QString sha256Of(const QString &path)
{
    return QString::fromLatin1(run(QStringLiteral("sha256sum"), {path}).output).section(QLatin1Char(' '), 0, 0);
}

} // namespace helpers
using namespace helpers;

class TestHighRiskFlow : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    velm::testing::KeyringSession keyring;
    QProcess atspi;
    QString logFile;

    QProcessEnvironment environment(const QString &display, const QString &base) const
    {
        return velm::testing::program::environment(display, base, keyring.address);
    }

    // The random PIN the set-up dialog shows while it is learned: its digits alone.
    static QString learnedPin(const QString &shown)
    {
        QString digits = shown.section(QLatin1Char('\n'), 0, 0);
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        return digits;
    }

    // Every visible top-level window of the program reads "Velmora" in both its titles.
    static bool allTitledVelmora(qint64 pid)
    {
        QStringList all;
        bool velmora = true;
        for (const QString &window : windowsOf(pid)) {
            const QString both = titles(window);
            all << window + QLatin1Char(' ') + both;
            velmora = velmora && both == QStringLiteral("Velmora|Velmora");
        }
        if (!velmora)
            qWarning("%s", qPrintable(all.join(QStringLiteral("; "))));
        return velmora;
    }

    // Settings › Labs › High-Risk Security Mode › Set Up, from the main window: both PINs drawn at
    // random, each learned from the dialog and typed again, the second one destroying the private
    // notes, every confirmation ticked and Return pressed.
    void setUpWithRandomPins(const QString &window, QStringList &pins)
    {
        QVERIFY(keys(window, {QStringLiteral("key:ctrl+comma")}));
        QString error;
        const QJsonObject pinKind = find(QStringLiteral("radio button"), QStringLiteral("PIN ("), QStringLiteral("prefix"));
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Labs"))),
               step(QStringLiteral("click"), find(QStringLiteral("check box"), QStringLiteral("High-Risk Security Mode"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"),
                                                  QStringLiteral("Set Up High-Risk Security Mode\u2026"))),
               step(QStringLiteral("press"), pinKind)},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Both PINs drawn at random, each learned from the dialog and typed again.
        const QString setUpTitle = QStringLiteral("Set Up High-Risk Security Mode");
        const QJsonObject learning = find(QStringLiteral("label"), QStringLiteral("Learn it now"), QStringLiteral("contains"));
        for (int row = 0; row < 2; ++row) {
            // The private row's button is back once its PIN was typed again.
            QJsonObject randomPin = find(QStringLiteral("push button"), QStringLiteral("Use a Random PIN"));
            randomPin.insert(QStringLiteral("index"), row);
            const QStringList read = drive({step(QStringLiteral("press"), randomPin), step(QStringLiteral("read"), learning)}, error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(read.size(), 1);
            const QString pin = learnedPin(read.constFirst());
            QVERIFY2(pin.size() >= 6, qPrintable(read.constFirst()));
            pins << pin;
            // The suggestion puts the keyboard in its "Again" field.
            drive({QJsonObject{{QStringLiteral("type"), pin}, {QStringLiteral("window"), setUpTitle}},
                   step(QStringLiteral("absent"), learning)},
                  error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QVERIFY(pins[0] != pins[1]);
        drive({step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("Destroys My Notes"))),
               step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("Typing the second PIN makes"),
                                                  QStringLiteral("prefix"))),
               step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("Without the private PIN"),
                                                  QStringLiteral("prefix"))),
               step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("Backups and copies made before"),
                                                  QStringLiteral("prefix"))),
               step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("My notes stop syncing to other devices"))),
               // Return in the second PIN's field turns the mode on, as its button does.
               QJsonObject{{QStringLiteral("key"), QStringLiteral("Return")}, {QStringLiteral("window"), setUpTitle}}},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        const QString missing = missingTool({"xdotool", "xprop", "/usr/libexec/at-spi-bus-launcher"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QString error;
        QVERIFY2(startBuses(keyring, atspi, error), qPrintable(error));
        for (const char *folder : {"home", "config", "share", "cache", "tmp"})
            QVERIFY(QDir(root.path()).mkpath(QLatin1String(folder)));
        logFile = root.filePath(QStringLiteral("output.log"));
    }

    void cleanupTestCase() { stopAccessibilityBus(atspi); }

    void newUserSetsUpARandomPin()
    {
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString data = root.filePath(QStringLiteral("data"));
        vt::makePlainLibrary(data, QStringLiteral("quokka"), 2, 0);
        velm::testing::answerAccountQuestion(root.filePath(QStringLiteral("config")));
        // A calendar's sign-in, kept in the keyring as the program keeps it for this data folder.
        const QByteArray calendarWord("echidna-sign-in-5521");
        QVERIFY(storeCalendarSignIn(data, QStringLiteral("google.echidna"), calendarWord));
        QVERIFY2(keyringListing().contains(calendarWord), keyringListing().constData());

        ProgramRun program;
        QProcess &velmora = program.velmora;
        QList<qint64> &started = program.started;
        QVERIFY(start(program, environment(server.display(), root.path()), logFile));
        // Looks before the run above ends the programs.
        const velm::testing::KeptOnFailure kept(server.display(), {logFile});

        // Settings › Labs › High-Risk Security Mode › Set Up.
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no main window");
        QStringList pins;
        setUpWithRandomPins(window, pins);
        if (QTest::currentTestFailed())
            return;
        QString error;

        // Velmora ends and starts again at the PIN screen.
        QVERIFY2(velmora.waitForFinished(180000), "set-up didn't end the program");
        QCOMPARE(velmora.exitCode(), 0);
        QString screen = waitForWindow({}, 90000);
        QVERIFY2(!screen.isEmpty(), "no PIN screen after set-up");
        started << windowPid(screen);
        QVERIFY(started.constLast() > 0);
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/hrsm/config.json")));
        // The sign-in moved into the encrypted library: the keyring holds it no longer.
        const QByteArray listed = keyringListing();
        QVERIFY2(!listed.contains(calendarWord), listed.constData());

        // A wrong PIN is refused; the private one opens the notes.
        QVERIFY(keys(screen, {QStringLiteral("13572468"), QStringLiteral("key:Return")}));
        QStringList read = drive({step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Incorrect. Try again.")))}, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(keys(screen, {pins[0], QStringLiteral("key:Return")}));
        QString notes = waitForWindow({screen}, 90000);
        QVERIFY2(!notes.isEmpty(), "the private PIN didn't open the notes");
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(started.constLast()).contains(screen), 20000);

        // A new note with a title, and the Settings window: every window is titled Velmora.
        QVERIFY(keys(notes, {QStringLiteral("key:ctrl+n")}));
        QTest::qWait(500);
        QVERIFY(keys(notes, {QStringLiteral("Platypus plans"), QStringLiteral("key:Return"), QStringLiteral("body")}));
        QTest::qWait(1000);
        QVERIFY(keys(notes, {QStringLiteral("key:ctrl+comma")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowsOf(started.constLast()).size() >= 2, 20000);
        QVERIFY(allTitledVelmora(started.constLast()));
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
               step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("High-Risk Security Mode: On")))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Minimising the notes' window locks: the program starts again at the PIN screen.
        const qint64 privatePid = started.constLast();
        QVERIFY(run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(iconify), notes}).exitCode == 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(privatePid), 0) != 0, 60000);
        screen = waitForWindow();
        QVERIFY2(!screen.isEmpty(), "no PIN screen after minimising");
        started << windowPid(screen);

        // The second PIN opens the other notes, whose Privacy & Security tab shows only Encryption.
        QVERIFY(keys(screen, {pins[1], QStringLiteral("key:Return")}));
        notes = waitForWindow({screen});
        QVERIFY2(!notes.isEmpty(), "the second PIN didn't open the other notes");
        QVERIFY(keys(notes, {QStringLiteral("key:ctrl+comma")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowsOf(started.constLast()).size() >= 2, 20000);
        QVERIFY(allTitledVelmora(started.constLast()));
        read = drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
                      step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Encrypt my notes: On"))),
                      step(QStringLiteral("absent"), find(QStringLiteral("label"), QStringLiteral("High-Risk Security Mode: On"))),
                      step(QStringLiteral("absent"), find(QStringLiteral("push button"), QStringLiteral("Turn Off\u2026")))},
                     error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Minimised once more, the other notes lock too.
        const qint64 otherPid = started.constLast();
        QVERIFY(run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(iconify), notes}).exitCode == 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(otherPid), 0) != 0, 60000);
        screen = waitForWindow();
        QVERIFY2(!screen.isEmpty(), "no PIN screen after the other notes were minimised");
        started << windowPid(screen);

        // Neither PIN reached the program's output.
        QFile output(logFile);
        QVERIFY(output.open(QIODevice::ReadOnly));
        const QByteArray logged = output.readAll();
        QVERIFY(!logged.isEmpty());
        for (const QString &pin : std::as_const(pins))
            QVERIFY2(!logged.contains(pin.toLatin1()), "a PIN was logged");
    }

    // Turned on and off again with the private PIN, the library is as it was: nothing of its notes,
    // titles, storage file or calendar sign-in lay outside the encrypted folders while the mode was
    // on, and afterwards the storage file is the same to the byte, the library keeps no trace of
    // the mode and the keyring holds the sign-in again.
    void turnedOffEverythingIsBack()
    {
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString base = root.filePath(QStringLiteral("off"));
        for (const QString &folder : runFolders())
            QVERIFY(QDir(base).mkpath(folder));
        const QString data = QDir(base).filePath(QStringLiteral("data"));
        const QByteArray noteWord("bandicoot"), storageWord("wombat-storage-8812"), calendarWord("numbat-sign-in-7730");
        vt::makePlainLibrary(data, QString::fromLatin1(noteWord), 3, 0);
        const QString storageFile = QDir(data).filePath(QStringLiteral("storage-extra.json"));
        {
            QFile file(storageFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"where\": \"" + storageWord + "\"}\n");
        }
        const QString storageSha = sha256Of(storageFile);
        QCOMPARE(storageSha.size(), 64);
        velm::testing::answerAccountQuestion(QDir(base).filePath(QStringLiteral("config")));
        QVERIFY(storeCalendarSignIn(data, QStringLiteral("google.numbat"), calendarWord));
        QVERIFY(keyringListing().contains(calendarWord));
        // The plain library and the storage file hold their words where the search below looks.
        QCOMPARE(filesHolding(data, {noteWord, storageWord}).size(), 2);

        const QString output = QDir(base).filePath(QStringLiteral("output.log"));
        ProgramRun program;
        QProcess &velmora = program.velmora;
        QList<qint64> &started = program.started;
        QVERIFY(start(program, environment(server.display(), base), output));
        const velm::testing::KeptOnFailure kept(server.display(), {output});

        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no main window");
        QStringList pins;
        setUpWithRandomPins(window, pins);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(velmora.waitForFinished(180000), "set-up didn't end the program");
        QString screen = waitForWindow({}, 90000);
        QVERIFY2(!screen.isEmpty(), "no PIN screen after set-up");
        started << windowPid(screen);

        // While the mode is on, none of the words is anywhere but the encrypted folders.
        const QList<QByteArray> words{noteWord, storageWord, calendarWord};
        QStringList leaks = filesHolding(data, words, {QStringLiteral("vault"), QStringLiteral("hrsm")});
        for (const QString &folder : runFolders())
            leaks << filesHolding(QDir(base).filePath(folder), words);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral("; "))));
        QVERIFY2(!QFileInfo::exists(storageFile), "the storage file stayed beside the library");
        const QByteArray listed = keyringListing();
        for (const QByteArray &word : words)
            QVERIFY2(!listed.contains(word), listed.constData());

        // The private PIN opens the notes; Privacy & Security turns the mode off with it.
        QVERIFY(keys(screen, {pins[0], QStringLiteral("key:Return")}));
        const QString notes = waitForWindow({screen}, 90000);
        QVERIFY2(!notes.isEmpty(), "the private PIN didn't open the notes");
        const qint64 privatePid = started.constLast();
        QVERIFY(keys(notes, {QStringLiteral("key:ctrl+comma")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowsOf(privatePid).size() >= 2, 20000);
        QString error;
        // Every window reads "Velmora" in the mode: the dialog takes the keyboard by a click on its
        // heading, and its PIN field has it first.
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Turn Off\u2026"))),
               step(QStringLiteral("click"), find(QStringLiteral("label"), QStringLiteral("Turn Off High-Risk Security Mode"))),
               step(QStringLiteral("type"), pins[0]), step(QStringLiteral("key"), QStringLiteral("Return"))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Velmora starts again straight at the notes, with no PIN screen.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(privatePid), 0) != 0, 180000);
        const QString plain = waitForWindow({}, 90000);
        QVERIFY2(!plain.isEmpty(), "no window after the turn-off");
        started << windowPid(plain);
        QVERIFY(!QFileInfo::exists(QDir(data).filePath(QStringLiteral("hrsm"))));
        QVERIFY2(QFileInfo::exists(storageFile), "the storage file didn't come back");
        QCOMPARE(sha256Of(storageFile), storageSha);
        const Run meta = run(QStringLiteral("sqlite3"), {QDir(data).filePath(QStringLiteral("velmora.sqlite3")),
                                                         QStringLiteral("SELECT key FROM app_meta WHERE key LIKE 'hrsm.%';")});
        QCOMPARE(meta.exitCode, 0);
        QVERIFY2(meta.output.trimmed().isEmpty(), meta.output.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(keyringListing().contains(calendarWord), "the calendar's sign-in isn't in the keyring again",
                                  20000);

        // Nothing secret reached the program's output at every debug level.
        QFile log(output);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.isEmpty());
        for (const QString &pin : std::as_const(pins))
            QVERIFY2(!logged.contains(pin.toLatin1()), "a PIN was logged");
        QVERIFY2(!logged.contains(calendarWord), "the calendar's token was logged");
    }
};

} // namespace tst_highriskflow

VELM_TEST_GUILESS_MAIN(tst_highriskflow::TestHighRiskFlow)
#include "tst_highriskflow.moc"
