#pragma once

#include "store/sync/syncitems.h"
#include "sync/engine/repository.h"

#include <QDialog>
#include <QString>

class QVBoxLayout;
class QLayout;

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// The name of an item kind as the conflicts list shows it ("repeating task" for a series).
QString itemKindName(sync::Kind kind);
// The text with its first character in upper case.
QString capitalizedFirst(const QString &text);

// Lists every unresolved sync conflict with its choices; rebuilt whenever the service's list changes.
class SyncConflictsDialog : public QDialog {
    Q_OBJECT
public:
    SyncConflictsDialog(storage::SyncService *service, QWidget *parent);
    ~SyncConflictsDialog() override;

signals:
    void openNote(const QString &noteId);

private:
    void refresh();

    storage::SyncService *service;
    QVBoxLayout *rows = nullptr;
    QList<store::SyncConflict> shownConflicts;
};

} // namespace velm::app
