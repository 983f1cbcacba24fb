/*
 * Turns a stored provider configuration into a working storage provider, and turns failures of
 * that work into sentences for the user and short words for the log. A client ID is looked up
 * first, oauthConfig puts it together with the provider's addresses, and makeProvider joins that
 * with a token source; makeSyncProvider may then add encryption on top. canUse and the missingKey
 * methods answer from the same lookups, without making a provider, whether a kind has the keys it
 * needs. The hooks builtInKey, settingValue, clientSecret and providerOverride are tested before
 * each call, so an unset one counts as having no answer. A missing requirement is thrown as a
 * StorageError notConfigured, which failureText turns into advice on what to enter.
 */
#include "sync/service/providerfactory.h"

#include "storage/builtinclients.h"
#include "storage/credentials.h"
#include "storage/tokensource.h"
#include "store/core/storeerror.h"
#include "sync/providers/boxprovider.h"
#include "sync/providers/dropboxprovider.h"
#include "sync/providers/icloudprovider.h"
#include "sync/providers/onedriveprovider.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/icloudsession.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/transport/storageerror.h"
#include "vault/encryptingprovider.h"

#include <QCoreApplication>

#include <typeinfo>

namespace velm::storage {

namespace {

// Qt finds a translation by context and source text together. The free functions here borrow the
// service's context, so changing this string, or the wording of a sentence, leaves the existing
// translations unfound and shows the source text.
QString text(const char *source)
{
    return QCoreApplication::translate("velm::storage::SyncService", source);
}

// Large Box files go up in parts above this size.
constexpr qint64 boxPartThreshold = 52428800;

} // namespace

// Trimming makes a key of nothing but spaces or a line break come out empty, and empty is what
// notConfiguredText reads as "this build has no key".
QString builtInProviderKey(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::dropbox:
        return builtInDropboxAppKey().trimmed();
    case sync::ProviderKind::oneDrive:
        return builtInMicrosoftClientId().trimmed();
    case sync::ProviderKind::box:
        return builtInBoxClientId().trimmed();
    case sync::ProviderKind::iCloud:
        return builtInCloudKitApiToken().trimmed();
    default:
        return {};
    }
}

// Sets neither a client secret nor a relay. SyncService::oauthConfig adds one of the two
// afterwards, so a configuration taken directly from here is not complete for Box.
OAuthConfig boxOAuthConfig(const QString &clientId)
{
    OAuthConfig config;
    config.authorizeUrl = QUrl(QStringLiteral("https://account.box.com/api/oauth2/authorize"));
    config.tokenUrl = QUrl(QStringLiteral("https://api.box.com/oauth2/token"));
    config.revokeUrl = QUrl(QStringLiteral("https://api.box.com/oauth2/revoke"));
    config.clientId = clientId;
    config.scope = QStringLiteral("root_readwrite");
    // Port and path are part of the redirect address, which an OAuth provider compares with the
    // one registered for the app. Changing either here needs the same change in the registration,
    // or the sign-in is refused.
    config.fixedPort = 53682;
    config.redirectPath = QStringLiteral("/");
    config.usePkce = false;
    return config;
}

// The client ID is taken as given, even when empty; SyncService::clientId has already filtered out
// empty ones for the service's own calls. Box gets nothing here because its configuration also
// depends on a secret or a relay.
std::optional<OAuthConfig> providerOAuthConfig(sync::ProviderKind kind, const QString &clientId)
{
    OAuthConfig config;
    config.clientId = clientId;
    if (kind == sync::ProviderKind::dropbox) {
        config.authorizeUrl = QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize"));
        config.tokenUrl = QUrl(QStringLiteral("https://api.dropboxapi.com/oauth2/token"));
        config.scope =
            QStringLiteral("account_info.read files.metadata.read files.content.read files.content.write");
        // Asks Dropbox for a refresh token along with the short-lived access token. Without it the
        // connection would end when the first access token expires, with nothing to renew it.
        config.extraParameters = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
        config.fixedPort = 53682;
        config.redirectPath = QStringLiteral("/");
        return config;
    }
    if (kind == sync::ProviderKind::oneDrive) {
        config.authorizeUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        config.tokenUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        // offline_access is what makes Microsoft issue a refresh token, and
        // Files.ReadWrite.AppFolder limits file access to the app's own folder. Dropping the first
        // would force a new sign-in each time an access token runs out.
        config.scope = QStringLiteral("openid email profile offline_access User.Read Files.ReadWrite.AppFolder");
        // The answer has to come in the query part of the redirect address. A browser does not
        // send a fragment to the server, so a listener waiting for the redirect could not read the
        // code from there.
        config.extraParameters = {{QStringLiteral("response_mode"), QStringLiteral("query")}};
        return config;
    }
    return std::nullopt;
}

