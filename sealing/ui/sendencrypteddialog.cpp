/*
 * Builds and runs the window that seals one note for several people, each getting a file of their
 * own, with a shared PIN. The work moves from editing to sealing to sealed, and falls back to
 * editing if sealing fails; that phase decides what can be changed, sent or closed. Addresses
 * become entries in m_people, a background lookup fills in each person's devices, and send() seals
 * for those who are ready in a second background job. Nearly every change ends in refresh(), which
 * redraws list, details, hints, buttons and results from m_people and the phase. Jobs and button
 * handlers refer to people by index, so code that adds or removes entries has to respect the
 * phase.
 */
#include "sealing/ui/sendencrypteddialog.h"

#include "account/accountservice.h"
#include "platform/filemanager.h"
#include "platform/labels.h"
#include "platform/startfolders.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/app/sealingservice.h"
#include "sealing/sealedfile.h"
#include "sealing/sealedpin.h"
#include "sealing/sealingtext.h"
#include "sealing/ui/safetynumberdialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Gives a form for comparing addresses that exists for every input: text that normalizeEmail()
// can't handle is compared as trimmed text instead. addAddress() uses it on both sides of its
// duplicate check.
QString normalizedOrTrimmed(const QString &text)
{
    const QString trimmed = trimAddress(text);
    return seal::normalizeEmail(trimmed).value_or(trimmed);
}

// Empties a layout that is about to be refilled. It goes one level deep, enough for the button
// rows used here; a row nested inside a row would keep its widgets on screen.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The clear often runs from the click of a button that is itself being cleared, so the
            // widget must outlive its own signal: deleteLater() waits for the event loop. Hiding
            // it at once keeps the old widget from showing beside its replacement until then.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            while (QLayoutItem *child = inner->takeAt(0)) {
                if (QWidget *widget = child->widget()) {
                    widget->hide();
                    widget->deleteLater();
                }
                delete child;
            }
        }
        // takeAt() hands over ownership of the item, so it is deleted here. For a nested row the
        // item is the layout itself; its widgets belong to their parent widget and were dealt with
        // above.
        delete item;
    }
}

} // namespace

bool looksLikeAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    if (parts.size() != 2 || parts.at(0).isEmpty() || !parts.at(1).contains(QLatin1Char('.')) ||
        parts.at(1).endsWith(QLatin1Char('.')))
        return false;
    // White space anywhere inside fails too; the caller trims the ends first.
    for (QChar c : text)
        if (c.isSpace())
            return false;
    return true;
}

// Builds a mailto link with address, subject and body. The path is set in QUrl's decoded mode, so
// a percent sign in the address is taken literally.
QUrl sealedMailUrl(const QString &address)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    // Every character but the unreserved ones is encoded, so that neither "&", "+" nor "=" in the
    // texts reads as part of the query, whichever way the mail program splits it.
    const QString query = QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(mailSubjectText())) +
                          QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(mailBodyText()));
    // The text is already encoded, for instance "A & B" as "A%20%26%20B". Strict mode takes it as
    // it stands instead of trying to repair it.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

