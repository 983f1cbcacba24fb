#pragma once

#include "account/client/accountidentity.h"

#include <QDialog>
#include <optional>

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// The first-run choice of where the library lives. Storage providers can't be connected in this
// version, so the dialog only says so and is never accepted.
class StorageSetupDialog : public QDialog {
    Q_OBJECT
public:
    StorageSetupDialog(storage::SyncService *service, store::Library *library, QWidget *parent = nullptr);

    // The signed-in account's details, or none when nobody is signed in; a value equal to the one
    // the dialog has changes nothing.
    void setAccount(const std::optional<storage::AccountIdentity> &account);
    const std::optional<storage::AccountIdentity> &account() const { return shownAccount; }

private:
    std::optional<storage::AccountIdentity> shownAccount;
};

} // namespace velm::app
