/*
 * Keeps the program's preferences in QSettings, governed by one table that gives each key its
 * default and its rule. Reads and writes both pass through isValid(), so a stored value that
 * breaks its rule is answered with the default and a bad new value is refused. A successful change
 * is written first and then announced with changed(). Feature switches from the environment are a
 * separate layer that outranks the stored value.
 */
#include "preferences/preferences.h"

#include <QSettings>

#include <cmath>

namespace velm::app {

// These strings are also the names in the settings file: altering one orphans the value users have
// saved, and the key reads as its default again.
const QString Preferences::appearance = QStringLiteral("appearance");
const QString Preferences::textSize = QStringLiteral("textSize");
const QString Preferences::noteSort = QStringLiteral("noteSort");
const QString Preferences::sortAscending = QStringLiteral("sortAscending");
const QString Preferences::pastedTodoLists = QStringLiteral("pastedTodoLists");
const QString Preferences::highContrastColors = QStringLiteral("highContrastColors");
const QString Preferences::markdownExportColors = QStringLiteral("markdownExportColors");
const QString Preferences::dateOnlyReminderMinutes = QStringLiteral("dateOnlyReminderMinutes");
const QString Preferences::lockAfter = QStringLiteral("lockAfter");
const QString Preferences::calendarEvents = QStringLiteral("calendar.events");
const QString Preferences::calendarTasks = QStringLiteral("calendar.tasks");
const QString Preferences::vimMode = QStringLiteral("vimMode");
const QString Preferences::vimDisplayLines = QStringLiteral("vimDisplayLines");
const QString Preferences::vimLineNumbers = QStringLiteral("vimLineNumbers");
const QString Preferences::vimRelativeNumbers = QStringLiteral("vimRelativeNumbers");
const QString Preferences::labsPaperNotes = QStringLiteral("labs.paperNotesV065");

namespace {

// Words and Bool demand the exact type. Number and Integer test the converted value, so for
// textSize both the int 15 and the double 15.0 pass.
enum class Rule { Words, Number, Integer, Bool };

struct KeyRule {
    const QString *key;
    QVariant defaultValue;
    Rule rule;
    QStringList words{};
    // Both ends are allowed, and only Number and Integer read them: dateOnlyReminderMinutes takes
    // 0 and 1439 but refuses 1440.
    double low = 0;
    double high = 0;
};

const std::vector<KeyRule> &keyRules()
{
    // A new key needs a row here, or setValue() refuses it and value() returns an invalid
    // QVariant. The default must satisfy its own rule, because value() hands it out unchecked.
    static const std::vector<KeyRule> table = {
        {&Preferences::appearance,
         QStringLiteral("system"),
         Rule::Words,
         {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark"),
          QStringLiteral("greenScreen")}},
        {&Preferences::textSize, 15, Rule::Number, {}, 13, 24},
        {&Preferences::noteSort,
         QStringLiteral("updated"),
         Rule::Words,
         {QStringLiteral("updated"), QStringLiteral("created"), QStringLiteral("title")}},
        {&Preferences::sortAscending, false, Rule::Bool},
        {&Preferences::pastedTodoLists,
         QStringLiteral("ask"),
         Rule::Words,
         {QStringLiteral("ask"), QStringLiteral("makeTasks"), QStringLiteral("keepAsText")}},
        {&Preferences::highContrastColors, false, Rule::Bool},
        {&Preferences::markdownExportColors, true, Rule::Bool},
        {&Preferences::dateOnlyReminderMinutes, 540, Rule::Integer, {}, 0, 1439},
        {&Preferences::lockAfter, 15, Rule::Integer, {}, 0, 1440},
        {&Preferences::calendarEvents, true, Rule::Bool},
        {&Preferences::calendarTasks, true, Rule::Bool},
        {&Preferences::vimMode, false, Rule::Bool},
        {&Preferences::vimDisplayLines, true, Rule::Bool},
        {&Preferences::vimLineNumbers, false, Rule::Bool},
        {&Preferences::vimRelativeNumbers, false, Rule::Bool},
        {&Preferences::labsPaperNotes, false, Rule::Bool},
    };
    return table;
}

// The pointer stays good for later use because the table is static and never changes after it is
// built.
const KeyRule *ruleFor(const QString &key)
{
    for (const auto &entry : keyRules())
        if (*entry.key == key)
            return &entry;
    return nullptr;
}

QString storageKey(const QString &key)
{
    return QStringLiteral("settings/") + key;
}

} // namespace

Preferences::Preferences(const QString &iniFile, QObject *parent) : QObject(parent), m_iniFile(iniFile) {}

// Each call opens a fresh QSettings. With an empty path it is the default one, which Qt locates by
// the application's organisation and name.
std::unique_ptr<QSettings> Preferences::openSettings() const
{
    if (m_iniFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_iniFile, QSettings::IniFormat);
}

Preferences &Preferences::instance()
{
    static Preferences *const preferences = new Preferences; // lives until exit, like the process
    return *preferences;
}

QStringList Preferences::keys()
{
    QStringList result;
    for (const auto &entry : keyRules())
        result << *entry.key;
    return result;
}

QVariant Preferences::defaultValue(const QString &key)
{
    const KeyRule *entry = ruleFor(key);
    return entry ? entry->defaultValue : QVariant();
}

bool Preferences::isValid(const QString &key, const QVariant &value)
{
    const KeyRule *entry = ruleFor(key);
    if (!entry || !value.isValid())
        return false;
    switch (entry->rule) {
    case Rule::Words:
        return value.typeId() == QMetaType::QString && entry->words.contains(value.toString());
    case Rule::Bool:
        return value.typeId() == QMetaType::Bool;
    case Rule::Number: {
        bool ok = false;
        // The text "nan" converts without error, so the finite test is needed besides ok.
        const double number = value.toDouble(&ok);
        return ok && std::isfinite(number) && number >= entry->low && number <= entry->high;
    }
    case Rule::Integer: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        return ok && number >= entry->low && number <= entry->high;
    }
    }
    return false;
}

