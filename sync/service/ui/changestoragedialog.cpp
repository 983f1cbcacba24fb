#include "sync/service/ui/changestoragedialog.h"

#include "platform/labels.h"

#include <QLabel>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

ChangeStorageDialog::ChangeStorageDialog(storage::SyncService *, store::Library *, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Change Storage"));
    setMinimumWidth(580);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->addWidget(headingLabel(tr("Change Storage"), this, 20));
    layout->addWidget(wrappedLabel(tr("Changing where your notes are stored isn't available in this version yet. "
                                      "Your notes stay where they are."),
                                   this, false));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ChangeStorageDialog::~ChangeStorageDialog() = default;

} // namespace velm::app
