// The Storage & Sync settings page: everything it shows is read from the sync service at each
// rebuild, and every button is one call on the service or one of the storage dialogs.

#include "sync/service/ui/storagesettingspage.h"

#include "platform/clocktime.h"
#include "platform/glyphicon.h"
#include "platform/labels.h"
#include "platform/layouts.h"
#include "platform/palettefollow.h"
#include "platform/settingslook.h"
#include "platform/tooltips.h"
#include "storage/credentials.h"
#include "sync/service/providerfactory.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/changestoragedialog.h"
#include "sync/service/ui/signinpanel.h"
#include "sync/service/ui/signinprogress.h"
#include "sync/service/ui/storageglyphs.h"
#include "sync/service/ui/syncconflictsdialog.h"
#include "sync/service/ui/syncstatus.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

QLabel *mutedNote(const QString &text, QWidget *parent)
{
    return settingslook::note(text, parent, true);
}

// The time is in milliseconds since the epoch, in UTC, and is turned to local time for display.
// Only an absent time gives the other text: a stored 0 is a real moment, the start of 1970 in UTC.
QString shortTime(const std::optional<qint64> &time, const QString &none)
{
    if (!time)
        return none;
    return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(*time).toLocalTime());
}

// A field whose Return only finishes it: a line edit passes Return on, and in the Settings window
// that pressed Close and took the half-entered keys with it.
class FinishingLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The base class goes first because it emits editingFinished on Return and then marks the
        // event ignored. Accepting before this call would be undone by it, and the key would
        // travel on to the window.
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            event->accept();
    }
};

