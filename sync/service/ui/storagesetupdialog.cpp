// The first-run storage setup: where the library lives, chosen, connected and adopted.

#include "sync/service/ui/storagesetupdialog.h"

#include "platform/fonts.h"
#include "platform/labels.h"
#include "platform/layouts.h"
#include "platform/tooltips.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinpanel.h"
#include "sync/service/ui/signinprogress.h"
#include "sync/service/ui/storageglyphs.h"

#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// The row comes back without a parent; adding it to another layout, as the callers do, is what
// hands over its ownership. Its margins are zero because the panel or card around it already sets
// the distance to the border.
QHBoxLayout *buttonRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

// A kind with no case of its own gets the neutral "Choose", so a new provider needs a case here
// before its button names the action. The provider cards and the account's card take their button
// text from here, so the same place is offered in the same words.
QString providerActionText(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::local:
        return QObject::tr("Use Local Storage");
    case sync::ProviderKind::dropbox:
        return QObject::tr("Connect Dropbox");
    case sync::ProviderKind::oneDrive:
        return QObject::tr("Connect OneDrive");
    case sync::ProviderKind::box:
        return QObject::tr("Connect Box");
    case sync::ProviderKind::iCloud:
        return QObject::tr("Connect iCloud");
    default:
        return QObject::tr("Choose");
    }
}

// The heading gets the stretch, so spare width goes to the text and the glyph stays beside it.
// Because -1 is the default spacing, a caller that passes 0 really gets no gap, while leaving it
// out keeps the style's own.
QWidget *iconHeadingRow(char16_t glyph, const QString &text, const QColor &colour, QWidget *parent, int headingSize,
                        int spacing)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    layout->addWidget(glyphLabel(glyph, colour, 20, row));
    layout->addWidget(headingLabel(text, row, headingSize), 1);
    return row;
}

// The title, the introduction and any load problem stay for the dialog's lifetime; only the widget
// inside pageArea is swapped, by showPage(). The usual path is choose, signIn, connected, then
// copying if there are notes, and accept; the local choice goes through localOnly instead.
StorageSetupDialog::StorageSetupDialog(storage::SyncService *syncService, store::Library *library, QWidget *parent)
    : QDialog(parent), service(syncService)
{
    setWindowTitle(tr("Welcome to Velmora"));
    setMinimumSize(780, 600);
    setStyleSheet(QStringLiteral(
        "QFrame#providerCard, QFrame#setupPanel { border: 1px solid palette(mid); border-radius: 12px; "
        "background: palette(base); }QFrame#providerCard QLabel, QFrame#setupPanel QLabel { border: none; "
        "background: transparent; }"));
    // The count is read once and stays at 0 when there is no library or it can't be read. It feeds
    // the connected page's sentence and also decides in use() whether the copying page appears.
    try {
        if (library)
            notes = library->libraryStats().notes;
    } catch (const store::StoreError &) {
        // An unreadable count only changes what the summary says; the choice itself still works.
        notes = 0;
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 28);
    layout->setSpacing(18);
    layout->addWidget(headingLabel(tr("Where should Velmora store your notes?"), this, 26));
    layout->addWidget(wrappedLabel(tr("Choose where Velmora stores your notes. Cloud storage allows your Velmora data "
                                      "to be synchronized between your devices. You can change this later in Settings."),
                                   this, true));
    // A failed load of the saved storage settings is reported above the pages, so it stays in view
    // whichever page is showing.
    if (service->storageLoad().status == storage::StorageSettingsLoad::failed) {
        layout->addWidget(colouredLabel(tr("%1 Choose again; the old file is kept.").arg(service->storageLoad().message),
                                        this, warningOrange(), QStringLiteral("storageLoadProblem")));
    }
    pageArea = new QVBoxLayout;
    pageArea->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(pageArea, 1);

    // The signal arrives for every change in the service, whatever page is up; updateProgress()
    // itself ignores those that don't concern a running copy.
    connect(service, &storage::SyncService::changed, this, &StorageSetupDialog::updateProgress);
    showPage(Page::choose);
    // Qt opens a window at most two thirds of the screen high, which on a laptop's screen cut the
    // last row of cards off; a later page, or a sign-in whose address arrives, may want more.
    growWithContents(this);
}

// What is undone depends on the page the dialog was closed on. Once useStarted is set the
// credentials are left alone, because the adoption still running in the service needs them; its
// callbacks notice through their QPointer that the dialog is gone.
StorageSetupDialog::~StorageSetupDialog()
{
    // A sign-in or a connection the user walked away from leaves nothing running and no token.
    if (shown == Page::signIn)
        cancelSignIn(*service);
    else if (shown == Page::connected && connected && !useStarted)
        service->forgetUnusedCredentials(*connected);
}

