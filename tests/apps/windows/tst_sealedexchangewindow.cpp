// Two people on two PCs, each a process of its own with its own home, data folder and desktop
// keyring, both signed in to the one stand-in of the account service. Ada seals two notes for Bob
// in the send dialog and saves the files. Bob's main window takes the first dropped on its note
// list, with the right PIN typed into the boxes, and shows it with Ada named as the sender. The
// second gets four wrong PINs, each leaving the boxes empty with the focus in them, and the fifth
// is killed (SIGKILL) while it is being tried. Bob's program started again and handed the file
// goes straight to the wait: the attempt had been counted before it was tried, and the right PIN
// is refused until the wait is over.

#include "account/accountservice.h"
#include "apps/windows/commandline.h"
#include "apps/windows/mainwindow.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/app/sealingdevice.h"
#include "sealing/app/sealingservice.h"
#include "sealing/sealedfile.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/apps/windows/windowtestbed.h"
#include "tests/keyringsession.h"
#include "tests/sealing/sealingservicefake.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace tst_sealedexchangewindow {

using namespace velm;
using app::OpenSealedNoteDialog;

namespace {

// Runs one executable in several roles, chosen by this environment variable: without it the
// process is the test, and with it one person's program. The test starts its own executable again
// for each role and gives each person a separate home and keyring. The receivers get file paths as
// lines on standard input and report each step as a line on standard output, which the test
// compares word for word, so the order of those lines is a contract between both sides. The sender
// reports through its exit code and the files it leaves in the shared drop folder. Failures go to
// standard error, apart from the reports.
constexpr char roleVariable[] = "VELMORA_EXCHANGE_ROLE";
// Digits only, because typePin works out each key from the character's distance to '0'.
const QString rightPin = QStringLiteral("73519204");
const QString wrongPin = QStringLiteral("11111111");
const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada Lovelace"};
const testing::FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};

// Keeps the program's events running while it waits, so it can be called inside a dialog's own
// loop. A condition that is never true turns it into a plain pause of the given length. The limit
// is checked between rounds, so a slow event handler can overrun it.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more after the loop, so a condition met in the last round still counts. The
    // condition therefore runs again after it has come true and must bear being repeated.
    return done();
}

// Sends one report line to the test. Standard output to a pipe is buffered in blocks, so without
// the flush the line would stay here while the test waits for it.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Ends the process at once with code 1, even from deep inside a dialog's loop, without running
// destructors. Because it never returns, callers can go on to use what they have just checked, and
// lambdas need no value after it.
[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(1);
}

// Pictures of the dialog's pages for a person to look at, when a folder for them is given.
void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELMORA_EXCHANGE_PICTURES");
    if (folder.isEmpty())
        return;
    // Lets pending layout and paint work finish, so that the page just reached is the one in the
    // picture.
    QCoreApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// One person's PC: account, the program's own sealing device in the desktop keyring, its service
// and library.
struct Pc {
    void start(const testing::FakeAccount &who)
    {
        const QString data = qEnvironmentVariable("VELMORA_DATA_DIR");
        // Both calls are needed before anything opens default settings: the path is set for the
        // INI format alone, so that format must also be the default. Together they keep the run's
        // settings inside its own data folder.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, data + QStringLiteral("/settings"));
        settings = std::make_unique<QSettings>(data + QStringLiteral("/account.ini"), QSettings::IniFormat);
        account = std::make_unique<app::AccountService>(
            testing::accountClientAt(QUrl(qEnvironmentVariable("VELMORA_EXCHANGE_BASE")), who,
                                     std::make_shared<sync::NetworkTransport>()),
            *settings, false);
        service = std::make_unique<app::SealingService>(*account, app::SealingDevice::forApp());
        library = store::Library::open(data + QStringLiteral("/library.db"));
        // The check goes on in the background. It is over when the service is neither checking nor
        // has work running, and only then does a missing key id mean that publishing failed.
        service->check();
        if (!waitFor([this] { return !service->isChecking() && service->runningWork() == 0; }, 120000) ||
            !service->ownKeyId())
            fail(QStringLiteral("this PC's key was not published"));
    }

    // The order matters: the account is built on the settings and the service on the account.
    // Members are destroyed from the last to the first, so each is gone before what it was built
    // on.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<app::AccountService> account;
    std::unique_ptr<app::SealingService> service;
    std::unique_ptr<store::Library> library;
};

