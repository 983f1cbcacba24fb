// Change Storage: the library moved to another place, with a confirmation and the move's phases.

#include "sync/service/ui/changestoragedialog.h"

#include "platform/labels.h"
#include "platform/layouts.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "sync/migration/migrationengine.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinpanel.h"
#include "sync/service/ui/signinprogress.h"
#include "sync/service/ui/storageglyphs.h"
#include "sync/service/ui/storagesetupdialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

QString phaseHeading(sync::MigrationPhase phase)
{
    switch (phase) {
    case sync::MigrationPhase::pulling:
        return ChangeStorageDialog::tr("Bringing this PC up to date…");
    case sync::MigrationPhase::copying:
        return ChangeStorageDialog::tr("Copying your notes…");
    case sync::MigrationPhase::verifying:
        return ChangeStorageDialog::tr("Checking the copy…");
    case sync::MigrationPhase::committing:
        return ChangeStorageDialog::tr("Switching…");
    default:
        return ChangeStorageDialog::tr("Moving your notes…");
    }
}

} // namespace

ChangeStorageDialog::ChangeStorageDialog(storage::SyncService *syncService, store::Library *store, QWidget *parent)
    : QDialog(parent), service(syncService), library(store)
{
    setWindowTitle(tr("Change Storage"));
    setMinimumWidth(580);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->addWidget(headingLabel(tr("Change Storage"), this, 20));
    connect(service, &storage::SyncService::changed, this, &ChangeStorageDialog::updateProgress);
    showPage(Page::choose);
    // It opens at the list's height; the sign-in's steps and notes, and the address that arrives
    // after them, need more.
    growWithContents(this);
}

ChangeStorageDialog::~ChangeStorageDialog()
{
    // A sign-in still running, or a connection made for a move that never started, leaves nothing
    // behind; a move under way goes on without the dialog.
    if (shown == Page::signIn)
        cancelSignIn(*service);
    else if (shown == Page::confirm && target)
        service->forgetUnusedCredentials(*target);
}

QString ChangeStorageDialog::currentStorageName() const
{
    const std::optional<sync::ProviderKind> kind = service->primaryKind();
    return kind ? storage::providerDisplayName(*kind) : tr("the current storage");
}

void ChangeStorageDialog::pick(sync::ProviderKind kind)
{
    target = storage::ProviderConfiguration{};
    if (kind == sync::ProviderKind::local) {
        holds = false;
        showPage(Page::confirm);
        return;
    }
    target->kind = kind;
    showPage(Page::signIn);
    const QPointer<ChangeStorageDialog> self(this);
    service->connectProvider(
        kind,
        [self](const storage::ProviderConfiguration &configuration) {
            if (!self)
                return;
            self->target = configuration;
            const std::optional<storage::StorageSettings> current = self->service->storage();
            if (current && current->isPrimary(configuration)) {
                self->service->forgetUnusedCredentials(configuration);
                self->failureText = tr("That's the storage Velmora uses now.");
                self->retryHelps = true;
                self->showPage(Page::failed);
                return;
            }
            self->service->holdsLibrary(configuration, [self](bool holds) {
                if (!self)
                    return;
                self->holds = holds;
                self->showPage(Page::confirm);
            });
        },
        [self](const storage::Failure &failure) {
            if (!self)
                return;
            if (isSignInCancelled(failure)) {
                self->showPage(Page::choose);
                return;
            }
            self->failureText = failure.message;
            self->retryHelps = retryCanHelp(failure);
            self->showPage(Page::failed);
        });
}

void ChangeStorageDialog::start()
{
    if (!target)
        return;
    oldStorageName = currentStorageName();
    showPage(Page::moving);
    const QPointer<ChangeStorageDialog> self(this);
    service->migrate(
        *target, holds,
        [self](const sync::MigrationSummary &) {
            if (self)
                self->showPage(Page::done);
        },
        [self](const storage::Failure &failure) {
            if (!self)
                return;
            self->failureText = failure.message;
            self->retryHelps = retryCanHelp(failure);
            self->showPage(Page::failed);
        });
}