SendEncryptedDialog::SendEncryptedDialog(SealingService &service, store::Library *library, const QString &noteId,
                                         const QString &noteTitle, EventTitleFunction eventTitles, QWidget *parent)
    : QDialog(parent), m_service(&service), m_library(library), m_noteId(noteId), m_noteTitle(noteTitle),
      m_eventTitles(std::move(eventTitles))
{
    // saveAs() and email() reach the desktop only through these three functions, so replacing one
    // changes what the dialog opens or asks without touching either method. askSavePath returns an
    // empty string when the user cancels.
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    showFile = [](const QString &path) { platform::showFileInFolder(path); };
    askSavePath = [this](const QString &title, const QString &start) {
        return QFileDialog::getSaveFileName(this, title, start, tr("Sealed notes (*.velmseal)"));
    };

    setWindowTitle(tr("Send Encrypted"));
    setObjectName(QStringLiteral("sendEncrypted"));
    setMinimumSize(620, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(headingLabel(tr("Send Encrypted"), this, 20));
    const QString title = seal::displayText(noteTitle, 200);
    layout->addWidget(wrappedLabel(title.isEmpty() ? tr("Untitled") : title, this, true));

    // This notice is chosen once, while the dialog is built, and the sign-in button is offered
    // only if sending is possible at all. The Send button doesn't rely on it: canSend() asks
    // signedIn() afresh each time.
    if (!m_service->canSend()) {
        QLabel *why = wrappedLabel(SealingService::cantSendText(), this, false);
        why->setObjectName(QStringLiteral("sealedCantSend"));
        layout->addWidget(why);
    } else if (!signedIn()) {
        layout->addWidget(wrappedLabel(tr("Sending a sealed note needs your Velmora account: it signs the note, so "
                                          "they can check it's from you."),
                                       this, false));
        auto *row = new QHBoxLayout;
        QPushButton *signIn = namedButton(tr("Sign In…"), this, QStringLiteral("sealedSignIn"));
        connect(signIn, &QPushButton::clicked, this, [this] { m_service->account().signIn(false); });
        row->addWidget(signIn);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(wrappedLabel(
        tr("Each person gets a file of their own, sealed to their own devices, and a PIN you choose."), this, true));

    auto *toRow = new QHBoxLayout;
    toRow->addWidget(new QLabel(tr("To:"), this));
    m_to = new QLineEdit(this);
    m_to->setObjectName(QStringLiteral("sealedTo"));
    m_to->setPlaceholderText(tr("Add by email address"));
    m_to->setAccessibleName(tr("Add a recipient by email address"));
    toRow->addWidget(m_to, 1);
    QPushButton *add = namedButton(tr("Add"), this, QStringLiteral("sealedAdd"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // take over the Return key. Turning this off here and on the other buttons leaves Send as the
    // default.
    add->setAutoDefault(false);
    toRow->addWidget(add);
    layout->addLayout(toRow);
    connect(add, &QPushButton::clicked, this, &SendEncryptedDialog::addFromField);
    connect(m_to, &QLineEdit::returnPressed, this, &SendEncryptedDialog::addFromField);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sealedPeople"));
    m_list->setAccessibleName(tr("Recipients"));
    m_list->setMaximumHeight(140);
    // Only the details depend on the selection, so they alone are rebuilt. Calling refresh() here
    // would clear and refill the very list that is reporting the change.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_selected = row;
        rebuildDetails();
    });
    layout->addWidget(m_list);

    m_details = new QWidget(this);
    m_detailsLayout = new QVBoxLayout(m_details);
    m_detailsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_details);

    auto *pinRow = new QHBoxLayout;
    pinRow->addWidget(new QLabel(tr("PIN:"), this));
    m_pin = new QLineEdit(this);
    m_pin->setObjectName(QStringLiteral("sealedPin"));
    m_pin->setEchoMode(QLineEdit::Password);
    m_pin->setMaxLength(8);
    // The pattern starts at zero digits so that the field can be empty or half filled while
    // typing: "12" is accepted here. Whether a PIN is good enough is left to seal::pinProblem(),
    // which canSend() and refresh() both ask.
    m_pin->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), m_pin));
    m_pin->setAccessibleName(tr("PIN, 4 to 8 digits"));
    m_pin->setPlaceholderText(tr("4 to 8 digits"));
    pinRow->addWidget(m_pin, 1);
    m_show = new QCheckBox(tr("Show"), this);
    m_show->setObjectName(QStringLiteral("sealedShowPin"));
    connect(m_show, &QCheckBox::toggled, this,
            [this](bool on) { m_pin->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    pinRow->addWidget(m_show);
    layout->addLayout(pinRow);
    m_pinHint = wrappedLabel(QString(), this, true);
    m_pinHint->setObjectName(QStringLiteral("sealedPinHint"));
    layout->addWidget(m_pinHint);
    // textChanged also fires for setPinText() and for the clear() after sealing, so those paths
    // update the hint and the Send button as typing does.
    connect(m_pin, &QLineEdit::textChanged, this, &SendEncryptedDialog::refresh);
    layout->addWidget(wrappedLabel(pinAdviceText(), this, true));
    layout->addWidget(wrappedLabel(senderCheckNoteText(), this, true));

    m_errorLabel = colouredLabel(QString(), this, errorRed(), QStringLiteral("sealedError"));
    layout->addWidget(m_errorLabel);
    m_results = new QWidget(this);
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_results);
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = namedButton(tr("Cancel"), this, QStringLiteral("sealedClose"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_send = namedButton(tr("Send"), this, QStringLiteral("sealedSend"));
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &SendEncryptedDialog::send);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    layout->addLayout(buttons);
    // The first refresh() needs every widget made above, so it stays last.
    refresh();
}

// Jobs hold a pointer to this dialog, so they are waited for before anything is taken down. After
// that the temporary files go, except those passed to email(): the mail program may still have to
// read them. A file stored with Save As is a separate copy and isn't affected.
SendEncryptedDialog::~SendEncryptedDialog()
{
    m_work.waitAll();
    for (const SealedPerson &person : m_people)
        if (!person.file.isEmpty() && !m_mailed.contains(person.file))
            removeSealedTempFile(person.file);
}

bool SendEncryptedDialog::signedIn() const
{
    return m_service->account().isSignedIn();
}

// Found, with at least one key to seal to, and not yet saved or emailed. isFound() must come
// first, since it guards the two dereferences after it.
bool SendEncryptedDialog::isReady(const SealedPerson &person) const
{
    return person.isFound() && !person.lookup->person->sendableKeys().empty() && !person.saved;
}

// People who weren't found or have no keys don't hold up the others; they are just left out. A
// lookup still running or an unconfirmed ready person blocks everyone. With A ready, B not found
// and C ready but unconfirmed the answer is no; once C is confirmed it is yes, and B gets no file.
bool SendEncryptedDialog::canSend() const
{
    if (m_phase != editing || !signedIn() || seal::pinProblem(m_pin->text()))
        return false;
    bool anyReady = false;
    for (const SealedPerson &person : m_people) {
        if (person.lookingUp)
            return false;
        if (isReady(person)) {
            if (person.needsConfirmation())
                return false;
            anyReady = true;
        }
    }
    return anyReady;
}

// Cancel, Escape and the window's close button all arrive here through reject(), so this one test
// keeps the dialog open while files are being sealed. In the other phases it closes normally.
void SendEncryptedDialog::done(int result)
{
    if (m_phase == sealing)
        return;
    QDialog::done(result);
}

// The field is cleared only when the address was really added. Incomplete text, a duplicate or a
// full list leaves it in place to be corrected.
void SendEncryptedDialog::addFromField()
{
    if (!looksLikeAddress(trimAddress(m_to->text())))
        return;
    if (addAddress(m_to->text()))
        m_to->clear();
}

// Returns false, changing nothing, outside editing, for empty text, when maxPeople is reached or
// for an address already listed. The shape of the address isn't tested here; addFromField() does
// that beforehand.
bool SendEncryptedDialog::addAddress(const QString &text)
{
    const QString address = trimAddress(text);
    if (m_phase != editing || address.isEmpty() || int(m_people.size()) >= maxPeople)
        return false;
    const QString key = normalizedOrTrimmed(address);
    for (const SealedPerson &person : m_people)
        if (normalizedOrTrimmed(person.address) == key)
            return false;
    SealedPerson person;
    person.address = address;
    m_people.push_back(person);
    // The new row has to exist in the list before it can be selected. Selecting it then sets
    // m_selected through the list's signal.
    refresh();
    const int index = int(m_people.size()) - 1;
    m_list->setCurrentRow(index);
    lookUp(index, false);
    return true;
}

// Looks a person up in the background, at most one lookup per person at a time. The first lambda
// works on copies of the service pointer and the address; the one it returns applies the answer,
// and only that one touches m_people and the widgets.
void SendEncryptedDialog::lookUp(int index, bool refreshList)
{
    if (index < 0 || index >= int(m_people.size()) || m_people[size_t(index)].lookingUp)
        return;
    m_people[size_t(index)].lookingUp = true;
    refresh();
    const QString address = m_people[size_t(index)].address;
    SealingService *service = m_service;
    m_work.run(
        [this, service, index, address, refreshList]() -> storage::BackgroundWork::Completion {
            RecipientLookup answer = service->lookUp(address, refreshList);
            return [this, index, address, answer = std::move(answer)] {
                if (index >= int(m_people.size()))
                    return;
                SealedPerson &person = m_people[size_t(index)];
                // The list may have changed meanwhile, so the index alone proves nothing. An
                // answer is taken only if that place still holds the same address and is still
                // waiting; one that setLookup() has overtaken is dropped.
                if (person.address != address || !person.lookingUp)
                    return;
                // A confirmation covers the devices the user saw. It survives only if both the old
                // and the new answer found the person and sameDevices() holds; if A and B were
                // confirmed and the list now also has C, it must be given again. This has to be
                // worked out before the old lookup is overwritten.
                const bool keep = person.isFound() && answer.kind == RecipientLookup::found && answer.person &&
                                  sameDevices(*person.lookup->person, *answer.person);
                if (!keep)
                    person.confirmed = false;
                person.lookup = answer;
                person.lookingUp = false;
                refresh();
            };
        },
        {});
}

// Puts in an answer directly, without a job. Clearing lookingUp also makes a lookup already under
// way discard its result; the confirmed mark is left as it was.
void SendEncryptedDialog::setLookup(int index, const RecipientLookup &lookup)
{
    if (index < 0 || index >= int(m_people.size()))
        return;
    m_people[size_t(index)].lookup = lookup;
    m_people[size_t(index)].lookingUp = false;
    refresh();
}

void SendEncryptedDialog::selectRow(int row)
{
    m_list->setCurrentRow(row);
}

void SendEncryptedDialog::setPinText(const QString &text)
{
    m_pin->setText(text);
}

// Redraws everything from m_people, the phase, the error and the PIN, so callers change the data
// first and then call this. It starts no lookups and alters no person.
void SendEncryptedDialog::refresh()
{
    {
        // Clearing and refilling the list moves its current row, which would reach the handler and
        // overwrite m_selected. With signals blocked the selection is put back by hand, or set to
        // -1 if that row is gone.
        const QSignalBlocker blocker(m_list);
        const int current = m_selected;
        m_list->clear();
        for (const SealedPerson &person : m_people)
            m_list->addItem(person.listName() + QLatin1Char('\n') + person.statusText());
        if (current >= 0 && current < m_list->count())
            m_list->setCurrentRow(current);
        else
            m_selected = -1;
    }
    rebuildDetails();

    const QString pin = m_pin->text();
    const std::optional<seal::PinProblem> problem = seal::pinProblem(pin);
    // An empty field isn't treated as a mistake; it shows the general advice instead, dimmed by
    // disabling the label.
    if (!pin.isEmpty() && problem) {
        m_pinHint->setText(pinProblemText(*problem));
        m_pinHint->setEnabled(true);
    } else {
        QString who = QStringLiteral("them");
        int foundWithKeys = 0;
        QString name;
        for (const SealedPerson &person : m_people) {
            if (person.isFound() && !person.lookup->person->sendableKeys().empty()) {
                ++foundWithKeys;
                name = person.displayName();
            }
        }
        if (foundWithKeys == 1 && !name.contains(QLatin1Char('@')))
            who = name;
        m_pinHint->setText(tr("Tell %1 the PIN some other way, a call or in person, not in the same message. Don't "
                              "reuse a PIN you use elsewhere.")
                               .arg(who));
        m_pinHint->setEnabled(false);
    }

    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());

    int ready = 0;
    for (const SealedPerson &person : m_people)
        if (isReady(person))
            ++ready;
    if (m_phase == sealing)
        m_send->setText(tr("Sealing…"));
    else
        m_send->setText(ready < 2 ? tr("Send") : tr("Send to %1").arg(ready));
    m_send->setEnabled(canSend());
    m_send->setVisible(m_phase != sealed);
    m_cancel->setText(m_phase == sealed ? tr("Done") : tr("Cancel"));
    m_to->setEnabled(m_phase == editing);
    m_pin->setEnabled(m_phase == editing);
    rebuildResults();
}

