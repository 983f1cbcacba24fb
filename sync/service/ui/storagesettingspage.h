#pragma once

#include "sync/transport/storageprovider.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// A kind of storage as the settings show it: its glyph and its name, as plain text.
QWidget *providerLabel(sync::ProviderKind kind, const QString &name, QWidget *parent);

// The Settings window's "Storage && Sync" tab: where the notes are stored and how syncing goes, with
// Sync Now, signing in again, a redundant copy, changing storage, starting over and the providers'
// own app keys. It keeps nothing of the storage itself: every rebuild reads the service again, and
// every action is a call on it or one of the storage dialogs.
class StorageSettingsPage : public QWidget {
    Q_OBJECT
public:
    StorageSettingsPage(storage::SyncService *service, store::Library *library, QWidget *parent = nullptr);
    ~StorageSettingsPage() override;

    // Shows a note the conflicts dialog asks for; the main window sets it.
    std::function<void(const QString &noteId)> openNote;

    // Unforced, it does nothing while what the page would show is what it shows, so a change
    // elsewhere keeps the focus and the scroll position.
    void rebuild(bool forced);

    void addRedundant(sync::ProviderKind kind);
    void reconnect();
    void startOver();
    void disconnect();
    void removeRedundant();
    void changeStorage();
    void reviewConflicts();

    // The last failure of an action started here, shown in red; empty when none.
    QString errorText() const { return error; }
    // A sign-in started here (a redundant copy, signing in again) is running.
    bool busy() const { return signingIn; }

private:
    QString signature() const;
    void buildPrimary();
    void buildRedundant();
    void buildProviders();
    void buildAdvanced();
    void saveKey(const QString &key, const QString &text);
    void saveBoxSecret(QString text);
    void openSignIn(sync::ProviderKind kind);
    // A sign-in started here ended, its failure's text (if any) already taken.
    void endSignIn();

    storage::SyncService *service;
    store::Library *library;
    QVBoxLayout *content = nullptr;
    QString lastSignature;
    QString error;
    bool signingIn = false;
    // Whether Box's client secret is in the keyring: asked once, then known from what the page saved,
    // so a rebuild doesn't read the secret again on the window's thread.
    std::optional<bool> boxSecretKept;
    // The last secret typed was refused by the keyring: the field says so until one is kept.
    bool boxSecretRefused = false;
};

} // namespace velm::app
