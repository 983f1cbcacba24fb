#include "vaultfixture.h"

#include "vault/vaulterror.h"
#include "workingcopyfixture.h"

#include <QDir>
#include <QFile>

namespace velm::vault::testing {

crypto::keymanager::ManifestAndKeys slotlessVault()
{
    return crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
}

QString fixturePassphrase()
{
    return QStringLiteral("correct horse battery staple");
}

const crypto::keymanager::Created &vaultWithSlots()
{
    static const crypto::keymanager::Created created =
        crypto::keymanager::create(fixturePassphrase(), crypto::randomUuid(), {65536, 3, 1, 0x13});
    return created;
}

CaughtError catchError(const std::function<void()> &call)
{
    CaughtError caught;
    try {
        call();
    } catch (const VaultError &error) {
        caught = {true, error.kind(), QString::fromUtf8(error.what()), QStringLiteral("VaultError")};
    } catch (const crypto::CryptoError &error) {
        caught = {true, error.kind(), QString::fromStdString(error.detail()), QStringLiteral("CryptoError")};
    } catch (const std::exception &error) {
        caught = {true, -1, QString::fromUtf8(error.what()), QStringLiteral("other")};
    }
    return caught;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray libraryImage(int userVersion)
{
    return store::testing::imageFromSql({
        QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, body BLOB)"),
        QStringLiteral("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)"),
        QStringLiteral("INSERT INTO notes (title, body) VALUES ('first', x'00ff'), ('second', NULL)"),
        QStringLiteral("INSERT INTO counter VALUES (1, 0)"),
        QStringLiteral("PRAGMA user_version = %1").arg(userVersion),
    });
}

void createVault(const QString &folder, const crypto::keymanager::ManifestAndKeys &vault, const QByteArray &image)
{
    const auto manifests = VaultManifestStore::inFolder(vault.keys, vault.manifest, folder);
    manifests->replace(vault.manifest);
    VaultStore(folder, manifests).writeSnapshot(image);
}

OpenedVault openVault(const QString &folder, const crypto::VaultKeys &keys)
{
    OpenedVault opened;
    opened.manifests = VaultManifestStore::inFolder(keys, readManifestIfPresent(folder).value(), folder);
    opened.store = std::make_shared<VaultStore>(folder, opened.manifests);
    opened.loaded = opened.store->load();
    const bool setAside = !opened.loaded.skipped.isEmpty();
    if (setAside) {
        opened.store->moveToDamaged(opened.loaded.skipped, opened.manifests->manifest().generation);
        opened.store->setNewGeneration(true);
    }
    opened.copy = store::WorkingCopy::open({opened.loaded.snapshot, opened.loaded.entries, setAside}, opened.store,
                                           nullptr, QString());
    return opened;
}

QStringList journalFiles(const QString &folder)
{
    return QDir(QDir(folder).filePath(QStringLiteral("journal"))).entryList(QDir::Files, QDir::Name);
}

} // namespace velm::vault::testing