// Rebuilds the panel for the selected person; with no valid selection it stays empty. The handlers
// capture the index and copies of texts, not the person reference, because m_people can reallocate
// before a click.
void SendEncryptedDialog::rebuildDetails()
{
    clearLayout(m_detailsLayout);
    if (m_selected < 0 || m_selected >= int(m_people.size()))
        return;
    const int index = m_selected;
    const SealedPerson &person = m_people[size_t(index)];
    if (const std::optional<QString> headline = person.headline())
        m_detailsLayout->addWidget(wrappedLabel(*headline, m_details, false));
    for (const QString &line : person.deviceLines())
        m_detailsLayout->addWidget(wrappedLabel(QStringLiteral("\u2022 ") + line, m_details, true));
    const bool found = person.isFound();
    // Set exactly when the person was found, so each use below is guarded by found.
    const storage::SealingDirectory::Recipient *recipient = found ? &*person.lookup->person : nullptr;
    if (found && recipient->change.kind == seal::DeviceListChange::firstSeen)
        m_detailsLayout->addWidget(wrappedLabel(tr("First note to %1: compare safety numbers with them, by a call or "
                                                   "in person, to be sure these are their devices.")
                                                    .arg(person.displayName()),
                                                m_details, true));
    if (const std::optional<QString> warning = person.changeWarning())
        m_detailsLayout->addWidget(colouredLabel(*warning, m_details, warningOrange()));
    if (found && recipient->newer && recipient->change.kind != seal::DeviceListChange::older)
        m_detailsLayout->addWidget(
            colouredLabel(storage::listWarning(person.displayName(), false), m_details, warningOrange()));
    for (const QString &line : person.holdAndFreshness())
        m_detailsLayout->addWidget(wrappedLabel(line, m_details, true));

    auto *row = new QHBoxLayout;
    if (found) {
        // These are the cases that offer a confirm button; a list seen for the first time only
        // gets the advice above. canSend() goes by needsConfirmation() instead, so the two must
        // agree: a confirmation demanded without a button here would keep Send disabled.
        const qint32 kind = recipient->change.kind;
        if (kind == seal::DeviceListChange::approved || kind == seal::DeviceListChange::replaced ||
            kind == seal::DeviceListChange::older || recipient->newer) {
            if (person.confirmed) {
                row->addWidget(colouredLabel(tr("Confirmed: sent to these devices."), m_details, successGreen()));
            } else {
                m_detailsLayout->addWidget(wrappedLabel(
                    tr("Check these are theirs: a device they don't know of could be someone else's."), m_details,
                    true));
                QPushButton *confirm =
                    namedButton(tr("Confirm These Devices"), m_details, QStringLiteral("sealedConfirm"));
                confirm->setAutoDefault(false);
                connect(confirm, &QPushButton::clicked, this, [this, index] {
                    if (index < int(m_people.size())) {
                        m_people[size_t(index)].confirmed = true;
                        refresh();
                    }
                });
                row->addWidget(confirm);
            }
        }
        if (recipient->compared)
            row->addWidget(colouredLabel(tr("Safety number compared"), m_details, successGreen()));
        QPushButton *safety = namedButton(tr("Safety Number…"), m_details, QStringLiteral("sealedSafetyNumber"));
        safety->setAutoDefault(false);
        const QString email = recipient->email;
        const QString name = person.displayName();
        connect(safety, &QPushButton::clicked, this, [this, index, email, name] {
            showSafetyNumber(*m_service, email, name, this);
            // The compared mark is part of the looked-up recipient, so a new lookup is what brings
            // a change made in that window into this panel.
            lookUp(index, true);
        });
        row->addWidget(safety);
    }
    row->addStretch();
    if (m_phase == editing) {
        QPushButton *remove = namedButton(tr("Remove"), m_details, QStringLiteral("sealedRemove"));
        remove->setAutoDefault(false);
        remove->setAccessibleName(tr("Remove %1").arg(person.listName()));
        connect(remove, &QPushButton::clicked, this, [this, index] {
            if (m_phase != editing || index >= int(m_people.size()))
                return;
            // Erasing shifts every later person down by one, so old indexes in handlers would
            // point at the wrong entry. refresh() replaces those buttons, and dropping the
            // selection avoids silently moving it to a neighbour.
            m_people.erase(m_people.begin() + index);
            m_selected = -1;
            refresh();
        });
        row->addWidget(remove);
    }
    m_detailsLayout->addLayout(row);
}

