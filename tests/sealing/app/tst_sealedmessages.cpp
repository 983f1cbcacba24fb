// The texts of sealed notes: lock-out waits, why a send failed by the exception that stopped it,
// the notices about the account's own devices and the lines telling who sent a received note.

#include "sealing/app/sealedcontent.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/sealednoteerror.h"
#include "storage/accountclient.h"
#include "tests/sealing/listfixtures.h"
#include "tests/testmain.h"

#include <QTest>

#include <stdexcept>

namespace tst_sealedmessages {

using namespace velm;

namespace {

// What a sender reads when the failure has no words of its own. Rows below expect it for an
// unknown kind, a damaged file, a rate limit and things that aren't known errors at all.
const QString failedText = QStringLiteral("The note couldn't be sealed. Nothing was sent.");
const QString tooLarge =
    QStringLiteral("This note is too large to send sealed: 50 MB at most, with its pictures and files.");
// Expected from three different causes: a send error of kind 2, an account error with code 1, and
// one with code 2 whose detail is "unauthorized".
const QString signIn = QStringLiteral("Sign in to Velmora to send sealed notes.");

using Thrower = std::function<void()>;

} // namespace

class TestSealedMessages : public QObject {
    Q_OBJECT

private slots:
    // Waits are rounded up to whole minutes, so nobody is told to come back too early: 61 seconds
    // is just over one minute and reads as 2. Half a second also rounds up, to one, which is
    // worded "in a minute" instead of with a number.
    void pinLockout_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        const QString one = QStringLiteral("Too many incorrect PINs. Try again in a minute.");
        QTest::newRow("half a second") << 0.5 << one;
        QTest::newRow("60 s") << 60.0 << one;
        QTest::newRow("61 s") << 61.0 << QStringLiteral("Too many incorrect PINs. Try again in 2 minutes.");
        QTest::newRow("600 s") << 600.0 << QStringLiteral("Too many incorrect PINs. Try again in 10 minutes.");
        // An hour is still given in minutes; there is no larger unit.
        QTest::newRow("3,600 s") << 3600.0 << QStringLiteral("Too many incorrect PINs. Try again in 60 minutes.");
    }

