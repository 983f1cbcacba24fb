/*
 * Keeps this device's copy of the preference entries as one JSON text in QSettings, read once on
 * construction and written again after changes. set records a change made here, seed fills gaps,
 * and applyIncoming merges entries from elsewhere. SettingsSyncLink tells when a pull is due and
 * hands the pulled entries to its document.
 */
#include "storage/settingsdocument.h"

#include "document/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace velm::storage {

namespace {

constexpr int deviceCopyDepthLimit = 16;

} // namespace

SettingsDocument::SettingsDocument(QSettings *settings, const QString &key, Clock clock)
    : m_settings(settings), m_key(key), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    const QVariant stored = m_settings->value(m_key);
    // Without a readable copy m_stored stays false, so the next seed saves even if it adds
    // nothing.
    if (!stored.isValid())
        return;
    const std::optional<QJsonValue> parsed = json::parse(stored.toString().toUtf8(), deviceCopyDepthLimit);
    if (!parsed || !parsed->isObject())
        return;
    m_entries = syncableSettings(readSettingEntries(parsed->toObject().value(QStringLiteral("settings"))));
    m_stored = true;
}

void SettingsDocument::save()
{
    m_stored = true;
    const QJsonObject form{{QStringLiteral("settings"), writeSettingEntries(m_entries)}};
    m_settings->setValue(m_key, QString::fromUtf8(json::compact(form)));
}

std::optional<QJsonValue> SettingsDocument::value(int id) const
{
    const auto found = m_entries.find(syncedSettingKeys(id));
    // An entry whose value isn't accepted here reads as absent but stays in m_entries.
    if (found == m_entries.end() || !isValidSyncedValue(id, found->second.value))
        return std::nullopt;
    return found->second.value;
}

bool SettingsDocument::set(int id, const QJsonValue &value)
{
    if (!isValidSyncedValue(id, value))
        return false;
    const QString key = syncedSettingKeys(id);
    const auto found = m_entries.find(key);
    qint64 updated = std::max<qint64>(m_clock(), 0);
    if (found != m_entries.end()) {
        if (json::equal(found->second.value, value))
            return false;
        // Keeps the new entry ahead when the clock runs behind: with 5000 stored and a clock at
        // 4000 it gets 5001.
        updated = std::max(updated, found->second.updated + 1);
    }
    m_entries[key] = {value, updated};
    save();
    return true;
}

void SettingsDocument::seed(const QList<std::pair<int, QJsonValue>> &pairs)
{
    bool any = false;
    for (const auto &[id, value] : pairs) {
        const QString key = syncedSettingKeys(id);
        if (m_entries.count(key) || !isValidSyncedValue(id, value))
            continue;
        m_entries[key] = {value, 0};
        any = true;
    }
    if (any || !m_stored)
        save();
}

QStringList SettingsDocument::applyIncoming(const SettingsMap &incoming)
{
    const SettingsMap candidate = capSettings(mergeSettings(m_entries, syncableSettings(incoming)));
    // Compared after capping, so keys that the cap pushed out are reported too.
    const QStringList changed = changedSettingKeys(m_entries, candidate);
    if (!changed.isEmpty()) {
        m_entries = candidate;
        save();
    }
    return changed;
}

bool SettingsSyncLink::due(qint64 now) const
{
    return force || !last || now - *last >= interval;
}

void SettingsSyncLink::applyPulled(const SettingsMap &entries, qint64 now)
{
    // Set even without a document, so the interval counts from this pull.
    last = now;
    if (!document)
        return;
    const QStringList changed = document->applyIncoming(entries);
    if (!changed.isEmpty() && onApplied)
        onApplied(changed);
}

} // namespace velm::storage