void SendEncryptedDialog::rebuildResults()
{
    clearLayout(m_resultsLayout);
    if (m_phase != sealed)
        return;
    m_resultsLayout->addWidget(colouredLabel(tr("Sealed. Save each file or attach it to an email, then tell them the PIN."),
                                             m_results, successGreen(), QStringLiteral("sealedSent")));
    // The captured index stays valid: people are added and removed only while editing, and this
    // list is drawn only once sealed. People without a file weren't ready when Send was pressed
    // and get no row.
    for (int i = 0; i < int(m_people.size()); ++i) {
        const SealedPerson &person = m_people[size_t(i)];
        if (person.file.isEmpty())
            continue;
        auto *row = new QHBoxLayout;
        row->addWidget(wrappedLabel(person.listName() + (person.saved ? tr(" (saved)") : QString()), m_results, false),
                       1);
        QPushButton *saveAs = namedButton(tr("Save As…"), m_results, QStringLiteral("sealedSaveAs"));
        saveAs->setAutoDefault(false);
        saveAs->setAccessibleName(tr("Save As… for %1").arg(person.listName()));
        // Inside this function the name saveAs is the button, so the method has to be called
        // through this.
        connect(saveAs, &QPushButton::clicked, this, [this, i] { this->saveAs(i); });
        QPushButton *mail = namedButton(tr("Email…"), m_results, QStringLiteral("sealedEmail"));
        mail->setAutoDefault(false);
        mail->setAccessibleName(tr("Email… to %1").arg(person.listName()));
        connect(mail, &QPushButton::clicked, this, [this, i] { email(i); });
        row->addWidget(saveAs);
        row->addWidget(mail);
        m_resultsLayout->addLayout(row);
    }
}

