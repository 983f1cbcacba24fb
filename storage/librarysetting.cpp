/*
 * Turns the account's "library" entry into a checked LibraryLocation and decides what to do when
 * it and this PC's own location differ. readLibrarySetting checks provider, path and id before it
 * builds a location, and the constructor brings path and id into one form for later comparisons.
 * The two decide functions work on plain values and return a LibraryDecision; storing or asking is
 * left to the caller. Both rely on sameLocation and mergeLibraryLocations, so a place that merely
 * lacks a repository id on one side is completed instead of being treated as a different one.
 */
#include "storage/librarysetting.h"

#include "storage/settingentries.h"

#include <QStringList>

namespace velm::storage {

namespace {

constexpr qsizetype maxPathUnits = 512;
constexpr qsizetype maxRepositoryIdUnits = 128;

// Goes by code points, not UTF-16 units: a format character stored as a surrogate pair would
// otherwise show only as two surrogates and pass.
bool hasControlOrFormat(const QString &part)
{
    for (const char32_t codePoint : part.toUcs4()) {
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

LibraryDecision decision(LibraryDecision::Kind kind, const LibraryLocation &first = {},
                         const LibraryLocation &second = {})
{
    return {kind, first, second};
}

} // namespace

std::optional<LibraryProvider> libraryProviderFromName(const QString &name)
{
    if (name == QLatin1String("iCloud"))
        return LibraryProvider::iCloud;
    if (name == QLatin1String("dropbox"))
        return LibraryProvider::dropbox;
    if (name == QLatin1String("oneDrive"))
        return LibraryProvider::oneDrive;
    if (name == QLatin1String("box"))
        return LibraryProvider::box;
    return std::nullopt;
}

QString libraryProviderName(LibraryProvider provider)
{
    switch (provider) {
    case LibraryProvider::iCloud:
        return QStringLiteral("iCloud");
    case LibraryProvider::dropbox:
        return QStringLiteral("dropbox");
    case LibraryProvider::oneDrive:
        return QStringLiteral("oneDrive");
    case LibraryProvider::box:
        return QStringLiteral("box");
    }
    return QStringLiteral("dropbox");
}

// For "//a/b/" start stops at 2 and end at 5, which leaves "a/b". For "///" start runs up to end,
// the second loop does nothing and the result is empty.
QString trimSlashes(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'/')
        ++start;
    while (end > start && text.at(end - 1) == u'/')
        --end;
    return text.mid(start, end - start);
}

bool isValidLibraryPath(const QString &text)
{
    // The limit applies to the trimmed text, so outer slashes don't count towards it.
    const QString trimmed = trimSlashes(text);
    if (trimmed.size() > maxPathUnits || trimmed.contains(u'\\'))
        return false;
    // Has to come before the split, which would turn an empty text into one empty part and so
    // refuse it.
    if (trimmed.isEmpty())
        return true;
    // Empty parts are kept so that "a//b" gives "a", "" and "b" and is refused; skipping them
    // would let it pass as "a/b".
    for (const QString &part : trimmed.split(u'/', Qt::KeepEmptyParts)) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || hasControlOrFormat(part))
            return false;
    }
    return true;
}

