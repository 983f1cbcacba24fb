#pragma once

#include "store/sync/syncitems.h"
#include "sync/pass/syncengine.h"
#include "sync/service/synchost.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace velm::testing {

// The sync service's host without a window: it counts the passes that asked it to save the open
// note and keeps what the passes reported to have changed.
class SyncTestHost : public storage::SyncHost {
public:
    explicit SyncTestHost(QString path) : path(std::move(path)) {}
    QString libraryPath() const override { return path; }
    bool flushPendingEdits() override
    {
        ++flushes;
        return true;
    }
    void libraryChangedBySync(const sync::SyncReport &report) override { reports.append(report); }
    void itemChangedBySync(const store::SyncConflict &conflict) override { changedItems.append(conflict.id); }
    void inform(const QString &text) override { informed.append(text); }
    void warn(const QString &text) override { warnings.append(text); }
    void showError(const QString &text) override { errors.append(text); }
    bool openSignInPage(const QUrl &) override { return false; }

    QString path;
    int flushes = 0;
    QList<sync::SyncReport> reports;
    QStringList changedItems;
    QStringList informed;
    QStringList warnings;
    QStringList errors;
};

} // namespace velm::testing
