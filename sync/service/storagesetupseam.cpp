#include "sync/service/storagesetupdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace velm::app {

StorageSetupDialog::StorageSetupDialog(storage::SyncService *, store::Library *, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Welcome to Velmora"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("Storage can't be set up in this version. Your notes stay on this PC."), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void StorageSetupDialog::setAccount(const std::optional<storage::AccountIdentity> &account)
{
    // Nothing on the page depends on the account yet, so keeping the value is all there is to do.
    shownAccount = account;
}

} // namespace velm::app
