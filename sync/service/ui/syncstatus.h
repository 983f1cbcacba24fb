#pragma once

#include "sync/service/syncservice.h"

#include <QFrame>
#include <optional>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velm::app {

// How long ago an instant was, for the storage windows: "just now" (also for a time still to come),
// minutes, hours, and from a day on the local date and time in the short format. Unlike the
// calendar's, it never says "yesterday": a last sync is read as a time, not as a day.
QString relativeTimeText(qint64 time);
// The same, seen at now (both in milliseconds since the epoch).
QString relativeTimeTextAt(qint64 time, qint64 now);

// A small icon and text line showing one status; orange when it needs the user.
class SyncStatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusLabel(QWidget *parent = nullptr);
    ~SyncStatusLabel() override;

    void setStatus(const storage::SyncStatus &status);

protected:
    void changeEvent(QEvent *event) override;

private:
    // The line in the status's colour: the look's text, or orange where it needs attention.
    void colourText();

    QLabel *icon = nullptr;
    QLabel *text = nullptr;
    std::optional<storage::SyncStatus> shown;
};

// The details of the sync status, under the sidebar's status button: where the notes are, the status,
// conflicts and changes still arriving, the last sync, the redundant copy, Sync Now and Settings….
class SyncDetailsPopup : public QFrame {
    Q_OBJECT
public:
    SyncDetailsPopup(storage::SyncService *service, QWidget *parent);
    ~SyncDetailsPopup() override;

    void refresh();

signals:
    void reviewConflicts();
    void openSettings();

private:
    QString signature() const;

    storage::SyncService *service;
    QVBoxLayout *content = nullptr;
    QString shownSignature;
    bool shownOnce = false;
};

// The sync status in the sidebar's bottom row, shown while the notes sync across devices; a click
// opens or closes its details.
class SyncStatusButton : public QToolButton {
    Q_OBJECT
public:
    SyncStatusButton(storage::SyncService *service, QWidget *parent);
    ~SyncStatusButton() override;

    void refresh();
    void togglePopup();
    // The popup while it is shown.
    SyncDetailsPopup *popup() const { return openPopup && openPopup->isVisible() ? openPopup.data() : nullptr; }

signals:
    void reviewConflicts();
    void openSettings();

private:
    storage::SyncService *service;
    QPointer<SyncDetailsPopup> openPopup;
    // The icon's status kind and colour, drawn again only when they change.
    QString shownIcon;
};

} // namespace velm::app
