/*
 * Walks the user through six stacked pages and carries one set of freshly made keys from the
 * passphrase page to the function that encrypts the library. The constructor builds the pages up
 * front; from then on next() holds the forward steps, showPage() switches the page and
 * updateControls() decides whether Continue may be pressed. Two steps, making the keys and
 * applying them, run off the GUI thread and come back through callbacks that move to another page
 * or show an error. The member page is the shared state: the enabling rules, the closing guards
 * and next() read it, so it must change through showPage().
 */
#include "vault/session/encryptionwizard.h"

#include "vault/crypto/primitives.h"
#include "vault/crypto/vaultkeys.h"
#include "vault/session/background.h"
#include "vault/session/securitydialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator64>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <random>

namespace velm::app {

namespace {

// A negative spacing leaves the style's own default in place, which the summary and progress pages
// ask for with -1.
QVBoxLayout *pageLayout(QWidget *page, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 8, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

// The traditional format counts in steps of 1024 but writes kB and MB, so 1,572,864 bytes read as
// 1.5 MB in an English locale.
QString dataSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Both values go in with a single arg call, so a percent sign and digit inside the text isn't
// taken for a placeholder. The text is inserted as markup, not escaped.
QString coloured(const QString &colour, const QString &text)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, text);
}

// These are indexes into the stacked widget, so they must follow the order of the addWidget calls
// in the constructor. A page added in between shifts the ones after it.
constexpr int introPage = 0;
constexpr int passphrasePage = 1;
constexpr int keyPage = 2;
constexpr int confirmPage = 3;
constexpr int summaryPage = 4;
constexpr int progressPage = 5;

} // namespace