// Buttons on different pages of a dialog can share an object name, so the first one on show is
// taken. Gives null when none is visible, which the sender uses to wait for a button to appear.
QPushButton *visibleButton(QWidget *dialog, const QString &name)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>(name))
        if (button->isVisible())
            return button;
    return nullptr;
}

// Ada: each note sealed for Bob in the send dialog, typed as a user would, and saved as a file.
int runSender()
{
    Pc pc;
    pc.start(ada);
    const QString folder = qEnvironmentVariable("VELMORA_EXCHANGE_DROP");
    int n = 0;
    for (const QString &title : {QStringLiteral("Trip plans"), QStringLiteral("Bank details")}) {
        const std::optional<store::PreparedNote> prepared =
            store::prepareNoteJson(testing::paragraphDoc(title + QStringLiteral(": meet at nine")));
        const QString noteId = pc.library
                                   ->importNote(QString(), title, *prepared, 1'700'000'000'000, 1'700'000'001'000,
                                                false, QJsonValue(QJsonValue::Null), QString())
                                   .id;
        app::SendEncryptedDialog dialog(*pc.service, pc.library.get(), noteId, title, {});
        // The number goes up before it is used, giving note1.velmseal and note2.velmseal, the
        // names the test looks for in the drop folder.
        const QString target = folder + QStringLiteral("/note%1.velmseal").arg(++n);
        // Answers the question for a save path in place of a file chooser, which nobody could
        // operate here.
        dialog.askSavePath = [target](const QString &, const QString &) { return target; };
        dialog.show();
        auto *to = dialog.findChild<QLineEdit *>(QStringLiteral("sealedTo"));
        auto *pin = dialog.findChild<QLineEdit *>(QStringLiteral("sealedPin"));
        if (!to || !pin)
            fail(QStringLiteral("the send dialog has no address or PIN field"));
        QTest::keyClicks(to, bob.email);
        // Return turns the typed address into an entry in people(). The lookup then runs on its
        // own, so the wait needs both the entry and the end of its lookup.
        QTest::keyClick(to, Qt::Key_Return);
        if (!waitFor([&] { return dialog.people().size() == 1 && !dialog.people()[0].lookingUp; }, 60000))
            fail(QStringLiteral("Bob was not looked up"));
        QTest::keyClicks(pin, rightPin);
        // Checked before the click, so that a failure gives Bob's status as the reason and not
        // just a note that was never sealed.
        if (!dialog.canSend())
            fail(QStringLiteral("Send stays off: ") + dialog.people()[0].statusText());
        picture(&dialog, QStringLiteral("send-%1-ready").arg(n));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("sealedSend")), Qt::LeftButton);
        // Waits for the sealing phase to end, then asks how it ended. If the click had started
        // nothing, the wait would end at once and the second test would catch it.
        if (!waitFor([&] { return dialog.phase() != app::SendEncryptedDialog::sealing; }, 120000) ||
            dialog.phase() != app::SendEncryptedDialog::sealed)
            fail(QStringLiteral("not sealed: ") + dialog.error());
        QPushButton *saveAs = nullptr;
        // The condition also stores the button it finds, so saveAs is set as soon as the wait
        // succeeds.
        if (!waitFor([&] { return (saveAs = visibleButton(&dialog, QStringLiteral("sealedSaveAs"))) != nullptr; }, 5000))
            fail(QStringLiteral("no Save As… for Bob"));
        QTest::mouseClick(saveAs, Qt::LeftButton);
        // Read straight after the click, without waiting: the file has to be written by the time
        // the click returns.
        if (!dialog.people()[0].saved || !QFile::exists(target))
            fail(QStringLiteral("the sealed file was not saved"));
        picture(&dialog, QStringLiteral("send-%1-sealed").arg(n));
        QTest::mouseClick(visibleButton(&dialog, QStringLiteral("sealedClose")), Qt::LeftButton);
    }
    app::wipeSealedTemp();
    return 0;
}

// The window can hold several list views, so the note list is picked by its accessible name. Gives
// null when there is none.
QListView *noteListOf(QWidget *window)
{
    for (QListView *list : window->findChildren<QListView *>())
        if (list->accessibleName() == QStringLiteral("Notes"))
            return list;
    return nullptr;
}

