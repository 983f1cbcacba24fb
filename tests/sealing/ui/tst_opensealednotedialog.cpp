// The open dialog by stage: files too large, of a future version or for another device, wrong PINs
// and the lock-out, the right PIN adding the note, the PIN boxes' keys, a failed add tried again,
// and a dialog closed while its worker still runs.

#include "account/accountservice.h"
#include "platform/labels.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/sealednoteerror.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "store/core/statements.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tst_opensealednotedialog {

using namespace velm;
using app::OpenSealedNoteDialog;
using app::PinBoxes;

namespace {

// Six digits, within the four to eight that the boxes work with, and different from the wrong PINs
// 1111 and 111111 used below.
const QString rightPin = QStringLiteral("739184");

// Ada's library with one note, sealed once for Bob's device "b" and once for device "c".
struct Sender {
    Sender()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("ada.db")));
        auto add = [&](const QString &title, const QJsonObject &document) {
            const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document);
            return library
                ->importNote(QString(), title, *prepared, 1'700'000'000'000, 1'700'000'001'000, false,
                             QJsonValue(QJsonValue::Null), QString())
                .id;
        };
        noteId = add(QStringLiteral("Trip plans"), testing::paragraphDoc(QStringLiteral("Meet at nine")));
    }

    // Device "b" is the one SealedUiRig has by default, so this file gets as far as asking for the
    // PIN.
    QByteArray forBob() { return testing::sealedFor(*library, noteId, {testing::device("b").recipient}, rightPin); }
    // Device "c" belongs to no rig here, so the dialog ends in notForThisDevice without asking for
    // a PIN.
    QByteArray forOther() { return testing::sealedFor(*library, noteId, {testing::device("c").recipient}, rightPin); }

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    QString noteId;
};

// Returns the full path of the new file. A failed open or a short write ends the process; the
// bytes are flushed when the QFile closes on return, before a dialog can read them.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("fixture not written");
    return path;
}

// Runs the event loop until the dialog is in any stage but the given one, for at most 60 seconds.
// It doesn't tell which stage came next, so callers compare that themselves. A timeout is recorded
// as a failure but returns only from this helper, not from the test.
void waitLeaves(const OpenSealedNoteDialog &dialog, int stage)
{
    QTRY_VERIFY_WITH_TIMEOUT(dialog.stage() != stage, 60000);
}

// isVisibleTo asks whether the label would show if the dialog did, so this works in the tests that
// never call show(). Labels of the same name on hidden pages are passed over; with no visible one
// the result is empty.
QString noticeText(const OpenSealedNoteDialog &dialog)
{
    const QList<QLabel *> notices = dialog.findChildren<QLabel *>(QStringLiteral("sealedNotice"));
    for (QLabel *label : notices)
        if (label->isVisibleTo(&dialog))
            return label->text();
    return {};
}

QStringList visibleTexts(const OpenSealedNoteDialog &dialog)
{
    QStringList out;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->isVisibleTo(&dialog))
            out.append(label->text());
    return out;
}

// Takes only the characters 0 to 9, as Qt's digit keys follow one another: '7' gives Key_0 + 7,
// which is Key_7. The keys go straight to the boxes, so the dialog needs neither focus nor a
// visible window.
void typeDigits(PinBoxes *boxes, const QString &digits)
{
    for (QChar c : digits)
        QTest::keyClick(boxes, Qt::Key(Qt::Key_0 + (c.unicode() - '0')), Qt::NoModifier);
}

// Null when the current stage offers no such button, so a QVERIFY on the result checks that the
// button is there.
QPushButton *visibleButton(const QWidget &dialog, const QString &name)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>(name))
        if (button->isVisibleTo(&dialog))
            return button;
    return nullptr;
}

} // namespace

