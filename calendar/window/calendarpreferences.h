#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace velm::app {

// The two choices of what the calendar shows of its own ("calendar.events", "calendar.tasks").
// The program hands the window one backed by the user's preferences; by itself this one keeps
// them in memory, both on.
class CalendarPreferences : public QObject {
    Q_OBJECT
public:
    explicit CalendarPreferences(QObject *parent = nullptr);
    ~CalendarPreferences() override;

    virtual bool value(const QString &key) const;
    // Emits changed only when the value changes.
    virtual void setValue(const QString &key, bool value);

signals:
    void changed(const QString &key);

private:
    QHash<QString, bool> m_values;
};

} // namespace velm::app
