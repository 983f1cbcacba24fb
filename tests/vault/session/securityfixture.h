#pragma once

// What the security page's tests share: a device key store that keeps nothing, the main window as
// the page sees it, and the groups a recovery-key grid shows.
#include "storage/devicekeys.h"
#include "sync/service/synchost.h"
#include "vault/session/securitydialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QUrl>
#include <QWidget>

namespace velm::testing {

struct NoDeviceKeys : storage::DeviceKeyStore {
    bool store(const QByteArray &, const QUuid &, quint32) override { return false; }
    std::optional<QByteArray> read(const QUuid &, quint32, const QString &) override { return std::nullopt; }
    void remove(const QUuid &) override {}
    bool check(const QUuid &, quint32) override { return false; }
};

// The main window: it saves its edits when asked, and counts the times.
class WindowHost : public QWidget, public storage::SyncHost {
public:
    int flushes = 0;
    QString libraryPath() const override { return {}; }
    bool flushPendingEdits() override
    {
        ++flushes;
        return true;
    }
    void libraryChangedBySync(const sync::SyncReport &) override {}
    void itemChangedBySync(const store::SyncConflict &) override {}
    void inform(const QString &) override {}
    void warn(const QString &) override {}
    void showError(const QString &) override {}
    bool openSignInPage(const QUrl &) override { return false; }
};

// The groups of the recovery-key grid in or below the widget, in order.
inline QStringList shownGroups(QWidget *widget)
{
    auto *grid = qobject_cast<app::RecoveryKeyGrid *>(widget);
    if (!grid)
        grid = widget->findChild<app::RecoveryKeyGrid *>();
    if (!grid)
        return {};
    auto *layout = static_cast<QGridLayout *>(grid->layout());
    QStringList groups;
    for (int row = 0; row < layout->rowCount(); ++row)
        for (int column = 1; column < layout->columnCount(); column += 2)
            if (QLayoutItem *item = layout->itemAtPosition(row, column))
                groups.append(static_cast<QLabel *>(item->widget())->text());
    return groups;
}

} // namespace velm::testing
