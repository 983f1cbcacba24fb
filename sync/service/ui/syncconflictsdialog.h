#pragma once

#include "store/sync/syncitems.h"
#include "sync/engine/repository.h"

#include <QDialog>
#include <QString>

class QScrollArea;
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
    // Adds the rows of the next conflicts not shown yet, up to count of them.
    void addRows(int count);
    // More rows once the list is scrolled, or tabbed, near its end, or doesn't fill its room.
    void addRowsWhenNearEnd();

    storage::SyncService *service;
    QScrollArea *scroll = nullptr;
    QVBoxLayout *rows = nullptr;
    QList<store::SyncConflict> shownConflicts;
    // Rows are made as the list is read: a library can hold thousands of conflicts, and a row of
    // widgets for each would keep the dialog from opening for many seconds.
    int rowsMade = 0;
    bool addQueued = false;
};

} // namespace velm::app