QVariant Preferences::value(const QString &key) const
{
    const QVariant fallback = defaultValue(key);
    const QVariant stored = openSettings()->value(storageKey(key));
    if (!stored.isValid())
        return fallback;
    QVariant copy = stored;
    // Text-based settings formats give back every value as text; restore the type the default has.
    if (stored.typeId() == QMetaType::QString) {
        const KeyRule *entry = ruleFor(key);
        if (fallback.typeId() == QMetaType::Bool) {
            // QSettings writes booleans as "true" and "false"; any text but exactly "true" counts
            // as false.
            copy = QVariant(stored.toString() == QLatin1String("true"));
        } else if (entry && entry->rule == Rule::Number) {
            // A size of 17.5 comes back as the text "17.5": read as a whole number it would be lost.
            bool ok = false;
            const double number = stored.toString().toDouble(&ok);
            // "15" becomes the int 15, the type of the default, and "17.5" stays a double.
            // Unreadable text becomes an invalid QVariant, which the last check turns into the
            // default. The 1e9 limit keeps the cast within int's range.
            copy = !ok ? QVariant()
                   : number == std::trunc(number) && std::abs(number) < 1e9 ? QVariant(int(number))
                                                                          : QVariant(number);
        } else if (fallback.typeId() == QMetaType::Int) {
            copy = QVariant(stored.toString().toInt());
        }
    }
    // Checked again because the file may hold anything: a textSize of "30" exceeds 24 and reads as
    // 15.
    return isValid(key, copy) ? copy : fallback;
}

bool Preferences::setValue(const QString &key, const QVariant &value)
{
    if (!isValid(key, value))
        return false;
    // Compares with the value in effect, not the stored one: setting vimMode to false in an empty
    // store writes nothing, sends no signal and still returns true.
    if (this->value(key) == value)
        return true;
    // The temporary QSettings is destroyed at the end of this statement, which flushes the write
    // before listeners of changed() run.
    openSettings()->setValue(storageKey(key), value);
    emit changed(key);
    return true;
}

// Reads a comma-separated list in which a name turns a feature on and a leading "-" turns it off.
// The last mention wins, so "a,-a" gives false for "a"; a feature not named gives nullopt, leaving
// the choice to the caller.
std::optional<bool> featureOverride(const QString &feature)
{
    std::optional<bool> decision;
    const QString variable = qEnvironmentVariable("VELMORA_FEATURES");
    const QString off = QLatin1Char('-') + feature;
    for (const QString &raw : variable.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part == feature)
            decision = true;
        else if (part == off)
            decision = false;
    }
    return decision;
}

bool Preferences::paperNotesEnabled() const
{
    // Tests whether an override exists, not whether it is true, so a forced false also beats a
    // stored true. The names differ: the variable takes "paperNotesV065", without the stored key's
    // "labs." prefix.
    if (const auto forced = featureOverride(QStringLiteral("paperNotesV065")))
        return *forced;
    return value(labsPaperNotes).toBool();
}

} // namespace velm::app
