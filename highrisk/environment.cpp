/*
 * Puts together the services the mode works with and does the file, settings and sign-in chores
 * around it. forApp fills an Environment with the program's own services; the key ring and
 * clean-up functions take what they need as parameters, so a caller can supply others.
 * cleanUpAtLaunch runs the removals in turn: storage files, both token vaults, leftover folders,
 * then the cached library place. The removals return no result, whereas writeConfig throws when
 * its file can't be written in full.
 */
#include "highrisk/environment.h"

#include "document/json.h"
#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/keys/securitymodeerror.h"
#include "sealing/limiter.h"
#include "sealing/secretstore.h"
#include "storage/credentials.h"
#include "vault/fileops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace velm::app::highrisk {

namespace {

// The star may stand for nothing, so storage.json matches as well as storage-old.json;
// storage.json.bak doesn't, since the whole name has to fit.
const QString storagePattern = QStringLiteral("storage*.json");

// True for a folder itself (not a link to one) that belongs to this user: the temporary folder is
// shared, and a link or someone else's folder planted there must never lead the clean-up elsewhere.
bool isOwnFolder(const QString &path)
{
    // lstat describes the entry itself, where stat would follow a link and describe its target. A
    // failed call, as for a missing path, counts as not ours.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// QDir::Files also lists links that lead to files. This second test keeps them out, so a link is
// neither read nor removed as a storage file.
bool isRegularFile(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode);
}

// A path that is missing, a link or another user's is passed over silently, so callers may name
// folders that don't exist.
void removeOwnFolder(const QString &path)
{
    if (isOwnFolder(path)) {
        vault::fileStep(vault::FileStep::removal, path);
        QDir(path).removeRecursively();
    }
}

QStringList storageFileNames(const QString &dataFolder)
{
    const QDir folder(dataFolder);
    QStringList names;
    const QStringList candidates =
        folder.entryList({storagePattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : candidates) {
        if (isRegularFile(folder.filePath(name)))
            names.append(name);
    }
    return names;
}

} // namespace

QString tr(const char *text)
{
    return QCoreApplication::translate("velm::app::highrisk", text);
}

Environment Environment::forApp()
{
    Environment environment;
    environment.secrets =
        std::make_shared<seal::CredentialSecretStore>(seal::secretTargetPrefix(QStringLiteral("com.velmora.hrsm")));
    // A function rather than a finished store: making the store can fail now and succeed later,
    // and the gate calls this again when it has no key ring.
    environment.bindingStores = [](std::shared_ptr<seal::SecretStore> secrets) {
        return hrsm::makeTpmBindingStore(std::move(secrets));
    };
    environment.clock = std::make_shared<seal::SystemLimiterClock>();
    environment.argon2 = crypto::Argon2Parameters{131072, 3, 1, 19};
    // This system has no way to ask whether the account has a password without asking for it:
    // set-up is allowed.
    environment.accountPasswordCheck = {};
    environment.storageTokens =
        std::make_shared<storage::CredentialVault>(storage::credentialTarget(QStringLiteral("com.velmora.storage")));
    environment.calendarTokens =
        std::make_shared<storage::CredentialVault>(storage::credentialTarget(QStringLiteral("com.velmora.calendar")));
    // A default QSettings finds its place through the organization and application names, so these
    // have to be set before the environment is first made.
    environment.settings = std::make_shared<QSettings>();
    environment.tempFolder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return environment;
}

const Environment &appEnvironment()
{
    // Initialised once even if several threads arrive together, and kept until the program ends.
    static const Environment environment = Environment::forApp();
    return environment;
}

QString hrsmFolder(const QString &dataFolder) { return dataFolder + QStringLiteral("/hrsm"); }
// Beside the hrsm folder, not inside it, so that an interrupted set-up can be completed by one
// rename.
QString setupFolder(const QString &dataFolder) { return dataFolder + QStringLiteral("/hrsm-setup"); }
QString turningOffMarker(const QString &dataFolder) { return dataFolder + QStringLiteral("/hrsm/turning-off"); }
QString vaultFolder(const QString &dataFolder) { return dataFolder + QStringLiteral("/vault"); }

// Looks for the entry without opening it. Gate::open takes its absence to mean that there is
// nothing to unlock and returns no gate.
bool hasKeys(const QString &dataFolder)
{
    return QFileInfo::exists(hrsmFolder(dataFolder) + QStringLiteral("/keys"));
}

std::optional<Config> readConfig(const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A longer file is cut at 4096 bytes. A 5000-byte object loses its closing brace that way,
    // fails to parse and counts as no configuration.
    const QByteArray bytes = file.read(configLimit);
    const std::optional<QJsonValue> parsed = json::parse(bytes, 8);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject object = parsed->toObject();
    // The kind is required, and an unknown name rejects the file; a missing version is read as 1.
    const std::optional<hrsm::CredentialKind> kind = hrsm::kindFromName(object.value(u"credentialKind").toString());
    if (!kind)
        return std::nullopt;
    Config config;
    config.credentialKind = *kind;
    config.version = object.value(u"version").toInt(1);
    return config;
}

void writeConfig(const Config &config, const QString &folder)
{
    QJsonObject object;
    object.insert(u"version", config.version);
    object.insert(u"credentialKind", hrsm::kindName(config.credentialKind));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // QSaveFile writes to a temporary file and replaces config.json only on commit. A failed open
    // or a short write stops the condition before commit, so the previous file stays whole.
    QSaveFile file(QDir(folder).filePath(QStringLiteral("config.json")));
    vault::fileStep(vault::FileStep::write, file.fileName());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw hrsm::SecurityModeError(hrsm::SecurityModeError::verificationFailed, "config");
}

// The caller picks the binding store, and the rest comes from the environment. An unset derivation
// is replaced for this key ring alone; the environment isn't changed.
std::unique_ptr<hrsm::Keyring> makeKeyring(const QString &folder, const Environment &environment,
                                           std::shared_ptr<hrsm::DeviceBindingStore> bindings)
{
    return std::make_unique<hrsm::Keyring>(folder, std::move(bindings), environment.secrets, environment.clock,
                                           seal::FailurePolicy{seal::FailurePolicy::decaying, 30, 600.0},
                                           environment.derivation
                                               ? environment.derivation
                                               : std::make_shared<hrsm::LibsodiumKeyDerivation>(),
                                           environment.argon2);
}

// An unset function, a null store and a std::exception all end at the software store, so the
// caller doesn't have to test for null.
std::shared_ptr<hrsm::DeviceBindingStore> bindingStoreOrSoftware(const Environment &environment)
{
    try {
        if (environment.bindingStores) {
            if (std::shared_ptr<hrsm::DeviceBindingStore> store = environment.bindingStores(environment.secrets))
                return store;
        }
    } catch (const std::exception &) {
    }
    return std::make_shared<hrsm::SoftwareBindingStore>(environment.secrets);
}

void wipeLeftovers(const QString &dataFolder, const Environment &environment)
{
    const QDir data(dataFolder);
    for (const char *name : {"thumbnails", "Clips", "Logs"})
        removeOwnFolder(data.filePath(QLatin1String(name)));
    // QDir takes an empty path for the current directory, where the removals below would then look
    // for folders to delete.
    if (environment.tempFolder.isEmpty())
        return;
    const QDir temp(environment.tempFolder);
    removeOwnFolder(temp.filePath(QStringLiteral("Velmora")));
    // The pattern requires the hyphen, which is why the plain "Velmora" folder is removed by name
    // above. Links to folders are listed too, and removeOwnFolder turns them down.
    const QStringList names =
        temp.entryList({QStringLiteral("Velmora-*")}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        removeOwnFolder(temp.filePath(name));
}

QMap<QString, QByteArray> readStorageFiles(const QString &dataFolder)
{
    QMap<QString, QByteArray> files;
    const QDir folder(dataFolder);
    for (const QString &name : storageFileNames(dataFolder)) {
        QFile file(folder.filePath(name));
        // A file that can't be opened has no entry in the map, which sets it apart from an empty
        // file, whose entry has no bytes.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        files.insert(name, file.read(storageFileLimit));
    }
    return files;
}

// Works on the same names as readStorageFiles but keeps nothing, so contents that are still wanted
// have to be read first.
void removeStorageFiles(const QString &dataFolder)
{
    const QDir folder(dataFolder);
    for (const QString &name : storageFileNames(dataFolder)) {
        vault::fileStep(vault::FileStep::removal, folder.filePath(name));
        QFile::remove(folder.filePath(name));
    }
}

void clearTokens(const std::shared_ptr<storage::TokenVault> &vault)
{
    if (!vault)
        return;
    // A vault that fails must not stop the launch. The first exception ends the loop, and keys
    // still there are tried again at the next clean-up.
    try {
        for (const QString &key : vault->keys())
            vault->remove(key);
    } catch (const std::exception &) {
    }
}

void forgetLibraryLocation(QSettings &settings)
{
    const QByteArray bytes = settings.value(QStringLiteral("account/settings")).toByteArray();
    if (bytes.isEmpty())
        return;
    const std::optional<QJsonValue> parsed = json::parse(bytes, 64);
    if (!parsed || !parsed->isObject())
        return;
    QJsonObject object = parsed->toObject();
    QJsonObject inner = object.value(u"settings").toObject();
    // Without the entry nothing is written, so a launch after the first successful removal leaves
    // the settings alone.
    if (!inner.contains(u"library"))
        return;
    inner.remove(u"library");
    // inner is a copy, so it has to be put back. {"a":1,"settings":{"library":"x","b":2}} becomes
    // {"a":1,"settings":{"b":2}}.
    object.insert(u"settings", inner);
    settings.setValue(QStringLiteral("account/settings"), QJsonDocument(object).toJson(QJsonDocument::Compact));
    // setValue may hold the change in memory for a while; sync writes it out now.
    settings.sync();
}

void excludeFromIndexing(const QString &)
{
}

// Gate::open calls this only once it is settled that the mode stays on. Over a plain library it
// would take away storage files and sign-ins that are still in use there.
void cleanUpAtLaunch(const QString &dataFolder, const Environment &environment)
{
    removeStorageFiles(dataFolder);
    clearTokens(environment.storageTokens);
    clearTokens(environment.calendarTokens);
    wipeLeftovers(dataFolder, environment);
    excludeFromIndexing(dataFolder);
    if (environment.settings)
        forgetLibraryLocation(*environment.settings);
}

} // namespace velm::app::highrisk