bool isValidRepositoryId(const QString &text)
{
    if (text.isEmpty() || text.size() > maxRepositoryIdUnits)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Ranges are spelled out because QChar's own letter and digit tests also accept characters
        // beyond ASCII.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                        || u == u'_' || u == u'-' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

LibraryLocation::LibraryLocation(LibraryProvider provider, const std::optional<QString> &path,
                                 const std::optional<QString> &repositoryId, bool encrypted)
    : provider(provider), encrypted(encrypted)
{
    // A missing path, an empty one and one made only of slashes all end as no path, so == and
    // sameLocation see no difference between them.
    if (path) {
        const QString trimmed = trimSlashes(*path);
        if (!trimmed.isEmpty())
            this->path = trimmed;
    }
    if (repositoryId && !repositoryId->isEmpty())
        this->repositoryId = *repositoryId;
}

QJsonObject LibraryLocation::toJson() const
{
    // Path and id are written as null when missing, which readLibrarySetting takes back as
    // missing.
    return QJsonObject{
        {QStringLiteral("provider"), libraryProviderName(provider)},
        {QStringLiteral("path"), path ? QJsonValue(*path) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("repositoryId"), repositoryId ? QJsonValue(*repositoryId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("encrypted"), encrypted},
    };
}

QString LibraryLocation::describe(const std::function<QString(sync::ProviderKind)> &displayName) const
{
    // An empty displayName is skipped, since calling an empty std::function throws; the text then
    // holds only the separator and path, if there is a path.
    QString text = displayName ? displayName(libraryProviderKind(provider)) : QString();
    if (path)
        text += QStringLiteral(" \u203A ") + *path;
    return text;
}

// An id missing on either side matches whatever the other has. So "r1" matches none and none
// matches "r2", yet "r1" doesn't match "r2": don't use this as an equality for grouping or lookup.
bool LibraryLocation::sameLocation(const LibraryLocation &other) const
{
    if (provider != other.provider || path != other.path)
        return false;
    if (repositoryId && other.repositoryId)
        return *repositoryId == *other.repositoryId;
    return true;
}

std::optional<LibraryLocation> readLibrarySetting(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue providerValue = object.value(QStringLiteral("provider"));
    const std::optional<LibraryProvider> provider =
        providerValue.isString() ? libraryProviderFromName(providerValue.toString()) : std::nullopt;
    const QJsonValue encrypted = object.value(QStringLiteral("encrypted"));
    // The type is checked here because toBool() further down would quietly turn a missing value or
    // the string "true" into false.
    if (!provider || !encrypted.isBool())
        return std::nullopt;

    std::optional<QString> path;
    const QJsonValue pathValue = object.value(QStringLiteral("path"));
    if (pathValue.isString()) {
        if (!isValidLibraryPath(pathValue.toString()))
            return std::nullopt;
        // Still untrimmed here; the constructor makes "/Notes/" into "Notes".
        path = pathValue.toString();
    } else if (!pathValue.isNull() && !pathValue.isUndefined()) {
        // A missing key and null both mean no path, but a number, bool, array or object refuses
        // the whole entry. The id below follows the same rule.
        return std::nullopt;
    }

    std::optional<QString> repositoryId;
    const QJsonValue idValue = object.value(QStringLiteral("repositoryId"));
    if (idValue.isString()) {
        if (!isValidRepositoryId(idValue.toString()))
            return std::nullopt;
        repositoryId = idValue.toString();
    } else if (!idValue.isNull() && !idValue.isUndefined()) {
        return std::nullopt;
    }
    return LibraryLocation(*provider, path, repositoryId, encrypted.toBool());
}

bool isValidAccountSetting(const QString &key, const QJsonValue &value)
{
    // Null is let through before readLibrarySetting sees it, because that function refuses
    // whatever isn't an object.
    if (key == QLatin1String("library"))
        return value.isNull() || readLibrarySetting(value).has_value();
    const std::optional<int> id = syncedSettingId(key);
    return id && isValidSyncedValue(*id, value);
}

// Id and encryption move together, as the flag belongs to the repository named. With "r1",
// encrypted on the account's side and no id, unencrypted here, the result is "r1", encrypted.
// Nothing checks that both mean the same place; the callers below do so with sameLocation first.
LibraryLocation mergeLibraryLocations(const LibraryLocation &account, const LibraryLocation &local)
{
    LibraryLocation merged = local;
    if (!local.repositoryId) {
        merged.repositoryId = account.repositoryId;
        merged.encrypted = account.encrypted;
    }
    return merged;
}

sync::ProviderKind libraryProviderKind(LibraryProvider provider)
{
    switch (provider) {
    case LibraryProvider::iCloud:
        return sync::ProviderKind::iCloud;
    case LibraryProvider::oneDrive:
        return sync::ProviderKind::oneDrive;
    case LibraryProvider::box:
        return sync::ProviderKind::box;
    case LibraryProvider::dropbox:
        break;
    }
    return sync::ProviderKind::dropbox;
}

std::optional<LibraryProvider> libraryProviderOf(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::dropbox:
        return LibraryProvider::dropbox;
    case sync::ProviderKind::oneDrive:
        return LibraryProvider::oneDrive;
    case sync::ProviderKind::box:
        return LibraryProvider::box;
    case sync::ProviderKind::iCloud:
        return LibraryProvider::iCloud;
    // These kinds have no LibraryProvider, so the account can't name them.
    case sync::ProviderKind::local:
    case sync::ProviderKind::orrindaleCloud:
    case sync::ProviderKind::folder:
        break;
    }
    return std::nullopt;
}

LibraryDecision decideLibraryAtConnect(const LocalLibrary &local, const AccountLibrary &account,
                                       const std::optional<LibraryLocation> &declined)
{
    // Treating an unreadable entry as absent would let a named local location overwrite a value
    // this device merely couldn't read.
    if (account.state == AccountLibrary::unreadable)
        return decision(LibraryDecision::none);
    const bool present = account.state == AccountLibrary::present;
    // Compared in full, unlike sameLocation: if the account's entry later changes only its id or
    // its encryption, the earlier refusal no longer covers it.
    const bool notDeclined = !declined || !(*declined == account.location);
    switch (local.state) {
    case LocalLibrary::none:
        // declined plays no part while no storage is chosen: the account's location is adopted
        // either way.
        return present ? decision(LibraryDecision::adoptFromAccount, account.location) : decision(LibraryDecision::none);
    case LocalLibrary::unnamed:
        if (present && notDeclined)
            return decision(LibraryDecision::accountChanged, {}, account.location);
        return decision(LibraryDecision::none);
    case LocalLibrary::named:
        if (!present)
            return decision(LibraryDecision::storeInAccount, local.location);
        if (local.location.sameLocation(account.location)) {
            const LibraryLocation merged = mergeLibraryLocations(account.location, local.location);
            // Same place doesn't mean same entry. If both name "r1" but only the local side is
            // encrypted, merged differs from the account's value and is stored.
            if (merged == account.location)
                return decision(LibraryDecision::none);
            return decision(LibraryDecision::storeInAccount, merged);
        }
        if (notDeclined)
            return decision(LibraryDecision::conflict, local.location, account.location);
        return decision(LibraryDecision::none);
    }
    return decision(LibraryDecision::none);
}

// Unlike at connect, a different place is no conflict here: the local change wins and replaces the
// account's entry. For the same place the two are merged first, so a local location without an id
// doesn't erase the id the account holds.
LibraryDecision decideLibraryAfterLocalChange(const LocalLibrary &local, const AccountLibrary &account)
{
    if (local.state != LocalLibrary::named)
        return decision(LibraryDecision::none);
    switch (account.state) {
    case AccountLibrary::absent:
        return decision(LibraryDecision::storeInAccount, local.location);
    case AccountLibrary::present: {
        const LibraryLocation candidate = local.location.sameLocation(account.location)
                                              ? mergeLibraryLocations(account.location, local.location)
                                              : local.location;
        // Equal in every field means there is nothing to write.
        if (candidate == account.location)
            return decision(LibraryDecision::none);
        return decision(LibraryDecision::storeInAccount, candidate);
    }
    case AccountLibrary::unreadable:
        break;
    }
    return decision(LibraryDecision::none);
}

} // namespace velm::storage
