#pragma once

#include <QDialog>

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// Moving the library to another place. Moves can't be started from here in this version: the
// dialog says so plainly and is only ever closed, never accepted.
class ChangeStorageDialog : public QDialog {
    Q_OBJECT
public:
    ChangeStorageDialog(storage::SyncService *service, store::Library *library, QWidget *parent = nullptr);
    ~ChangeStorageDialog() override;
};

} // namespace velm::app