// Saving and reading find the secret by this exact name. After a change to the suffix, a secret
// stored under the old name is no longer found and Box falls back to the relay.
QString boxClientSecretTarget()
{
    return credentialTarget(QStringLiteral("com.velmora.storage")) + QStringLiteral("/box.client-secret");
}

std::optional<QString> storedBoxClientSecret(sync::ProviderKind kind)
{
    if (kind != sync::ProviderKind::box)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    try {
        bytes = readCredential(boxClientSecretTarget());
    } catch (const std::exception &) {
        // An unreadable entry is no secret: Box then signs in through the account.
        return std::nullopt;
    }
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    QString secret = QString::fromUtf8(*bytes);
    // fromUtf8 has made its own copy of the text, so the raw bytes can be cleared here. The wipe
    // must stay after the decoding, and the returned string still carries the secret to the
    // caller.
    wipe(*bytes);
    return secret;
}

// The API address comes first and the upload address second. Both are a QUrl, so the compiler
// would not notice a swap; makeProvider unpacks them in this order.
std::pair<QUrl, QUrl> boxApiUrls()
{
    const sync::BoxStorageProvider::Endpoints endpoints = sync::BoxStorageProvider::boxEndpoints();
    return {endpoints.api, endpoints.upload};
}

// API first, content second, as makeProvider unpacks them. The closing slash matters if a relative
// path is resolved with QUrl: "files/x" against ".../2/" keeps the "2", while against ".../2" it
// would replace it.
std::pair<QUrl, QUrl> dropboxApiUrls()
{
    return {QUrl(QStringLiteral("https://api.dropboxapi.com/2/")), QUrl(QStringLiteral("https://content.dropboxapi.com/2/"))};
}

QUrl graphApiUrl()
{
    return QUrl(QStringLiteral("https://graph.microsoft.com/v1.0/"));
}

QUrl cloudKitApiUrl()
{
    return QUrl(QStringLiteral("https://api.apple-cloudkit.com/database/1/"));
}

// Chooses advice the user can follow. iCloud has a sentence of its own, as its token comes from
// the build alone. For Box, throughAccount is tested before the client ID, because then an ID is
// there and just the secret is missing. A kind whose key is built in gets no hint about the
// Advanced fields and ends at the general sentence.
QString notConfiguredText(sync::ProviderKind kind, bool throughAccount)
{
    const QString name = providerDisplayName(kind);
    // The Advanced fields of Storage & Sync are there for every kind this build has no key of.
    const bool fieldOffered = builtInProviderKey(kind).isEmpty();
    switch (kind) {
    case sync::ProviderKind::iCloud:
        return text("This copy of Velmora has no iCloud API token, so it can't connect to iCloud. The token is set "
                    "with VELMORA_CLOUDKIT_API_TOKEN when Velmora is built.");
    case sync::ProviderKind::box:
        if (throughAccount)
            return text("Without its client secret, Box signs in through a Velmora account, which this copy of "
                        "Velmora can't use. Enter your Box app's client secret under Settings › Storage & Sync › "
                        "Advanced.");
        if (fieldOffered)
            return text("This build of Velmora isn't registered with Box. Enter your own Box app's client ID and "
                        "client secret under Settings › Storage & Sync › Advanced.");
        break;
    case sync::ProviderKind::oneDrive:
        if (fieldOffered)
            return text("This build of Velmora isn't registered with OneDrive. Enter your own app's OneDrive client "
                        "ID under Settings › Storage & Sync › Advanced.");
        break;
    case sync::ProviderKind::dropbox:
        if (fieldOffered)
            return text("This build of Velmora isn't registered with Dropbox. Enter your own Dropbox app key under "
                        "Settings › Storage & Sync › Advanced.");
        break;
    default:
        break;
    }
    return text("This build of Velmora isn't registered with %1 yet.").arg(name);
}