// Only the choose page shows the account's library, so only that page is rebuilt at once. During a
// sign-in or a copy the new value is just kept, and the page in use isn't torn down; the next
// visit to the choose page reads it.
void StorageSetupDialog::setAccountLibrary(const std::optional<storage::LibraryLocation> &library)
{
    if (library == account)
        return;
    account = library;
    if (shown == Page::choose)
        showPage(Page::choose);
}

// Two facts pick one of four sentences. With 3 notes and a library already in Dropbox, it says
// that "The 3 notes on this PC" are added to those found there; with 1 note and no library there,
// that "the note on this PC" is copied to Dropbox. With 0 notes it speaks only of what will appear
// or sync.
QString StorageSetupDialog::connectedSummary(const QString &providerName, bool holdsLibrary, int notes)
{
    const QString phrase = notes == 1 ? tr("the note on this PC") : tr("the %1 notes on this PC").arg(notes);
    QString capitalised = phrase;
    // A translation may put the phrase first in its sentence, and an empty one has no first
    // character to change.
    if (!capitalised.isEmpty())
        capitalised[0] = capitalised[0].toUpper();
    // Both values go into one arg() call, which fills the places in a single pass, so a percent
    // sign inside the provider's name can't be taken for the second place.
    if (holdsLibrary && notes > 0)
        return tr("Velmora found your notes in %1. %2 are added to them; nothing is replaced.")
            .arg(providerName, capitalised);
    if (holdsLibrary)
        return tr("Velmora found your notes in %1. They appear on this PC as soon as they've synced.").arg(providerName);
    if (notes > 0)
        return tr("Velmora copies %1 to %2 and checks the copy. They also stay on this PC, so they work offline.")
            .arg(phrase, providerName);
    return tr("Your notes also stay on this PC, so they work offline. Changes sync by themselves.");
}

// Starts a choice, whether from a card or from Try Again. For a provider it runs in three
// asynchronous steps: sign in, ask whether the place already holds a library, then show the
// connected page. Nothing is adopted until the user presses the button there.
void StorageSetupDialog::choose(sync::ProviderKind kind)
{
    if (!service->canUse(kind))
        return;
    // Set before any page is built: the sign-in panel, the failed page's heading and Try Again all
    // read it.
    chosen = kind;
    if (kind == sync::ProviderKind::local) {
        showPage(Page::localOnly);
        return;
    }
    // The sign-in page goes up before the connection starts, so a result that is delivered at once
    // replaces this page instead of being covered by it.
    showPage(Page::signIn);
    // The callbacks may arrive after the dialog was closed and destroyed. They capture this
    // guarded pointer rather than the bare this, and each one, the nested one included, checks it
    // before touching a member.
    const QPointer<StorageSetupDialog> self(this);
    service->connectProvider(
        kind,
        [self](const storage::ProviderConfiguration &configuration) {
            if (!self)
                return;
            self->connected = configuration;
            // The account's path replaces the provider's own root only when the account's library
            // still lives with the provider just connected. The account can change through
            // setAccountLibrary() while the sign-in runs, and a path kept for one provider means
            // nothing at another.
            if (self->preferredRoot && self->account &&
                configuration.kind == storage::libraryProviderKind(self->account->provider))
                self->connected->storageRoot = self->preferredRoot;
            // The answer has to be there before the connected page is built, since it chooses that
            // page's sentence and is later passed to adopt(). The question uses the root as
            // adjusted above, so it asks about the folder that will really be used.
            self->service->holdsLibrary(*self->connected, [self](bool holds) {
                if (!self)
                    return;
                self->holds = holds;
                self->showPage(Page::connected);
            });
        },
        [self](const storage::Failure &failure) {
            if (!self)
                return;
            // Cancelling is the user's own decision, so it leads back to the choice without a
            // warning.
            if (isSignInCancelled(failure)) {
                self->showPage(Page::choose);
                return;
            }
            // Both members are set before showPage(), because the failed page copies them into its
            // labels and buttons while it is built.
            self->failureText = failure.message;
            self->retryHelps = retryCanHelp(failure);
            self->showPage(Page::failed);
        });
}