// The argument isn't used: the form starts without a parent, and the caller's addLayout puts it
// into the section's layout, which then owns it. A form that is never added would leak.
QFormLayout *formIn(QWidget *)
{
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

QLabel *plainValue(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Account labels and locations come from outside the program's own texts, and a QLabel left to
    // guess would render anything that looks like markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The setting keys of the kinds whose app key or client id the user may give.
struct KeyRow {
    // One row ties a provider to its field. The label is only marked for translation here and
    // translated by tr() when the form is built, so the context in the macro must stay this
    // class's full name. The key is the QSettings name: renaming it would leave values already
    // saved under the old one unread.
    sync::ProviderKind kind;
    const char *label;
    const char *key;
};
const KeyRow keyRows[] = {
    {sync::ProviderKind::dropbox, QT_TRANSLATE_NOOP("velm::app::StorageSettingsPage", "Dropbox app key"),
     "storageDropboxAppKey"},
    {sync::ProviderKind::oneDrive, QT_TRANSLATE_NOOP("velm::app::StorageSettingsPage", "OneDrive client ID"),
     "storageOneDriveClientID"},
    {sync::ProviderKind::box, QT_TRANSLATE_NOOP("velm::app::StorageSettingsPage", "Box client ID"),
     "storageBoxClientID"},
};

} // namespace

QWidget *providerLabel(sync::ProviderKind kind, const QString &name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto *icon = new QLabel(widget);
    // The icon is drawn only inside this callback, from the label's own palette, so that a change
    // of look recolours it. The kind is captured by value, since the callback outlives this call.
    look::followPalette(icon, [icon, kind] {
        icon->setPixmap(look::glyphIcon(providerGlyph(kind), icon->palette().color(QPalette::Text), 14).pixmap(14, 14));
    });
    line->addWidget(icon);
    line->addWidget(plainValue(name, widget), 1);
    widget->setAccessibleName(name);
    return widget;
}

StorageSettingsPage::StorageSettingsPage(storage::SyncService *syncService, store::Library *lib, QWidget *parent)
    : QWidget(parent), service(syncService), library(lib)
{
    // This has to come before the first rebuild: the build methods add their sections to content
    // and take its parent widget as theirs.
    content = settingslook::scrollingPage(this);

    // The service's signal rebuilds only when the signature differs, so frequent signals don't
    // keep replacing the buttons and fields under the user's hands. The first build is forced, as
    // nothing has been drawn yet.
    connect(service, &storage::SyncService::changed, this, [this] { rebuild(false); });
    rebuild(true);
}

StorageSettingsPage::~StorageSettingsPage() = default;

// Joins the state the page draws into one string, which rebuild compares with the last one. A
// newly shown value that can change through the service has to be added here, or its change alone
// won't redraw the page. What isn't part of it, such as the app keys and the state of the Box
// secret, needs a forced rebuild from the code that changes it.
QString StorageSettingsPage::signature() const
{
    QStringList parts;
    const storage::SyncStatus &status = service->status;
    parts << status.text() << status.message << error << QString::number(signingIn)
          << QString::number(service->isSyncing()) << QString::number(service->pendingChanges)
          << QString::number(service->conflicts().size()) << QString::number(service->lastSynced.value_or(0))
          << QString::number(service->lastRedundantSync.value_or(0));
    if (service->redundantStatus)
        parts << service->redundantStatus->text() << service->redundantStatus->message;
    // The settings go in whole, so a change of account, location or redundant copy counts as soon
    // as toJson writes it, with no list of fields to keep up here.
    if (const std::optional<storage::StorageSettings> chosen = service->storage())
        parts << QString::fromUtf8(QJsonDocument(chosen->toJson()).toJson(QJsonDocument::Compact));
    if (service->migration)
        parts << storage::migrationPhaseText(service->migration->phase);
    // A unit separator keeps one part's end from passing for the next one's start.
    return parts.join(QChar(0x1F));
}

namespace {

// Shown where a storage change was offered while the service refuses every one (High-Risk
// Security Mode), so the user learns why before choosing, not after.
QString storageFixedText()
{
    return StorageSettingsPage::tr("Storage can't be changed while High-Risk Security Mode is on: it keeps your "
                                   "notes on this PC only.");
}

// Off, with the reason where the pointer and the status bar show it.
void offWhileFixed(QWidget *control)
{
    control->setEnabled(false);
    control->setToolTip(plainToolTip(storageFixedText()));
    control->setStatusTip(storageFixedText());
}

} // namespace

void StorageSettingsPage::rebuild(bool forced)
{
    QString shown = signature();
    if (!forced && shown == lastSignature)
        return;
    // Stored before the old widgets go, so that a changed signal arriving in the middle of the
    // rebuild with the same state returns above instead of starting another one.
    lastSignature = std::move(shown);
    // The widgets below last for one rebuild only. Whatever must outlive it is kept in members,
    // such as error, signingIn and boxSecretRefused, and no pointer to a button or field may be
    // held across this line.
    clearLayout(content);
    buildPrimary();
    buildRedundant();
    buildProviders();
    buildAdvanced();
    content->addStretch();
}

// Builds the section from the top down: a banner for a failed move, then either a note that
// nothing is chosen or the form with its buttons, and last the page's error. The banner and the
// error stand outside the choice, so they show in both cases.
void StorageSettingsPage::buildPrimary()
{
    QWidget *parent = content->parentWidget();
    settingslook::Section *section = settingslook::section(tr("Primary Storage"), parent);
    auto *layout = new QVBoxLayout(section);
    const std::optional<storage::StorageSettings> chosen = service->storage();
    const std::optional<sync::ProviderKind> primaryKind = service->primaryKind();

    if (service->migration && service->migration->phase == sync::MigrationPhase::failed) {
        const storage::MigrationState &move = *service->migration;
        auto *banner = new QHBoxLayout;
        banner->addWidget(glyphLabel(warningGlyph, warningOrange(), 14, section), 0, Qt::AlignTop);
        // The three texts go into one arg call, which fills every place in a single pass. With
        // chained calls, a failure text that happened to contain %3 would have the storage name
        // put into it.
        banner->addWidget(wrappedLabel(tr("Moving to %1 didn't finish. %2 Your notes are still stored in %3.")
                                           .arg(storage::providerDisplayName(move.to.kind), move.failure.value_or(QString()),
                                                primaryKind ? storage::providerDisplayName(*primaryKind)
                                                            : tr("the current storage")),
                                       section, false),
                          1);
        auto *dismiss = new QPushButton(tr("Dismiss"), section);
        // Nothing is redrawn here: the banner goes at the next rebuild that finds no failed move,
        // which the service's changed signal brings.
        connect(dismiss, &QPushButton::clicked, this, [this] { service->dismissFailedMove(); });
        banner->addWidget(dismiss, 0, Qt::AlignTop);
        layout->addLayout(banner);
    }

    if (!chosen) {
        layout->addWidget(mutedNote(tr("Not chosen yet"), section));
    } else {
        // Refers into the local chosen, so it is valid to the end of this method and must not be
        // captured by a button's lambda, which runs later.
        const storage::ProviderConfiguration &place = chosen->primary;
        const int capabilities = sync::providerCapabilities(place.kind);
        // Decides most of the section: with this capability come the location, the sync time, the
        // pending changes and Sync Now; without it comes the note that the notes stay on this PC.
        const bool acrossDevices = capabilities & sync::ProviderCapability::acrossDevices;
        const QString name = storage::providerDisplayName(place.kind);
        const storage::SyncStatus status = service->status;

        QFormLayout *form = formIn(section);
        form->addRow(tr("Provider"), providerLabel(place.kind, name, section));
        // Skipped when the account's label is just the provider's name, which the row above
        // already shows.
        if (place.account && place.account->label != name)
            form->addRow(tr("Connected as"), plainValue(place.account->label, section));
        if (acrossDevices)
            form->addRow(tr("Storage location"), plainValue(place.locationText(), section));
        auto *statusRow = new QHBoxLayout;
        auto *statusLabel = new SyncStatusLabel(section);
        statusLabel->setStatus(status);
        statusRow->addWidget(statusLabel);
        if (!service->conflicts().isEmpty()) {
            auto *review = new QPushButton(tr("Review…"), section);
            connect(review, &QPushButton::clicked, this, &StorageSettingsPage::reviewConflicts);
            statusRow->addWidget(review);
        }
        statusRow->addStretch();
        form->addRow(tr("Status"), statusRow);
        if (status.kind == storage::SyncStatus::Kind::syncProblem && !status.message.isEmpty())
            form->addRow(QString(), mutedNote(status.message, section));
        if (acrossDevices) {
            form->addRow(tr("Last successful sync"), plainValue(shortTime(service->lastSynced, tr("Not yet")), section));
            form->addRow(tr("Pending changes"), plainValue(QString::number(service->pendingChanges), section));
        }
        layout->addLayout(form);
        if (!acrossDevices)
            layout->addWidget(mutedNote(tr("Your notes are stored only on this PC, in Velmora's data folder. "
                                           "They aren't synchronized."),
                                        section));

        const bool syncing = service->isSyncing();
        const bool moving = status.kind == storage::SyncStatus::Kind::movingNotes;
        auto *buttons = new QHBoxLayout;
        // The buttons that change where the notes are stored, which High-Risk mode refuses.
        QList<QPushButton *> storageChanges;
        if (acrossDevices) {
            auto *syncNow = new QPushButton(tr("Sync Now"), section);
            syncNow->setEnabled(!syncing);
            connect(syncNow, &QPushButton::clicked, this, [this] { service->syncNow(true); });
            buttons->addWidget(syncNow);
            if (status.kind == storage::SyncStatus::Kind::signInAgain) {
                auto *again = new QPushButton(signingIn ? tr("Signing In…") : tr("Reconnect…"), section);
                again->setEnabled(!signingIn);
                connect(again, &QPushButton::clicked, this, &StorageSettingsPage::reconnect);
                buttons->addWidget(again);
                storageChanges.append(again);
            }
        }
        buttons->addStretch();
        auto *over = new QPushButton(tr("Start Over…"), section);
        over->setToolTip(plainToolTip(tr("Forget the storage choice and show the setup again")));
        // Both this and Change Storage wait while a sync or a move is running, since each would
        // replace the storage being worked on.
        over->setEnabled(!syncing && !moving);
        connect(over, &QPushButton::clicked, this, &StorageSettingsPage::startOver);
        buttons->addWidget(over);
        storageChanges.append(over);
        auto *change = new QPushButton(tr("Change Storage…"), section);
        change->setEnabled(!syncing && !moving);
        connect(change, &QPushButton::clicked, this, &StorageSettingsPage::changeStorage);
        buttons->addWidget(change);
        storageChanges.append(change);
        if (capabilities & sync::ProviderCapability::tokenSignIn) {
            auto *off = new QPushButton(tr("Disconnect…"), section);
            connect(off, &QPushButton::clicked, this, &StorageSettingsPage::disconnect);
            buttons->addWidget(off);
            storageChanges.append(off);
        }
        layout->addLayout(buttons);
        // Runs after every button has its usual state, so it wins over the setEnabled calls above.
        // Sync Now isn't in the list and keeps its state, because it doesn't change where the
        // notes are stored.
        if (service->storageBusy) {
            for (QPushButton *button : std::as_const(storageChanges))
                offWhileFixed(button);
            layout->addWidget(mutedNote(storageFixedText(), section));
        }
    }

    // The whole page shares this one error: a redundant copy that couldn't be added or removed and
    // a Box secret that couldn't be saved show here too. It stays through rebuilds until
    // addRedundant or reconnect clears it.
    if (!error.isEmpty())
        layout->addWidget(colouredLabel(error, section, errorRed(), QStringLiteral("storageError")));
    content->addWidget(section);
}

// Shows either the redundant copy with its own status and a button to remove it, or a button whose
// menu offers the kinds that can be added. A copy can exist only beside a chosen primary storage,
// as it is part of the same settings.
void StorageSettingsPage::buildRedundant()
{
    QWidget *parent = content->parentWidget();
    settingslook::Section *section = settingslook::section(tr("Redundant Storage"), parent);
    auto *layout = new QVBoxLayout(section);
    const std::optional<storage::StorageSettings> chosen = service->storage();

    if (chosen && chosen->secondary) {
        const storage::ProviderConfiguration &copy = *chosen->secondary;
        QString name = storage::providerDisplayName(copy.kind);
        if (copy.account)
            name += tr(" (%1)").arg(copy.account->label);
        QFormLayout *form = formIn(section);
        form->addRow(tr("Redundant copy"), providerLabel(copy.kind, name, section));
        // The copy has its own status, apart from the primary's, and it may be absent; the row is
        // then left out.
        if (const std::optional<storage::SyncStatus> &status = service->redundantStatus) {
            auto *statusLabel = new SyncStatusLabel(section);
            statusLabel->setStatus(*status);
            form->addRow(tr("Status"), statusLabel);
            if (status->kind == storage::SyncStatus::Kind::syncProblem)
                form->addRow(QString(), mutedNote(status->message, section));
        }
        form->addRow(tr("Last copied"), plainValue(shortTime(service->lastRedundantSync, tr("Not yet")), section));
        layout->addLayout(form);
        auto *remove = new QPushButton(tr("Remove Redundant Storage"), section);
        connect(remove, &QPushButton::clicked, this, &StorageSettingsPage::removeRedundant);
        if (service->storageBusy)
            offWhileFixed(remove);
        auto *row = new QHBoxLayout;
        row->addWidget(remove);
        row->addStretch();
        layout->addLayout(row);
    } else {
        auto *add = new QToolButton(section);
        add->setText(tr("Add Redundant Storage"));
        add->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(add);
        for (const sync::ProviderKind kind : storage::offeredProviderKinds()) {
            // A kind needs both: it must be usable in this copy and able to hold a redundant copy.
            // If none passes, the menu stays empty, which turns the button off below.
            if (!service->canUse(kind) || !(sync::providerCapabilities(kind) & sync::ProviderCapability::redundantCopy))
                continue;
            // Display names are ours, but an ampersand would still be read as a shortcut mark.
            QString text = storage::providerDisplayName(kind);
            text.replace(QLatin1Char('&'), QStringLiteral("&&"));
            menu->addAction(text, this, [this, kind] { addRedundant(kind); });
        }
        add->setMenu(menu);
        add->setEnabled(chosen && !signingIn && !menu->isEmpty());
        // A button that is off says why, so nobody takes it for broken.
        QString why;
        if (!chosen)
            why = tr("Choose where your notes are kept first.");
        else if (menu->isEmpty())
            why = tr("None of the storage providers this copy of Velmora can use keeps a redundant copy. "
                     "See Storage Providers below.");
        if (!why.isEmpty()) {
            add->setToolTip(plainToolTip(why));
            add->setStatusTip(why);
        }
        // Comes last so that its reason replaces the one set above.
        if (service->storageBusy)
            offWhileFixed(add);
        auto *row = new QHBoxLayout;
        row->addWidget(add);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(mutedNote(tr("Keep a second copy of your Velmora data in another location. "
                                   "Your primary storage stays in charge."),
                                section));
    content->addWidget(section);
}

void StorageSettingsPage::buildProviders()
{
    QWidget *parent = content->parentWidget();
    settingslook::Section *section = settingslook::section(tr("Storage Providers"), parent);
    auto *layout = new QVBoxLayout(section);
    QFormLayout *form = formIn(section);
    layout->addLayout(form);
    const std::optional<storage::StorageSettings> chosen = service->storage();
    for (const sync::ProviderKind kind : storage::offeredProviderKinds()) {
        const bool usable = service->canUse(kind);
        QWidget *label = providerLabel(kind, storage::providerDisplayName(kind), section);
        label->setEnabled(usable);
        QString state = tr("Available");
        // The order matters: a kind that can't be used says so even when it is the chosen storage,
        // for instance after its app key was removed. Only usable kinds are then told apart as
        // primary, redundant copy or merely available.
        if (!usable)
            state = service->missingKeyState(kind).isEmpty() ? tr("Coming Soon") : service->missingKeyState(kind);
        else if (chosen && chosen->primary.kind == kind)
            state = tr("Primary");
        else if (chosen && chosen->secondary && chosen->secondary->kind == kind)
            state = tr("Redundant copy");
        QLabel *value = plainValue(state, section);
        // Greyed for every kind, usable or not, so that the state reads as secondary to the name.
        value->setEnabled(false);
        if (!usable)
            value->setToolTip(plainToolTip(service->missingKeyText(kind)));
        form->addRow(label, value);
    }
    content->addWidget(section);
}

// Offers a field for each provider without a built-in key, and no section at all when every one
// has its own. If only OneDrive lacks one, missing turns true on the second row, and the form gets
// the OneDrive field alone, without the Box secret.
void StorageSettingsPage::buildAdvanced()
{
    bool missing = false;
    for (const KeyRow &row : keyRows)
        missing = missing || service->builtInKey(row.kind).trimmed().isEmpty();
    // A key of nothing but spaces counts as missing, here and in the loop below.
    if (!missing)
        return;
    QWidget *parent = content->parentWidget();
    settingslook::Section *section = settingslook::section(tr("Advanced"), parent);
    auto *layout = new QVBoxLayout(section);
    QFormLayout *form = formIn(section);
    for (const KeyRow &row : keyRows) {
        if (!service->builtInKey(row.kind).trimmed().isEmpty())
            continue;
        const QString key = QString::fromLatin1(row.key);
        auto *edit = new FinishingLineEdit(QSettings().value(key).toString(), section);
        edit->setAccessibleName(tr(row.label));
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] { saveKey(key, edit->text()); });
        form->addRow(tr(row.label), edit);
    }
    if (service->builtInKey(sync::ProviderKind::box).trimmed().isEmpty()) {
        auto *secret = new FinishingLineEdit(section);
        secret->setEchoMode(QLineEdit::Password);
        secret->setAccessibleName(tr("Box client secret"));
        // The keyring is asked once for the page, not at each rebuild, and only whether a secret
        // exists is remembered. The text itself is overwritten at once and never reaches the
        // field.
        if (!boxSecretKept) {
            std::optional<QString> kept = service->clientSecret(sync::ProviderKind::box);
            boxSecretKept = kept.has_value();
            if (kept)
                kept->fill(QChar(0));
        }
        // A refusal is tested first: when a new secret couldn't be saved while an older one is
        // kept, the user must learn that the new one wasn't taken.
        if (boxSecretRefused)
            secret->setPlaceholderText(tr("Not saved: the system keyring is locked or unavailable"));
        else if (*boxSecretKept)
            secret->setPlaceholderText(tr("Saved in the system keyring"));
        else
            secret->setPlaceholderText(tr("OAuth 2.0 client secret"));
        // The field is emptied before saving because saving rebuilds the page, and editingFinished
        // may come again as the field loses focus. That second call finds no text and does
        // nothing. The text is moved, not copied: QString shares its data, and overwriting a
        // second copy would leave this one's characters in place.
        connect(secret, &QLineEdit::editingFinished, this, [this, secret] {
            QString text = secret->text();
            secret->clear();
            saveBoxSecret(std::move(text));
        });
        form->addRow(tr("Box client secret"), secret);
    }
    layout->addLayout(form);
    layout->addWidget(mutedNote(tr("This build has no built-in provider registration. Enter your own app's "
                                   "identifiers, or build Velmora with VELMORA_DROPBOX_APP_KEY, "
                                   "VELMORA_MICROSOFT_CLIENT_ID and VELMORA_BOX_CLIENT_ID set. App keys and client "
                                   "IDs aren't secret; Box's client secret and everyone's sign-in tokens are kept "
                                   "in the system keyring."),
                                section));
    content->addWidget(section);
}

