#include "vaultfixture.h"

#include "vault/vaulterror.h"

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

} // namespace velm::vault::testing