void dropFile(QWidget *target, const QString &path)
{
    if (!app::testbed::dropFile(target, path))
        fail(QStringLiteral("the note list did not take the sealed file"));
}

// Runs the step inside the sealed-note dialog's own event loop once the dialog shows.
void whenDialogShows(const std::function<void(OpenSealedNoteDialog *)> &step)
{
    // On the heap because it has to outlive this function, which returns before the dialog exists.
    // The step is copied into the handler, but what the step itself refers to must stay alive
    // until it has run; the callers wait in the same scope for that reason.
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        auto *dialog = qobject_cast<OpenSealedNoteDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the step runs, since the step waits with events running and a live timer
        // would start it a second time. The deletion is put off because this handler still belongs
        // to the timer.
        poll->stop();
        poll->deleteLater();
        step(dialog);
    });
    poll->start();
}

// Goes through the keyboard as a user would: '7' is 7 places after '0' and becomes Key_7. The
// Enter at the end starts the attempt.
void typePin(OpenSealedNoteDialog *dialog, const QString &digits)
{
    for (QChar c : digits)
        QTest::keyClick(dialog->pinBoxes(), Qt::Key(Qt::Key_0 + (c.unicode() - '0')));
    QTest::keyClick(dialog->pinBoxes(), Qt::Key_Enter);
}

QString pinMessageShown(OpenSealedNoteDialog *dialog)
{
    // The page before is hidden and goes later: only the shown page's message counts.
    for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("sealedPinMessage")))
        if (label->isVisible())
            return label->text();
    // No message on show gives an empty string, so a report line then ends after its fixed words.
    return QString();
}

// Returns at once if the dialog is already asking. After an attempt it is therefore useful only
// once the dialog has moved on to opening; otherwise the state from before the attempt would pass
// for the result.
void waitForPin(OpenSealedNoteDialog *dialog)
{
    if (!waitFor([dialog] { return dialog->stage() == OpenSealedNoteDialog::needsPin; }, 60000))
        fail(QStringLiteral("the dialog never asked for the PIN: %1 %2").arg(dialog->stage()).arg(dialog->message()));
}

struct Receiver {
    Receiver()
    {
        pc.start(bob);
        window = std::make_unique<app::MainWindow>(*pc.library);
        window->setSealing(pc.service.get());
        window->resize(1100, 720);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            fail(QStringLiteral("the window was not shown"));
    }

    // Declared before the window, which uses its library and holds a plain pointer to its service,
    // so the window is destroyed first.
    Pc pc;
    std::unique_ptr<app::MainWindow> window;
};