// Compares the trimmed text with the stored one, so adding spaces around a saved key changes
// nothing. A key never set reads as empty, so leaving an untouched field saves nothing either.
// Emptying a field stores an empty value.
void StorageSettingsPage::saveKey(const QString &key, const QString &text)
{
    const QString value = text.trimmed();
    QSettings settings;
    // Leaving the field unchanged, or the rebuild taking it away, saves nothing and rebuilds nothing.
    if (settings.value(key).toString() == value)
        return;
    // Stored before anything else happens, so that an editingFinished sent during the rebuild
    // finds the value already equal and stops above.
    settings.setValue(key, value);
    settings.sync();
    service->installProviders();
    // Forced, because the keys aren't in the signature, while the providers' states and the
    // redundant storage menu may now differ.
    rebuild(true);
}

void StorageSettingsPage::saveBoxSecret(QString text)
{
    // An empty field means no new secret was typed, so it never replaces or removes the one in the
    // keyring.
    if (text.isEmpty())
        return;
    QByteArray bytes = text.toUtf8();
    const bool saved = storage::writeCredential(storage::boxClientSecretTarget(), bytes);
    bytes.fill('\0');
    text.fill(QChar(0));
    // Kept in a member because the rebuild below replaces the field that shows it. A failed write
    // leaves boxSecretKept alone: a secret saved earlier still counts.
    boxSecretRefused = !saved;
    if (saved)
        boxSecretKept = true;
    else
        error = tr("Velmora couldn't save the Box client secret. Check that the system keyring is unlocked and "
                   "available.");
    // Forced, since a successful save changes only the placeholder, which the signature doesn't
    // cover.
    rebuild(true);
}

