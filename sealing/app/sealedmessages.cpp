/*
 * Builds the sentences sealed notes show, so that one situation reads the same wherever it comes
 * up. Fixed texts are plain functions; the others choose or fill in a sentence from a PIN problem,
 * a waiting time, a caught exception, a device list or an arrival. sendFailureText is where an
 * exception from sending becomes text, and the two methods of SealedArrival that describe the
 * sender are defined here as well. Names of devices go through deviceDisplayName before they are
 * put in a sentence.
 */
#include "sealing/app/sealedmessages.h"

#include "sealing/app/sealedcontent.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealingkeypublisher.h"
#include "storage/accountclient.h"

#include <cmath>

namespace velm::app {

namespace {

// Curly quotation marks, given by code point, for the device names in the two notices below.
const QChar openQuote(0x201C);
const QChar closeQuote(0x201D);

// Used for SealedSendError::signedOut and for the account errors treated as signed out, so both
// read alike.
QString signInToSendText()
{
    return QStringLiteral("Sign in to Velmora to send sealed notes.");
}

// The 50 MB is sealedFilesLimit, 52,428,800 bytes or 50 times 1024 times 1024; the sentence has to
// change along with it.
QString tooLargeText()
{
    return QStringLiteral("This note is too large to send sealed: 50 MB at most, with its pictures and files.");
}

} // namespace

// Can return an empty string, which the notices below leave out or replace with "a device".
QString deviceDisplayName(const QString &name)
{
    return seal::displayText(name, 64);
}

QString addedHeadingText() { return QStringLiteral("Added to Your Notes"); }

// The same settings path is spelled out again in sendFailureText, so a renamed page means changing
// both.
QString notOnListText()
{
    return QStringLiteral("This PC isn't on your list yet. Approve it on one of your other devices: Settings \u203a "
                          "Account \u203a Sealed Notes.");
}

// The sender's counterpart of what senderDetail tells the receiver: the check convinces the
// receiving device only. The two texts have to keep saying the same.
QString senderCheckNoteText()
{
    return QStringLiteral("They'll see it's from you, checked by their device. It can't be shown to others as proof "
                          "you wrote it: their device could have made the same check.");
}

QString encryptedNoteText() { return QStringLiteral("This note is end-to-end encrypted"); }

QString senderMismatchText()
{
    return QStringLiteral("This note's sender check doesn't match the account it names, so it wasn't opened. It may "
                          "be forged or changed, or sent from a device that has since left that account.");
}

QString incorrectPinText() { return QStringLiteral("Incorrect PIN, or the file was changed"); }

QString mailSubjectText() { return QStringLiteral("A sealed Velmora note"); }

QString mailBodyText()
{
    return QStringLiteral("A sealed Velmora note is attached. Open it in Velmora; you'll get the PIN from me separately.");
}

QString noSealingAccountText()
{
    return QStringLiteral("No Velmora account for this address can open sealed notes yet (they need to sign in to "
                          "Velmora once).");
}

QString notForThisDeviceText()
{
    return QStringLiteral("This note is sealed for someone else, or for devices that were signed in before this PC.");
}

QString enterPinText() { return QStringLiteral("Enter the PIN you were given to add it to your notes."); }

QString receivedHeadingText() { return QStringLiteral("Sealed Note Received"); }

QString refusedSenderText()
{
    return QStringLiteral("This note names its sender with an address Velmora refuses (an invisible character, or one "
                          "that only looks like a letter), so it wasn't opened. It may be forged.");
}

QString noKeyStoreText()
{
    return QStringLiteral("This PC can't keep a key for sealed notes: Velmora needs the desktop's keyring (a Secret "
                          "Service such as GNOME Keyring).");
}

QString unreadableNoteText()
{
    return QStringLiteral("This isn't a sealed note this version of Velmora can open. It may be damaged, or from a "
                          "newer version.");
}

// Speaks of 4-digit and 8-digit PINs, the two ends of the range pinProblemText states; a new range
// touches both.
QString pinAdviceText()
{
    return QStringLiteral(
        "The PIN keeps the note shut on their device if it's lost or borrowed: Velmora allows five tries, then makes "
        "them wait. Every guess needs their device itself, one at a time, even for someone running their own software "
        "on it: a 4-digit PIN still falls to them within a minute or so, an 8-digit one takes days. Use 8 digits for "
        "anything sensitive.");
}

QString unreachableAccountText()
{
    return QStringLiteral("Velmora can't reach your account right now. Check your internet connection and try again.");
}

QString pinProblemText(seal::PinProblem problem)
{
    switch (problem) {
    case seal::PinProblem::notDigits:
        return QStringLiteral("Use digits only.");
    case seal::PinProblem::tooShort:
        return QStringLiteral("At least 4 digits.");
    case seal::PinProblem::tooLong:
        return QStringLiteral("At most 8 digits.");
    case seal::PinProblem::tooCommon:
        return QStringLiteral("That PIN is among the first anyone would try. Choose another.");
    }
    return {};
}

QString pinLockoutText(double seconds)
{
    // A wait that isn't a number, or one beyond any real lock-out, still reads as a whole count.
    const double rounded = std::isfinite(seconds) ? std::ceil(seconds / 60.0) : 1.0;
    // Rounds up, so nobody is told to come back too soon: 61 seconds give 2 minutes, 30 give 1,
    // and a zero or negative wait is raised to 1. The cap comes before the cast because converting
    // a double beyond the range of qint64 is undefined.
    const qint64 minutes = std::max<qint64>(1, static_cast<qint64>(std::min(rounded, 1e12)));
    if (minutes == 1)
        return QStringLiteral("Too many incorrect PINs. Try again in a minute.");
    return QStringLiteral("Too many incorrect PINs. Try again in %1 minutes.").arg(minutes);
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null. The typed
// handlers come first and the catch-all last, so an unknown exception gets the general sentence
// instead of leaving the function.
QString sendFailureText(std::exception_ptr error)
{
    const QString failed = QStringLiteral("The note couldn't be sealed. Nothing was sent.");
    try {
        std::rethrow_exception(error);
    } catch (const SealedSendError &caught) {
        switch (caught.kind) {
        case SealedSendError::missingFiles:
            return QStringLiteral("Some of this note's pictures or files haven't arrived on this PC yet. Try again once "
                                  "they have.");
        case SealedSendError::tooLarge:
            return tooLargeText();
        case SealedSendError::signedOut:
            return signInToSendText();
        case SealedSendError::notListed:
            return QStringLiteral(
                "This PC isn't on your account's device list for sealed notes yet. Approve it on another of your "
                "devices (Settings \u203a Account \u203a Sealed Notes), or start a new list if you no longer have them.");
        // kind is a plain int, not the enum, so other values are possible and need an answer.
        default:
            return failed;
        }
    } catch (const seal::SealedNoteError &caught) {
        if (caught.kind() == seal::SealedNoteError::TooLarge)
            return tooLargeText();
        if (caught.kind() == seal::SealedNoteError::KeysUnavailable ||
            caught.kind() == seal::SealedNoteError::IdentityUnreadable)
            return noKeyStoreText();
        return failed;
    } catch (const storage::AccountError &caught) {
        // Code 2 counts as signed out only together with the detail "unauthorized"; with any other
        // detail it ends in the general sentence.
        if (caught.code == 1 || (caught.code == 2 && caught.detail == QLatin1String("unauthorized")))
            return signInToSendText();
        if (caught.code == 0)
            return unreachableAccountText();
        return failed;
    } catch (...) {
        return failed;
    }
}

QString pendingDeviceMessage(const seal::PublishedSealingKey &key)
{
    const QString name = deviceDisplayName(key.name);
    const QString who = name.isEmpty() ? QStringLiteral("A device") : openQuote + name + closeQuote;
    const QString added = key.added ? QStringLiteral(", added ") + storage::formatWhen(*key.added) : QString();
    // Both values go into one arg() call, which replaces the markers in a single pass: a device
    // name that itself contains %2 is shown as it is. Chained calls would put the date inside the
    // name.
    return QStringLiteral("%1%2, asks to open sealed notes sent to you. Approve it only if it's yours and you added it "
                          "just now. If it isn't yours, choose Not Mine, then use Sign Out of All Devices in Settings "
                          "\u203a Account and change your password: whoever added it has your sign-in.")
        .arg(who, added);
}

QString replacedListMessage(const seal::SealingDeviceList &list)
{
    QStringList names;
    for (const seal::PublishedSealingKey &key : list.keys()) {
        const QString name = deviceDisplayName(key.name);
        // A device without a name is left out; only when no name remains does the sentence say "a
        // device".
        if (!name.isEmpty())
            names.append(openQuote + name + closeQuote);
    }
    const QString joined = names.isEmpty() ? QStringLiteral("a device") : names.join(QStringLiteral(", "));
    return QStringLiteral("Your sealed notes' device list was replaced by one none of your devices approved: it now "
                          "lists %1. If you didn't start a new list yourself, someone with your sign-in did: start a "
                          "new list from this PC, then use Sign Out of All Devices and change your password. People "
                          "you've sent to are warned before their next send.")
        .arg(joined);
}

// A name or address is shown here only after a verified check, since an unverified one is no more
// than a claim. An empty name is skipped, so the email follows "From" without a stray comma.
QString SealedArrival::senderLine() const
{
    if (senderCheck != seal::SenderCheck::verified)
        return QStringLiteral("Sender not checked");
    QStringList parts;
    for (const QString &part : {name, email}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return QStringLiteral("From ") + parts.join(QStringLiteral(", "));
}

QString SealedArrival::senderDetail() const
{
    // This branch returns early, so listReplaced and notes are used only for a verified sender.
    // The address appears here as a claim, next to the reason why it couldn't be checked.
    if (senderCheck != seal::SenderCheck::verified) {
        const QString reason = serviceReached
                                   ? QStringLiteral("no Velmora account there can be checked against now")
                                   : QStringLiteral("Velmora couldn't reach your account (offline, or signed out)");
        return QStringLiteral("It says it's from %1, but %2. Treat it as you would a message from a stranger.")
            .arg(email, reason);
    }
    QString out = QStringLiteral("Checked by your device: it came from one of their devices. It isn't proof you can "
                                 "show anyone else: your own device could have made the same check.");
    if (listReplaced)
        out += QStringLiteral(" Their device list changed since you last heard from them, without the approval of "
                              "their earlier devices: compare safety numbers with them.");
    // Each addition brings its own leading space, so any number of them can follow the first
    // sentences.
    for (const storage::SealingDirectory::SenderNote &note : notes)
        out += QLatin1Char(' ') + storage::senderNoteText(note, deviceDisplayName);
    return out;
}

} // namespace velm::app
