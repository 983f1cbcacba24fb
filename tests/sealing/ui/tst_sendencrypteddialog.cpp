// The send dialog: the addresses it takes, duplicates and the 21st, the PIN hint and field, a
// changed device list that blocks Send until confirmed, Escape and a failed sealing, and against
// the sealing endpoints' stand-in a whole send: Ada seals for Bob and Carol, saves one copy and
// mails the other, and Bob opens his with the PIN; the mailed file stays until the program ends.

#include "platform/labels.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/sealedpin.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tst_sendencrypteddialog {

using namespace velm;
using app::SendEncryptedDialog;

namespace {

const testing::FakeAccount ada{"tok-ada", "acct-ada", "ada@example.com", "Ada King Lovelace"};
const testing::FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};
const testing::FakeAccount carol{"tok-carol", "acct-carol", "carol@example.com", "Carol Danvers"};

// Builds the answer of a successful look-up by hand, with keys named key0, key1 and so on. The
// address in it is always the same and needn't match the row it is put into with setLookup().
app::RecipientLookup foundLookup(const QString &name, int keys, qint32 change = seal::DeviceListChange::firstSeen)
{
    storage::SealingDirectory::Recipient recipient;
    recipient.email = QStringLiteral("someone@example.com");
    recipient.name = name;
    for (int i = 0; i < keys; ++i) {
        seal::PublishedSealingKey key;
        key.id = QStringLiteral("key%1").arg(i);
        key.name = QStringLiteral("Device %1").arg(i);
        recipient.keys.push_back(key);
    }
    // The kind of change decides whether Send is held back: the tests use unchanged for a person
    // who can be sent to at once and approved for one who has to be confirmed first.
    recipient.change.kind = change;
    return {app::RecipientLookup::found, recipient, {}};
}

// Skips buttons hidden within the dialog and returns null if none is left. The dialog itself
// needn't be on the screen for this.
QPushButton *visibleButton(const QWidget &dialog, const QString &name)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>(name))
        if (button->isVisibleTo(&dialog))
            return button;
    return nullptr;
}

// The one label serves both for what is wrong with a PIN and for the advice on how to pass on a
// good one.
QString pinHint(const SendEncryptedDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("sealedPinHint"))->text();
}

// Lists the files one folder below the outbox, which is where they are looked for; a file directly
// in the outbox isn't counted. A folder that doesn't exist yet gives an empty list.
QStringList outboxFiles()
{
    QStringList out;
    const QDir folder(app::sealedTempFolder());
    for (const QString &sub : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &file : QDir(folder.filePath(sub)).entryList(QDir::Files))
            out.append(folder.filePath(sub) + QLatin1Char('/') + file);
    return out;
}

// Waits until the service neither checks nor works. On a timeout the macro returns from this
// function, not from the test that called it, so callers go on to check the state they need.
void waitIdle(app::SealingService &service)
{
    QTRY_VERIFY_WITH_TIMEOUT(!service.isChecking() && service.runningWork() == 0, 30000);
}

} // namespace

class TestSendEncryptedDialog : public QObject {
    Q_OBJECT

