/*
 * Keeps calendar sign-ins in memory and mirrors them as one JSON text under a library meta key.
 * SealedTokenVault reads the map once when it is built; lookups are then answered from memory,
 * while a change updates the map under the mutex and has persist write the whole map again. The
 * free functions turn the map into text and back and do the library access, so they also work
 * without a vault. A second meta key holds the switch for exports.
 */
#include "highrisk/tokenvault.h"

#include "document/json.h"
#include "store/core/library.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace velm::app::highrisk {

namespace {

// An OAuthTokens object nests no deeper than this; a stored map one level more.
constexpr int tokenMapDepth = 4;

} // namespace

SealedTokenVault::SealedTokenVault(store::Library &library) : library(library), tokens(readTokenMap(library)) {}

std::optional<storage::OAuthTokens> SealedTokenVault::load(const QString &key)
{
    std::lock_guard guard(mutex);
    const auto found = tokens.constFind(key);
    if (found == tokens.constEnd())
        return std::nullopt;
    return *found;
}

bool SealedTokenVault::store(const QString &key, const storage::OAuthTokens &value)
{
    {
        // The inner scope frees the mutex before persist, which locks it again; std::mutex isn't
        // recursive, so calling persist with the lock held would deadlock.
        std::lock_guard guard(mutex);
        tokens.insert(key, value);
    }
    persist();
    return true;
}

bool SealedTokenVault::replace(const QString &key, const storage::OAuthTokens &value)
{
    {
        std::lock_guard guard(mutex);
        // The check and the insert share one lock, so a key that another thread removes in between
        // can't be brought back.
        if (!tokens.contains(key))
            return false;
        tokens.insert(key, value);
    }
    persist();
    return true;
}

void SealedTokenVault::remove(const QString &key)
{
    {
        std::lock_guard guard(mutex);
        tokens.remove(key);
    }
    persist();
}

QStringList SealedTokenVault::keys()
{
    std::lock_guard guard(mutex);
    return tokens.keys();
}

void SealedTokenVault::persist()
{
    TokenMap copy;
    {
        std::lock_guard guard(mutex);
        copy = tokens;
    }
    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        // The queued write captures the library pointer and its own copy of the map, not the
        // vault, so it can run after the vault is gone but not after the library is.
        store::Library *target = &library;
        QMetaObject::invokeMethod(
            application, [target, copy] { writeTokenMap(*target, copy); }, Qt::QueuedConnection);
        return;
    }
    writeTokenMap(library, copy);
}

TokenMap tokenMapFromJson(const QString &text)
{
    TokenMap map;
    const std::optional<QJsonValue> parsed = json::parse(text.toUtf8(), tokenMapDepth);
    if (!parsed || !parsed->isObject())
        return map;
    const QJsonObject object = parsed->toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (!member.value().isObject())
            continue;
        const QByteArray bytes = QJsonDocument(member.value().toObject()).toJson(QJsonDocument::Compact);
        if (std::optional<storage::OAuthTokens> read = storage::OAuthTokens::fromJson(bytes))
            map.insert(member.key(), *read);
    }
    return map;
}

TokenMap readTokenMap(store::Library &library)
{
    QString text;
    try {
        text = library.meta(QLatin1String(calendarTokensKey));
    } catch (const std::exception &) {
        return {};
    }
    return tokenMapFromJson(text);
}

std::optional<QString> tokenMapJson(const TokenMap &map)
{
    if (map.isEmpty())
        return std::nullopt;
    QJsonObject object;
    // An entry's own JSON is parsed again so that it nests as an object; tokenMapFromJson skips
    // members that are plain strings.
    for (auto entry = map.begin(); entry != map.end(); ++entry)
        object.insert(entry.key(), QJsonDocument::fromJson(entry.value().toJson()).object());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void writeTokenMap(store::Library &library, const TokenMap &map)
{
    try {
        const std::optional<QString> text = tokenMapJson(map);
        library.setMeta(QLatin1String(calendarTokensKey), text ? *text : QString());
    } catch (const std::exception &) {
    }
}

bool exportsAllowed(store::Library &library)
{
    return library.meta(QLatin1String(exportsAllowedKey)) == QLatin1String("1");
}

void setExportsAllowed(store::Library &library, bool allowed)
{
    // Off is stored as a null text instead of "0"; exportsAllowed takes anything but "1" as off.
    library.setMeta(QLatin1String(exportsAllowedKey), allowed ? QStringLiteral("1") : QString());
}

} // namespace velm::app::highrisk