// Seals in two steps: the note is read here, then a background job writes one file per ready
// person. It is all or nothing: after a failure no person has a file, and the dialog returns to
// editing with the PIN still in place.
void SendEncryptedDialog::send()
{
    if (!canSend())
        return;
    // The order of this list carries through recipients and paths, so entry i of each belongs
    // together. If persons 0 and 2 are ready it holds 0 and 2, and the second file goes to person
    // 2.
    std::vector<int> readyIndexes;
    for (int i = 0; i < int(m_people.size()); ++i)
        if (isReady(m_people[size_t(i)]))
            readyIndexes.push_back(i);
    // Set before any work so that a second Send, an added or removed person or closing the window
    // is refused from here on.
    m_phase = sealing;
    m_error.clear();
    refresh();

    std::pair<seal::sealednote::Note, std::vector<seal::sealednote::Resource>> content;
    try {
        if (!signedIn())
            throw SealedSendError(SealedSendError::signedOut);
        if (!m_library)
            throw std::runtime_error("no library");
        // The library and the event titles are used here and not in the job, which gets the
        // finished content to keep.
        content = sealedContent(*m_library, m_noteId, m_eventTitles);
    } catch (...) {
        m_phase = editing;
        m_error = sendFailureText(std::current_exception());
        refresh();
        return;
    }

    // Copies, so the job seals to the devices shown when Send was pressed, even if a lookup
    // changes m_people later.
    std::vector<storage::SealingDirectory::Recipient> recipients;
    for (int i : readyIndexes)
        recipients.push_back(*m_people[size_t(i)].lookup->person);
    // Dereferenced without a test because the signedIn() check in the block above has just passed.
    const storage::AccountIdentity account = *m_service->account().account();
    const QString senderEmail = seal::normalizeEmail(account.email).value_or(account.email);
    const QString senderName = account.displayName;
    const QString pin = m_pin->text();
    m_work.run(
        [this, content = std::move(content), recipients, pin, senderEmail, senderName, device = m_service->device(),
         publisher = m_service->publisher(),
         directory = m_service->directory(), readyIndexes]() -> storage::BackgroundWork::Completion {
            // Checked before the identity is loaded and before a file is written, so a refusal
            // leaves nothing to clean up.
            if (publisher->check().listed != 0)
                throw SealedSendError(SealedSendError::notListed);
            const seal::SealingSender sender{senderEmail, senderName, device->loadIdentity()};
            const QList<seal::sealednote::Resource> resources(content.second.begin(), content.second.end());
            QStringList paths;
            try {
                for (const storage::SealingDirectory::Recipient &recipient : recipients) {
                    QList<seal::RecipientKey> keys;
                    for (const seal::PublishedSealingKey &key : recipient.sendableKeys())
                        keys.append(seal::RecipientKey{key.id, key.agreement, key.signing});
                    paths.append(writeOutboxFile(seal::sealNote(content.first, resources, sender, keys, pin)));
                }
            } catch (...) {
                // If the third person fails, the files of the first two are removed before the
                // error travels on to the failure handler below.
                for (const QString &path : paths)
                    removeSealedTempFile(path);
                throw;
            }
            // Runs only after every file has been written, so a failure while sealing leaves none
            // of these device lists accepted.
            for (const storage::SealingDirectory::Recipient &recipient : recipients)
                directory->accept(recipient);
            return [this, paths, readyIndexes] {
                for (size_t i = 0; i < readyIndexes.size() && i < size_t(paths.size()); ++i)
                    m_people[size_t(readyIndexes[i])].file = paths.at(qsizetype(i));
                // The phase comes before the clear: emptying the PIN field fires textChanged and
                // so refresh(), which should already see the sealed state.
                m_phase = sealed;
                m_pin->clear();
                refresh();
            };
        },
        [this](std::exception_ptr error) {
            m_phase = editing;
            m_error = sendFailureText(error);
            refresh();
        });
}