void StorageSettingsPage::openSignIn(sync::ProviderKind kind)
{
    // Adding or reconnecting may have ended already, or needed no browser, by the time this is
    // called. A dialog that closes when the sign-in ends would then have nothing to follow.
    if (!signInProgress(*service))
        return;
    auto *dialog = new SignInDialog(service, kind, this);
    // Shown without exec, so this returns at once while the dialog blocks the settings window. It
    // then deletes itself on closing, and no pointer to it is kept.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// Both outcomes of a sign-in end here. A caller with an error to show must set it first, as the
// rebuild draws it.
void StorageSettingsPage::endSignIn()
{
    signingIn = false;
    rebuild(true);
}

void StorageSettingsPage::addRedundant(sync::ProviderKind kind)
{
    // Set before the call, because the service may run a callback before returning. Setting it
    // afterwards would overwrite what endSignIn did and leave the page signing in for good.
    signingIn = true;
    error.clear();
    // The user may close the settings while the browser sign-in goes on. The callbacks hold this
    // pointer instead of this, and it turns null when the page is destroyed.
    QPointer<StorageSettingsPage> page(this);
    service->addRedundantStorage(
        kind,
        [page] {
            if (page)
                page->endSignIn();
        },
        [page](const storage::Failure &failure) {
            if (!page)
                return;
            // A conflict here means that the chosen place is already the primary storage, so it
            // gets its own text. A cancelled sign-in shows nothing, and any other failure shows
            // its own message.
            const std::optional<sync::StorageError> cause = failure.storageError();
            if (cause && cause->kind() == sync::StorageError::conflict)
                page->error = tr("That's your primary storage. Choose another place for the copy.");
            else if (!isSignInCancelled(failure))
                page->error = failure.message;
            page->endSignIn();
        });
    if (!page)
        return;
    // Right in either case: if a callback has already run, signingIn is false again and the page
    // draws the finished state; if not, it draws the sign-in under way.
    rebuild(true);
    openSignIn(kind);
}

void StorageSettingsPage::reconnect()
{
    // Read before the call and kept, so that the dialog follows the kind this sign-in was started
    // for.
    const std::optional<sync::ProviderKind> kind = service->primaryKind();
    if (!kind)
        return;
    signingIn = true;
    error.clear();
    QPointer<StorageSettingsPage> page(this);
    service->reconnect(
        [page] {
            if (page)
                page->endSignIn();
        },
        [page](const storage::Failure &failure) {
            if (!page)
                return;
            if (!isSignInCancelled(failure))
                page->error = failure.message;
            page->endSignIn();
        });
    if (!page)
        return;
    rebuild(true);
    openSignIn(*kind);
}

void StorageSettingsPage::startOver()
{
    const std::optional<sync::ProviderKind> kind = service->primaryKind();
    const QString place = kind ? storage::providerDisplayName(*kind) : tr("your storage");
    if (!confirmAction(this, tr("Start over?"),
                       tr("Velmora forgets where your notes are stored and shows the storage setup again. Your notes "
                          "stay on this PC, and nothing is deleted from %1.")
                           .arg(place),
                       tr("Start Over")))
        return;
    QPointer<StorageSettingsPage> page(this);
    // Nothing on the page changes until the service answers. Success closes the whole window, and
    // a failure leaves it open with an error. The page is looked up again in each callback, since
    // it may be gone by then.
    service->startOver(
        [page] {
            if (!page)
                return;
            // The settings window goes; the main window then shows the storage setup.
            page->window()->close();
        },
        [page](const storage::Failure &) {
            if (!page)
                return;
            page->error = tr("Velmora couldn't start over. Wait for the current sync to finish and try again.");
            page->rebuild(true);
        });
}

// Disconnects nothing by itself: it explains that the notes need another place first and offers
// the dialog for choosing one. Inside this class the name hides QObject::disconnect, so a call
// meant for signals must be qualified.
void StorageSettingsPage::disconnect()
{
    const std::optional<sync::ProviderKind> kind = service->primaryKind();
    const QString name = kind ? storage::providerDisplayName(*kind) : tr("your storage");
    QMessageBox box(QMessageBox::Information, tr("Change storage before disconnecting"),
                    tr("%1 is where Velmora stores your notes now. Before disconnecting, choose where they should go.")
                        .arg(name),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *change = box.addButton(tr("Change Storage…"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(change);
    // Escape and the box's close button count as Cancel, so only a press of Change Storage, by
    // mouse or Return, goes on.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == change)
        changeStorage();
}

void StorageSettingsPage::removeRedundant()
{
    // An exception must not leave a slot, as Qt doesn't support throwing through its signal
    // delivery. On success nothing is redrawn here; that is left to the service's changed signal.
    try {
        service->removeRedundantStorage();
    } catch (const std::exception &) {
        error = tr("Velmora couldn't save this change. Check that it can write its data folder.");
        rebuild(true);
    }
}

void StorageSettingsPage::changeStorage()
{
    // The dialog works on the service directly, so its result isn't read: what it changed reaches
    // the page through the changed signal.
    ChangeStorageDialog dialog(service, library, this);
    dialog.exec();
}

void StorageSettingsPage::reviewConflicts()
{
    SyncConflictsDialog dialog(service, this);
    connect(&dialog, &SyncConflictsDialog::openNote, this, [this](const QString &noteId) {
        // The callback belongs to the page's owner and may be unset, and calling an empty
        // std::function would throw.
        if (openNote)
            openNote(noteId);
    });
    dialog.exec();
}

} // namespace velm::app
