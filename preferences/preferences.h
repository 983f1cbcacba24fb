#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace velm::app {

// The user's preferences. Values live in the per-user settings under "settings/<key>"; a missing or
// invalid stored value reads as the key's default, so callers never see an invalid value.
class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences &instance();
    // Preferences kept in an INI file of their own instead of the per-user settings: a second
    // device in one process, as the tests that sync two devices need.
    explicit Preferences(const QString &iniFile, QObject *parent = nullptr);

    // The store the values live in, opened anew.
    std::unique_ptr<QSettings> openSettings() const;

    QVariant value(const QString &key) const;
    // False, and nothing written, when the value is not valid for the key.
    bool setValue(const QString &key, const QVariant &value);

    static QVariant defaultValue(const QString &key);
    static bool isValid(const QString &key, const QVariant &value);
    static QStringList keys();

    // The Paper Notes switch: VELMORA_FEATURES may force it either way, else the Labs preference decides.
    bool paperNotesEnabled() const;

    static const QString appearance;
    static const QString textSize;
    static const QString noteSort;
    static const QString sortAscending;
    static const QString pastedTodoLists;
    static const QString highContrastColors;
    static const QString markdownExportColors;
    static const QString dateOnlyReminderMinutes;
    static const QString lockAfter;
    static const QString calendarEvents;
    static const QString calendarTasks;
    static const QString vimMode;
    static const QString vimDisplayLines;
    static const QString vimLineNumbers;
    static const QString vimRelativeNumbers;
    static const QString labsPaperNotes;

signals:
    void changed(const QString &key);

private:
    Preferences() = default;

    QString m_iniFile; // empty: the per-user settings
};

// The decision VELMORA_FEATURES makes about one feature: on, off, or nothing said.
std::optional<bool> featureOverride(const QString &feature);

} // namespace velm::app