// The stages these tests walk through: reading ends in unreadable, notForThisDevice or needsPin;
// unlocking goes from needsPin to opening; and opening ends in added, in notAdded, or back in
// needsPin with a message. Each test that opens a dialog builds its own rig, so notes added in one
// are not counted in another.
class TestOpenSealedNoteDialog : public QObject {
    Q_OBJECT

private slots:
    void readsAtMostOneByteOverTheLimit()
    {
        QTemporaryDir dir;
        const QString exact = writeFile(dir, QStringLiteral("exact.velmseal"), QByteArray(seal::maxSealedFileSize, 'x'));
        QCOMPARE(app::readSealedNoteFile(exact).size(), seal::maxSealedFileSize);
        const QString over =
            writeFile(dir, QStringLiteral("over.velmseal"), QByteArray(seal::maxSealedFileSize + 1, 'x'));
        // Reaching QFAIL means nothing was thrown. The kind is compared as well, so a
        // SealedNoteError for another reason, such as unreadable content, doesn't pass for the
        // size check.
        try {
            app::readSealedNoteFile(over);
            QFAIL("an over-long file was read");
        } catch (const seal::SealedNoteError &error) {
            QCOMPARE(error.kind(), int(seal::SealedNoteError::TooLarge));
        }

        // The dialog shows both as unreadable: the first as no sealed note, the second unread.
        testing::SealedUiRig rig(false);
        for (const QString &path : {exact, over}) {
            // Only a path is given, so the dialog reads the file itself during its reading stage.
            OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), path);
            waitLeaves(dialog, OpenSealedNoteDialog::reading);
            QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::unreadable));
            QCOMPARE(noticeText(dialog), app::unreadableNoteText());
        }
    }

    void futureVersionAsksForAnUpdate()
    {
        Sender ada;
        QByteArray bytes = ada.forBob();
        // Raises the byte that the reader takes as the format version by one and leaves the rest
        // of a good file alone, so the notice can come only from the version.
        bytes[4] = char(bytes[4] + 1);
        testing::SealedUiRig rig(false);
        // An empty path together with bytes: the dialog works on these bytes and no file is
        // needed.
        OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(), bytes);
        waitLeaves(dialog, OpenSealedNoteDialog::reading);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::unreadable));
        QCOMPARE(noticeText(dialog),
                 QStringLiteral("This note was sealed by a newer version of Velmora. Update Velmora to open it."));
    }

    // The way to get notes sealed to this PC is offered only where there is one: not to a signed-in
    // PC, nor by a copy without an account service.
    void notForThisDevice_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("accountService");
        QTest::newRow("signed out") << false << true;
        QTest::newRow("signed in") << true << true;
        QTest::newRow("no account service") << false << false;
    }

    void notForThisDevice()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, accountService);
        Sender ada;
        testing::SealedUiRig rig(signedIn);
        // The service goes before the account it was built on, then both are made anew around the
        // same device. The device stays "b", so the file is for another device in this row too.
        if (!accountService) {
            rig.service.reset();
            rig.account = app::AccountService::create(*rig.settings, true);
            rig.service = std::make_unique<app::SealingService>(*rig.account, rig.device);
        }
        // Checks the setup itself: a rig in the wrong account state would make the expectation
        // about the hint below meaningless.
        QCOMPARE(rig.account->isSignedIn(), signedIn);
        QTemporaryDir dir;
        // The ending is in capitals here, so a reader that insisted on lower case would fail this
        // test.
        const QString path = writeFile(dir, QStringLiteral("note.VELMSEAL"), ada.forOther());
        OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), path);
        waitLeaves(dialog, OpenSealedNoteDialog::reading);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::notForThisDevice));
        QCOMPARE(noticeText(dialog), app::notForThisDeviceText());
        const QString hint = QStringLiteral(
            "Sign in to Velmora on this PC (Settings › Account): notes sent to you after that open here.");
        // True for the first row alone: "signed out" gives !false && true, "signed in" fails on
        // !true, and "no account service" fails on the second half.
        QCOMPARE(visibleTexts(dialog).contains(hint), !signedIn && accountService);
        QVERIFY(visibleButton(dialog, QStringLiteral("sealedClose")));
    }

    void wrongPinThenRightPinAddsTheNote()
    {
        Sender ada;
        // The picture has to be in Ada's library before the note, whose image refers to it by this
        // id.
        const QString picture = testing::storePicture(*ada.library).id;
        const QString withPicture = ada.library
            ->importNote(QString(), QStringLiteral("With picture"),
                         *store::prepareNoteJson(testing::paragraphDoc(
                             QStringLiteral("Look"),
                             QJsonArray{QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", picture}}}}})),
                         1'700'000'000'000, 1'700'000'001'000, false, QJsonValue(QJsonValue::Null), QString())
            .id;
        const QByteArray bytes =
            testing::sealedFor(*ada.library, withPicture, {testing::device("b").recipient}, rightPin);

        testing::SealedUiRig rig(false);
        const int notesBefore = rig.countNotes();
        OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(), bytes);
        // Shown and active, unlike in the other tests, because a widget gets keyboard focus only
        // in an active window.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        waitLeaves(dialog, OpenSealedNoteDialog::reading);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::needsPin));
        QVERIFY(dialog.pinBoxes());
        // Focus may arrive only after further events, so it is waited for and not read once.
        QTRY_VERIFY(dialog.pinBoxes()->hasFocus());
        QVERIFY(dialog.pinMessage().isEmpty());

        typeDigits(dialog.pinBoxes(), QStringLiteral("111111"));
        QVERIFY(visibleButton(dialog, QStringLiteral("sealedDecrypt"))->isEnabled());
        QTest::keyClick(dialog.pinBoxes(), Qt::Key_Return);
        // The stage changes within the key press itself. No events run between the press and this
        // check, so the worker's result can't have been taken up yet.
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::opening));
        QVERIFY(!dialog.pinBoxes()->isActive());
        waitLeaves(dialog, OpenSealedNoteDialog::opening);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::needsPin));
        QCOMPARE(dialog.pinMessage(), app::incorrectPinText());
        // The wrong digits are cleared, so the next PIN starts from empty boxes; otherwise the six
        // digits typed below would be added to 111111 and cut off at eight.
        QVERIFY(dialog.pinBoxes()->digits().isEmpty());
        QTRY_VERIFY(dialog.pinBoxes()->hasFocus());
        // pinMessage() gives only the text, so the label that is really visible is looked up to
        // check its wording and colour.
        QLabel *red = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("sealedPinMessage")))
            if (label->isVisibleTo(&dialog))
                red = label;
        QVERIFY(red);
        QCOMPARE(red->text(), QStringLiteral("Incorrect PIN, or the file was changed"));
        QCOMPARE(red->palette().color(QPalette::WindowText), app::errorRed());

        typeDigits(dialog.pinBoxes(), rightPin);
        // Return submitted the first PIN and the button submits this one, so both ways are
        // covered.
        QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedDecrypt")), Qt::LeftButton);
        waitLeaves(dialog, OpenSealedNoteDialog::opening);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::added));
        // The id is an optional and is dereferenced below, so it has to be there first.
        QVERIFY(dialog.noteId());
        QCOMPARE(rig.countNotes(), notesBefore + 1);
        // Reads the title back from the library by the dialog's id, which shows that the id
        // belongs to the added note and not just that the count rose.
        QCOMPARE(store::queryValue(rig.library->database(), QStringLiteral("SELECT title FROM notes WHERE id = ?"),
                                   {*dialog.noteId()})
                     .toString(),
                 QStringLiteral("With picture"));
        const QStringList texts = visibleTexts(dialog);
        QVERIFY(texts.contains(app::addedHeadingText()));
        QVERIFY(texts.contains(QStringLiteral("1 picture or file")));
        // Signed out, the sender could not be checked: the sender line says so in orange.
        QVERIFY(!dialog.findChildren<QLabel *>(QStringLiteral("sealedUnchecked")).isEmpty());

        // The spy has to be there before the click, as it records only signals sent after it was
        // made.
        QSignalSpy open(&dialog, &OpenSealedNoteDialog::openNote);
        QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedOpenNote")), Qt::LeftButton);
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.at(0).at(0).toString(), *dialog.noteId());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void fiveWrongPinsLockTheFileOut()
    {
        Sender ada;
        const QByteArray bytes = ada.forBob();
        testing::SealedUiRig rig(false);
        {
            // This dialog lives in a block of its own and is destroyed before the next one opens.
            // The lock-out found by the second dialog therefore can't come from the first dialog's
            // own state, only from what outlives it.
            OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(), bytes);
            waitLeaves(dialog, OpenSealedNoteDialog::reading);
            // Each round needs the stage back in needsPin and the boxes empty, or the next 1111
            // would be added to the last one. The fifth wrong PIN still gets the ordinary message.
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::needsPin));
                typeDigits(dialog.pinBoxes(), QStringLiteral("1111"));
                dialog.unlock();
                waitLeaves(dialog, OpenSealedNoteDialog::opening);
                QCOMPARE(dialog.pinMessage(), app::incorrectPinText());
            }
            // The sixth, even the right one, meets the wait.
            typeDigits(dialog.pinBoxes(), rightPin);
            dialog.unlock();
            waitLeaves(dialog, OpenSealedNoteDialog::opening);
            // With the right PIN an attempt that was really made would end in added; staying in
            // needsPin shows that the lock-out comes before the PIN is tried.
            QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::needsPin));
            QCOMPARE(dialog.pinMessage(), QStringLiteral("Too many incorrect PINs. Try again in a minute."));
        }
        // Opened again, the file says so before any PIN is typed.
        OpenSealedNoteDialog again(*rig.service, rig.library.get(), QString(), bytes);
        // No PIN is typed into this dialog, so its message is there as soon as reading ends.
        waitLeaves(again, OpenSealedNoteDialog::reading);
        QCOMPARE(again.stage(), int(OpenSealedNoteDialog::needsPin));
        QCOMPARE(again.pinMessage(), QStringLiteral("Too many incorrect PINs. Try again in a minute."));
        QVERIFY(!again.noteId());
    }

    void pinBoxKeys()
    {
        QDialog window;
        auto *boxes = new PinBoxes(&window);
        QSignalSpy edited(boxes, &PinBoxes::edited);
        QSignalSpy submitted(boxes, &PinBoxes::submitted);
        typeDigits(boxes, QStringLiteral("123456789"));
        // Nine digits were typed and eight kept. The 9 is dropped without an edited signal, which
        // is why the spy counts 8.
        QCOMPARE(boxes->digits(), QStringLiteral("12345678"));
        QCOMPARE(edited.size(), 8);

        // A letter is not taken: the window's own handling gets it.
        QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        // Sent as an event object and not with keyClick, so that isAccepted() can be read
        // afterwards.
        QApplication::sendEvent(boxes, &letter);
        QVERIFY(!letter.isAccepted());
        QCOMPARE(boxes->digits(), QStringLiteral("12345678"));

        QTest::keyClick(boxes, Qt::Key_Backspace);
        QCOMPARE(boxes->digits(), QStringLiteral("1234567"));
        // Eight digits taken and one removed: a deletion counts as an edit too.
        QCOMPARE(edited.size(), 9);
        QTest::keyClick(boxes, Qt::Key_Enter);
        QCOMPARE(submitted.size(), 1);

        // Inactive boxes swallow every key.
        boxes->setActive(false);
        QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QApplication::sendEvent(boxes, &digit);
        QVERIFY(digit.isAccepted());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(boxes, &escape);
        // An Escape left unaccepted would go on to the parent QDialog, which closes on it.
        // Accepting it keeps the window open while the boxes are inactive.
        QVERIFY(escape.isAccepted());
        QCOMPARE(boxes->digits(), QStringLiteral("1234567"));

        // Read by a screen reader, the boxes name themselves and never give their digits.
        QCOMPARE(boxes->accessibleName(), QStringLiteral("PIN"));
        // The boxes hold seven digits at this point, and the description still gives only the
        // fixed instruction.
        QCOMPARE(boxes->accessibleDescription(), QStringLiteral("Type the PIN's digits."));
    }

    void enterNeedsFourDigits()
    {
        Sender ada;
        testing::SealedUiRig rig(false);
        OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(), ada.forBob());
        waitLeaves(dialog, OpenSealedNoteDialog::reading);
        typeDigits(dialog.pinBoxes(), QStringLiteral("123"));
        QVERIFY(!visibleButton(dialog, QStringLiteral("sealedDecrypt"))->isEnabled());
        // With three digits Return does nothing: the stage stays and the digits are kept, so the
        // user can go on typing.
        QTest::keyClick(dialog.pinBoxes(), Qt::Key_Return);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::needsPin));
        QCOMPARE(dialog.pinBoxes()->digits(), QStringLiteral("123"));
        // Joins the 123 already there to make 1234, the shortest PIN that can be submitted.
        typeDigits(dialog.pinBoxes(), QStringLiteral("4"));
        QVERIFY(visibleButton(dialog, QStringLiteral("sealedDecrypt"))->isEnabled());
        QTest::keyClick(dialog.pinBoxes(), Qt::Key_Enter);
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::opening));
        // 1234 isn't the right PIN, but only the start of the opening matters here, so the stage
        // that follows is not compared.
        waitLeaves(dialog, OpenSealedNoteDialog::opening);
    }

    void tryAgainRepeatsOnlyTheAdding()
    {
        Sender ada;
        testing::SealedUiRig rig(false);
        // The library refuses new notes until the trigger goes.
        store::queryValue(rig.library->database(),
                          QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'no'); END"));
        // Counted with the trigger in place: it aborts inserts but leaves reading alone.
        const int before = rig.countNotes();
        OpenSealedNoteDialog dialog(*rig.service, rig.library.get(), QString(), ada.forBob());
        waitLeaves(dialog, OpenSealedNoteDialog::reading);
        typeDigits(dialog.pinBoxes(), rightPin);
        dialog.unlock();
        waitLeaves(dialog, OpenSealedNoteDialog::opening);
        // The PIN was right, so the file did open and only the insert failed. That is why the
        // dialog lands here and not back in needsPin.
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::notAdded));
        QCOMPARE(dialog.addError(), QStringLiteral("The note couldn't be added. Nothing was changed."));
        QVERIFY(visibleTexts(dialog).contains(QStringLiteral("Not Added")));
        QCOMPARE(rig.countNotes(), before);

        // From here on inserts work again, so the second attempt can succeed with what the dialog
        // already opened.
        store::queryValue(rig.library->database(), QStringLiteral("DROP TRIGGER refuse"));
        QTest::mouseClick(visibleButton(dialog, QStringLiteral("sealedTryAgain")), Qt::LeftButton);
        // Synchronous: no PIN, no worker.
        QCOMPARE(dialog.stage(), int(OpenSealedNoteDialog::added));
        // A successful retry also clears the error left by the first attempt.
        QVERIFY(dialog.addError().isEmpty());
        QCOMPARE(rig.countNotes(), before + 1);
    }

    void closingWhileOpeningWaitsForTheWorker()
    {
        Sender ada;
        testing::SealedUiRig rig(false);
        // Held by pointer so that the test itself picks the moment of destruction, while the
        // worker may still be running.
        auto dialog = std::make_unique<OpenSealedNoteDialog>(*rig.service, rig.library.get(), QString(), ada.forBob());
        waitLeaves(*dialog, OpenSealedNoteDialog::reading);
        typeDigits(dialog->pinBoxes(), QStringLiteral("1111"));
        dialog->unlock();
        QCOMPARE(dialog->stage(), int(OpenSealedNoteDialog::opening));
        const int before = rig.countNotes();
        // Nothing between unlock() and this call runs the event loop, so the dialog is closed
        // before it can take up the worker's result.
        dialog->reject();
        // The destructor waits for the worker, whose result then finds nobody to run for.
        dialog.reset();
        // Delivers whatever is still queued, so a result that reached for the destroyed dialog
        // would show up in this test and not in a later one.
        QCoreApplication::processEvents();
        QCOMPARE(rig.countNotes(), before);
    }
};

// Not the guiless main, since widgets need a QApplication.
VELM_TEST_MAIN(TestOpenSealedNoteDialog)

#include "tst_opensealednotedialog.moc"

} // namespace tst_opensealednotedialog