    void pinLockout()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(app::pinLockoutText(seconds), text);
    }

    void pinProblems()
    {
        QCOMPARE(app::pinProblemText(seal::PinProblem::notDigits), QStringLiteral("Use digits only."));
        QCOMPARE(app::pinProblemText(seal::PinProblem::tooShort), QStringLiteral("At least 4 digits."));
        QCOMPARE(app::pinProblemText(seal::PinProblem::tooLong), QStringLiteral("At most 8 digits."));
        QCOMPARE(app::pinProblemText(seal::PinProblem::tooCommon),
                 QStringLiteral("That PIN is among the first anyone would try. Choose another."));
        // A value outside the named problems gives an empty text, not one of the others.
        QCOMPARE(app::pinProblemText(seal::PinProblem(9)), QString());
    }

    // Each row holds a function that throws, not an exception, because the code under test takes a
    // std::exception_ptr and sendFailure gets one by really throwing and catching.
    void sendFailure_data()
    {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("text");
        // The helpers copy the kind, code and detail into the function they return. It runs later,
        // in sendFailure, when the variables here no longer exist, so a capture by reference would
        // dangle.
        const auto send = [](int kind) { return Thrower([kind] { throw app::SealedSendError(kind); }); };
        const auto sealed = [](int kind) { return Thrower([kind] { throw seal::SealedNoteError(kind); }); };
        const auto account = [](int code, const QString &detail) {
            return Thrower([code, detail] { throw storage::AccountError(code, detail); });
        };
        QTest::newRow("missing files") << send(0)
                                       << QStringLiteral("Some of this note's pictures or files haven't arrived on "
                                                         "this PC yet. Try again once they have.");
        QTest::newRow("too large") << send(1) << tooLarge;
        QTest::newRow("signed out") << send(2) << signIn;
        QTest::newRow("not listed") << send(3)
                                    << QStringLiteral(
                                           "This PC isn't on your account's device list for sealed notes yet. Approve "
                                           "it on another of your devices (Settings \u203a Account \u203a Sealed "
                                           "Notes), or start a new list if you no longer have them.");
        // A kind without a text of its own falls back to the general message.
        QTest::newRow("send kind 7") << send(7) << failedText;
        QTest::newRow("file too large") << sealed(seal::SealedNoteError::TooLarge) << tooLarge;
        QTest::newRow("keys unavailable") << sealed(seal::SealedNoteError::KeysUnavailable) << app::noKeyStoreText();
        QTest::newRow("identity unreadable") << sealed(seal::SealedNoteError::IdentityUnreadable)
                                             << app::noKeyStoreText();
        QTest::newRow("damaged") << sealed(seal::SealedNoteError::Damaged) << failedText;
        QTest::newRow("no account") << account(1, {}) << signIn;
        // With code 2 the detail decides: "unauthorized" asks the user to sign in, while
        // "rate_limited" in the next row gets the general text, since signing in again wouldn't
        // help there.
        QTest::newRow("unauthorized") << account(2, QStringLiteral("unauthorized")) << signIn;
        QTest::newRow("rate limited") << account(2, QStringLiteral("rate_limited")) << failedText;
        QTest::newRow("unreachable") << account(0, {}) << app::unreachableAccountText();
        QTest::newRow("malformed answer") << account(6, {}) << failedText;
        // The exception's own words, here "x", must not reach the user. The next row throws an
        // int, which a handler for std::exception alone would let through.
        QTest::newRow("anything else") << Thrower([] { throw std::logic_error("x"); }) << failedText;
        QTest::newRow("not an exception") << Thrower([] { throw 5; }) << failedText;
    }

    void sendFailure()
    {
        QFETCH(Thrower, thrower);
        QFETCH(QString, text);
        std::exception_ptr error;
        try {
            thrower();
        } catch (...) {
            // Catching everything is needed for the row that throws an int. The pointer keeps the
            // exception alive after the handler ends, so it can be examined outside.
            error = std::current_exception();
        }
        QCOMPARE(app::sendFailureText(error), text);
    }

    // The rows in sendFailure_data compare with noKeyStoreText() itself, so only here is its
    // wording checked. The text of notOnListText() is shorter than the one for a failed send of
    // kind 3 and doesn't offer to start a new list.
    void fixedTexts()
    {
        QCOMPARE(app::noKeyStoreText(), QStringLiteral("This PC can't keep a key for sealed notes: Velmora needs the "
                                                       "desktop's keyring (a Secret Service such as GNOME Keyring)."));
        QCOMPARE(app::incorrectPinText(), QStringLiteral("Incorrect PIN, or the file was changed"));
        QCOMPARE(app::notOnListText(), QStringLiteral("This PC isn't on your list yet. Approve it on one of your other "
                                                      "devices: Settings \u203a Account \u203a Sealed Notes."));
    }

    // Goes through a key with neither name nor date, one with both, and one with a name only. The
    // sentence has to read well each time: "A device, asks", then the name with "added" and the
    // date, then the name directly followed by "asks".
    void pendingDevice()
    {
        seal::PublishedSealingKey key;
        QVERIFY(app::pendingDeviceMessage(key).startsWith(QStringLiteral("A device, asks to open sealed notes")));
        // The zero-width space and the line break must be gone from the shown name, so a device
        // can't use them to change how the message looks.
        key.name = QStringLiteral("Work\u200B Laptop\n");
        key.added = 1'700'000'000'000;
        // The expected date comes from formatWhen as well, so the comparison doesn't depend on how
        // this machine writes dates.
        const QString message = app::pendingDeviceMessage(key);
        QVERIFY2(message.startsWith(QStringLiteral("\u201CWork Laptop\u201D, added ") +
                                    storage::formatWhen(1'700'000'000'000) + QStringLiteral(", asks to open")),
                 qPrintable(message));
        QVERIFY(message.endsWith(QStringLiteral("whoever added it has your sign-in.")));
        // A name that looks like a placeholder stays text.
        key.name = QStringLiteral("%2");
        // The name "%2" would be swallowed if it were put into the text before a later arg() call,
        // which would take it for its own placeholder.
        key.added.reset();
        QVERIFY(app::pendingDeviceMessage(key).startsWith(QStringLiteral("\u201C%2\u201D, asks")));
    }

    void replacedList()
    {
        testing::ListDevice a = testing::listDevice(QStringLiteral("Phone"));
        testing::ListDevice b = testing::listDevice(QStringLiteral("Desk"));
        const QString named = app::replacedListMessage(testing::firstList(QStringLiteral("ann@example.com"), {a, b}));
        QVERIFY2(named.contains(QStringLiteral("it now lists \u201CPhone\u201D, \u201CDesk\u201D. If you")),
                 qPrintable(named));
        // Names a list keeps but that show as nothing: unassigned characters.
        a.name = QStringLiteral("\u0378");
        b.name = QStringLiteral("\u0379\u0378");
        // With no name left to show, a single "a device" stands for both entries; the message has
        // no empty quotation marks and doesn't repeat the words.
        const QString unnamed = app::replacedListMessage(testing::firstList(QStringLiteral("ann@example.com"), {a, b}));
        QVERIFY2(unnamed.contains(QStringLiteral("it now lists a device. If you")), qPrintable(unnamed));
    }

    // One arrival is changed step by step, and each check relies on the fields set before it, so
    // the order of the blocks matters.
    void senderLines()
    {
        app::SealedArrival arrival;
        arrival.email = QStringLiteral("ann@example.com");
        arrival.name = QStringLiteral("Ann");
        arrival.senderCheck = seal::SenderCheck::noKeys;
        arrival.serviceReached = true;
        QCOMPARE(arrival.senderLine(), QStringLiteral("Sender not checked"));
        QCOMPARE(arrival.senderDetail(),
                 QStringLiteral("It says it's from ann@example.com, but no Velmora account there can be checked "
                                "against now. Treat it as you would a message from a stranger."));
        // Without keys the short line stays the same, but the detail gives another reason: the
        // account service couldn't be reached, instead of no account to check against. The advice
        // at the end is the same in both.
        arrival.serviceReached = false;
        QCOMPARE(arrival.senderDetail(),
                 QStringLiteral("It says it's from ann@example.com, but Velmora couldn't reach your account (offline, "
                                "or signed out). Treat it as you would a message from a stranger."));

        // serviceReached is still false from the block above, so the checks that follow also show
        // that it has no influence once the sender is verified.
        arrival.senderCheck = seal::SenderCheck::verified;
        QCOMPARE(arrival.senderLine(), QStringLiteral("From Ann, ann@example.com"));
        // Without a name the address stands alone, with no comma left in front of it.
        arrival.name.clear();
        QCOMPARE(arrival.senderLine(), QStringLiteral("From ann@example.com"));
        const QString checked = QStringLiteral("Checked by your device: it came from one of their devices. It isn't "
                                               "proof you can show anyone else: your own device could have made the "
                                               "same check.");
        QCOMPARE(arrival.senderDetail(), checked);
        // Further remarks are appended to the text for a verified sender, which itself stays
        // unchanged: first the replaced list, then the notes in the order they are held, each
        // separated by one space.
        arrival.listReplaced = true;
        storage::SealingDirectory::SenderNote held{storage::SealingDirectory::SenderNote::heldDevice, {},
                                                   QStringLiteral("New\u200B Tablet"), 1'700'000'000'000};
        storage::SealingDirectory::SenderNote older{storage::SealingDirectory::SenderNote::olderOrNewer, {}, {}, 0};
        arrival.notes = {held, older};
        // Builds the expected names with displayText and a limit of 64, so the comparison below
        // depends on senderDetail shaping them in the same way.
        const auto shown = [](const QString &name) { return seal::displayText(name, 64); };
        QCOMPARE(arrival.senderDetail(),
                 checked +
                     QStringLiteral(" Their device list changed since you last heard from them, without the approval "
                                    "of their earlier devices: compare safety numbers with them. ") +
                     storage::senderNoteText(held, shown) + QLatin1Char(' ') + storage::senderNoteText(older, shown));
        // The expected text above runs through the same displayText, so it would match even if the
        // zero-width space were kept. This line checks the visible name on its own.
        QVERIFY(arrival.senderDetail().contains(QStringLiteral("\u201CNew Tablet\u201D")));
    }
};

VELM_TEST_GUILESS_MAIN(TestSealedMessages)

#include "tst_sealedmessages.moc"

} // namespace tst_sealedmessages