// Adopts the connected place. Success closes the dialog; failure drops the new credentials and
// shows the failed page, whose Try Again goes through choose() and so signs in afresh instead of
// calling this again.
void StorageSetupDialog::use()
{
    if (!connected || useStarted)
        return;
    // Set before adopt() is called: it blocks a second adoption and keeps the destructor from
    // forgetting credentials that are in use.
    useStarted = true;
    // With no notes there is nothing to show progress for, so the connected page stays up with its
    // button disabled.
    if (notes > 0)
        showPage(Page::copying);
    const QPointer<StorageSetupDialog> self(this);
    service->adopt(
        *connected, holds,
        [self] {
            if (self)
                self->accept();
        },
        [self](const storage::Failure &failure) {
            if (!self)
                return;
            // The adoption is over, so use() must accept another attempt after a new sign-in.
            self->useStarted = false;
            if (self->connected)
                self->service->forgetUnusedCredentials(*self->connected);
            self->failureText = failure.message;
            self->retryHelps = retryCanHelp(failure);
            self->showPage(Page::failed);
        });
}

void StorageSetupDialog::useLocal()
{
    // Saving the choice may throw, and an exception must not escape from a slot into Qt's event
    // loop. The dialog is accepted only after the call returned normally.
    try {
        service->useLocalStorage();
    } catch (const std::exception &) {
        // The failed page names the chosen kind and its Try Again passes it to choose(), which for
        // local storage leads back to the localOnly page.
        chosen = sync::ProviderKind::local;
        failureText = tr("Velmora couldn't save this choice. Check that it can write its data folder.");
        retryHelps = true;
        showPage(Page::failed);
        return;
    }
    accept();
}

// The object name ties the frame to the border and background set in the constructor's style
// sheet, so the two must change together. Callers cast frame->layout() to QVBoxLayout without a
// check, so the layout's type has to stay as it is here.
QFrame *StorageSetupDialog::panel(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("setupPanel"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 18, 20, 18);
    return frame;
}

