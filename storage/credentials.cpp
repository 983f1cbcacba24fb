#include "storage/credentials.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velm::storage {

namespace {

class UnavailableBackend : public CredentialBackend {
public:
    bool available() const override { return false; }
    std::optional<QByteArray> read(const QString &) override { return std::nullopt; }
    bool write(const QString &, const QByteArray &) override { return false; }
    void remove(const QString &) override {}
    QStringList targets(const QString &) override { return {}; }
};

std::mutex backendMutex;

std::shared_ptr<CredentialBackend> &currentBackend()
{
    static std::shared_ptr<CredentialBackend> backend = std::make_shared<UnavailableBackend>();
    return backend;
}

QByteArray tokensJson(const OAuthTokens &tokens)
{
    QJsonObject o{{QStringLiteral("accessToken"), tokens.accessToken},
                  {QStringLiteral("expiresAt"), double(tokens.expiresAt)}};
    if (tokens.refreshToken)
        o.insert(QStringLiteral("refreshToken"), *tokens.refreshToken);
    if (tokens.account)
        o.insert(QStringLiteral("account"), *tokens.account);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<OAuthTokens> tokensFromJson(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    if (!o.value(QStringLiteral("accessToken")).isString())
        return std::nullopt;
    OAuthTokens tokens;
    tokens.accessToken = o.value(QStringLiteral("accessToken")).toString();
    tokens.expiresAt = qint64(o.value(QStringLiteral("expiresAt")).toDouble());
    if (o.value(QStringLiteral("refreshToken")).isString())
        tokens.refreshToken = o.value(QStringLiteral("refreshToken")).toString();
    if (o.value(QStringLiteral("account")).isString())
        tokens.account = o.value(QStringLiteral("account")).toString();
    return tokens;
}

} // namespace

std::optional<QByteArray> MemoryCredentialBackend::read(const QString &target)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(target);
    if (it == m_entries.cend())
        return std::nullopt;
    return *it;
}

bool MemoryCredentialBackend::write(const QString &target, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_entries.insert(target, bytes);
    return true;
}

void MemoryCredentialBackend::remove(const QString &target)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(target);
}

QStringList MemoryCredentialBackend::targets(const QString &prefix)
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().startsWith(prefix))
            out.append(it.key());
    }
    out.sort();
    return out;
}

void setCredentialBackend(std::shared_ptr<CredentialBackend> backend)
{
    std::lock_guard lock(backendMutex);
    currentBackend() = backend ? std::move(backend) : std::make_shared<UnavailableBackend>();
}

std::shared_ptr<CredentialBackend> credentialBackend()
{
    std::lock_guard lock(backendMutex);
    return currentBackend();
}

QString credentialTarget(const QString &serviceName)
{
    if (qEnvironmentVariableIsEmpty("VELMORA_DATA_DIR"))
        return serviceName;
    return serviceName + QStringLiteral(".test");
}

std::optional<QByteArray> readCredential(const QString &target)
{
    return credentialBackend()->read(target);
}

bool writeCredential(const QString &target, const QByteArray &bytes)
{
    return credentialBackend()->write(target, bytes);
}

void removeCredential(const QString &target)
{
    credentialBackend()->remove(target);
}

std::optional<OAuthTokens> MemoryVault::load(const QString &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.constFind(key);
    if (it == m_tokens.cend())
        return std::nullopt;
    return *it;
}

bool MemoryVault::store(const QString &key, const OAuthTokens &tokens)
{
    std::lock_guard lock(m_mutex);
    m_tokens.insert(key, tokens);
    return true;
}

bool MemoryVault::replace(const QString &key, const OAuthTokens &tokens)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return false;
    *it = tokens;
    return true;
}

void MemoryVault::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_tokens.remove(key);
}

QStringList MemoryVault::keys()
{
    std::lock_guard lock(m_mutex);
    QStringList out = m_tokens.keys();
    out.sort();
    return out;
}

std::optional<OAuthTokens> CredentialVault::load(const QString &key)
{
    const std::optional<QByteArray> bytes = readCredential(m_prefix + u'/' + key);
    if (!bytes)
        return std::nullopt;
    return tokensFromJson(*bytes);
}

bool CredentialVault::store(const QString &key, const OAuthTokens &tokens)
{
    return writeCredential(m_prefix + u'/' + key, tokensJson(tokens));
}

bool CredentialVault::replace(const QString &key, const OAuthTokens &tokens)
{
    if (!readCredential(m_prefix + u'/' + key))
        return false;
    return writeCredential(m_prefix + u'/' + key, tokensJson(tokens));
}

void CredentialVault::remove(const QString &key)
{
    removeCredential(m_prefix + u'/' + key);
}

QStringList CredentialVault::keys()
{
    QStringList out;
    const QString prefix = m_prefix + u'/';
    for (const QString &target : credentialBackend()->targets(prefix))
        out.append(target.mid(prefix.size()));
    return out;
}

} // namespace velm::storage
