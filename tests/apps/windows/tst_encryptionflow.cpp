// Encrypting the library end to end, as a user meets it: the real program on an X server of its own,
// with a keyring and folders of the test's own. Settings › Privacy & Security › Turn On Encryption
// goes through the wizard by keys and clicks: the passphrase typed twice, the recovery key read off
// the screen as a screen reader reads it, two of its groups typed back. Velmora starts again at the
// lock screen; the passphrase opens the notes, and meanwhile nothing of the library lies readable
// in the data folder while Python, a second reader of the vault's files, opens the vault with both
// the passphrase and the recovery key the wizard showed and finds the notes in its snapshot. Backed
// up twice within a minute, the first backup is whole and the second refused. Turned off again from
// the same page, Velmora starts straight at the notes and the library holds what it held before,
// whole. The backup, restored into another PC's empty library, opens with the passphrase there.
// The controls are found over AT-SPI by atspi_driver.py; keys and
// clicks go through xdotool.
#include "tests/apps/windows/answeredaccount.h"
#include "tests/apps/windows/keptonfailure.h"
#include "tests/apps/windows/programdriver.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/vault/snapshotpython.h"
#include "tests/vault/vaultfixture.h"
#include "tests/xserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <signal.h>

namespace tst_encryptionflow {

namespace vt = velm::vault::testing;
using namespace velm::testing::program;

const QString wizardTitle = QStringLiteral("Encrypt Your Notes");

// The recovery key as the wizard's grid lists its labels over the bus: each group's number, then
// the group. Empty when the list isn't 14 numbered groups of four.
QStringList recoveryGroups(const QStringList &labels)
{
    QMap<int, QString> groups;
    static const QRegularExpression group(QStringLiteral("^[0-9A-Z]{4}$"));
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        bool number = false;
        const int n = labels[i].toInt(&number);
        if (number && n >= 1 && n <= 14 && group.match(labels[i + 1]).hasMatch() && !groups.contains(n)) {
            groups.insert(n, labels[i + 1]);
            ++i;
        }
    }
    if (groups.size() != 14)
        return {};
    return groups.values();
}

// A control found by its name alone, whatever its role.
QJsonObject named(const QString &name, const QString &match = {})
{
    QJsonObject find{{QStringLiteral("name"), name}};
    if (!match.isEmpty())
        find.insert(QStringLiteral("match"), match);
    return find;
}

// Python opens the vault with the passphrase and with the recovery key, checks that both give
// the same root key, and decrypts the newest snapshot into the image path.
QString bothSecretsOpenPython()
{
    return vt::snapshotTablesPython() + QStringLiteral(R"PY(
passphrase = sys.argv[4]
assert open_vault(m, "passphrase", passphrase) == root, "the passphrase opens another root key"
)PY");
}

