/*
 * Passes each change of a synced preference on to the places that don't have it yet: the
 * preferences, the device's document, the sync service and an attached account. An edit made here
 * enters through preferenceChanged, is stored in the document, then goes to both the service and
 * the account. What a pass brings goes to the preferences and the account, and what the account
 * brings goes to the preferences and the service, so neither is handed back its own news. The
 * m_applying flag keeps values written by applyToPreferences from being taken for new edits.
 */
#include "account/preferencessync.h"

#include "document/json.h"
#include "preferences/preferences.h"
#include "storage/settingsdocument.h"
#include "sync/service/syncservice.h"

#include <QSettings>

#include <cmath>

namespace velm::app {

namespace {

const QString deviceKey = QStringLiteral("settings.device");

} // namespace

// The type is tested before the number conversion because QVariant also converts booleans and
// numeric texts: without the tests true would become 1 and the text "12" the number 12.
QJsonValue preferenceToJson(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
}

QVariant preferenceFromJson(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 3.0 comes back as the integer 3, while 2.5 and 1e9 itself stay doubles; the bound also
        // keeps the cast within the range of int.
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e9)
            return int(number);
        return number;
    }
    return {};
}

PreferencesSync::PreferencesSync(storage::SyncService *service, QObject *parent)
    : PreferencesSync(service, Preferences::instance(), {}, parent)
{}

PreferencesSync::PreferencesSync(storage::SyncService *service, Preferences &preferences, Clock clock, QObject *parent)
    : QObject(parent), m_service(service), m_preferences(preferences), m_settings(preferences.openSettings()),
      m_document(std::make_unique<storage::SettingsDocument>(m_settings.get(), deviceKey, std::move(clock))),
      m_link(std::make_unique<storage::SettingsSyncLink>())
{
    // A preference the user set on this device before the copy existed keeps its value, stamped 0 so
    // that any real change elsewhere wins; one that differs from an existing copy was changed here
    // while the copy was not looking, and wins now.
    QList<std::pair<int, QJsonValue>> remembered;
    for (const int id : storage::syncedSettingIds()) {
        const QString key = storage::syncedSettingKeys(id);
        // Only a key present in the store counts as set by the user; the others add nothing to the
        // copy here.
        if (!m_settings->contains(QStringLiteral("settings/") + key))
            continue;
        const QJsonValue value = preferenceToJson(m_preferences.value(key));
        if (m_document->isStored()) {
            const std::optional<QJsonValue> current = m_document->value(id);
            if (!current || !json::equal(*current, value))
                m_document->set(id, value);
        } else {
            remembered.append({id, value});
        }
    }
    // With no stored copy this runs even when nothing was remembered.
    if (!m_document->isStored() || !remembered.isEmpty())
        m_document->seed(remembered);

    m_link->onApplied = [this](const QStringList &keys) { settingsApplied(keys); };
    m_link->document = m_document.get();
    // Handed over last, when the link already has its callback and document.
    if (m_service)
        m_service->settingsLink = m_link.get();
    connect(&m_preferences, &Preferences::changed, this, &PreferencesSync::preferenceChanged);
}

PreferencesSync::~PreferencesSync()
{
    // The service holds a plain pointer to the link, which dies with this object, so the service
    // must outlive it. A link that has since been replaced by another is left alone.
    if (m_service && m_service->settingsLink == m_link.get())
        m_service->settingsLink = nullptr;
}

void PreferencesSync::preferenceChanged(const QString &key)
{
    if (m_applying)
        return;
    const std::optional<int> id = storage::syncedSettingId(key);
    if (!id || !m_document->set(*id, preferenceToJson(m_preferences.value(key))))
        return;
    if (m_service)
        m_service->settingsChanged();
    // The entry is read back from the document, so the account gets the same one the document
    // keeps.
    if (m_account)
        m_account->mergeEntries({{key, m_document->entries().at(key)}}, true);
}

void PreferencesSync::settingsApplied(const QStringList &keys)
{
    applyToPreferences(keys);
    if (!m_account || keys.isEmpty())
        return;
    storage::SettingsMap changed;
    for (const QString &key : keys) {
        const auto found = m_document->entries().find(key);
        if (found != m_document->entries().end())
            changed.emplace(key, found->second);
    }
    m_account->mergeEntries(changed, true);
}

void PreferencesSync::applyAccountSettings(const storage::SettingsMap &entries)
{
    const QStringList changed = m_document->applyIncoming(entries);
    if (changed.isEmpty())
        return;
    applyToPreferences(changed);
    if (m_service)
        m_service->settingsChanged();
}

void PreferencesSync::setAccountSync(storage::AccountSettingsSync *account)
{
    m_account = account;
    if (!account)
        return;
    // Incoming entries go first, so the merge below offers the account the outcome of both sides
    // and not the device's older values.
    const QStringList changed = m_document->applyIncoming(account->entries());
    applyToPreferences(changed);
    if (!changed.isEmpty() && m_service)
        m_service->settingsChanged();
    account->mergeEntries(m_document->entries(), false);
}

void PreferencesSync::detachAccountSync()
{
    m_account = nullptr;
}

void PreferencesSync::applyToPreferences(const QStringList &keys)
{
    m_applying = true;
    for (const QString &key : keys) {
        const std::optional<int> id = storage::syncedSettingId(key);
        if (!id)
            continue;
        // A key without a value in the document leaves its preference untouched.
        if (const std::optional<QJsonValue> value = m_document->value(*id))
            m_preferences.setValue(key, preferenceFromJson(*value));
    }
    m_applying = false;
}

} // namespace velm::app