    testing::SealingServiceFake m_fake;
    // A member, so the folder lasts through all the tests and is removed with the test object.
    QTemporaryDir m_runtime;

private slots:
    void initTestCase()
    {
        // The outbox lives under the runtime folder: one of this test's own, so the counts are ours.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        const QString error = m_fake.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void addressField_data()
    {
        QTest::addColumn<QString>("typed");
        // The address as the dialog should keep it. An empty value means that the input has to be
        // refused.
        QTest::addColumn<QString>("stored");
        QTest::newRow("spaces and a line feed") << " ada@example.com\n" << "ada@example.com";
        QTest::newRow("no dot after the at sign") << "ada@example" << "";
        QTest::newRow("ends in a dot") << "ada@example." << "";
        QTest::newRow("nothing before the at sign") << "@example.com" << "";
        QTest::newRow("space inside") << "ada lovelace@example.com" << "";
        QTest::newRow("two at signs") << "ada@x@example.com" << "";
    }

    void addressField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        testing::SealedUiRig rig(false);
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QStringLiteral("Plans"), {});
        auto *to = dialog.findChild<QLineEdit *>(QStringLiteral("sealedTo"));
        to->setText(typed);
        // Return in the field goes the way a person's typing does, where the other tests call
        // addAddress() directly.
        QTest::keyClick(to, Qt::Key_Return);
        if (stored.isEmpty()) {
            QVERIFY(dialog.people().empty());
            // A refused address stays in the field as it was typed, so it can be corrected. An
            // accepted one empties the field for the next.
            QCOMPARE(to->text(), typed);
        } else {
            QCOMPARE(dialog.people().size(), size_t(1));
            QCOMPARE(dialog.people().front().address, stored);
            QVERIFY(to->text().isEmpty());
        }
        // Signed out: no Send, and the way to sign in is offered.
        QVERIFY(!dialog.canSend());
        QVERIFY(visibleButton(dialog, QStringLiteral("sealedSignIn")) || !dialog.isVisible());
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("sealedSignIn")));
    }

    void duplicatesAndTheTwentyFirst()
    {
        testing::SealedUiRig rig(false);
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QString(), {});
        QVERIFY(dialog.addAddress(QStringLiteral("ada@example.com")));
        // Addresses that differ only in capitals count as the same person.
        QVERIFY(!dialog.addAddress(QStringLiteral("ADA@Example.COM")));
        // Starts at 1 because Ada already has a place: p1 to p19 and Ada make 20.
        for (int i = 1; i < SendEncryptedDialog::maxPeople; ++i)
            QVERIFY(dialog.addAddress(QStringLiteral("p%1@example.com").arg(i)));
        QCOMPARE(int(dialog.people().size()), 20);
        // This address is new and well formed, so only the limit can be the reason it is refused.
        QVERIFY(!dialog.addAddress(QStringLiteral("late@example.com")));
        QCOMPARE(dialog.findChild<QListWidget *>(QStringLiteral("sealedPeople"))->count(), 20);
    }

    void tellHint()
    {
        testing::SealedUiRig rig(false);
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QString(), {});
        dialog.addAddress(QStringLiteral("ada@example.com"));
        dialog.setLookup(0, foundLookup(QStringLiteral("Ada King Lovelace"), 1));
        // The hint tells how to pass the PIN on only once the PIN is acceptable; until then it
        // names the problem, as pinField() shows.
        dialog.setPinText(QStringLiteral("739184"));
        // With one recipient the hint uses the first word of the name, so "Ada King Lovelace"
        // becomes "Ada". With two it says "them".
        QVERIFY(pinHint(dialog).startsWith(QStringLiteral("Tell Ada the PIN some other way")));
        dialog.addAddress(QStringLiteral("bob@example.com"));
        dialog.setLookup(1, foundLookup(QStringLiteral("Bob"), 2));
        QCOMPARE(pinHint(dialog), QStringLiteral("Tell them the PIN some other way, a call or in person, not in the "
                                                 "same message. Don't reuse a PIN you use elsewhere."));
        QVERIFY(visibleButton(dialog, QStringLiteral("sealedSend")) || !dialog.isVisible());
        // The button counts people, not devices: one device for Ada and two for Bob still make
        // "Send to 2".
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("sealedSend"))->text(), QStringLiteral("Send to 2"));
    }

    void pinField()
    {
        testing::SealedUiRig rig(true);
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QString(), {});
        dialog.addAddress(QStringLiteral("ada@example.com"));
        // The recipient is ready to be sent to, so from here on only the PIN decides whether
        // canSend() is true.
        dialog.setLookup(0, foundLookup(QStringLiteral("Ada"), 1, seal::DeviceListChange::unchanged));
        auto *pin = dialog.findChild<QLineEdit *>(QStringLiteral("sealedPin"));
        QCOMPARE(pin->echoMode(), QLineEdit::Password);
        QVERIFY(!dialog.canSend());
        // Typed key by key, so each character passes the field's own filter: "12ab3-4" loses the
        // letters and the dash and leaves "1234".
        QTest::keyClicks(pin, QStringLiteral("12ab3-4"));
        QCOMPARE(pin->text(), QStringLiteral("1234"));
        // Four digits are long enough, but 1234 is refused as a PIN all the same. The hint must
        // show the very text that pinProblem() leads to.
        QCOMPARE(pinHint(dialog), app::pinProblemText(*seal::pinProblem(QStringLiteral("1234"))));
        QVERIFY(!dialog.canSend());
        pin->clear();
        QTest::keyClicks(pin, QStringLiteral("7391842"));
        QVERIFY(pinHint(dialog).startsWith(QStringLiteral("Tell Ada")));
        QVERIFY(dialog.canSend());
        // Seven digits are already there, so the first 5 fits as the eighth and the second is
        // dropped, which gives 73918425.
        QTest::keyClicks(pin, QStringLiteral("55"));
        QCOMPARE(pin->text(), QStringLiteral("73918425"));
        dialog.findChild<QCheckBox *>(QStringLiteral("sealedShowPin"))->setChecked(true);
        QCOMPARE(pin->echoMode(), QLineEdit::Normal);
    }

    void changedListBlocksSendUntilConfirmed()
    {
        testing::SealedUiRig rig(true);
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), QString(), QString(), {});
        // Shown on the screen because the confirm button is clicked with the mouse further down.
        dialog.show();
        dialog.addAddress(QStringLiteral("ada@example.com"));
        dialog.setLookup(0, foundLookup(QStringLiteral("Ada"), 2, seal::DeviceListChange::approved));
        dialog.setPinText(QStringLiteral("739184"));
        dialog.selectRow(0);
        // There is a recipient with devices and a good PIN, so the changed list is the only thing
        // that holds Send back.
        QVERIFY(!dialog.canSend());
        QCOMPARE(dialog.findChild<QListWidget *>(QStringLiteral("sealedPeople"))->item(0)->text(),
                 QStringLiteral("Ada\nTheir devices changed: select them to check and confirm."));
        QPushButton *confirm = nullptr;
        // The assignment inside the macro is repeated with each try, so confirm keeps the button
        // that was finally found for the click below.
        QTRY_VERIFY((confirm = visibleButton(dialog, QStringLiteral("sealedConfirm"))));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(dialog.people().front().confirmed);
        QVERIFY(dialog.canSend());
        QTRY_VERIFY(!visibleButton(dialog, QStringLiteral("sealedConfirm")));
        // A new look-up that answers otherwise asks again.
        dialog.lookUp(0, true);
        // Send is off the moment the new look-up starts, not only when it has ended.
        QVERIFY(!dialog.canSend());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.people().front().lookingUp, 30000);
        // The confirmation belonged to the earlier answer and doesn't carry over. Nothing answers
        // this rig's requests, so the look-up can't bring the old answer back.
        QVERIFY(!dialog.people().front().confirmed);
        QVERIFY(!dialog.canSend());
    }

    void escapeWhileSealingAndAFailedSealing()
    {
        // Signed in where nothing listens: the sealing fails at its first request.
        testing::SealedUiRig rig(true);
        // The sealing needs a real note in the library, so this test makes one where the tests
        // above pass an empty id.
        const QString noteId = rig.note(QStringLiteral("Plans"), testing::paragraphDoc(QStringLiteral("x")));
        SendEncryptedDialog dialog(*rig.service, rig.library.get(), noteId, QStringLiteral("Plans"), {});
        dialog.show();
        dialog.addAddress(QStringLiteral("ada@example.com"));
        dialog.setLookup(0, foundLookup(QStringLiteral("Ada"), 1, seal::DeviceListChange::unchanged));
        dialog.setPinText(QStringLiteral("739184"));
        // Taken before sending, so the comparison afterwards shows what this sealing alone has
        // left behind.
        const QStringList before = outboxFiles();
        QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedSend")), Qt::LeftButton);
        QCOMPARE(dialog.phase(), int(SendEncryptedDialog::sealing));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("sealedSend"))->text(), QStringLiteral("Sealing…"));
        // While the note is being sealed Escape must not close the dialog. Once the dialog is back
        // to editing, the same key does.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.phase() != SendEncryptedDialog::sealing, 60000);
        // A failure leads back to editing with the error shown, so the person can try again
        // without filling in the dialog anew.
        QCOMPARE(dialog.phase(), int(SendEncryptedDialog::editing));
        QVERIFY(!dialog.error().isEmpty());
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("sealedError"))->isVisible());
        // A failed sealing must leave no file in the outbox.
        QCOMPARE(outboxFiles(), before);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void adaSendsBobOpens()
    {
        QVERIFY(m_fake.reset());
        QVERIFY(m_fake.addAccount(ada));
        QVERIFY(m_fake.addAccount(bob));
        QVERIFY(m_fake.addAccount(carol));
        testing::SealedUiRig adaRig(ada, m_fake.baseUrl(), "a");
        testing::SealedUiRig bobRig(bob, m_fake.baseUrl(), "b");
        testing::SealedUiRig carolRig(carol, m_fake.baseUrl(), "c");
        // Each service checks in and must have its own key before Ada looks anyone up; without
        // keys there would be no device to seal for.
        for (testing::SealedUiRig *rig : {&adaRig, &bobRig, &carolRig}) {
            rig->service->check();
            waitIdle(*rig->service);
            QVERIFY(rig->service->ownKeyId());
        }
        // Bob's and Carol's devices joined two days ago, so none is held back any more.
        const qint64 twoDaysAgo = QDateTime::currentMSecsSinceEpoch() - 2 * 86'400'000;
        QVERIFY(m_fake.control(
            {{"joined", QJsonObject{{bob.email, QJsonObject{{*bobRig.service->ownKeyId(), twoDaysAgo}}},
                                    {carol.email, QJsonObject{{*carolRig.service->ownKeyId(), twoDaysAgo}}}}}}));
        const QString noteId =
            adaRig.note(QStringLiteral("Trip & plans"), testing::paragraphDoc(QStringLiteral("Meet at nine")));

        // These outlive the block below, because the mailed file and the mail address are examined
        // after the dialog is gone.
        QString mailed;
        QStringList shown;
        QUrl mailUrl;
        QTemporaryDir saveDir;
        {
            // Lives in a block of its own so that it is closed and destroyed before the outbox is
            // looked at.
            SendEncryptedDialog dialog(*adaRig.service, adaRig.library.get(), noteId, QStringLiteral("Trip & plans"), {});
            // The three hooks take the place of the mail program, the file manager and the save
            // dialog. The test records what would have been opened and nothing appears on the
            // desktop.
            dialog.openUrl = [&](const QUrl &url) { mailUrl = url; };
            dialog.showFile = [&](const QString &path) { shown.append(path); };
            dialog.askSavePath = [&](const QString &title, const QString &start) {
                // The test macros leave with a plain return, which doesn't compile in a function
                // that has to return a path. The inner function returns nothing, so they can be
                // used there.
                [&] {
                    QCOMPARE(title, QStringLiteral("Save Sealed Note for Carol Danvers"));
                    QVERIFY(start.endsWith(QStringLiteral("/Sealed note.velmseal")));
                }();
                // The extension is left off on purpose: the dialog has to add it, and the copy is
                // looked for as "for carol.velmseal".
                return saveDir.filePath(QStringLiteral("for carol"));
            };
            dialog.show();
            // Typed with capitals, yet the look-up has to find Bob, and the mail link further down
            // has to hold the address in small letters.
            QVERIFY(dialog.addAddress(QStringLiteral("Bob@Example.com")));
            QVERIFY(dialog.addAddress(QStringLiteral("carol@example.com")));
            // Both look-ups run in the background, and each has to end before the status texts and
            // canSend() mean anything.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.people()[0].lookingUp && !dialog.people()[1].lookingUp, 30000);
            QCOMPARE(dialog.people()[0].statusText(),
                     QStringLiteral("Can open it (1 device) · first note: compare safety numbers"));
            dialog.setPinText(QStringLiteral("739184"));
            QVERIFY(dialog.canSend());
            QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("sealedSend"))->text(), QStringLiteral("Send to 2"));
            dialog.send();
            QTRY_VERIFY_WITH_TIMEOUT(dialog.phase() != SendEncryptedDialog::sealing, 120000);
            QVERIFY2(dialog.phase() == SendEncryptedDialog::sealed, qPrintable(dialog.error()));
            // The PIN is wiped from its field as soon as the notes are sealed.
            QVERIFY(dialog.findChild<QLineEdit *>(QStringLiteral("sealedPin"))->text().isEmpty());
            QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("sealedClose"))->text(), QStringLiteral("Done"));
            const QString bobFile = dialog.people()[0].file;
            const QString carolFile = dialog.people()[1].file;
            QVERIFY(QFile::exists(bobFile));
            QVERIFY(QFile::exists(carolFile));

            dialog.saveAs(1);
            const QString copy = saveDir.filePath(QStringLiteral("for carol.velmseal"));
            QVERIFY(dialog.people()[1].saved);
            QFile copied(copy);
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QFile original(carolFile);
            QVERIFY(original.open(QIODevice::ReadOnly));
            // The saved copy must be the outbox file byte for byte.
            QCOMPARE(copied.readAll(), original.readAll());
            // A name that ends in the extension in capitals is kept as it is, and replaces what was there.
            const QString capitals = saveDir.filePath(QStringLiteral("Old.VELMSEAL"));
            QFile old(capitals);
            // Three bytes stand under the name beforehand. When the size later matches Carol's
            // file, the old content has been replaced and not kept or added to.
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
            old.close();
            dialog.askSavePath = [&](const QString &, const QString &) { return capitals; };
            dialog.saveAs(1);
            QCOMPARE(QFileInfo(capitals).size(), QFileInfo(carolFile).size());
            // Only the file under the chosen name may exist; a second one would mean that the
            // capitals weren't taken for the extension.
            QVERIFY(!QFile::exists(capitals + QStringLiteral(".velmseal")));

            dialog.email(0);
            QVERIFY(dialog.people()[0].saved);
            // A mail link has no standard way to carry a file, so the file itself is shown to be
            // attached by hand. That path is in the platform's own form, hence the conversion.
            QCOMPARE(shown, QStringList{QDir::toNativeSeparators(bobFile)});
            QCOMPARE(dialog.people()[0].statusText(), QStringLiteral("Sent"));
            mailed = bobFile;
            QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedClose")), Qt::LeftButton);
        }
        // The mail program may still want the mailed file; the saved one's outbox copy is gone.
        QVERIFY(QFile::exists(mailed));
        // Exactly one file is left: Bob's, which was mailed. Carol's was saved elsewhere, so
        // closing the dialog dropped it.
        QVERIFY(outboxFiles() == QStringList{mailed});

        // The mail program reads the address, subject and body back as they were meant.
        const testing::PythonRun parsed = testing::runPython(
            QStringLiteral("import sys, urllib.parse, json\n"
                           "u = urllib.parse.urlsplit(sys.argv[1])\n"
                           "q = urllib.parse.parse_qs(u.query, strict_parsing=True)\n"
                           "print(json.dumps({'scheme': u.scheme, 'to': urllib.parse.unquote(u.path),"
                           " 'subject': q['subject'], 'body': q['body']}))\n"),
            {mailUrl.toString(QUrl::FullyEncoded)});
        // With strict parsing Python raises an error on a malformed query, so a badly built link
        // shows up here as a failed run.
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        const QJsonObject fields = QJsonDocument::fromJson(parsed.output).object();
        QCOMPARE(fields.value("scheme").toString(), QStringLiteral("mailto"));
        QCOMPARE(fields.value("to").toString(), QStringLiteral("bob@example.com"));
        // parse_qs() gives a list for each field, so comparing with a list of one also shows that
        // the field occurs only once.
        QCOMPARE(fields.value("subject").toArray(), QJsonArray{app::mailSubjectText()});
        QCOMPARE(fields.value("body").toArray(), QJsonArray{app::mailBodyText()});

        // Bob opens it with the PIN; his account checks that Ada sent it.
        app::OpenSealedNoteDialog open(*bobRig.service, bobRig.library.get(), mailed);
        QTRY_VERIFY_WITH_TIMEOUT(open.stage() == app::OpenSealedNoteDialog::needsPin, 30000);
        for (QChar c : QStringLiteral("739184"))
            QTest::keyClick(open.pinBoxes(), Qt::Key(Qt::Key_0 + (c.unicode() - '0')));
        QTest::keyClick(open.pinBoxes(), Qt::Key_Enter);
        // Opening runs in the background, so the test waits for that stage to end and only then
        // looks at which one followed.
        QTRY_VERIFY_WITH_TIMEOUT(open.stage() != app::OpenSealedNoteDialog::opening, 60000);
        QCOMPARE(open.stage(), int(app::OpenSealedNoteDialog::added));
        // No label of this name may exist: it would mean that the sender hadn't been checked.
        QVERIFY(open.findChildren<QLabel *>(QStringLiteral("sealedUnchecked")).isEmpty());
        // Read straight from Bob's database, to show that the note was stored there and that the
        // "&" in its title came through unchanged.
        QCOMPARE(store::queryValue(bobRig.library->database(), QStringLiteral("SELECT title FROM notes WHERE id = ?"),
                                   {*open.noteId()})
                     .toString(),
                 QStringLiteral("Trip & plans"));

        // At exit the outbox goes.
        app::wipeSealedTemp();
        QVERIFY(!QFile::exists(mailed));
    }

    void mailUrlEncodesEverything()
    {
        const QUrl url = app::sealedMailUrl(QStringLiteral("bob@example.com"));
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        // The fully encoded form is what is handed on. The default form of toString() may show
        // encoded characters in a readable way and would hide the difference.
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
        // %3B is an encoded semicolon. The texts put into the link contain one, and it has to be
        // escaped because some programs read a bare semicolon as a separator between fields.
        QVERIFY(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("%3B")));
    }
};

VELM_TEST_MAIN(TestSendEncryptedDialog)

#include "tst_sendencrypteddialog.moc"

} // namespace tst_sendencrypteddialog