// Rethrows the error to sort it by type, then by its kind. A kind without its own sentence breaks
// out of its switch, and an unknown type lands in the empty last handler; both go on to the
// general sentence at the end. A null error takes the same way, for example "Couldn't connect to
// Box. Try again. (unknown)".
QString failureText(const std::exception_ptr &error, sync::ProviderKind kind)
{
    const QString name = providerDisplayName(kind);
    const bool iCloud = kind == sync::ProviderKind::iCloud;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const sync::StorageError &storage) {
        switch (storage.kind()) {
        case sync::StorageError::offline:
            return text("Couldn't reach %1. Check your internet connection and try again.").arg(name);
        case sync::StorageError::authenticationRequired:
            return text("%1 didn't accept the sign-in. Try again.").arg(name);
        case sync::StorageError::rateLimited:
            return text("%1 asked Velmora to wait. Try again in a minute.").arg(name);
        case sync::StorageError::quotaExceeded:
            return text("Your %1 storage is full.").arg(name);
        case sync::StorageError::permissionDenied:
            if (iCloud)
                return text("iCloud didn't let Velmora open your data from Windows. %1").arg(icloud::webAccessHint());
            return text("%1 didn't let Velmora write its folder.").arg(name);
        case sync::StorageError::unavailable:
            // Giving both values to one arg call fills the places in a single pass. With two
            // chained calls, a "%2" inside the name would be taken for a place to fill.
            return text("%1 isn't working right now. Try again later. (%2)").arg(name, storage.message());
        case sync::StorageError::notConfigured:
            // The message serves as a marker here and is not shown: exactly "account" selects the
            // sentence about signing in through the relay. Any other text, such as the empty
            // message makeProvider throws, selects the advice on the client ID or app key.
            return notConfiguredText(kind, storage.message() == QLatin1String("account"));
        case sync::StorageError::accountSignInRequired:
            return text("Sign in to your Velmora account to use %1 (Settings › Account).").arg(name);
        default:
            break;
        }
    } catch (const sync::TransportError &transport) {
        // Other transport failures pass on to the general sentence, where failureDetail adds the
        // transport's own detail.
        if (transport.kind() == sync::TransportError::offline || transport.kind() == sync::TransportError::timedOut)
            return text("Couldn't reach %1. Check your internet connection and try again.").arg(name);
    } catch (const OAuthError &oauth) {
        switch (oauth.kind()) {
        case OAuthError::cancelled:
            return text("Sign-in was cancelled.");
        case OAuthError::timedOut:
            return text("The sign-in wasn't finished in time. Try again when you're ready.");
        case OAuthError::denied:
            if (iCloud)
                return text("Apple's sign-in didn't give Velmora access to your iCloud data, so nothing was changed. "
                            "%1")
                    .arg(icloud::webAccessHint());
            return text("Access wasn't allowed in %1, so nothing was changed.").arg(name);
        case OAuthError::listenerFailed:
            return text("Velmora couldn't receive %1's answer. If another copy of Velmora is signing in, close it "
                        "and try again.")
                .arg(name);
        case OAuthError::wrongAccount:
            if (iCloud)
                return text("You signed in with another Apple Account, not the one Velmora uses. To use that "
                            "account, choose Change Storage.");
            // The detail of a wrongAccount error stands in the sentence as the account's name, so
            // whoever throws it must fill it with text fit for the user. iCloud's sentence above
            // does without it.
            return text("You signed in as %1, not the account Velmora uses. To use that account, choose Change "
                        "Storage.")
                .arg(oauth.detail());
        case OAuthError::adminConsentRequired:
            return text("Your organization has to approve Velmora before it can use %1. Ask your IT administrator "
                        "to allow Velmora for your account.")
                .arg(name);
        case OAuthError::unauthorized:
            return text("%1 didn't accept the sign-in. Try again.").arg(name);
        case OAuthError::rateLimited:
            return text("%1 asked Velmora to wait. Try again in a minute.").arg(name);
        default:
            break;
        }
    } catch (...) {
    }
    return text("Couldn't connect to %1. Try again. (%2)").arg(name, failureDetail(error));
}