// Copies a person's sealed file to a place the user picks; a cancelled dialog changes nothing. The
// temporary file stays, so the same note can be saved again or emailed until the dialog is
// destroyed.
void SendEncryptedDialog::saveAs(int index)
{
    if (index < 0 || index >= int(m_people.size()) || m_people[size_t(index)].file.isEmpty())
        return;
    SealedPerson &person = m_people[size_t(index)];
    const QString start =
        QDir(platform::startFolder(QStandardPaths::DocumentsLocation)).filePath(tr("Sealed note.velmseal"));
    QString path = askSavePath(tr("Save Sealed Note for %1").arg(person.listName()), start);
    if (path.isEmpty())
        return;
    // The ending is added only if missing, in any letter case: "letter" becomes "letter.velmseal",
    // while "letter.VELMSEAL" stays as it is.
    if (!path.endsWith(QLatin1String(".velmseal"), Qt::CaseInsensitive))
        path += QLatin1String(".velmseal");
    // QFile::copy() refuses to overwrite, so an existing file has to go first. If it can't be
    // removed, the copy fails and the error text appears.
    if (QFile::exists(path))
        QFile::remove(path);
    if (QFile::copy(person.file, path)) {
        person.saved = true;
    } else {
        m_error = tr("The file couldn't be saved there. Choose another folder.");
    }
    refresh();
}

// A mailto link here carries only address, subject and body, so the file is shown in its folder
// for the user to attach. The address from the lookup is preferred to the typed one.
void SendEncryptedDialog::email(int index)
{
    if (index < 0 || index >= int(m_people.size()) || m_people[size_t(index)].file.isEmpty())
        return;
    SealedPerson &person = m_people[size_t(index)];
    openUrl(sealedMailUrl(person.isFound() ? person.lookup->person->email : person.address));
    showFile(QDir::toNativeSeparators(person.file));
    // Keeps the destructor from deleting a file the user may still be attaching after this dialog
    // has closed.
    m_mailed.insert(person.file);
    person.saved = true;
    refresh();
}

} // namespace velm::app
