/*
 * Builds the dialog that collects two credentials and the choices around them, then hands
 * everything as one request to the set-up function given to the constructor. The shared state is
 * small: kind (0 for PINs, 1 for passcodes), busy while set-up runs, and a suggestion in each
 * credential row. Edits and ticks lead to refresh, which rewrites the wording for the present
 * kind, lets updateRows judge the two rows and enables the turn-on button by canTurnOn. Code that
 * changes fields itself blocks their signals and calls refresh once at the end, so the
 * half-changed state is never judged. Set-up blocks the GUI thread, while the device check goes
 * through runOffGuiThread.
 */
#include "highrisk/setupdialog.h"

#include "account/client/nativeaccountclient.h"
#include "editor/core/clipboard/appclipboard.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/credentialrules.h"
#include "highrisk/offguithread.h"
#include "highrisk/screenlook.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <system_error>

namespace velm::app {

namespace {

// The layout is constructed with the box as its parent, which installs it there; boxLayout relies
// on that.
QGroupBox *group(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    new QVBoxLayout(box);
    return box;
}

// Only for boxes made by group: the cast is unchecked, so a box with another kind of layout must
// not be passed in.
QVBoxLayout *boxLayout(QGroupBox *box)
{
    return static_cast<QVBoxLayout *>(box->layout());
}

// Plain text format keeps Qt from reading markup into the words. Callers that pass no text set it
// later, once the kind of credential is known.
QLabel *boldLabel(QWidget *parent, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Gives one line per problem and an empty string when there are none, which showProblems takes as
// nothing to show.
QString problemLines(const hrsm::CredentialProblems &problems)
{
    QStringList lines;
    for (hrsm::CredentialProblem problem : problems)
        lines << hrsm::problemText(problem);
    return lines.join(QLatin1Char('\n'));
}

// Clears without sending textChanged, so refresh doesn't run between one field and the next. The
// caller has to call refresh itself when it's done.
void clearField(QLineEdit *field)
{
    const QSignalBlocker blocker(field);
    field->clear();
}

} // namespace

// Creates the widgets first, connects them after, and ends with a refresh. Labels whose words
// depend on PIN or passcode are created empty here and get their text in that refresh, so a new
// label of that sort needs a line there too.
HighRiskSetupDialog::HighRiskSetupDialog(SetUp setUpFunction, Check checkFunction, QWidget *parent)
    : QDialog(parent), setUp(std::move(setUpFunction)), check(std::move(checkFunction))
{
    setWindowTitle(tr("Set Up High-Risk Security Mode"));
    resize(640, 780);
    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    scroll->setWidget(content);

    // What it does.
    QGroupBox *what = group(tr("What it does"), content);
    boxLayout(what)->addWidget(boldLabel(what, highrisk::previewNotice()));
    whatItDoes = new QLabel(what);
    whatItDoes->setObjectName(QStringLiteral("hrsmWhatItDoes"));
    whatItDoes->setWordWrap(true);
    whatItDoes->setTextFormat(Qt::PlainText);
    boxLayout(what)->addWidget(whatItDoes);
    whatItDoesnt = highrisk::secondaryText(QString(), what);
    whatItDoesnt->setObjectName(QStringLiteral("hrsmWhatItDoesnt"));
    boxLayout(what)->addWidget(whatItDoesnt);
    column->addWidget(what);

    // Both use.
    QGroupBox *both = group(tr("Both use"), content);
    passcodeButton = new QRadioButton(tr("Passcode (%1 or more characters)").arg(hrsm::shortestPasscode), both);
    passcodeButton->setObjectName(QStringLiteral("hrsmPasscode"));
    pinButton = new QRadioButton(tr("PIN (%1 or more digits)").arg(hrsm::shortestPin), both);
    pinButton->setObjectName(QStringLiteral("hrsmPin"));
    auto *kinds = new QButtonGroup(both);
    kinds->setExclusive(true);
    kinds->addButton(passcodeButton);
    kinds->addButton(pinButton);
    // Must agree with the initial value of kind, which is 1. It's set before the toggled signal is
    // connected, so it doesn't reach setCredentialKind.
    passcodeButton->setChecked(true);
    boxLayout(both)->addWidget(passcodeButton);
    boxLayout(both)->addWidget(pinButton);
    randomAdvice = highrisk::secondaryText(QString(), both);
    boxLayout(both)->addWidget(randomAdvice);
    column->addWidget(both);

    // The two credentials.
    column->addWidget(makeRow(privateRow,
                              tr("Opens your notes. Forget it, and they can't be opened by anyone, Velmora included."),
                              content));
    // The row's widgets exist only once makeRow has filled in the pointers, so the object names
    // can't be set any earlier.
    privateRow.field->setObjectName(QStringLiteral("hrsmPrivate"));
    privateRow.again->setObjectName(QStringLiteral("hrsmPrivateAgain"));
    privateRow.suggest->setObjectName(QStringLiteral("hrsmPrivateSuggest"));
    privateRow.learning->setObjectName(QStringLiteral("hrsmPrivateLearning"));
    privateRow.problems->setObjectName(QStringLiteral("hrsmPrivateProblems"));
    column->addWidget(makeRow(secondRow, tr("Opens the other notes. It must be clearly different from the private one."),
                              content));
    secondRow.field->setObjectName(QStringLiteral("hrsmSecond"));
    secondRow.again->setObjectName(QStringLiteral("hrsmSecondAgain"));
    secondRow.suggest->setObjectName(QStringLiteral("hrsmSecondSuggest"));
    secondRow.learning->setObjectName(QStringLiteral("hrsmSecondLearning"));
    secondRow.problems->setObjectName(QStringLiteral("hrsmSecondProblems"));
    // Each button passes the opposite row as well, because the draw takes the other credential's
    // text into account. The rows are members, so the references stay valid as long as the dialog
    // does.
    connect(privateRow.suggest, &QPushButton::clicked, this, [this] { suggest(privateRow, secondRow); });
    connect(secondRow.suggest, &QPushButton::clicked, this, [this] { suggest(secondRow, privateRow); });

    // What the second credential does to the private notes.
    QGroupBox *second = group(QString(), content);
    secondTitle = boldLabel(second);
    boxLayout(second)->addWidget(secondTitle);
    destroys = new QCheckBox(tr("Destroys My Notes"), second);
    destroys->setObjectName(QStringLiteral("hrsmDestroys"));
    boxLayout(second)->addWidget(destroys);
    destroysConfirmed = new highrisk::WrappingCheckBox(second);
    destroysConfirmed->setObjectName(QStringLiteral("hrsmDestroysConfirmed"));
    // Hidden until the box above is ticked; refresh keeps the two in step, and canTurnOn asks for
    // this tick only while the other one is set.
    destroysConfirmed->hide();
    boxLayout(second)->addWidget(destroysConfirmed);
    destruction = highrisk::secondaryText(QString(), second);
    destruction->setObjectName(QStringLiteral("hrsmDestruction"));
    boxLayout(second)->addWidget(destruction);
    column->addWidget(second);

    // The other notes.
    QGroupBox *other = group(tr("The other notes"), content);
    startWithNotes = new QCheckBox(tr("Start them with a few ordinary notes"), other);
    startWithNotes->setObjectName(QStringLiteral("hrsmStartWithNotes"));
    boxLayout(other)->addWidget(startWithNotes);
    notesBox = new QWidget(other);
    notesBox->setObjectName(QStringLiteral("hrsmNoteEditors"));
    // fillOtherNotes casts this layout back to QVBoxLayout, so the type can't change here alone.
    auto *notesLayout = new QVBoxLayout(notesBox);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesBox->hide();
    boxLayout(other)->addWidget(notesBox);
    auto *notesButtons = new QHBoxLayout;
    otherNotes = new QPushButton(tr("Other Notes"), other);
    otherNotes->setObjectName(QStringLiteral("hrsmOtherNotes"));
    otherNotes->hide();
    removeAll = new QPushButton(tr("Remove All"), other);
    removeAll->setObjectName(QStringLiteral("hrsmRemoveAll"));
    removeAll->hide();
    notesButtons->addWidget(otherNotes);
    notesButtons->addWidget(removeAll);
    notesButtons->addStretch();
    boxLayout(other)->addLayout(notesButtons);
    notesAdvice = highrisk::secondaryText(QString(), other);
    notesAdvice->setObjectName(QStringLiteral("hrsmNotesAdvice"));
    boxLayout(other)->addWidget(notesAdvice);
    column->addWidget(other);

    // I understand.
    QGroupBox *understand = group(tr("I understand"), content);
    understandKeys = new highrisk::WrappingCheckBox(understand);
    understandKeys->setObjectName(QStringLiteral("hrsmUnderstandKeys"));
    understandCopies = new highrisk::WrappingCheckBox(
        tr("Backups and copies made before stay as they are (file system snapshots and disk images included)"), understand);
    understandCopies->setObjectName(QStringLiteral("hrsmUnderstandCopies"));
    understandSync = new QCheckBox(tr("My notes stop syncing to other devices"), understand);
    understandSync->setObjectName(QStringLiteral("hrsmUnderstandSync"));
    boxLayout(understand)->addWidget(understandKeys);
    boxLayout(understand)->addWidget(understandCopies);
    boxLayout(understand)->addWidget(understandSync);
    // A copy without an account service has no account to stay signed in.
    const QString account =
        storage::hasAccountService()
            ? tr("Your Velmora account stays signed in, but isn't asked for anything while this mode is on, so "
                 "sealed notes and Settings \u203a Account aren't available in either set of notes.")
            : tr("Sealed notes aren't available in either set of notes while this mode is on.");
    QLabel *accountNote = highrisk::secondaryText(
        account + u' ' +
            tr("Velmora no longer shows where your notes were kept. Your calendars' sign-ins move into your private "
               "notes: they work there only. A desktop search index may still hold words of your notes from before, "
               "if you had added Velmora's folder to it: rebuild its index."),
        understand);
    accountNote->setObjectName(QStringLiteral("hrsmAccountNote"));
    boxLayout(understand)->addWidget(accountNote);
    column->addWidget(understand);

    // Filled only by turnOn when set-up is refused, and hidden again at the start of the next
    // attempt.
    errorLabel = highrisk::errorText(content);
    errorLabel->setObjectName(QStringLiteral("hrsmError"));
    errorLabel->hide();
    column->addWidget(errorLabel);

    // Device check.
    QGroupBox *device = group(tr("Device check"), content);
    auto *checkRow = new QHBoxLayout;
    checkButton = new QPushButton(tr("Check This PC"), device);
    checkButton->setObjectName(QStringLiteral("hrsmCheck"));
    copyReport = new QPushButton(tr("Copy Report"), device);
    copyReport->setObjectName(QStringLiteral("hrsmCopyReport"));
    copyReport->hide();
    checkRow->addWidget(checkButton);
    checkRow->addStretch();
    checkRow->addWidget(copyReport);
    boxLayout(device)->addLayout(checkRow);
    report = new QLabel(device);
    report->setObjectName(QStringLiteral("hrsmReport"));
    report->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    report->setTextFormat(Qt::PlainText);
    report->setWordWrap(true);
    report->hide();
    boxLayout(device)->addWidget(report);
    boxLayout(device)->addWidget(highrisk::secondaryText(highrisk::deviceCheckNotice(), device));
    column->addWidget(device);
    column->addStretch();

    // The button row.
    auto *buttons = new QHBoxLayout;
    status = highrisk::secondaryText(QString(), this);
    status->setObjectName(QStringLiteral("hrsmStatus"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("hrsmCancel"));
    turnOnButton = new QPushButton(tr("Turn On High-Risk Security Mode"), this);
    turnOnButton->setObjectName(QStringLiteral("hrsmTurnOn"));
    turnOnButton->setDefault(true);
    highrisk::keepRoomBesideLabel(turnOnButton);
    buttons->addWidget(status, 1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(turnOnButton);
    layout->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(turnOnButton, &QPushButton::clicked, this, &HighRiskSetupDialog::turnOn);
    // One connection covers both radio buttons: they exclude each other, so choosing the passcode
    // unticks the PIN button, which sends on = false and gives kind 1.
    connect(pinButton, &QRadioButton::toggled, this, [this](bool on) { setCredentialKind(on ? 0 : 1); });
    for (QLineEdit *field : {privateRow.field, privateRow.again, secondRow.field, secondRow.again})
        connect(field, &QLineEdit::textChanged, this, &HighRiskSetupDialog::refresh);
    for (QCheckBox *box : {destroys, destroysConfirmed, understandKeys, understandCopies, understandSync})
        connect(box, &QCheckBox::toggled, this, &HighRiskSetupDialog::refresh);
    // The notes are drawn on the first tick only. Unticking hides the editors but keeps them, so
    // ticking again shows the same texts, edits included; turnOn looks at the tick and not at the
    // editors to decide whether they're used.
    connect(startWithNotes, &QCheckBox::toggled, this, [this](bool on) {
        notesBox->setVisible(on);
        otherNotes->setVisible(on);
        removeAll->setVisible(on);
        if (on && noteEditors.isEmpty())
            fillOtherNotes();
        refresh();
    });
    connect(otherNotes, &QPushButton::clicked, this, &HighRiskSetupDialog::fillOtherNotes);
    // Goes through the checkbox, so the hiding and the refresh happen in the handler above and the
    // tick can't disagree with what is shown.
    connect(removeAll, &QPushButton::clicked, this, [this] { startWithNotes->setChecked(false); });
    connect(checkButton, &QPushButton::clicked, this, &HighRiskSetupDialog::runCheck);
    // Through the program's clipboard, so the mode's rules for copies hold here too.
    connect(copyReport, &QPushButton::clicked, this, [this] { editor::AppClipboard::setText(report->text()); });

    // Prepares the fields for the starting kind; setCredentialKind does the same again whenever
    // the kind changes.
    for (QLineEdit *field : {privateRow.field, privateRow.again, secondRow.field, secondRow.again})
        highrisk::makeCredentialField(field, kind);
    // Fills the labels created empty above and leaves the turn-on button disabled, as the
    // credential fields are still empty.
    refresh();
}

HighRiskSetupDialog::~HighRiskSetupDialog() = default;

// Builds one credential box and stores its widgets in the row. The box owns them through Qt's
// parent relation, so the row's pointers are only borrowed. Title, placeholder and button text are
// left to updateRows because they name the kind.
QWidget *HighRiskSetupDialog::makeRow(Row &row, const QString &explanation, QWidget *parent)
{
    QGroupBox *box = group(QString(), parent);
    QVBoxLayout *layout = boxLayout(box);
    row.title = boldLabel(box);
    row.field = new QLineEdit(box);
    row.again = new QLineEdit(box);
    row.again->setPlaceholderText(tr("Again"));
    row.learning = new QLabel(box);
    row.learning->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The suggested credential shown here can't be selected, so it can't be copied from the label:
    // it has to be learned and typed.
    row.learning->setTextInteractionFlags(Qt::NoTextInteraction);
    row.learning->setTextFormat(Qt::PlainText);
    row.learning->hide();
    row.suggest = new QPushButton(box);
    row.problems = highrisk::errorText(box);
    row.problems->hide();
    layout->addWidget(row.title);
    layout->addWidget(row.field);
    layout->addWidget(row.again);
    layout->addWidget(row.learning);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(row.suggest);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(row.problems);
    layout->addWidget(highrisk::secondaryText(explanation, box));
    return box;
}

// Puts a random credential into the row's first field and empties the second, so the user has to
// type it once from what is shown. If the draw throws, the row stays exactly as it was.
void HighRiskSetupDialog::suggest(Row &row, const Row &other)
{
    QString drawn;
    try {
        // kind is cast straight to the enumeration here and in other methods, so the enumeration's
        // values have to stay 0 for PINs and 1 for passcodes.
        drawn = hrsm::suggestCredential(hrsm::CredentialKind(kind), other.field->text());
    } catch (const std::exception &) {
        // Without randomness there is nothing to suggest; the user types one instead.
        return;
    }
    {
        // Without the blockers each change would run refresh before row.suggestion is set, and the
        // rows would be judged with the new text beside the old suggestion.
        const QSignalBlocker fieldBlocker(row.field);
        const QSignalBlocker againBlocker(row.again);
        row.field->setText(drawn);
        row.again->clear();
    }
    // Has to be set before refresh: updateRows shows the learning line only while the suggestion
    // is set and equals the first field.
    row.suggestion = drawn;
    refresh();
    row.again->setFocus();
}

// Updates both rows' texts, suggestions and problems. It isn't only display: it also drops a
// suggestion that has served its purpose, so calling it can change a row's state.
void HighRiskSetupDialog::updateRows()
{
    const QString word = highrisk::kindWord(kind);
    // Decides whether the suggestion is still shown. With "abc" suggested, the fields "abc" and
    // "ab" keep it on screen; "abc" and "abc" end it because it was typed again, and "abcd" in the
    // first field ends it because it was changed. Once it's dropped, the suggest button comes
    // back.
    const auto learn = [this](Row &row) {
        // Shown until it was typed again or changed, and never after.
        if (!row.suggestion.isEmpty() &&
            (row.field->text() != row.suggestion || row.again->text() == row.suggestion))
            row.suggestion.clear();
        if (row.suggestion.isEmpty()) {
            row.learning->clear();
            row.learning->hide();
            row.suggest->setText(kind == 0 ? tr("Use a Random PIN") : tr("Use a Random Passcode"));
            row.suggest->show();
            return;
        }
        // This is the form for reading; the comparison above uses the suggestion itself. The hint
        // therefore says which characters count when it's typed again.
        row.learning->setText(
            hrsm::displayCredential(row.suggestion, hrsm::CredentialKind(kind)) + QLatin1Char('\n') +
            (kind == 0 ? tr("Learn it now, then type it again above, digits only. It isn't shown again.")
                       : tr("Learn it now, then type it again above, hyphens included. It isn't shown again.")));
        row.learning->show();
        row.suggest->hide();
    };
    // Joins the row's own problems with the mismatch between its two fields. An empty second field
    // isn't reported, so the message doesn't appear before the user gets there; canTurnOn still
    // insists that the two are equal.
    const auto showProblems = [](Row &row, const QString &own) {
        QStringList items;
        if (!own.isEmpty())
            items << own;
        if (!row.again->text().isEmpty() && row.again->text() != row.field->text())
            items << tr("The two don't match.");
        row.problems->setText(items.join(QLatin1Char('\n')));
        row.problems->setVisible(!items.isEmpty());
    };

    // Each title doubles as the placeholder of its field, so the two can't drift apart.
    privateRow.title->setText(tr("Private %1").arg(word));
    privateRow.field->setPlaceholderText(privateRow.title->text());
    secondRow.title->setText(tr("Second %1").arg(word));
    secondRow.field->setPlaceholderText(secondRow.title->text());
    learn(privateRow);
    learn(secondRow);

    const hrsm::CredentialKind credentialKind(static_cast<hrsm::CredentialKind>(kind));
    QString own;
    // An empty field shows no problem, so a fresh dialog doesn't open full of errors. canTurnOn
    // refuses empty fields on its own.
    if (!privateRow.field->text().isEmpty())
        own = problemLines(hrsm::checkCredential(privateRow.field->text(), credentialKind));
    showProblems(privateRow, own);
    // The string is reused for the second row; without this, the private row's problems would
    // appear there too when the second field is empty.
    own.clear();
    if (!secondRow.field->text().isEmpty()) {
        hrsm::CredentialProblems problems = hrsm::checkCredential(secondRow.field->text(), credentialKind);
        // The comparison needs both texts and is reported in the second row only, even when it was
        // the private one that changed last.
        if (!privateRow.field->text().isEmpty())
            problems << hrsm::compareWithPrivate(secondRow.field->text(), privateRow.field->text());
        own = problemLines(problems);
    }
    showProblems(secondRow, own);
}

// Brings the whole dialog in line with kind, busy, the fields and the ticks; anything that changes
// one of these has to end here. It writes to labels, visibility and enabled states but never to a
// credential field or a tick, so it doesn't set off the signals that call it.
void HighRiskSetupDialog::refresh()
{
    const QString word = highrisk::kindWord(kind);
    whatItDoes->setText(tr("Two %1s open two separate, encrypted sets of notes. Your private %1 opens your notes. A "
                           "second %1 opens other notes instead, ordinary ones you can edit. Both use the same window, "
                           "and nothing there shows which one was typed.")
                            .arg(word));
    // One arg call replaces each %1 in the text, so the word is passed once although it appears
    // several times.
    whatItDoesnt->setText(
        tr("It doesn't make you safe from everything: someone who knows Velmora can tell this mode is on from its %1 "
           "window, may take the other notes for a decoy (more so if they look unused), and can demand both %1s or see "
           "what an unlocked PC shows. Copies made before (snapshots, backups, other devices, exports) stay as "
           "they are. The keys are bound by a key file in ~/.local/share/velmora-keys: with a copy of it and of "
           "Velmora's data folder, the %1 opens the notes.")
            .arg(word));
    randomAdvice->setText(tr("Use a random one: a %1 you think of yourself is far easier to guess. Someone who can run "
                             "their own software on this PC while it's unlocked can try guesses much faster than this "
                             "window allows, starting with dates, numbers from your life, words and patterns. A random "
                             "passcode is stronger than a random PIN.")
                              .arg(word));
    // Runs before the buttons are set at the end, so the problems on screen and the state of the
    // turn-on button come from the same texts.
    updateRows();

    secondTitle->setText(tr("The second %1").arg(word));
    destroysConfirmed->setText(tr("Typing the second %1 makes my notes unreadable on this PC, though not from a copy "
                                  "of it made before, and it can't be undone.")
                                   .arg(word));
    destroysConfirmed->setVisible(destroys->isChecked());
    // The three values go into one arg call, which fills them in a single pass: a percent sign
    // followed by a digit inside a notice isn't taken for a placeholder, as it could be with
    // chained calls.
    if (destroys->isChecked())
        destruction->setText(
            tr("The second %1 first destroys the keys to your notes on this PC, then opens the other notes. Copies made "
               "before survive it: backups, other devices, exports, any copy of this PC's disk made earlier, and what "
               "the system keeps without asking: file system snapshots, the file system's journal of overwritten "
               "files, a drive's worn-out blocks, the swap space. With one of those, this PC and "
               "your private %1 can still open your notes. %2 %3")
                .arg(word, highrisk::turnOffNotice(), highrisk::destructionNotice()));
    else
        destruction->setText(tr("The second %1 never opens your notes, and never deletes them.").arg(word));
    understandKeys->setText(
        tr("Without the private %1, or if the key file in ~/.local/share/velmora-keys is lost, my notes are gone for good")
            .arg(word));
    notesAdvice->setText(startWithNotes->isChecked()
                             ? tr("Change them so they're yours: they're drawn from examples that come with Velmora, "
                                  "which anyone can look at. Notes that are used look more ordinary than notes that "
                                  "aren't.")
                             : tr("They start empty. Add notes of your own to them after, so they look used."));
    status->setText(busy ? tr("Turning on\u2026") : tr("Velmora then starts again at the %1 window.").arg(word));
    // The check button is disabled while a device check runs, so its enabled state serves as the
    // sign of a running check. That keeps set-up from being started from this button in the
    // meantime.
    turnOnButton->setEnabled(canTurnOn() && checkButton->isEnabled());
    cancelButton->setEnabled(!busy);
}

// The full condition for starting set-up. It repeats the checks updateRows shows, so when it holds
// no problem is on display, and adds what isn't shown as an error: empty fields, an empty repeat
// and missing ticks. Sample notes play no part in it. A new requirement belongs here, because both
// refresh and turnOn ask this method.
bool HighRiskSetupDialog::canTurnOn() const
{
    const QString privateText = privateRow.field->text();
    const QString secondText = secondRow.field->text();
    if (busy || privateText.isEmpty() || secondText.isEmpty())
        return false;
    // The last condition below reads as "if it destroys, it must be confirmed": with the first box
    // unticked the confirmation doesn't matter, with it ticked both are needed.
    const auto credentialKind = static_cast<hrsm::CredentialKind>(kind);
    return hrsm::checkCredential(privateText, credentialKind).isEmpty() &&
           hrsm::checkCredential(secondText, credentialKind).isEmpty() &&
           hrsm::compareWithPrivate(secondText, privateText).isEmpty() && privateText == privateRow.again->text() &&
           secondText == secondRow.again->text() && understandKeys->isChecked() && understandCopies->isChecked() &&
           understandSync->isChecked() && (!destroys->isChecked() || destroysConfirmed->isChecked());
}

// Switches both credentials to the other kind, whether from the radio buttons or from a caller.
void HighRiskSetupDialog::setCredentialKind(int newKind)
{
    // Anything but 0 counts as 1, so 2 or -1 selects passcodes. Asking for the kind already in use
    // returns below before the fields are cleared, so nothing typed is lost.
    newKind = newKind == 0 ? 0 : 1;
    if (newKind == kind)
        return;
    kind = newKind;
    {
        // When a caller switches the kind, the radio buttons have to follow. Ticking one unticks
        // the other, so both are blocked; after a click by the user the button is already ticked
        // and this changes nothing.
        const QSignalBlocker passcodeBlocker(passcodeButton);
        const QSignalBlocker pinBlocker(pinButton);
        (kind == 0 ? pinButton : passcodeButton)->setChecked(true);
    }
    // What was typed for one kind doesn't carry over to the other, so all four fields start empty.
    // Clearing is silent, which leaves one refresh at the end for the whole switch.
    for (QLineEdit *field : {privateRow.field, privateRow.again, secondRow.field, secondRow.again}) {
        clearField(field);
        highrisk::makeCredentialField(field, kind);
    }
    privateRow.suggestion.clear();
    secondRow.suggestion.clear();
    refresh();
}

// Replaces the note editors with a fresh draw of sample notes. Anything the user changed in the
// earlier ones goes with them. It doesn't need a refresh, since neither the wording nor canTurnOn
// depends on the notes.
void HighRiskSetupDialog::fillOtherNotes()
{
    // Deleting a widget also takes it out of its parent and layout. The list holds dangling
    // pointers from here until it's cleared below, so nothing may read it in between.
    for (const auto &[title, body] : std::as_const(noteEditors)) {
        delete title;
        delete body;
    }
    noteEditors.clear();
    auto *layout = static_cast<QVBoxLayout *>(notesBox->layout());
    // A count of 0 leaves the number to sampleNotes, which then draws 3 to 5.
    for (const auto &[title, body] : highrisk::sampleNotes(0)) {
        auto *titleField = new QLineEdit(title, notesBox);
        titleField->setPlaceholderText(tr("Title"));
        auto *bodyField = new QPlainTextEdit(body, notesBox);
        // Room for about four lines plus 12 pixels for frame and margins: with a line spacing of
        // 17 that's 17 * 4 + 12 = 80.
        bodyField->setFixedHeight(QFontMetrics(bodyField->font()).lineSpacing() * 4 + 12);
        layout->addWidget(titleField);
        layout->addWidget(bodyField);
        // The pair keeps a title with its body; turnOn reads the notes back from this list in the
        // same order.
        noteEditors.append({titleField, bodyField});
    }
}

// Runs the device check and shows its report in the dialog. Without a check function it does
// nothing. The refresh after disabling the button is what disables the turn-on button too.
void HighRiskSetupDialog::runCheck()
{
    if (!check)
        return;
    checkButton->setEnabled(false);
    checkButton->setText(tr("Checking\u2026"));
    refresh();
    // Nothing on the check's thread would catch a throw, and the program would end with it.
    std::function<QString()> work = [run = check]() -> QString {
        // The work holds its own copy of the check function and doesn't read the dialog's member
        // from another thread. A failure is turned into report text, so it reaches the user the
        // same way as a result.
        try {
            return run();
        } catch (const std::exception &error) {
            return tr("Stopped: ") + QString::fromUtf8(error.what());
        } catch (...) {
            return tr("Stopped: ") + tr("the check failed.");
        }
    };
    // Ends a check, whether it ran or couldn't start. The button has to be enabled before refresh,
    // which reads its state to decide about the turn-on button.
    const auto done = [this](QString text) {
        report->setText(text);
        report->show();
        copyReport->show();
        checkButton->setText(tr("Check This PC"));
        checkButton->setEnabled(true);
        refresh();
    };
    try {
        // With runInline set, the check runs on the calling thread. The standard library reports a
        // thread that can't be started with std::system_error; the handler then calls done itself,
        // which is why done is passed as a copy while work is moved.
        runOffGuiThread<QString>(this, runInline, std::move(work), done);
    } catch (const std::system_error &error) {
        done(tr("Stopped: ") + QString::fromUtf8(error.what()));
    }
}

// Hands the request to the set-up function and waits for its outcome on the GUI thread. The
// conditions are asked again here, so starting doesn't rest on the button's state alone.
void HighRiskSetupDialog::turnOn()
{
    if (!canTurnOn())
        return;
    // Set before events are processed below: canTurnOn is false from now on, so a second click
    // delivered in between returns at once.
    busy = true;
    errorLabel->hide();
    highrisk::SetupRequest request;
    request.privateCredential = privateRow.field->text();
    request.secondCredential = secondRow.field->text();
    request.credentialKind = static_cast<hrsm::CredentialKind>(kind);
    // The tick decides, because the editors still exist after it was removed. toPlainText
    // separates lines with line feeds, the form NoteText asks for.
    if (startWithNotes->isChecked()) {
        for (const auto &[title, body] : std::as_const(noteEditors))
            request.otherNotes.append({title->text(), body->toPlainText()});
    }
    request.destroysOnSecond = destroys->isChecked();
    // The fields are emptied before set-up starts, after their texts went into the request. The
    // request is what brings them back if set-up is refused.
    for (QLineEdit *field : {privateRow.field, privateRow.again, secondRow.field, secondRow.again})
        clearField(field);
    refresh();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set-up blocks the event loop, so the new status, the disabled buttons and the wait cursor
    // need this chance to appear first.
    QCoreApplication::processEvents();
    highrisk::Outcome outcome;
    try {
        // A missing set-up function and a std::exception both become an ordinary refusal, so they
        // take the same way out below as an outcome without success. The exception's own text
        // isn't shown.
        outcome = setUp ? setUp(request) : highrisk::Outcome{false, tr("High-Risk Security Mode can't be turned on here.")};
    } catch (const std::exception &) {
        outcome = {false, tr("High-Risk Security Mode couldn't be turned on.")};
    }
    // Pairs with the one setOverrideCursor above; Qt stacks these, so a missing restore would
    // leave the wait cursor on.
    QApplication::restoreOverrideCursor();
    busy = false;
    // The request's texts are overwritten before anyone is told. enabled is sent before accept, so
    // directly connected receivers run while the dialog is still open.
    if (outcome.success) {
        request.privateCredential.fill(QChar(0));
        request.secondCredential.fill(QChar(0));
        emit enabled();
        accept();
        return;
    }
    // Refused: what was typed comes back, so a user who only had to unlock the keyring or free
    // some space tries again without typing both again.
    for (const auto &[field, text] : {std::pair{privateRow.field, &request.privateCredential},
                                      std::pair{privateRow.again, &request.privateCredential},
                                      std::pair{secondRow.field, &request.secondCredential},
                                      std::pair{secondRow.again, &request.secondCredential}}) {
        // Blocked so that the first fields put back aren't judged against ones that are still
        // empty; the refresh at the end sees all four.
        const QSignalBlocker blocker(field);
        field->setText(*text);
    }
    // Must stay after the loop, which reads these strings through pointers: earlier, the fields
    // would be filled with null characters.
    request.privateCredential.fill(QChar(0));
    request.secondCredential.fill(QChar(0));
    errorLabel->setText(outcome.message);
    errorLabel->show();
    // With busy off again and the texts and ticks back in place, this enables the buttons, so the
    // user can try again at once.
    refresh();
}

} // namespace velm::app