// Sorts the error by type as failureText does, but gives a word for the log. A storage error
// becomes its kind name with any message in parentheses: kind "x" with message "y" gives "x(y)",
// and without a message just "x". A corrupt error gives its message alone.
QString failureDetail(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const sync::StorageError &storage) {
        if (storage.kind() == sync::StorageError::corrupt)
            return storage.message();
        QString detail = QString::fromLatin1(sync::storageErrorKindName(storage.kind()));
        if (!storage.message().isEmpty())
            detail += u'(' + storage.message() + u')';
        return detail;
    } catch (const sync::TransportError &transport) {
        return transport.detail().isEmpty() ? QStringLiteral("network") : transport.detail();
    } catch (const OAuthError &oauth) {
        if (oauth.kind() == OAuthError::badResponse)
            return QStringLiteral("sign-in answer");
        if (oauth.kind() == OAuthError::stateMismatch)
            return QStringLiteral("sign-in state");
        return QString::fromLatin1(oauth.what());
    } catch (const std::exception &other) {
        // Logs the type of the exception instead of its what() text, which could contain anything
        // the throwing code put there. The reference is to a polymorphic class, so typeid names
        // the type actually thrown; the spelling depends on the compiler.
        return QString::fromLatin1(typeid(other).name());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

// The kind arrives as a plain int and is compared with the values of EncryptedRepositoryError. An
// unlisted value gives an empty string, so callers need their own sentence for that case. The name
// is used for a damaged file only.
QString vaultErrorText(int kind, const QString &name)
{
    switch (kind) {
    case vault::EncryptedRepositoryError::readable:
        return text("That place holds readable Velmora notes; your encrypted notes aren't mixed with them. Choose an "
                    "empty folder.");
    case vault::EncryptedRepositoryError::anotherLibrary:
        return text("That place holds another encrypted Velmora library.");
    case vault::EncryptedRepositoryError::otherKeys:
        return text("New encryption keys were made on another device. Your notes there open only with its new "
                    "passphrase; turn encryption off and on again here to join them.");
    case vault::EncryptedRepositoryError::damagedFile:
        return text("An encrypted file at %1 is damaged.").arg(name);
    default:
        return {};
    }
}

// The service's side.

std::optional<QString> SyncService::clientId(sync::ProviderKind kind) const
{
    // The build's key wins over the one in the settings, and a key that is blank after trimming
    // counts as absent. With a built-in key of "" and a setting of " abc " the result is "abc";
    // with a built-in "k" the setting is not read at all. Kinds outside the switch have no client
    // ID, and iCloud's token goes through cloudKitApiToken.
    QString key;
    switch (kind) {
    case sync::ProviderKind::dropbox:
        key = QStringLiteral("storageDropboxAppKey");
        break;
    case sync::ProviderKind::oneDrive:
        key = QStringLiteral("storageOneDriveClientID");
        break;
    case sync::ProviderKind::box:
        key = QStringLiteral("storageBoxClientID");
        break;
    default:
        return std::nullopt;
    }
    const QString builtIn = builtInKey ? builtInKey(kind).trimmed() : QString();
    if (!builtIn.isEmpty())
        return builtIn;
    const QString setting = settingValue ? settingValue(key).trimmed() : QString();
    if (!setting.isEmpty())
        return setting;
    return std::nullopt;
}

std::optional<OAuthConfig> SyncService::oauthConfig(sync::ProviderKind kind) const
{
    const std::optional<QString> id = clientId(kind);
    if (!id)
        return std::nullopt;
    // Box needs a client secret to exchange its code for tokens. A non-empty local secret is
    // preferred; otherwise the exchange is left to the relay. Just one of the two is set, and
    // canUse applies the same order of preference, so the two methods must change together.
    if (kind == sync::ProviderKind::box) {
        OAuthConfig config = boxOAuthConfig(*id);
        const std::optional<QString> secret = clientSecret ? clientSecret(kind) : std::nullopt;
        if (secret && !secret->isEmpty())
            config.clientSecret = secret;
        else
            config.relay = tokenRelay;
        return config;
    }
    return providerOAuthConfig(kind, *id);
}

QString SyncService::cloudKitApiToken() const
{
    return builtInKey ? builtInKey(sync::ProviderKind::iCloud).trimmed() : QString();
}

// Says whether the keys for a kind are there, not whether an account is connected: makeProvider
// also demands a credentialID for the cloud kinds and throws without one.
bool SyncService::canUse(sync::ProviderKind kind) const
{
    switch (kind) {
    case sync::ProviderKind::local:
        return true;
    // Without an app key, connecting could only fail: Dropbox is offered once a key is there.
    case sync::ProviderKind::dropbox:
    case sync::ProviderKind::oneDrive:
        return clientId(kind).has_value();
    case sync::ProviderKind::box: {
        if (!clientId(kind))
            return false;
        const std::optional<QString> secret = clientSecret ? clientSecret(kind) : std::nullopt;
        if (secret && !secret->isEmpty())
            return true;
        // A relay object alone is not enough, since without a client it has no way to make the
        // token exchange.
        return tokenRelay && tokenRelay->client() != nullptr;
    }
    case sync::ProviderKind::iCloud:
        return !cloudKitApiToken().isEmpty();
    default:
        return false;
    }
}

// An empty answer means there is nothing to tell the user, which is not the same as usable: a kind
// in the default branch gets an empty text although canUse refuses it.
QString SyncService::missingKeyText(sync::ProviderKind kind) const
{
    if (canUse(kind))
        return {};
    switch (kind) {
    case sync::ProviderKind::dropbox:
    case sync::ProviderKind::oneDrive:
    case sync::ProviderKind::box:
        // Once canUse has refused a Box that has a client ID, the missing part can only be the
        // secret or a working relay, so the second argument selects the sentence about the secret.
        return notConfiguredText(kind, kind == sync::ProviderKind::box && clientId(kind).has_value());
    case sync::ProviderKind::iCloud:
        return text("This copy of Velmora has no iCloud API token, so it can't connect to iCloud.");
    default:
        return {};
    }
}

// The short label that goes with missingKeyText, and empty exactly when that text is. Of the kinds
// that get past this test, iCloud alone reaches the default branch.
QString SyncService::missingKeyState(sync::ProviderKind kind) const
{
    if (missingKeyText(kind).isEmpty())
        return {};
    switch (kind) {
    case sync::ProviderKind::dropbox:
        return text("Needs an app key");
    case sync::ProviderKind::oneDrive:
        return text("Needs a client ID");
    case sync::ProviderKind::box:
        return clientId(kind) ? text("Needs a client secret") : text("Needs a client ID");
    default:
        return text("Not in this copy");
    }
}

// An override may decline a configuration by returning null, and the normal construction then goes
// on. Missing keys or a missing credentialID throw notConfigured, so a caller gets either a
// provider or an exception, not null.
std::shared_ptr<sync::StorageProvider> SyncService::makeProvider(const ProviderConfiguration &configuration)
{
    if (providerOverride) {
        if (std::shared_ptr<sync::StorageProvider> provider = providerOverride(configuration))
            return provider;
    }
    const QString root = configuration.storageRoot.value_or(QString());
    switch (configuration.kind) {
    case sync::ProviderKind::local:
        return std::make_shared<sync::LocalStorageProvider>();
    case sync::ProviderKind::dropbox:
    case sync::ProviderKind::oneDrive:
    case sync::ProviderKind::box: {
        const std::optional<OAuthConfig> config = oauthConfig(configuration.kind);
        if (!config || !configuration.credentialID)
            throw sync::StorageError(sync::StorageError::notConfigured, QString());
        // The token source is bound to one stored credential and shares the service's token vault
        // and transport. The provider asks it for tokens and needs no knowledge of the sign-in
        // itself.
        auto tokens = std::make_shared<RefreshingTokenSource>(*configuration.credentialID, *config, tokenVault, transport);
        if (configuration.kind == sync::ProviderKind::dropbox) {
            const auto [api, content] = dropboxApiUrls();
            return std::make_shared<sync::DropboxStorageProvider>(tokens, transport, root, api, content);
        }
        if (configuration.kind == sync::ProviderKind::oneDrive)
            return std::make_shared<sync::OneDriveStorageProvider>(tokens, transport, root, graphApiUrl());
        const auto [api, upload] = boxApiUrls();
        return std::make_shared<sync::BoxStorageProvider>(tokens, transport, root, boxPartThreshold,
                                                          sync::BoxStorageProvider::Endpoints{api, upload});
    }
    case sync::ProviderKind::iCloud: {
        const QString token = cloudKitApiToken();
        if (token.isEmpty() || !configuration.credentialID)
            throw sync::StorageError(sync::StorageError::notConfigured, QString());
        auto session = std::make_shared<icloud::VaultCloudKitSession>(*configuration.credentialID, tokenVault, token);
        return std::make_shared<sync::ICloudStorageProvider>(session, transport, root, cloudKitEndpoint);
    }
    default:
        throw sync::StorageError(sync::StorageError::notConfigured, QString());
    }
}

// Encryption is added when the service holds vault keys and the kind syncs across devices;
// otherwise the provider is returned as made. makeProvider adds no encryption itself, so sync work
// that went there directly would bypass the vault. Its exceptions pass through unchanged.
std::shared_ptr<sync::StorageProvider> SyncService::makeSyncProvider(const ProviderConfiguration &configuration)
{
    std::shared_ptr<sync::StorageProvider> provider = makeProvider(configuration);
    if (m_vaultKeys && (sync::providerCapabilities(configuration.kind) & sync::ProviderCapability::acrossDevices))
        return std::make_shared<vault::EncryptingStorageProvider>(std::move(provider), m_vaultKeys);
    return provider;
}

} // namespace velm::storage