int runReceiver()
{
    Receiver bobPc;
    // Sent after the key has been published, and carries the key id, which the test needs to set
    // the device's joining time.
    say(QStringLiteral("ready ") + *bobPc.pc.service->ownKeyId());
    std::string line;
    // Blocks without running events until the test has both files, which is the whole time Ada's
    // program is at work.
    if (!std::getline(std::cin, line))
        fail(QStringLiteral("no files came"));
    // Both paths come on one line with a tab between them, so spaces in a path do no harm.
    const QStringList files = QString::fromStdString(line).split(QLatin1Char('\t'));
    if (files.size() != 2)
        fail(QStringLiteral("two files were expected"));
    QListView *list = noteListOf(bobPc.window.get());
    if (!list)
        fail(QStringLiteral("no note list"));

    // The first: the right PIN, and the note is added from Ada, checked against her devices.
    QString added;
    // Set up before the drop, so the step is ready whether the dialog opens during the drop or
    // after it.
    whenDialogShows([&](OpenSealedNoteDialog *dialog) {
        waitForPin(dialog);
        picture(dialog, QStringLiteral("open-1-pin"));
        typePin(dialog, rightPin);
        if (!waitFor([dialog] { return dialog->stage() == OpenSealedNoteDialog::added; }, 120000))
            fail(QStringLiteral("not added: %1 %2 %3").arg(dialog->stage()).arg(dialog->message(), dialog->pinMessage()));
        // Searches hidden labels as well, so the mark for an unchecked sender must not exist on
        // any page.
        if (!dialog->findChildren<QLabel *>(QStringLiteral("sealedUnchecked")).isEmpty())
            fail(QStringLiteral("the sender was not checked"));
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->isVisible())
                texts.append(label->text());
        // Every visible label containing "From " goes into the line, joined by '|'. A second match
        // would thus show up and break the exact comparison in the test.
        say(QStringLiteral("sender ") + texts.filter(QStringLiteral("From ")).join(QLatin1Char('|')));
        picture(dialog, QStringLiteral("open-1-added"));
        // Read before the click, while the dialog still holds the id. The wait after the drop
        // compares it with the note the window shows.
        added = dialog->noteId().value_or(QString());
        QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedOpenNote")), Qt::LeftButton);
    });
    dropFile(list->viewport(), files[0]);
    if (!waitFor([&] { return !added.isEmpty() && bobPc.window->currentNoteId() == added; }, 180000))
        fail(QStringLiteral("the added note was not shown"));
    // Read from the database, so the report proves that the note was stored and not merely
    // displayed.
    say(QStringLiteral("added ") +
        store::queryValue(bobPc.pc.library->database(), QStringLiteral("SELECT title FROM notes WHERE id = ?"), {added})
            .toString());

    // The second: four wrong PINs, and the fifth killed while it is tried.
    const QByteArray fileId = [&] {
        QFile file(files[1]);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("no second file"));
        return seal::SealedFile::parse(file.readAll()).fileId;
    }();
    whenDialogShows([&](OpenSealedNoteDialog *dialog) {
        waitForPin(dialog);
        for (int attempt = 1; attempt <= 4; ++attempt) {
            typePin(dialog, wrongPin);
            // Makes sure an attempt is really under way. Without this, waitForPin would return
            // straight away on the old page, and the line reported would say nothing about this
            // PIN.
            if (dialog->stage() != OpenSealedNoteDialog::opening)
                fail(QStringLiteral("Enter did not try the PIN"));
            waitForPin(dialog);
            // The focus may lie on the widget as a whole or on one of the boxes inside it; both
            // count.
            const bool focused = dialog->pinBoxes()->hasFocus() || dialog->pinBoxes()->isAncestorOf(QApplication::focusWidget());
            // True prints as 1, so a good first attempt reads "wrong 1 empty=1 focus=1" followed
            // by the message.
            say(QStringLiteral("wrong %1 empty=%2 focus=%3 %4")
                    .arg(attempt)
                    .arg(dialog->pinBoxes()->digits().isEmpty())
                    .arg(focused)
                    .arg(pinMessageShown(dialog)));
            if (attempt == 1)
                picture(dialog, QStringLiteral("open-2-wrong"));
        }
        typePin(dialog, wrongPin);
        const std::shared_ptr<app::SealingDevice> device = bobPc.pc.service->device();
        // Told only once the attempt is on record and still being tried, so the kill lands mid-way.
        bool counted = false;
        // Ends when the limiter has a wait for this file, or when the attempt is over, in which
        // case there is nothing left to interrupt.
        waitFor([&] {
            if (dialog->stage() != OpenSealedNoteDialog::opening)
                return true;
            counted = device->limiter()->waitFor(fileId).has_value();
            return counted;
        }, 60000);
        // The stage is looked at again because the attempt may have ended since the last look.
        // "late" makes the test's comparison fail, so a kill that came after the result can't pass
        // for one during the attempt.
        say(counted && dialog->stage() == OpenSealedNoteDialog::opening ? QStringLiteral("counted")
                                                                         : QStringLiteral("late"));
        // Never returns: the process stays here, with its events running, until the test kills it.
        for (;;)
            waitFor([] { return false; }, 1000);
    });
    dropFile(list->viewport(), files[1]);
    // Gives the dialog time to open if the drop returned first. Once the step has begun it doesn't
    // come back, so the failure below is reached only when it never got that far.
    waitFor([] { return false; }, 300000);
    fail(QStringLiteral("the fifth attempt never came"));
}