// Signals are connected after every field and button exists, because updateControls() reads
// widgets from several pages. The closing showPage() call then sets the first page's buttons. An
// empty apply function is accepted: the wizard still runs, but its summary says so and Continue
// stays disabled there.
EncryptionWizard::EncryptionWizard(const EncryptionEstimate &givenEstimate, Apply applyFunction, bool shared,
                                   QWidget *parent)
    : QDialog(parent), estimate(givenEstimate), apply(std::move(applyFunction)), sharedDevice(shared)
{
    setWindowTitle(tr("Encrypt Your Notes"));
    setFixedSize(600, 540);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    auto *heading = new QLabel(tr("Encrypt Your Notes"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.45);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    pages = new QStackedWidget(this);
    layout->addWidget(pages, 1);

    auto *intro = new QWidget(pages);
    QVBoxLayout *introLayout = pageLayout(intro, 10);
    introLayout->addWidget(richLabel(tr("Everything in your library will be encrypted on this PC before it is stored: "
                                        "notes and their titles, tags, notebooks, tasks, attachments and the search "
                                        "index."),
                                     intro));
    introLayout->addWidget(richLabel(tr("You choose a <b>vault passphrase</b>: it unlocks your notes. It isn't your "
                                        "login password, and Velmora never stores it."),
                                     intro));
    introLayout->addWidget(richLabel(tr("You also get a <b>recovery key</b>, shown once. If you forget the passphrase, "
                                        "it is the only way back in. Nobody can reset either: without them, your notes "
                                        "can't be decrypted by anyone, including you."),
                                     intro));
    introLayout->addWidget(secondaryRichLabel(tr("Encryption doesn't protect notes that are already unlocked from malware "
                                             "or someone using this PC, and copies made before (backups, file system "
                                             "snapshots, exports) stay as they are."),
                                          intro));
    introLayout->addStretch();
    pages->addWidget(intro);

    auto *choose = new QWidget(pages);
    QVBoxLayout *chooseLayout = pageLayout(choose, 10);
    chooseLayout->addWidget(richLabel(tr("Choose a vault passphrase. Long is better than complicated: four or more "
                                         "unrelated words are easy to remember and hard to guess. Your password "
                                         "manager can make and keep one."),
                                      choose));
    passphraseField = new SecretField(choose);
    passphraseField->setEchoMode(QLineEdit::Password);
    passphraseField->setPlaceholderText(tr("Vault passphrase"));
    passphraseField->setAccessibleName(tr("Vault passphrase"));
    confirmField = new SecretField(choose);
    confirmField->setEchoMode(QLineEdit::Password);
    confirmField->setPlaceholderText(tr("Type it again"));
    confirmField->setAccessibleName(tr("Type the passphrase again"));
    // A single space keeps the label one line tall, so the fields' surroundings don't move when a
    // hint appears. passphraseHint() returns the same space for an empty passphrase.
    hintLabel = new QLabel(QStringLiteral(" "), choose);
    hintLabel->setWordWrap(true);
    chooseLayout->addWidget(passphraseField);
    chooseLayout->addWidget(confirmField);
    chooseLayout->addWidget(hintLabel);
    chooseLayout->addStretch();
    pages->addWidget(choose);

    auto *keyShown = new QWidget(pages);
    QVBoxLayout *keyLayout = pageLayout(keyShown, 12);
    keyLayout->addWidget(richLabel(tr("This is your recovery key. Write it down or save it somewhere safe, away from "
                                      "this PC. It is shown only now."),
                                   keyShown));
    // Stays empty until next() has the keys: the recovery key's widgets are put in here, apart
    // from the page's fixed text and checkbox.
    keyHolder = new QWidget(keyShown);
    auto *holderLayout = new QVBoxLayout(keyHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->addWidget(keyHolder);
    savedCheck = new QCheckBox(tr("I've saved my recovery key"), keyShown);
    keyLayout->addWidget(savedCheck);
    keyLayout->addStretch();
    pages->addWidget(keyShown);

    auto *confirm = new QWidget(pages);
    QVBoxLayout *confirmLayout = pageLayout(confirm, 10);
    confirmLayout->addWidget(richLabel(tr("To be sure it's saved, type two of its groups."), confirm));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels reports a point size of -1, which can't be scaled, so such a font
    // keeps its size.
    if (fixed.pointSizeF() > 0)
        fixed.setPointSizeF(fixed.pointSizeF() * 1.15);
    groupField1 = new SecretField(confirm);
    groupField2 = new SecretField(confirm);
    for (QLineEdit *field : {groupField1, groupField2}) {
        field->setFont(fixed);
        field->setFixedWidth(200);
        confirmLayout->addWidget(field);
    }
    confirmLayout->addStretch();
    pages->addWidget(confirm);

    auto *summaryWidget = new QWidget(pages);
    QVBoxLayout *summaryLayout = pageLayout(summaryWidget, -1);
    summaryLabel = new QLabel(summaryWidget);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextFormat(Qt::RichText);
    summaryLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summaryLayout->addWidget(summaryLabel);
    summaryLayout->addStretch();
    pages->addWidget(summaryWidget);

    auto *progress = new QWidget(pages);
    QVBoxLayout *progressLayout = pageLayout(progress, -1);
    progressBar = new QProgressBar(progress);
    // An equal minimum and maximum make the bar show a busy animation, as the apply function
    // reports no progress.
    progressBar->setRange(0, 0);
    statusLabel = secondaryRichLabel(tr("Encrypting your notes…"), progress);
    progressLayout->addWidget(progressBar);
    progressLayout->addWidget(statusLabel);
    progressLayout->addWidget(
        secondaryRichLabel(tr("Editing is paused until it's done. Don't quit Velmora; if it stops, nothing is lost."),
                       progress));
    progressLayout->addStretch();
    pages->addWidget(progress);

    // Sits below the stacked pages rather than on one of them, so the same label serves errors
    // from any step.
    errorLabel = richLabel(QString(), this);
    setTextColor(errorLabel, QColor(errorColor));
    errorLabel->hide();
    layout->addWidget(errorLabel);

    auto *buttons = new QHBoxLayout;
    cancelButton = new QPushButton(tr("Cancel"), this);
    continueButton = new QPushButton(tr("Continue"), this);
    continueButton->setDefault(true);
    // Without this, Cancel would become the default button while it has the focus, and Enter would
    // press it instead of Continue.
    cancelButton->setAutoDefault(false);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(continueButton);
    layout->addLayout(buttons);

    for (QLineEdit *field : {passphraseField, confirmField, groupField1, groupField2})
        connect(field, &QLineEdit::textChanged, this, &EncryptionWizard::updateControls);
    connect(savedCheck, &QCheckBox::toggled, this, &EncryptionWizard::updateControls);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(continueButton, &QPushButton::clicked, this, &EncryptionWizard::next);
    showPage(introPage);
}

// Runs whether the wizard was cancelled or accepted, so the displayed copy of the recovery key is
// wiped either way.
EncryptionWizard::~EncryptionWizard()
{
    wipeBuffer(shownKeyText);
}

// Cancel and, through QDialog, Escape end up here. On the progress page the call does nothing,
// since the apply function may be halfway through its work.
void EncryptionWizard::reject()
{
    if (page == progressPage)
        return;
    QDialog::reject();
}

void EncryptionWizard::keyPressEvent(QKeyEvent *event)
{
    if (page == progressPage && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The window's close button arrives as a close event, which has to be ignored explicitly or the
// window would close during the work.
void EncryptionWizard::closeEvent(QCloseEvent *event)
{
    if (page == progressPage) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The first matching rule wins: a mismatch hides any verdict on length, and shortness beats word
// count. "a b c de" has four words but 8 characters, so it counts as short; "a bc de fgh" has 11
// characters and four words, so it is strong. Three words need 20 characters for that. Repeated
// spaces don't add words.
QString EncryptionWizard::passphraseHint() const
{
    const QString p = passphraseField->text();
    const QString c = confirmField->text();
    if (p.isEmpty())
        return QStringLiteral(" ");
    if (!c.isEmpty() && c != p)
        return tr("The two don't match.");
    if (p.size() <= 9)
        return tr("Short passphrases are easier to guess. Consider a few more words.");
    if (p.split(u' ', Qt::SkipEmptyParts).size() > 3 || p.size() >= 20)
        return tr("A strong passphrase.");
    return tr("Good. Longer is stronger.");
}

void EncryptionWizard::updateControls()
{
    if (page == passphrasePage) {
        const QString hint = passphraseHint();
        hintLabel->setText(hint);
        // The mismatch is recognised by its translated sentence, so this string and the one in
        // passphraseHint() must stay identical. The length test matches the hint's limit of 9.
        if (passphraseField->text().size() < 10 || hint == tr("The two don't match."))
            setTextColor(hintLabel, QColor(warningColor));
        else
            setTextColor(hintLabel, palette().color(QPalette::PlaceholderText));
    }
    bool condition = false;
    switch (page) {
    case introPage:
        condition = true;
        break;
    // The hint is advice and doesn't block: any passphrase that isn't empty and was typed the same
    // twice passes here. Its upper length limit is checked in next().
    case passphrasePage:
        condition = !passphraseField->text().isEmpty() && confirmField->text() == passphraseField->text();
        break;
    case keyPage:
        condition = savedCheck->isChecked();
        break;
    case confirmPage:
        condition = !groupField1->text().isEmpty() && !groupField2->text().isEmpty();
        break;
    case summaryPage:
        condition = apply && estimate.enoughSpace && !estimate.tooLarge;
        break;
    // Covers the progress page, where the button is hidden and next() must not go on.
    default:
        condition = false;
    }
    // While keys are being made, busy overrides every page's own condition, which keeps a second
    // press from starting another run.
    continueButton->setEnabled(condition && !busy);
    if (page == passphrasePage)
        continueButton->setText(busy ? tr("Making Your Keys…") : tr("Continue"));
}

// Built anew on each visit to the summary page. Reasons that disable Continue there (library too
// large, too little space, no apply function) each add a line of their own, so several can appear
// together.
QString EncryptionWizard::summary() const
{
    QStringList parts;
    parts << QStringLiteral("<b>%1</b>").arg(tr("What happens now:"));
    // One attachment has a sentence of its own; zero takes the plural one and reads "0
    // attachments".
    if (estimate.attachmentCount == 1)
        parts << tr("• Your notes (%1) and 1 attachment (%2) are encrypted and checked, then the readable copy is "
                    "removed.")
                     .arg(dataSize(estimate.libraryBytes), dataSize(estimate.attachmentBytes));
    else
        parts << tr("• Your notes (%1) and %2 attachments (%3) are encrypted and checked, then the readable copy is "
                    "removed.")
                     .arg(dataSize(estimate.libraryBytes), QString::number(estimate.attachmentCount),
                          dataSize(estimate.attachmentBytes));
    parts << tr("• Velmora restarts and asks for your passphrase.");
    // Rich text knows no palette roles: the secondary colour goes in by its value.
    parts << coloured(palette().color(QPalette::PlaceholderText).name(),
                  tr("• Copies outside Velmora stay readable: backups and file system snapshots, exports, files "
                     "you dragged out. On an SSD, removed files can't be guaranteed erased."));
    if (estimate.tooLarge)
        parts << coloured(QStringLiteral("#C42B1C"),
                      tr("This library is too large to encrypt in this version (more than about 1.5 GB of notes, not "
                         "counting attachments): while unlocked, an encrypted library is kept in memory."));
    if (!estimate.enoughSpace)
        parts << coloured(QStringLiteral("#C42B1C"), tr("Not enough free space: %1 are needed while both copies exist.")
                                                     .arg(dataSize(estimate.neededBytes)));
    if (!apply)
        parts << coloured(QStringLiteral("#C25E00"), tr("This version of Velmora can't encrypt the library on "
                                                    "this PC yet. Nothing was changed."));
    return parts.join(QStringLiteral("<br><br>"));
}

// The page must be stored before updateControls() runs, since that reads it to pick the rule. For
// the confirm page, groups must already hold its two numbers, or the fields get no labels.
void EncryptionWizard::showPage(int n)
{
    page = n;
    pages->setCurrentIndex(n);
    if (n == passphrasePage) {
        passphraseField->setFocus();
    } else if (n == confirmPage && groups.size() == 2) {
        // Groups are stored counting from 0 and shown counting from 1: a stored 2 asks for "Group
        // 3".
        const QString first = tr("Group %1").arg(groups[0] + 1);
        const QString second = tr("Group %1").arg(groups[1] + 1);
        groupField1->setPlaceholderText(first);
        groupField1->setAccessibleName(first);
        groupField2->setPlaceholderText(second);
        groupField2->setAccessibleName(second);
        groupField1->setFocus();
    } else if (n == summaryPage) {
        summaryLabel->setText(summary());
    }
    cancelButton->setVisible(n != progressPage);
    continueButton->setVisible(n != progressPage);
    // Set before updateControls(), which replaces the text on the passphrase page while keys are
    // being made.
    continueButton->setText(n == summaryPage ? tr("Encrypt Now") : tr("Continue"));
    updateControls();
}

void EncryptionWizard::showError(const QString &text)
{
    errorLabel->setText(text);
    errorLabel->show();
}

// Does the current page's work and moves on if it succeeds. It is public, so it checks the
// button's state itself instead of relying on a click; isVisibleTo() looks at whether the button
// was hidden within the wizard, not whether the window is on screen.
void EncryptionWizard::next()
{
    if (!continueButton->isEnabled() || !continueButton->isVisibleTo(this))
        return;
    // An error from the last attempt would otherwise stay visible on the following page.
    errorLabel->clear();
    errorLabel->hide();
    switch (page) {
    case introPage:
        showPage(passphrasePage);
        return;
    case passphrasePage: {
        // A copy of its own, which the field's wipes can't reach while the keys are made.
        const auto passphrase = std::make_shared<const SecretText>(passphraseField->text());
        // Checked before the thread starts, so an overlong passphrase gets its own sentence. A
        // failure while the keys are made comes back as no value, with no reason attached.
        try {
            crypto::keymanager::checkPassphrase(passphrase->text());
        } catch (const crypto::keymanager::PassphraseError &) {
            showError(tr("That passphrase is too long (at most 4,096 bytes)."));
            return;
        }
        busy = true;
        updateControls();
        using Made = std::optional<crypto::keymanager::Created>;
        runInBackground<Made>(
            this,
            [passphrase]() -> Made {
                // An exception must not leave the work function, so it is turned into an empty
                // result that the callback can report.
                try {
                    return crypto::keymanager::create(passphrase->text(), crypto::randomUuid(),
                                                      crypto::Argon2Parameters{65536, 3, 1, 0x13});
                } catch (const std::exception &) {
                    return std::nullopt;
                }
            },
            [this](Made made) {
                // Cleared first, because updateControls(), called directly or from showPage(),
                // would otherwise leave Continue disabled.
                busy = false;
                if (!made) {
                    showError(tr("Velmora couldn't make the keys."));
                    updateControls();
                    return;
                }
                created = std::move(made);
                // An optional that was moved from still holds an object; this destroys what
                // remains of it now rather than when the callback ends.
                made.reset();
                // takeAt() hands over the layout item but leaves its widget alive, so both are
                // deleted. This empties the holder before a new key is shown.
                while (QLayoutItem *item = keyHolder->layout()->takeAt(0)) {
                    delete item->widget();
                    delete item;
                }
                wipeBuffer(shownKeyText);
                shownKeyText = created->recoveryKey.toString();
                keyHolder->layout()->addWidget(new RecoveryKeyGrid(shownKeyText.split(u'-'), keyHolder));
                keyHolder->layout()->addWidget(recoveryKeyActions(shownKeyText, keyHolder));
                if (sharedDevice) {
                    QLabel *shared = richLabel(tr("This PC is shared: don't leave the recovery key on it."), keyHolder);
                    setTextColor(shared, QColor(warningColor));
                    keyHolder->layout()->addWidget(shared);
                }
                showPage(keyPage);
            });
        return;
    }
    case keyPage: {
        // Shuffling 0 to 13 and taking the first two gives two different groups, which drawing two
        // numbers separately wouldn't ensure. A shuffle starting 9, 2 is sorted to 2, 9, and the
        // page asks for groups 3 and 10 in the key's own order.
        std::vector<int> numbers(14);
        std::iota(numbers.begin(), numbers.end(), 0);
        std::shuffle(numbers.begin(), numbers.end(), *QRandomGenerator64::system());
        groups.assign(numbers.begin(), numbers.begin() + 2);
        std::sort(groups.begin(), groups.end());
        // Wiped before the page is shown, so text typed for an earlier pair of groups can't be
        // left under the new labels.
        groupField1->wipe();
        groupField2->wipe();
        showPage(confirmPage);
        return;
    }
    case confirmPage: {
        const QString whole = created ? created->recoveryKey.toString() : QString();
        // The guard runs on both ways out of this case, match or mismatch.
        const auto wiped = qScopeGuard([&] { wipeBuffer(whole); });
        const QStringList parts = whole.isEmpty() ? QStringList() : whole.split(u'-');
        // The size checks stand first so that the indexing after them stays in range: groups holds
        // two numbers from 0 to 13, and the key must have split into 14 parts. Without keys the
        // list is empty and the test fails.
        if (parts.size() == 14 && groups.size() == 2 && recoveryGroupMatches(groupField1->text(), parts[groups[0]])
            && recoveryGroupMatches(groupField2->text(), parts[groups[1]])) {
            showPage(summaryPage);
            return;
        }
        // The page, the two chosen groups and the typed text stay as they are, so the user can
        // correct a slip.
        showError(tr("That doesn't match the recovery key. Check what you saved."));
        return;
    }
    case summaryPage: {
        if (!apply || !created)
            return;
        // Shown before the thread starts, so that closing, Escape and Cancel are already blocked
        // when the work begins.
        showPage(progressPage);
        // The thread gets its own copies of the function and the keys and doesn't touch the
        // wizard's members. The wizard keeps its keys, so a retry after a failure uses the same
        // ones, matching the recovery key already saved.
        Apply work = apply;
        const crypto::keymanager::Created keys = *created;
        using Result = std::optional<QString>;
        runInBackground<Result>(
            this,
            [work, keys]() -> Result {
                try {
                    return work(keys);
                } catch (const std::exception &) {
                    return tr("Encrypting stopped before it was done. Nothing was changed.");
                }
            },
            [this](Result failure) {
                // A value here means failure and holds the sentence to show. Going back to the
                // summary page brings the buttons back and lets the wizard be closed again.
                if (failure) {
                    showPage(summaryPage);
                    showError(*failure);
                    return;
                }
                statusLabel->setText(tr("Done. Velmora is restarting…"));
                // Accepting doesn't pass through reject(), which still refuses at this point
                // because the progress page is current.
                QDialog::accept();
            });
        return;
    }
    default:
        return;
    }
}

} // namespace velm::app