// Builds the page anew each time from the members, so whatever a page shows must be set before
// this is called. Calling it with the page already showing is how that page is refreshed.
void StorageSetupDialog::showPage(Page page)
{
    shown = page;
    // The bar belongs to the page about to be deleted; clearing the pointer keeps updateProgress()
    // from using it afterwards.
    progressBar = nullptr;
    // Pages are often changed from a click on one of their own buttons, so the old page is only
    // hidden now and deleted once control is back in the event loop. Deleting it here would
    // destroy the button while its signal is still being delivered.
    if (pageWidget) {
        pageWidget->hide();
        pageWidget->deleteLater();
    }
    pageWidget = new QWidget(this);
    auto *layout = new QVBoxLayout(pageWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString chosenName = storage::providerDisplayName(chosen);

    switch (page) {
    case Page::choose: {
        if (account)
            layout->addWidget(accountLibraryCard(pageWidget));
        auto *grid = new QGridLayout;
        grid->setSpacing(14);
        const QList<sync::ProviderKind> kinds = storage::offeredProviderKinds();
        // Two cards to a row, filled from the left: index 3 lands in row 1, column 1.
        for (qsizetype i = 0; i < kinds.size(); ++i)
            grid->addWidget(providerCard(kinds[i], pageWidget), int(i / 2), int(i % 2));
        layout->addLayout(grid);
        break;
    }
    case Page::localOnly: {
        QFrame *frame = panel(pageWidget);
        QLayout *inner = frame->layout();
        inner->addWidget(iconHeadingRow(providerGlyph(sync::ProviderKind::local), tr("Store notes on this PC only"),
                                        palette().color(QPalette::Text), frame));
        inner->addWidget(wrappedLabel(tr("Your notes stay on this PC and work without an account or internet "
                                         "connection. They won't be synchronized with your other devices. You can "
                                         "choose cloud storage later in Settings › Storage & Sync."),
                                      frame, false));
        QHBoxLayout *row = buttonRow();
        auto *back = new QPushButton(tr("Back"), frame);
        connect(back, &QPushButton::clicked, this, [this] { showPage(Page::choose); });
        auto *useIt = new QPushButton(tr("Use Local Storage"), frame);
        useIt->setDefault(true);
        connect(useIt, &QPushButton::clicked, this, &StorageSetupDialog::useLocal);
        row->addWidget(back);
        row->addStretch();
        row->addWidget(useIt);
        static_cast<QVBoxLayout *>(inner)->addLayout(row);
        layout->addWidget(frame);
        break;
    }
    case Page::signIn: {
        auto *signIn = new ProviderSignInPanel(service, chosen, pageWidget);
        // Cancelling stops the sign-in in the service first and then returns to the choice, so
        // none is left running behind the cards.
        connect(signIn, &ProviderSignInPanel::cancelled, this, [this] {
            cancelSignIn(*service);
            showPage(Page::choose);
        });
        layout->addWidget(signIn);
        break;
    }
    case Page::connected: {
        QFrame *frame = panel(pageWidget);
        auto *inner = static_cast<QVBoxLayout *>(frame->layout());
        const sync::ProviderKind kind = connected ? connected->kind : chosen;
        const QString name = storage::providerDisplayName(kind);
        inner->addWidget(iconHeadingRow(checkGlyph, tr("%1 is connected").arg(name), storageSuccessGreen(), frame));
        auto *form = new QFormLayout;
        // Where the account's label is just the provider's name, the row would tell the user
        // nothing new and is left out.
        if (connected && connected->account && connected->account->label != name)
            form->addRow(tr("Signed in as"), wrappedLabel(connected->account->label, frame, false));
        const QString location = connected ? connected->locationText() : QString();
        form->addRow(tr("Notes are kept in"), wrappedLabel(name + QStringLiteral(" › ") + location, frame, false));
        // The account label and the location aren't fixed texts, so Qt must not interpret markup
        // in them. The loop reaches the labels that are children of the frame by now, so it has to
        // come after the values are created.
        for (QLabel *label : frame->findChildren<QLabel *>())
            label->setTextFormat(Qt::PlainText);
        inner->addLayout(form);
        inner->addWidget(wrappedLabel(connectedSummary(name, holds, notes), frame, true));
        QHBoxLayout *row = buttonRow();
        auto *start = new QPushButton(tr("Start Using Velmora"), frame);
        start->setDefault(true);
        // One press is one adoption: with no notes to copy this page stays up while it runs.
        start->setEnabled(!useStarted);
        connect(start, &QPushButton::clicked, this, [this, start] {
            start->setEnabled(false);
            use();
        });
        row->addStretch();
        row->addWidget(start);
        inner->addLayout(row);
        layout->addWidget(frame);
        break;
    }
    case Page::copying: {
        QFrame *frame = panel(pageWidget);
        auto *inner = static_cast<QVBoxLayout *>(frame->layout());
        inner->addWidget(headingLabel(tr("Copying your notes to %1…").arg(chosenName), frame, 17));
        progressBar = new QProgressBar(frame);
        // An empty range makes Qt draw a busy bar, which serves until updateProgress() learns how
        // many items there are.
        progressBar->setRange(0, 0);
        progressBar->setTextVisible(false);
        inner->addWidget(progressBar);
        inner->addWidget(
            wrappedLabel(tr("Velmora switches once every note and attachment is there and checked."), frame, true));
        layout->addWidget(frame);
        break;
    }
    case Page::failed: {
        QFrame *frame = panel(pageWidget);
        auto *inner = static_cast<QVBoxLayout *>(frame->layout());
        inner->addWidget(
            iconHeadingRow(warningGlyph, tr("%1 isn't connected").arg(chosenName), warningOrange(), frame));
        inner->addWidget(wrappedLabel(failureText, frame, false));
        inner->addWidget(wrappedLabel(retryHelps
                                          ? tr("Nothing was changed. Try again, or choose another place for your notes.")
                                          : tr("Nothing was changed. Choose another place for your notes."),
                                      frame, true));
        QHBoxLayout *row = buttonRow();
        auto *another = new QPushButton(tr("Choose Another"), frame);
        connect(another, &QPushButton::clicked, this, [this] { showPage(Page::choose); });
        row->addWidget(another);
        row->addStretch();
        // Trying again can't help where this copy lacks what the provider needs.
        if (retryHelps) {
            auto *again = new QPushButton(tr("Try Again"), frame);
            again->setDefault(true);
            connect(again, &QPushButton::clicked, this, [this] { choose(chosen); });
            row->addWidget(again);
        } else {
            another->setDefault(true);
        }
        inner->addLayout(row);
        layout->addWidget(frame);
        break;
    }
    }
    layout->addStretch();
    pageArea->addWidget(pageWidget, 1);
    pageWidget->show();
    // A copying page picks up the progress the service already has instead of waiting for its next
    // signal.
    updateProgress();
}

// The bar stays busy until the total is known to be above 0. With 40 items and 10 done the range
// becomes 0 to 40 and the bar stands at a quarter.
void StorageSetupDialog::updateProgress()
{
    if (shown != Page::copying || !progressBar || !service->adoption || service->adoption->itemsTotal <= 0)
        return;
    progressBar->setRange(0, service->adoption->itemsTotal);
    progressBar->setValue(service->adoption->itemsDone);
}

// Needs account to hold a value, which showPage() checks before calling. A provider that can't be
// used still gets its card, so the user learns where the notes are, but without a button.
QWidget *StorageSetupDialog::accountLibraryCard(QWidget *parent)
{
    const sync::ProviderKind kind = storage::libraryProviderKind(account->provider);
    const QString name = storage::providerDisplayName(kind);
    const QString location = account->describe(&storage::providerDisplayName);
    const bool usable = service->canUse(kind);

    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("providerCard"));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(glyphLabel(providerGlyph(kind), accentGlyphColour(palette()), 28, card), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    const QString heading = tr("Your notes are in %1.").arg(location);
    texts->addWidget(headingLabel(heading, card, 16));
    texts->addWidget(wrappedLabel(usable ? tr("Sign in to %1 to open them here.").arg(name)
                                         : tr("This version of Velmora can't open %1 yet. Choose another place below.")
                                               .arg(name),
                                  card, true));
    if (account->encrypted)
        texts->addWidget(wrappedLabel(
            tr("They're encrypted: you'll need your vault passphrase (Settings › Privacy & Security)."), card, true));
    layout->addLayout(texts, 1);
    if (usable) {
        auto *connectIt = new QPushButton(providerActionText(kind), card);
        connectIt->setObjectName(QStringLiteral("accountLibraryConnect"));
        connectIt->setDefault(true);
        connect(connectIt, &QPushButton::clicked, this, [this, kind] {
            // The account server's path is taken only when it is a path the providers accept.
            preferredRoot = std::nullopt;
            // Without a path from the account preferredRoot stays unset, and choose() keeps the
            // root the connection reported. Once set, it outlasts a failed sign-in, so Try Again
            // aims at the same folder.
            if (account && account->path)
                preferredRoot = sync::isSafeRelativePath(*account->path) ? *account->path : QString();
            choose(kind);
        });
        layout->addWidget(connectIt, 0, Qt::AlignTop);
    }
    card->setAccessibleName(heading);
    return card;
}

// A card is in one of three states: usable, with a button; lacking a key, with the state and the
// reason; or coming soon, when the service gives no reason.
QWidget *StorageSetupDialog::providerCard(sync::ProviderKind kind, QWidget *parent)
{
    const bool usable = service->canUse(kind);
    const QString name = storage::providerDisplayName(kind);
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("providerCard"));
    card->setMinimumHeight(150);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);

    auto *header = new QHBoxLayout;
    header->addWidget(glyphLabel(providerGlyph(kind),
                                 usable ? accentGlyphColour(palette()) : palette().color(QPalette::PlaceholderText),
                                 22, card));
    QLabel *title = headingLabel(name, card, 15);
    title->setEnabled(usable);
    header->addWidget(title, 1);
    // A kind this copy has no key for says so here, before anyone clicks.
    const QString missing = usable ? QString() : service->missingKeyText(kind);
    const QString state = missing.isEmpty() ? tr("Coming Soon") : service->missingKeyState(kind);
    if (!usable)
        header->addWidget(wrappedLabel(state, card, true));
    layout->addLayout(header);
    layout->addWidget(wrappedLabel(storage::providerDescription(kind), card, !usable));
    if (!missing.isEmpty()) {
        QLabel *why = wrappedLabel(missing, card, false);
        why->setObjectName(QStringLiteral("providerMissingKey"));
        layout->addWidget(why);
    }
    if (kind == sync::ProviderKind::local)
        layout->addWidget(wrappedLabel(tr("No cross-device synchronization."), card, true));
    else if (kind == sync::ProviderKind::iCloud && usable)
        layout->addWidget(
            wrappedLabel(tr("Needs Access iCloud Data on the Web on and Advanced Data Protection off."), card, true));
    layout->addStretch();
    if (usable) {
        auto *row = buttonRow();
        auto *pick = new QPushButton(providerActionText(kind), card);
        pick->setToolTip(plainToolTip(storage::providerDescription(kind)));
        connect(pick, &QPushButton::clicked, this, [this, kind] {
            // Picking a provider from the list means its ordinary place. A path left from an
            // earlier press on the account's card must not follow, even when it is the same
            // provider.
            preferredRoot = std::nullopt;
            choose(kind);
        });
        row->addWidget(pick);
        row->addStretch();
        layout->addLayout(row);
    }
    // The accessible name carries the state too, so a screen reader tells an unusable card from
    // one that can be chosen.
    if (usable)
        card->setAccessibleName(name);
    else if (missing.isEmpty())
        card->setAccessibleName(tr("%1, coming soon").arg(name));
    else
    {
        // Read as one phrase after the name: "Box, needs a client secret".
        QString phrase = state;
        if (!phrase.isEmpty())
            phrase[0] = phrase[0].toLower();
        card->setAccessibleName(tr("%1, %2").arg(name, phrase));
    }
    return card;
}

} // namespace velm::app