void ChangeStorageDialog::showPage(Page page)
{
    shown = page;
    progressBar = nullptr;
    progressHeading = nullptr;
    if (pageWidget) {
        pageWidget->hide();
        pageWidget->deleteLater();
    }
    pageWidget = new QWidget(this);
    auto *layout = new QVBoxLayout(pageWidget);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(10);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    const QString targetName = target ? storage::providerDisplayName(target->kind) : QString();
    const auto addButton = [&](const QString &text, bool isDefault, auto slot) {
        auto *button = new QPushButton(text, pageWidget);
        button->setDefault(isDefault);
        button->setAutoDefault(isDefault);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };

    switch (page) {
    case Page::choose:
        fillChoose(pageWidget);
        addButton(tr("Cancel"), false, [this] { reject(); });
        break;
    case Page::signIn: {
        auto *panel = new ProviderSignInPanel(service, target ? target->kind : sync::ProviderKind::local, pageWidget);
        connect(panel, &ProviderSignInPanel::cancelled, this, [this] {
            cancelSignIn(*service);
            showPage(Page::choose);
        });
        layout->addWidget(panel);
        break;
    }
    case Page::confirm:
        fillConfirm(pageWidget);
        addButton(tr("Cancel"), false, [this] { reject(); });
        addButton(tr("Start Migration"), true, [this] { start(); });
        break;
    case Page::moving:
        progressHeading = headingLabel(tr("Moving your notes…"), pageWidget, 15);
        layout->addWidget(progressHeading);
        progressBar = new QProgressBar(pageWidget);
        progressBar->setRange(0, 0);
        progressBar->setTextVisible(false);
        layout->addWidget(progressBar);
        layout->addWidget(wrappedLabel(tr("You can keep writing; changes are moved too."), pageWidget, true));
        break;
    case Page::done:
        layout->addWidget(iconHeadingRow(checkGlyph, tr("Velmora now stores your notes in %1.").arg(targetName),
                                         storageSuccessGreen(), pageWidget, 16, 8));
        layout->addWidget(wrappedLabel(tr("Your notes in %1 are still there; nothing was deleted.").arg(oldStorageName),
                                       pageWidget, true));
        addButton(tr("Done"), true, [this] { accept(); });
        break;
    case Page::failed:
        layout->addWidget(iconHeadingRow(warningGlyph, failureText, warningOrange(), pageWidget, 16, 8));
        layout->addWidget(
            wrappedLabel(tr("Your notes are still stored in %1.").arg(currentStorageName()), pageWidget, true));
        addButton(tr("Close"), false, [this] { reject(); });
        // Back to the list either way; "Try Again" only where trying again may help.
        addButton(retryHelps ? tr("Try Again") : tr("Choose Another"), true, [this] { showPage(Page::choose); });
        break;
    }
    layout->addStretch();
    layout->addLayout(buttons);
    static_cast<QVBoxLayout *>(this->layout())->addWidget(pageWidget, 1);
    pageWidget->show();
    updateProgress();
}

void ChangeStorageDialog::fillChoose(QWidget *page)
{
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    layout->addWidget(wrappedLabel(tr("Choose where Velmora should store your notes from now on."), page, true));
    const std::optional<sync::ProviderKind> current = service->primaryKind();
    for (const sync::ProviderKind kind : storage::offeredProviderKinds()) {
        auto *row = new QHBoxLayout;
        row->addWidget(glyphLabel(providerGlyph(kind), palette().color(QPalette::Text), 16, page));
        QLabel *name = wrappedLabel(storage::providerDisplayName(kind), page, false);
        name->setWordWrap(false);
        row->addWidget(name, 1);
        if (current && *current == kind) {
            row->addWidget(wrappedLabel(tr("Current"), page, true));
        } else if (service->canUse(kind)) {
            auto *choose =
                new QPushButton(kind == sync::ProviderKind::local ? tr("Choose") : tr("Connect…"), page);
            choose->setAutoDefault(false);
            connect(choose, &QPushButton::clicked, this, [this, kind] { pick(kind); });
            row->addWidget(choose);
        } else {
            const QString missing = service->missingKeyState(kind);
            QLabel *state = wrappedLabel(missing.isEmpty() ? tr("Coming Soon") : missing, page, true);
            state->setToolTip(service->missingKeyText(kind));
            row->addWidget(state);
            name->setEnabled(false);
        }
        layout->addLayout(row);
    }
}

void ChangeStorageDialog::fillConfirm(QWidget *page)
{
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    const QString targetName = storage::providerDisplayName(target->kind);
    layout->addWidget(headingLabel(tr("Move Velmora to %1?").arg(targetName), page, 15));

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(wrappedLabel(tr("Current storage"), page, true), 0, 0);
    grid->addWidget(wrappedLabel(currentStorageName(), page, false), 0, 1);
    grid->addWidget(wrappedLabel(tr("New storage"), page, true), 1, 0);
    QString newStorage = targetName;
    if (target->account && target->account->label != targetName)
        newStorage += tr(" (%1)").arg(target->account->label);
    grid->addWidget(wrappedLabel(newStorage, page, false), 1, 1);
    layout->addLayout(grid);

    if (library) {
        try {
            const store::LibraryStats stats = library->libraryStats();
            layout->addWidget(wrappedLabel(
                tr("%1 notes · %2 notebooks · %3 attachments · %4")
                    .arg(QString::number(stats.notes), QString::number(stats.notebooks), QString::number(stats.files),
                         QLocale().formattedDataSize(stats.fileBytes, 2, QLocale::DataSizeIecFormat)),
                page, true));
        } catch (const store::StoreError &) {
            // The counts are a courtesy; the move doesn't depend on them.
        }
    }

    const std::optional<sync::ProviderKind> current = service->primaryKind();
    if (!current || *current != sync::ProviderKind::local)
        layout->addWidget(wrappedLabel(
            tr("Your existing %1 data will not be deleted automatically.").arg(currentStorageName()), page, false));
    if (holds)
        layout->addWidget(wrappedLabel(
            tr("%1 already holds Velmora notes. Your notes are added to them; nothing is replaced.").arg(targetName),
            page, false));
    const std::optional<storage::StorageSettings> settings = service->storage();
    if (settings && settings->secondary && storage::makeStorageSettings(*target).isPrimary(*settings->secondary))
        layout->addWidget(wrappedLabel(tr("%1 holds your redundant copy now. It becomes your primary storage, and the "
                                          "redundant copy is turned off.")
                                           .arg(targetName),
                                       page, false));
}

void ChangeStorageDialog::updateProgress()
{
    if (shown != Page::moving || !service->migration)
        return;
    const storage::MigrationState &move = *service->migration;
    if (progressBar) {
        progressBar->setRange(0, std::max(move.itemsTotal, 0));
        progressBar->setValue(move.itemsDone);
    }
    if (progressHeading)
        progressHeading->setText(phaseHeading(move.phase));
}

} // namespace velm::app
