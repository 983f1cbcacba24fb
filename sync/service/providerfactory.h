#pragma once

#include "storage/oauth.h"
#include "sync/transport/storageprovider.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

// The storage providers' addresses and OAuth clients, and the sentences and log words of failed
// storage work.
namespace velm::storage {

// The build's own client id, app key or API token of a kind, trimmed; empty for a kind without one.
QString builtInProviderKey(sync::ProviderKind kind);

OAuthConfig boxOAuthConfig(const QString &clientId);
// Dropbox and Microsoft (OneDrive); nothing for any other kind.
std::optional<OAuthConfig> providerOAuthConfig(sync::ProviderKind kind, const QString &clientId);

// The keyring entry that may hold this PC's Box client secret.
QString boxClientSecretTarget();
// For box: the stored secret when there is a non-empty one; nothing otherwise.
std::optional<QString> storedBoxClientSecret(sync::ProviderKind kind);

// Box's API and upload addresses, Dropbox's API and content addresses, and Microsoft Graph's.
std::pair<QUrl, QUrl> boxApiUrls();
std::pair<QUrl, QUrl> dropboxApiUrls();
QUrl graphApiUrl();
// CloudKit's web services address.
QUrl cloudKitApiUrl();

// The sentence shown when connecting or signing in to a provider of the kind failed.
QString failureText(const std::exception_ptr &error, sync::ProviderKind kind);
// Why the kind can't be connected in this copy, and what the user can do about it: the sentence of
// a StorageError notConfigured (throughAccount: Box would sign in through the account's relay).
QString notConfiguredText(sync::ProviderKind kind, bool throughAccount);
// A short technical word for the log: never a token, an address or a user's name.
QString failureDetail(const std::exception_ptr &error);
// The problem an encrypted repository reported, for the place of the given name.
QString vaultErrorText(int kind, const QString &name);

} // namespace velm::storage
