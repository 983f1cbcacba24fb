#pragma once

#include <QString>
#include <QUrl>

namespace velm::sync {
struct SyncReport;
}
namespace velm::store {
struct SyncConflict;
}

namespace velm::storage {

// What the sync service needs of the window it syncs for. The main window implements it.
class SyncHost {
public:
    virtual ~SyncHost() = default;
    virtual QString libraryPath() const = 0;
    virtual bool flushPendingEdits() = 0;
    virtual void libraryChangedBySync(const sync::SyncReport &report) = 0;
    virtual void itemChangedBySync(const store::SyncConflict &conflict) = 0;
    virtual void inform(const QString &text) = 0;
    virtual void warn(const QString &text) = 0;
    virtual void showError(const QString &text) = 0;
    virtual bool openSignInPage(const QUrl &url) = 0;
};

} // namespace velm::storage