// Bob's program again, handed the second file as at start.
int runReceiverAgain()
{
    Receiver bobPc;
    std::string line;
    if (!std::getline(std::cin, line))
        fail(QStringLiteral("no file came"));
    const QString path = QString::fromStdString(line);
    // Counted before the file is handed over, so the last report gives the difference and doesn't
    // depend on what the killed program had added.
    const int notes = store::queryValue(bobPc.pc.library->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt();
    bool done = false;
    whenDialogShows([&](OpenSealedNoteDialog *dialog) {
        waitForPin(dialog);
        picture(dialog, QStringLiteral("open-3-wait"));
        // Reported before any PIN is typed, which shows that the wait came from the earlier
        // process and not from an attempt in this one.
        say(QStringLiteral("locked ") + pinMessageShown(dialog));
        typePin(dialog, rightPin);
        // Accepts both a refusal on the spot and one that passes through opening first; either way
        // the dialog has to end up asking for the PIN again.
        if (!waitFor([dialog] { return dialog->stage() != OpenSealedNoteDialog::opening; }, 120000))
            fail(QStringLiteral("the attempt never ended"));
        waitForPin(dialog);
        say(QStringLiteral("refused ") + pinMessageShown(dialog));
        QTest::keyClick(dialog, Qt::Key_Escape);
        done = true;
    });
    // The list stands for the program's arguments, with the program's name first, so the path
    // takes the same way as a file opened at start.
    bobPc.window->handleUrl(app::commandLineTarget({QStringLiteral("Velmora"), path}));
    // Waits for the step to finish and for the dialog to be gone, so the count that follows is
    // taken after everything has closed.
    if (!waitFor([&] { return done && !QApplication::activeModalWidget(); }, 180000))
        fail(QStringLiteral("the dialog did not close"));
    say(QStringLiteral("notes %1").arg(
        store::queryValue(bobPc.pc.library->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt() - notes));
    return 0;
}

QProcessEnvironment environmentFor(const QString &role, const QString &home, const QUrl &base, const QByteArray &bus,
                                   const QString &drop)
{
    // Starts from the test's own environment, so the display settings and the optional pictures
    // folder reach the child, and replaces what must differ for each person.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), role);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.insert(QStringLiteral("VELMORA_DATA_DIR"), home + QStringLiteral("/velmora"));
    environment.insert(QStringLiteral("VELMORA_EXCHANGE_BASE"), base.toString());
    environment.insert(QStringLiteral("VELMORA_EXCHANGE_DROP"), drop);
    // The keyring belongs to the test, so it outlives a killed program as a desktop's would.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus));
    // Made before the child starts, since its settings and library are opened in this folder
    // straight away.
    QDir().mkpath(home + QStringLiteral("/velmora"));
    QDir().mkpath(home + QStringLiteral("/run"));
    // The XDG rules ask for a runtime folder that its owner alone can use.
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return environment;
}

// The next line the child writes, or empty when it ends first.
QByteArray nextLine(QProcess &child, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Tests for a whole line first, so lines a child wrote before it ended are still handed out
    // one by one. The short waits let the loop notice both the child's end and the time limit.
    while (!child.canReadLine() && child.state() != QProcess::NotRunning && timer.elapsed() < ms)
        child.waitForReadyRead(100);
    // A timeout also gives an empty array, and a last line without a line break is left out. The
    // trimming removes the line break before the comparison.
    return child.canReadLine() ? child.readLine().trimmed() : QByteArray();
}

} // namespace

class TestSealedExchangeWindow : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;
    // One keyring per person, so neither program can find the other's key. As members they last
    // for the whole test, across both of Bob's programs.
    testing::KeyringSession m_adaKeys;
    testing::KeyringSession m_bobKeys;

private slots:
    // An empty text from start() means success. The accounts are added after the reset and before
    // any program starts, so both can sign in.
    void initTestCase()
    {
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
        QVERIFY(m_fake.addAccount(bob));
        QString keyring;
        QVERIFY2(m_adaKeys.start(&keyring), qPrintable(keyring));
        QVERIFY2(m_bobKeys.start(&keyring), qPrintable(keyring));
    }

    void adaSendsBobOpensAndIsLockedOut()
    {
        QTemporaryDir adaHome, bobHome, drop;
        QProcess receiver;
        receiver.setProcessEnvironment(
            environmentFor(QStringLiteral("receiver"), bobHome.path(), m_fake.baseUrl(), m_bobKeys.address, drop.path()));
        receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Bob goes first: Ada's dialog looks him up, and there is nothing to seal for until his
        // key is published.
        receiver.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(receiver.waitForStarted());
        const QByteArray ready = nextLine(receiver, 180000);
        QVERIFY2(ready.startsWith("ready "), ready.constData());
        // Bob's device joined two days ago, so it is no longer held back from senders.
        const qint64 twoDaysAgo = QDateTime::currentMSecsSinceEpoch() - 2 * 86'400'000;
        // Done before Ada's program starts, so her lookup already sees the older date. mid(6)
        // drops the six characters of "ready " and leaves the key id; two days are 172,800,000
        // milliseconds.
        QVERIFY(m_fake.control({{"joined", QJsonObject{{bob.email, QJsonObject{{QString::fromUtf8(ready.mid(6)), twoDaysAgo}}}}}}));

        QProcess sender;
        sender.setProcessEnvironment(
            environmentFor(QStringLiteral("sender"), adaHome.path(), m_fake.baseUrl(), m_adaKeys.address, drop.path()));
        sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sender.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(sender.waitForFinished(300000));
        // Both checks are needed: a failed step ends normally with code 1, while a crash shows in
        // the status.
        QCOMPARE(sender.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sender.exitCode(), 0);
        const QString first = drop.filePath(QStringLiteral("note1.velmseal"));
        const QString second = drop.filePath(QStringLiteral("note2.velmseal"));
        QVERIFY(QFile::exists(first) && QFile::exists(second));

        receiver.write((first + QLatin1Char('\t') + second + QLatin1Char('\n')).toUtf8());
        QCOMPARE(nextLine(receiver, 180000), QByteArray("sender From Ada Lovelace, ada@example.com"));
        QCOMPARE(nextLine(receiver, 180000), QByteArray("added Trip plans"));
        // Taken from the program's own function, so a change of wording doesn't break the test.
        const QByteArray wrongText = app::incorrectPinText().toUtf8();
        for (int attempt = 1; attempt <= 4; ++attempt)
            QCOMPARE(nextLine(receiver, 180000), QByteArray("wrong ") + QByteArray::number(attempt) +
                                                     " empty=1 focus=1 " + wrongText);
        QCOMPARE(nextLine(receiver, 180000), QByteArray("counted"));
        receiver.kill();
        QVERIFY(receiver.waitForFinished(30000));
        // Shows that the kill ended the process: a failed step of its own would have counted as a
        // normal exit.
        QCOMPARE(receiver.exitStatus(), QProcess::CrashExit);

        QProcess again;
        // The same home and keyring as the killed process, so this one finds the key and the
        // attempts left behind.
        again.setProcessEnvironment(
            environmentFor(QStringLiteral("receiver-again"), bobHome.path(), m_fake.baseUrl(), m_bobKeys.address, drop.path()));
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        again.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(again.waitForStarted());
        again.write((second + QLatin1Char('\n')).toUtf8());
        // Both lines below must carry this text, so the right PIN, when refused, is answered with
        // the wait and not with the message for a wrong PIN.
        const QByteArray waitText = app::pinLockoutText(60).toUtf8();
        QCOMPARE(nextLine(again, 180000), QByteArray("locked ") + waitText);
        QCOMPARE(nextLine(again, 180000), QByteArray("refused ") + waitText);
        QCOMPARE(nextLine(again, 180000), QByteArray("notes 0"));
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitCode(), 0);
    }
};

static int exchangeMain(int argc, char **argv)
{
    const QString role = qEnvironmentVariable(roleVariable);
    if (role.isEmpty()) {
        // The controlling process shows no window, so the core application is enough; the roles
        // below need the full one for their dialogs.
        QCoreApplication app(argc, argv);
        TestSealedExchangeWindow test;
        return QTest::qExec(&test, argc, argv);
    }
    QApplication app(argc, argv);
    // An exception that reaches this point becomes a message on standard error and exit code 1,
    // like any other failed step.
    try {
        if (role == u"sender")
            return runSender();
        if (role == u"receiver")
            return runReceiver();
        if (role == u"receiver-again")
            return runReceiverAgain();
    } catch (const std::exception &error) {
        fail(QString::fromUtf8(error.what()));
    }
    // An unknown role ends with 2, which sets it apart from a failed step.
    return 2;
}
VELM_TEST_OWN_MAIN(exchangeMain)

} // namespace tst_sealedexchangewindow

#include "tst_sealedexchangewindow.moc"