class TestEncryptionFlow : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    velm::testing::KeyringSession keyring;
    QProcess atspi;
    // What the flow below leaves for the restore: its backup, secrets and notes.
    QString backupFolder;
    QString backupPassphrase;
    QByteArray backupWord;
    QStringList backupTables;
    QStringList backupAttachments;

    // The library's rows and attachments as a plain library keeps them, the notes' tables alone:
    // the program's own bookkeeping (settings, launch marks) may change between runs.
    inline static const QStringList userTableNames{
        QStringLiteral("notes"),     QStringLiteral("note_documents"), QStringLiteral("note_resources"),
        QStringLiteral("notebooks"), QStringLiteral("tags"),           QStringLiteral("note_tags"),
        QStringLiteral("resources")};
    static QStringList userTables(const vt::LibraryState &state)
    {
        QStringList tables;
        for (const auto &[name, digest] : state.tables)
            if (userTableNames.contains(name))
                tables << name + QLatin1Char(' ') + digest;
        return tables;
    }

    // Turn Off Encryption on the open Privacy & Security page, proven with the passphrase: the
    // unlocked run ends and the next one, found by its window, shows the notes.
    static void turnOffAndRestart(ProgramRun &program, const QString &passphrase)
    {
        const qint64 unlocked = program.started.constLast();
        const QString turnOff = QStringLiteral("Turn Off Encryption");
        QString error;
        drive({step(QStringLiteral("click"), find(QStringLiteral("push button"), turnOff + QStringLiteral("\u2026"))),
               step(QStringLiteral("focus"), named(QStringLiteral("Vault passphrase or recovery key"))),
               QJsonObject{{QStringLiteral("type"), passphrase}, {QStringLiteral("window"), turnOff}},
               step(QStringLiteral("click"), find(QStringLiteral("push button"), turnOff))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(unlocked), 0) != 0, 180000);
        const QString plain = waitForWindow({}, 120000);
        QVERIFY2(!plain.isEmpty(), "no window after turning encryption off");
        program.started << windowPid(plain);
    }

    // The passphrase typed on the lock screen opens the notes, whose list shows the title; then
    // Settings opens from the notes' window on Privacy & Security, which reads as on.
    static void unlockIntoPrivacySettings(ProgramRun &program, const QString &screen, const QString &passphrase,
                                          const QString &title)
    {
        QVERIFY(keys(screen, {passphrase, QStringLiteral("key:Return")}));
        const QString notes = waitForWindow({screen}, 120000);
        QVERIFY2(!notes.isEmpty(), "the passphrase didn't open the notes");
        const qint64 unlocked = program.started.constLast();
        QString error;
        drive({step(QStringLiteral("read"), named(title, QStringLiteral("prefix")))}, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(keys(notes, {QStringLiteral("key:ctrl+comma")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowsOf(unlocked).size() >= 2, 20000);
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
               step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("On")))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        const QString missing = missingTool({"xdotool", "sqlite3", "/usr/libexec/at-spi-bus-launcher"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QString error;
        QVERIFY2(startBuses(keyring, atspi, error), qPrintable(error));
    }

    void cleanupTestCase() { stopAccessibilityBus(atspi); }

    void recoveryGroupsReadOffTheGrid_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("groups");
        QStringList grid;
        for (int i = 1; i <= 14; ++i)
            grid << QString::number(i) << QStringLiteral("A%1").arg(i, 3, 10, QLatin1Char('0'));
        QTest::newRow("numbered") << grid << 14;
        QStringList missing = grid;
        missing.removeLast();
        QTest::newRow("one short") << missing << 0;
        QTest::newRow("heading first") << (QStringList{QStringLiteral("Recovery key")} + grid) << 14;
    }
    // The grid's labels are paired by number, so a group is never taken for another's.
    void recoveryGroupsReadOffTheGrid()
    {
        QFETCH(QStringList, labels);
        QFETCH(int, groups);
        const QStringList read = recoveryGroups(labels);
        QCOMPARE(read.size(), groups);
        if (groups)
            QCOMPARE(read.constLast(), QStringLiteral("A014"));
    }

    void encryptedThroughTheWizardAndBack()
    {
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString base = root.filePath(QStringLiteral("flow"));
        for (const QString &folder : runFolders())
            QVERIFY(QDir(base).mkpath(folder));
        const QString data = QDir(base).filePath(QStringLiteral("data"));
        const QByteArray word("quoll-cipher-6613");
        vt::makePlainLibrary(data, QString::fromLatin1(word), 3, 2);
        velm::testing::answerAccountQuestion(QDir(base).filePath(QStringLiteral("config")));
        // Where the folder dialog opens.
        const QString documents = QDir(base).filePath(QStringLiteral("home/Documents"));
        QVERIFY(QDir().mkpath(documents));
        const vt::LibraryState before = vt::plainState(data);
        QCOMPARE(before.badAttachments, QStringList());
        QCOMPARE(before.attachments.size(), 2);
        // The plain library holds the word where the search below looks.
        QVERIFY(!filesHolding(data, {word}).isEmpty());

        const QString output = QDir(base).filePath(QStringLiteral("output.log"));
        ProgramRun program;
        QVERIFY(start(program, environment(server.display(), base, keyring.address), output));
        const velm::testing::KeptOnFailure kept(server.display(), {output});
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no main window");

        // Settings › Privacy & Security › Turn On Encryption, through the wizard.
        const QString passphrase = QStringLiteral("wombats hum beneath copper lanterns");
        QVERIFY(keys(window, {QStringLiteral("key:ctrl+comma")}));
        QString error;
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
               step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Off"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Turn On Encryption\u2026"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Continue"))),
               // The passphrase field has the keyboard; Tab leads to its second field, Return continues.
               QJsonObject{{QStringLiteral("type"), passphrase}, {QStringLiteral("window"), wizardTitle}},
               QJsonObject{{QStringLiteral("key"), QStringLiteral("Tab")}, {QStringLiteral("window"), wizardTitle}},
               QJsonObject{{QStringLiteral("type"), passphrase}, {QStringLiteral("window"), wizardTitle}},
               QJsonObject{{QStringLiteral("key"), QStringLiteral("Return")}, {QStringLiteral("window"), wizardTitle}}},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The recovery key, once the keys are made, read off the screen.
        const QStringList labels =
            drive({QJsonObject{{QStringLiteral("readAll"), named(QStringLiteral("Recovery key"))},
                               {QStringLiteral("role"), QStringLiteral("label")}}},
                  error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList groups = recoveryGroups(labels);
        QVERIFY2(groups.size() == 14, qPrintable(labels.join(QLatin1Char(' '))));
        const QString recoveryKey = groups.join(QLatin1Char('-'));

        // Saved, and two of its groups typed back as the wizard asks.
        const QStringList asked =
            drive({step(QStringLiteral("press"), find(QStringLiteral("check box"), QStringLiteral("I've saved my recovery key"))),
                   step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Continue"))),
                   step(QStringLiteral("read"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Group ")},
                                                            {QStringLiteral("match"), QStringLiteral("prefix")},
                                                            {QStringLiteral("index"), 0}}),
                   step(QStringLiteral("read"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Group ")},
                                                            {QStringLiteral("match"), QStringLiteral("prefix")},
                                                            {QStringLiteral("index"), 1}})},
                  error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(asked.size(), 2);
        const int first = asked[0].section(QLatin1Char(' '), 1).toInt();
        const int second = asked[1].section(QLatin1Char(' '), 1).toInt();
        QVERIFY2(first >= 1 && second <= 14 && first != second, qPrintable(asked.join(QLatin1Char(','))));
        // The summary names what is encrypted; Encrypt Now starts it.
        const QStringList summary = drive(
            {QJsonObject{{QStringLiteral("type"), groups[first - 1].toLower()}, {QStringLiteral("window"), wizardTitle}},
             QJsonObject{{QStringLiteral("key"), QStringLiteral("Tab")}, {QStringLiteral("window"), wizardTitle}},
             QJsonObject{{QStringLiteral("type"), groups[second - 1]}, {QStringLiteral("window"), wizardTitle}},
             QJsonObject{{QStringLiteral("key"), QStringLiteral("Return")}, {QStringLiteral("window"), wizardTitle}},
             step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("2 attachments"),
                                               QStringLiteral("contains"))),
             step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Encrypt Now")))},
            error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(summary.size(), 1);

        // Velmora ends and starts again at the lock screen.
        QVERIFY2(program.velmora.waitForFinished(180000), "encrypting didn't end the program");
        QCOMPARE(program.velmora.exitCode(), 0);
        const QString screen = waitForWindow({}, 120000);
        QVERIFY2(!screen.isEmpty(), "no lock screen after encrypting");
        program.started << windowPid(screen);
        QVERIFY(program.started.constLast() > 0);
        drive({step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Your notes are locked")))}, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Nothing of the library lies readable in the data folder or the program's other folders.
        QStringList leaks = filesHolding(data, {word});
        for (const QString &folder : runFolders())
            leaks << filesHolding(QDir(base).filePath(folder), {word});
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral("; "))));

        // A second reader opens the vault with both secrets the wizard took and showed, and finds the
        // notes in its snapshot.
        const QString image = root.filePath(QStringLiteral("snapshot.sqlite3"));
        const velm::testing::PythonRun opened = velm::testing::runPython(
            bothSecretsOpenPython(), {QDir(data).filePath(QStringLiteral("vault")), recoveryKey, image, passphrase});
        QVERIFY2(opened.ok, qPrintable(opened.error));
        const Run notesInSnapshot =
            run(QStringLiteral("sqlite3"),
                {image, QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE '%%1%';").arg(QString::fromLatin1(word))});
        QCOMPARE(notesInSnapshot.exitCode, 0);
        QCOMPARE(notesInSnapshot.output.trimmed(), QByteArray("3"));

        // The passphrase opens the notes. Then Settings › Privacy & Security › Back Up Encrypted
        // Library, twice within one minute, into the folder the folder dialog opens at: the first is
        // written, the second refused.
        unlockIntoPrivacySettings(program, screen, passphrase, QStringLiteral("Note 0 ") + QString::fromLatin1(word));
        if (QTest::currentTestFailed())
            return;
        const QString backUp = QStringLiteral("Back Up Encrypted Library");
        // Both backups fall in one minute of the clock that names them.
        while (QTime::currentTime().second() > 15)
            QTest::qWait(1000);
        const QJsonArray backUpSteps{
            step(QStringLiteral("click"), find(QStringLiteral("push button"), backUp + QStringLiteral("\u2026"))),
            step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("Choose")))};
        QJsonArray firstBackUp = backUpSteps;
        firstBackUp.append(step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("Your encrypted backup is in"),
                                                       QStringLiteral("prefix"))));
        firstBackUp.append(step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("OK"))));
        QJsonArray secondBackUp = backUpSteps;
        secondBackUp.append(step(QStringLiteral("read"), find(QStringLiteral("label"), QStringLiteral("The backup couldn't be "
                                                                                                "written. Nothing was kept."))));
        secondBackUp.append(step(QStringLiteral("click"), find(QStringLiteral("push button"), QStringLiteral("OK"))));
        const QStringList written = drive(firstBackUp, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(written.size() == 1 && written[0].contains(QStringLiteral("with 2 attachments")), qPrintable(written.join(u',')));
        drive(secondBackUp, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One backup, whole: nothing of it readable, and the recovery key opens its notes.
        const QStringList madeBackups = QDir(documents).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(madeBackups.size(), 1);
        QVERIFY2(madeBackups[0].startsWith(QStringLiteral("Velmora Encrypted Backup ")), qPrintable(madeBackups[0]));
        QVERIFY2(written[0].contains(madeBackups[0]), qPrintable(written[0]));
        const QString backup = QDir(documents).filePath(madeBackups[0]);
        QCOMPARE(filesHolding(backup, {word}), QStringList());
        const QString backupImage = root.filePath(QStringLiteral("backup.sqlite3"));
        const velm::testing::PythonRun backupOpened = velm::testing::runPython(
            bothSecretsOpenPython(), {backup, recoveryKey, backupImage, passphrase});
        QVERIFY2(backupOpened.ok, qPrintable(backupOpened.error));
        const Run notesInBackup =
            run(QStringLiteral("sqlite3"),
                {backupImage, QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE '%%1%';").arg(QString::fromLatin1(word))});
        QCOMPARE(notesInBackup.output.trimmed(), QByteArray("3"));
        backupFolder = backup;
        backupPassphrase = passphrase;
        backupWord = word;
        backupTables = userTables(before);
        backupAttachments = before.attachments;

        // Turn Off Encryption on the same page, proven with the passphrase.
        // Velmora starts again straight at the notes, with no lock screen.
        turnOffAndRestart(program, passphrase);
        if (QTest::currentTestFailed())
            return;
        drive({step(QStringLiteral("read"), named(QStringLiteral("Note 0 ") + QString::fromLatin1(word),
                                                  QStringLiteral("prefix"))),
               step(QStringLiteral("absent"), find(QStringLiteral("label"), QStringLiteral("Your notes are locked")))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The library holds what it held, whole; the vault is gone.
        QVERIFY2(!QFileInfo::exists(QDir(data).filePath(QStringLiteral("vault/vault.json"))), "the vault stayed");
        const Run integrity = run(QStringLiteral("sqlite3"), {QDir(data).filePath(QStringLiteral("velmora.sqlite3")),
                                                              QStringLiteral("PRAGMA integrity_check;")});
        QCOMPARE(integrity.exitCode, 0);
        QCOMPARE(integrity.output.trimmed(), QByteArray("ok"));
        const vt::LibraryState after = vt::plainState(data);
        for (const auto &[name, digest] : after.tables)
            for (const auto &[earlier, was] : before.tables)
                if (name == earlier && digest != was)
                    qInfo("table %s changed between the first and the last run", qPrintable(name));
        QCOMPARE(userTables(after), userTables(before));
        QCOMPARE(after.attachments, before.attachments);
        QCOMPARE(after.badAttachments, QStringList());

        // Neither the passphrase nor the recovery key reached the program's output.
        QFile log(output);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.isEmpty());
        QVERIFY2(!logged.contains(passphrase.toUtf8()), "the passphrase was logged");
        QVERIFY2(!logged.contains(groups[5].toLatin1() + '-' + groups[6].toLatin1()), "the recovery key was logged");
    }

    // The backup made above, restored through Privacy & Security into another PC's empty library, opens
    // at the next launch with the passphrase and holds the notes as they were.
    void backupRestoresIntoAnotherLibrary()
    {
        QVERIFY2(!backupFolder.isEmpty(), "the flow above made no backup");
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        const QString base = root.filePath(QStringLiteral("restore"));
        for (const QString &folder : runFolders())
            QVERIFY(QDir(base).mkpath(folder));
        const QString data = QDir(base).filePath(QStringLiteral("data"));
        const QString documents = QDir(base).filePath(QStringLiteral("home/Documents"));
        QVERIFY(QDir().mkpath(documents));
        QVERIFY(vt::copyTree(backupFolder, QDir(documents).filePath(QFileInfo(backupFolder).fileName())));
        // Restoring is offered to a library without notes.
        vt::makePlainLibrary(data, QStringLiteral("dingo"), 0, 0);
        velm::testing::answerAccountQuestion(QDir(base).filePath(QStringLiteral("config")));

        const QString output = QDir(base).filePath(QStringLiteral("output.log"));
        ProgramRun program;
        QVERIFY(start(program, environment(server.display(), base, keyring.address), output));
        const velm::testing::KeptOnFailure kept(server.display(), {output});
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no main window");
        QVERIFY(keys(window, {QStringLiteral("key:ctrl+comma")}));
        const QString restore = QStringLiteral("Restore Encrypted Backup");
        QString error;
        // The folder dialog opens where the backup lies; its name typed, Choose takes it.
        drive({step(QStringLiteral("click"), find(QStringLiteral("page tab"), QStringLiteral("Privacy & Security"))),
               step(QStringLiteral("click"), find(QStringLiteral("push button"), restore + QStringLiteral("\u2026"))),
               QJsonObject{{QStringLiteral("type"), QFileInfo(backupFolder).fileName()}, {QStringLiteral("window"), restore}},
               // The name's completion list, open over the dialog, would take a mouse click.
               step(QStringLiteral("press"), find(QStringLiteral("push button"), QStringLiteral("Choose")))},
              error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QVERIFY2(program.velmora.waitForFinished(180000), "restoring didn't end the program");
        QCOMPARE(program.velmora.exitCode(), 0);
        const QString screen = waitForWindow({}, 120000);
        QVERIFY2(!screen.isEmpty(), "no lock screen after restoring");
        program.started << windowPid(screen);
        // The backup's passphrase opens the restored notes; turned off, the restored library is the
        // one backed up, row for row.
        unlockIntoPrivacySettings(program, screen, backupPassphrase,
                                  QStringLiteral("Note 2 ") + QString::fromLatin1(backupWord));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(filesHolding(data, {backupWord}), QStringList());
        turnOffAndRestart(program, backupPassphrase);
        if (QTest::currentTestFailed())
            return;
        const vt::LibraryState after = vt::plainState(data);
        QCOMPARE(userTables(after), backupTables);
        QCOMPARE(after.attachments, backupAttachments);
        QCOMPARE(after.badAttachments, QStringList());
    }
};

} // namespace tst_encryptionflow

VELM_TEST_GUILESS_MAIN(tst_encryptionflow::TestEncryptionFlow)
#include "tst_encryptionflow.moc"
